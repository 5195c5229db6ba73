#include "midi/family/bassbends.h"

#include <gtest/gtest.h>

#include "tests/family/notes_util.h"

namespace vek {
namespace {

using namespace vektest;

TEventoMidi BendEvent(int64_t tick, int ch, int offset, int32_t order) {
  const int v = offset + 8192;
  return Ev(tick, 0xE0, uint8_t(ch), uint8_t(v & 127), uint8_t(v >> 7), order);
}

struct Result {
  std::vector<std::string> Notes;
  std::vector<int> Bends;
  int32_t Count = 0;
};

Result Repitch(const std::vector<TestNote>& notes, std::vector<std::pair<int64_t, int>> bends,
               int range = 2, uint8_t origin = 0) {
  TArrayEventi t;
  t.push_back(Ev(0, 0xB0, 3, 101, 0, -3));
  t.push_back(Ev(0, 0xB0, 3, 100, 0, -2));
  t.push_back(Ev(0, 0xB0, 3, 6, uint8_t(range), -1));
  for (auto [tick, offset] : bends) {
    t.push_back(BendEvent(tick, 3, offset, int32_t(t.size()) + 1000));
    t.back().Origin = origin;
  }
  AddNotes(t, 3, notes);
  Result r;
  SortEvents(t);
  t = Checked(t, [&](TArrayEventi& x) { RepitchBentBass(x, MaskOf({3}), r.Count, kMsTempo, 480); });
  r.Notes = NotesOf(t, 3);
  for (const auto& e : t)
    if (e.Status == 0xE0) r.Bends.push_back(e.Data2 * 128 + e.Data1 - 8192);
  return r;
}

TEST(RepitchBentBass, NotesHeldOnAnotherSemitone) {
  struct Case {
    const char* name;
    std::vector<TestNote> notes;
    std::vector<std::pair<int64_t, int>> bends;
    int range;
    std::vector<std::string> wantNotes;
    std::vector<int> wantBends;
    int count;
  };
  const Case cases[] = {
      {"bent up a tone after 300 ms of 1000", {{0, 40, 1000}}, {{300, 8191}}, 2,
       {"0 42 1000 100"}, {0}, 2},
      {"bent after 450 ms: pitch stays", {{0, 40, 1000}}, {{450, 8191}}, 2,
       {"0 40 1000 100"}, {0}, 1},
      {"exactly 60 %: re-pitched", {{0, 40, 1000}}, {{400, 8191}}, 2, {"0 42 1000 100"}, {0}, 2},
      {"120 stays", {{0, 40, 1000}}, {{300, 120}}, 2, {"0 40 1000 100"}, {120}, 0},
      {"-120 stays", {{0, 40, 1000}}, {{300, -120}}, 2, {"0 40 1000 100"}, {-120}, 0},
      {"121 is centred", {{0, 40, 1000}}, {{300, 121}}, 2, {"0 40 1000 100"}, {0}, 1},
      {"-121 is centred", {{0, 40, 1000}}, {{300, -121}}, 2, {"0 40 1000 100"}, {0}, 1},
      {"half a semitone adds no dwell", {{0, 40, 1000}}, {{100, 2048}}, 2, {"0 40 1000 100"}, {0}, 1},
      {"a 0.3 semitone bend still counts", {{0, 40, 1000}}, {{100, -1229}}, 2,
       {"0 40 1000 100"}, {0}, 1},
      {"segments below 200 ms add nothing",
       {{0, 40, 1000}}, {{0, 8191}, {199, 0}, {398, 8191}, {597, 0}, {796, 8191}}, 2,
       {"0 40 1000 100"}, {0, 0, 0, 0, 0}, 3},
      {"range 12: down an octave", {{0, 52, 1000}}, {{100, -8192}}, 12, {"0 40 1000 100"}, {0}, 2},
      {"never above 127", {{0, 127, 1000}}, {{100, 8191}}, 2, {"0 127 1000 100"}, {0}, 1},
      // Both overlapping strikes find their note-offs, so both are re-pitched
      // (the test reads each note up to the first note-off of its key).
      {"first in, first out pairing",
       {{0, 40, 1000}, {100, 40, 1100}}, {{50, 8191}}, 2, {"0 42 1000 100", "100 42 1000 100"},
       {0}, 3},
  };
  for (const Case& c : cases) {
    const Result r = Repitch(c.notes, c.bends, c.range);
    EXPECT_EQ(r.Notes, c.wantNotes) << c.name;
    EXPECT_EQ(r.Bends, c.wantBends) << c.name;
    EXPECT_EQ(r.Count, c.count) << c.name;
  }
}

TEST(RepitchBentBass, ChannelWithoutBendsKeepsItsPitches) {
  const Result r = Repitch({{0, 40, 1000}, {1000, 41, 2000}}, {});
  EXPECT_EQ(r.Notes, (std::vector<std::string>{"0 40 1000 100", "1000 41 2000 100"}));
  EXPECT_EQ(r.Count, 0);
}

TEST(RepitchBentBass, ChainBendsKeepTheirValues) {
  const Result r = Repitch({{0, 42, 100}, {100, 42, 600}}, {{0, -8192}, {100, 0}}, 2,
                           kOriginLegatoChain);
  EXPECT_EQ(r.Bends, (std::vector<int>{-8192, 0}));
  EXPECT_EQ(r.Count, 0);
}

TEST(RepitchBentBass, RepitchedNoteEndsASoundingNoteOfItsKey) {
  // A 42 sounds until 500; the 40 bent a tone up from 50 becomes a 42 at
  // 0, so the sounding 42 ends there rather than cutting it short at 500.
  const Result r = Repitch({{-500, 42, 500}, {0, 40, 1000}}, {{50, 8191}});
  EXPECT_EQ(r.Notes, (std::vector<std::string>{"-500 42 0 100", "0 42 1000 100"}));
}

TEST(RepitchBentBass, ANoteRepitchedAwayNoLongerHoldsItsOldKey) {
  // Both notes sound a semitone up: the 60 becomes a 61 first, so the 59
  // that becomes a 60 while it sounds collides with nothing and the 61
  // keeps its whole length.
  const Result r = Repitch({{0, 60, 1000}, {500, 59, 1500}}, {{0, 4096}});
  EXPECT_EQ(r.Notes, (std::vector<std::string>{"0 61 1000 100", "500 60 1500 100"}));
  EXPECT_EQ(r.Count, 3);
}

TEST(RepitchBentBass, ARepitchedNoteNeverRunsIntoAStrikeOfItsNewKey) {
  struct Case {
    const char* name;
    std::vector<TestNote> notes;
    std::vector<std::pair<int64_t, int>> bends;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // The 40 becomes a 42 and would still sound when the written 42 starts.
      {"a written strike of the new key", {{0, 40, 1000}, {900, 42, 1500}}, {{0, 8191}, {1000, 0}},
       {"0 42 900 100", "900 42 1500 100"}},
      // The 40 (bent a tone, then a semitone) and the 41 (mostly bent a
      // semitone) both become 42s: the first ends where the second starts.
      {"two notes re-pitched to one key", {{0, 40, 1000}, {500, 41, 1500}},
       {{0, 8191}, {700, 4096}}, {"0 42 500 100", "500 42 1500 100"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Repitch(c.notes, c.bends).Notes, c.want) << c.name;
}

}  // namespace
}  // namespace vek
