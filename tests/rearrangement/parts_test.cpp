// The rearrangement's kept parts and added parts, on the run's state: the
// kept parts balanced and kept under the melody, the melody grid, and the
// style's added parts in a bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/chords.h"
#include "analysis/rearrangement/rearrange.h"
#include "analysis/rearrangement/state.h"
#include "common/files.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"
#include "tests/support/timedsong.h"

using namespace vek;
using namespace vektest;

namespace {

// ---- Songs ----

Events Notes(int ch, int count, int key, int vel, int64_t step = 480, int64_t length = 400,
             int64_t from = 0) {
  Events ev;
  for (int k = 0; k < count; ++k)
    ev = ev + Events{On(from + k * step, ch, key, vel), Off(from + k * step + length, ch, key)};
  return ev;
}
// A part: program and volume at tick 0, then notes.
Events Part(int ch, int program, int volume, const Events& notes) {
  return Events{Pc(0, ch, program), Cc(0, ch, 7, volume)} + notes;
}

// The run's state just before the kept parts are prepared: the working
// copy and the source are the song, with its bars and channel facts.
TStatoRiarr Stato(const TempDir& dir, const Bytes& song, TStileRiarr style, uint16_t mask) {
  TStatoRiarr s;
  s.Sorgente = s.Copia = WriteFixture(dir.File("song.mid"), song);
  s.Stile = style;
  s.Maschera = mask;
  uint16_t format = 0;
  EXPECT_TRUE(LeggiTracceR(s.Copia, format, s.PPQ, s.Tracce));
  EXPECT_TRUE(CostruisciMappaBattute(s.Sorgente, s.Mappa, 0));
  s.NumBattute = int32_t(s.Mappa.Inizi.size());
  RaccogliFattiCanali(s);
  return s;
}

// Data 2 of the channel's messages of a kind ($90 note-ons, $B0 with the
// controller), in track order.
std::vector<int> Values(const TStatoRiarr& s, int ch, uint8_t kind, int cc = -1) {
  std::vector<int> v;
  for (const TTracciaR& t : s.Tracce)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TDatiEvR& d = t.Eventi[size_t(i)].Dati;
      if (t.Eventi[size_t(i)].Rimosso || d.size() != 3 || d[0] != (kind | ch)) continue;
      if (kind == 0x90 && d[2] == 0) continue;
      if (cc < 0 || d[1] == cc) v.push_back(d[2]);
    }
  return v;
}

std::vector<int> Repeat(int value, size_t n) { return std::vector<int>(n, value); }

}  // namespace

// ---- Kept parts ----

TEST(PartiMantenute, PianoBalancedAgainstTheMainGuitar) {
  struct Case {
    const char* name;
    bool guitar;
    int guitarVel, pianoVel, pianoVolume, expected;
  } cases[] = {
      {"no guitar", false, 0, 50, 100, 50},
      {"guitar twice as loud", true, 100, 50, 100, 100},
      {"three times as loud: still only doubled", true, 120, 40, 100, 80},
      {"half as loud", true, 50, 100, 100, 50},
      {"a silent piano volume gives no ratio", true, 100, 50, 0, 50},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<Events> tracks = {Part(3, 0, c.pianoVolume, Notes(3, 10, 48, c.pianoVel))};
    if (c.guitar) tracks.push_back(Part(2, 25, 100, Notes(2, 10, 52, c.guitarVel)) + Events{Cc(0, 2, 10, 0)});
    TStatoRiarr s = Stato(dir, Song(tracks), srPopVeloce, 0);
    PreparaPartiMantenute(s);
    EXPECT_EQ(Values(s, 3, 0x90), Repeat(c.expected, 10)) << c.name;
    // The guitar is narrowed in the stereo field: 0 -> 38.
    if (c.guitar) {
      EXPECT_EQ(Values(s, 2, 0xB0, 10), std::vector<int>{38}) << c.name;
    }
  }
}

