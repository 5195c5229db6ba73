// The rearrangement's analyses (fallback melody, riffs, opening tempo) and
// the style transforms of the parts that stay.
#include <gtest/gtest.h>

#include "analysis/rearrangement/analyses.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {


// `singles` notes, then `doubles` pairs of notes, one every `spacing`
// ticks; each `length` long (120 ticks fill one grid cell).
Part Cells(int ch, int singles, int doubles, int key, int64_t spacing = 240,
           int64_t length = 120) {
  Part p;
  int64_t t = 0;
  for (int k = 0; k < singles; ++k, t += spacing) p.push_back({t, t + length, ch, key});
  // t runs on from the first loop, so the pairs follow the singles without a gap. A pair puts two
  // notes in one cell, which makes singles / (singles + doubles) the share of single cells: 34 and
  // 6 give 85 %, 35 and 5 give 87.5 %.
  for (int k = 0; k < doubles; ++k, t += spacing) {
    p.push_back({t, t + length, ch, key});
    p.push_back({t, t + length, ch, key + 3});
  }
  return p;
}

}  // namespace

// The cases stand on both sides of each limit, and -1 means that no channel qualifies. In the
// first one channel 0 is the higher part, but only 20 of its 40 cells are single, so the lower
// channel 2 wins. In the tie both channels have equal notes and the later one in the song, 4, is
// chosen for its lower number.
TEST(MelodiaDiRiserva, HighestMonophonicChannel) {
  struct {
    const char* name;
    Part song;
    std::vector<std::pair<int, int>> programs;
    int32_t melody;
  } cases[] = {
      {"chords above, a melody below",
       Cells(0, 20, 20, 80) + Cells(2, 40, 0, 70), {}, 2},
      {"exactly 85 % single cells", Cells(1, 34, 6, 70), {}, -1},
      {"87.5 % single cells", Cells(1, 35, 5, 70), {}, 1},
      {"mean pitch exactly 55", Cells(3, 40, 0, 55), {}, 3},
      {"mean pitch 54", Cells(3, 40, 0, 54), {}, -1},
      {"31 notes", Cells(3, 31, 0, 70), {}, -1},
      {"a guitar", Cells(3, 40, 0, 70), {{3, 27}}, -1},
      {"a bass program", Cells(3, 40, 0, 70), {{3, 39}}, -1},
      {"drums", Cells(9, 40, 0, 70), {}, -1},
      {"ties keep the lower channel", Cells(5, 40, 0, 70) + Cells(4, 40, 0, 70), {}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MelodiaDiRiserva(ReadTracksR(c.song, c.programs), 480), c.melody);
  }
  // Notes that never end occupy no cell.
  Part open = Cells(6, 40, 0, 70);
  // The same forty notes with proper ends would qualify, as the tie case shows for channel 4, so
  // -1 here comes from the missing ends alone.
  for (PartNote& n : open) n.off = -1;
  EXPECT_EQ(MelodiaDiRiserva(ReadTracksR(open), 480), -1);
}

// The result has one bit per channel, 1u << 4 for channel 4. The two percentage cases use a
// spacing of 480 because at 240 their 56 and 55 notes would crowd into 9600 ticks, 11 or more per
// 1920, and the density limit could reject them before the share of single cells mattered. The
// density cases spread 44 and 40 onsets over four stretches of 1920 ticks, so they average 11 and
// 10.
TEST(MascheraRiff, HighRepeatedMostlySingleParts) {
  struct {
    const char* name;
    Part song;
    uint16_t mask;
  } cases[] = {
      {"a riff", Cells(4, 40, 0, 70), 1u << 4},
      {"exactly 60 % single cells", Cells(4, 24, 16, 70, 480), 0},
      {"62.5 % single cells", Cells(4, 25, 15, 70, 480), 1u << 4},
      {"11 notes per played span", Cells(4, 44, 0, 70, 174, 10), 0},
      {"10 notes per played span", Cells(4, 40, 0, 70, 192, 10), 1u << 4},
      {"mean pitch 61", Cells(4, 40, 0, 61), 0},
      {"31 notes", Cells(4, 31, 0, 70), 0},
      {"drums", Cells(9, 40, 0, 70), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MascheraRiff(ReadTracksR(c.song), 480), c.mask);
  }
  // Few repeated keys: not a riff.
  Part walk = Cells(4, 40, 0, 70);
  // Keys 70 to 74 in turn give each key only 8 of the 40 notes. Count, pitch range and spacing
  // stay close to the first case, which leaves the lack of repetition as the reason for 0.
  for (size_t k = 0; k < walk.size(); ++k) walk[k].key = 70 + int(k % 5);
  EXPECT_EQ(MascheraRiff(ReadTracksR(walk), 480), 0);
}

