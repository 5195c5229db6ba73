// The note emission of the rearrangement's bar loop and the writing of
// its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "analysis/rearrangement/analyses.h"
#include "analysis/rearrangement/generation.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

TEST(VariaVelocita, JitterOfThreeEitherWayWithinTheMidiRange) {
  TStatoRiarr s;
  std::set<int32_t> low, high, mid;
  for (int k = 0; k < 200; ++k) {
    low.insert(VariaVelocita(s, 1));
    high.insert(VariaVelocita(s, 127));
    mid.insert(VariaVelocita(s, 64));
  }
  EXPECT_EQ(low, (std::set<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(high, (std::set<int32_t>{124, 125, 126, 127}));
  EXPECT_EQ(mid, (std::set<int32_t>{61, 62, 63, 64, 65, 66, 67}));
  // The generator starts at 12345 in every run.
  TStatoRiarr a, b;
  for (int k = 0; k < 10; ++k) EXPECT_EQ(VariaVelocita(a, 90), VariaVelocita(b, 90));
}

TEST(AggiungiNota, OneTickAtLeastAndRockKeysAnOctaveUp) {
  TStatoRiarr s;
  s.Stile = srRock;
  s.CanalePiano = 3;
  AggiungiNota(s, 3, 96, 80, 100, 100);   // piano: 96 + 12 = 108
  AggiungiNota(s, 3, 97, 80, 200, 300);   // 109 would pass 108: stays
  AggiungiNota(s, 2, 60, 80, 400, 300);   // another channel: as given
  ASSERT_EQ(s.Nuova.Conteggio, 6);
  const TEvArr& e = s.Nuova.Eventi;
  EXPECT_EQ(e[0].Dati[1], 108);
  EXPECT_EQ(e[0].Priorita, kPrioritaNoteOn);
  EXPECT_EQ(e[1].Tick, 101);
  EXPECT_EQ(e[1].Priorita, kPrioritaNoteOff);
  EXPECT_EQ(e[1].Dati, (TByteArr{0x83, 108, 0}));
  EXPECT_EQ(e[2].Dati[1], 97);
  EXPECT_EQ(e[4].Dati[0], 0x92);
  EXPECT_EQ(e[5].Tick, 401);
  EXPECT_EQ(s.NoteAggiunte, 3);
  EXPECT_EQ(s.UltimoNoteOff, 401);
}

TEST(StonaConMelodia, ASemitoneFromTheMelodyInAnyCellOfTheNote) {
  TStatoRiarr s;
  s.CanalePiano = 2;
  EXPECT_FALSE(StonaConMelodia(s, 61, 0, 480));  // no grid yet
  s.Griglia.Cella = 120;
  s.Griglia.Occupata = {1, 1, 0, 0, 1};
  s.Griglia.Altezza = {72, 72, -1, -1, 66};
  s.Griglia.Costruita = true;
  struct {
    int32_t key;
    int64_t start, end;
    bool clash;
  } cases[] = {
      {61, 0, 120, true},    {59, 0, 120, true},  {60, 0, 120, false}, {73, 0, 120, true},
      {65, 240, 480, false}, {65, 240, 481, true}, {67, 480, 600, true}, {61, 600, 900, false},
  };
  for (auto c : cases) EXPECT_EQ(StonaConMelodia(s, c.key, c.start, c.end), c.clash) << c.key;
  EXPECT_TRUE(MelodiaSuona(s, 0));
  EXPECT_FALSE(MelodiaSuona(s, 240));
  EXPECT_TRUE(MelodiaSuona(s, 599));
  EXPECT_FALSE(MelodiaSuona(s, 600));
  EXPECT_FALSE(MelodiaSuona(s, -1));
  // The piano keeps out of a clash without drawing from the generator.
  const int64_t before = s.Generatore;
  NotaPiano(s, 61, 80, 0, 120);
  EXPECT_EQ(s.Nuova.Conteggio, 0);
  EXPECT_EQ(s.Generatore, before);
  NotaPiano(s, 60, 80, 0, 120);
  EXPECT_EQ(s.Nuova.Conteggio, 2);
}

// The piano comping leaves out the ticks of the melody-gap fills: each
// range holds its start and not its end; many fills as a long song has.
TEST(InRiempitivo, StartInsideEndOutside) {
  TStatoRiarr s;
  EXPECT_FALSE(InRiempitivo(s, 0));
  for (int64_t k = 0; k < 1000; ++k) {
    s.RiempitiviInizi.push_back(k * 5000 + 1079);
    s.RiempitiviFini.push_back(k * 5000 + 2040);
  }
  struct {
    int64_t tick;
    bool inside;
  } cases[] = {{0, false},    {1078, false},   {1079, true},  {2039, true},
               {2040, false}, {6079, true},    {7039, true},  {7040, false},
               {4996079, true}, {4997040, false}, {-5, false}};
  for (auto c : cases) EXPECT_EQ(InRiempitivo(s, c.tick), c.inside) << c.tick;
}

// Swing moves events of the kept parts past their neighbours; the song's
// tracks are sorted again before they are written, so every track reads
// back in time order with the moved events at their new ticks.
TEST(ScriviRiarrangiato, SortsTheTracksTheStyleTransformsMoved) {
  TempDir dir;
  Part p;
  for (int k = 0; k < 8; ++k) p.push_back({k * 240, k * 240 + 200, 1, 60 + k % 3});
  p.push_back({250, 260, 9, 42});  // drums never swing
  const std::string work = WriteFixture(dir.File("w.mid"), PartSong(p));
  TStatoRiarr s;
  s.Copia = work;
  uint16_t format = 0;
  ASSERT_TRUE(LeggiTracceR(work, format, s.PPQ, s.Tracce));
  for (int b = 0; b < 3; ++b) {
    s.Mappa.Inizi.push_back(b * 1920);
    s.Mappa.Lunghezze.push_back(1920);
    s.Mappa.Numeratori.push_back(4);
    s.Mappa.EspDenominatori.push_back(2);
  }
  s.NumBattute = 3;
  ApplicaSwing(s.Tracce, s.Mappa, 3, 480);
  s.CanaleBasso = 2;
  s.CanalePiano = 3;
  AggiungiNota(s, 2, 36, 90, 0, 480);
  ASSERT_TRUE(ScriviRiarrangiato(s));
  uint16_t ppq = 0;
  TTracceR back;
  ASSERT_TRUE(LeggiTracceR(work, format, ppq, back));
  ASSERT_EQ(back.size(), 2u);
  std::vector<int64_t> ticks;
  for (int32_t i = 0; i < back[0].Conteggio; ++i) ticks.push_back(back[0].Eventi[size_t(i)].Tick);
  EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
  // The note-off at 200 moved to 266, past the hi-hat at 250 and 260; the
  // offbeat note at 240 to 320.
  EXPECT_EQ(std::vector<int64_t>(ticks.begin(), ticks.begin() + 5),
            (std::vector<int64_t>{0, 250, 260, 266, 320}));
  EXPECT_EQ(back[1].Conteggio, 2);
}

// The bars the new parts may play in: the bar a note is struck in and the
// next, and every bar it is held through, up to kBattuteNotaTenuta bars
// from its strike. A key struck again while it sounds counts from the new
// strike, a key never released sounds to its track's end, and a note-off
// with no note before it marks nothing. Bars held through are at most as
// many as the bars struck in and after: with no song striking in bars 40
// to 63 beside them, held notes keep only that many.
TEST(SegnaBattuteVive, StruckAndHeldBarsWithinTheBounds) {
  constexpr int64_t kBar = 1920;
  constexpr int32_t kBars = 64, kHeld = kBattuteNotaTenuta;
  static_assert(kHeld < 24);
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, bool>> events;  // key 60 on channel 1: tick, struck
    int64_t trackEnd;
    bool song;                                 // a note struck in every bar from 40
    std::vector<std::array<int32_t, 2>> live;  // first and last bar of each live stretch
  };
  const Case cases[] = {
      {"a note within its bar", {{2 * kBar + 240, true}, {2 * kBar + 960, false}}, 0, true,
       {{2, 3}}},
      {"a note up to a bar line", {{2 * kBar, true}, {6 * kBar, false}}, 0, true, {{2, 5}}},
      {"a note held past the bound", {{kBar, true}, {30 * kBar, false}}, 0, true, {{1, kHeld}}},
      {"a note never released", {{kBar, true}}, 35 * kBar, true, {{1, kHeld}}},
      {"struck again while it sounds",
       {{kBar, true}, {20 * kBar, true}, {22 * kBar + 960, false}},
       0,
       true,
       {{1, kHeld}, {20, 22}}},
      {"two held notes end to end",
       {{0, true}, {10 * kBar, false}, {10 * kBar, true}, {30 * kBar, false}},
       0,
       true,
       {{0, 9}, {10, 10 + kHeld - 1}}},
      {"a note-off alone", {{5 * kBar, false}}, 0, true, {}},
      // Struck in bars 0, 1, 10 and 11: four held bars more, the first ones.
      {"held notes alone",
       {{0, true}, {10 * kBar, false}, {10 * kBar, true}, {30 * kBar, false}},
       0,
       false,
       {{0, 5}, {10, 11}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackBuilder t, song;
    int64_t at = 0;
    for (const auto& [tick, struck] : c.events) {
      if (struck)
        t.NoteOn(uint32_t(tick - at), 1, 60, 90);
      else
        t.NoteOff(uint32_t(tick - at), 1, 60);
      at = tick;
    }
    t.EndOfTrack(uint32_t(std::max<int64_t>(0, c.trackEnd - at)));
    for (int32_t b = 40; b < kBars && c.song; ++b)
      song.NoteOn(b == 40 ? uint32_t(40 * kBar) : 0, 2, 72, 90).NoteOff(uint32_t(kBar), 2, 72);
    TStatoRiarr s;
    s.Sorgente = WriteFixture(dir.File("song.mid"), BuildSmf({t, song.EndOfTrack()}));
    for (int32_t b = 0; b < kBars; ++b) s.Mappa.Inizi.push_back(b * kBar);
    s.NumBattute = kBars;
    SegnaBattuteVive(s);
    std::vector<uint8_t> expected(size_t(kBars), 0);
    for (const auto& [first, last] : c.live)
      std::fill(expected.begin() + first, expected.begin() + last + 1, 1);
    if (c.song) std::fill(expected.begin() + 40, expected.end(), 1);
    EXPECT_EQ(s.BattuteVive, expected);
  }
}

namespace {

// A run state ready for the bar loop: bars of 4/4 at PPQ 480, every bar a
// drum bar, bass on channel 0 and piano on channel 1, the given chords
// (root, quality, start, end) all reliable.
TStatoRiarr StatoBattute(TStileRiarr style, int32_t bars,
                         std::initializer_list<std::array<int64_t, 3>> chords) {
  TStatoRiarr s;
  s.Stile = style;
  s.PPQ = 480;
  for (int32_t b = 0; b < bars; ++b) {
    s.Mappa.Inizi.push_back(b * 1920);
    s.Mappa.Lunghezze.push_back(1920);
    s.Mappa.Numeratori.push_back(4);
    s.Mappa.EspDenominatori.push_back(2);
  }
  s.NumBattute = bars;
  s.Canali.BattuteBatteria.assign(size_t(bars), 1);
  s.CanaleBasso = 0;
  s.CanalePiano = 1;
  for (const auto& c : chords) {
    TAccordoV2 a;
    a.Radice = uint8_t(c[0]);
    a.Basso = a.Radice;
    a.Inizio = c[1];
    a.Fine = c[2];
    a.Confidenza = 1;
    s.Accordi.push_back(a);
  }
  FattoreAccordi(s);
  AnalizzaSezioni(s);
  s.FBase = s.F;
  return s;
}

// The steps (within their bar) of the note-ons of a channel in one bar.
std::vector<int64_t> PassiSuonati(const TStatoRiarr& s, int32_t ch, int32_t bar) {
  std::vector<int64_t> steps;
  for (int32_t i = 0; i < s.Nuova.Conteggio; ++i) {
    const TEvR& e = s.Nuova.Eventi[size_t(i)];
    if (e.Dati[0] != (0x90 | ch) || e.Tick / 1920 != bar) continue;
    steps.push_back((e.Tick % 1920) * 12 / 480);
  }
  return steps;
}

}  // namespace

// A semitone change inside a bar, up or down, crowds it: the bass keeps to
// the first beat and the piano rests, there and in the next drum bar; the
// bar after that plays in full again.
TEST(GeneraBattute, ACrowdedBarAndTheNextKeepToTheFirstBeat) {
  for (int64_t first : {0, 1}) {
    SCOPED_TRACE(first == 0 ? "C to C#" : "C# to C");
    TStatoRiarr s = StatoBattute(srHouse, 4, {{first, 0, 960}, {1 - first, 960, 1920},
                                              {7, 1920, 4 * 1920}});
    GeneraBattute(s);
    EXPECT_EQ(PassiSuonati(s, 0, 0), (std::vector<int64_t>{6}));
    EXPECT_EQ(PassiSuonati(s, 0, 1), (std::vector<int64_t>{6}));
    EXPECT_EQ(PassiSuonati(s, 0, 2), (std::vector<int64_t>{6, 18, 30, 42}));
    EXPECT_TRUE(PassiSuonati(s, 1, 0).empty());
    EXPECT_TRUE(PassiSuonati(s, 1, 1).empty());
    EXPECT_EQ(PassiSuonati(s, 1, 2).size(), 4u * 3u);  // four chords of a triad
    EXPECT_EQ(s.BattuteProdotte, 4);
  }
}

// The styles' bass accents: the Disco bass plays its pattern at 114 %,
// the Jazz bass at 112 % and doubles every note above 39 an octave lower
// at 60 %. Each note gets the jitter of three either way, so over 32 bars
// the velocities of one pattern note fill base - 3 .. base + 3 exactly. The
// first beat's root (pattern velocity 92 in Jazz, 100 in Disco) sits at 36
// on C, at 39 on D# (no octave below) and at 40 on E (28 below).
TEST(GeneraBattute, TheStylesBassAccentsAndTheJazzOctaveBelow) {
  auto around = [](int32_t base) {
    std::set<int32_t> v;
    for (int32_t d = -3; d <= 3; ++d) v.insert(base + d);
    return v;
  };
  const struct {
    const char* name;
    TStileRiarr style;
    int64_t root;
    std::map<int32_t, std::set<int32_t>> firstBeat;  // key -> velocities
  } cases[] = {
      {"Disco on C", srDisco, 0, {{36, around(114)}}},
      {"Jazz on D#", srJazz, 3, {{39, around(103)}}},
      {"Jazz on E", srJazz, 4, {{40, around(103)}, {28, around(55)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TStatoRiarr s = StatoBattute(c.style, 32, {{c.root, 0, 32 * 1920}});
    GeneraBattute(s);
    std::map<int32_t, std::set<int32_t>> got;
    for (int32_t i = 0; i < s.Nuova.Conteggio; ++i) {
      const TEvR& e = s.Nuova.Eventi[size_t(i)];
      if (e.Dati[0] == 0x90 && e.Tick % 1920 == 0) got[e.Dati[1]].insert(e.Dati[2]);
    }
    EXPECT_EQ(got, c.firstBeat);
  }
}

// In every sixteen bars the fifteenth leaves its last 12 steps to the
// drums and the sixteenth adds a chord six steps before its end.
TEST(GeneraBattute, BarsFifteenAndSixteenOfEverySixteen) {
  TStatoRiarr s = StatoBattute(srHouse, 17, {{0, 0, 17 * 1920}});
  GeneraBattute(s);
  const std::vector<int64_t> plain = PassiSuonati(s, 1, 13);
  EXPECT_EQ(plain, (std::vector<int64_t>{0, 0, 0, 18, 18, 18, 30, 30, 30, 42, 42, 42}));
  EXPECT_EQ(PassiSuonati(s, 1, 14), (std::vector<int64_t>{0, 0, 0, 18, 18, 18, 30, 30, 30}));
  EXPECT_EQ(PassiSuonati(s, 1, 15),
            (std::vector<int64_t>{0, 0, 0, 18, 18, 18, 30, 30, 30, 42, 42, 42, 42, 42, 42}));
}

// The melody's first bar (bar 3 here) opens with a crash cymbal, loud or
// not; bars without a recognised chord get no drums and are not counted.
TEST(GeneraBattute, CrashWhereTheMelodyStartsAndNothingWithoutChords) {
  TStatoRiarr s = StatoBattute(srHouse, 6, {{0, 0, 4 * 1920}});
  s.Griglia.Cella = 120;
  s.Griglia.Occupata.assign(6 * 16, 0);
  s.Griglia.Altezza.assign(6 * 16, -1);
  s.Griglia.Occupata[3 * 16 + 2] = 1;
  s.Griglia.Costruita = true;
  AnalizzaSezioni(s);
  ASSERT_EQ(s.PrimaBattutaMelodia, 3);
  GeneraBattute(s);
  std::vector<int64_t> crashes, drumBars;
  for (int32_t i = 0; i < s.Nuova.Conteggio; ++i) {
    const TEvR& e = s.Nuova.Eventi[size_t(i)];
    if (e.Dati[0] != 0x99) continue;
    if (e.Dati[1] == 49) crashes.push_back(e.Tick);
    if (drumBars.empty() || drumBars.back() != e.Tick / 1920) drumBars.push_back(e.Tick / 1920);
  }
  EXPECT_EQ(crashes, (std::vector<int64_t>{3 * 1920}));
  EXPECT_EQ(drumBars, (std::vector<int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(s.BattuteProdotte, 4);
}

// An eight-bar section is loud when its mean accompaniment energy reaches
// 1.1 times the median of the sections: 111 against a median of 100 is,
// 109 is not.
TEST(AnalizzaSezioni, ALoudSectionReachesATenthAboveTheMedian) {
  for (int vel : {111, 109}) {
    SCOPED_TRACE(vel);
    Part p;
    for (int b = 0; b < 32; ++b)
      p.push_back({b * 1920, b * 1920 + 480, 2, 60, b / 8 == 2 ? vel : 100});
    TStatoRiarr s = StatoBattute(srHouse, 32, {});
    s.Tracce = ReadTracksR(p);
    AnalizzaSezioni(s);
    EXPECT_EQ(s.SezioneForte, (std::vector<uint8_t>{0, 0, vel > 110, 0}));
  }
}

// In a loud bar the comping figure of each draw r (0..9) comes from the
// loud row. Without chords nothing is played before the figure is drawn,
// so the bar's first draw is r.
TEST(GeneraBattute, ALoudBarDrawsItsFigureFromTheLoudRow) {
  const int32_t loudRow[10] = {0, 0, 0, 0, 3, 3, 3, 1, 1, 2};
  for (int32_t r = 0; r < 10; ++r) {
    TStatoRiarr s = StatoBattute(srPopVeloce, 1, {});
    s.SezioneForte = {1};
    for (int64_t seed = 1;; ++seed) {
      s.Generatore = seed;
      if (AvanzaGeneratore(s) % 10 == r) {
        s.Generatore = seed;
        break;
      }
    }
    GeneraBattute(s);
    EXPECT_EQ(s.FiguraPrec, loudRow[r]) << "r " << r;
  }
}