TEST(PartiMantenute, LatinSoftensDrumsBassAndPiano) {
  TempDir dir;
  // The low kick (35) round the cap of 78.
  const Events kicks35 = Notes(9, 1, 35, 77, 480, 100, 5000) + Notes(9, 1, 35, 78, 480, 100, 5500) +
                         Notes(9, 1, 35, 79, 480, 100, 6000) + Notes(9, 1, 35, 100, 480, 100, 6500);
  const Events drums =
      Notes(9, 8, 36, 100) + Notes(9, 8, 38, 100, 480, 100, 240) + Notes(9, 4, 42, 90) + kicks35;
  const Bytes song = Song({drums, Part(1, 33, 100, Notes(1, 8, 36, 90)),
                           Part(3, 0, 100, Notes(3, 8, 60, 70)), Part(4, 18, 100, Notes(4, 8, 60, 70))});
  for (TStileRiarr style : {srLatin, srBossa, srPopVeloce}) {
    TStatoRiarr s = Stato(dir, song, style, 0);
    PreparaPartiMantenute(s);
    const bool latin = style != srPopVeloce;
    std::vector<int> kicks, lowKicks, snares, hats;
    for (const TTracciaR& t : s.Tracce)
      for (int32_t i = 0; i < t.Conteggio; ++i) {
        const TDatiEvR& d = t.Eventi[size_t(i)].Dati;
        if (d.size() == 3 && d[0] == 0x99 && d[2] > 0)
          (d[1] == 36 ? kicks : d[1] == 35 ? lowKicks : d[1] == 38 ? snares : hats).push_back(d[2]);
      }
    EXPECT_EQ(kicks, Repeat(latin ? 78 : 100, 8));
    EXPECT_EQ(lowKicks, (latin ? std::vector<int>{77, 78, 78, 78} : std::vector<int>{77, 78, 79, 100}));
    EXPECT_EQ(snares, Repeat(latin ? 95 : 100, 8));
    EXPECT_EQ(hats, Repeat(90, 4));
    EXPECT_EQ(Values(s, 1, 0x90), Repeat(latin ? 85 : 90, 8));
    EXPECT_EQ(Values(s, 3, 0xB0, 7), std::vector<int>{latin ? 72 : 100});
    EXPECT_EQ(Values(s, 4, 0xB0, 7), std::vector<int>{latin ? 115 : 100});
  }
}

TEST(PartiMantenute, PopRaisesQuietAccompaniment) {
  struct Case {
    const char* name;
    int v1, v2, v3;
    std::vector<int> after3;  // channel 3's volumes, the last set at bar 2
  } cases[] = {
      {"mean 85", 80, 80, 95, {105, 110}},
      {"mean 90", 80, 95, 95, {95, 110}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Bytes song = Song({Part(1, 0, c.v1, Notes(1, 20, 48, 80)), Part(2, 32, c.v2, Notes(2, 20, 36, 80)),
                             Part(3, 48, c.v3, Notes(3, 20, 60, 80)) + Events{Cc(3840, 3, 7, 110)}});
    TStatoRiarr s = Stato(dir, song, srPopVeloce, 0);
    PreparaPartiMantenute(s);
    EXPECT_EQ(Values(s, 3, 0xB0, 7), c.after3) << c.name;
    const bool raised = c.after3[0] == 105;
    EXPECT_EQ(Values(s, 1, 0xB0, 7), std::vector<int>{raised ? 105 : c.v1}) << c.name;
  }
}

TEST(PartiMantenute, DoubledPartsSeparatedByAnOctave) {
  struct Case {
    const char* name;
    int high, low;
    bool moved;
  } cases[] = {
      {"means 67 and 63", 67, 63, true},
      {"means 67 and 61", 67, 61, false},
      {"means 55 and 51: too low to move", 55, 51, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Bytes song = Song({Part(4, 48, 100, Notes(4, 20, c.high, 80)),
                             Part(5, 48, 100, Notes(5, 20, c.low, 80))});
    TStatoRiarr s = Stato(dir, song, srPopVeloce, 0);
    PreparaPartiMantenute(s);
    int ons = 0;
    for (const TTracciaR& t : s.Tracce)
      for (int32_t i = 0; i < t.Conteggio; ++i) {
        const TEvR& e = t.Eventi[size_t(i)];
        if (e.Tipo == kTipoNoteOn || e.Tipo == kTipoNoteOff) {
          const int expected = e.Canale == 4 ? c.high : c.moved ? c.low - 12 : c.low;
          EXPECT_EQ(e.Dati[1], expected) << c.name;
          EXPECT_EQ(e.Nota, expected) << c.name;
          ons += e.Tipo == kTipoNoteOn;
        }
      }
    EXPECT_EQ(ons, 40) << c.name;
  }
}

// Three parts on one program: the lowest of the first pair goes down, and
// then again against the third; each octave only while the key is above 35.
TEST(PartiMantenute, DoubledPartsAPartMovedTwice) {
  TempDir dir;
  // Channel 4: ten notes at 84 and ten at 44 (mean 64); 5 at 68; 6 at 57.
  const Bytes song =
      Song({Part(4, 48, 100, Notes(4, 10, 84, 80) + Notes(4, 10, 44, 80, 480, 400, 4800)),
            Part(5, 48, 100, Notes(5, 20, 68, 80)), Part(6, 48, 100, Notes(6, 20, 57, 80))});
  TStatoRiarr s = Stato(dir, song, srPopVeloce, 0);
  PreparaPartiMantenute(s);
  std::map<int, std::multiset<int>> keys;
  for (const TTracciaR& t : s.Tracce)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Tipo != kTipoNoteOn) continue;
      keys[e.Canale].insert(e.Dati[1]);
      EXPECT_EQ(e.Nota, e.Dati[1]);
    }
  EXPECT_EQ(keys[4].count(60), 10u);  // 84 -> 72 -> 60
  EXPECT_EQ(keys[4].count(32), 10u);  // 44 -> 32, and no further
  EXPECT_EQ(keys[4].size(), 20u);
  EXPECT_EQ(keys[5].count(68), 20u);
  EXPECT_EQ(keys[5].size(), 20u);
  EXPECT_EQ(keys[6].count(57), 20u);
  EXPECT_EQ(keys[6].size(), 20u);
}

