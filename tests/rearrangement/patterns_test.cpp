// The rearrangement's vocabulary: style names, bar steps, the pattern
// tables with their fallbacks, and the harmony helpers.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "analysis/rearrangement/harmony.h"
#include "analysis/rearrangement/patterns.h"
#include "common/i18n.h"

using namespace vek;

namespace {

// Pins down the rearrangement's tables by calling each lookup with fixed input and comparing the
// answer with literals kept here. The pattern tests pass through Of, which gathers one style's
// drums, bass and comping; Same then compares two such sets, while ExpectCells compares a set with
// the text in kSetScritti once DrumsWritten and NotesWritten have parsed it. This list of styles
// drives the loops, and its values also index the expected arrays, so those must follow the enum's
// numbering. The harmony tests build their input with Chord or by hand. The interface language is
// the one piece of global state changed, and the test that changes it sets it back.
constexpr TStileRiarr kStili[] = {srPopVeloce, srBluesShuffle, srBallad,      srDisco, srHouse,
                                  srRock,      srFunk,         srJazz,        srElettronica,
                                  srLatin,     srCountry,      srReggae,      srHipHop, srRnB,
                                  srBossa};

// The three parts of one bar, kept together so that a whole style can be returned and compared as
// a single value.
struct Patterns {
  TPattern drums, bass, comping;
};

// PatternStile answers through three output arguments. Starting from empty patterns on each call
// means that a part it leaves unfilled, as for a value outside the styles, comes back empty rather
// than holding an earlier style's notes.
Patterns Of(TStileRiarr style, int32_t steps) {
  Patterns p;
  PatternStile(style, steps, p.drums, p.bass, p.comping);
  return p;
}

// Compares position by position, so the same notes in a different order count as different. The
// size check comes first because the loop indexes b by a's length.
bool Same(const TPattern& a, const TPattern& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Passo != b[i].Passo || a[i].Durata != b[i].Durata ||
        a[i].Velocita != b[i].Velocita || a[i].Nota != b[i].Nota)
      return false;
  return true;
}

// Two sets match when all three parts do; one differing note in any part is enough for the
// EXPECT_FALSE checks on fallbacks.
bool Same(const Patterns& a, const Patterns& b) {
  return Same(a.drums, b.drums) && Same(a.bass, b.bass) && Same(a.comping, b.comping);
}

// Builds a chord from pitch classes counted from C = 0. Leaving bass out, or passing a negative,
// puts the root in the bass; a bass equal to the root is not an inversion either. Chord(0,
// qaMaggiore, 4) is C over E: Radice 0, Basso 4, Rivolto true. Fields not set here keep their
// defaults.
TAccordoV2 Chord(int root, TQualitaAccordoV2 q, int bass = -1) {
  TAccordoV2 c;
  c.Radice = uint8_t(root);
  c.Qualita = q;
  c.Basso = uint8_t(bass < 0 ? root : bass);
  c.Rivolto = bass >= 0 && bass != root;
  return c;
}

}  // namespace

TEST(NomeStileRiarr, DisplayNamesAndOnlyElettronicaTranslated) {
  // Indexed by the style's numeric value in the loop below, so an entry's place matters: a style
  // inserted in the middle of the enum shifts the names after it.
  const char* names[] = {"Pop veloce", "Blues shuffle", "Ballad", "Disco",   "House",
                         "Rock",       "Funk",          "Jazz",   "Elettronica", "Latin",
                         "Country",    "Reggae",        "Hip Hop", "R&B",   "Bossa nova"};
  for (TStileRiarr st : kStili) EXPECT_EQ(NomeStileRiarr(st), names[st]);
  // One past the last style and one before the first: both give an empty name instead of reading
  // outside the table.
  EXPECT_EQ(NomeStileRiarr(TStileRiarr(15)), "");
  EXPECT_EQ(NomeStileRiarr(TStileRiarr(-1)), "");
  // The language is global to the process. The loop above has to run before this switch, since it
  // expects "Elettronica", and Italian is put back at the end so that later tests see the same
  // names. EXPECT checks carry on after a failure, so the restore is still reached.
  SetUiLanguage(ulEN);
  EXPECT_EQ(NomeStileRiarr(srElettronica), "Electronic");
  EXPECT_EQ(NomeStileRiarr(srBossa), "Bossa nova");
  SetUiLanguage(ulIT);
}

