// The guitar, bass, wind and low-guitar sub-passes inside the whole family
// pass: each reached through the driver with its mask, and the hand-overs
// between them, with the pass's invariants checked on every output.
#include <gtest/gtest.h>

#include "tests/family/invariants.h"
#include "tests/family/notes_util.h"
#include "tests/family/testutil.h"

namespace vektest {
namespace {

using vek::TArrayEventi;

TArrayEventi Programmed(int ch, int program, const std::vector<TestNote>& notes) {
  TArrayEventi t;
  t.push_back(Ev(0, 0xC0, uint8_t(ch), uint8_t(program), 0, -1));
  AddNotes(t, ch, notes);
  return t;
}

std::vector<int> NotePitches(const TArrayEventi& t, int ch) {
  std::vector<int> p;
  for (const auto& e : t)
    if (vek::IsNoteOn(e) && e.Channel == ch) p.push_back(e.Data1);
  return p;
}

std::vector<int> BendOffsets(const TArrayEventi& t, int ch) {
  std::vector<int> b;
  for (const auto& e : t)
    if (e.Status == 0xE0 && e.Channel == ch) b.push_back(e.Data2 * 128 + e.Data1 - 8192);
  return b;
}

TEST(FamilySubPasses, GuitarOrnamentIsThinned) {
  // A muted guitar (program 28): the 61 and the returning 60 go.
  TFamilyRun run = RunFamilyChecked({MsTrack(Programmed(1, 28, Spaced({60, 61, 60, 64}, 100, 40, 1000)))});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NotePitches(run.Tracks[0], 1), (std::vector<int>{60, 64}));
}

TEST(FamilySubPasses, GuitarChordSlideCollapses) {
  TFamilyRun run = RunFamilyChecked({MsTrack(Programmed(
      1, 28, {{1000, 60, 1100}, {1000, 64, 1100}, {1100, 61, 1700}, {1100, 65, 1700}}))});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NotePitches(run.Tracks[0], 1), (std::vector<int>{61, 65}));
  for (const auto& e : run.Tracks[0]) {
    if (vek::IsNoteOn(e)) {
      EXPECT_EQ(e.Tick, 1000);
    }
  }
}

TEST(FamilySubPasses, BassBentAWholeToneIsRepitched) {
  TArrayEventi t = Programmed(2, 33, {{1000, 40, 2000}});
  t.push_back(Ev(1300, 0xE0, 2, 127, 127));
  TFamilyRun run = RunFamilyChecked({MsTrack(t)});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NotePitches(run.Tracks[0], 2), (std::vector<int>{42}));
  EXPECT_EQ(BendOffsets(run.Tracks[0], 2), (std::vector<int>{0}));
}

// A bass legato chain turned into one bent note keeps the bends that carry
// its written pitches: the centring of bass bends leaves them alone.
// Centred, the bend of -8192 would play the chain's written 62 as a 64.
TEST(FamilySubPasses, BassChainBendsSurviveTheBendCentring) {
  TFamilyRun run = RunFamilyChecked({MsTrack(Programmed(2, 33, {{1000, 62, 1120}, {1130, 64, 1400}}))});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NotePitches(run.Tracks[0], 2), (std::vector<int>{64}));
  EXPECT_EQ(BendOffsets(run.Tracks[0], 2), (std::vector<int>{-8192, 0}));
}

TEST(FamilySubPasses, GuitarChainThroughTheWholePass) {
  TFamilyRun run = RunFamilyChecked({MsTrack(Programmed(3, 28, {{1000, 62, 1120}, {1130, 64, 1400}}))});
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(NotePitches(run.Tracks[0], 3), (std::vector<int>{64}));
}

TEST(FamilySubPasses, WindSectionIsCompressed) {
  // Five pipe channels of eight notes at 127: 127 -> 116 -> 104 (pipes
  // are no part of the section balance before).
  std::vector<TrackBuilder> tracks;
  for (int ch = 0; ch < 5; ++ch) {
    std::vector<TestNote> notes = Spaced({60, 62, 64, 65, 67, 69, 71, 72}, 500, 400, 1000);
    for (TestNote& n : notes) n.Velocity = 127;
    tracks.push_back(MsTrack(Programmed(ch, 72 + ch, notes)));
  }
  TFamilyRun run = RunFamilyChecked(tracks);
  ASSERT_TRUE(run.Ok);
  for (int ch = 0; ch < 5; ++ch) {
    for (const auto& e : run.Tracks[size_t(ch)]) {
      if (vek::IsNoteOn(e)) {
        EXPECT_EQ(e.Data2, 104) << ch;
      }
    }
  }
}

