/*
 * Checks three in-place clean-up steps for guitar pitch bends: centring excursions that go too
 * wide, centring very small ones, and snapping, halving or steadying the rest according to depth,
 * hold and wobble. Each test builds a short event list, runs one step under a channel mask and
 * compares the bend offsets that remain. Offsets count from the centre and 8192 of them span the
 * bend range, so at the default range of two semitones one semitone is 4096. The expected lists
 * are as long as the lists of bends put in, because these steps rewrite values and keep the
 * events.
 */
#include "midi/family/guitarbendcleanup.h"

#include <gtest/gtest.h>

#include "tests/family/steptest.h"

namespace vektest {
namespace {

using vek::TArrayEventi;

// A rise to peak and back on channel 0, after an optional range setting.
TArrayEventi Excursion(int range, int peak) {
  std::vector<vek::TEventoMidi> head;
  // A range of 0 writes no setting, so the excursion is measured at the default two semitones,
  // where even a full bend stays below the wide limit.
  if (range > 0) head = RangeRpn(0, 0, range);
  return Join({head, {Bend(10, 0, 0), Bend(20, 0, peak / 2), Bend(30, 0, peak), Bend(40, 0, 0)}});
}

TEST(GuitarBendCleanup, WideExcursionsAreCentredPastThreeAndAHalfSemitones) {
  // Range 12 gives 8192 / 12 = 682.67 steps a semitone, which puts the limit at 2389.3: 2389 stays
  // and 2400 is centred.
  struct Case { int range, peak; bool centred; };
  // At range 8, 3584 steps are exactly 3.5 semitones.
  for (const Case& c : {Case{0, 8191, false}, Case{12, 2400, true}, Case{12, 2389, false},
                        Case{0, -8192, false}, Case{12, -2400, true}, Case{8, 3584, false},
                        Case{8, 3585, true}}) {
    TArrayEventi t = Excursion(c.range, c.peak);
    vek::FlattenWideGuitarBends(t, Only(0));
    const std::vector<int> want = c.centred ? std::vector<int>{0, 0, 0, 0}
                                            : std::vector<int>{0, c.peak / 2, c.peak, 0};
    EXPECT_EQ(BendOffsets(t, 0), want) << c.range << " " << c.peak;
  }
}

TEST(GuitarBendCleanup, DataEntryOfZeroKeepsTheRange) {
  // 2400 is 3.52 semitones at range 12 but only 0.59 at range 2, so the centred result shows that
  // the zero did not reset the range.
  TArrayEventi t = Join({RangeRpn(0, 0, 12), RangeRpn(1, 0, 0),
                         {Bend(10, 0, 2400), Bend(20, 0, 0)}});
  vek::FlattenWideGuitarBends(t, Only(0));
  EXPECT_EQ(BendOffsets(t, 0), (std::vector<int>{0, 0}));
  // Data entry for another parameter changes nothing either.
  TArrayEventi u = Join({{Cc(0, 0, 101, 0), Cc(0, 0, 100, 1), Cc(0, 0, 6, 12)},
                         {Bend(10, 0, 2400), Bend(20, 0, 0)}});
  vek::FlattenWideGuitarBends(u, Only(0));
  EXPECT_EQ(BendOffsets(u, 0), (std::vector<int>{2400, 0}));
}

TEST(GuitarBendCleanup, TinyExcursionsAreCentredUpToAQuarterSemitone) {
  // The limit itself still counts as tiny: at range 2 a quarter semitone is 1024 steps, and -1024
  // is centred. At range 12 it is 170.7, between 170 and 171.
  struct Case { int range, peak; bool centred; };
  for (const Case& c : {Case{0, 1000, true}, Case{0, 1100, false}, Case{12, 170, true},
                        Case{12, 171, false}, Case{0, -1024, true}}) {
    TArrayEventi t = Excursion(c.range, c.peak);
    vek::FlattenTinyGuitarBends(t, Only(0));
    const std::vector<int> want = c.centred ? std::vector<int>{0, 0, 0, 0}
                                            : std::vector<int>{0, c.peak / 2, c.peak, 0};
    EXPECT_EQ(BendOffsets(t, 0), want) << c.range << " " << c.peak;
  }
}

TEST(GuitarBendCleanup, HeldBendsSnapToTheSemitone) {
  struct Case { int peak, hold; std::vector<int> want; };
  const Case cases[] = {
      {3900, 60, {0, 4096, 0}},  // 95 cents held 60 ticks: one semitone
      {3900, 30, {0, 3900, 0}},  // held too briefly
      {2900, 60, {0, 4096, 0}},  // 71 cents
      {2500, 60, {0, 2500, 0}},  // 61 cents: too far from a semitone
      {2663, 60, {0, 4096, 0}},  // 65.01 cents: just deep enough
      {2662, 60, {0, 2662, 0}},  // 64.99 cents
      {-3900, 60, {0, -4096, 0}},
  };
  for (const Case& c : cases) {
    TArrayEventi t = Track({Bend(0, 0, 0), Bend(100, 0, c.peak), Bend(100 + c.hold, 0, 0)});
    vek::QuantiseGuitarBends(t, Only(0), 40);
    EXPECT_EQ(BendOffsets(t, 0), c.want) << c.peak << " held " << c.hold;
  }
}

// 1500 is 36.6 cents and 2000 is 48.8, on either side of the limit. Both are too shallow to snap,
// so halving is the only change that can show, and it scales the dips along with the tops.
TEST(GuitarBendCleanup, SmallWobblesAreHalvedOnlyAboveFortyCents) {
  TArrayEventi small = Track({Bend(0, 0, 1500), Bend(20, 0, 300), Bend(40, 0, 1500),
                              Bend(60, 0, 300), Bend(80, 0, 0)});
  vek::QuantiseGuitarBends(small, Only(0), 40);
  EXPECT_EQ(BendOffsets(small, 0), (std::vector<int>{1500, 300, 1500, 300, 0}));
  TArrayEventi larger = Track({Bend(0, 0, 2000), Bend(20, 0, 400), Bend(40, 0, 2000),
                               Bend(60, 0, 400), Bend(80, 0, 0)});
  vek::QuantiseGuitarBends(larger, Only(0), 40);
  EXPECT_EQ(BendOffsets(larger, 0), (std::vector<int>{1000, 200, 1000, 200, 0}));
}

TEST(GuitarBendCleanup, ASignChangeCutsTwoExcursionsAndAnOpenOneEndsAfterTheHold) {
  TArrayEventi t = Track({Bend(0, 0, 3900), Bend(60, 0, -3900), Bend(120, 0, 0)});
  vek::QuantiseGuitarBends(t, Only(0), 40);
  EXPECT_EQ(BendOffsets(t, 0), (std::vector<int>{4096, -4096, 0}));
  // Still bent at the channel's end: it counts as held for minHold.
  TArrayEventi open = Track({Bend(0, 0, 0), Bend(100, 0, 3900)});
  vek::QuantiseGuitarBends(open, Only(0), 40);
  EXPECT_EQ(BendOffsets(open, 0), (std::vector<int>{0, 4096}));
}

TEST(GuitarBendCleanup, AWobblingHeldBendIsSteadied) {
  // Held about one semitone, sinking to 3000 between its tops four times.
  TArrayEventi t = Track({Bend(0, 0, 4096), Bend(20, 0, 3000), Bend(40, 0, 4096),
                          Bend(60, 0, 3000), Bend(80, 0, 4096), Bend(100, 0, 3000),
                          Bend(120, 0, 4096), Bend(140, 0, 0)});
  vek::QuantiseGuitarBends(t, Only(0), 40);
  // r = 3000/4096 = 0.732 becomes 1 - 0.4 * 0.268 = 0.893: 3658.
  EXPECT_EQ(BendOffsets(t, 0),
            (std::vector<int>{4096, 3658, 4096, 3658, 4096, 3658, 4096, 0}));
}

TEST(GuitarBendCleanup, SteadyingNeedsFourTurnsOnTop) {
  // Counted from the first rise: four turns steady the bend, three do not.
  struct Case { std::vector<int> in, want; };
  // Before its return to the centre the first row moves up, down, up, down, up, which makes four
  // changes of direction; the second stops one move earlier, with three.
  const Case cases[] = {
      {{4096, 3000, 4096, 3000, 4096, 0}, {4096, 3658, 4096, 3658, 4096, 0}},
      {{4096, 3000, 4096, 3000, 0}, {4096, 3000, 4096, 3000, 0}},
  };
  for (const Case& c : cases) {
    std::vector<vek::TEventoMidi> ev;
    for (size_t k = 0; k < c.in.size(); ++k) ev.push_back(Bend(int64_t(20 * k), 0, c.in[k]));
    TArrayEventi t = Track(ev);
    vek::QuantiseGuitarBends(t, Only(0), 40);
    EXPECT_EQ(BendOffsets(t, 0), c.want) << c.in.size();
  }
}

TEST(GuitarBendCleanup, OtherChannelsAreLeftAlone) {
  TArrayEventi t = Track({Bend(0, 1, 1000), Bend(10, 1, 0), Bend(0, 9, 1000), Bend(10, 9, 0)});
  vek::TChannelMask all{};
  all.fill(true);
  // Both calls use the same track. 1000 is tiny at the default range, so the first call leaves it
  // only because the mask excludes channel 1. The second mask includes channel 9, whose bends
  // still stay, as the step passes over the drum channel.
  vek::TChannelMask one = Only(0);
  vek::FlattenTinyGuitarBends(t, one);
  EXPECT_EQ(BendOffsets(t, 1), (std::vector<int>{1000, 0}));
  vek::FlattenTinyGuitarBends(t, all);
  EXPECT_EQ(BendOffsets(t, 1), (std::vector<int>{0, 0}));
  EXPECT_EQ(BendOffsets(t, 9), (std::vector<int>{1000, 0}));
}

}  // namespace
}  // namespace vektest
