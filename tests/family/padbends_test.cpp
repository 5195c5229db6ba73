// Pad pitch-bend rendering. At 500 ticks per quarter and the default tempo
// one tick is one millisecond.
#include "midi/family/padbends.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/family/steptest.h"

namespace vektest {
namespace {

using vek::TArrayEventi;

constexpr int32_t kPpq = 500;

TArrayEventi Render(TArrayEventi t, int32_t ppq = kPpq) {
  vek::RenderPadBends(t, Only(0), {}, ppq);
  return t;
}

// The bends of channel 0 between two ticks (from inclusive, to exclusive).
std::vector<int> BendsBetween(const TArrayEventi& t, int64_t from, int64_t to) {
  std::vector<int> out;
  for (const auto& e : t)
    if (vek::IsPitchBend(e) && e.Channel == 0 && e.Tick >= from && e.Tick < to)
      out.push_back(vek::BendOffset(e));
  return out;
}

int Deepest(const std::vector<int>& v) {
  int d = 0;
  for (int x : v) d = std::max(d, std::abs(x));
  return d;
}

TEST(PadBends, SmallBendsLeaveTheChannelAsItIs) {
  TArrayEventi t = Track({On(0, 0, 60), Bend(500, 0, 100), Bend(600, 0, -100), Off(1000, 0, 60),
                          On(0, 1, 60), Bend(500, 1, 3000), Off(1000, 1, 60)});
  TArrayEventi sorted = t;
  vek::SortEvents(sorted);
  EXPECT_EQ(Describe(Render(t)), Describe(sorted));
}

TEST(PadBends, PlateausBecomeNotesAndBendsAreCentred) {
  struct Case { int offset; std::vector<std::string> notes; size_t centredAt1000; };
  const Case cases[] = {
      // +2 semitones from the middle: a second note a whole tone up.
      {8191, {"0 on 60", "1000 off 60", "1000 on 62", "2000 off 62"}, 2},
      // +1.6 is no plateau: the stretch joins the note's own pitch.
      {6554, {"0 on 60", "2000 off 60"}, 1},
      {-8192, {"0 on 60", "1000 off 60", "1000 on 58", "2000 off 58"}, 2},
  };
  for (const Case& c : cases) {
    TArrayEventi t = Render(Track({On(0, 0, 60), Bend(1000, 0, c.offset), Off(2000, 0, 60)}));
    EXPECT_EQ(Notes(t, 0), c.notes) << c.offset;
    // The bend itself, and the end of the first plateau's vibrato.
    EXPECT_EQ(BendsBetween(t, 1000, 1001), std::vector<int>(c.centredAt1000, 0)) << c.offset;
    // Every plateau gets a vibrato over its last two thirds.
    EXPECT_TRUE(BendsBetween(t, 0, 333).empty());
    EXPECT_FALSE(BendsBetween(t, 1334, 2000).empty());
  }
}

TEST(PadBends, AdjacentSegmentsOfOnePitchMakeOnePlateau) {
  TArrayEventi t = Render(Track({On(0, 0, 60), Bend(500, 0, 8191), Bend(1000, 0, 8000),
                                 Bend(1500, 0, 0), Off(2000, 0, 60)}));
  EXPECT_EQ(Notes(t, 0), (std::vector<std::string>{"0 on 60", "500 off 60", "500 on 62",
                                                   "1500 off 62", "1500 on 60", "2000 off 60"}));
}

TEST(PadBends, VibratoNeedsMoreThan450MsAndNoOtherNote) {
  // A bend elsewhere makes the channel a bent one.
  auto with = [](std::vector<vek::TEventoMidi> ev) {
    ev.push_back(Bend(5000, 0, 3000));
    ev.push_back(Bend(5001, 0, 0));
    return Track(ev);
  };
  EXPECT_TRUE(BendsBetween(Render(with({On(0, 0, 60), Off(450, 0, 60)})), 0, 460).empty());
  EXPECT_FALSE(BendsBetween(Render(with({On(0, 0, 60), Off(451, 0, 60)})), 0, 460).empty());
  // Another note overlapping the last two thirds: none for either.
  TArrayEventi both = Render(with({On(0, 0, 60), On(700, 0, 64), Off(1000, 0, 60),
                                   Off(1500, 0, 64)}));
  EXPECT_TRUE(BendsBetween(both, 0, 1500).empty());
  // A note that ended before the last two thirds began does not count.
  TArrayEventi before = Render(with({On(0, 0, 64), Off(300, 0, 64), On(100, 0, 60),
                                     Off(1000, 0, 60)}));
  EXPECT_FALSE(BendsBetween(before, 400, 1000).empty());
}

TEST(PadBends, VibratoStaysWithinTwelveCentsAtTheRangeInForce) {
  for (int range : {2, 12}) {
    TArrayEventi t = Render(Join({RangeRpn(0, 0, range),
                                  {Bend(0, 0, 0), On(0, 0, 60), Off(3000, 0, 60),
                                   Bend(5000, 0, 3000)}}));
    const std::vector<int> vib = BendsBetween(t, 1, 3000);
    ASSERT_GT(vib.size(), 100u);
    // 12 cents, with the swing of a quarter: at most 15 cents.
    const int limit = 15 * 8192 / (100 * range) + 1;
    EXPECT_LE(Deepest(vib), limit) << range;
    EXPECT_GE(Deepest(vib), limit / 2) << range;
    // Its deepest step: 14.7 cents, 12 cents grown by the swing near a crest.
    EXPECT_EQ(Deepest(vib), range == 2 ? 602 : 100) << range;
  }
}

TEST(PadBends, NotesWithoutANoteOffOrLengthKeepTheirPitch) {
  TArrayEventi t = Render(Track({On(0, 0, 60), Bend(500, 0, 8191), On(3000, 0, 70),
                                 Off(3000, 0, 70)}));
  EXPECT_EQ(Notes(t, 0), (std::vector<std::string>{"0 on 60", "3000 on 70", "3000 off 70"}));
  EXPECT_EQ(BendOffsets(t, 0), std::vector<int>{0});
}

TEST(PadBends, APlateauNoteNeverLeavesTheKeyRange) {
  TArrayEventi t = Render(Join({RangeRpn(0, 0, 24),
                                {On(0, 0, 120), Bend(1000, 0, 8191), Off(2000, 0, 120)}}));
  EXPECT_EQ(Notes(t, 0), (std::vector<std::string>{"0 on 120", "1000 off 120", "1000 on 127",
                                                   "2000 off 127"}));
}

}  // namespace
}  // namespace vektest