TEST(PassiBattuta, OnlyFourFourThreeFourAndTwelveEight) {
  // The metre is given as numerator and power of two of the denominator: {12, 3} is 12/8, {12, 2}
  // is 12/4. A quarter note is 12 steps, so 4/4 takes 4 * 12 = 48 and 3/4 takes 36; an eighth is
  // 6, so 12/8 takes 12 * 6 = 72. Zero means the metre has no patterns. {6, 8} passes 8 itself as
  // the power, while {6, 3} is the real 6/8.
  struct {
    int num, pow, steps;
  } cases[] = {{4, 2, 48}, {3, 2, 36}, {12, 3, 72}, {6, 8, 0}, {6, 3, 0},
               {2, 2, 0},  {5, 2, 0},  {4, 3, 0},   {3, 3, 0}, {12, 2, 0}};
  for (auto c : cases) EXPECT_EQ(PassiBattuta(c.num, c.pow), c.steps) << c.num << "/" << c.pow;
}

// Every style and metre: notes inside the bar, playable velocities, drum
// keys from the kit the driver knows, bass selectors 0..4, comping note 0.
TEST(PatternStile, EveryStyleAndMetreIsWellFormed) {
  // kSideStickDispari is listed beside the ordinary keys because it is not a MIDI note number: the
  // Bossa nova row writes it as 1037, above the 0..127 range.
  const std::set<int32_t> kit = {36, 37, 38, 39, 42, 44, 46, 51, 56, 63, 64, 70, 75,
                                 kSideStickDispari};
  for (TStileRiarr st : kStili)
    for (int32_t steps : {48, 36, 72}) {
      const Patterns p = Of(st, steps);
      SCOPED_TRACE(NomeStileRiarr(st) + " " + std::to_string(steps));
      EXPECT_FALSE(p.drums.empty());
      EXPECT_FALSE(p.bass.empty());
      EXPECT_FALSE(p.comping.empty());
      for (const TPattern* pat : {&p.drums, &p.bass, &p.comping})
        for (const TNotaPat& n : *pat) {
          EXPECT_GE(n.Passo, 0);
          EXPECT_GT(n.Durata, 0);
          // The end may touch the bar line but not cross it: the last disco bass note starts at 45
          // and lasts 3, ending exactly at 48.
          EXPECT_LE(n.Passo + n.Durata, steps);
          // Zero is excluded because MIDI reads a note-on with velocity 0 as a note-off.
          EXPECT_GE(n.Velocita, 1);
          EXPECT_LE(n.Velocita, 127);
        }
      for (const TNotaPat& n : p.drums) EXPECT_TRUE(kit.count(n.Nota)) << n.Nota;
      for (const TNotaPat& n : p.bass) EXPECT_TRUE(n.Nota >= 0 && n.Nota <= 4) << n.Nota;
      for (const TNotaPat& n : p.comping) EXPECT_EQ(n.Nota, 0);
    }
}

TEST(PatternStile, FallbacksBetweenMetresAndStyles) {
  // Styles with three metres play their 4/4 set for any other count.
  EXPECT_TRUE(Same(Of(srDisco, 0), Of(srDisco, 48)));
  // 60 is not the step count of any metre, and it is treated like the 0 that PassiBattuta gives
  // for an unsupported one.
  EXPECT_TRUE(Same(Of(srPopVeloce, 60), Of(srPopVeloce, 48)));
  // Guards against a fallback that is too eager: a style with its own 3/4 set must not be given
  // its 4/4 bar.
  EXPECT_FALSE(Same(Of(srBallad, 36), Of(srBallad, 48)));
  // The others fall back to the Pop veloce set of that count.
  EXPECT_TRUE(Same(Of(srRock, 36), Of(srPopVeloce, 36)));
  EXPECT_TRUE(Same(Of(srJazz, 72), Of(srPopVeloce, 72)));
  // Bossa nova has a 4/4 set, yet a count of 0 does not select it: the style's own set needs
  // exactly 48, and the fallback goes to Pop veloce, whose unknown count then resolves to 4/4.
  EXPECT_TRUE(Same(Of(srBossa, 0), Of(srPopVeloce, 48)));
  EXPECT_FALSE(Same(Of(srRock, 48), Of(srPopVeloce, 48)));
  // Reggae has a 3/4 set of its own.
  EXPECT_FALSE(Same(Of(srReggae, 36), Of(srPopVeloce, 36)));
  // The reggae 3/4 set ends with the kick at step 0, while Pop veloce's ends with a snare, key 38.
  // The last row therefore tells which set was played.
  EXPECT_EQ(Of(srReggae, 36).drums.back().Nota, 36);
  // Outside the styles: nothing.
  const Patterns none = Of(TStileRiarr(15), 48);
  EXPECT_TRUE(none.drums.empty() && none.bass.empty() && none.comping.empty());
}

