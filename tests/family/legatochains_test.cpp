/*
 * Exercises the pass that turns a run of short, stepwise notes into one note at the run's last
 * pitch, with pitch bends sounding the earlier pitches. Chain builds a track from a list of notes,
 * and Bent runs the pass on it, replaces the caller's track with the result and answers it as
 * text, so a test can check either. Times in the lists count from the chain's start, while
 * expected texts are 1000 higher because of the shift in Chain.
 */
#include "midi/family/legatochains.h"

#include <gtest/gtest.h>

#include "tests/family/notes_util.h"

namespace vek {
namespace {

using namespace vektest;

// Times may go down to -1000, to put a note or bend ahead of the chain. A range of 0 writes no
// range messages, and the expected bends then follow a range of 2 semitones.
TArrayEventi Chain(const std::vector<TestNote>& notes, int range = 0,
                   std::vector<std::pair<int64_t, int>> bends = {}) {
  TArrayEventi t;
  if (range > 0) {
    t.push_back(Ev(-1000, 0xB0, 1, 101, 0));
    t.push_back(Ev(-1000, 0xB0, 1, 100, 0));
    t.push_back(Ev(-1000, 0xB0, 1, 6, uint8_t(range)));
  }
  // The 14-bit value is split into its low and high 7 bits: an offset of 250 gives 8442, sent as
  // 122 and 65.
  for (auto [tick, offset] : bends)
    t.push_back(Ev(tick, 0xE0, 1, uint8_t((offset + 8192) & 127), uint8_t((offset + 8192) >> 7)));
  // AddNotes numbers its events on from t.size(), so these take 0, 1, 2... to keep the keys
  // distinct and the controllers of one tick in the order 101, 100, 6.
  for (size_t i = 0; i < t.size(); ++i) t[i].Order = int32_t(i);
  AddNotes(t, 1, notes);
  for (auto& e : t) e.Tick += 1000;  // keep every tick positive
  return t;
}

// Controllers are left out of the answer, so cases with a range list only bends and notes. Checked
// also compares input and output against the family invariants.
std::vector<std::string> Bent(TArrayEventi& t, int32_t* count = nullptr) {
  int32_t n = 0;
  SortEvents(t);
  t = Checked(t, [&](TArrayEventi& x) { BendLegatoChains(x, MaskOf({1}), kMsTempo, 480, n); });
  if (count) *count = n;
  std::vector<std::string> out;
  for (const auto& e : t)
    if (e.Status != 0xB0) out.push_back(Describe(e));
  return out;
}

TEST(BendLegatoChains, TwoNotesBecomeOneBentNote) {
  // Pitch 62 lies two semitones below the kept 64, the whole range, so the offset is -8192, bytes
  // 0 0; bytes 0 64 centre the bend when 64 is due.
  TArrayEventi t = Chain({{0, 62, 120}, {130, 64, 400}});
  int32_t count = 0;
  EXPECT_EQ(Bent(t, &count), (std::vector<std::string>{"1000 E1 0 0", "1000 91 64 100",
                                                      "1130 E1 0 64", "1400 81 64 0"}));
  EXPECT_EQ(count, 1);
  // The input holds no bends, so each one found here was written by the pass and must carry its
  // origin.
  for (const auto& e : t) {
    if (e.Status == 0xE0) {
      EXPECT_EQ(e.Origin, kOriginLegatoChain);
    }
  }
  for (size_t i = 0; i < t.size(); ++i) EXPECT_LE(t[i].Order, int32_t(4 * t.size()));
}

TEST(BendLegatoChains, ChainsThatStayAsWritten) {
  struct Case {
    const char* name;
    std::vector<TestNote> notes;
    int range;
    std::vector<std::pair<int64_t, int>> bends;
  };
  // Several cases sit just past a limit whose last accepted value is in ChainsThatConvert: 161
  // against 160 ms, a gap of 31 against 30, a bend of 251 against 250. In the last case the
  // stretch ends at 130 and the other note starts at 99, which makes 31.
  const Case cases[] = {
      {"first note of 170 ms is not short", {{0, 62, 170}, {180, 64, 400}}, 0, {}},
      {"first note of 161 ms is not short", {{0, 62, 161}, {171, 64, 400}}, 0, {}},
      {"a step of three never links", {{0, 62, 120}, {130, 65, 400}}, 0, {}},
      {"a gap of 31 ms", {{0, 62, 120}, {151, 64, 400}}, 0, {}},
      {"range 1 refuses a tone", {{0, 60, 120}, {130, 62, 400}}, 1, {}},
      {"a note sounding on past the chain's start",
       {{-100, 50, 31}, {0, 62, 20}, {25, 64, 300}}, 0, {}},
      {"already bent by 251", {{0, 62, 120}, {130, 64, 400}}, 0, {{-50, 251}}},
      {"bent by -251 inside the chain", {{0, 62, 120}, {130, 64, 400}}, 0, {{60, -251}}},
      {"a note overlapping the stretch by 31 ms",
       {{0, 62, 120}, {99, 40, 200}, {130, 64, 400}}, 0, {}},
  };
  for (const Case& c : cases) {
    TArrayEventi t = Chain(c.notes, c.range, c.bends);
    SortEvents(t);
    const std::vector<std::string> before = Describe(t);
    int32_t count = 0;
    Bent(t, &count);
    EXPECT_EQ(Describe(t), before) << c.name;
    EXPECT_EQ(count, 0) << c.name;
  }
}

TEST(BendLegatoChains, ChainsThatConvert) {
  struct Case {
    const char* name;
    std::vector<TestNote> notes;
    int range;
    std::vector<std::pair<int64_t, int>> bends;
    std::vector<std::string> want;
  };
  // A bend already in force is added to the chain's own: 250 - 8192 + 8192 = 250, bytes 122 1, and
  // from the last note on 250 alone, bytes 122 65.
  const Case cases[] = {
      {"a gap of 30 ms", {{0, 62, 120}, {150, 64, 400}}, 0, {},
       {"1000 E1 0 0", "1000 91 64 100", "1150 E1 0 64", "1400 81 64 0"}},
      {"a first note of 160 ms", {{0, 62, 160}, {170, 64, 400}}, 0, {},
       {"1000 E1 0 0", "1000 91 64 100", "1170 E1 0 64", "1400 81 64 0"}},
      {"overlapping by 30 ms", {{0, 62, 120}, {90, 64, 400}}, 0, {},
       {"1000 E1 0 0", "1000 91 64 100", "1090 E1 0 64", "1400 81 64 0"}},
      {"a falling three-note chain at range 12", {{0, 64, 100}, {100, 63, 200}, {200, 61, 500}}, 12,
       {},  // +3 and +2 semitones: 8192 + 2048 and 8192 + 1365.33
       {"1000 E1 0 80", "1000 91 61 100", "1100 E1 85 74", "1200 E1 0 64", "1500 81 61 0"}},
      {"a bend of 250 is carried", {{0, 62, 120}, {130, 64, 400}}, 0, {{-50, 250}},
       {"950 E1 122 65", "1000 E1 122 1", "1000 91 64 100", "1130 E1 122 65", "1400 81 64 0"}},
      {"a note ending 30 ms after the chain's start", {{-100, 50, 30}, {0, 62, 20}, {25, 64, 300}},
       0, {},
       {"900 91 50 100", "1000 E1 0 0", "1000 91 64 100", "1025 E1 0 64", "1030 81 50 0",
        "1300 81 64 0"}},
  };
  for (const Case& c : cases) {
    TArrayEventi t = Chain(c.notes, c.range, c.bends);
    int32_t count = 0;
    EXPECT_EQ(Bent(t, &count), c.want) << c.name;
    // The count is of notes merged away, one fewer than the chain has; the leading note of pitch
    // 50 is no part of the chain.
    EXPECT_EQ(count, int32_t(c.notes.size()) - 1 - (c.notes[0].Pitch == 50 ? 1 : 0)) << c.name;
  }
}

TEST(BendLegatoChains, ChainEndingOnAChordCollapses) {
  // 66 starts 10 ms after 62 and still belongs to the final chord. Both move to the chain's start
  // and take the first note's velocity, 110, in place of 70 and 90.
  TArrayEventi t = Chain({{0, 60, 100, 110}, {110, 62, 400, 70}, {120, 66, 400, 90}});
  int32_t count = 0;
  Bent(t, &count);
  EXPECT_EQ(NotesOf(t, 1), (std::vector<std::string>{"1000 62 1400 110", "1000 66 1400 110"}));
  EXPECT_EQ(count, 1);
}

TEST(BendLegatoChains, TheNewNoteEndsAHeldNoteOfItsKey) {
  // A 64 held until 10 ms into the chain: the bent note starts on its key,
  // so the held one ends there instead of cutting the new note short.
  TArrayEventi t = Chain({{-500, 64, 10}, {0, 62, 120}, {130, 64, 400}});
  // NotesOf would answer -2 for the held note if the new strike sorted ahead of its end, so 1000
  // also proves the order within that tick.
  Bent(t);
  EXPECT_EQ(NotesOf(t, 1), (std::vector<std::string>{"500 64 1000 100", "1000 64 1400 100"}));
}

TEST(BendLegatoChains, DrumsAndUnselectedChannelsStay) {
  for (int ch : {9, 2}) {
    TArrayEventi t = Chain({{0, 62, 120}, {130, 64, 400}});
    for (auto& e : t) e.Channel = uint8_t(ch);
    SortEvents(t);
    const auto before = Describe(t);
    int32_t count = 0;
    // Channel 9 is set in the mask and must still be left alone; channel 2 is simply not set.
    TChannelMask mask = MaskOf({1, 9});
    BendLegatoChains(t, mask, kMsTempo, 480, count);
    EXPECT_EQ(Describe(t), before) << ch;
  }
}

}  // namespace
}  // namespace vek
