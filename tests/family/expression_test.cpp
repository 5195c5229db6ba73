// Expression shaping of sustained families, through the whole pass.
#include <gtest/gtest.h>

#include "tests/family/invariants.h"
#include "tests/family/testutil.h"

namespace vektest {
namespace {

using Lines = std::vector<std::string>;

Abs Cc(int64_t tick, int cc, int value) { return {tick, 0xB0, cc, value}; }

// The channel's controller lines ("tick B0 cc value").
Lines Controls(const TFamilyRun& run) {
  Lines out;
  for (const std::string& l : ChannelLines(run.Tracks[0], 0, false))
    if (l.find(" B0 ") != std::string::npos) out.push_back(l);
  return out;
}

TFamilyRun RunProgram(int program, std::vector<Abs> in) {
  TFamilyRun run = RunFamilyChecked({ChannelTrack(0, program, in)});
  EXPECT_TRUE(run.Ok);
  return run;
}

// Ten expression events from 100 down to 30, spacing ticks apart from 480,
// and a note at 2400.
std::vector<Abs> Fade(int events, int64_t spacing) {
  std::vector<Abs> in;
  for (int k = 0; k < events; ++k)
    in.push_back(Cc(480 + k * spacing, 11, 100 - 70 * k / (events - 1)));
  in.push_back({2400, 0x90, 60, 90});
  in.push_back({2880, 0x80, 60, 0});
  return in;
}

TEST(FamilyExpression, LongStringFadesStayAndAreFilledIn) {
  TFamilyRun run = RunProgram(48, Fade(10, 160));
  const Lines out = Controls(run);
  // 100, 93, 85, 77, 69, 62, 54, 46, 38, 30: one insert per skipped value
  // (70 − 9 = 61) and 127 one tick before the next note-on.
  ASSERT_EQ(out.size(), 10u + 61u + 1u);
  for (const std::string& l : out) EXPECT_EQ(l.substr(l.find(' ') + 1, 5), "B0 11") << l;
  EXPECT_EQ(out.front(), "480 B0 11 100");
  EXPECT_EQ(out[1], "502 B0 11 99");  // 480 + 160 × 1 div 7
  EXPECT_EQ(out[out.size() - 2], "1920 B0 11 30");
  EXPECT_EQ(out.back(), "2399 B0 11 127");
}

TEST(FamilyExpression, AFadeSteeperThanItsTicksKeepsItsValuesInOrder) {
  // 120 down by 2 every 120 ticks to 104 at 1440, then to 20 three ticks
  // later: of the values in between, 76..49 fall on 1441 and 48..21 on
  // 1442 (those of 1440 itself give way to the written event). A tick's
  // last value is the one the channel keeps, so the fade must stay in the
  // order it was written.
  std::vector<Abs> in;
  for (int k = 0; k <= 8; ++k) in.push_back(Cc(480 + 120 * k, 11, 120 - 2 * k));
  in.push_back(Cc(1443, 11, 20));
  in.push_back({2400, 0x90, 60, 90});
  in.push_back({2880, 0x80, 60, 0});
  const Lines out = Controls(RunProgram(48, in));
  Lines want;
  for (int v = 120; v >= 20; --v)
    if (v > 103 || v < 77) want.push_back("B0 11 " + std::to_string(v));
  want.push_back("B0 11 127");
  Lines got;
  for (const std::string& l : out) got.push_back(l.substr(l.find(' ') + 1));
  EXPECT_EQ(got, want);
  // The last value of each tick, where the channel stays until the next.
  ASSERT_EQ(out.size(), want.size());
  EXPECT_EQ(out[17 + 27], "1441 B0 11 49");
  EXPECT_EQ(out[17 + 55], "1442 B0 11 21");
}

TEST(FamilyExpression, ShortOrFewFallsAreNoLongFades) {
  for (auto [events, spacing] : {std::pair<int, int64_t>{10, 80}, {7, 240}}) {
    const Lines out = Controls(RunProgram(48, Fade(events, spacing)));
    ASSERT_EQ(out.size(), size_t(events)) << events;
    for (const std::string& l : out) EXPECT_EQ(l.substr(l.find(' ') + 1, 5), "B0 13") << l;
  }
}

TEST(FamilyExpression, OnlyStringsKeepTheirLongFades) {
  // The string fade of the test above on a wind channel: no inserts, and
  // every event limited and mapped onto the wind floor.
  const Lines out = Controls(RunProgram(56, Fade(10, 160)));
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out.front(), "480 B0 11 110");
  EXPECT_EQ(out.back(), "1920 B0 11 68");
}

TEST(FamilyExpression, LimiterAndMapping) {
  const ProgramCase cases[] = {
      {"a dip that recovers within 60 ticks is dropped", 21,
       {Cc(480, 11, 100), Cc(500, 11, 40), Cc(540, 11, 95)},
       {"480 B0 11 110", "540 B0 11 107"}},
      {"a dip that comes back to 10 below is dropped", 21,
       {Cc(480, 11, 100), Cc(500, 11, 40), Cc(540, 11, 90)},
       {"480 B0 11 110", "540 B0 11 104"}},
      {"a dip that comes back to 11 below is limited", 21,
       {Cc(480, 11, 100), Cc(500, 11, 40), Cc(540, 11, 89)},
       {"480 B0 11 110", "500 B0 11 108", "540 B0 11 103"}},
      {"a fall of 100 in 240 ticks is limited to 50, then to 1", 21,
       {Cc(480, 11, 120), Cc(720, 11, 20), Cc(721, 11, 20)},
       {"480 B0 11 122", "720 B0 11 92", "721 B0 11 91"}},
      {"winds map 127, 64, 0 to 127, 88, 50", 56,
       {Cc(480, 11, 127), Cc(4800, 11, 64), Cc(9600, 11, 0)},
       {"480 B0 11 127", "4800 B0 11 88", "9600 B0 11 50"}},
      {"strings turn 127, 100, 0 into controller 13 at 0, 34, 127", 48,
       {Cc(480, 11, 127), Cc(4800, 11, 100), Cc(9600, 11, 0)},
       {"480 B0 13 0", "4800 B0 13 34", "9600 B0 13 127"}},
      {"the choir's floor is 40", 52, {Cc(480, 11, 127), Cc(9600, 11, 0)},
       {"480 B0 11 127", "9600 B0 11 40"}},
      {"other controllers and families are left", 0,
       {Cc(480, 11, 100), Cc(500, 11, 10), Cc(510, 7, 10)},
       {"480 B0 11 100", "500 B0 11 10", "510 B0 7 10"}},
      {"controller 7 on strings is left", 48, {Cc(480, 7, 10)}, {"480 B0 7 10"}},
  };
  for (const ProgramCase& c : cases)
    EXPECT_EQ(Controls(RunProgram(c.program, c.in)), c.want) << c.name;
}

}  // namespace
}  // namespace vektest