TEST(PatternStile, RowsInTheOrderTheyAreHeld) {
  const Patterns pop = Of(srPopVeloce, 48);
  // Eight hi-hats, three kicks and two snares. ASSERT ends the test on a mismatch, so the fixed
  // indexes below cannot run past the end.
  ASSERT_EQ(pop.drums.size(), 13u);
  EXPECT_EQ(pop.drums[0].Nota, 42);
  EXPECT_EQ(pop.drums[8].Nota, 36);  // the hi-hat's eight, then the kicks
  EXPECT_EQ(pop.drums[8].Velocita, 105);
  EXPECT_EQ(pop.drums[0].Durata, 3);
  // The fourth bass note, 36/5/85/fifth in the written table, ties the named selector to the
  // number 2 that NotesWritten gives for "fifth".
  EXPECT_EQ(pop.bass[3].Nota, selQuinta);
  const Patterns funk = Of(srFunk, 48);
  EXPECT_EQ(funk.drums[0].Durata, 2);  // "len 2" hats
  // Rows are not sorted by step: the soft snare hits at 9 and 33 come after the main ones at 12
  // and 36, so the last row starts at 33.
  EXPECT_EQ(funk.drums.back().Passo, 33);
  const Patterns bossa = Of(srBossa, 48);
  EXPECT_EQ(bossa.drums.back().Nota, kSideStickDispari);
  const Patterns disco = Of(srDisco, 48);
  EXPECT_EQ(disco.drums[1].Nota, 46);  // kick and open hat alternate
  EXPECT_EQ(disco.drums[2].Nota, 36);
}

