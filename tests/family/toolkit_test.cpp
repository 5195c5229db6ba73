// The shared pieces of the family corrections: time, bend range, note
// lists, the edit buffer and the same-key guard.
#include "midi/family/toolkit.h"

#include <gtest/gtest.h>

#include "tests/midi/miditestutil.h"

namespace vektest {
namespace {

using vek::TArrayEventi;

TEST(FamilyToolkit, MillisecondsAndTicksFollowTheTempoAtTheStart) {
  vek::TTempoMap map{{0, 960}, {500000, 250000}};
  EXPECT_DOUBLE_EQ(vek::MsBetween(map, 480, 0, 480), 500.0);
  EXPECT_DOUBLE_EQ(vek::MsBetween(map, 480, 480, 0), -500.0);
  // The tempo at the start holds for the whole span.
  EXPECT_DOUBLE_EQ(vek::MsBetween(map, 480, 480, 1440), 1000.0);
  EXPECT_DOUBLE_EQ(vek::MsBetween(map, 480, 960, 1440), 250.0);
  EXPECT_DOUBLE_EQ(vek::MsBetween(map, 0, 0, 480), 500.0);  // below 1 counts as 480
  EXPECT_EQ(vek::TicksForMs(map, 480, 50, 0), 48);
  EXPECT_EQ(vek::TicksForMs(map, 480, 50, 960), 96);
  // Halves go to even: 1.5 ticks -> 2, 2.5 ticks -> 2.
  EXPECT_EQ(vek::TicksForMs(vek::TTempoMap{}, 480, 1.5625, 0), 2);
  EXPECT_EQ(vek::TicksForMs(vek::TTempoMap{}, 480, 2.6041666666666665, 0), 2);
}

TEST(FamilyToolkit, BendRangeFollowsRegisteredParameterZero) {
  struct Case {
    bool resetOnNrpn;
    std::vector<std::pair<int, int>> controls;
    int range;
  };
  const Case cases[] = {
      {false, {}, 2},
      {false, {{101, 0}, {100, 0}, {6, 12}}, 12},
      {false, {{101, 0}, {100, 0}, {6, 0}}, 2},     // a range of 0 is ignored
      {false, {{101, 0}, {100, 1}, {6, 12}}, 2},    // another parameter
      {false, {{101, 0}, {100, 0}, {99, 1}, {6, 12}}, 12},
      {true, {{101, 0}, {100, 0}, {99, 1}, {6, 12}}, 2},
  };
  for (const Case& c : cases) {
    TArrayEventi t;
    for (auto [cc, v] : c.controls) t.push_back(Ev(0, 0xB0, 3, uint8_t(cc), uint8_t(v)));
    t.push_back(Ev(10, 0xE0, 3, 0, 80));
    std::vector<vek::TBendEntry> bends;
    EXPECT_EQ(vek::BuildBendList(t, 3, c.resetOnNrpn, bends), c.range);
    ASSERT_EQ(bends.size(), 1u);
    EXPECT_EQ(bends[0].Range, c.range);
    EXPECT_EQ(bends[0].Offset, 80 * 128 - 8192);
  }
}

TEST(FamilyToolkit, NoteListsMatchByTheChosenRule) {
  // Two strikes of 60 before two note-offs, then a lone note-off.
  TArrayEventi t = {Ev(0, 0x90, 0, 60, 90), Ev(10, 0x90, 0, 60, 80), Ev(20, 0x90, 0, 62, 70),
                    Ev(30, 0x80, 0, 60, 0), Ev(40, 0x90, 0, 60, 0), Ev(50, 0x80, 0, 62, 0),
                    Ev(60, 0x80, 0, 64, 0)};
  std::vector<vek::TNote> n;
  vek::BuildNoteList(t, 0, vek::TNoteMatch::LatestOpen, vek::TNoteListing::EveryNoteOn, n);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].Off, -1);  // forgotten by the second strike
  EXPECT_EQ(n[1].Off, 3);
  EXPECT_EQ(n[2].Off, 5);
  vek::BuildNoteList(t, 0, vek::TNoteMatch::FirstInFirstOut, vek::TNoteListing::EveryNoteOn, n);
  EXPECT_EQ(n[0].Off, 3);
  EXPECT_EQ(n[1].Off, 4);
  EXPECT_EQ(n[1].OffTick, 40);
  vek::BuildNoteList(t, 0, vek::TNoteMatch::LatestOpen, vek::TNoteListing::ClosedInOffOrder, n);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].On, 1);
  EXPECT_EQ(n[1].On, 2);
  std::vector<char> skip(t.size(), 0);
  skip[3] = 1;
  vek::BuildNoteList(t, 0, vek::TNoteMatch::LatestOpen, vek::TNoteListing::EveryNoteOn, n, &skip);
  EXPECT_EQ(n[1].Off, 4);
}

TEST(FamilyToolkit, RebuildPlacesTheQueueAsPlanned) {
  TArrayEventi t = {Ev(0, 0x90, 0, 60, 90, 0), Ev(10, 0x80, 0, 60, 0, 1), Ev(20, 0xB0, 0, 7, 9, 2)};
  vek::TTrackEdit edit;
  edit.Reset(t.size());
  edit.Mark(1);
  edit.Inserts.push_back(Ev(5, 0xE0, 0, 0, 64, 7));
  vek::TRebuildPlan plan;
  plan.InsertsFirst = true;
  plan.Sort = false;
  vek::RebuildTrack(t, edit, plan);
  EXPECT_EQ(Describe(t), (std::vector<std::string>{"5 E0 0 64", "0 90 60 90", "20 B0 7 9"}));
  EXPECT_TRUE(edit.Inserts.empty());
  EXPECT_EQ(edit.Deleted.size(), 3u);
  vek::SortAndRenumber(t);
  EXPECT_EQ(Describe(t).front(), "0 90 60 90");
  EXPECT_EQ(t[2].Order, 8);
}

