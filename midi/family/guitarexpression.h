// Guitar modulation, sustain and bend placement: modulation is scaled down,
// the sustain pedal released, a quick bend ramp into a note becomes one bend
// at its start, a bend made in silence waits for the next note, and a large
// bend under a chord is centred.
#pragma once
#include <cstdint>

#include "midi/family/types.h"

namespace vek {

// Per track, for the channels of mask (never the drum channel). Sorts the
// track and renumbers every Order to 4 x its index, which stays for the
// passes that follow; count grows for every ramp collapsed and every bend
// centred under a chord.
void CleanGuitarExpression(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                           int32_t ppq, int32_t& count);

}  // namespace vek
