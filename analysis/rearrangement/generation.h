// The generating half of the rearrangement: the comping factor, the
// song's sections, the bar-by-bar drums, bass and piano, and the writing
// of the result with its report.
#pragma once
#include "analysis/rearrangement/state.h"

namespace vek {

// The bars the generated parts may play in (s.BattuteVive).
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
