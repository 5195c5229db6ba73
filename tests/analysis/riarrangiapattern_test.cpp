// The rearrangement's vocabulary: style names, bar steps, the pattern
// tables with their fallbacks, and the harmony helpers.
#include <gtest/gtest.h>

#include <set>

#include "analysis/riarrangiaarmonia.h"
#include "analysis/riarrangiapattern.h"
#include "common/i18n.h"

using namespace vek;

namespace {

// The loops below visit just the styles listed here, so a new style must be added to be tested.
// The expectation tables are indexed by the enum's value, not by the position in this list.
constexpr TStileRiarr kStili[] = {srPopVeloce, srBluesShuffle, srBallad,      srDisco, srHouse,
                                  srRock,      srFunk,         srJazz,        srElettronica,
                                  srLatin,     srCountry,      srReggae,      srHipHop, srRnB,
                                  srBossa};

struct Patterns {
  TPattern drums, bass, comping;
};

// PatternStile fills its three output patterns; gathering them in one value lets a test compare
// whole sets in a single expression.
Patterns Of(TStileRiarr style, int32_t steps) {
  Patterns p;
  PatternStile(style, steps, p.drums, p.bass, p.comping);
  return p;
}

// Order counts: two patterns with the same notes in different rows are not the same. The size
// check comes first because the loop indexes both by a's length.
bool Same(const TPattern& a, const TPattern& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Passo != b[i].Passo || a[i].Durata != b[i].Durata ||
        a[i].Velocita != b[i].Velocita || a[i].Nota != b[i].Nota)
      return false;
  return true;
}

bool Same(const Patterns& a, const Patterns& b) {
  return Same(a.drums, b.drums) && Same(a.bass, b.bass) && Same(a.comping, b.comping);
}

// A negative bass means root position. Rivolto is set only when a given bass differs from the
// root, so Chord(0, q, 0) is not an inversion.
TAccordoV2 Chord(int root, TQualitaAccordoV2 q, int bass = -1) {
  TAccordoV2 c;
  c.Radice = uint8_t(root);
  c.Qualita = q;
  c.Basso = uint8_t(bass < 0 ? root : bass);
  c.Rivolto = bass >= 0 && bass != root;
  return c;
}

}  // namespace

// The names array is indexed by enum value, so its entries must follow the enum's order. Values on
// either side of the range give an empty string.
TEST(NomeStileRiarr, DisplayNamesAndOnlyElettronicaTranslated) {
  const char* names[] = {"Pop veloce", "Blues shuffle", "Ballad", "Disco",   "House",
                         "Rock",       "Funk",          "Jazz",   "Elettronica", "Latin",
                         "Country",    "Reggae",        "Hip Hop", "R&B",   "Bossa nova"};
  for (TStileRiarr st : kStili) EXPECT_EQ(NomeStileRiarr(st), names[st]);
  EXPECT_EQ(NomeStileRiarr(TStileRiarr(15)), "");
  EXPECT_EQ(NomeStileRiarr(TStileRiarr(-1)), "");
  SetUiLanguage(ulEN);
  EXPECT_EQ(NomeStileRiarr(srElettronica), "Electronic");
  EXPECT_EQ(NomeStileRiarr(srBossa), "Bossa nova");
  // The language is global state. Put back so that tests running later see the Italian names
  // again.
  SetUiLanguage(ulIT);
}

// The second number is the power of two of the denominator, as in a MIDI time signature: 12, 3 is
// 12/8. A quarter has 12 steps, so 4/4 gives 48, 3/4 gives 36 and 12/8, twelve eighths of 6 steps,
// gives 72. Other metres give 0.
TEST(PassiBattuta, OnlyFourFourThreeFourAndTwelveEight) {
  struct {
    int num, pow, steps;
  } cases[] = {{4, 2, 48}, {3, 2, 36}, {12, 3, 72}, {6, 8, 0}, {6, 3, 0},
               {2, 2, 0},  {5, 2, 0},  {4, 3, 0},   {3, 3, 0}, {12, 2, 0}};
  for (auto c : cases) EXPECT_EQ(PassiBattuta(c.num, c.pow), c.steps) << c.num << "/" << c.pow;
}

