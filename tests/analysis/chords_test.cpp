// Key and chord recognition: the key profiles' answers, chords bar by bar,
// half bar and beat from songs written in code.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "analysis/chords.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(StimaTonalita, TriadsGiveTheirKeys) {
  TIst12 major{}, minor{};
  major[0] = major[4] = major[7] = 1;
  minor[0] = minor[3] = minor[7] = 1;
  TTonalitaV2 key;
  StimaTonalita(major, key);
  EXPECT_TRUE(key.Trovata);
  EXPECT_EQ(key.Tonica, 0);
  EXPECT_FALSE(key.Minore);
  EXPECT_NEAR(key.Correlazione, 0.834, 0.0005);
  StimaTonalita(minor, key);
  EXPECT_EQ(key.Tonica, 0);
  EXPECT_TRUE(key.Minore);
  EXPECT_NEAR(key.Correlazione, 0.889, 0.0005);
}

TEST(StimaTonalita, FlatHistogramIsCMajorWithNoCorrelation) {
  for (double v : {0.0, 2.5}) {
    TIst12 flat;
    flat.fill(v);
    TTonalitaV2 key;
    StimaTonalita(flat, key);
    EXPECT_TRUE(key.Trovata);
    EXPECT_EQ(key.Tonica, 0);
    EXPECT_FALSE(key.Minore);
    EXPECT_EQ(key.Correlazione, 0);
  }
}

// Scale tones weigh 1 and the tonic triad 2, in all 24 keys.
TEST(StimaTonalita, AWeightedScaleInEveryKey) {
  for (int tonic = 0; tonic < 12; ++tonic)
    for (bool minor : {false, true}) {
      TIst12 h{};
      for (int degree : minor ? GradiMinore : GradiMaggiore) h[size_t((tonic + degree) % 12)] = 1;
      for (int degree : {0, minor ? 3 : 4, 7}) h[size_t((tonic + degree) % 12)] = 2;
      TTonalitaV2 key;
      StimaTonalita(h, key);
      EXPECT_EQ(key.Tonica, tonic) << tonic << (minor ? " minor" : " major");
      EXPECT_EQ(key.Minore, minor) << tonic;
    }
}

TEST(NomeTonalita, ItalianNames) {
  std::string text;
  NomeTonalita(text, TTonalitaV2{});
  EXPECT_EQ(text, "(non rilevata)");
  NomeTonalita(text, TTonalitaV2{7, false, 0.9, true});
  EXPECT_EQ(text, "Sol maggiore");
  NomeTonalita(text, TTonalitaV2{6, true, 0.9, true});
  EXPECT_EQ(text, "Fa# minore");
  NomeTonalita(text, TTonalitaV2{10, false, 0.9, true});
  EXPECT_EQ(text, "Sib maggiore");
}

TEST(LeggiNoteAcc, NotesOfEveryChannelWithTheirEnds) {
  TempDir dir;
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 90)
      .NoteOn(100, 0, 60, 90)  // re-struck: the first ends here
      .NoteOff(100, 0, 60)
      .NoteOn(0, 9, 36, 100)   // drums are read too
      .NoteOn(0, 1, 64, 90)    // never ended
      .EndOfTrack();
  TNoteAcc notes;
  uint16_t ppq = 0;
  ASSERT_TRUE(LeggiNoteAcc(WriteFixture(dir.File("n.mid"), BuildSmf({t}, {.division = 96})),
                           notes, ppq));
  EXPECT_EQ(ppq, 96);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(std::make_pair(notes[0].Inizio, notes[0].Fine), std::make_pair(int64_t(0), int64_t(100)));
  EXPECT_EQ(std::make_pair(notes[1].Inizio, notes[1].Fine), std::make_pair(int64_t(100), int64_t(200)));
  EXPECT_EQ(notes[2].Canale, 9);
  EXPECT_EQ(notes[3].Fine, -1);
  EXPECT_FALSE(LeggiNoteAcc(dir.File("missing.mid"), notes, ppq));
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(ppq, 480);
}

