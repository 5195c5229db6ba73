// Same-pitch overlaps and note-length shaping, through the whole pass.
#include <gtest/gtest.h>

#include "midi/family/corrections.h"
#include "tests/family/invariants.h"
#include "tests/family/testutil.h"

namespace vektest {
namespace {

using Lines = std::vector<std::string>;

TEST(FamilyLengths, ReStruckNotesEndBeforeTheNewStrike) {
  struct Case {
    const char* name;
    std::vector<Abs> in;
    Lines want;
  };
  const Case cases[] = {
      {"two strikes, two later note-offs",
       {{0, 0x90, 60, 90}, {100, 0x90, 60, 80}, {200, 0x80, 60, 0}, {300, 0x80, 60, 0}},
       {"0 90 60 90", "100 80 60 64", "100 90 60 80", "300 80 60 0"}},
      {"two strikes, one later note-off",
       {{0, 0x90, 60, 90}, {100, 0x90, 60, 80}, {200, 0x80, 60, 0}},
       {"0 90 60 90", "100 90 60 80", "200 80 60 0"}},
      {"struck, released, struck again",
       {{0, 0x90, 60, 90}, {50, 0x80, 60, 0}, {100, 0x90, 60, 80}, {200, 0x90, 60, 0}},
       {"0 90 60 90", "50 80 60 0", "100 90 60 80", "200 90 60 0"}},
      // The note-off ending the first strike must sort after it, not
      // before both strikes (which would leave one sounding for good).
      {"two strikes at one tick",
       {{100, 0x90, 60, 87}, {100, 0x90, 60, 71}, {101, 0x80, 60, 0}, {115, 0x80, 60, 0}},
       {"100 90 60 87", "100 80 60 64", "100 90 60 71", "115 80 60 0"}},
      {"three strikes, three later note-offs",
       {{0, 0x90, 60, 90}, {100, 0x90, 60, 80}, {200, 0x90, 60, 70}, {300, 0x80, 60, 0},
        {400, 0x80, 60, 0}, {500, 0x80, 60, 0}},
       {"0 90 60 90", "100 80 60 64", "100 90 60 80", "200 80 60 64", "200 90 60 70",
        "500 80 60 0"}},
  };
  for (const Case& c : cases) {
    TFamilyRun run = RunFamilyChecked({ChannelTrack(0, 0, c.in)});
    ASSERT_TRUE(run.Ok) << c.name;
    EXPECT_EQ(NoteLines(run.Tracks[0], 0), c.want) << c.name;
  }
}

TEST(FamilyLengths, TheEndOfAStrikeSortsBetweenTwoStrikesAtOneTick) {
  // Keys as a parsed track has them (0, 1, 2...): the new note-off must
  // come after the first strike and before the second on both keys, or
  // the sort may put it ahead of both and leave a note sounding.
  vek::TArrayEventi track = {vek::ChannelEvent(100, 0x90, 0, 60, 87, 0),
                             vek::ChannelEvent(100, 0x90, 0, 60, 71, 1),
                             vek::ChannelEvent(101, 0x80, 0, 60, 0, 2),
                             vek::ChannelEvent(115, 0x80, 0, 60, 0, 3)};
  vek::TFamilyContext ctx;
  vek::RunFamilyTrackStage(ctx, track);
  ASSERT_EQ(Describe(track), (Lines{"100 90 60 87", "100 80 60 64", "100 90 60 71", "115 80 60 0"}));
  EXPECT_LT(vek::CompareEvents(track[0], track[1]), 0);
  EXPECT_LT(vek::CompareEvents(track[1], track[2]), 0);
}

TEST(FamilyLengths, NotesAreShapedByFamily) {
  const ProgramCase cases[] = {
      {"strings: a gap of 50 closes to 3", 48,
       {{0, 0x90, 60, 90}, {400, 0x80, 60, 0}, {450, 0x90, 62, 90}, {900, 0x80, 62, 0}},
       {"0 90 60 90", "447 80 60 0", "450 90 62 90", "900 80 62 0"}},
      {"strings: a gap of 60 stays", 48,
       {{0, 0x90, 60, 90}, {400, 0x80, 60, 0}, {460, 0x90, 62, 90}, {900, 0x80, 62, 0}},
       {"0 90 60 90", "400 80 60 0", "460 90 62 90", "900 80 62 0"}},
      {"winds: 40 ticks then 100 of rest become 80", 56,
       {{0, 0x90, 60, 90}, {40, 0x80, 60, 0}, {140, 0x90, 62, 90}, {900, 0x80, 62, 0}},
       {"0 90 60 90", "80 80 60 0", "140 90 62 90", "900 80 62 0"}},
      // Joined to 3 ticks before the next note, which then starts within
      // 120 ticks and is slurred: the first note ends 12 ticks into it.
      {"winds: 40 ticks then 60 of rest are joined", 56,
       {{0, 0x90, 60, 90}, {40, 0x80, 60, 0}, {100, 0x90, 62, 90}, {900, 0x80, 62, 0}},
       {"0 90 60 90", "100 90 62 90", "112 80 60 0", "900 80 62 0"}},
      {"winds: a gap of 60 closes to 3 ticks", 56,
       {{0, 0x90, 60, 90}, {140, 0x80, 60, 0}, {200, 0x90, 62, 90}, {900, 0x80, 62, 0}},
       {"0 90 60 90", "197 80 60 0", "200 90 62 90", "900 80 62 0"}},
      // A major third apart: a tone would make a legato chain, bent later.
      {"guitar: 20 ticks then 15 of rest become 25", 28,
       {{0, 0x90, 60, 90}, {20, 0x80, 60, 0}, {35, 0x90, 64, 90}, {900, 0x80, 64, 0}},
       {"0 90 60 90", "25 80 60 0", "35 90 64 90", "900 80 64 0"}},
      {"pads: 20 later before a note 30 after, 40 at the end", 88,
       {{0, 0x90, 60, 90}, {400, 0x80, 60, 0}, {430, 0x90, 62, 90}, {900, 0x80, 62, 0}},
       {"0 90 60 90", "420 80 60 0", "430 90 62 90", "940 80 62 0"}},
      {"an open note and a note struck again before its end are left", 88,
       {{0, 0x90, 60, 90}, {100, 0x90, 64, 90}, {200, 0x90, 64, 80}, {300, 0x80, 64, 0}},
       {"0 90 60 90", "100 90 64 90", "200 90 64 80", "340 80 64 0"}},
  };
  for (const ProgramCase& c : cases) {
    TFamilyRun run = RunFamilyChecked({ChannelTrack(2, c.program, c.in)});
    ASSERT_TRUE(run.Ok) << c.name;
    EXPECT_EQ(NoteLines(run.Tracks[0], 2), c.want) << c.name;
  }
}

TEST(FamilyLengths, LengthsScaleWithTheResolution) {
  // A guitar note of 20 ticks with a rest of 380: 30 ticks at 480 become
  // 60 at 960; 0, 30001 and an SMPTE division read as 480; at 30000 the
  // rest is shorter than 10 ticks (625) and the note stays.
  const std::vector<Abs> in = {{0, 0x90, 60, 90}, {20, 0x80, 60, 0}, {400, 0x90, 64, 90},
                               {900, 0x80, 64, 0}};
  for (auto [division, end] : {std::pair{960, 60}, std::pair{0, 30}, std::pair{480, 30},
                               std::pair{30001, 30}, std::pair{0xE728, 30}, std::pair{30000, 20}}) {
    TFamilyRun run = RunFamilyChecked({ChannelTrack(1, 28, in)}, SmfOptions{0, division});
    ASSERT_TRUE(run.Ok);
    EXPECT_EQ(NoteLines(run.Tracks[0], 1)[1], std::to_string(end) + " 80 60 0") << division;
  }
}

TEST(FamilyLengths, AnUnpairedStrikeOfTheSameKeyStopsALengthening) {
  // A pad note whose key is struck again (with no note-off of its own)
  // 20 ticks after its end: the release stops at that strike.
  TFamilyRun run = RunFamilyChecked(
      {ChannelTrack(2, 88, {{0, 0x90, 60, 90}, {100, 0x80, 60, 0}, {120, 0x90, 60, 80}})});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NoteLines(run.Tracks[0], 2), (Lines{"0 90 60 90", "120 80 60 0", "120 90 60 80"}));
}

}  // namespace
}  // namespace vektest
