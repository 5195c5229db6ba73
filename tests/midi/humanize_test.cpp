// Humanisation, piano dynamics and the pedal boundaries that keep delayed
// note-offs from ringing past a pedal or all-notes-off.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.h"
#include "midi/humanize.h"
#include "midi/songrandom.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;
const char* const kSong = "Azzurro.kar";

struct Switches {
  bool humanise;
  bool piano;
};

// The tracks the pass wrote (empty when it answered False).
TTracceMidi Humanised(const std::vector<TrackBuilder>& tracks, Switches s, SmfOptions opt = {},
                      bool* answered = nullptr) {
  return RunPassOn(
      [s](const std::string& in, std::string& out) {
        return ApplyHumanization(in, kSong, s.humanise, s.piano, out);
      },
      tracks, opt, answered);
}

// Velocities of the note-ons in file order, track after track.
std::vector<int> Velocities(const TTracceMidi& tracks) {
  std::vector<int> v;
  for (const auto& t : tracks)
    for (const auto& e : t)
      if (IsNoteOn(e)) v.push_back(e.Data2);
  return v;
}

// The song's jitter sequence: one draw of -3..+3 per humanised note-on.
std::vector<int> Jitters(size_t count) {
  SeedSongRandom(kSong, 5);
  std::vector<int> j;
  for (size_t k = 0; k < count; ++k) j.push_back(Random(7) - 3);
  return j;
}

Lines NoteOffs(const TArrayEventi& track) {
  Lines l;
  for (const auto& e : track)
    if (IsNoteOff(e)) l.push_back(Describe(e));
  return l;
}

}  // namespace

// ---- Pedal boundaries ----

TEST(PedalBoundary, OnlyPedalsAndChannelResetsOfValidChannelsAreBoundaries) {
  TConfiniPedale list;
  for (int cc : {64, 66, 120, 121, 123, 7, 11, 65, 67, 122, 127, -1, 192})
    AddPedalBoundary(list, 3, cc, 100 + cc);
  AddPedalBoundary(list, -1, 64, 5);
  AddPedalBoundary(list, 16, 64, 5);
  AddPedalBoundary(list, 15, 64, 7);
  AddPedalBoundary(list, 15, 64, 7);  // the value does not matter, nor a repeat
  EXPECT_EQ(list[3], (std::vector<int64_t>{164, 166, 220, 221, 223}));
  EXPECT_EQ(list[15], (std::vector<int64_t>{7, 7}));
  for (int ch : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) EXPECT_TRUE(list[ch].empty());
}

TEST(PedalBoundary, ClampEndsBeforeTheEarliestBoundaryInside) {
  TConfiniPedale list;
  for (int64_t t : {300, 150, 200, 100}) AddPedalBoundary(list, 2, 64, t);
  struct Case {
    int32_t ch;
    int64_t start, end, expected;
  } cases[] = {
      {2, 110, 400, 149},  // earliest inside wins whatever the list order
      {2, 100, 400, 100},  // a boundary at the start holds the note there
      {2, 101, 149, 149},  // none inside
      {2, 301, 900, 900},  // all before the start
      {2, 120, 150, 149},  // a boundary at the end counts
      {2, 160, 50, 160},   // an end before the start counts as the start
      {2, 150, 50, 150},
      {3, 110, 400, 400},  // another channel's boundaries do not count
      {-1, 110, 400, 400},
      {16, 110, 90, 110},
      {2, INT64_MAX - 10, INT64_MAX, INT64_MAX},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClampToPedalBoundary(list, c.ch, c.start, c.end), c.expected)
        << c.ch << " " << c.start << ".." << c.end;
}

// ---- Velocities ----