TEST(MigliorAccordo, EmptyHistogramAndScores) {
  TIst12 none{}, bass{};
  int32_t root = 5, b = 5;
  TQualitaAccordoV2 q = qaDim;
  EXPECT_EQ(MigliorAccordo(none, bass, {}, root, q, b), -1);
  EXPECT_EQ(root, 0);
  EXPECT_EQ(q, qaMaggiore);
  EXPECT_EQ(b, -1);

  TIst12 g7{};
  g7[7] = g7[11] = g7[2] = g7[5] = 1;
  bass[7] = 3;
  const double s = MigliorAccordo(g7, bass, std::vector<bool>(12, true), root, q, b);
  EXPECT_EQ(root, 7);
  EXPECT_EQ(q, qaDom7);
  EXPECT_EQ(b, 7);
  EXPECT_NEAR(s, 1 + 0.1 + 0.02 - 0.012, 1e-12);
}

TEST(AggiungiPeso, OnsetWeights) {
  struct Case {
    int64_t start, end;
    double want;
  };
  // Window [960, 1920), beat 480, tolerance 30.
  const Case cases[] = {{960, 1440, 1.0},         {980, 1460, 1.0},   {1440, 1920, 0.75},
                        {1200, 1440, 0.25},       {0, 1200, 0.375},   {1920, 2400, 0.0},
                        {1455, 1935, 0.75 * 465.0 / 480}};
  for (const Case& c : cases) {
    TIst12 h{};
    AggiungiPeso(h, 14, c.start, c.end, 960, 1920, 480, 30);
    EXPECT_DOUBLE_EQ(h[2], c.want) << c.start;
  }
}

// ---- Songs ----

struct Triad {
  int root;     // MIDI note of the piano's lowest tone
  std::vector<int> tones;
  int bass;     // MIDI note of the bass
};

// One chord per span of `length` ticks: piano on channel 0, bass on 1.
Part Progression(const std::vector<Triad>& chords, int64_t length, int64_t start = 0) {
  Part p;
  for (size_t k = 0; k < chords.size(); ++k) {
    const int64_t on = start + int64_t(k) * length, off = on + length;
    for (int i : chords[k].tones) p.push_back({on, off, 0, chords[k].root + i, 80});
    p.push_back({on, off, 1, chords[k].bass, 90});
  }
  return p;
}

const std::vector<int> kMaj = {0, 4, 7}, kMin = {0, 3, 7}, kDom7 = {0, 4, 7, 10};

struct Recognised {
  bool ok = false;
  TAccordiV2 chords;
  TTonalitaV2 key;
  int32_t refined = -1;
};

Recognised Recognise(const Bytes& file, std::vector<int32_t> channels = {0, 1}) {
  TempDir dir;
  Recognised r;
  r.ok = RilevaAccordiV2(WriteFixture(dir.File("c.mid"), file), channels, r.chords, r.key,
                         r.refined);
  return r;
}

struct Want {
  int64_t start, end;
  int32_t bar, part, root;
  TQualitaAccordoV2 quality;
  int32_t bass;
  bool inversion;
  double confidence;
};

void ExpectChords(const TAccordiV2& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(k);
    const TAccordoV2& c = got[k];
    const Want& w = want[k];
    EXPECT_EQ(c.Inizio, w.start);
    EXPECT_EQ(c.Fine, w.end);
    EXPECT_EQ(c.Battuta, w.bar);
    EXPECT_EQ(c.Parte, w.part);
    EXPECT_EQ(c.Radice, w.root);
    EXPECT_EQ(c.Qualita, w.quality);
    EXPECT_EQ(c.Basso, w.bass);
    EXPECT_EQ(c.Rivolto, w.inversion);
    EXPECT_NEAR(c.Confidenza, w.confidence, 1e-9);
  }
}