TEST(FamilySubPasses, LowDistortionGuitarTurnsClean) {
  std::vector<TestNote> notes;
  for (int i = 0; i < 40; ++i) notes.push_back({1000 + 300 * i, i < 36 ? 40 : 50, 1200 + 300 * i, 120});
  TArrayEventi t = Programmed(4, 30, notes);
  t.push_back(Ev(0, 0xB0, 4, 91, 40, -1));
  TFamilyRun run = RunFamilyChecked({MsTrack(t)});
  ASSERT_TRUE(run.Ok);
  for (const auto& e : run.Tracks[0]) {
    if (e.Status == 0xC0) {
      EXPECT_EQ(e.Data1, 27);
    } else if (vek::IsNoteOn(e)) {
      EXPECT_EQ(e.Data2, 60);
    } else if (vek::IsControlChange(e, 91)) {
      EXPECT_EQ(e.Data2, 100);
    }
  }
}

// The synthetic vibrato and glides the per-track stage draws on a wind
// channel keep their crests: the centring of wind-section bends, which
// takes every large bend of a synth-brass channel, leaves them alone, while
// a bend written in the file is still centred.
TEST(FamilySubPasses, StageVibratoAndGlidesOfTheBrassSectionKeepTheirCrests) {
  // A synth brass note of four beats with a wheel vibrato (±600, every 100
  // ticks from 200), then a second note bent once by 2000.
  std::vector<Abs> in = {{0, 0x90, 60, 90}};
  for (int k = 0; k < 10; ++k) {
    const int v = 8192 + (k % 2 ? -600 : 600);
    in.push_back({200 + 100 * k, 0xE0, v & 127, v >> 7});
  }
  in.push_back({1920, 0x80, 60, 0});
  in.push_back({2400, 0x90, 64, 90});
  in.push_back({2500, 0xE0, (8192 + 2000) & 127, (8192 + 2000) >> 7});
  in.push_back({2600, 0xE0, 0, 64});
  in.push_back({2900, 0x80, 64, 0});
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).EndOfTrack();
  TFamilyRun run = RunFamilyChecked({ChannelTrack(0, 62, in), conductor});
  ASSERT_TRUE(run.Ok);
  int deepest = 0;
  for (const auto& e : run.Tracks[0]) {
    if (e.Status != 0xE0) continue;
    const int offset = e.Data2 * 128 + e.Data1 - 8192;
    if (e.Tick < 1920) deepest = std::max(deepest, std::abs(offset));
    if (e.Tick == 2500) {
      EXPECT_EQ(offset, 0) << "a written bend of the section is centred";
    }
  }
  EXPECT_GT(deepest, 300);
}

TEST(FamilySubPasses, StageGlideOfTheBrassSectionKeepsItsDepth) {
  // Two rising grace notes into a synth brass note become a glide from two
  // semitones below: its bends stay as drawn.
  std::vector<Abs> in = {{0, 0x90, 60, 90}, {30, 0x80, 60, 0}, {40, 0x90, 61, 90},
                         {70, 0x80, 61, 0}, {80, 0x90, 62, 90}, {380, 0x80, 62, 0}};
  TFamilyRun run = RunFamilyChecked({ChannelTrack(0, 62, in)});
  ASSERT_TRUE(run.Ok);
  std::vector<std::pair<int64_t, int>> bends;
  for (const auto& e : run.Tracks[0])
    if (e.Status == 0xE0) bends.push_back({e.Tick, e.Data2 * 128 + e.Data1});
  ASSERT_FALSE(bends.empty());
  EXPECT_EQ(bends.front(), (std::pair<int64_t, int>{0, 0}));
  EXPECT_EQ(bends.back(), (std::pair<int64_t, int>{80, 8192}));
}

}  // namespace
}  // namespace vektest