TEST(TempoIniziale, FirstTempoEventInFileOrder) {
  TrackBuilder first, second;
  first.Tempo(1000, 500000).EndOfTrack();
  second.Tempo(0, 468750).EndOfTrack();
  // The first track wins although its tempo stands at tick 1000 and the second track's at tick 0:
  // file order decides, not time. 60,000,000 / 500,000 microseconds per beat is 120.
  EXPECT_DOUBLE_EQ(TempoIniziale(ReadTracksR({first, second})), 120.0);
  TrackBuilder zero, later;
  // A tempo of 0 would mean a division by zero, so it is passed over and the next event counts:
  // 60,000,000 / 468,750 = 128. A song without a tempo event gives 0.0.
  zero.Tempo(0, 0).Tempo(10, 468750).EndOfTrack();
  EXPECT_DOUBLE_EQ(TempoIniziale(ReadTracksR({zero})), 128.0);
  later.NoteOn(0, 0, 60, 90).NoteOff(10, 0, 60).EndOfTrack();
  EXPECT_EQ(TempoIniziale(ReadTracksR({later})), 0.0);
}

namespace {

// Each pair is a numerator and the power of two of the denominator, so {6, 3} is 6/8. The bars
// follow each other without gaps, and the four vectors must grow together since one index stands
// for one bar in all of them.
TMappaBattute MapOf(std::vector<std::pair<int, int>> metres) {
  TMappaBattute m;
  int64_t start = 0;
  for (auto [num, pow] : metres) {
    // The products are taken before the shift: 4/4 gives 7680 >> 2 = 1920 ticks, 6/8 gives 11520
    // >> 3 = 1440.
    const int64_t length = int64_t(480) * 4 * num >> pow;
    m.Inizi.push_back(start);
    m.Lunghezze.push_back(length);
    m.Numeratori.push_back(num);
    m.EspDenominatori.push_back(pow);
    start += length;
  }
  return m;
}

// Collects note-ons and note-offs alike, in stored order. Loops over a track must stop at
// Conteggio, because Eventi can hold more slots than there are events.
std::vector<int64_t> Ticks(const TTracceR& tracks, int ch) {
  std::vector<int64_t> out;
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i)
      if (t.Eventi[size_t(i)].Canale == ch) out.push_back(t.Eventi[size_t(i)].Tick);
  return out;
}

}  // namespace

TEST(ApplicaSwing, StraightEighthsMoveToTheTriplet) {
  // Bars: 4/4 at 0, 6/8 at 1920, 4/4 at 3360 (the last).
  const TMappaBattute map = MapOf({{4, 2}, {6, 3}, {4, 2}});
  Part p = {{0, 200, 0, 60}, {240, 400, 0, 62}, {480, 600, 0, 64}, {1680, 1900, 0, 65},
            {1920 + 240, 1920 + 300, 0, 67}, {3360 + 240, 3360 + 300, 0, 69}};
  TTracceR tracks = ReadTracksR(p);
  // Results are cut to whole ticks. The end at 200 goes to 200 * 4 / 3 = 266, the onset at 240 to
  // 320, and the end at 400 to 320 + 160 * 2 / 3 = 426. The end at 1900 lies 460 into the beat at
  // 1440 and goes to 1440 + 320 + 146 = 1906.
  ApplicaSwing(tracks, map, 3, 480);
  // The first half of a beat stretches by 4/3, the second half shrinks
  // by 2/3 after the triplet's third; the 6/8 and the last bar stay.
  EXPECT_EQ(Ticks(tracks, 0), (std::vector<int64_t>{0, 266, 320, 426, 480, 640, 1760, 1906,
                                                     2160, 2220, 3600, 3660}));
}

