// Analyses and transforms the rearrangement uses around its main work: a
// fallback melody search, the riff channels it leaves alone, the opening
// tempo, and the style transforms of the parts that stay (swing, no
// strummed guitars, re-struck piano notes joined).
#pragma once
#include <array>
#include <cstdint>

#include "analysis/midianalysis.h"
#include "analysis/rearrangement/events.h"

namespace vek {

// Each channel's first program plus 1, 0 when it has none.
using TProgrammiPiuUno = std::array<int32_t, 16>;

// The monophonic channel (more than 85 % of its sounding sixteenths hold a
// single note) with the highest mean pitch, at least 55, among channels of
// at least 32 notes that are neither drums, guitars nor basses; -1 when
// none (or when the song is too long for the grid).
int32_t MelodiaDiRiserva(const TTracceR& tracks, int32_t ppq);

// Riff and counter-melody channels: high, repetitive, mostly monophonic
// (more than 60 %) parts of at least 32 notes, at most 10 notes per
// four-beat span they play in. Bit n for channel n.
uint16_t MascheraRiff(const TTracceR& tracks, int32_t ppq);

// Beats per minute of the first tempo event that states a tempo (TempoOf's
// rule), 0 when there is none.
double TempoIniziale(const TTracceR& tracks);

// Moves straight eighths of the channels not already swung onto the first
// and third notes of a triplet, in 4/4 and 3/4 bars but the last. The
// channels of keep (bit n for channel n) never move: the sung melody stays
// with its words. Events may leave their track's order: the caller sorts
// the tracks.
void ApplicaSwing(TTracceR& tracks, const TMappaBattute& map, int32_t bars, int64_t beatLength,
                  uint16_t keep = 0);

// Removes the strummed rhythm guitars (programs 24..31 with many repeated
// keys or chords) outside mask; answers the first channel touched, or -1.
int32_t TogliChitarreRitmiche(TTracceR& tracks, int32_t ppq, const TProgrammiPiuUno& programs,
                              uint16_t mask);

// Joins a piano note (programs 0..7) to the same key struck again less
// than 0.6 beat after its release, by removing that note-off and note-on.
void LegaRibattuti(TTracceR& tracks, int32_t ppq, const TProgrammiPiuUno& programs,
                   uint16_t melodyMask);

}  // namespace vek
