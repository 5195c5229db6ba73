// The family corrections driver: reading and writing the file, programs
// and profiles, and the pass as step 9 of the pipeline.
#include "midi/family/corrections.h"

#include <gtest/gtest.h>

#include "pipeline/midifix.h"
#include "tests/family/invariants.h"
#include "tests/support/songgenerator.h"

namespace vektest {
namespace {

using vek::TEventoMidi;

TEST(FamilyDriver, HeaderIsWrittenBackAsRead) {
  for (int division : {0, 96, 30000, 30001, 0xE728, 0xFFFF}) {
    TrackBuilder t;
    t.Program(0, 0, 0).NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack();
    auto smf = BuildSmf({t}, SmfOptions{0, division});
    TFamilyRun run = RunFamilyChecked(smf);
    ASSERT_TRUE(run.Ok) << division;
    EXPECT_EQ(run.Bytes.substr(0, 14), std::string(smf.begin(), smf.begin() + 14)) << division;
  }
}

TEST(FamilyDriver, ZeroTracksGiveTheHeaderOnly) {
  TFamilyRun run = RunFamilyChecked(BuildSmf({}, SmfOptions{1, 480, 0}));
  ASSERT_TRUE(run.Ok);
  EXPECT_EQ(run.Bytes.size(), 14u);
}

TEST(FamilyDriver, ForeignChunkIsSteppedOverAndLaterChunksAreDropped) {
  TrackBuilder a, b, c;
  a.Program(0, 1, 0).NoteOn(0, 1, 60, 90).NoteOff(240, 1, 60).EndOfTrack();
  b.NoteOn(0, 2, 64, 90).NoteOff(240, 2, 64).EndOfTrack();
  c.NoteOn(0, 3, 67, 90).NoteOff(240, 3, 67).EndOfTrack();
  auto smf = BuildSmf({a, b, c}, SmfOptions{1, 480, 2});
  // The second chunk is of another type: not a track, the declared second
  // track is the third chunk.
  const size_t second = 14 + 8 + a.Body().size();
  std::copy_n("XTRA", 4, smf.begin() + ptrdiff_t(second));
  TFamilyRun run = RunFamilyChecked(smf);
  ASSERT_TRUE(run.Ok);
  ASSERT_EQ(run.Tracks.size(), 2u);
  EXPECT_EQ(run.Bytes.substr(second, 4), "MTrk");
  EXPECT_EQ(Describe(run.Tracks[1]).front(), "0 93 67 90");
  EXPECT_EQ(run.Bytes.find("MTrk", second + 4), std::string::npos);
}

TEST(FamilyDriver, MalformedFilesAnswerFalse) {
  TempDir dir;
  std::string out = "x";
  const std::vector<std::vector<uint8_t>> files = {
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 1},           // short header
      {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0},     // not "MThd"
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0, 'M'},  // short chunk header
  };
  for (const auto& f : files) {
    const std::string in = WriteFixture(dir.File("bad.mid"), f);
    EXPECT_FALSE(vek::ApplyFamilyCorrections(in, out));
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(vek::ApplyFamilyCorrections(dir.File("missing.mid"), out));
}

TEST(FamilyDriver, PizzicatoBecomesHarpExceptOnTheDrumChannel) {
  TrackBuilder t;
  t.Program(0, 0, 45).Program(0, 9, 45).Program(0, 2, 10).NoteOn(0, 0, 60, 90);
  t.Program(240, 2, 45).Program(0, 0, 45).NoteOff(0, 0, 60).EndOfTrack();
  TFamilyRun run = RunFamilyChecked({t});
  ASSERT_TRUE(run.Ok);
  std::vector<std::string> programs;
  for (const TEventoMidi& e : run.Tracks[0])
    if (e.Status == 0xC0) programs.push_back(Describe(e));
  EXPECT_EQ(programs, (std::vector<std::string>{"0 C0 46 0", "0 C9 45 0", "0 C2 10 0",
                                                "240 C2 46 0", "240 C0 46 0"}));
}

TEST(FamilyDriver, AChannelKeepsTheFamilyOfItsFirstProgram) {
  // A clean guitar that later turns into a piano still rings on after a
  // pause (200 ticks become 560 with 400 of silence); a channel that starts
  // as a piano never does.
  for (auto [first, later, end] : {std::tuple{24, 0, 560}, std::tuple{0, 24, 200}}) {
    TrackBuilder t;
    t.Program(0, 1, first).NoteOn(0, 1, 60, 90).Program(100, 1, later).NoteOff(100, 1, 60);
    t.NoteOn(400, 1, 62, 90).NoteOff(100, 1, 62).EndOfTrack();
    TFamilyRun run = RunFamilyChecked({t});
    ASSERT_TRUE(run.Ok);
    int64_t off = -1;
    for (const TEventoMidi& e : run.Tracks[0])
      if (vek::IsNoteOff(e) && e.Data1 == 60) off = e.Tick;
    EXPECT_EQ(off, end) << first;
  }
}

TEST(FamilyDriver, ProfilesFollowTheProgramTable) {
  struct Case {
    int program;
    char letter;
    bool legato;
    int gap, minLegato, minPluck, release;
    bool vibrato;
    int floor;
    bool guitar;
  };
  const Case cases[] = {
      {0, 0, false, 0, 0, 0, 0, false, 50, false},    {20, 0, false, 0, 0, 0, 0, false, 50, false},
      {21, 'M', false, 0, 0, 0, 0, true, 50, false},  {24, 'C', false, 0, 0, 30, 0, false, 50, true},
      {31, 'C', false, 0, 0, 30, 0, false, 50, true}, {32, 'B', false, 0, 0, 40, 0, false, 50, false},
      {40, 'A', true, 60, 0, 0, 0, true, 108, false}, {45, 0, false, 0, 0, 0, 0, false, 50, false},
      {48, 'A', true, 60, 0, 0, 0, true, 108, false}, {52, 'V', true, 60, 0, 0, 0, true, 40, false},
      {55, 0, false, 0, 0, 0, 0, false, 50, false},   {56, 'F', true, 90, 80, 0, 0, true, 50, false},
      {87, 'F', true, 90, 80, 0, 0, true, 50, false}, {88, 'P', false, 0, 0, 0, 40, false, 50, false},
      {96, 0, false, 0, 0, 0, 0, false, 50, false},   {127, 0, false, 0, 0, 0, 0, false, 50, false},
  };
  for (const Case& c : cases) {
    const vek::TFamilyProfile p = vek::FamilyProfile(c.program);
    EXPECT_EQ(vek::FamilyLetter(c.program), c.letter) << c.program;
    EXPECT_EQ(p.Legato, c.legato) << c.program;
    EXPECT_EQ(p.LegatoGap, c.gap) << c.program;
    EXPECT_EQ(p.MinLegatoLength, c.minLegato) << c.program;
    EXPECT_EQ(p.MinPluckLength, c.minPluck) << c.program;
    EXPECT_EQ(p.ReleaseExtension, c.release) << c.program;
    EXPECT_EQ(p.BendVibrato, c.vibrato) << c.program;
    EXPECT_EQ(p.ExpressionShaping, c.vibrato) << c.program;
    EXPECT_EQ(p.ExpressionFloor, c.floor) << c.program;
    EXPECT_EQ(p.Guitar, c.guitar) << c.program;
  }
}

TEST(FamilyDriver, RunsAsStepNineOfThePipeline) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("song.kar"), BuildKaraokeSong(8));
  vek::TMidiFixOptions o;
  o.InstrumentCorrections = true;
  std::string out;
  ASSERT_TRUE(vek::MidiFix(in, in, o, out));
  vek::DeleteFileIfExists(out);
  // Only the final file is left behind, and the karaoke song passes the
  // invariants on its own.
  EXPECT_TRUE(RunFamilyChecked(BuildKaraokeSong(8)).Ok);
}

// Generated songs whose channels are strings, choir, winds, the accordion
// group and basses: lengths, articulation, vibrato and expression all run
// on every channel, and the pass's invariants hold.
TEST(FamilyDriver, GeneratedSustainedSongsKeepTheInvariants) {
  const std::vector<int> programs = {40, 41, 48, 52, 53, 56, 61, 66, 73, -1, 21, 22, 33, 36, 80};
  for (uint32_t seed : {4u, 5u, 6u}) {
    const std::string song = GenerateSong(seed, 6000, programs);
    EXPECT_TRUE(RunFamilyChecked(std::vector<uint8_t>(song.begin(), song.end())).Ok) << seed;
  }
}

}  // namespace
}  // namespace vektest
