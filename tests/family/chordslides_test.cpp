/*
 * Checks how short chords or notes that slide into a held chord are folded into it. Each test
 * lists notes on channel 4, runs the pass through Checked and compares the notes that come out,
 * with ticks read as milliseconds. In a collapsed slide the leading notes go, the target chord
 * starts where the first of them did and keeps its end, and the count grows by one for each note
 * removed. Slides just past a limit must come out as they went in.
 */
#include "midi/family/chordslides.h"

#include <gtest/gtest.h>

#include "tests/family/notes_util.h"

namespace vek {
namespace {

using namespace vektest;

std::vector<std::string> Collapse(const std::vector<TestNote>& notes, int32_t* count = nullptr) {
  TArrayEventi t;
  AddNotes(t, 4, notes);
  int32_t n = 0;
  t = Checked(t, [&](TArrayEventi& x) { CollapseChordSlides(x, MaskOf({4}), kMsTempo, 480, n); });
  if (count) *count = n;
  return NotesOf(t, 4);
}

// Prints the notes without running the pass, so a case that must stay as written is compared in
// the same format.
std::vector<std::string> Written(const std::vector<TestNote>& notes) {
  TArrayEventi t;
  AddNotes(t, 4, notes);
  return NotesOf(t, 4);
}

TEST(CollapseChordSlides, ChordSlidingIntoAHeldChord) {
  int32_t count = 0;
  // The 61 rises from 80 to 110, the loudest velocity of the leading chord, while the 65 keeps its
  // own louder 120.
  const auto out = Collapse({{0, 60, 100, 110}, {0, 64, 100, 90}, {100, 61, 700, 80},
                             {100, 65, 700, 120}}, &count);
  EXPECT_EQ(out, (std::vector<std::string>{"0 61 700 110", "0 65 700 120"}));
  EXPECT_EQ(count, 2);
}

TEST(CollapseChordSlides, ANoteWithoutANoteOffBetweenTheGroupsStays) {
  // The 80 struck at 50 is never released: it belongs to no group, so only
  // the leading chord's two notes go.
  TArrayEventi t;
  AddNotes(t, 4, {{0, 60, 100, 110}, {0, 64, 100, 90}, {100, 61, 700, 80}, {100, 65, 700, 120}});
  t.push_back(Ev(50, 0x90, 4, 80, 70));
  SortEvents(t);
  int32_t count = 0;
  t = Checked(t, [&](TArrayEventi& x) { CollapseChordSlides(x, MaskOf({4}), kMsTempo, 480, count); });
  // The end of -1 marks the 80 that has no note-off.
  EXPECT_EQ(NotesOf(t, 4), (std::vector<std::string>{"0 61 700 110", "0 65 700 120", "50 80 -1 70"}));
  EXPECT_EQ(count, 2);
}

TEST(CollapseChordSlides, SlidesThatStayAsWritten) {
  struct Case {
    const char* name;
    std::vector<TestNote> notes;
  };
  // Several cases miss a limit by one: the short target lasts 349 - 100 = 249 and the gap is 131 -
  // 100 = 31. In the 500 ms chain a later start would be near enough, but from 125 on there are
  // single notes only, and a slide needs a chord somewhere.
  const Case cases[] = {
      {"single notes only", {{0, 60, 100}, {100, 61, 700}}},
      {"a target shorter than 250 ms", {{0, 60, 100}, {0, 64, 100}, {100, 61, 349}, {100, 65, 349}}},
      {"a chain spanning 500 ms",
       {{0, 60, 125}, {0, 64, 125}, {125, 61, 250}, {250, 62, 375}, {375, 63, 500}, {500, 64, 1100}}},
      {"a group of four never links",
       {{0, 60, 100}, {0, 64, 100}, {0, 67, 100}, {0, 71, 100}, {100, 61, 700}, {100, 65, 700}}},
      {"a leading note of 161 ms", {{0, 60, 161}, {0, 64, 161}, {161, 61, 700}, {161, 65, 700}}},
      {"a gap of 31 ms", {{0, 60, 100}, {0, 64, 100}, {131, 61, 700}, {131, 65, 700}}},
      {"a target note three semitones away", {{0, 60, 100}, {0, 64, 100}, {100, 61, 700}, {100, 67, 700}}},
      {"a protected fast chromatic run",
       {{0, 60, 50}, {50, 61, 100}, {100, 62, 150}, {150, 63, 200}, {200, 64, 250}, {250, 65, 850},
        {250, 66, 850}}},
  };
  for (const Case& c : cases) {
    int32_t count = 0;
    EXPECT_EQ(Collapse(c.notes, &count), Written(c.notes)) << c.name;
    EXPECT_EQ(count, 0) << c.name;
  }
}

TEST(CollapseChordSlides, SlowerRunIntoAChordCollapses) {
  // The same notes 80 ms apart are no fast run: the whole chain goes.
  int32_t count = 0;
  const auto out = Collapse({{0, 60, 80}, {80, 61, 160}, {160, 62, 240}, {240, 63, 320},
                             {320, 64, 400}, {400, 65, 1000}, {400, 66, 1000}}, &count);
  EXPECT_EQ(out, (std::vector<std::string>{"0 65 1000 100", "0 66 1000 100"}));
  EXPECT_EQ(count, 5);
}

TEST(CollapseChordSlides, ThreeChordChainAt450Ms) {
  // Chords at 0, 150 and 300, the target at 450: just within reach.
  int32_t count = 0;
  // Nearness is asked of the arriving notes: the 61 is one semitone from the 60, and it does not
  // matter that the 64 is three away. The single 62 leads to both 64 and 60, two semitones up and
  // down.
  const auto out = Collapse({{0, 60, 150}, {0, 64, 150}, {150, 61, 300}, {300, 62, 450},
                             {450, 64, 1000}, {450, 60, 1000}}, &count);
  EXPECT_EQ(out, (std::vector<std::string>{"0 64 1000 100", "0 60 1000 100"}));
  EXPECT_EQ(count, 4);
}

TEST(CollapseChordSlides, AChainSpanning451MsCollapsesFromItsSecondGroup) {
  // The target 451 ms after the first chord is out of its reach; from the
  // single 61 at 150 it is within reach, so the slide starts there.
  int32_t count = 0;
  // From 150 the target is 301 ms away. Unlike a chain of single notes, this shorter one still
  // holds a chord, the target itself, so it collapses.
  const auto out = Collapse({{0, 60, 150}, {0, 64, 150}, {150, 61, 300}, {300, 62, 451},
                             {451, 64, 1000}, {451, 60, 1000}}, &count);
  EXPECT_EQ(out, (std::vector<std::string>{"0 60 150 100", "0 64 150 100", "150 64 1000 100",
                                           "150 60 1000 100"}));
  EXPECT_EQ(count, 2);
}

TEST(CollapseChordSlides, MovedChordEndsASoundingNoteOfItsKey) {
  // A 61 sounds until 50: the target 61 moved back to 0 ends it there.
  int32_t count = 0;
  // Left alone, the old note-off at 50 would fall inside the moved 61 and cut it short.
  const auto out = Collapse({{-300, 61, 50}, {0, 62, 100}, {0, 66, 100}, {100, 61, 700},
                             {100, 65, 700}}, &count);
  EXPECT_EQ(out, (std::vector<std::string>{"-300 61 0 100", "0 61 700 100", "0 65 700 100"}));
}

}  // namespace
}  // namespace vek