TEST(PartiMantenute, GuitarNotesRingIntoRests) {
  TempDir dir;
  // Notes of 480 ticks; rests of 720 (1.5 beats), 672 (1.4 beats), 720,
  // then nothing.
  Events guitar = {Pc(0, 2, 25)};
  int64_t t = 0;
  for (int64_t rest : {720, 672, 720, 0}) {
    guitar = guitar + Events{On(t, 2, 52, 90), Off(t + 480, 2, 52)};
    t += 480 + rest;
  }
  TStatoRiarr s = Stato(dir, Song({guitar}), srPopVeloce, 0);
  PreparaPartiMantenute(s);
  std::vector<std::string> got;
  for (int32_t i = 0; i < s.Tracce[0].Conteggio; ++i) {
    const TEvR& e = s.Tracce[0].Eventi[size_t(i)];
    if (e.Tipo == kTipoNoteOff) got.push_back("off " + std::to_string(e.Tick));
    if (e.Dati.size() == 3 && e.Dati[0] == 0xB2 && e.Dati[1] == 11)
      got.push_back("expr " + std::to_string(e.Tick) + " " + std::to_string(e.Dati[2]));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"off 960", "off 1680", "off 3312", "expr 4032 127",
                                           "expr 4272 105", "expr 4512 83", "expr 4752 61",
                                           "off 4992", "expr 4993 127"}));
}

