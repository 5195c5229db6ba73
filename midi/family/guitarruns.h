// Fast guitar runs of single notes: upper-neighbour ornaments are removed,
// slow scale runs thinned to every third note, off-beat stepwise notes of
// ornamented runs softened (or dropped when another guitar ornaments at the
// same moment), and what remains of every run is played legato.
#pragma once
#include <cstdint>

#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

// One track; count grows by one for every note deleted.
void ThinGuitarRuns(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                    int32_t ppq, int32_t& count);

}  // namespace vek
