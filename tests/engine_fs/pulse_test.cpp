// End to end on the harness's PulseAudio server: the engine plays through
// FluidSynth's PulseAudio driver with our own callback into the null sink
// "vek_null", and the sink's monitor is recorded with parec.
#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/clock.h"
#include "common/files.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

bool PulseServerAnswers() {
  QProcess p;
  p.start("pactl", {"list", "short", "sinks"});
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return false;
  return p.readAllStandardOutput().contains("vek_null");
}

// Waits up to `seconds` for a condition, polling every 20 ms.
template <class F>
bool WaitFor(F cond, double seconds) {
  const int64_t end = MonotonicMillis() + int64_t(seconds * 1000);
  while (MonotonicMillis() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

class MonitorRecording {
 public:
  explicit MonitorRecording(const std::string& file) : file_(file) {
    proc_.setStandardOutputFile(QString::fromStdString(file));
    proc_.start("parec", {"-d", "vek_null.monitor", "--raw", "--format=s16le", "--rate=44100",
                          "--channels=2", "--latency-msec=50"});
  }
  bool Started() {
    return proc_.waitForStarted(10000) && WaitFor([&] { return FileSize(file_) > 0; }, 20);
  }
  // Stops the recorder and answers the largest RMS over 100 ms windows.
  double StopAndMeasure() {
    proc_.terminate();
    proc_.waitForFinished(10000);
    const auto bytes = ReadWholeFile(file_);
    if (!bytes) return 0;
    const auto* s = reinterpret_cast<const int16_t*>(bytes->data());
    const size_t n = bytes->size() / 2, window = 8820;
    double best = 0;
    for (size_t i = 0; i + window <= n; i += window) {
      double sum = 0;
      for (size_t k = i; k < i + window; ++k) sum += double(s[k]) * s[k];
      best = std::max(best, std::sqrt(sum / double(window)));
    }
    return best;
  }

 private:
  std::string file_;
  QProcess proc_;
};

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
  TEngineTestHooks hooks;
  hooks.AudioOutput = "vek_null";
  e.SetTestHooks(hooks);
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
