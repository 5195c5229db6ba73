// The guitar and pad steps inside the whole family pass: what they do to a
// song, with the pass's invariants checked on every output.
#include <gtest/gtest.h>

#include "tests/midi/familyinvariants.h"
#include "tests/midi/familysteptest.h"
#include "tests/support/songgenerator.h"

namespace vektest {
namespace {

// The repeat merge joins the fourth's two strikes; the sus check then
// lowers the joined note to the minor third, its note-on and the note-off
// that really ends it, so nothing is left sounding.
TEST(FamilyGuitars, RepeatMergeThenSusChordLeavesOneLoweredNote) {
  TrackBuilder guitar;
  guitar.Program(0, 0, 30)
      .NoteOn(0, 0, 60, 100).NoteOn(0, 0, 67, 100).NoteOn(0, 0, 65, 100)
      .NoteOff(40, 0, 65).NoteOn(2, 0, 65, 100)
      .NoteOff(438, 0, 60).NoteOff(0, 0, 67).NoteOff(0, 0, 65).EndOfTrack();
  TrackBuilder piano;
  piano.Program(0, 1, 0).NoteOn(0, 1, 52, 80).NoteOff(480, 1, 52).EndOfTrack();
  TFamilyRun run = RunFamilyChecked({guitar, piano});
  ASSERT_TRUE(run.Ok);
  std::vector<std::string> notes = Notes(run.Tracks[0], 0);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "0 on 63"), 1) << ::testing::PrintToString(notes);
  for (const std::string& n : notes) EXPECT_EQ(n.find(" 65"), std::string::npos) << n;
  EXPECT_EQ(notes.size(), 6u) << ::testing::PrintToString(notes);
}

TEST(FamilyGuitars, GuitarBendsAreCleanedAcrossThePass) {
  TrackBuilder t;
  t.Program(0, 0, 25)
      .Control(0, 0, 1, 100).Control(0, 0, 64, 127)
      .NoteOn(0, 0, 60, 90).PitchBend(100, 0, 8192 + 3900).PitchBend(400, 0, 8192)
      .PitchBend(100, 0, 8192 + 1500).PitchBend(50, 0, 8192).NoteOff(170, 0, 60).EndOfTrack();
  TFamilyRun run = RunFamilyChecked({t});
  ASSERT_TRUE(run.Ok);
  // The held bend lands on its semitone and stays (deep and long); the
  // short shallow run goes; modulation is scaled, the sustain released.
  EXPECT_EQ(BendOffsets(run.Tracks[0], 0), (std::vector<int>{4096, 0}));
  std::vector<std::string> ev = Describe(run.Tracks[0]);
  EXPECT_NE(std::find(ev.begin(), ev.end(), "0 B0 1 35"), ev.end());
  EXPECT_NE(std::find(ev.begin(), ev.end(), "0 B0 64 0"), ev.end());
}

TEST(FamilyGuitars, PadBendsBecomeNotesAcrossThePass) {
  TrackBuilder t;
  t.Program(0, 0, 89).NoteOn(0, 0, 60, 90).PitchBend(960, 0, 16383).NoteOff(960, 0, 60)
      .EndOfTrack();
  TFamilyRun run = RunFamilyChecked({t});
  ASSERT_TRUE(run.Ok);
  std::vector<std::string> notes = Notes(run.Tracks[0], 0);
  ASSERT_EQ(notes.size(), 4u) << ::testing::PrintToString(notes);
  EXPECT_EQ(notes[0], "0 on 60");
  EXPECT_EQ(notes[1], "960 off 60");
  EXPECT_EQ(notes[2], "960 on 62");
}

// Generated songs where most channels are guitars and pads: every step of
// this family runs, and the pass's invariants hold.
TEST(FamilyGuitars, GeneratedGuitarAndPadSongsKeepTheInvariants) {
  const std::vector<int> programs = {24, 25, 26, 27, 28, 29, 30, 31, 88, -1, 89, 92, 95, 29, 30};
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::string song = GenerateSong(seed, 6000, programs);
    TFamilyRun run = RunFamilyChecked(std::vector<uint8_t>(song.begin(), song.end()));
    EXPECT_TRUE(run.Ok) << seed;
  }
}

}  // namespace
}  // namespace vektest
