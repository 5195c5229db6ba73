// Guitar pitch-bend cleanup: a guitar string bends by whole semitones, not
// by octaves and not by a few cents. Wide excursions and tiny wobbles are
// centred, and a held bend lands on its semitone.
#pragma once
#include <cstdint>

#include "midi/family/types.h"

namespace vek {

// Centres every excursion deeper than 3.5 semitones.
void FlattenWideGuitarBends(TArrayEventi& track, const TChannelMask& mask);
// Centres every excursion of at most a quarter of a semitone.
void FlattenTinyGuitarBends(TArrayEventi& track, const TChannelMask& mask);
// Makes a bend held for minHold ticks near its top land on a whole
// semitone, steadies a held bend that wobbles, and halves a small wobble.
void QuantiseGuitarBends(TArrayEventi& track, const TChannelMask& mask, int64_t minHold);

}  // namespace vek