// Every style and metre: notes inside the bar, playable velocities, drum
// keys from the kit the driver knows, bass selectors 0..4, comping note 0.
TEST(PatternStile, EveryStyleAndMetreIsWellFormed) {
  // Drum keys the patterns may use. kSideStickDispari is allowed beside them as a value of its
  // own.
  const std::set<int32_t> kit = {36, 37, 38, 39, 42, 44, 46, 51, 56, 63, 64, 70, 75,
                                 kSideStickDispari};
  for (TStileRiarr st : kStili)
    for (int32_t steps : {48, 36, 72}) {
      const Patterns p = Of(st, steps);
      // The checks inside the loops do not print style or metre; the trace adds both to each
      // failure.
      SCOPED_TRACE(NomeStileRiarr(st) + " " + std::to_string(steps));
      EXPECT_FALSE(p.drums.empty());
      EXPECT_FALSE(p.bass.empty());
      EXPECT_FALSE(p.comping.empty());
      for (const TPattern* pat : {&p.drums, &p.bass, &p.comping})
        for (const TNotaPat& n : *pat) {
          EXPECT_GE(n.Passo, 0);
          EXPECT_GT(n.Durata, 0);
          // A note may end exactly on the bar line but not cross it, so repeating the bar never
          // makes it overlap the next one.
          EXPECT_LE(n.Passo + n.Durata, steps);
          EXPECT_GE(n.Velocita, 1);
          EXPECT_LE(n.Velocita, 127);
        }
      for (const TNotaPat& n : p.drums) EXPECT_TRUE(kit.count(n.Nota)) << n.Nota;
      // Nota changes meaning with the part: a key for drums, a selector for the bass that
      // AltezzaBasso turns into a pitch, and always 0 for comping.
      for (const TNotaPat& n : p.bass) EXPECT_TRUE(n.Nota >= 0 && n.Nota <= 4) << n.Nota;
      for (const TNotaPat& n : p.comping) EXPECT_EQ(n.Nota, 0);
    }
}

TEST(PatternStile, FallbacksBetweenMetresAndStyles) {
  // Styles with three metres play their 4/4 set for any other count.
  EXPECT_TRUE(Same(Of(srDisco, 0), Of(srDisco, 48)));
  EXPECT_TRUE(Same(Of(srPopVeloce, 60), Of(srPopVeloce, 48)));
  EXPECT_FALSE(Same(Of(srBallad, 36), Of(srBallad, 48)));
  // The others fall back to the Pop veloce set of that count.
  EXPECT_TRUE(Same(Of(srRock, 36), Of(srPopVeloce, 36)));
  EXPECT_TRUE(Same(Of(srJazz, 72), Of(srPopVeloce, 72)));
  // Both fallbacks at once: no set for 0 steps leads to Pop veloce, which itself has none and
  // plays its 4/4.
  EXPECT_TRUE(Same(Of(srBossa, 0), Of(srPopVeloce, 48)));
  // Guards the checks above: if all styles shared one set, they would pass without proving a
  // fallback.
  EXPECT_FALSE(Same(Of(srRock, 48), Of(srPopVeloce, 48)));
  // Reggae has a 3/4 set of its own.
  EXPECT_FALSE(Same(Of(srReggae, 36), Of(srPopVeloce, 36)));
  EXPECT_EQ(Of(srReggae, 36).drums.back().Nota, 36);
  // Outside the styles: nothing.
  const Patterns none = Of(TStileRiarr(15), 48);
  // An unknown style gets empty patterns, not the Pop veloce ones.
  EXPECT_TRUE(none.drums.empty() && none.bass.empty() && none.comping.empty());
}

// Rows are grouped by instrument instead of sorted by step, and this pins that order. Code that
// needs time order cannot rely on the row index.
TEST(PatternStile, RowsInTheOrderTheyAreHeld) {
  const Patterns pop = Of(srPopVeloce, 48);
  ASSERT_EQ(pop.drums.size(), 13u);
  EXPECT_EQ(pop.drums[0].Nota, 42);
  EXPECT_EQ(pop.drums[8].Nota, 36);  // the hi-hat's eight, then the kicks
  EXPECT_EQ(pop.drums[8].Velocita, 105);
  EXPECT_EQ(pop.drums[0].Durata, 3);
  EXPECT_EQ(pop.bass[3].Nota, selQuinta);
  const Patterns funk = Of(srFunk, 48);
  EXPECT_EQ(funk.drums[0].Durata, 2);  // "len 2" hats
  EXPECT_EQ(funk.drums.back().Passo, 33);
  const Patterns bossa = Of(srBossa, 48);
  EXPECT_EQ(bossa.drums.back().Nota, kSideStickDispari);
  const Patterns disco = Of(srDisco, 48);
  EXPECT_EQ(disco.drums[1].Nota, 46);  // kick and open hat alternate
  EXPECT_EQ(disco.drums[2].Nota, 36);
}

// The root lies at 36 + Radice and the selector adds to it: G with its fifth is 43 + 7 = 50. B's
// fifth would be 54 and drops an octave to 42, while A's at 52 stays. Selector 0 takes the slash
// bass, so C over E gives 40; the others count from the root. An unknown selector, 7 here, gives
// the root.
TEST(AltezzaBasso, RegisterAndSelectors) {
  struct {
    TAccordoV2 chord;
    int32_t selector, pitch;
  } cases[] = {
      {Chord(7, qaMaggiore), 2, 50},   {Chord(9, qaMaggiore), 2, 52},
      {Chord(11, qaMaggiore), 2, 42},  {Chord(11, qaMaggiore), 4, 59},
      {Chord(0, qaMaggiore, 4), 0, 40}, {Chord(9, qaMinore, 4), 0, 40},
      {Chord(0, qaMaggiore, 4), 2, 43}, {Chord(2, qaMinore), 1, 41},
      {Chord(0, qaMaggiore), 3, 45},   {Chord(5, qaMaggiore), 7, 41},
      {Chord(4, qaDim), 2, 46},        {Chord(0, qaSus4), 1, 41},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AltezzaBasso(c.chord, c.selector), c.pitch)
        << int(c.chord.Radice) << " sel " << c.selector;
}