TEST(PartiMantenute, MelodyGridJoinsShortRests) {
  struct Case {
    const char* name;
    int64_t rest;  // between the melody's notes of 360 ticks
    bool continuous;
  } cases[] = {
      {"rests of three sixteenths", 360, true},
      {"rests of five sixteenths", 600, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Bytes song = Song({Notes(0, 8, 72, 90, 360 + c.rest, 360)});
    TStatoRiarr s = Stato(dir, song, srPopVeloce, 1);
    PreparaPartiMantenute(s);
    const TGrigliaMelodia& g = s.Griglia;
    ASSERT_TRUE(g.Costruita) << c.name;
    EXPECT_EQ(g.Cella, 120);
    const int64_t end = 7 * (360 + c.rest) + 360;  // the last note-off
    const auto firstGap = std::find(g.Occupata.begin(), g.Occupata.end(), 0) - g.Occupata.begin();
    EXPECT_EQ(firstGap > end / 120, c.continuous) << c.name;
    EXPECT_EQ(g.Altezza[0], 72);
  }
}

// A part that plays mostly before the melody is levelled towards it (0.8
// of the melody's loudness, at most 1.8 times its own); a melody that
// starts at tick 0 leaves no introduction.
TEST(PartiMantenute, IntroductionPartsLevelledTowardsTheMelody) {
  struct Case {
    const char* name;
    bool melodyAtZero;
    int expected;
  } cases[] = {
      {"melody from bar 4", false, 72},
      {"melody from tick 0", true, 40},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Events melody = Part(0, 73, 100, Notes(0, 8, 72, 100, 480, 400, 4 * 1920));
    if (c.melodyAtZero) melody = melody + Notes(0, 1, 72, 100);
    const Events piano = Part(3, 0, 100, Notes(3, 10, 48, 40, 480, 400, 960));
    TStatoRiarr s = Stato(dir, Song({melody, piano}), srPopVeloce, 1);
    PreparaPartiMantenute(s);
    EXPECT_EQ(Values(s, 3, 0x90), Repeat(c.expected, 10)) << c.name;
  }
}

// Before the riffs (here: before the melody) a part that is not an
// introduction part plays at most 0.8 of the melody's loudness: at 0.8
// exactly it stays, at 0.81 it comes down to 0.8.
TEST(PartiMantenute, LeadInBroughtDownToTheMelody) {
  for (int vel : {80, 81}) {
    TempDir dir;
    const Events melody = Part(0, 73, 100, Notes(0, 8, 72, 100, 480, 400, 4 * 1920));
    // Four notes before the melody and six with it: not an introduction part.
    const Events piano = Part(3, 0, 100, Notes(3, 4, 48, vel, 480, 400, 960) +
                                             Notes(3, 6, 48, vel, 480, 400, 4 * 1920));
    TStatoRiarr s = Stato(dir, Song({melody, piano}), srPopVeloce, 1);
    PreparaPartiMantenute(s);
    const std::vector<int> v = Values(s, 3, 0x90);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 4), Repeat(80, 4)) << vel;
  }
}

TEST(PartiMantenute, MelodyGridNotBuiltPastItsCap) {
  TempDir dir;
  // A far event makes a grid of more than 400,000 sixteenths.
  const Bytes song = Song({Notes(0, 8, 72, 90) + Events{Cc(120 * 400000, 0, 7, 100)}});
  TStatoRiarr s = Stato(dir, song, srPopVeloce, 1);
  PreparaPartiMantenute(s);
  EXPECT_FALSE(s.Griglia.Costruita);
  EXPECT_TRUE(s.Griglia.Occupata.empty());
}

// ---- Added parts ----

namespace {

// A run's state for the added parts: eight 4/4 drum bars at 480 ticks,
// the given chords (root, quality, start, end), C major, the piano on
// channel 1 and the other parts where given.
struct Chord {
  int root;
  TQualitaAccordoV2 quality;
  int64_t start, end;
};

TStatoRiarr Aggiunte(TStileRiarr style, const std::vector<Chord>& chords, int guitar = -1,
                     int strings = -1, int brass = -1) {
  TStatoRiarr s;
  s.Stile = style;
  s.PPQ = 480;
  s.Mappa.PPQ = 480;
  for (int b = 0; b < 8; ++b) {
    s.Mappa.Inizi.push_back(b * 1920);
    s.Mappa.Lunghezze.push_back(1920);
    s.Mappa.Numeratori.push_back(4);
    s.Mappa.EspDenominatori.push_back(2);
  }
  s.NumBattute = 8;
  for (const Chord& c : chords) {
    TAccordoV2 a;
    a.Inizio = c.start;
    a.Fine = c.end;
    a.Battuta = int32_t(c.start / 1920);
    a.Radice = uint8_t(c.root);
    a.Basso = uint8_t(c.root);
    a.Qualita = c.quality;
    a.Confidenza = 1;
    s.Accordi.push_back(a);
  }
  s.Tonalita.Tonica = 0;
  s.Tonalita.Trovata = true;
  s.CanaleBasso = 0;
  s.CanalePiano = 1;
  s.CanaleChitarra = guitar;
  s.CanaleArchi = strings;
  s.CanaleFiati = brass;
  s.Canali.BattuteBatteria.assign(8, 1);
  s.E2.assign(8, 100.0);
  s.MediaE2 = 100.0;
  return s;
}

TBattutaRiarr Bar(int b, bool intro = false, bool loud = false) {
  TBattutaRiarr bar;
  bar.Indice = b;
  bar.Inizio = b * 1920;
  bar.Passi = 48;
  bar.Introduzione = intro;
  bar.Forte = loud;
  return bar;
}

struct NewNote {
  int ch, key, vel;
  int64_t on, off;
};

// The notes of the new track in the order they were added.
std::vector<NewNote> Added(const TStatoRiarr& s) {
  std::vector<NewNote> notes;
  const TTracciaR& t = s.Nuova;
  for (int32_t i = 0; i < t.Conteggio; ++i) {
    const TDatiEvR& d = t.Eventi[size_t(i)].Dati;
    if ((d[0] & 0xF0) != 0x90) continue;
    int64_t off = -1;
    for (int32_t k = i + 1; k < t.Conteggio && off < 0; ++k) {
      const TDatiEvR& o = t.Eventi[size_t(k)].Dati;
      if (o[0] == (0x80 | (d[0] & 0x0F)) && o[1] == d[1]) off = t.Eventi[size_t(k)].Tick;
    }
    notes.push_back({d[0] & 0x0F, d[1], d[2], t.Eventi[size_t(i)].Tick, off});
  }
  return notes;
}

}  // namespace