TEST(RilevaAccordiV2, EightBarProgressionInCMajor) {
  // C F G C | Am Dm G7 C, block chords over the roots.
  const std::vector<Triad> song = {{60, kMaj, 48},  {65, kMaj, 41}, {67, kMaj, 43},
                                   {60, kMaj, 48},  {69, kMin, 45}, {62, kMin, 38},
                                   {67, kDom7, 43}, {60, kMaj, 48}};
  const Recognised r = Recognise(PartSong(Progression(song, 1920)));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.refined, 0);
  EXPECT_TRUE(r.key.Trovata);
  EXPECT_EQ(r.key.Tonica, 0);
  EXPECT_FALSE(r.key.Minore);
  const int32_t roots[] = {0, 5, 7, 0, 9, 2, 7, 0};
  const TQualitaAccordoV2 kinds[] = {qaMaggiore, qaMaggiore, qaMaggiore, qaMaggiore,
                                     qaMinore,   qaMinore,   qaDom7,     qaMaggiore};
  std::vector<Want> want;
  for (int b = 0; b < 8; ++b)
    want.push_back({b * 1920, b * 1920 + 1920, b, 0, roots[b], kinds[b], roots[b], false, 1.0});
  ExpectChords(r.chords, want);
}

TEST(RilevaAccordiV2, LowestNoteOnAChordToneIsAnInversion) {
  const Recognised over = Recognise(PartSong(Progression({{60, kMaj, 40}}, 1920)));
  ExpectChords(over.chords, {{0, 1920, 0, 0, 0, qaMaggiore, 4, true, 1.0}});
  const Recognised root = Recognise(PartSong(Progression({{60, kMaj, 48}}, 1920)));
  ExpectChords(root.chords, {{0, 1920, 0, 0, 0, qaMaggiore, 0, false, 1.0}});
}

TEST(RilevaAccordiV2, HalvesThatDifferSplitAFourFourBar) {
  const Recognised r =
      Recognise(PartSong(Progression({{60, kMaj, 48}, {67, kMaj, 43}}, 960)));
  ExpectChords(r.chords, {{0, 960, 0, 0, 0, qaMaggiore, 0, false, 1.0},
                          {960, 1920, 0, 1, 7, qaMaggiore, 7, false, 1.0}});
}

TEST(RilevaAccordiV2, AThreeFourBarIsNeverSplit) {
  TrackBuilder meta;
  meta.Meta(0, 0x58, std::string{3, 2, 24, 8}).EndOfTrack();
  // Each 3/4 bar: C for two beats, then G for one.
  Part p;
  for (int b = 0; b < 2; ++b) {
    p = p + Progression({{60, kMaj, 48}}, 960, b * 1440);
    p = p + Progression({{67, kMaj, 43}}, 480, b * 1440 + 960);
  }
  TempDir dir;
  TAccordiV2 chords;
  TTonalitaV2 key;
  ASSERT_TRUE(RilevaAccordiBattute(
      WriteFixture(dir.File("w.mid"), BuildSmf({meta, PartTrack(p)})), {0, 1}, chords, key));
  ASSERT_EQ(chords.size(), 1u);  // one C chord over both bars
  EXPECT_EQ(chords[0].Inizio, 0);
  EXPECT_EQ(chords[0].Fine, 2880);
  EXPECT_EQ(chords[0].Radice, 0);
  EXPECT_EQ(chords[0].Parte, 0);
}

TEST(RilevaAccordiV2, BassAgainstTheChordOnAStrongBeatRefinesItsBar) {
  // Bar 0: F. Bar 1: a C triad held while the bass moves from C to D on
  // beat 3.
  Part p = Progression({{65, kMaj, 41}, {60, kMaj, 48}}, 1920);
  p.back().off = 2880;
  p.push_back({2880, 3840, 1, 50, 90});
  const Recognised r = Recognise(PartSong(p));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.refined, 1);
  ExpectChords(r.chords, {{0, 1920, 0, 0, 5, qaMaggiore, 5, false, 1.0},
                          {1920, 2880, 1, 0, 0, qaMaggiore, 0, false, 1.12},
                          {2880, 3840, 1, 1, 0, qaSus2, 2, true,
                           (2.5 / 3.25) + 0.03 + 0.02 - 0.024}});
}

