// Distorted guitar levelling: chord caps, re-entry caps after a rest, the
// guitar level's headroom and which notes count as distorted guitar.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.h"
#include "midi/distortedguitars.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

struct Hit {
  uint32_t tick;  // absolute
  int velocity;
};

// A track on channel ch: an optional program change at tick 0, one note-on
// per hit (notes 40, 41, ...) and all the note-offs at the end.
TrackBuilder GuitarTrack(int ch, int program, const std::vector<Hit>& hits) {
  TrackBuilder t;
  if (program >= 0) t.Program(0, ch, program);
  uint32_t at = 0;
  for (size_t k = 0; k < hits.size(); ++k) {
    t.NoteOn(hits[k].tick - at, ch, 40 + int(k), hits[k].velocity);
    at = hits[k].tick;
  }
  for (size_t k = 0; k < hits.size(); ++k) t.NoteOff(k == 0 ? 480 : 0, ch, 40 + int(k));
  t.EndOfTrack();
  return t;
}

// Note-on velocities of every track in file order; empty when the pass
// answered False (answered tells which).
std::vector<int> Levelled(const std::vector<TrackBuilder>& tracks, int level,
                          bool* answered = nullptr, SmfOptions opt = {}) {
  TTracceMidi out = RunPassOn(
      [level](const std::string& in, std::string& o) { return FixDistortedGuitars(in, level, o); },
      tracks, opt, answered);
  std::vector<int> v;
  for (const auto& t : out)
    for (const auto& e : t)
      if (IsNoteOn(e)) v.push_back(e.Data2);
  return v;
}

}  // namespace

TEST(DistortedGuitars, HeadroomFollowsTheLevelAndClampsIt) {
  const double expected[] = {1.45, 1.45, 1.3625, 1.275, 1.1875, 1.10,
                             1.08, 1.06, 1.04,   1.02,  1.00,   1.00};
  for (int level = 0; level <= 10; ++level)
    EXPECT_NEAR(GuitarHeadroom(level), expected[level], 1e-12) << level;
  EXPECT_NEAR(GuitarHeadroom(15), 1.00, 1e-12);
  EXPECT_NEAR(GuitarHeadroom(-3), 1.45, 1e-12);
}

TEST(DistortedGuitars, ChordNotesAreCappedByTheRestOfTheChord) {
  struct Case {
    const char* name;
    int program;
    int level;
    std::vector<Hit> hits;
    std::vector<int> expected;  // empty: no output
  };
  const Case cases[] = {
      {"loud pair capped at level 10", 30, 10, {{0, 100}, {0, 100}, {10, 60}}, {80, 80, 60}},
      {"level 15 acts as 10", 29, 15, {{0, 100}, {0, 100}, {10, 60}}, {80, 80, 60}},
      {"level 1 leaves headroom", 30, 1, {{0, 100}, {0, 100}, {10, 60}}, {}},
      {"level 0 acts as 1", 31, 0, {{0, 100}, {0, 100}, {10, 60}}, {}},
      // Caps (100 + 60) / 2 × 1.10 = 88, (120 + 60) / 2 × 1.10 = 99 and 121.
      {"level 5", 29, 5, {{0, 120}, {5, 100}, {20, 60}}, {88, 99, 60}},
      {"30 ticks apart is one chord", 30, 10, {{0, 100}, {30, 60}}, {60, 60}},
      {"31 ticks apart are two chords", 30, 10, {{0, 100}, {31, 60}}, {}},
      {"clean guitar untouched", 27, 10, {{0, 100}, {0, 100}, {10, 60}}, {}},
      {"no program untouched", -1, 10, {{0, 100}, {0, 100}, {10, 60}}, {}},
  };
  for (const Case& c : cases) {
    bool answered = true;
    auto v = Levelled({GuitarTrack(2, c.program, c.hits)}, c.level, &answered);
    EXPECT_EQ(answered, !c.expected.empty()) << c.name;
    EXPECT_EQ(v, c.expected) << c.name;
  }
}

