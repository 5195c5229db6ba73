// The guitar sub-passes of the family corrections, on tracks built in code.
// At 500 ticks per quarter and the default tempo one tick is one millisecond.
#include <gtest/gtest.h>

#include "midi/family/guitarattacks.h"
#include "midi/family/guitarexpression.h"
#include "midi/family/shallowguitarbends.h"
#include "tests/family/steptest.h"

namespace vektest {
namespace {

using vek::TArrayEventi;

constexpr int32_t kPpq = 500;
// Left empty so that the default tempo holds throughout; a tempo entry here would break the tests'
// reading of ticks as milliseconds.
const vek::TTempoMap kNoTempo;

// ---- Clean-guitar bend runs -----------------------------------------------

struct TRun {
  // What a sub-pass leaves behind: the track it edited in place and the number of corrections it
  // reported. The wrappers below initialise only the track, so the count starts from its default
  // of 0.
  TArrayEventi Track;
  int32_t Count = 0;
};

TRun Drop(TArrayEventi t) {
  TRun r{std::move(t)};
  vek::DropShallowGuitarBends(r.Track, Only(0), kNoTempo, kPpq, r.Count);
  return r;
}

// Pins both limits of a run on channel 0: it stays only if it reaches 65 cents and lasts 300 ms,
// so a full bend of 299 ms still goes.
TEST(ShallowGuitarBends, RunsAreDroppedWhenShallowOrQuick) {
  struct Case { int peak, ms; bool dropped; };
  const Case cases[] = {
      {250, 1000, false},  // never off centre
      {2663, 300, false},  // 65.01 cents for 300 ms
      {2663, 299, true},
      {2662, 1000, true},  // 64.99 cents
      {8191, 299, true},
      {-8192, 300, false},
  };
  for (const Case& c : cases) {
    // The run lasts from 10 to 10 + ms. The 100 before it is too close to the centre to belong to
    // it, and the last bend at 2000 lies outside. A dropped run takes its closing return to the
    // centre along, which leaves just 100 and the final 0.
    TRun r = Drop(Track({Bend(0, 0, 100), Bend(10, 0, c.peak / 2), Bend(20, 0, c.peak),
                         Bend(10 + c.ms, 0, 0), Bend(2000, 0, 0)}));
    const std::vector<int> kept = c.dropped ? std::vector<int>{100, 0}
                                            : std::vector<int>{100, c.peak / 2, c.peak, 0, 0};
    EXPECT_EQ(BendOffsets(r.Track, 0), kept) << c.peak << " " << c.ms;
    EXPECT_EQ(r.Count, c.dropped ? 1 : 0);
  }
}

TEST(ShallowGuitarBends, AnOpenRunStaysAndTheLastRangeMeasuresEveryRun) {
  // This run does not come back to the centre, so it has no end to measure and is kept although
  // 400 is only about 10 cents.
  TRun open = Drop(Track({Bend(0, 0, 0), Bend(10, 0, 400), Bend(20, 0, 300)}));
  EXPECT_EQ(BendOffsets(open.Track, 0), (std::vector<int>{0, 400, 300}));
  EXPECT_EQ(open.Count, 0);
  // 1000 at range 2 is 24 cents, at range 12 146 cents: the late data entry
  // keeps the early run.
  TRun ranged = Drop(Join({{Bend(0, 0, 1000), Bend(400, 0, 0)}, RangeRpn(500, 0, 12)}));
  EXPECT_EQ(BendOffsets(ranged.Track, 0), (std::vector<int>{1000, 0}));
  TRun narrow = Drop(Track({Bend(0, 0, 1000), Bend(400, 0, 0)}));
  EXPECT_EQ(BendOffsets(narrow.Track, 0), std::vector<int>{});
  EXPECT_EQ(narrow.Count, 1);
}

TEST(ShallowGuitarBends, WithoutBendsTheTrackComesOutSorted) {
  // The note events are given out of time order, so the sorting shows. The run on channel 9 lasts
  // 1 ms and would be dropped as too quick on a melodic channel; the mask includes it, so it stays
  // because drums are passed over.
  TArrayEventi t = Track({On(10, 0, 60), Off(5, 0, 60), Bend(7, 9, 3000), Bend(8, 9, 0)});
  TArrayEventi sorted = t;
  vek::SortEvents(sorted);
  vek::TChannelMask all{};
  all.fill(true);
  int32_t count = 0;
  vek::DropShallowGuitarBends(t, all, kNoTempo, kPpq, count);
  EXPECT_EQ(Describe(t), Describe(sorted));  // the drum channel's run stays too
  EXPECT_EQ(count, 0);
}

// ---- Guitar modulation, sustain and bend placement -------------------------

TRun Clean(TArrayEventi t) {
  TRun r{std::move(t)};
  vek::CleanGuitarExpression(r.Track, Only(0), kNoTempo, kPpq, r.Count);
  return r;
}

// Modulation is multiplied by 0.35 and loses its fraction: 100 gives 35, 127 gives 44 (from 44.45)
// and 1 gives 0. Sustain values become 0 while the events stay, and channel 1 lies outside the
// mask.
TEST(GuitarExpression, ModulationIsScaledAndSustainReleased) {
  TRun r = Clean(Track({Cc(0, 0, 1, 0), Cc(1, 0, 1, 1), Cc(2, 0, 1, 100), Cc(3, 0, 1, 127),
                        Cc(4, 0, 64, 127), Cc(5, 0, 64, 0), Cc(6, 1, 1, 100)}));
  EXPECT_EQ(Describe(r.Track),
            (std::vector<std::string>{"0 B0 1 0", "1 B0 1 0", "2 B0 1 35", "3 B0 1 44",
                                      "4 B0 64 0", "5 B0 64 0", "6 B1 1 100"}));
}

TEST(GuitarExpression, AQuickRampIntoANoteBecomesOneBendAtItsStart) {
  // An earlier note sounds throughout, so no bend here falls in silence.
  auto ramp = [](int startMs) {
    // The bend of 100 at 600 is too small to start the ramp, so its length is startMs, measured
    // from the 1500 to the note at 1000. 300 ms is still quick and 301 is not.
    return Track({On(0, 0, 50), Bend(600, 0, 100), Bend(1000 - startMs, 0, 1500),
                  Bend(990, 0, 3000), Bend(995, 0, 4000), On(1000, 0, 60), Off(2000, 0, 50),
                  Off(2000, 0, 60)});
  };
  TRun quick = Clean(ramp(300));
  EXPECT_EQ(BendOffsets(quick.Track, 0), (std::vector<int>{100, 4000}));
  // As a wire value 4000 is 8192 + 4000 = 12192, or 95 * 128 + 32, hence data bytes 32 and 95. The
  // bend must sort ahead of the note-on at the same tick, or the note would start at the old
  // pitch.
  EXPECT_EQ(Describe(quick.Track)[2], "1000 E0 32 95");  // the bend of 4000, just before the note
  EXPECT_EQ(Describe(quick.Track)[3], "1000 90 60 100");
  EXPECT_EQ(quick.Count, 1);
  TRun slow = Clean(ramp(301));
  EXPECT_EQ(BendOffsets(slow.Track, 0), (std::vector<int>{100, 1500, 3000, 4000}));
  EXPECT_EQ(slow.Count, 0);
  // One large bend is no ramp.
  TRun single = Clean(Track({On(0, 0, 50), Bend(900, 0, 100), Bend(990, 0, 4000),
                             On(1000, 0, 60), Off(2000, 0, 50), Off(2000, 0, 60)}));
  EXPECT_EQ(BendOffsets(single.Track, 0), (std::vector<int>{100, 4000}));
  EXPECT_EQ(Describe(single.Track)[2], "990 E0 32 95");
}

TEST(GuitarExpression, BendsInSilenceWaitForTheNextNote) {
  // Both bends at 200 and 300 fall between the notes. Only the later one matters to the next note,
  // so a single bend of 2000 appears at 400, ahead of the note-on. Moving bends this way does not
  // add to the count.
  TRun r = Clean(Track({On(0, 0, 60), Off(100, 0, 60), Bend(200, 0, 1000), Bend(300, 0, 2000),
                        On(400, 0, 62), Off(500, 0, 62), Bend(600, 0, 0)}));
  EXPECT_EQ(Describe(r.Track),
            (std::vector<std::string>{"0 90 60 100", "100 80 60 0", "400 E0 80 79",
                                      "400 90 62 100", "500 80 62 0", "600 E0 0 64"}));
  EXPECT_EQ(r.Count, 0);
  // Trailing bends after the last note stay where they are.
  TRun trailing = Clean(Track({On(0, 0, 60), Off(100, 0, 60), Bend(600, 0, 3000)}));
  EXPECT_EQ(BendOffsets(trailing.Track, 0), (std::vector<int>{3000}));
}

TEST(GuitarExpression, LargeBendsUnderAChordAreCentred) {
  struct Case { int apartMs; int want; int count; };
  // Both notes sound at 100 in each case, so overlap alone does not make a chord: their onsets
  // must lie at most 30 ms apart. The bend event stays and only its value becomes 0.
  for (const Case& c : {Case{40, 3000, 0}, Case{31, 3000, 0}, Case{30, 0, 1}, Case{20, 0, 1}}) {
    TRun r = Clean(Track({On(0, 0, 60), On(c.apartMs, 0, 64), Bend(100, 0, 3000),
                          Off(500, 0, 60), Off(500, 0, 64)}));
    EXPECT_EQ(BendOffsets(r.Track, 0), std::vector<int>{c.want}) << c.apartMs;
    EXPECT_EQ(r.Count, c.count);
  }
  // One note sounding: left alone; a small bend under a chord too.
  TRun one = Clean(Track({On(0, 0, 60), Bend(100, 0, 3000), Off(500, 0, 60)}));
  EXPECT_EQ(BendOffsets(one.Track, 0), std::vector<int>{3000});
  TRun small = Clean(Track({On(0, 0, 60), On(0, 0, 64), Bend(100, 0, 250), Off(500, 0, 60),
                            Off(500, 0, 64)}));
  EXPECT_EQ(BendOffsets(small.Track, 0), std::vector<int>{250});
}

// ---- Bends across chord and legato attacks ---------------------------------

TRun Unbend(TArrayEventi t) {
  TRun r{std::move(t)};
  vek::UnbendGuitarAttacks(r.Track, Only(0), kNoTempo, kPpq, r.Count);
  return r;
}

// A chord at 1000 with a bend gesture: rising at 1000 - riseMs, held at
// 4000, back to the centre at 1000 + backMs.
TArrayEventi Gesture(int riseMs, int backMs, bool chord = true) {
  std::vector<vek::TEventoMidi> ev = {Bend(0, 0, 0), Bend(1000 - riseMs, 0, 2000),
                                      Bend(1000 - riseMs / 2, 0, 4000), On(1000, 0, 60),
                                      Bend(1000 + backMs, 0, 0), Off(3000, 0, 60)};
  // The second note starts 10 ms after the first, close enough to count as one chord. Both its
  // events are appended behind later ones, so the track has to be sorted before use.
  if (chord) ev.push_back(On(1010, 0, 64)), ev.push_back(Off(3000, 0, 64));
  TArrayEventi t = Track(ev);
  vek::SortEvents(t);
  return t;
}

TEST(GuitarAttacks, AGestureAroundAChordNoteIsRemoved) {
  TRun r = Unbend(Gesture(200, 100));
  // The two rising bends give way to one centre bend placed at the attack; the bend at 0 and the
  // return at 1100 account for the other zeros.
  EXPECT_EQ(BendOffsets(r.Track, 0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Describe(r.Track)[1], "1000 E0 0 64");
  EXPECT_EQ(Describe(r.Track)[2], "1000 90 60 100");
  EXPECT_EQ(r.Count, 1);  // the second chord note finds the gesture marked
  // Each of the next three breaks one condition: the return comes 350 ms after the note, the rise
  // starts 301 ms before it, or the note has neither a chord partner nor an earlier note to be
  // legato with.
  TRun late = Unbend(Gesture(200, 350));
  EXPECT_EQ(BendOffsets(late.Track, 0), (std::vector<int>{0, 2000, 4000, 0}));
  TRun early = Unbend(Gesture(301, 100));
  EXPECT_EQ(BendOffsets(early.Track, 0), (std::vector<int>{0, 2000, 4000, 0}));
  TRun single = Unbend(Gesture(200, 100, false));
  EXPECT_EQ(BendOffsets(single.Track, 0), (std::vector<int>{0, 2000, 4000, 0}));
  EXPECT_EQ(single.Count, 0);
}

TEST(GuitarAttacks, TheHeldBendMayComeWithinTwentyMsAfterTheNote) {
  struct Case { int afterMs; bool removed; };
  for (const Case& c : {Case{10, true}, Case{20, true}, Case{25, false}}) {
    // The note at 100 ends 700 ms before the chord, too early for legato, so the chord alone
    // qualifies the attack. At the attack the bend is only 500, about 12 cents; the held 3000
    // arrives afterMs later, and beyond 20 ms the gesture is left whole.
    TRun r = Unbend(Track({Bend(0, 0, 0), On(100, 0, 55), Off(300, 0, 55), Bend(990, 0, 500),
                           On(1000, 0, 60), On(1000, 0, 64), Bend(1000 + c.afterMs, 0, 3000),
                           Bend(1200, 0, 0), Off(2000, 0, 60), Off(2000, 0, 64)}));
    const std::vector<int> want =
        c.removed ? std::vector<int>{0, 0, 0} : std::vector<int>{0, 500, 3000, 0};
    EXPECT_EQ(BendOffsets(r.Track, 0), want) << c.afterMs;
  }
}

TEST(GuitarAttacks, LegatoMeansEndingAtMost400MsBefore) {
  for (int gap : {400, 401}) {
    // The note at 1000 stands alone, so only the gap after the earlier note decides. At 400 ms the
    // 4000 is replaced by a centre bend and the return at 1100 stays, giving two zeros.
    TRun r = Unbend(Track({On(0, 0, 55), Off(1000 - gap, 0, 55), Bend(800, 0, 4000),
                           On(1000, 0, 60), Bend(1100, 0, 0), Off(2000, 0, 60)}));
    const std::vector<int> want = gap == 400 ? std::vector<int>{0, 0} : std::vector<int>{4000, 0};
    EXPECT_EQ(BendOffsets(r.Track, 0), want) << gap;
  }
}

}  // namespace
}  // namespace vektest