TEST(PartiAggiunte, RockPowerChords) {
  struct Case {
    const char* name;
    bool loud;
    std::vector<int64_t> onsets;
    int64_t length;
    int vel;
  } cases[] = {
      {"quiet bar: two sustained chords", false, {1920, 1920 + 960}, 920, 92},
      {"loud bar: every eighth",
       true,
       {1920, 2160, 2400, 2640, 2880, 3120, 3360, 3600},
       200,
       0},
  };
  for (const Case& c : cases) {
    TStatoRiarr s = Aggiunte(srRock, {{0, qaMaggiore, 0, 8 * 1920}}, 2);
    AggiunteBattuta(s, Bar(1, false, c.loud));
    const auto notes = Added(s);
    ASSERT_EQ(notes.size(), c.onsets.size() * 3) << c.name;
    for (size_t k = 0; k < notes.size(); ++k) {
      const NewNote& n = notes[k];
      EXPECT_EQ(n.ch, 2);
      EXPECT_EQ(n.key, (std::vector<int>{48, 55, 60}[k % 3])) << c.name;
      EXPECT_EQ(n.on, c.onsets[k / 3]) << c.name;
      EXPECT_EQ(n.off - n.on, c.length) << c.name;
      const int vel = c.vel ? c.vel : (k / 3 == 0 || k / 3 == 4 ? 112 : 98);
      EXPECT_LE(std::abs(n.vel - vel), 3) << c.name;  // the run's velocity jitter
    }
  }
}

TEST(PartiAggiunte, LatinScaleRunClimbsToTheNextRoot) {
  // Bar 3 of a Latin introduction in C major, the next bar on C.
  TStatoRiarr s = Aggiunte(srLatin, {{7, qaMaggiore, 0, 4 * 1920}, {0, qaMaggiore, 4 * 1920, 8 * 1920}});
  s.PrimaBattutaMelodia = 5;
  AggiunteBattuta(s, Bar(3, true));
  const auto notes = Added(s);
  ASSERT_EQ(notes.size(), 6u);
  for (size_t j = 0; j < 6; ++j) {
    EXPECT_EQ(notes[j].key, (std::vector<int>{62, 64, 65, 67, 69, 71}[j]));
    EXPECT_EQ(notes[j].ch, 1);
    EXPECT_EQ(notes[j].on, 3 * 1920 + 1440 + int64_t(j) * 80);
    EXPECT_EQ(notes[j].off, notes[j].on + 120);
  }
}

