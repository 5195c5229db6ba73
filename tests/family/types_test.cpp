#include "midi/family/types.h"

#include <gtest/gtest.h>

namespace vek {
namespace {

TEST(FamilyTypes, ScaleTicksAtSeveralResolutions) {
  struct Case { int32_t ppq, n; int64_t want; };
  for (const Case& c : {Case{480, 40, 40}, Case{960, 10, 20}, Case{24, 10, 1}, Case{24, 40, 2},
                        Case{96, 0, 0}, Case{120, -10, -2}, Case{30000, 480, 30000}})
    EXPECT_EQ(ScaleTicks(c.ppq, c.n), c.want) << c.ppq << " " << c.n;
}

TEST(FamilyTypes, TempoAtFollowsTheMap) {
  TTempoMap none;
  EXPECT_EQ(TempoAt(none, 0), 500000);
  TTempoMap map{{0, 960, 1920}, {600000, 400000, 0}};
  EXPECT_EQ(TempoAt(map, 0), 600000);
  EXPECT_EQ(TempoAt(map, 959), 600000);
  EXPECT_EQ(TempoAt(map, 960), 400000);
  // A value below 1 reads as the default tempo.
  EXPECT_EQ(TempoAt(map, 5000), 500000);
  TTempoMap late{{100}, {300000}};
  EXPECT_EQ(TempoAt(late, 50), 500000);
  // Of entries at one tick the last holds.
  TTempoMap same{{0, 480, 480, 900}, {100, 200, 300, 400}};
  EXPECT_EQ(TempoAt(same, 479), 100);
  EXPECT_EQ(TempoAt(same, 480), 300);
  EXPECT_EQ(TempoAt(same, 899), 300);
  EXPECT_EQ(TempoAt(same, 900), 400);
}

TEST(FamilyTypes, TempoClockAddsEveryStretchAtItsTempo) {
  auto tempo = [](int64_t tick, int32_t us) {
    return MetaEvent(tick, 0x51, {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
  };
  // 600000 from 0 and 400000 from 960 in the first track; in the second
  // tempos that state no tempo, so 400000 stands: one of 0 at 1920 (which
  // FluidSynth is never given), a short one and a long one.
  const TTracceMidi tracks = {{tempo(0, 600000), tempo(960, 400000)},
                              {MetaEvent(1000, 0x51, {0x01}), tempo(1920, 0),
                               MetaEvent(2000, 0x51, {0x07, 0xA1, 0x20, 0x00})}};
  const TTempoClock clock = MakeTempoClock(tracks, 480);
  struct Case { int64_t tick; double ms; };
  for (const Case& c : {Case{0, 0}, Case{480, 600}, Case{960, 1200}, Case{1440, 1600},
                        Case{1920, 2000}, Case{2400, 2400}})
    EXPECT_DOUBLE_EQ(MsAt(clock, c.tick), c.ms) << c.tick;
  // Before the first tempo the default holds; a resolution of 0 counts as 480.
  const TTempoClock late = MakeTempoClock({{tempo(480, 250000)}}, 0);
  EXPECT_DOUBLE_EQ(MsAt(late, 240), 250);
  EXPECT_DOUBLE_EQ(MsAt(late, 960), 750);
}

}  // namespace
}  // namespace vek