TEST(Humanization, VelocitiesWidenByChannelRangeAndProgramThenJitter) {
  TrackBuilder t;
  // Channel 0, no program change: lo 40, hi 100, range 60.
  t.NoteOn(0, 0, 60, 40).NoteOn(0, 0, 62, 70).NoteOn(0, 0, 64, 100);
  // Channel 1, strings: shape kept.
  t.Program(0, 1, 48).NoteOn(0, 1, 60, 30).NoteOn(0, 1, 62, 90);
  // Channel 2, one velocity: range 20.
  t.Program(0, 2, 24).NoteOn(0, 2, 60, 80).NoteOn(0, 2, 62, 80);
  // Channel 3, loudest note 10: untouched and no draw.
  t.NoteOn(0, 3, 60, 4).NoteOn(0, 3, 62, 10);
  // Channel 4, program 88 (past the leads): widened; the extremes clamp.
  t.Program(0, 4, 88).NoteOn(0, 4, 60, 1).NoteOn(0, 4, 62, 127);
  // Drums: lo 40, hi 100.
  t.NoteOn(0, 9, 36, 40).NoteOn(0, 9, 38, 100);
  // A later program change of channel 1 does not count.
  t.Program(0, 1, 0).NoteOn(0, 1, 64, 60).EndOfTrack(0);

  const auto j = Jitters(12);
  auto c = [](int v, int lo, int hi) { return std::clamp(v, lo, hi); };
  const std::vector<int> expected = {
      c(32 + j[0], 25, 127),   // (0 + 25 + 40) div 2
      c(73 + j[1], 25, 127),   // (51 + 25 + 70) div 2
      c(113 + j[2], 25, 127),  // (102 + 25 + 100) div 2
      30 + j[3],
      90 + j[4],
      52 + j[5],  // (0 + 25 + 80) div 2
      52 + j[6],
      4,
      10,
      c(13 + j[7], 25, 127),     // (0 + 25 + 1) div 2
      c(127 + j[8], 25, 127),    // (102 + 25 + 127) div 2
      35,                        // (21 + 40) div 2 = 30 (draws j[9]), at least 35
      c(103 + j[10], 35, 122),   // ((17 × 127) div 20 + 100) div 2
      c(60 + j[11], 25, 127),
  };
  EXPECT_EQ(Velocities(Humanised({t}, {true, false})), expected);
}

TEST(Humanization, QuietDrumChannelIsStillHumanised) {
  TrackBuilder t;
  t.NoteOn(0, 9, 36, 5).NoteOn(0, 9, 38, 10).NoteOn(0, 0, 60, 10).EndOfTrack(0);
  // lo 5, range 20: n = 25 and 37, so 13 and 17, both lifted to 35.
  EXPECT_EQ(Velocities(Humanised({t}, {true, false})), (std::vector<int>{35, 35, 10}));
}

TEST(Humanization, FactsSpanEveryTrackAndDrawsFollowFileOrder) {
  // Channel 0's range comes from both tracks and its program (strings) from
  // the second; channel 5's program comes after its only note.
  TrackBuilder a, b;
  a.NoteOn(100, 0, 60, 100).NoteOn(0, 5, 60, 64).EndOfTrack(0);
  b.Program(0, 0, 50).NoteOn(0, 0, 60, 20).Program(0, 5, 56).NoteOn(0, 0, 62, 60);
  b.EndOfTrack(0);
  const auto j = Jitters(4);
  EXPECT_EQ(Velocities(Humanised({a, b}, {true, false})),
            (std::vector<int>{100 + j[0], 64 + j[1], 25, 60 + j[3]}));
}

TEST(PianoDynamics, PianoPartsDropAtMostFifteenStepsPerNote) {
  TrackBuilder a, b;
  a.NoteOn(0, 0, 60, 100).NoteOn(0, 0, 62, 60).NoteOn(0, 0, 64, 50).NoteOn(0, 0, 65, 90);
  a.Program(0, 1, 7).NoteOn(0, 1, 60, 100).NoteOn(0, 1, 62, 10);
  a.Program(0, 2, 8).NoteOn(0, 2, 60, 100).NoteOn(0, 2, 62, 10);  // not a piano
  a.NoteOn(0, 9, 36, 100).NoteOn(0, 9, 38, 10);                   // drums never
  a.EndOfTrack(0);
  // The previous piano note carries across tracks in file order.
  b.NoteOn(0, 0, 60, 20).EndOfTrack(0);
  EXPECT_EQ(Velocities(Humanised({a, b}, {false, true})),
            (std::vector<int>{100, 85, 70, 90, 100, 85, 100, 10, 100, 10, 75}));
}

TEST(PianoDynamics, AppliesToTheHumanisedVelocity) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 120).NoteOn(0, 0, 62, 30).EndOfTrack(0);
  // lo 30, hi 120: 120 -> (102 + 25 + 120) div 2 = 123; 30 -> (25 + 30) div 2 = 27.
  const auto j = Jitters(2);
  const int first = std::clamp(123 + j[0], 25, 127);
  EXPECT_EQ(Velocities(Humanised({t}, {true, true})),
            (std::vector<int>{first, std::max(first - 15, 27 + j[1])}));
}

// ---- Note-off delay ----

