// Slides into a chord written as a quick chain of small chords a semitone
// or a tone apart: the leading chords are deleted and the target chord
// starts where the slide started. Fast chromatic runs never take part.
#pragma once
#include <cstdint>

#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

// One track; count grows by one for every note deleted.
void CollapseChordSlides(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                         int32_t ppq, int32_t& count);

}  // namespace vek