TEST(DistortedGuitars, ChordWindowScalesWithTheDivision) {
  // 60 ticks at 960 per quarter is the 30 of 480.
  auto together = Levelled({GuitarTrack(0, 30, {{0, 100}, {60, 60}})}, 10, nullptr, {1, 960});
  EXPECT_EQ(together, (std::vector<int>{60, 60}));
  bool answered = true;
  Levelled({GuitarTrack(0, 30, {{0, 100}, {61, 60}})}, 10, &answered, {1, 960});
  EXPECT_FALSE(answered);
}

TEST(DistortedGuitars, LineEnteringAfterARestIsCappedByTheMedianOfWhatFollows) {
  // A single-note line: the first note (after "a rest" from the start) and
  // the note after a rest of more than four quarters are capped at the
  // median of the next three notes; notes in between are not.
  std::vector<Hit> line = {{0, 120},    {480, 60},   {960, 80},  {1440, 70},  {1920, 127},
                           {3841, 127}, {4321, 50},  {4801, 40}, {5281, 45}};
  auto v = Levelled({GuitarTrack(3, 30, line)}, 10);
  EXPECT_EQ(v, (std::vector<int>{70, 60, 80, 70, 127, 45, 50, 40, 45}));

  // At level 5 the cap is 1.10 × the median: 70 → 77.
  v = Levelled({GuitarTrack(3, 30, {{0, 120}, {480, 60}, {960, 80}, {1440, 70}})}, 5);
  EXPECT_EQ(v, (std::vector<int>{77, 60, 80, 70}));

  // Exactly four quarters is no rest; two following notes are too few.
  bool answered = true;
  Levelled({GuitarTrack(3, 30, {{0, 40}, {1920, 127}, {2400, 50}, {2880, 50}, {3360, 50}})}, 10,
           &answered);
  EXPECT_FALSE(answered);
  Levelled({GuitarTrack(3, 30, {{0, 127}, {480, 50}, {960, 50}})}, 10, &answered);
  EXPECT_FALSE(answered);
}

TEST(DistortedGuitars, ReentryLooksAtTheNextThreeChordsAfterTheChordCaps) {
  // The entering chord is first capped by itself (100, 100 → 100), then by
  // the median of the next three chords' six notes after their own caps:
  // chords (90, 30) → (30, 30), (50, 50), (40, 40): sorted 30 30 40 40 50 50,
  // median index 3 → 40.
  std::vector<Hit> hits = {{0, 100},   {0, 100},   {480, 90},  {480, 30},
                           {960, 50},  {960, 50},  {1440, 40}, {1440, 40}};
  auto v = Levelled({GuitarTrack(4, 29, hits)}, 10);
  EXPECT_EQ(v, (std::vector<int>{40, 40, 30, 30, 50, 50, 40, 40}));
}

TEST(DistortedGuitars, ProgramIsFollowedPerTrackFromTheChannelsFirstProgram) {
  const std::vector<Hit> chord = {{0, 100}, {0, 100}, {10, 60}};
  // Channel 5's first program is 25 (clean): the first track's chord stays;
  // the second track switches to 30 and is levelled.
  TrackBuilder clean = GuitarTrack(5, 25, chord);
  TrackBuilder distorted = GuitarTrack(5, 30, chord);
  EXPECT_EQ(Levelled({clean, distorted}, 10), (std::vector<int>{100, 100, 60, 80, 80, 60}));

  // A track without its own program starts from the channel's first one.
  TrackBuilder inherits = GuitarTrack(5, -1, {{960, 100}, {960, 100}, {970, 60}});
  EXPECT_EQ(Levelled({distorted, inherits}, 10), (std::vector<int>{80, 80, 60, 80, 80, 60}));

  // A change back to a clean program mid-track stops the collection.
  TrackBuilder t;
  t.Program(0, 6, 30).NoteOn(0, 6, 40, 60).NoteOn(0, 6, 41, 60).Program(0, 6, 26);
  t.NoteOn(0, 6, 42, 127).NoteOff(480, 6, 40).NoteOff(0, 6, 41).NoteOff(0, 6, 42).EndOfTrack();
  bool answered = true;
  Levelled({t}, 10, &answered);
  EXPECT_FALSE(answered);
}

