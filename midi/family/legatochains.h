// Hammer-ons, pull-offs and slides written as chains of short separate
// notes a semitone or a tone apart: a chain that ends on a chord collapses
// into the chord; otherwise, when the bend range allows, it is played as one
// note with pitch bends at the onsets of the notes it replaces.
#pragma once
#include <cstdint>

#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

// One track. Renumbers every event's Order to 4 × its sorted index; added
// bends carry the origin kOriginLegatoChain. count grows by the notes
// removed from chains.
void BendLegatoChains(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                      int32_t ppq, int32_t& count);

}  // namespace vek