TEST(FamilyToolkit, SameKeyGuardChangesOnlyCollidingMoves) {
  // Note A 60 [0, 100), note B 60 [200, 300), note C 62 [150, 400).
  auto track = [] {
    return TArrayEventi{Ev(0, 0x90, 0, 60, 90, 0),   Ev(100, 0x80, 0, 60, 0, 1),
                        Ev(150, 0x90, 0, 62, 90, 2), Ev(200, 0x90, 0, 60, 90, 3),
                        Ev(300, 0x80, 0, 60, 0, 4),  Ev(400, 0x80, 0, 62, 0, 5)};
  };
  vek::TSameKeyGuard guard;
  TArrayEventi t = track();
  guard.Build(t);
  guard.MoveNoteOff(t, 0, 1, 180);  // clear of the next strike: done as asked
  EXPECT_EQ(t[1].Tick, 180);
  t[1].Order = 9;
  guard.MoveNoteOff(t, 0, 1, 200);  // asked for the strike's own tick: still before it
  EXPECT_EQ(t[1].Tick, 200);
  EXPECT_LT(t[1].Order, t[3].Order);
  guard.MoveNoteOff(t, 0, 1, 180);
  t[1].Order = 1;
  guard.MoveNoteOff(t, 0, 1, 250);  // would pass it: stops there, before it
  EXPECT_EQ(t[1].Tick, 200);
  EXPECT_LT(t[1].Order, t[3].Order);
  guard.MoveNoteOff(t, 0, 1, 50);  // earlier is always allowed
  EXPECT_EQ(t[1].Tick, 50);
  guard.MoveNoteOff(t, 0, 1, -5);  // never before its own note-on
  EXPECT_EQ(t[1].Tick, 0);
  // A strike about to be deleted does not stop the note-off.
  std::vector<char> deleted(t.size(), 0);
  deleted[3] = deleted[4] = 1;
  guard.MoveNoteOff(t, 0, 1, 250, &deleted);
  EXPECT_EQ(t[1].Tick, 250);

  t = track();
  guard.Build(t);
  guard.MoveNoteOn(t, 3, 4, 50, 3);  // B lands inside A: A ends there
  EXPECT_EQ(t[3].Tick, 50);
  EXPECT_EQ(t[1].Tick, 50);
  EXPECT_LT(t[1].Order, t[3].Order);
  guard.MoveNoteOn(t, 3, 4, 500, 3);  // never past its own note-off
  EXPECT_EQ(t[3].Tick, 300);
  EXPECT_LT(t[3].Order, t[4].Order);

  t = track();
  guard.Build(t);
  guard.Repitch(t, 3, 4, 62);  // B becomes 62 inside C: C ends at B's start
  EXPECT_EQ(Describe(t), (std::vector<std::string>{"0 90 60 90", "100 80 60 0", "150 90 62 90",
                                                   "200 90 62 90", "300 80 62 0", "200 80 62 0"}));
  EXPECT_LT(t[5].Order, t[3].Order);
}

TEST(FamilyToolkit, ChordTestTakesNeighbouringOnsets) {
  vek::TSoundingNotes s;
  s.Reset();
  s.Feed(Ev(0, 0x90, 0, 64, 90));
  s.Feed(Ev(100, 0x90, 0, 60, 90));
  EXPECT_FALSE(s.ChordWithin(vek::TTempoMap{}, 480, 30));  // 104 ms apart
  s.Feed(Ev(120, 0x90, 0, 67, 90));
  EXPECT_TRUE(s.ChordWithin(vek::TTempoMap{}, 480, 30));  // 20.8 ms apart
  s.Feed(Ev(130, 0x80, 0, 67, 0));
  EXPECT_FALSE(s.ChordWithin(vek::TTempoMap{}, 480, 30));
  EXPECT_EQ(s.Total, 2);

}

}  // namespace
TEST(FamilyToolkit, SubPassTrackDeletesMovesAndRebuildsOnlyWhenChanged) {
  // Note C 64 [0, 150), note A 60 [50, 100), note B 64 [200, 300).
  TArrayEventi t{Ev(0, 0x90, 0, 64, 70, 0),   Ev(50, 0x90, 0, 60, 90, 1),
                 Ev(100, 0x80, 0, 60, 0, 2),  Ev(150, 0x80, 0, 64, 0, 3),
                 Ev(200, 0x90, 0, 64, 80, 4), Ev(300, 0x80, 0, 64, 0, 5)};
  int32_t count = 0;
  {
    TArrayEventi same = t;
    vek::TSubPassTrack s(same, vek::TTempoMap{}, 0, count);
    EXPECT_EQ(s.Ppq, 480);
    s.Finish();
    EXPECT_EQ(Describe(same), Describe(t));
  }
  vek::TSubPassTrack s(t, vek::TTempoMap{}, 480, count);
  s.Delete(vek::TNote{1, 2, 50, 100, 60});
  // B starts where A started, inside C: C ends there; B is at least 85 loud.
  s.StartAt(vek::TNote{4, 5, 200, 300, 64}, 50, 85);
  s.Finish();
  EXPECT_EQ(Describe(t), (std::vector<std::string>{"0 90 64 70", "50 80 64 0", "50 90 64 85",
                                                   "300 80 64 0"}));
  std::vector<int> visited;
  vek::TChannelMask mask{};
  mask[3] = mask[9] = mask[15] = true;
  vek::ForEachMaskedChannel(mask, [&](int ch) { visited.push_back(ch); });
  EXPECT_EQ(visited, (std::vector<int>{3, 15}));
}

}  // namespace vektest
