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

}  // namespace
}  // namespace vek
