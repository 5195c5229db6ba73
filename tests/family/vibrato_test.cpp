// Pitch-bend vibrato regularisation, through the whole pass.
#include <gtest/gtest.h>

#include <cstdlib>

#include "midi/family/vibrato.h"
#include "tests/family/invariants.h"
#include "tests/family/testutil.h"

namespace vektest {
namespace {

using Bend = std::pair<int64_t, int>;

Abs BendAt(int64_t tick, int value) { return {tick, 0xE0, value & 127, (value >> 7) & 127}; }

// A string note (program 48, 120 bpm, 480 per quarter) on channel 0 from
// on to off with the given bends between.
std::vector<Abs> NoteWithBends(int64_t on, int64_t off, const std::vector<Bend>& bends) {
  std::vector<Abs> in = {{on, 0x90, 60, 90}};
  for (auto [tick, value] : bends) in.push_back(BendAt(tick, value));
  in.push_back({off, 0x80, 60, 0});
  return in;
}

// Ten bends alternating ±600 around the centre from first, every step
// ticks: eight turns of direction.
std::vector<Bend> WheelVibrato(int64_t first, int64_t step) {
  std::vector<Bend> b;
  for (int k = 0; k < 10; ++k) b.push_back({first + k * step, 8192 + (k % 2 ? -600 : 600)});
  return b;
}

std::vector<Bend> BendsOut(const TFamilyRun& run) {
  std::vector<Bend> out;
  for (const auto& e : run.Tracks[0])
    if (e.Status == 0xE0 && e.Channel == 0) out.push_back({e.Tick, e.Data2 * 128 + e.Data1});
  return out;
}

TFamilyRun RunStrings(const std::vector<Abs>& in) {
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).EndOfTrack();
  TFamilyRun run = RunFamilyChecked({ChannelTrack(0, 48, in), conductor});
  EXPECT_TRUE(run.Ok);
  return run;
}

TEST(FamilyVibrato, AWheelVibratoBecomesARegularOne) {
  TFamilyRun run = RunStrings(NoteWithBends(0, 1920, WheelVibrato(200, 100)));
  const std::vector<Bend> out = BendsOut(run);
  // Bends before Start (640) flattened to the note-on value; later ones gone.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(out[size_t(k)], (Bend{200 + 100 * k, 8192}));
  // Steps every 14 ticks from 640 while more than 14 before the end, then
  // the reset at the end.
  ASSERT_EQ(out.size(), 5u + 91u + 1u);
  for (size_t k = 0; k < 91; ++k) {
    EXPECT_EQ(out[5 + k].first, 640 + int64_t(k) * 14);
    EXPECT_LE(std::abs(out[5 + k].second - 8192), 613);
  }
  EXPECT_EQ(out[5].second, 8192);  // the fade starts from nothing
  // Halfway through the two-cycle fade-in, at the top of the first full
  // cycle, and past the fade where the depth (490) and the rate's ±8 %
  // wobble have both had their say.
  EXPECT_EQ(out[5 + 7].second, 8105);
  EXPECT_EQ(out[5 + 14].second, 8505);
  EXPECT_EQ(out[5 + 28].second, 8604);
  EXPECT_EQ(out.back(), (Bend{1920, 8192}));
  int deepest = 0;
  for (size_t k = 5; k < 96; ++k) deepest = std::max(deepest, std::abs(out[k].second - 8192));
  EXPECT_GT(deepest, 300);
}

TEST(FamilyVibrato, StepsAreCappedPerNote) {
  // At one tick per quarter a step is one tick long: a note of 100,000
  // ticks would ask for some 66,000 steps; it gets 4096 and its reset.
  TFamilyRun run = RunFamilyChecked(
      {ChannelTrack(0, 48, NoteWithBends(0, 100000, WheelVibrato(10, 10)))}, SmfOptions{1, 1});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(BendsOut(run).size(), 10u + size_t(vek::kMaxVibratoStepsPerNote) + 1u);
}

TEST(FamilyVibrato, ShortNotesAndOtherBends) {
  struct Case {
    const char* name;
    int64_t off;
    std::vector<Bend> in, out;
  };
  const std::vector<Case> cases = {
      {"0.4 s: flattened, reset at the end", 384, WheelVibrato(130, 20),
       {{130, 8192}, {150, 8192}, {170, 8192}, {190, 8192}, {210, 8192}, {230, 8192},
        {250, 8192}, {270, 8192}, {290, 8192}, {310, 8192}, {384, 8192}}},
      {"three bends after the attack are left", 1920,
       {{200, 9000}, {300, 7000}, {400, 9000}},
       {{200, 9000}, {300, 7000}, {400, 9000}}},
      {"a scoop within the attack is left", 1920, WheelVibrato(10, 10), WheelVibrato(10, 10)},
      {"a gesture of 4000 that comes back is scaled to 2400", 1920,
       {{200, 8192}, {300, 10192}, {400, 12192}, {500, 10192}, {600, 8392}},
       {{200, 8192}, {300, 9392}, {400, 10592}, {500, 9392}, {600, 8312}, {1920, 8392}}},
      {"a gesture that stays up is left", 1920,
       {{200, 8192}, {300, 10192}, {400, 12192}, {500, 10192}},
       {{200, 8192}, {300, 10192}, {400, 12192}, {500, 10192}}},
      {"a gesture of 2500 is left", 1920,
       {{200, 8192}, {300, 9692}, {400, 10692}, {500, 9692}, {600, 8192}},
       {{200, 8192}, {300, 9692}, {400, 10692}, {500, 9692}, {600, 8192}}},
  };
  for (const Case& c : cases) {
    TFamilyRun run = RunStrings(NoteWithBends(0, c.off, c.in));
    EXPECT_EQ(BendsOut(run), c.out) << c.name;
  }
}

// A softened gesture ends 80 below where it was written: it is softened
// only when the budget holds the reset that puts the wheel back there.
TEST(FamilyVibrato, AGestureIsSoftenedOnlyWithRoomForItsReset) {
  struct Case {
    int64_t room;
    std::vector<int> values;
    std::vector<Bend> resets;
  };
  const Case cases[] = {{0, {8192, 10192, 12192, 10192, 8392}, {}},
                        {1, {8192, 9392, 10592, 9392, 8312}, {{1920, 8392}}}};
  for (const Case& c : cases) {
    vek::TArrayEventi t = {Ev(0, 0x90, 0, 60, 90, 0)};
    for (auto [tick, value] :
         std::vector<Bend>{{200, 8192}, {300, 10192}, {400, 12192}, {500, 10192}, {600, 8392}})
      t.push_back(Ev(tick, 0xE0, 0, uint8_t(value & 127), uint8_t(value >> 7), int32_t(t.size())));
    t.push_back(Ev(1920, 0x80, 0, 60, 0, int32_t(t.size())));
    vek::TFamilyContext ctx;
    ctx.Budget.Left = c.room;
    vek::TTrackEdit edit;
    edit.Reset(t.size());
    vek::TChannelMask mask{};
    mask[0] = true;
    vek::RegulariseBendVibrato(t, mask, ctx, edit);
    std::vector<int> values;
    for (const auto& e : t)
      if (vek::IsPitchBend(e)) values.push_back(vek::BendValue(e));
    std::vector<Bend> resets;
    for (const auto& e : edit.Inserts) resets.push_back({e.Tick, vek::BendValue(e)});
    EXPECT_EQ(values, c.values) << c.room;
    EXPECT_EQ(resets, c.resets) << c.room;
  }
}

TEST(FamilyVibrato, ALegatoNoteEndsThePreviousNotesTreatment) {
  std::vector<Abs> in = NoteWithBends(0, 1000, WheelVibrato(200, 50));
  in.insert(in.end() - 1, Abs{960, 0x90, 64, 90});
  in.push_back({1900, 0x80, 64, 0});
  const std::vector<Bend> out = BendsOut(RunStrings(in));
  // The first note ends where the second starts (960): Start is 320, its
  // bends from 350 on are gone, the steps stop before 946 and the reset
  // stands at 960.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), (Bend{960, 8192}));
  EXPECT_EQ(out.front(), (Bend{200, 8192}));
  for (const Bend& b : out) EXPECT_LE(b.first, 960);
}

TEST(FamilyVibrato, TheNextNoteStartsFromTheWheelTheResetLeaves) {
  // The vibrato ends 600 below the centre; the next note's gesture is
  // measured from the centre the reset restored, so it is softened.
  std::vector<Bend> first = WheelVibrato(200, 50);
  std::vector<Abs> in = NoteWithBends(0, 1000, first);
  const std::vector<Abs> second = {{1100, 0x90, 62, 90}, BendAt(1300, 8192), BendAt(1400, 10192),
                                   BendAt(1500, 12192), BendAt(1600, 8292), {2000, 0x80, 62, 0}};
  in.insert(in.end(), second.begin(), second.end());
  const std::vector<Bend> out = BendsOut(RunStrings(in));
  std::vector<Bend> gesture;
  for (const Bend& b : out)
    if (b.first > 1100) gesture.push_back(b);
  EXPECT_EQ(gesture, (std::vector<Bend>{{1300, 8192}, {1400, 9392}, {1500, 10592}, {1600, 8252},
                                        {2000, 8292}}));
}

TEST(FamilyVibrato, TheRateFollowsTheTempoMapOfEveryTrack) {
  // The synthetic vibrato's step is a twelfth of a 5.5 Hz cycle at the
  // tempo of the note-on: 14 ticks at 120 bpm, 29 at 240, 7 at 60.
  struct Case {
    const char* name;
    std::vector<TrackBuilder> conductors;
    int64_t step;
  };
  auto tempo = [](uint32_t delta, uint32_t us) {
    return TrackBuilder().Tempo(delta, us).EndOfTrack();
  };
  const std::vector<Case> cases = {
      {"no set-tempo event", {}, 14},
      {"240 bpm", {tempo(0, 250000)}, 29},
      {"a payload of two bytes is ignored",
       {TrackBuilder().Meta(0, 0x51, std::string("\x03\xD0", 2)).EndOfTrack()}, 14},
      // Read in track order, then ordered by tick: the later track's
      // change at tick 0 is in force at the note-on.
      {"a later track's earlier change", {tempo(1000, 1000000), tempo(0, 250000)}, 29},
      {"two changes at one tick: the later track's holds",
       {tempo(0, 1000000), tempo(0, 250000)},
       29},
      {"60 bpm", {tempo(0, 1000000)}, 7},
  };
  for (const Case& c : cases) {
    std::vector<TrackBuilder> tracks = {
        ChannelTrack(0, 48, NoteWithBends(0, 1920, WheelVibrato(200, 100)))};
    tracks.insert(tracks.end(), c.conductors.begin(), c.conductors.end());
    TFamilyRun run = RunFamilyChecked(tracks);
    ASSERT_TRUE(run.Ok) << c.name;
    const std::vector<Bend> out = BendsOut(run);
    // Five flattened bends before Start (640), then the steps.
    ASSERT_GT(out.size(), 7u) << c.name;
    EXPECT_EQ(out[5].first, 640) << c.name;
    EXPECT_EQ(out[6].first - out[5].first, c.step) << c.name;
  }
}

}  // namespace
}  // namespace vektest
