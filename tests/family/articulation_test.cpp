// Guitar sustain and wind articulation, through the whole pass.
#include <gtest/gtest.h>

#include "tests/family/invariants.h"
#include "tests/family/testutil.h"

namespace vektest {
namespace {

using Lines = std::vector<std::string>;

// Notes of pitch p at the given onsets, each len ticks long, velocity 90.
std::vector<Abs> Notes(const std::vector<std::pair<int64_t, int>>& onsets, int64_t len) {
  // The sort key doubles the tick and adds one for a note-on, so at an equal tick the note-off
  // sorts first. A note ending at 100 gets key 200 and one starting at 100 gets key 201. Without
  // this, a repeated pitch could be struck before its earlier note is released.
  std::vector<std::pair<int64_t, Abs>> events;
  for (auto [tick, pitch] : onsets) {
    events.push_back({tick * 2 + 1, {tick, 0x90, pitch, 90}});
    events.push_back({(tick + len) * 2, {tick + len, 0x80, pitch, 0}});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Abs> out;
  for (const auto& e : events) out.push_back(e.second);
  return out;
}

// The note-off tick of the note that starts at onset with pitch.
int64_t EndOf(const vek::TArrayEventi& track, int ch, int64_t onset, int pitch) {
  // Each strike of the pitch sets this anew, so it is true just while the latest strike is the one
  // at onset. A second strike before the first release therefore hides that release, and the
  // answer is -1, as it is when no note-off follows.
  bool open = false;
  for (const auto& e : track) {
    if (e.Channel != ch || (e.Data1 & 127) != pitch) continue;
    if (vek::IsNoteOn(e)) open = e.Tick == onset;
    if (open && vek::IsNoteOff(e)) return e.Tick;
  }
  return -1;
}

TEST(FamilyArticulation, CleanGuitarsRing) {
  struct Case {
    const char* name;
    std::vector<Abs> in;
    int64_t onset;
    int pitch;
    int64_t end;
  };
  // The end is the expected note-off tick of the 60 struck at 0 and written to 200. With the next
  // note at 600 it moves to 200 + 360 = 560. Where the 60 itself returns at 500 it stops at 490,
  // so the ring never overlaps its own key. In the last case the 64 at 10 sounds with the 60, and
  // the silence is still counted up to 600.
  const Case cases[] = {
      {"400 ticks of silence: 360 more",
       {{0, 0x90, 60, 90}, {200, 0x80, 60, 0}, {600, 0x90, 62, 90}, {700, 0x80, 62, 0}},
       0, 60, 560},
      {"200 ticks of silence: left",
       {{0, 0x90, 60, 90}, {200, 0x80, 60, 0}, {400, 0x90, 62, 90}, {500, 0x80, 62, 0}},
       0, 60, 200},
      {"the same pitch 300 after: 10 before it",
       {{0, 0x90, 60, 90}, {200, 0x80, 60, 0}, {500, 0x90, 60, 90}, {600, 0x80, 60, 0}},
       0, 60, 490},
      {"a chord note is not the next note",
       {{0, 0x90, 60, 90}, {10, 0x90, 64, 90}, {200, 0x80, 60, 0}, {200, 0x80, 64, 0},
        {600, 0x90, 62, 90}, {700, 0x80, 62, 0}},
       0, 60, 560},
  };
  for (const Case& c : cases) {
    TFamilyRun run = RunFamilyChecked({ChannelTrack(1, 24, c.in)});
    ASSERT_TRUE(run.Ok) << c.name;
    EXPECT_EQ(EndOf(run.Tracks[0], 1, c.onset, c.pitch), c.end) << c.name;
  }
}

// Four pitches in rotation bring each one back after four spacings. At 160 ticks that is 640, and
// the ring ends 10 earlier, at 630. At 240 the return is 960 ticks away, yet the ring stops at
// 720, so the returning pitch is not the only limit.
TEST(FamilyArticulation, ArpeggioNotesRingUntilTheirPitchReturns) {
  const int pattern[] = {60, 64, 67, 72};
  for (auto [spacing, ring] : {std::pair<int64_t, int64_t>{160, 630}, {240, 720}}) {
    std::vector<std::pair<int64_t, int>> onsets;
    for (int k = 0; k < 12; ++k) onsets.push_back({k * spacing, pattern[k % 4]});
    TFamilyRun run = RunFamilyChecked({ChannelTrack(1, 25, Notes(onsets, 100))});
    ASSERT_TRUE(run.Ok);
    // The pitch of note k returns at note k + 4, and the last note is 11, so 7 is the last k whose
    // pitch comes back.
    for (int k = 1; k < 8; ++k)
      EXPECT_EQ(EndOf(run.Tracks[0], 1, k * spacing, pattern[k % 4]), k * spacing + ring)
          << spacing << " note " << k;
  }
}

TEST(FamilyArticulation, DistortedGuitarsStopWhereTheNextNoteStarts) {
  // A second note 20 ticks after the first counts as struck with it, and the 60 keeps its written
  // end at 300. At 100 ticks it is the next note, and the 60 is cut to end there.
  for (auto [second, end] : {std::pair<int64_t, int64_t>{20, 300}, {100, 100}}) {
    TFamilyRun run = RunFamilyChecked({ChannelTrack(
        1, 30,
        {{0, 0x90, 60, 90}, {second, 0x90, 64, 90}, {300, 0x80, 60, 0}, {400, 0x80, 64, 0}})});
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(EndOf(run.Tracks[0], 1, 0, 60), end) << second;
  }
  // Program 29 gets the same cut. The full list also fixes the order at tick 100, release before
  // strike, and shows that the 64, with nothing after it, keeps its end at 400.
  TFamilyRun run = RunFamilyChecked({ChannelTrack(
      1, 29, {{0, 0x90, 60, 90}, {100, 0x90, 64, 90}, {300, 0x80, 60, 0}, {400, 0x80, 64, 0}})});
  EXPECT_EQ(NoteLines(run.Tracks[0], 1),
            (Lines{"0 90 60 90", "100 80 60 0", "100 90 64 90", "400 80 64 0"}));
}

// Onsets 100 ticks apart are quick: the second velocity rises from 60 to 80, and the first note is
// held to 112, 12 ticks into the second. Onsets 200 ticks apart keep their velocities, and the
// first note is lengthened from 150 to 197, 3 ticks short of the second.
TEST(FamilyArticulation, QuickWindNotesAreEvenedAndSlurred) {
  TFamilyRun close = RunFamilyChecked({ChannelTrack(
      0, 56, {{0, 0x90, 60, 90}, {95, 0x80, 60, 0}, {100, 0x90, 62, 60}, {300, 0x80, 62, 0}})});
  EXPECT_EQ(NoteLines(close.Tracks[0], 0),
            (Lines{"0 90 60 90", "100 90 62 80", "112 80 60 0", "300 80 62 0"}));
  TFamilyRun apart = RunFamilyChecked({ChannelTrack(
      0, 56, {{0, 0x90, 60, 90}, {150, 0x80, 60, 0}, {200, 0x90, 62, 60}, {400, 0x80, 62, 0}})});
  EXPECT_EQ(NoteLines(apart.Tracks[0], 0),
            (Lines{"0 90 60 90", "197 80 60 0", "200 90 62 60", "400 80 62 0"}));
}

// (tick, value) of the channel's pitch bends in output order.
std::vector<std::pair<int64_t, int>> Bends(const vek::TArrayEventi& track, int ch) {
  // Values are the 14-bit wheel position, 0 to 16383 with rest at 8192, and repeated values are
  // kept so that tests can check the order within a tick.
  std::vector<std::pair<int64_t, int>> out;
  for (const auto& e : track)
    if (e.Status == 0xE0 && e.Channel == ch) out.push_back({e.Tick, e.Data2 * 128 + e.Data1});
  return out;
}

TEST(FamilyArticulation, RisingGraceRunsBecomeAGlideOfTheTarget) {
  // Two grace notes 40 ticks apart into a target of 300 ticks.
  std::vector<Abs> in = Notes({{0, 60}, {40, 61}}, 30);
  // The target is added by hand because Notes gives every note one length, here 30. Its tick lies
  // after the last grace note-off at 70, so the list stays in order.
  in.push_back({80, 0x90, 62, 90});
  in.push_back({380, 0x80, 62, 0});
  TFamilyRun run = RunFamilyChecked({ChannelTrack(0, 56, in)});
  ASSERT_TRUE(run.Ok);
  // The target takes over the onset of the first grace note and keeps its own end, so one note
  // from 0 to 380 replaces all three. The wheel then supplies the pitches: a semitone is 4096, so
  // the 62 starts at 8192 - 2 × 4096 = 0 to sound as a 60.
  EXPECT_EQ(NoteLines(run.Tracks[0], 0), (Lines{"0 90 62 90", "380 80 62 0"}));
  const auto bends = Bends(run.Tracks[0], 0);
  ASSERT_EQ(bends.size(), 21u);
  EXPECT_EQ(bends.front(), (std::pair<int64_t, int>{0, 0}));
  EXPECT_EQ(bends.back(), (std::pair<int64_t, int>{80, 8192}));
  std::vector<std::pair<int64_t, int>> glide;
  // Ticks 0, 40 and 80 are the written onsets, where several bends may share a tick: 21 bends less
  // the 14 below leaves 7 there. Between them the wheel climbs 512 every 5 ticks, which is 4096
  // over 40.
  for (auto b : bends)
    if (b.first % 40 != 0) glide.push_back(b);
  EXPECT_EQ(glide, (std::vector<std::pair<int64_t, int>>{
                       {5, 512}, {10, 1024}, {15, 1536}, {20, 2048}, {25, 2560}, {30, 3072},
                       {35, 3584}, {45, 4608}, {50, 5120}, {55, 5632}, {60, 6144}, {65, 6656},
                       {70, 7168}, {75, 7680}}));
  for (auto b : bends) {
    if (b.first == 40) {
      EXPECT_EQ(b.second, 4096);
    }
  }
}

TEST(FamilyArticulation, ANoteStruckWithAGlidesTargetStartsAtRest) {
  // A rising grace note into 61, and 65 struck with 61 (written after it):
  // the target glides from the grace note, and the wheel is back at rest
  // before 65 starts where the target stood.
  TFamilyRun run = RunFamilyChecked({ChannelTrack(
      0, 56, {{0, 0x90, 60, 90}, {30, 0x80, 60, 0}, {40, 0x90, 61, 90}, {40, 0x90, 65, 90},
              {300, 0x80, 61, 0}, {300, 0x80, 65, 0}})});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NoteLines(run.Tracks[0], 0),
            (Lines{"0 90 61 90", "40 90 65 90", "300 80 61 0", "300 80 65 0"}));
  int wheel = 8192;
  // The wheel is followed in list order, since the reset and the strike of 65 share tick 40. A
  // reset sorted after that note-on would leave the 65 starting out of tune. The check after the
  // loop makes sure that no bend remains at the end.
  for (const auto& e : run.Tracks[0]) {
    if (e.Status == 0xE0 && e.Channel == 0) wheel = e.Data2 * 128 + e.Data1;
    if (vek::IsNoteOn(e) && e.Data1 == 65) {
      EXPECT_EQ(wheel, 8192);
    }
  }
  EXPECT_EQ(wheel, 8192);
}

TEST(FamilyArticulation, AGlideKeepsItsStepsInOrderWhereTheyShareATick) {
  // A grace note 3 ticks before its target: its eight steps fall on three
  // ticks, and the wheel reaches the rest value where the target was.
  TFamilyRun run = RunFamilyChecked(
      {ChannelTrack(0, 56, {{0, 0x90, 60, 90}, {2, 0x80, 60, 0}, {3, 0x90, 61, 90}, {300, 0x80, 61, 0}})});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NoteLines(run.Tracks[0], 0), (Lines{"0 90 61 90", "300 80 61 0"}));
  // Step k falls on tick 3k/8 rounded down: steps 1 and 2 on 0, 3 to 5 on 1, 6 and 7 on 2, and 8
  // on 3. Each adds 512 to the starting 4096. The values must rise within a tick too, or the wheel
  // would jump back.
  EXPECT_EQ(Bends(run.Tracks[0], 0),
            (std::vector<std::pair<int64_t, int>>{{0, 4096}, {0, 4096}, {0, 4096}, {0, 4608},
                                                  {0, 5120}, {1, 5632}, {1, 6144}, {1, 6656},
                                                  {2, 7168}, {2, 7680}, {3, 8192}}));
}

TEST(FamilyArticulation, GraceRunsThatStayAsWritten) {
  struct Case {
    const char* name;
    std::vector<Abs> in;
  };
  const Case cases[] = {
      {"a bend between the first grace note and the target",
       {{0, 0x90, 60, 90}, {30, 0x80, 60, 0}, {40, 0x90, 61, 90}, {50, 0xE0, 0, 64},
        {70, 0x80, 61, 0}, {80, 0x90, 62, 90}, {380, 0x80, 62, 0}}},
      {"a target of 57 ticks",
       {{0, 0x90, 60, 90}, {30, 0x80, 60, 0}, {40, 0x90, 61, 90}, {70, 0x80, 61, 0},
        {80, 0x90, 62, 90}, {137, 0x80, 62, 0}, {140, 0x90, 62, 90}, {400, 0x80, 62, 0}}},
      {"two notes a semitone apart struck together",
       {{0, 0x90, 60, 90}, {0, 0x90, 61, 90}, {30, 0x80, 60, 0}, {300, 0x80, 61, 0}}},
      {"three chromatic steps",
       {{0, 0x90, 60, 90}, {30, 0x80, 60, 0}, {40, 0x90, 61, 90}, {70, 0x80, 61, 0},
        {80, 0x90, 62, 90}, {110, 0x80, 62, 0}, {120, 0x90, 63, 90}, {400, 0x80, 63, 0}}},
  };
  for (const Case& c : cases) {
    TFamilyRun run = RunFamilyChecked({ChannelTrack(0, 56, c.in)});
    ASSERT_TRUE(run.Ok) << c.name;
    // Only the onset ticks are compared, because the pass may still change lengths and velocities
    // of wind notes. An absorbed grace note would show as a missing onset, or as a target that
    // starts earlier.
    std::vector<int64_t> onsIn, onsOut;
    for (const Abs& e : c.in)
      if (e.status == 0x90 && e.d2 > 0) onsIn.push_back(e.tick);
    for (const auto& e : run.Tracks[0])
      if (vek::IsNoteOn(e)) onsOut.push_back(e.Tick);
    EXPECT_EQ(onsOut, onsIn) << c.name;
  }
}

// A falling grace note gives no glide: the 62 moves from 50 back to 10 and keeps its end at 350,
// so it grows by 40 ticks.
TEST(FamilyArticulation, FallingGraceNotesAreDropped) {
  TFamilyRun run = RunFamilyChecked({ChannelTrack(
      0, 56, {{0, 0xE0, 0, 80}, {10, 0x90, 63, 90}, {40, 0x80, 63, 0}, {50, 0x90, 62, 90},
              {350, 0x80, 62, 0}})});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NoteLines(run.Tracks[0], 0), (Lines{"10 90 62 90", "350 80 62 0"}));
  // The bend in force before the run (80 × 128) replaces the grace note.
  EXPECT_EQ(Bends(run.Tracks[0], 0),
            (std::vector<std::pair<int64_t, int>>{{0, 10240}, {10, 10240}, {10, 10240}}));
}

TEST(FamilyArticulation, AGraceNoteLeadsAtMost60TicksBeforeTheNext) {
  // A falling grace note 60 ticks before its target is absorbed; 61 ticks
  // before it, it is a note of its own.
  for (auto [gap, want] : {std::pair<int64_t, std::vector<int64_t>>{60, {10}}, {61, {10, 71}}}) {
    TFamilyRun run = RunFamilyChecked({ChannelTrack(
        0, 56, {{10, 0x90, 63, 90}, {40, 0x80, 63, 0}, {10 + gap, 0x90, 62, 90}, {350, 0x80, 62, 0}})});
    ASSERT_TRUE(run.Ok);
    // At a gap of 60 the target moves back to 10 and is the one onset left; at 61 it stays at 10 +
    // 61 = 71.
    std::vector<int64_t> onsets;
    for (const auto& e : run.Tracks[0])
      if (vek::IsNoteOn(e)) onsets.push_back(e.Tick);
    EXPECT_EQ(onsets, want) << gap;
  }
}

}  // namespace
}  // namespace vektest