// In a refined bar a beat continues the chord before it when 85 % of its
// weight lies on that chord's tones. The second beat of bar 1 here: C, E, G and
// a bass E struck on the beat (4), a short E an eighth later (0.25) and
// a D held 3/4 of the beat (0.75): 4.25 of 5, and C goes on. With the D
// held a little longer the beat is C over E of its own: 0.78125 (84.5 %,
// just under the bound) or 0.8125 (84 %).
TEST(RilevaAccordiV2, ABeatContinuesTheChordBeforeFromEightyFivePercentOnItsTones) {
  struct {
    int64_t dEnd;
    std::vector<std::array<int64_t, 4>> chords;  // start, end, root, bass
  } cases[] = {
      {2760, {{0, 1920, 5, 5}, {1920, 2880, 0, 0}, {2880, 3840, 0, 2}}},
      {2775, {{0, 1920, 5, 5}, {1920, 2400, 0, 0}, {2400, 2880, 0, 4}, {2880, 3840, 0, 2}}},
      {2790, {{0, 1920, 5, 5}, {1920, 2400, 0, 0}, {2400, 2880, 0, 4}, {2880, 3840, 0, 2}}},
  };
  for (const auto& c : cases) {
    // Bar 0: F. Bar 1: a C triad struck on beats 1, 2 and 3, over a bass
    // C, E and then D, which refines the bar.
    Part p = Progression({{65, kMaj, 41}}, 1920);
    for (int k : {60, 64, 67})
      for (int64_t on : {1920, 2400, 2880}) p.push_back({on, on == 2880 ? 3840 : on + 480, 0, k, 80});
    p.push_back({1920, 2400, 1, 48, 90});
    p.push_back({2400, 2880, 1, 40, 90});
    p.push_back({2880, 3840, 1, 50, 90});
    p.push_back({2640, 2880, 0, 76, 80});
    p.push_back({2400, c.dEnd, 0, 74, 80});
    const Recognised r = Recognise(PartSong(p));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.refined, 1);
    std::vector<std::array<int64_t, 4>> got;
    for (const TAccordoV2& a : r.chords) got.push_back({a.Inizio, a.Fine, a.Radice, a.Basso});
    EXPECT_EQ(got, c.chords) << "D to " << c.dEnd;
  }
}

TEST(RilevaAccordiV2, NothingToAnalyse) {
  TempDir dir;
  const std::string drums =
      WriteFixture(dir.File("d.mid"), PartSong({{0, 480, 9, 36}, {480, 960, 9, 38}}));
  TAccordiV2 chords(3);
  TTonalitaV2 key{3, true, 0.5, true};
  int32_t refined = 7;
  EXPECT_FALSE(RilevaAccordiV2(drums, {9}, chords, key, refined));
  EXPECT_TRUE(chords.empty());
  EXPECT_FALSE(key.Trovata);
  EXPECT_EQ(refined, 0);
  EXPECT_FALSE(RilevaAccordiV2(drums, {}, chords, key, refined));
  EXPECT_FALSE(RilevaAccordiV2(dir.File("none.mid"), {0}, chords, key, refined));
  EXPECT_FALSE(RilevaAccordiBattute("", {0}, chords, key));
}

TEST(RilevaAccordiV2, NotesWithoutEndLastAQuarterAndABarWithoutNotesBreaksAChord) {
  // C in bar 0 and bar 2 (an octave higher), nothing in bar 1; the
  // piano's notes have no note-off and last one quarter each.
  Part p;
  for (int64_t bar : {0, 2})
    for (int beat = 0; beat < 4; ++beat)
      for (int i : {60, 64, 67}) p.push_back({bar * 1920 + beat * 480, -1, 0, i + int(bar) * 6});
  const Recognised r = Recognise(PartSong(p), {0});
  ASSERT_EQ(r.chords.size(), 2u);
  EXPECT_EQ(r.chords[0].Fine, 1920);
  EXPECT_EQ(r.chords[1].Inizio, 3840);
  EXPECT_EQ(r.chords[1].Battuta, 2);
}

TEST(AggiungiAccordo, JoinsTheSameChordAndKeepsTheLowerConfidence) {
  TAccordiV2 c;
  AggiungiAccordo(c, 0, 100, 0, 0, 0, 1.3, qaMaggiore, 0);
  AggiungiAccordo(c, 100, 200, 1, 0, 0, 0.7, qaMaggiore, -1);
  AggiungiAccordo(c, 200, 300, 2, 0, 0, 0.9, qaMaggiore, 4);  // inversion: another bass
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].Fine, 200);
  EXPECT_EQ(c[0].Confidenza, 0.7);
  EXPECT_EQ(c[0].Battuta, 0);
  EXPECT_EQ(c[1].Basso, 4);
  EXPECT_TRUE(c[1].Rivolto);
}

