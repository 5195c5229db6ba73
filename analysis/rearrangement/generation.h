// The generating half of the rearrangement: the comping factor, the
// song's sections, the bar-by-bar drums, bass and piano, and the writing
// of the result with its report.
#pragma once
#include "analysis/rearrangement/state.h"

namespace vek {

// How many bars, from the bar it is struck in, a note held on keeps the
// new parts playing: past any chord a real song holds alone (a final chord
// or a stop lasts a few bars; sixteen bars of 4/4 are half a minute of one
// chord with nothing struck even at 120 beats a minute), yet a note held
// on for thousands of bars, as a damaged or crafted file has, asks for no
// more work than a short song.
constexpr int32_t kBattuteNotaTenuta = 16;

// The bars the generated parts may play in (s.BattuteVive): those a note
// of the source is struck in, the bar after each, and those a note is held
// through, up to kBattuteNotaTenuta bars from its strike; bars held through
// alone count only up to as many as the others, the first ones first.
void SegnaBattuteVive(TStatoRiarr& s);
// The comping velocity factor of the style (s.F).
void FattoreAccordi(TStatoRiarr& s);
// Energies per bar, loud sections and the first bar of the melody.
void AnalizzaSezioni(TStatoRiarr& s);
// Every bar in order: drums, bass, piano and the added parts.
void GeneraBattute(TStatoRiarr& s);
// Sorts the tracks, writes the working copy and sets the success report;
// False when the file could not be written.
bool ScriviRiarrangiato(TStatoRiarr& s);

}  // namespace vek
