// Bends across guitar chord and legato attacks: a pitch bend acts on the
// whole channel, so a short bend gesture around the start of a chord note or
// a legato note would bend that note too. Such gestures are removed and the
// note starts from the centre.
#pragma once
#include <cstdint>

#include "midi/family/types.h"

namespace vek {

// Per track, for the channels of mask (never the drum channel). Sorts the
// track and renumbers every Order to 4 x its index; count grows by one for
// every gesture removed.
void UnbendGuitarAttacks(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                         int32_t ppq, int32_t& count);

}  // namespace vek