TEST(AggiungiAccordoMovimento, UnknownStretchesOfOneBarMerge) {
  TAccordiV2 c;
  AggiungiAccordoMovimento(c, 0, 10, 3, 0, 0, -1, qaMaggiore, -1);
  AggiungiAccordoMovimento(c, 10, 20, 3, 0, 0, -1, qaMaggiore, -1);
  AggiungiAccordoMovimento(c, 20, 30, 4, 0, 0, -1, qaMaggiore, -1);  // another bar
  AggiungiAccordoMovimento(c, 30, 40, 4, 1, 2, 1.1, qaMinore, 5);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].Fine, 20);
  EXPECT_EQ(c[0].Basso, 0);
  EXPECT_FALSE(c[0].Rivolto);
  EXPECT_EQ(c[2].Confidenza, 1.1);  // not held to 1
  EXPECT_EQ(c[2].Basso, 5);
}

}  // namespace

namespace {

// The plain reading of the bass lookup, over every note.
int32_t BassByWalkingEveryNote(const TNoteAnalisi& a, int64_t t) {
  const int64_t tol = a.Tolleranza;
  int64_t latest = -1;
  int32_t pitch = 128;
  for (const TNotaAcc& n : a.Note) {
    if (n.Nota > 55 || n.Inizio < t - 4 * a.PPQ || n.Inizio > t + tol) continue;
    if (n.Inizio > latest || (n.Inizio == latest && n.Nota < pitch)) latest = n.Inizio, pitch = n.Nota;
  }
  if (latest >= 0) return pitch % 12;
  int32_t fresh = 128, any = 128;
  for (const TNotaAcc& n : a.Note) {
    if (n.Inizio > t + tol || n.Fine <= t) continue;
    any = std::min<int32_t>(any, n.Nota);
    if (n.Inizio >= t - tol) fresh = std::min<int32_t>(fresh, n.Nota);
  }
  return fresh < 128 ? fresh % 12 : any < 128 ? any % 12 : -1;
}

}  // namespace

TEST(BassoAlTick, TheIndexAnswersAsAWalkOverEveryNote) {
  // Notes of every length, held ones among them, from a fixed seed.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return int64_t((seed >> 8) % range);
  };
  Part p;
  for (int k = 0; k < 400; ++k) {
    const int64_t on = next(40000);
    const int64_t length = next(8) == 0 ? next(20000) : 1 + next(900);
    p.push_back({on, next(10) == 0 ? -1 : on + length, int(next(4)), 30 + int(next(50))});
  }
  TempDir dir;
  TNoteAnalisi a;
  ASSERT_TRUE(PreparaNoteAnalisi(WriteFixture(dir.File("r.mid"), PartSong(p)), {0, 1, 2, 3}, a));
  for (int64_t t = -500; t < 62000; t += 37) ASSERT_EQ(BassoAlTick(a, t), BassByWalkingEveryNote(a, t)) << t;
}

TEST(LeggiNoteAcc, ADeltaEndsAfterFiveBytesWhereTheChannelScanReadsOn) {
  // A six-byte delta: the channel analyses read it whole, the chord reader
  // ends it at the fifth byte and meets a data byte with no status.
  TrackBuilder t;
  t.RawBytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100, 0x00, 0x80, 60, 0}).EndOfTrack();
  TempDir dir;
  const std::string path = WriteFixture(dir.File("v.mid"), BuildSmf({t}));
  TNoteAcc chordNotes;
  TNoteMidiIntArray channelNotes;
  uint16_t ppq = 0;
  ASSERT_TRUE(LeggiNoteAcc(path, chordNotes, ppq));
  ASSERT_TRUE(LeggiNoteMidi(path, channelNotes, ppq));
  EXPECT_TRUE(chordNotes.empty());
  ASSERT_EQ(channelNotes.size(), 1u);
  EXPECT_EQ(channelNotes[0].Fine, 0);
}
