// End to end on the harness's PulseAudio server: the engine plays through
// FluidSynth's PulseAudio driver with our own callback into the null sink
// "vek_null", and the sink's monitor is recorded with parec.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/engine_fs/enginetestutil.h"
#include "tests/engine_fs/pulsetestutil.h"
#include "tests/support/privatepulse.h"

using namespace vek;
using namespace vektest;

namespace {

class EnginePulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseServerAnswers()) GTEST_SKIP() << "no PulseAudio server with the sink vek_null";
    song_ = WriteFixture(dir_.File("song.kar"), BuildKaraokeSong(8));
  }
  TempDir dir_;
  std::string song_;
};

TEST_F(EnginePulse, SongReachesTheNullSinkAndObeysTheTransport) {
  MonitorRecording rec(dir_.File("monitor.raw"));
  ASSERT_TRUE(rec.Started());
  TFluidSynthEngine e;
  e.SetTestHooks(NullSinkHooks());
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
  EXPECT_TRUE(e.OwnCallbackActive());
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 4; }, 30)) << "the player does not move";

  ASSERT_TRUE(e.Pause());
  const int32_t held = e.CurrentTick();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(e.CurrentTick(), held);
  ASSERT_TRUE(e.Resume());
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > held + 480; }, 30));

  ASSERT_TRUE(e.Seek(480 * 24));
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() >= 480 * 24; }, 30));
  EXPECT_TRUE(e.IsPlaying());
  e.Stop();
  EXPECT_FALSE(e.IsPlaying());

  EXPECT_GT(rec.StopAndMeasure(), 300.0) << "no sound reached vek_null";
}

// FluidSynth's own driver runs its player on its thread in real time, and
// the player takes one seek per callback: moves asked in a burst, between
// two of its callbacks, are all taken, and the song goes on from the last
// seek asked. Each round's other seeks go far past its last one, so where
// the song is seen going on tells which won.
TEST_F(EnginePulse, FluidSynthsDriverTakesEverySeekAsked) {
  ScopedEnv noDsp("VEK_NODSP", "1");
  const std::string song = WriteFixture(dir_.File("long.kar"), BuildKaraokeSong(30));  // 60 s
  TFluidSynthEngine e;
  e.SetTestHooks(NullSinkHooks());
  ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, true, true)) << e.LastError();
  ASSERT_FALSE(e.OwnCallbackActive());
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480; }, 30)) << "the player does not move";
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int32_t last = 480 * (4 + round), far = 480 * (60 + 3 * round);
    switch (round % 3) {
      case 0:
        EXPECT_TRUE(e.Seek(far)) << e.LastError();
        break;
      case 1:
        ASSERT_TRUE(e.Pause());
        ASSERT_TRUE(e.Resume());
        EXPECT_TRUE(e.Seek(far)) << e.LastError();
        break;
      case 2:
        ASSERT_TRUE(e.Pause());
        EXPECT_TRUE(e.Seek(far)) << e.LastError();
        ASSERT_TRUE(e.Resume());
        EXPECT_TRUE(e.Seek(far + 480)) << e.LastError();
        break;
    }
    EXPECT_TRUE(e.Seek(last)) << e.LastError();
    EXPECT_TRUE(WaitFor(
        [&] {
          const int32_t tick = e.CurrentTick();
          return tick > last && tick < last + 480 * 30;
        },
        60))
        << "the song is at " << e.CurrentTick() << ", not on from " << last;
  }
  e.Stop();
}

TEST_F(EnginePulse, UnknownSinkFallsBackToThePreviousDriver) {
  TFluidSynthEngine e;
  TEngineTestHooks hooks;
  hooks.AudioOutput = "vek_no_such_sink";
  e.SetTestHooks(hooks);
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > 480; }, 30));
  e.Stop();
}

}  // namespace

