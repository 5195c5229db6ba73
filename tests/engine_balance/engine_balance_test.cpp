// Channel balance on the engine's play road: the played file is the
// balanced rewrite in the private temporary folder, the export copy carries
// the static gains, and both go with the song.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/files.h"
#include "engine/fluidsynth.h"
#include "midi/midicorrector.h"
#include "tests/engine_fs/enginetestutil.h"
#include "tests/engine_fs/pulsetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

class BalancedPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = WriteFixture(dir_.File("song.kar"), BuildKaraokeSong(8));
    engine_.SetTestHooks(ManualHooks());
    engine_.MidiFixOptions.ChannelBalance = true;
  }
  TempDir dir_;
  std::string song_;
  TFluidSynthEngine engine_;
};

TEST_F(BalancedPlay, PlaysTheDrumContextFileAndExportsTheGainBalancedCopy) {
  engine_.DoubleMelodic = true;
  engine_.DryDrums = true;
  std::vector<int> progress;
  engine_.OnProgress = [&](int p) { progress.push_back(p); };
  ASSERT_TRUE(engine_.Play(song_, TestSoundFont(), 0, true, true)) << engine_.LastError();
  const std::string played = engine_.PlayedFile();
  // Named after the prepared file, in the private folder, never beside the song.
  EXPECT_EQ(played.rfind(PrivateTempFolder(), 0), 0u) << played;
  EXPECT_TRUE(played.ends_with("_drumctx.mid")) << played;
  EXPECT_TRUE(FileExists(played));
  EXPECT_TRUE(engine_.DoublingActive());
  EXPECT_TRUE(engine_.DryDrumsActive());
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);

  // The export copy: one track (format 0) holding every note of the song.
  auto copy = ReadWholeFile(LastProcessedMidiPath());
  ASSERT_TRUE(copy && copy->size() > 22);
  EXPECT_EQ(copy->substr(8, 4), std::string("\0\0\0\1", 4));
  uint16_t division = 0;
  TArrayEventi exported, original;
  ASSERT_TRUE(ReadMidiFileEvents(LastProcessedMidiPath(), division, exported));
  ASSERT_TRUE(ReadMidiFileEvents(song_, division, original));
  auto notes = [](const TArrayEventi& e) {
    return std::count_if(e.begin(), e.end(), [](const TEventoMidi& x) { return IsNoteOn(x); });
  };
  EXPECT_EQ(notes(exported), notes(original));
  // Nothing was measured ahead, so no wait: only the last call before the
  // song starts, which lets the window take what was pressed meanwhile.
  EXPECT_EQ(progress, std::vector<int>{100});

  engine_.Stop();
  EXPECT_FALSE(FileExists(played));
}

// The export copy is a by-product of the play: when it cannot be written
// (here a folder stands in its way) the balanced song plays all the same.
TEST_F(BalancedPlay, AnExportCopyThatCannotBeWrittenLeavesThePlayGoing) {
  // Asked before any play, the copy's name makes no folder: made here, as a
  // play makes it.
  ASSERT_FALSE(PrivateTempFolder().empty());
  const std::string exportPath = LastProcessedMidiPath();
  DeleteFileIfExists(exportPath);
  ASSERT_TRUE(std::filesystem::create_directory(exportPath));
  struct RemoveFolder {
    std::string path;
    ~RemoveFolder() { std::filesystem::remove(path); }
  } cleanup{exportPath};
  ASSERT_TRUE(engine_.Play(song_, TestSoundFont(), 0, true, true)) << engine_.LastError();
  EXPECT_TRUE(engine_.LastError().empty());
  EXPECT_TRUE(engine_.PlayedFile().ends_with("_drumctx.mid"));
  EXPECT_GT(Pump(engine_, BlocksFor(1)).rms, 0.005);
}

TEST_F(BalancedPlay, WithoutBalanceTheSongPlaysAsPrepared) {
  engine_.MidiFixOptions.ChannelBalance = false;
  ASSERT_TRUE(engine_.Play(song_, TestSoundFont(), 0, false, false)) << engine_.LastError();
  EXPECT_EQ(engine_.PlayedFile().find("_drumctx"), std::string::npos);
}

TEST_F(BalancedPlay, ThePlayMeasuresAfterTheSongsQueuedAhead) {
  const std::string next = WriteFixture(dir_.File("next.mid"), BuildKaraokeSong(2));
  engine_.QueueBalanceJob(song_, TestSoundFont(), -1, engine_.MidiFixOptions, false);
  engine_.QueueBalanceJob(next, TestSoundFont(), -1, engine_.MidiFixOptions, true);
  ASSERT_TRUE(engine_.Play(song_, TestSoundFont(), 0, false, false)) << engine_.LastError();
  const TBalanceQueue::TSnapshot s = engine_.BalancePrefetchState();
  EXPECT_TRUE(s.SetAside.empty());  // whatever was set aside is queued again
  EXPECT_TRUE(s.ThreadCreated);
}

}  // namespace

namespace {

// End to end on the harness's null sink: doubling, dry drums and channel
// balance together; the report is there after two beats.
TEST(BalancedPulse, DoubledDryBalancedSongReachesTheNullSink) {
  if (!PulseServerAnswers()) GTEST_SKIP() << "no PulseAudio server with the sink vek_null";
  TempDir dir;
  TrackBuilder t;
  t.Tempo(0, 500000).Program(0, 0, 48).Program(0, 1, 33).Program(0, 9, 0);
  for (int beat = 0; beat < 32; ++beat) {
    t.NoteOn(beat ? 10 : 0, 0, 60 + beat % 5, 90).NoteOn(0, 1, 36, 100);
    t.NoteOn(0, 9, beat % 2 ? 38 : 36, 110);
    t.NoteOff(470, 0, 60 + beat % 5).NoteOff(0, 1, 36).NoteOff(0, 9, beat % 2 ? 38 : 36);
  }
  const std::string song = WriteFixture(dir.File("band.mid"), BuildSmf({t.EndOfTrack()}));
  MonitorRecording rec(dir.File("monitor.raw"));
  ASSERT_TRUE(rec.Started());

  TFluidSynthEngine e;
  e.SetTestHooks(NullSinkHooks());
  e.DoubleMelodic = true;
  e.DryDrums = true;
  e.MidiFixOptions.ChannelBalance = true;
  ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, true, true)) << e.LastError();
  EXPECT_TRUE(e.DoublingActive());
  EXPECT_TRUE(e.DryDrumsActive());
  EXPECT_TRUE(e.PlayedFile().ends_with("_drumctx.mid"));
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 2; }, 30)) << "the player does not move";
  EXPECT_NE(e.DoublingReport().find("  Canale 1: "), std::string::npos) << e.DoublingReport();
  e.Stop();
  EXPECT_GT(rec.StopAndMeasure(), 300.0) << "no sound reached vek_null";
}

}  // namespace
