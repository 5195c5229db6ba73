// The rearrangement's rhythm patterns: one bar of drums, bass and comping
// per style and metre, on a grid of 12 steps per quarter note.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/rearrangement/styles.h"

namespace vek {

// One note of a pattern. Nota is a GM percussion key in a drum pattern (or
// kSideStickDispari, see below), a selector for AltezzaBasso in a bass
// pattern (0 root, 1 third, 2 fifth, 3 sixth, 4 octave), 0 in comping.
struct TNotaPat {
  int32_t Passo = 0;     // start, in steps from the bar line (an eighth is 6)
  int32_t Durata = 0;    // length in steps
  int32_t Velocita = 0;  // base velocity, before the driver's scaling
  int32_t Nota = 0;
};
using TPattern = std::vector<TNotaPat>;

// Bass selectors.
enum : int32_t { selRadice = 0, selTerza = 1, selQuinta = 2, selSesta = 3, selOttava = 4 };

// The Bossa drums' side stick of odd bars: the driver plays it as key 37 in
// odd bars only, and the plain key 37 in even bars only.
constexpr int32_t kSideStickDispari = 1037;

void AggiungiNotaPat(TPattern& pat, int32_t step, int32_t length, int32_t velocity, int32_t note);

// Steps of one bar: 48 for 4/4, 36 for 3/4, 72 for 12/8, 0 for any other
// metre (the rearrangement leaves such bars alone). denPower is the
// denominator as a power of two.
int32_t PassiBattuta(int32_t numerator, int32_t denPower);

// The style's three patterns for a bar of the given steps (emptied first).
// Pop veloce, Blues shuffle, Ballad, Disco and House have sets for 36, 72
// and 48 steps (the last also for any other count); the other styles have
// their own only for 48 steps (Reggae also for 36) and otherwise play the
// Pop veloce set of that count. A value outside the styles leaves all three
// empty.
void PatternStile(TStileRiarr style, int32_t steps, TPattern& drums, TPattern& bass,
                  TPattern& comping);

}  // namespace vek