namespace {

// Quick live changes restart the song again before the previous restart's
// seek has been applied: each reads the position the window then hands to
// the next Play, and the song must stay where it was, whether the tick goes
// in with the Play (the next restart follows before any audio of this one)
// or only with the seek after it (which waits for the player to have read
// the song, as the window does).
TEST_F(EnginePulse, QuickRestartsInARowKeepTheSongWhereItWas) {
  struct Case {
    int restarts;
    bool startTick;
  };
  for (const Case c : {Case{2, true}, Case{3, true}, Case{2, false}, Case{3, false}}) {
    SCOPED_TRACE(testing::Message() << c.restarts << " restarts, start tick " << c.startTick);
    TFluidSynthEngine e;
    e.SetTestHooks(NullSinkHooks());
    ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
    ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 4; }, 30));
    const int32_t was = e.CurrentTick();
    for (int i = 0; i < c.restarts; ++i) {
      const int32_t pos = e.CurrentTick();
      EXPECT_GE(pos, was);
      e.StartTick = c.startTick ? pos : 0;
      ASSERT_TRUE(e.Play(song_, TestSoundFont(), i + 1, true, true)) << e.LastError();
      if (!c.startTick) {
        ASSERT_TRUE(WaitFor([&] { return e.TotalTicks() > 0; }, 30));
      }
      ASSERT_TRUE(e.Seek(pos)) << e.LastError();
      EXPECT_GE(e.CurrentTick(), pos);
    }
    int32_t lowest = e.CurrentTick();
    EXPECT_TRUE(WaitFor(
        [&] {
          lowest = std::min(lowest, e.CurrentTick());
          return e.CurrentTick() > was + 480;
        },
        30));
    EXPECT_GE(lowest, was);
    e.Stop();
  }
}

}  // namespace

namespace {

// A restart keeps the audio driver and its PulseAudio stream (a new stream
// starts silent), while everything the user sees is as after any Play: the
// tick, a pause carried over, the sound. A stop, a failed Play and the
// plain FluidSynth driver still close the stream.
TEST_F(EnginePulse, ARestartKeepsTheStreamAndTheSongGoesOnFromItsTick) {
  MonitorRecording rec(dir_.File("monitor.raw"));
  ASSERT_TRUE(rec.Started());
  TFluidSynthEngine e;
  e.SetTestHooks(NullSinkHooks());
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 2; }, 30));
  const std::vector<int> stream = OwnSinkInputs();
  ASSERT_EQ(stream.size(), 1u);

  int32_t pos = e.CurrentTick();
  e.StartTick = pos;
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 2, true, true)) << e.LastError();
  ASSERT_TRUE(e.Seek(pos));
  EXPECT_EQ(OwnSinkInputs(), stream);
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > pos + 480; }, 30));

  // Paused, restarted, paused again where it was (the window pauses it when
  // it gets there): it holds, and goes on from there.
  ASSERT_TRUE(e.Pause());
  pos = e.CurrentTick();
  e.StartTick = pos;
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
  ASSERT_TRUE(e.Seek(pos));
  ASSERT_TRUE(e.Pause());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(e.CurrentTick(), pos);
  EXPECT_EQ(OwnSinkInputs(), stream);
  ASSERT_TRUE(e.Resume());
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > pos + 480; }, 30));
  EXPECT_GT(rec.StopAndMeasure(), 300.0) << "no sound reached vek_null";

  e.Stop();
  EXPECT_TRUE(OwnSinkInputs().empty());
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
  EXPECT_EQ(OwnSinkInputs().size(), 1u);
  EXPECT_FALSE(e.Play(dir_.File("missing.kar"), TestSoundFont(), 0, true, true));
  EXPECT_TRUE(OwnSinkInputs().empty()) << "a failed Play left the stream open";

  ScopedEnv noDsp("VEK_NODSP", "1");
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
  const std::vector<int> plain = OwnSinkInputs();
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 1, true, true)) << e.LastError();
  const std::vector<int> again = OwnSinkInputs();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again, plain) << "FluidSynth's own driver renders the old synthesiser";
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > 480; }, 30));
}

// A change made while paused: the song is prepared again and stands at its
// tick, with the driver running, until Resume goes on from there.
TEST_F(EnginePulse, ARestartStartedPausedStandsUntilResume) {
  TFluidSynthEngine e;
  e.SetTestHooks(NullSinkHooks());
  e.DoubleMelodic = true;  // the doubling synthesiser and its worker run too
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 2; }, 30));
  ASSERT_TRUE(e.Pause());
  const int32_t pos = e.CurrentTick();
  e.StartTick = pos;
  e.StartPaused = true;
  ASSERT_TRUE(e.Play(song_, TestSoundFont(), 2, true, true)) << e.LastError();
  EXPECT_TRUE(e.IsPaused());
  EXPECT_TRUE(e.Seek(pos));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(e.CurrentTick(), pos);
  ASSERT_TRUE(e.Resume());
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > pos + 480; }, 30));
  e.Stop();
}

