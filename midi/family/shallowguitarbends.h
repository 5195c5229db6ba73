// Clean-guitar bend runs: a run of bends that leaves the centre and comes
// back is dropped when it is shallow or quick, so a strummed part does not
// warble; deep, held bends stay.
#pragma once
#include <cstdint>

#include "midi/family/types.h"

namespace vek {

// Per track, for the channels of mask (never the drum channel). Sorts the
// track; count grows by one for every run removed.
void DropShallowGuitarBends(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                            int32_t ppq, int32_t& count);

}  // namespace vek