TEST(Humanization, NoteOffsRingIntoHalfTheGapUpToASixthOfABeat) {
  struct Case {
    const char* name;
    TrackBuilder track;
    Lines offs;
    int division = 480;
  };
  std::vector<Case> cases;
  cases.push_back({"next note-on 24 ticks later",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .NoteOn(24, 0, 62, 80).NoteOff(480, 0, 62),
                   {"492 80 60 0", "1064 80 62 0"}});
  cases.push_back({"next note-on of another note far away: one step",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .NoteOn(960, 0, 62, 80).NoteOff(480, 0, 62),
                   {"560 80 60 0", "2000 80 62 0"}});
  cases.push_back({"note-on of another channel does not count",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .NoteOn(2, 1, 62, 80).NoteOff(480, 1, 62),
                   {"560 80 60 0", "1042 81 62 0"}});
  cases.push_back({"next note-on at the same tick",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .NoteOn(0, 0, 62, 80).NoteOff(480, 0, 62),
                   {"480 80 60 0", "1040 80 62 0"}});
  cases.push_back({"gap of one tick",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .NoteOn(1, 0, 62, 80).NoteOff(480, 0, 62),
                   {"480 80 60 0", "1041 80 62 0"}});
  cases.push_back({"note-on of velocity 0 is a note-off",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOn(480, 0, 60, 0),
                   {"560 90 60 0"}});
  cases.push_back({"a second note-off of a released note stays",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .NoteOff(10, 0, 60),
                   {"490 80 60 0", "560 80 60 0"}});
  cases.push_back({"two strikes of one key each ring on",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOn(0, 0, 60, 80)
                       .NoteOff(480, 0, 60).NoteOff(0, 0, 60),
                   {"560 80 60 0", "560 80 60 0"}});
  cases.push_back({"a note-off without a note-on stays",
                   TrackBuilder().NoteOff(480, 0, 60), {"480 80 60 0"}});
  cases.push_back({"drum channel", TrackBuilder().NoteOn(0, 9, 36, 80).NoteOff(480, 9, 36),
                   {"480 89 36 0"}});
  cases.push_back({"division 60: step 10",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(60, 0, 60),
                   {"70 80 60 0"}, 60});
  cases.push_back({"division 5: step at least 1",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(5, 0, 60),
                   {"6 80 60 0"}, 5});
  cases.push_back({"division 0 counts as 480",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60),
                   {"560 80 60 0"}, 0});
  cases.push_back({"SMPTE division counts as 480",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60),
                   {"560 80 60 0"}, 0xE728});
  cases.push_back({"sustain 5 ticks after the release",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .Control(5, 0, 64, 0),
                   {"484 80 60 0"}});
  cases.push_back({"pedal at the release's own tick",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .Control(0, 0, 64, 127),
                   {"480 80 60 0"}});
  cases.push_back({"all notes off inside the delay, other controllers not",
                   TrackBuilder().NoteOn(0, 0, 60, 80).Control(0, 0, 7, 100)
                       .NoteOff(480, 0, 60).Control(1, 0, 7, 90).Control(9, 0, 123, 0),
                   {"489 80 60 0"}});
  cases.push_back({"another channel's pedal does not hold",
                   TrackBuilder().NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60)
                       .Control(5, 1, 64, 0),
                   {"560 80 60 0"}});
  for (auto& c : cases) {
    c.track.EndOfTrack(0);
    auto tracks = Humanised({c.track}, {true, false}, {1, c.division});
    ASSERT_EQ(tracks.size(), 1u) << c.name;
    EXPECT_EQ(NoteOffs(tracks[0]), c.offs) << c.name;
  }
}

TEST(Humanization, ReleasesOfBrassReedsAndPipesStay) {
  for (int program : {55, 56, 70, 80, 81}) {
    TrackBuilder t;
    t.Program(0, 0, program).NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60).EndOfTrack(0);
    auto tracks = Humanised({t}, {true, false});
    ASSERT_EQ(tracks.size(), 1u);
    const bool stays = program >= 56 && program <= 80;
    EXPECT_EQ(NoteOffs(tracks[0]), (Lines{stays ? "480 80 60 0" : "560 80 60 0"})) << program;
  }
}

TEST(Humanization, DelayedReleasesAreSortedBackAndPedalsOfOtherTracksHold) {
  TrackBuilder a, b;
  a.NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60).Control(20, 0, 7, 90).NoteOn(100, 0, 60, 0);
  a.EndOfTrack(0);
  // The note-on of channel 0 in the other track is not a next note-on for
  // track a, but its sustain pedal is a boundary for every track.
  b.NoteOn(490, 0, 72, 80).NoteOff(50, 0, 72).Control(60, 0, 64, 127).EndOfTrack(0);
  auto tracks = Humanised({a, b}, {true, false});
  ASSERT_EQ(tracks.size(), 2u);
  Lines a0 = Describe(tracks[0]);
  ASSERT_EQ(a0.size(), 5u);
  a0.erase(a0.begin());  // the humanised first note-on
  EXPECT_EQ(a0, (Lines{"500 B0 7 90", "560 80 60 0", "600 90 60 0", "600 meta 47"}));
  // Released at 540, the pedal at 600 ends the ring at 599.
  EXPECT_EQ(NoteOffs(tracks[1]), (Lines{"599 80 72 0"}));
}