namespace {

// One bar of a style as the tables write it: drums as "key at step(velocity)"
// or "step(velocity, len n)", a hit lasting 3 steps unless it says; bass
// notes step/length/velocity/selector; comping notes step/length/velocity.
struct SetScritto {
  TStileRiarr style;
  int32_t steps;
  const char* drums;
  const char* bass;
  const char* comping;
};

// Entries are found by style and steps, so their order here is free, but the order of groups and
// hits inside a string is compared note by note. The same key may open several groups, as in
// disco, where kick and open hat take turns. A missing pair is deliberate and stands for a
// fallback: the first five styles have three metres, Reggae has 4/4 and 3/4, and the rest have 4/4
// alone.
const SetScritto kSetScritti[] = {
    {srPopVeloce, 48,
     "42 at 0(78) 6(58) 12(78) 18(58) 24(78) 30(58) 36(78) 42(58); 36 at 0(105) 18(85) 24(100); "
     "38 at 12(100) 36(100)",
     "0/17/100/root, 18/5/85/root, 24/11/95/root, 36/5/85/fifth, 42/5/80/root",
     "0/17/80, 18/5/65, 24/11/75, 36/11/70"},
    {srPopVeloce, 36,
     "42 at 0(75) 6(55) 12(75) 18(55) 24(75) 30(55); 36 at 0(105) 18(80); 38 at 12(90) 24(95)",
     "0/17/100/root, 18/5/85/root, 24/11/90/fifth",
     "0/17/80, 18/5/65, 24/11/72"},
    {srPopVeloce, 72,
     "42 at 0(78) 6(55) 12(55) 18(78) 24(55) 30(55) 36(78) 42(55) 48(55) 54(78) 60(55) 66(55); "
     "36 at 0(105) 36(100) 30(70); 38 at 18(100) 54(100)",
     "0/17/100/root, 18/17/85/fifth, 36/17/95/root, 54/11/85/fifth, 66/5/80/root",
     "0/17/78, 18/17/74, 36/17/78, 54/17/74"},
    {srBluesShuffle, 48,
     "42 at 0(80) 8(55) 12(80) 20(55) 24(80) 32(55) 36(80) 44(55); 36 at 0(100) 24(95); 38 at "
     "12(100) 36(100)",
     "0/11/100/root, 12/11/90/third, 24/11/100/fifth, 36/11/90/sixth",
     "0/7/78, 8/3/55, 12/7/78, 20/3/55, 24/7/78, 32/3/55, 36/7/78, 44/3/55"},
    {srBluesShuffle, 36,
     "42 at 0(80) 8(55) 12(80) 20(55) 24(80) 32(55); 36 at 0(100); 38 at 12(95) 24(100)",
     "0/11/100/root, 12/11/92/third, 24/11/100/fifth",
     "0/7/78, 8/3/55, 12/7/78, 20/3/55, 24/7/78, 32/3/55"},
    {srBluesShuffle, 72,
     "42 at 0(80) 12(58) 18(80) 30(58) 36(80) 48(58) 54(80) 66(58); 36 at 0(100) 36(95); 38 at "
     "18(100) 54(100)",
     "0/17/100/root, 18/17/92/third, 36/17/100/fifth, 54/17/92/sixth",
     "0/11/78, 12/5/55, 18/11/78, 30/5/55, 36/11/78, 48/5/55, 54/11/78, 66/5/55"},
    {srBallad, 48,
     "42 at 0(58) 6(42) 12(58) 18(42) 24(58) 30(42) 36(58) 42(42); 36 at 0(90) 24(78) 30(55); 37 "
     "at 12(66) 36(66)",
     "0/23/90/root, 24/11/74/fifth, 36/11/70/root",
     "0/23/72, 24/23/62"},
    {srBallad, 36,
     "42 at 0(58) 6(42) 12(58) 18(42) 24(58) 30(42); 36 at 0(85); 37 at 12(62) 24(62)",
     "0/23/88/root, 24/11/72/fifth",
     "0/11/72, 12/11/56, 24/11/56"},
    {srBallad, 72,
     "42 at 0(60) 6(40) 12(40) 18(60) 24(40) 30(40) 36(60) 42(40) 48(40) 54(60) 60(40) 66(40); "
     "36 at 0(85) 36(78); 37 at 18(66) 54(66)",
     "0/35/88/root, 36/29/80/root, 66/5/70/fifth",
     "0/5/66, 6/5/50, 12/5/50, 18/5/66, 24/5/50, 30/5/50, 36/5/66, 42/5/50, 48/5/50, 54/5/66, "
     "60/5/50, 66/5/50"},
    {srDisco, 48,
     "36 at 0(105); 46 at 6(74); 36 at 12(105); 46 at 18(74); 36 at 24(105); 46 at 30(74); 36 at "
     "36(105); 46 at 42(74); 38 at 12(100) 36(100); 39 at 12(85) 36(85)",
     "0/5/100/root, 6/3/92/octave, 9/3/78/root, 12/5/100/root, 18/3/92/octave, 21/3/78/root, "
     "24/5/100/root, 30/3/92/octave, 33/3/78/root, 36/5/100/root, 42/3/92/octave, 45/3/82/fifth",
     "18/4/68, 42/4/68"},
    {srDisco, 36,
     "36 at 0(105); 46 at 6(85); 42 at 3(45) 9(45); 36 at 12(105); 46 at 18(85); 42 at 15(45) "
     "21(45); 36 at 24(105); 46 at 30(85); 42 at 27(45) 33(45); 39 at 12(100) 24(100)",
     "0/5/100/root, 6/5/85/octave, 12/5/100/root, 18/5/85/octave, 24/5/100/root, 30/5/85/octave",
     "6/4/78, 18/4/78, 30/4/78"},
    {srDisco, 72,
     "42 at 0(55) 6(55); 46 at 12(80); 42 at 18(55) 24(55); 46 at 30(80); 42 at 36(55) 42(55); "
     "46 at 48(80); 42 at 54(55) 60(55); 46 at 66(80); 36 at 0(105) 18(105) 36(105) 54(105); 38 "
     "at 18(100) 54(100); 39 at 18(90) 54(90)",
     "0/11/100/root, 12/5/85/octave, 18/11/100/root, 30/5/85/octave, 36/11/100/root, "
     "48/5/85/octave, 54/11/100/root, 66/5/85/octave",
     "6/5/74, 12/5/70, 24/5/74, 30/5/70, 42/5/74, 48/5/70, 60/5/74, 66/5/70"},
    {srHouse, 48,
     "36 at 0(110); 46 at 6(90); 42 at 3(40) 9(40); 36 at 12(110); 46 at 18(90); 42 at 15(40) "
     "21(40); 36 at 24(110); 46 at 30(90); 42 at 27(40) 33(40); 36 at 36(110); 46 at 42(90); 42 "
     "at 39(40) 45(40); 39 at 12(100) 36(100)",
     "6/4/95/root, 18/4/95/root, 30/4/95/root, 42/4/95/root",
     "0/5/78, 18/4/76, 30/4/74, 42/4/74"},
    {srHouse, 36,
     "36 at 0(110); 46 at 6(90); 42 at 3(40) 9(40); 36 at 12(110); 46 at 18(90); 42 at 15(40) "
     "21(40); 36 at 24(110); 46 at 30(90); 42 at 27(40) 33(40); 39 at 12(100) 24(100)",
     "6/4/95/root, 18/4/95/root, 30/4/95/root",
     "6/4/76, 18/4/76, 30/4/76"},
    {srHouse, 72,
     "42 at 0(45) 6(45); 46 at 12(88); 42 at 18(45) 24(45); 46 at 30(88); 42 at 36(45) 42(45); "
     "46 at 48(88); 42 at 54(45) 60(45); 46 at 66(88); 36 at 0(110) 18(110) 36(110) 54(110); 39 "
     "at 18(100) 54(100)",
     "9/5/95/root, 27/5/95/root, 45/5/95/root, 63/5/95/root",
     "6/5/74, 12/5/70, 24/5/74, 30/5/70, 42/5/74, 48/5/70, 60/5/74, 66/5/70"},
    {srRock, 48,
     "42 at 0(85) 6(68) 12(85) 18(68) 24(85) 30(68) 36(85) 42(68); 36 at 0(110) 6(82) 24(105) "
     "27(70); 38 at 12(118) 36(118)",
     "0/5/100/root, 6/5/88/root, 12/5/100/root, 18/5/88/root, 24/5/100/root, 30/5/88/root, "
     "36/5/100/root, 42/5/88/root",
     "0/23/72, 24/23/68"},
    {srFunk, 48,
     "42 at 0(82, len 2) 6(62, len 2) 12(82, len 2) 18(62, len 2) 24(82, len 2) 30(62, len 2) "
     "36(82, len 2) 42(62, len 2); 36 at 0(108) 18(95) 30(90); 38 at 12(108) 36(108) 9(40, len "
     "2) 33(40, len 2)",
     "0/5/105/root, 9/3/85/root, 18/5/98/octave, 24/5/95/root, 30/3/88/fifth, 39/3/85/root, "
     "42/5/95/octave",
     "9/3/82, 18/3/78, 21/3/70, 33/3/80, 42/3/78"},
    {srJazz, 48,
     "51 at 0(80, len 5) 12(72, len 5) 20(58) 24(80, len 5) 36(72, len 5) 44(58); 44 at 12(62) "
     "36(62); 36 at 0(36) 12(36) 24(36) 36(36); 38 at 20(38) 44(40)",
     "0/11/92/root, 12/11/84/third, 24/11/88/fifth, 36/11/84/sixth",
     "0/17/70, 20/6/62, 36/5/58"},
    {srElettronica, 48,
     "36 at 0(112); 46 at 6(92); 42 at 3(42) 9(42); 36 at 12(112); 46 at 18(92); 42 at 15(42) "
     "21(42); 36 at 24(112); 46 at 30(92); 42 at 27(42) 33(42); 36 at 36(112); 46 at 42(92); 42 "
     "at 39(42) 45(42); 39 at 12(105) 36(105)",
     "3/2/82/root, 6/2/100/root, 9/2/82/root, 15/2/82/root, 18/2/100/root, 21/2/82/root, "
     "27/2/82/root, 30/2/100/root, 33/2/82/root, 39/2/82/root, 42/2/100/root, 45/2/82/root",
     "0/11/80, 18/4/76, 30/4/74, 42/4/74"},
    {srLatin, 48,
     "75 at 0(90) 18(85) 36(85); 70 at 0(62) 6(50) 12(62) 18(50) 24(62) 30(50) 36(62) 42(50); 36 "
     "at 0(88) 30(80); 64 at 12(78); 63 at 18(70); 64 at 36(80); 63 at 42(70); 56 at 24(66); 37 "
     "at 12(72)",
     "0/17/98/root, 18/5/88/fifth, 24/11/92/root, 36/11/95/root",
     "6/4/78, 18/4/76, 24/4/74, 42/4/76"},
    {srCountry, 48,
     "42 at 0(72) 6(56) 12(72) 18(56) 24(72) 30(56) 36(72) 42(56); 36 at 0(100) 24(96); 38 at "
     "12(100) 36(100) 18(48) 42(48)",
     "0/11/98/root, 12/11/88/fifth, 24/11/94/root, 36/11/88/fifth",
     "12/8/88, 36/8/86, 6/4/68, 30/4/68"},
    {srReggae, 48,
     "42 at 0(54) 6(72) 12(54) 18(72) 24(54) 30(72) 36(54) 42(72); 36 at 0(60) 24(105); 37 at "
     "24(92)",
     "0/11/100/root, 18/5/90/root, 24/11/98/root, 36/5/88/fifth, 42/5/86/root",
     "6/3/82, 18/3/80, 30/3/82, 42/3/80"},
    {srReggae, 36,
     "42 at 0(54) 6(72) 12(54) 18(72) 24(54) 30(72); 36 at 24(100); 37 at 24(90); 36 at 0(62)",
     "0/11/100/root, 18/5/82/fifth, 24/5/92/root, 30/5/88/fifth",
     "6/3/80, 18/3/78, 30/3/80"},
    {srHipHop, 48,
     "42 at 0(72) 6(52) 12(72) 18(52) 24(72) 30(52) 36(72) 42(52); 36 at 0(112) 18(98) 27(90); "
     "38 at 12(108) 36(108)",
     "0/17/108/root, 27/8/98/root, 42/5/92/fifth",
     "0/23/70, 36/11/62"},
    {srRnB, 48,
     "42 at 0(62, len 2) 3(36, len 2) 6(46, len 2) 9(36, len 2) 12(62, len 2) 15(36, len 2) "
     "18(46, len 2) 21(36, len 2) 24(62, len 2) 27(36, len 2) 30(46, len 2) 33(36, len 2) 36(62, "
     "len 2) 39(36, len 2) 42(46, len 2) 45(36, len 2); 36 at 0(100) 21(88) 30(85); 38 at "
     "12(100) 36(100)",
     "0/17/98/root, 21/5/86/root, 30/11/92/fifth, 42/5/84/root",
     "0/11/74, 18/5/66, 30/11/70"},
    {srBossa, 48,
     "42 at 0(46) 6(34) 12(46) 18(34) 24(46) 30(34) 36(46) 42(34); 44 at 12(52) 36(52); 36 at "
     "0(90) 18(76) 24(84) 42(74); 37 at 0(64) 18(60) 36(62); 1037 at 12(62) 24(60)",
     "0/15/98/root, 18/5/80/fifth, 24/15/92/root, 42/5/78/fifth",
     "0/11/74, 18/5/64, 24/5/58, 42/5/62"},
};

// Parses in two passes: first the groups between semicolons, then the hits of each group, keeping
// the written order. "36 at 0(105) 18(85)" gives {0, 3, 105, 36} and {18, 3, 85, 36}. Text that
// fits neither expression is skipped without an error, so a slip in the tables shows up as a wrong
// count or cell in ExpectCells.
TPattern DrumsWritten(const std::string& text) {
  // The first expression takes a key and everything up to the next semicolon; the second takes
  // step, velocity and an optional length. They are static because compiling a std::regex is
  // costly and the parser runs for each style and metre.
  static const std::regex row(R"((\d+) at ([^;]*))"), hit(R"((\d+)\((\d+)(?:, len (\d+))?\))");
  TPattern out;
  for (std::sregex_iterator r(text.begin(), text.end(), row), end; r != end; ++r) {
    const int32_t key = std::stoi((*r)[1]);
    // Needs a name of its own: the regex iterator below keeps pointing into this string, and a
    // temporary would be gone before the loop body ran.
    const std::string hits = (*r)[2];
    // The text gives velocity before length, while a cell is step, length, velocity, note, so the
    // groups are taken in the order 1, 3, 2. "6(62, len 2)" under key 42 becomes {6, 2, 62, 42}.
    for (std::sregex_iterator h(hits.begin(), hits.end(), hit); h != end; ++h)
      out.push_back({std::stoi((*h)[1]), (*h)[3].matched ? std::stoi((*h)[3]) : 3,
                     std::stoi((*h)[2]), key});
  }
  return out;
}

// Serves both bass and comping, since the fourth field is optional. "36/5/85/fifth" becomes {36,
// 5, 85, 2}; "0/17/80" becomes {0, 17, 80, 0}, matching the rule that comping notes carry 0. An
// unknown selector word makes at() throw instead of passing as root.
TPattern NotesWritten(const std::string& text) {
  static const std::map<std::string, int32_t> selectors = {
      {"root", 0}, {"third", 1}, {"fifth", 2}, {"sixth", 3}, {"octave", 4}};
  static const std::regex note(R"((\d+)/(\d+)/(\d+)(?:/(\w+))?)");
  TPattern out;
  for (std::sregex_iterator n(text.begin(), text.end(), note), end; n != end; ++n)
    out.push_back({std::stoi((*n)[1]), std::stoi((*n)[2]), std::stoi((*n)[3]),
                   (*n)[4].matched ? selectors.at((*n)[4]) : 0});
  return out;
}

// Returns a pointer into the static table, which stays valid for the whole run, or null when the
// style has no set of its own for that metre; the caller relies on null to choose the fallback.
const SetScritto* Scritto(TStileRiarr style, int32_t steps) {
  for (const SetScritto& s : kSetScritti)
    if (s.style == style && s.steps == steps) return &s;
  return nullptr;
}

// The size is asserted first because the loop indexes both patterns by want's length. A failed
// ASSERT leaves this function only, so the caller still goes on to check the remaining parts. Each
// cell's fields are checked separately, and the message names the part and note.
void ExpectCells(const TPattern& got, const TPattern& want, const std::string& part) {
  ASSERT_EQ(got.size(), want.size()) << part;
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string where = part + " note " + std::to_string(i);
    EXPECT_EQ(got[i].Passo, want[i].Passo) << where;
    EXPECT_EQ(got[i].Durata, want[i].Durata) << where;
    EXPECT_EQ(got[i].Velocita, want[i].Velocita) << where;
    EXPECT_EQ(got[i].Nota, want[i].Nota) << where;
  }
}

}  // namespace