TEST(DistortedGuitars, DrumChannelAndOtherEventsAreLeftAlone) {
  // Channel 10 with a "program 30" is never a guitar.
  bool answered = true;
  Levelled({GuitarTrack(9, 30, {{0, 100}, {0, 100}, {10, 60}})}, 10, &answered);
  EXPECT_FALSE(answered);

  // Only the lowered velocities differ from the input.
  TempDir dir;
  TrackBuilder words;
  words.TrackName(0, "Words").Lyric(0, "Ciao").EndOfTrack(10);
  auto in = WriteFixture(dir.File("in.mid"),
                         BuildSmf({words, GuitarTrack(1, 30, {{0, 100}, {0, 100}, {10, 60}})}));
  std::string out;
  ASSERT_TRUE(FixDistortedGuitars(in, 10, out));
  EXPECT_NE(out.find("vek_distorta_"), std::string::npos);
  auto expected = Tracks(in);
  ASSERT_EQ(expected.size(), 2u);
  for (auto& e : expected[1])
    if (IsNoteOn(e) && e.Data2 == 100) e.Data2 = 80;
  auto got = Tracks(out);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Describe(got[0]), Describe(expected[0]));
  EXPECT_EQ(Describe(got[1]), Describe(expected[1]));
  const Bytes a = ReadBytes(in), b = ReadBytes(out);
  ASSERT_GE(b.size(), 14u);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 14, b.begin()));
  DeleteFileIfExists(out);
}

TEST(DistortedGuitars, UnreadableInputGivesNoFile) {
  TempDir dir;
  const auto before = PrivateFiles();
  std::string out = "stale";
  EXPECT_FALSE(FixDistortedGuitars(dir.File("missing.mid"), 10, out));
  EXPECT_TRUE(out.empty());
  auto truncated = WriteFixture(dir.File("short.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6});
  EXPECT_FALSE(FixDistortedGuitars(truncated, 10, out));
  // An SMPTE division is refused.
  auto smpte = WriteFixture(dir.File("smpte.mid"),
                            BuildSmf({GuitarTrack(1, 30, {{0, 100}, {0, 100}, {10, 60}})},
                                     {1, 0xE728}));
  EXPECT_FALSE(FixDistortedGuitars(smpte, 10, out));
  EXPECT_EQ(PrivateFiles(), before);
}

TEST(DistortedGuitars, PipelineLevelsWithTheUsersGuitarLevel) {
  TempDir dir;
  auto in = WriteFixture(dir.File("song.mid"),
                         BuildSmf({GuitarTrack(1, 30, {{0, 100}, {0, 100}, {10, 60}})}));
  TMidiFixOptions o;
  o.InstrumentCorrections = true;
  o.GuitarLevel = 10;
  std::string out;
  ASSERT_TRUE(MidiFix(in, in, o, out));
  std::vector<int> v;
  for (const auto& t : Tracks(out))
    for (const auto& e : t)
      if (IsNoteOn(e)) v.push_back(e.Data2);
  EXPECT_EQ(v, (std::vector<int>{80, 80, 60}));
  DeleteFileIfExists(out);

  o.GuitarLevel = 1;
  if (MidiFix(in, in, o, out)) {
    v.clear();
    for (const auto& t : Tracks(out))
      for (const auto& e : t)
        if (IsNoteOn(e)) v.push_back(e.Data2);
    EXPECT_EQ(v, (std::vector<int>{100, 100, 60}));
    DeleteFileIfExists(out);
  }
}