TEST(Humanization, PianoDynamicsAloneLeavesReleasesAndDrawsNothing) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60).EndOfTrack(0);
  SetRandomSeed(4242);
  auto tracks = Humanised({t}, {false, true});
  const int32_t after = Random(1000000);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(Describe(tracks[0]), (Lines{"0 90 60 80", "480 80 60 0", "480 meta 47"}));
  // The pass set the song's seed and drew nothing from it.
  SeedSongRandom(kSong, 5);
  EXPECT_EQ(Random(1000000), after);
}

// ---- The file ----

TEST(Humanization, UnreadableFilesAnswerFalseAndLeaveNoFile) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60).EndOfTrack(0);
  const auto before = PrivateFiles();
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"three declared, two present", BuildSmf({t, t}, {1, 480, 3})},
      {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 224}},
      {"short header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6}},
  };
  Bytes wrongChunk = BuildSmf({t});
  wrongChunk[14 + 1] = 'X';
  TempDir dir;
  std::vector<std::pair<std::string, Bytes>> all;
  for (const auto& c : cases) all.push_back({c.name, c.bytes});
  all.push_back({"chunk not MTrk", wrongChunk});
  for (const auto& [name, bytes] : all) {
    auto in = WriteFixture(dir.File("bad.mid"), bytes);
    std::string out = "x";
    EXPECT_FALSE(ApplyHumanization(in, kSong, true, true, out)) << name;
    EXPECT_EQ(out, "") << name;
  }
  std::string out = "x";
  EXPECT_FALSE(ApplyHumanization(dir.File("missing.mid"), kSong, true, true, out));
  EXPECT_EQ(PrivateFiles(), before);
}

TEST(Humanization, OutputKeepsTheHeaderAndIsNamedByItsPrefix) {
  TempDir dir;
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 80).NoteOff(480, 0, 60).EndOfTrack(0);
  Bytes bytes = BuildSmf({t, t}, {0, 96});
  bytes.push_back(0x42);  // bytes after the last track are not copied
  auto in = WriteFixture(dir.File("in.mid"), bytes);
  std::string out;
  ASSERT_TRUE(ApplyHumanization(in, kSong, false, true, out));
  EXPECT_EQ(ExtractFileName(out).rfind("vek_human_", 0), 0u);
  EXPECT_EQ(out.rfind(PrivateTempFolder(), 0), 0u);
  Bytes written = ReadBytes(out);
  bytes.pop_back();
  EXPECT_EQ(written, bytes);  // nothing to change: the same bytes, still True
  DeleteFileIfExists(out);

  // No tracks at all: a file holding only the header.
  auto empty = WriteFixture(dir.File("empty.mid"), BuildSmf({}, {1, 480}));
  ASSERT_TRUE(ApplyHumanization(empty, kSong, true, true, out));
  EXPECT_EQ(ReadBytes(out), ReadBytes(empty));
  DeleteFileIfExists(out);
}

// ---- In the pipeline ----

TEST(HumanizationInThePipeline, EitherSwitchChangesThePreparedFileTheSameWayEveryTime) {
  TempDir a, b;
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).NoteOff(240, 0, 60).NoteOn(0, 0, 62, 40).NoteOff(240, 0, 62);
  t.EndOfTrack(0);
  const Bytes song = BuildSmf({t});
  auto inA = WriteFixture(a.File(kSong), song);
  auto inB = WriteFixture(b.File(kSong), song);

  auto prepared = [](const std::string& in, bool humanise, bool piano) {
    TMidiFixOptions opts;
    opts.Humanization = humanise;
    opts.PianoDynamics = piano;
    std::string out;
    EXPECT_TRUE(MidiFix(in, in, opts, out));
    Bytes bytes = ReadBytes(out);
    DeleteFileIfExists(out);
    return bytes;
  };
  // Piano dynamics: 100 then 40 becomes 100 then 85.
  auto piano = Tracks(WriteFixture(a.File("p.mid"), prepared(inA, false, true)));
  ASSERT_EQ(piano.size(), 1u);
  EXPECT_EQ(Velocities(piano), (std::vector<int>{100, 85}));

  // Humanisation: the releases ring on, the same in any folder.
  const Bytes human = prepared(inA, true, false);
  EXPECT_EQ(prepared(inB, true, false), human);
  auto tracks = Tracks(WriteFixture(a.File("h.mid"), human));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(NoteOffs(tracks[0]), (Lines{"240 80 60 0", "560 80 62 0"}));
  EXPECT_NE(human, song);
}
