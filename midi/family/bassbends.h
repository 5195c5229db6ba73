// Bass notes that a pitch bend holds on another semitone for most of their
// length are rewritten at that semitone; then the bass channels' large bends
// are centred.
#pragma once
#include <cstdint>

#include "midi/family/types.h"
#include "midi/midicorrector.h"

namespace vek {

// One track, left in sorted order. count grows by one for every note
// re-pitched and every bend centred. Bends that play a legato chain
// (origin kOriginLegatoChain) keep their values: they carry written pitches.
void RepitchBentBass(TArrayEventi& track, const TChannelMask& mask, int32_t& count,
                     const TTempoMap& tempo, int32_t ppq);

}  // namespace vek
