// Pad pitch-bend rendering: on a synth-pad channel that really bends, the
// bends are played as notes at the semitones where they dwell, the bends are
// centred, and every long plateau gets a gentle generated vibrato.
#pragma once
#include <cstdint>

#include "midi/family/toolkit.h"

namespace vek {

// Per track, for the channels of mask. Sorts the track; a channel whose
// bends all stay within 100 steps of the centre is left as it is, and so
// is one whose split notes the budget cannot hold. The events it adds are
// taken from budget (none: no limit).
void RenderPadBends(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                    int32_t ppq, TEventBudget* budget = nullptr);

}  // namespace vek