// Pitches stay in chord order, not sorted. For Cmaj7 the fifth, 67, drops to 55 and the seventh,
// 71, to 59. That is a semitone under the root at 60, so it drops once more to 47.
TEST(DisposizioneAccordo, VoicingsTakeASemitoneBelowAnOctaveDown) {
  struct {
    TAccordoV2 chord;
    TIntArr pitches;
  } cases[] = {
      {Chord(0, qaMaj7), {60, 64, 55, 47}},
      {Chord(0, qaMaggiore), {60, 64, 55}},
      {Chord(7, qaDom7), {55, 59, 62, 65}},
      {Chord(2, qaMin7), {62, 65, 57, 60}},
      {Chord(9, qaMinSesta), {57, 60, 64, 66}},
      {Chord(11, qaMin7b5), {59, 62, 65, 57}},
  };
  for (const auto& c : cases) EXPECT_EQ(DisposizioneAccordo(c.chord), c.pitches);
}

TEST(HarmonyTables, ThirdsFifthsAndPrograms) {
  // Indexed by chord quality. Suspended chords put their fourth (5) or second (2) in the third's
  // place; the fifths are 6 when diminished and 8 when augmented.
  const int32_t thirds[] = {4, 3, 4, 4, 3, 3, 3, 5, 2, 4, 3, 4};
  const int32_t fifths[] = {7, 7, 7, 7, 7, 6, 6, 7, 7, 7, 7, 8};
  for (int q = 0; q < kQualitaAccordo; ++q) {
    EXPECT_EQ(TerzaAccordo(TQualitaAccordoV2(q)), thirds[q]) << q;
    EXPECT_EQ(QuintaAccordo(TQualitaAccordoV2(q)), fifths[q]) << q;
  }
  const int32_t bass[] = {33, 33, 33, 33, 33, 33, 36, 32, 38, 33, 32, 33, 38, 33, 35};
  const int32_t comping[] = {0, 0, 0, 4, 0, 18, 7, 0, 62, 0, 3, 16, 4, 4, 0};
  for (TStileRiarr st : kStili) {
    EXPECT_EQ(ProgrammaBasso(st), bass[st]) << st;
    EXPECT_EQ(ProgrammaAccordi(st), comping[st]) << st;
  }
  // A style outside the enum still gets a usable program: 33 for the bass and 0 for the chords.
  EXPECT_EQ(ProgrammaBasso(TStileRiarr(20)), 33);
  EXPECT_EQ(ProgrammaAccordi(TStileRiarr(20)), 0);
}

TEST(AccordoAlTick, SpansGapsAndUnreliableStretches) {
  // Three spans with a gap from 960 to 1920. The middle chord's confidence of -1 marks it
  // unreliable.
  TAccordiV2 chords(3);
  chords[0].Inizio = 0, chords[0].Fine = 960, chords[0].Confidenza = 0.8;
  chords[1].Inizio = 1920, chords[1].Fine = 2880, chords[1].Confidenza = -1;
  chords[2].Inizio = 2880, chords[2].Fine = 3840, chords[2].Confidenza = 0.5;
  // Spans include their start and exclude their end: 959 finds chord 0, 960 nothing. With hold,
  // tick 2000 inside the unreliable chord falls back to chord 0, but tick 1000 in the gap still
  // gives -1: holding bridges unreliable chords, not silence.
  struct {
    int64_t tick;
    bool hold;
    int32_t index;
  } cases[] = {
      {-1, false, -1},  {0, false, 0},    {959, false, 0},  {960, false, -1},
      {1000, true, -1}, {2000, false, -1}, {2000, true, 0}, {2880, true, 2},
      {3840, true, -1},
  };
  // Precomputed index of the last reliable chords. Passing it must not change any answer, so each
  // case runs with and without it.
  const TIntArr last = UltimiAccordiSicuri(chords);
  for (auto c : cases) {
    EXPECT_EQ(AccordoAlTick(chords, c.tick, c.hold), c.index) << c.tick;
    EXPECT_EQ(AccordoAlTick(chords, c.tick, c.hold, &last), c.index) << c.tick;
  }
  EXPECT_EQ(AccordoAlTick({}, 0, true), -1);
  TAccordiV2 unreliable(1);
  unreliable[0].Fine = 480, unreliable[0].Confidenza = -1;
  // Hold has nothing to fall back on when no reliable chord came before, with or without the
  // precomputed array.
  EXPECT_EQ(AccordoAlTick(unreliable, 10, true), -1);
  const TIntArr none = UltimiAccordiSicuri(unreliable);
  EXPECT_EQ(AccordoAlTick(unreliable, 10, true, &none), -1);
}