// Every cell of every style's bar in 4/4, 3/4 and 12/8 against the tables
// as written; a style without a set of its own for a metre plays the Pop
// veloce set of that metre.
TEST(PatternStile, EveryCellAsTheTablesWriteIt) {
  for (TStileRiarr st : kStili)
    for (int32_t steps : {48, 36, 72}) {
      SCOPED_TRACE(NomeStileRiarr(st) + " " + std::to_string(steps));
      const SetScritto* want = Scritto(st, steps);
      // Reached for 19 of the 45 combinations: nine styles in 3/4 and 12/8, plus Reggae in 12/8.
      // Pop veloce is written for all three metres, so this second search finds a set, and the
      // assertion below stops the test before a null could be dereferenced.
      if (!want) want = Scritto(srPopVeloce, steps);
      ASSERT_NE(want, nullptr);
      const Patterns p = Of(st, steps);
      ExpectCells(p.drums, DrumsWritten(want->drums), "drums");
      ExpectCells(p.bass, NotesWritten(want->bass), "bass");
      ExpectCells(p.comping, NotesWritten(want->comping), "comping");
    }
}

// The expected pitches count up from 36 plus the pitch class. G's fifth is 43 + 7 = 50, but B's
// would be 47 + 7 = 54 and sounds an octave lower, at 42; B's octave, 47 + 12 = 59, stays up.
// Selector 0 plays the chord's bass, so C over E gives 40, while the fifth is still counted from
// the root: 36 + 7 = 43. The third and fifth follow the quality (sus4: 36 + 5 = 41, dim: 40 + 6 =
// 46), and the unknown selector 7 plays the root.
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