namespace vektest {
namespace {

// A note of almost three hours gets one minute of vibrato at most, and the
// run's budget bounds what the whole channel gains.
TEST(PadBends, GeneratedEventsAreCapped) {
  const int64_t hours = int64_t(10'000'000);
  TArrayEventi t = Render(Track({On(0, 0, 60), Off(hours, 0, 60), Bend(hours + 1, 0, 3000)}));
  EXPECT_LE(BendsBetween(t, 0, hours + 1).size(), 4097u);
  vek::TEventBudget budget{100};
  TArrayEventi b = Track({On(0, 0, 60), Bend(1000, 0, 8191), Off(2000, 0, 60), On(3000, 0, 60),
                          Off(5000, 0, 60)});
  vek::RenderPadBends(b, Only(0), {}, kPpq, &budget);
  EXPECT_GE(budget.Left, 0);
  EXPECT_LE(b.size(), 5u + 100u);
  // The plateau notes came first; the vibratos that did not fit were left
  // out. The bend still holds the second note a whole tone up.
  EXPECT_EQ(Notes(b, 0), (std::vector<std::string>{"0 on 60", "1000 off 60", "1000 on 62",
                                                   "2000 off 62", "3000 on 62", "5000 off 62"}));
}

// Channels are rendered 0 to 15 from one budget. Centring a channel's
// bends without the notes that play its bent stretches would sound them a
// tone low: a channel whose notes do not fit keeps its bends as written.
TEST(PadBends, AChannelWhosePlateauNotesDoNotFitStaysAsWritten) {
  vek::TEventBudget budget{2};
  TArrayEventi t = Track({On(0, 0, 60), Bend(1000, 0, 8191), Off(2000, 0, 60), On(0, 1, 60),
                          Bend(1000, 1, 8191), Off(2000, 1, 60)});
  vek::TChannelMask both{};
  both[0] = both[1] = true;
  vek::RenderPadBends(t, both, {}, kPpq, &budget);
  EXPECT_EQ(Notes(t, 0), (std::vector<std::string>{"0 on 60", "1000 off 60", "1000 on 62",
                                                   "2000 off 62"}));
  EXPECT_EQ(Notes(t, 1), (std::vector<std::string>{"0 on 60", "2000 off 60"}));
  EXPECT_EQ(BendOffsets(t, 1), std::vector<int>{8191});
}

// A pad line played with the bend: C held a whole tone up, the bend let go
// just as D is struck. C's first plateau is a D that ends where the real D
// starts; it must end before that strike, not cut it. Later in the same
// bar C's own pitch comes back as a plateau while D still sounds: two
// keys, no collision.
TEST(PadBends, APlateauOnTheKeyOfTheNextStrikeEndsBeforeIt) {
  TArrayEventi t = Render(Track({Bend(0, 0, 8191), On(0, 0, 60), Bend(1000, 0, 0),
                                 On(1000, 0, 62), Off(2000, 0, 60), Off(3000, 0, 62)}));
  EXPECT_EQ(Notes(t, 0), (std::vector<std::string>{"0 on 62", "1000 off 62", "1000 on 62",
                                                   "1000 on 60", "2000 off 60", "3000 off 62"}));
}

// A note swells up a whole tone and back, and the same key is struck again
// as it ends: its last plateau note must end before the new strike, or
// the strike would be cut at once.
TEST(PadBends, ALastPlateauEndsBeforeTheSameKeyStruckAgain) {
  TArrayEventi t = Render(Track({On(0, 0, 60), Bend(300, 0, 8191), Bend(600, 0, 0),
                                 Off(1000, 0, 60), On(1000, 0, 60), Off(2000, 0, 60)}));
  EXPECT_EQ(Notes(t, 0), (std::vector<std::string>{"0 on 60", "300 off 60", "300 on 62",
                                                   "600 off 62", "600 on 60", "1000 off 60",
                                                   "1000 on 60", "2000 off 60"}));
}

}  // namespace
}  // namespace vektest