// A restart goes on where the song it replaces stopped: the tick read
// before Play, or further when the song played on meanwhile, since the
// music rendered up to where it stopped is heard. The driver with the
// engine's own callback plays it on through the restart; FluidSynth's own
// driver plays it out before it goes with the song.
TEST_F(EnginePulse, ARestartGoesOnWhereTheSongItReplacesStopped) {
  for (const bool ownCallback : {true, false}) {
    SCOPED_TRACE(ownCallback ? "own callback" : "FluidSynth's driver");
    ScopedEnv noDsp("VEK_NODSP", ownCallback ? nullptr : "1");
    TFluidSynthEngine e;
    e.SetTestHooks(NullSinkHooks());
    ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
    ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 2; }, 30));
    ASSERT_EQ(e.OwnCallbackActive(), ownCallback);
    const int32_t pos = e.CurrentTick();
    ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > pos + 48; }, 30));
    const int32_t reached = e.CurrentTick();
    e.StartTick = pos;
    ASSERT_TRUE(e.Play(song_, TestSoundFont(), 1, true, true)) << e.LastError();
    EXPECT_GE(e.CurrentTick(), reached);
    // The window's seek to the tick it read is taken as done, not obeyed.
    EXPECT_TRUE(e.Seek(pos));
    EXPECT_GE(e.CurrentTick(), reached);
    e.Stop();
  }
}

}  // namespace

namespace {

// FluidSynth's PulseAudio driver alone would ask for a stream one period
// long (23 ms), which a busy machine lets run dry. The engine's stream is
// as long as the position is counted back for (that length less one
// period); a length the user set for libpulse is kept, and the environment
// is left as it was for every other stream.
TEST_F(EnginePulse, TheStreamIsAsLongAsThePositionIsCountedBackFor) {
  struct Case {
    const char* userLength;
    int32_t latencyMs;
  };
  for (const Case c : {Case{nullptr, 77}, Case{"250", 227}}) {
    SCOPED_TRACE(c.userLength ? c.userLength : "no length of the user's");
    ScopedEnv user("PULSE_LATENCY_MSEC", c.userLength);
    TFluidSynthEngine e;
    e.SetTestHooks(NullSinkHooks());
    ASSERT_TRUE(e.Play(song_, TestSoundFont(), 0, true, true)) << e.LastError();
    EXPECT_EQ(e.OutputLatencyMs(), c.latencyMs);
    const char* after = std::getenv("PULSE_LATENCY_MSEC");
    EXPECT_STREQ(after ? after : "", c.userLength ? c.userLength : "");
    // The server holds more of the stream than one period ever could.
    EXPECT_TRUE(WaitFor([] { return OwnStreamLatencyUs() > 2 * 23220; }, 30))
        << "the stream is " << OwnStreamLatencyUs() / 1000 << " ms";
    e.Stop();
  }
}

}  // namespace

namespace {

// After a live change the song goes on from its tick with notes the engine
// struck itself; a seek silences them as it silences the player's own, as
// heard from a null sink: a seek past the chord's end, whose note-offs the
// player passes over without playing them. Each recording starts once the
// player has gone past what it is to hold, so it holds only what was
// rendered after that. The server is the test's own: on the shared one
// other tests play too.
TEST(EnginePrivatePulse, ASeekAfterAChangeSilencesTheNotesItStruck) {
  PrivatePulse pulse;
  if (!pulse.Running()) GTEST_SKIP() << "pulseaudio could not be started";
  TempDir dir;
  TrackBuilder conductor, part;
  conductor.Tempo(0, 500000).EndOfTrack(480 * 48);
  part.Program(0, 0, 19).NoteOn(0, 0, 60, 100).NoteOn(0, 0, 64, 100);
  part.NoteOff(480 * 40, 0, 60).NoteOff(0, 0, 64).EndOfTrack();
  const std::string song =
      WriteFixture(dir.File("chord.mid"), BuildSmf({conductor, part}, {1, 480}));
  TFluidSynthEngine e;
  TEngineTestHooks hooks;
  hooks.AudioOutput = std::string("vek_private");
  e.SetTestHooks(hooks);
  e.StartTick = 480 * 4;
  {
    MonitorRecording rec(dir.File("before.raw"), "vek_private");
    ASSERT_TRUE(rec.Started());
    ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 6; }, 30));
    EXPECT_GT(rec.StopAndMeasure(), 300.0) << "the chord is not heard after the change";
  }
  ASSERT_TRUE(e.Seek(480 * 41));
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 42; }, 30));
  MonitorRecording rec(dir.File("after.raw"), "vek_private");
  ASSERT_TRUE(rec.Started());
  const int32_t from = e.CurrentTick();
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > from + 480 * 2; }, 30));
  EXPECT_LT(rec.StopAndMeasure(), 30.0) << "the chord sounds on after the seek";
  e.Stop();
}

}  // namespace