// Notes come in chord order, root first, not sorted by pitch, and the comparison depends on that.
// Each pitch class lands between 55 and 66: C major is 60, 64, and its G at 55. In C major seventh
// the B would land on 59, a semitone under the root at 60, so it drops to 47. In B half-diminished
// the A at 57 is two semitones under 59 and stays.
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
  // Semitones above the root, indexed by the quality's numeric value. The suspended chords have no
  // real third, so they return the note replacing it: 5 or 2. Fifths are 7 except for the
  // diminished 6 and the augmented 8. The loop runs to kQualitaAccordo without checking the
  // arrays' length, so a new quality needs an entry in both.
  const int32_t thirds[] = {4, 3, 4, 4, 3, 3, 3, 5, 2, 4, 3, 4};
  const int32_t fifths[] = {7, 7, 7, 7, 7, 6, 6, 7, 7, 7, 7, 8};
  for (int q = 0; q < kQualitaAccordo; ++q) {
    EXPECT_EQ(TerzaAccordo(TQualitaAccordoV2(q)), thirds[q]) << q;
    EXPECT_EQ(QuintaAccordo(TQualitaAccordoV2(q)), fifths[q]) << q;
  }
  // Program numbers indexed by style value, so a style added to the enum needs its entry here and
  // in the comping row at the same position.
  const int32_t bass[] = {33, 33, 33, 33, 33, 33, 36, 32, 38, 33, 32, 33, 38, 33, 35};
  const int32_t comping[] = {0, 0, 0, 4, 0, 18, 7, 0, 62, 0, 3, 16, 4, 4, 0};
  for (TStileRiarr st : kStili) {
    EXPECT_EQ(ProgrammaBasso(st), bass[st]) << st;
    EXPECT_EQ(ProgrammaAccordi(st), comping[st]) << st;
  }
  // A value outside the styles still gets playable programs, 33 for bass and 0 for comping, unlike
  // PatternStile, which gives it no notes.
  EXPECT_EQ(ProgrammaBasso(TStileRiarr(20)), 33);
  EXPECT_EQ(ProgrammaAccordi(TStileRiarr(20)), 0);
}