TEST(PartiAggiunte, StringsFollowAChordChangeAtMidBar) {
  struct Case {
    const char* name;
    std::vector<Chord> chords;
    std::vector<std::pair<int64_t, int64_t>> pads;
  } cases[] = {
      {"C then F", {{0, qaMaggiore, 0, 960}, {5, qaMaggiore, 960, 1920}}, {{0, 880}, {960, 1840}}},
      {"C throughout", {{0, qaMaggiore, 0, 1920}}, {{0, 1840}}},
      {"nothing, then F", {{5, qaMaggiore, 960, 1920}}, {{960, 1840}}},
  };
  for (const Case& c : cases) {
    TStatoRiarr s = Aggiunte(srPopVeloce, c.chords, -1, 3);
    AggiunteBattuta(s, Bar(0));
    std::vector<std::pair<int64_t, int64_t>> pads;
    for (const NewNote& n : Added(s)) {
      EXPECT_EQ(n.ch, 3);
      EXPECT_GE(n.key, 60);
      EXPECT_LE(n.key, 76);
      EXPECT_LE(std::abs(n.vel - 48), 3);
      if (pads.empty() || pads.back().first != n.on) pads.push_back({n.on, n.off});
    }
    EXPECT_EQ(pads, c.pads) << c.name;
  }
}

TEST(PartiAggiunte, MelodyGapFillsNeedTenCellsAndComeEveryOtherGap) {
  struct Case {
    const char* name;
    std::vector<int> gaps;  // empty cells between runs of `run` melody cells
    size_t fills;
    int run = 8;
  } cases[] = {
      {"8 and 9 cells", {8, 9}, 0},
      {"10 cells", {10}, 1},
      {"three gaps: the first and third", {10, 12, 10}, 2},
      {"10 cells after a melody of 7", {10}, 0, 7},
  };
  for (const Case& c : cases) {
    TStatoRiarr s = Aggiunte(srPopVeloce, {{0, qaMaggiore, 0, 8 * 1920}});
    TGrigliaMelodia& g = s.Griglia;
    g.Cella = 120;
    for (int gap : c.gaps) {
      g.Occupata.insert(g.Occupata.end(), size_t(c.run), 1);
      g.Occupata.insert(g.Occupata.end(), size_t(gap), 0);
    }
    g.Occupata.insert(g.Occupata.end(), 8, 1);
    g.Occupata.insert(g.Occupata.end(), 20, 0);  // a rest to the end gets nothing
    g.Altezza.assign(g.Occupata.size(), 72);
    g.Costruita = true;
    RiempitiviMelodia(s);
    EXPECT_EQ(s.RiempitiviInizi.size(), c.fills) << c.name;
    const auto notes = Added(s);
    EXPECT_EQ(notes.size(), 2 * c.fills) << c.name;
    if (c.fills == 0) continue;
    // The first fill starts a cell into the gap (cell 9 of the song): two
    // notes a beat apart, the first three cells long.
    EXPECT_EQ(s.RiempitiviInizi[0], 9 * 120 - 1);
    EXPECT_EQ(notes[0].on, 9 * 120);
    EXPECT_EQ(notes[0].off, 9 * 120 + 360);
    EXPECT_EQ(notes[1].on, 9 * 120 + 480);
  }
}

// ---- The run ----

namespace {

// Sixteen bars of C F G C Am Dm G C: a sung melody (channel 0) with its
// words, a bass, a strummed piano and drums.
Bytes Band() {
  const int roots[8] = {0, 5, 7, 0, 9, 2, 7, 0};
  Events melody, bass, piano, drums;
  for (int b = 0; b < 16; ++b) {
    const int r = roots[b % 8];
    const bool minor = r == 9 || r == 2;
    for (int k = 0; k < 4; ++k) {
      const int64_t t = b * 1920 + k * 480;
      melody = melody + Events{MetaAt(t, 0x05, "la"), On(t, 0, 72 + (k % 2) * 4, 96),
                               Off(t + 360, 0, 72 + (k % 2) * 4)};
      for (int i : {0, minor ? 3 : 4, 7}) piano = piano + Events{On(t, 2, 48 + r + i, 80), Off(t + 240, 2, 48 + r + i)};
      drums = drums + Events{On(t, 9, k % 2 ? 38 : 36, 100), Off(t + 30, 9, k % 2 ? 38 : 36)};
      if (k % 2 == 0) bass = bass + Events{On(t, 1, 36 + r, 100), Off(t + 900, 1, 36 + r)};
    }
  }
  return Song({melody, Events{Pc(0, 1, 33)} + bass, Events{Pc(0, 2, 0)} + piano, drums});
}

}  // namespace

