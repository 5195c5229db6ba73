#include "midi/family/guitarruns.h"

#include <gtest/gtest.h>

#include "tests/family/notes_util.h"

namespace vek {
namespace {

using namespace vektest;

// The kept notes "on pitch off velocity" of channel 2 after the sub-pass,
// and the count.
std::pair<std::vector<std::string>, int32_t> Thin(const std::vector<TestNote>& notes) {
  TArrayEventi in;
  AddNotes(in, 2, notes);
  int32_t count = 0;
  const TArrayEventi t = Checked(in, [&](TArrayEventi& x) {
    ThinGuitarRuns(x, MaskOf({2}), kMsTempo, 480, count);
  });
  return {NotesOf(t, 2), count};
}

std::vector<int> Pitches(const std::vector<std::string>& notes) {
  std::vector<int> p;
  for (const std::string& n : notes) p.push_back(std::stoi(n.substr(n.find(' ') + 1)));
  return p;
}

TEST(ThinGuitarRuns, WhichNotesStay) {
  struct Case {
    const char* name;
    std::vector<int> pitches;
    int64_t step;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"ornament 60 61 60 64", {60, 61, 60, 64}, 100, {60, 64}},
      {"ornament at the end of the run", {60, 61, 60}, 100, {60, 60}},
      {"rising scale", {60, 62, 64, 65, 67, 69, 71}, 100, {60, 65, 71}},
      {"falling scale", {71, 69, 67, 65, 64, 62, 60}, 100, {71, 65, 60}},
      {"fast chromatic run stays", {60, 61, 62, 63, 64}, 60, {60, 61, 62, 63, 64}},
      {"fast chromatic run at 70 ms stays", {60, 61, 62, 63, 64}, 70, {60, 61, 62, 63, 64}},
      {"slower chromatic run thinned", {60, 61, 62, 63, 64}, 80, {60, 63, 64}},
      {"four scale notes stay", {60, 62, 64, 65}, 100, {60, 62, 64, 65}},
      {"a repeated pitch is no scale", {60, 60, 60, 60, 60, 60}, 100, {60, 60, 60, 60, 60, 60}},
      {"a leap of four ends the scale", {60, 62, 64, 68, 70}, 100, {60, 62, 64, 68, 70}},
      {"notes 221 ms apart are no run", {60, 61, 60, 64}, 221, {60, 61, 60, 64}},
  };
  for (const Case& c : cases) {
    const auto [notes, count] = Thin(Spaced(c.pitches, c.step, 40));
    EXPECT_EQ(Pitches(notes), c.want) << c.name;
    EXPECT_EQ(count, int32_t(c.pitches.size() - c.want.size())) << c.name;
  }
}

TEST(ThinGuitarRuns, GroupingAndRunLength) {
  struct Case {
    const char* name;
    std::vector<TestNote> notes;
    int64_t firstOff;  // where the first note ends afterwards
  };
  const Case cases[] = {
      // Legato holds the first note 15 ms into the second.
      {"three single notes: a run", Spaced({60, 62, 65}, 100, 40), 115},
      {"two single notes: no run", Spaced({60, 62}, 100, 40), 40},
      {"notes 8 ms apart are a chord that breaks the run",
       {{0, 60, 40}, {100, 62, 140}, {200, 65, 240}, {208, 69, 240}}, 40},
      {"9 ms apart they are single notes",
       {{0, 60, 40}, {100, 62, 140}, {200, 65, 240}, {209, 69, 240}}, 115},
      {"a note held past the next onset stays as it is", Spaced({60, 62, 65}, 100, 300), 300},
      {"the same pitch is held to one tick before the next",
       {{0, 60, 40}, {100, 60, 140}, {200, 65, 240}}, 99},
  };
  for (const Case& c : cases) {
    const auto [notes, count] = Thin(c.notes);
    ASSERT_FALSE(notes.empty()) << c.name;
    EXPECT_EQ(notes[0], "0 60 " + std::to_string(c.firstOff) + " 100") << c.name;
    EXPECT_EQ(count, 0) << c.name;
  }
}

TEST(ThinGuitarRuns, TwoGuitarsOrnamentTogether) {
  // Half a beat is 240 ms; onsets within 50 ms of it are on the grid.
  TArrayEventi t;
  AddNotes(t, 3, Spaced({60, 61, 60, 62, 63, 64}, 100, 40, 0));
  AddNotes(t, 5, Spaced({60, 61, 60, 62, 63, 64}, 100, 40, 100));
  int32_t count = 0;
  ThinGuitarRuns(t, MaskOf({3, 5}), kMsTempo, 480, count);
  // Channel 3 loses its ornament and the off-grid stepwise 62; the 63
  // leaps from the 60 and the 64 sits near the grid.
  EXPECT_EQ(NotesOf(t, 3), (std::vector<std::string>{"0 60 415 100", "400 63 515 100",
                                                     "500 64 540 100"}));
  // Channel 5 only softens its close off-grid stepwise note.
  EXPECT_EQ(NotesOf(t, 5), (std::vector<std::string>{"100 60 415 100", "400 62 515 100",
                                                     "500 63 615 100", "600 64 640 60"}));
  EXPECT_EQ(count, 5);
}

TEST(ThinGuitarRuns, SofteningHasAFloor) {
  std::vector<TestNote> notes = Spaced({60, 61, 60, 62, 63, 64}, 100, 40, 100);
  for (TestNote& n : notes) n.Velocity = 40;
  const auto [kept, count] = Thin(notes);
  EXPECT_EQ(kept.back(), "600 64 640 28");
  EXPECT_EQ(count, 2);
}

TEST(ThinGuitarRuns, CloseMeansAtMost130Ms) {
  // The ornamented run 130 ms apart: the 64 at 650 (off the grid, a step
  // from the 63 kept at 520) is close and softened; 131 ms apart it is not.
  for (auto [step, velocity] : {std::pair<int64_t, std::string>{130, "60"}, {131, "100"}}) {
    const auto [kept, count] = Thin(Spaced({60, 61, 60, 62, 63, 64}, step, 40));
    ASSERT_EQ(Pitches(kept), (std::vector<int>{60, 62, 63, 64})) << step;
    EXPECT_EQ(kept.back().substr(kept.back().rfind(' ') + 1), velocity) << step;
  }
}

TEST(ThinGuitarRuns, AnotherGuitarClashesWithin150Ms) {
  // Channel 5's ornamented run starts 150 ms after or before channel 3's:
  // channel 3 drops its off-grid stepwise notes; 151 ms away it keeps them.
  struct Case {
    int64_t start3, start5;
    std::vector<int> want;
  };
  const Case cases[] = {
      {0, 150, {60, 63, 64}},
      {0, 151, {60, 62, 63, 64}},
      {150, 0, {60, 62}},  // the 62 at 450 sits near the grid
      {151, 0, {60, 62, 63, 64}},
  };
  for (const Case& c : cases) {
    TArrayEventi t;
    AddNotes(t, 3, Spaced({60, 61, 60, 62, 63, 64}, 100, 40, c.start3));
    AddNotes(t, 5, Spaced({60, 61, 60, 62, 63, 64}, 100, 40, c.start5));
    int32_t count = 0;
    ThinGuitarRuns(t, MaskOf({3, 5}), kMsTempo, 480, count);
    EXPECT_EQ(Pitches(NotesOf(t, 3)), c.want) << c.start3 << " " << c.start5;
  }
}

TEST(ThinGuitarRuns, LegatoStopsBeforeTheNextNoteOfTheSameKey) {
  // A 60 without a note-off sounds from 80: the first 60 ends where it starts.
  TArrayEventi t;
  AddNotes(t, 2, {{0, 60, 40}, {100, 64, 140}, {200, 65, 240}});
  t.push_back(Ev(80, 0x90, 2, 60, 90));
  SortEvents(t);
  int32_t count = 0;
  ThinGuitarRuns(t, MaskOf({2}), kMsTempo, 480, count);
  EXPECT_EQ(NotesOf(t, 2)[0], "0 60 80 100");
}

TEST(ThinGuitarRuns, OtherChannelsAndFilesWithoutRunsStay) {
  // Runs on an unselected channel and on the drum channel; a selected
  // channel of two-note runs. The track comes out sorted, else unchanged.
  TArrayEventi t;
  AddNotes(t, 1, Spaced({60, 61, 60, 64}, 100, 40));
  AddNotes(t, 9, Spaced({60, 61, 60, 64}, 100, 40));
  AddNotes(t, 2, Spaced({60, 61}, 100, 40, 1000));
  for (size_t i = 0; i < t.size(); ++i) t[i].Order = int32_t(i);
  TArrayEventi want = t;
  std::reverse(t.begin(), t.end());
  int32_t count = 0;
  ThinGuitarRuns(t, MaskOf({2, 9}), kMsTempo, 0, count);
  EXPECT_EQ(Describe(t), Describe(want));
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace vek