TEST(AccordoAlTick, SpansGapsAndUnreliableStretches) {
  // Three chords: a reliable one, a gap from 960 to 1920, then an unreliable one, marked by
  // negative confidence, followed directly by another reliable one.
  TAccordiV2 chords(3);
  chords[0].Inizio = 0, chords[0].Fine = 960, chords[0].Confidenza = 0.8;
  chords[1].Inizio = 1920, chords[1].Fine = 2880, chords[1].Confidenza = -1;
  chords[2].Inizio = 2880, chords[2].Fine = 3840, chords[2].Confidenza = 0.5;
  // The start tick belongs to a chord and the end tick does not: 959 gives chord 0, 960 gives
  // none. With hold, an unreliable stretch returns the last reliable chord before it, so tick 2000
  // gives 0 even across the gap. Hold does not fill gaps or the time after the last chord: 1000
  // and 3840 stay at -1.
  struct {
    int64_t tick;
    bool hold;
    int32_t index;
  } cases[] = {
      {-1, false, -1},  {0, false, 0},    {959, false, 0},  {960, false, -1},
      {1000, true, -1}, {2000, false, -1}, {2000, true, 0}, {2880, true, 2},
      {3840, true, -1},
  };
  // Computed once from the same chords and handed to the second call in the loop. Passing it must
  // not change any answer, so each case is checked both with and without it.
  const TIntArr last = UltimiAccordiSicuri(chords);
  for (auto c : cases) {
    EXPECT_EQ(AccordoAlTick(chords, c.tick, c.hold), c.index) << c.tick;
    EXPECT_EQ(AccordoAlTick(chords, c.tick, c.hold, &last), c.index) << c.tick;
  }
  EXPECT_EQ(AccordoAlTick({}, 0, true), -1);
  // A single unreliable chord: hold has no earlier reliable one to return, so the answer is -1,
  // with or without the precomputed list.
  TAccordiV2 unreliable(1);
  unreliable[0].Fine = 480, unreliable[0].Confidenza = -1;
  EXPECT_EQ(AccordoAlTick(unreliable, 10, true), -1);
  const TIntArr none = UltimiAccordiSicuri(unreliable);
  EXPECT_EQ(AccordoAlTick(unreliable, 10, true, &none), -1);
}
