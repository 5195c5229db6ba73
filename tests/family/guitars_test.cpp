// The guitar and pad steps inside the whole family pass: what they do to a
// song, with the pass's invariants checked on every output.
#include <gtest/gtest.h>

#include "tests/family/invariants.h"
#include "tests/family/steptest.h"
#include "tests/support/abcsong.h"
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

namespace vektest {
namespace {

// A later track's sus-chord check sees the earlier tracks as their stage
// left them: a repeat the merge removed is no third any more.
TEST(FamilyGuitars, SusCheckSeesEarlierTracksAsTheirStageLeftThem) {
  struct Case { int secondStrike; std::vector<std::string> want; };
  const Case cases[] = {
      // Joined to the first D (at 0, outside the window): nothing changes.
      {52, {"530 on 58", "530 on 63", "530 on 65"}},
      // Too far to join: the D at 152 is a third of B flat within a beat.
      {152, {"530 on 58", "530 on 61", "530 on 65"}},
  };
  for (const Case& c : cases) {
    TrackBuilder distorted;
    // A sus chord of its own later, so that its check files both tracks
    // before the merge's result is known.
    distorted.Program(0, 0, 30).NoteOn(0, 0, 62, 100).NoteOff(40, 0, 62)
        .NoteOn(uint32_t(c.secondStrike - 40), 0, 62, 100).NoteOff(200, 0, 62)
        .NoteOn(uint32_t(5000 - c.secondStrike - 200), 0, 60, 100).NoteOn(0, 0, 65, 100).NoteOn(0, 0, 67, 100)
        .NoteOff(400, 0, 60).NoteOff(0, 0, 65).NoteOff(0, 0, 67).EndOfTrack();
    TrackBuilder guitar;
    guitar.Program(0, 1, 25).NoteOn(530, 1, 58, 100).NoteOn(0, 1, 63, 100).NoteOn(0, 1, 65, 100)
        .NoteOff(400, 1, 58).NoteOff(0, 1, 63).NoteOff(0, 1, 65)
        .NoteOn(4070, 1, 64, 100).NoteOff(400, 1, 64).EndOfTrack();
    TFamilyRun run = RunFamilyChecked({distorted, guitar});
    ASSERT_TRUE(run.Ok);
    std::vector<std::string> ons;
    for (const std::string& n : Notes(run.Tracks[1], 1))
      if (n.find(" on ") != std::string::npos && std::stoi(n) < 1000) ons.push_back(n);
    EXPECT_EQ(ons, c.want) << c.secondStrike;
    const std::vector<std::string> first = Notes(run.Tracks[0], 0);
    EXPECT_NE(std::find(first.begin(), first.end(), "5000 on 63"), first.end());
  }
}

}  // namespace
}  // namespace vektest

namespace vektest {
namespace {

// A format-1 song written by abc2midi: a melody track, and a track with
// the bass and a distortion guitar strumming sus4 chords. Where the melody
// sings a third of the chord's root within a beat, the guitar's fourth
// takes a third; as the guitar's own track holds no third, the minor one.
// A sus4 with no third sung near it, and a plain major chord, stay.
TEST(FamilyGuitars, AbcSusChordsTakeTheThirdTheMelodySings) {
  if (!vek::FileExists(kAbc2Midi)) GTEST_SKIP() << "abcmidi is not installed";
  TempDir dir;
  const std::string file = AbcToMidi(dir, R"(X:1
T:Sus
M:4/4
L:1/4
Q:1/4=120
K:C
%%MIDI program 0
%%MIDI chordprog 30
%%MIDI bassprog 33
%%MIDI chordname sus4 0 5 7
"Csus4"E E E E|"Csus4"C G C G|"Gsus4"B B B B|"C"c2 "C"c2|]
)");
  ASSERT_FALSE(file.empty());
  const std::string bytes = vek::ReadWholeFile(file).value_or("");
  TFamilyRun run = RunFamilyChecked(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(run.Ok);
  ASSERT_EQ(run.Tracks.size(), 3u);
  std::vector<std::string> ons;
  for (const std::string& n : Notes(run.Tracks[2], 2))
    if (n.find(" on ") != std::string::npos) ons.push_back(n);
  const std::vector<std::string> want = {
      "481 on 48", "481 on 51", "481 on 55", "1441 on 48", "1441 on 51", "1441 on 55",  // E sung
      "2401 on 48", "2401 on 53", "2401 on 55", "3361 on 48", "3361 on 53", "3361 on 55",  // no third
      "4321 on 55", "4321 on 58", "4321 on 62", "5281 on 55", "5281 on 58", "5281 on 62",  // B sung
      "6241 on 48", "6241 on 52", "6241 on 55", "7201 on 48", "7201 on 52", "7201 on 55"};  // major
  EXPECT_EQ(ons, want);
}

}  // namespace
}  // namespace vektest