// The added parts reach the written file: Rock's power chords on the
// guitar, Disco's and Pop's strings (Disco's guitar chops and brass hits
// play in loud sections only, and this song is even throughout).
TEST(PartiAggiunte, RearrangedStylesCarryTheirAddedParts) {
  struct Case {
    TStileRiarr style;
    std::vector<int> programs;  // of the channels beyond drums, bass and piano
  } cases[] = {
      {srRock, {29}},
      {srDisco, {48}},
      {srPopVeloce, {49}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string src = WriteFixture(dir.File("song.mid"), Band());
    const std::string work = WriteFixture(dir.File("work.mid"), Band());
    int32_t bass = -1, piano = -1;
    std::string report;
    ASSERT_TRUE(RiarrangiaMidi(src, work, c.style, 1, bass, piano, report)) << report;
    TTracceR tracks;
    uint16_t format = 0, ppq = 0;
    ASSERT_TRUE(LeggiTracceR(work, format, ppq, tracks));
    const TTracciaR& added = tracks.back();
    std::map<int, int> program, notes;
    for (int32_t i = 0; i < added.Conteggio; ++i) {
      const TEvR& e = added.Eventi[size_t(i)];
      if (e.Dati.size() == 2 && (e.Dati[0] & 0xF0) == 0xC0 && !program.count(e.Canale))
        program[e.Canale] = e.Dati[1];
      if (e.Tipo == kTipoNoteOn) ++notes[e.Canale];
    }
    std::vector<int> extra;
    for (const auto& [ch, n] : notes)
      if (ch != 9 && ch != bass && ch != piano) extra.push_back(program[ch]);
    std::sort(extra.begin(), extra.end());
    EXPECT_EQ(extra, c.programs) << report;
  }
}

// The Latin introduction's motif: the high notes of the first high bar
// before the melody, up to the first step of more than a quarter bar,
// played again by the piano in the introduction's other bars.
TEST(PartiAggiunte, IntroductionMotifTakenAndReplayed) {
  TempDir dir;
  // Bar 1: 84, 86, 88 an eighth apart, then 91 after a rest of a half bar.
  const Events flute = Events{Pc(0, 3, 73)} + Events{On(1920, 3, 84, 100), Off(2100, 3, 84)} +
                       Events{On(2160, 3, 86, 90), Off(2340, 3, 86)} +
                       Events{On(2400, 3, 88, 80), Off(2580, 3, 88)} +
                       Events{On(3360, 3, 91, 80), Off(3500, 3, 91)};
  const std::string path = WriteFixture(dir.File("song.mid"), Song({flute}));
  TStatoRiarr s = Aggiunte(srLatin, {{0, qaMaggiore, 0, 8 * 1920}});
  uint16_t format = 0;
  ASSERT_TRUE(LeggiTracceR(path, format, s.PPQ, s.Tracce));
  s.PrimaBattutaMelodia = 4;
  AnalizzaMotivo(s);
  EXPECT_EQ(s.BattutaMotivo, 1);
  ASSERT_EQ(s.Motivo.size(), 3u);
  EXPECT_EQ(s.Motivo[2].Scarto, 480);
  EXPECT_EQ(s.Motivo[2].Nota, 88);

  // Bar 1 holds high notes itself: no replay there; bar 2 gets the motif.
  IntroduzioneSenzaBatteria(s, Bar(1, true));
  EXPECT_TRUE(Added(s).empty());
  IntroduzioneSenzaBatteria(s, Bar(2, true));
  const auto notes = Added(s);
  ASSERT_EQ(notes.size(), 3u);
  const int vel[] = {56, 50, 45};  // velocity x 0.8 x 0.7
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(notes[k].ch, 1);
    EXPECT_EQ(notes[k].key, 84 + 2 * int(k));
    EXPECT_EQ(notes[k].on, 2 * 1920 + 240 * int64_t(k));
    EXPECT_EQ(notes[k].off, notes[k].on + 90);
    EXPECT_LE(std::abs(notes[k].vel - vel[k]), 3);
  }
}