TEST(ApplicaSwing, ChannelsAlreadySwungAndDrumsStay) {
  // All notes fall in the first of three bars. The last bar is left alone in any case, so with a
  // single bar this test would pass without proving anything about the channels.
  const TMappaBattute map = MapOf({{4, 2}, {4, 2}, {4, 2}});
  Part swung, drums;
  for (int k = 0; k < 4; ++k) {
    swung.push_back({k * 480, k * 480 + 100, 1, 60});
    swung.push_back({k * 480 + 320, k * 480 + 400, 1, 62});  // triplet positions
    drums.push_back({k * 480 + 240, k * 480 + 260, 9, 42});
  }
  TTracceR tracks = ReadTracksR(swung + drums);
  // ApplicaSwing moves the events in place, so the ticks have to be copied before the call.
  const std::vector<int64_t> before1 = Ticks(tracks, 1), before9 = Ticks(tracks, 9);
  ApplicaSwing(tracks, map, 3, 480);
  EXPECT_EQ(Ticks(tracks, 1), before1);
  EXPECT_EQ(Ticks(tracks, 9), before9);
}

namespace {

// n strummed chords on channel ch, three keys at a time.
Part Strums(int ch, int n) {
  Part p;
  for (int k = 0; k < n; ++k) p.push_back({k * 240, k * 240 + 200, ch, 60 + (k % 3) * 4});
  // Every strum is two notes at one tick, 67 and one of 60, 64 or 68, so n strums make 2n note-ons
  // and as many note-offs.
  for (int k = 0; k < n; ++k) p.push_back({k * 240, k * 240 + 200, ch, 67});
  return p;
}

int RemovedNotes(const TTracceR& tracks, int ch) {
  int n = 0;
  for (const TTracciaR& t : tracks)
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      // The condition adds 1 or 0. Both ends of a note count, so a note removed whole adds 2.
      n += e.Canale == ch && e.Tipo != kTipoAltro && e.Rimosso;
    }
  return n;
}

TProgrammiPiuUno Programs(int ch, int program) {
  TProgrammiPiuUno p{};
  // Program 0 is stored as 1, which keeps it apart from the 0 that p{} leaves on channels with no
  // program.
  p[size_t(ch)] = program + 1;
  return p;
}

}  // namespace

TEST(TogliChitarreRitmiche, RemovesStrummedGuitarsOutsideTheMask) {
  struct {
    const char* name;
    int notes;  // note-ons: twice the strums
    int program;
    uint16_t mask;
    int32_t result;
  } cases[] = {
      {"40 strummed notes", 20, 25, 0, 2},
      {"39 notes", 19, 25, 0, -1},  // 38 note-ons
      {"in the mask", 30, 25, 1u << 2, -1},
      {"a piano", 30, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTracceR tracks = ReadTracksR(Strums(2, c.notes));
    EXPECT_EQ(TogliChitarreRitmiche(tracks, 480, Programs(2, c.program), c.mask), c.result);
    // A strum is two notes with two ends each, so 20 removed strums leave 4 * 20 = 80 marked
    // events. A result of -1 must leave the track untouched.
    EXPECT_EQ(RemovedNotes(tracks, 2), c.result < 0 ? 0 : 4 * c.notes);
  }
}

// The first note ends at 1000 and 0.6 of a 480-tick beat is 288. A strike at 1287 leaves a gap of
// 287 and is joined, one at 1288 is not. A join removes two of the four note events. Program 4 is
// joined like program 0, program 8 is not, and a channel whose bit is set in the mask is left
// alone.
TEST(LegaRibattuti, JoinsAPianoKeyStruckAgainWithinSixTenthsOfABeat) {
  struct {
    int64_t again;
    int program;
    uint16_t mask;
    int removed;
  } cases[] = {
      {1200, 0, 0, 2}, {1287, 0, 0, 2}, {1288, 0, 0, 0}, {1300, 0, 0, 0},
      {1000, 4, 0, 2}, {1200, 8, 0, 0}, {1200, 0, 1u << 5, 0},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.again);
    TTracceR tracks = ReadTracksR(Part{{500, 1000, 5, 60}, {c.again, c.again + 300, 5, 60}});
    LegaRibattuti(tracks, 480, Programs(5, c.program), c.mask);
    EXPECT_EQ(RemovedNotes(tracks, 5), c.removed);
  }
}
