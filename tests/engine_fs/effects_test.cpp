// The effects processor and the convolution reverb in the engine's chain.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/i18n.h"
#include "engine/dspoptions.h"
#include "tests/engine_fs/enginetestutil.h"
#include "tests/engine_fs/pulsetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

// A mono 16-bit impulse response: 0.4 s of decaying noise.
std::vector<uint8_t> ImpulseWav() {
  const uint32_t frames = 17640, rate = 44100;
  std::vector<uint8_t> w;
  // Multi-byte values go out low byte first, as RIFF requires, whatever the byte order of the
  // machine.
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i))); };
  auto put16 = [&](uint16_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
  auto tag = [&](const char* t) { for (int i = 0; i < 4; ++i) w.push_back(uint8_t(t[i])); };
  // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36, plus 35280 bytes of samples. Change the format or the frame count and
  // these sizes must follow.
  tag("RIFF"); put32(36 + frames * 2); tag("WAVE");
  tag("fmt "); put32(16); put16(1); put16(1); put32(rate); put32(rate * 2); put16(2); put16(16);
  tag("data"); put32(frames * 2);
  // A fixed seed gives the same noise on every run, so the thresholds below meet the same response
  // each time.
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The envelope falls by a factor e every 4000 frames, to about 0.012 at the last one.
    const double decay = std::exp(-double(i) / 4000.0);
    // The seed's upper 16 bits, centred on zero, span -32768 to 32767; the factor 0.8 keeps the
    // result within about 26214, so the cast to int16_t cannot overflow.
    put16(uint16_t(int16_t(((int32_t(seed >> 16) & 0xFFFF) - 32768) * decay * 0.8)));
  }
  return w;
}

// The energy of the difference as a share of the energy of `a`, over the length both have. The
// order matters: `a` is the reference. Equal renders give 0, a silent `b` gives 1, and a `b` 10%
// louder than `a` gives 0.01. The floor of 1e-12 avoids a division by zero when `a` is silent.
double DiffShare(const std::vector<float>& a, const std::vector<float>& b) {
  double diff = 0, base = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    diff += double(a[i] - b[i]) * (a[i] - b[i]);
    base += double(a[i]) * a[i];
  }
  return diff / std::max(base, 1e-12);
}

// One engine serves a whole test, so options and messages carry over from one Render to the next.
// The folder is declared before the engine and therefore outlives it.
class EngineEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = WriteFixture(dir_.File("song.kar"), BuildKaraokeSong(2));
    engine_.SetTestHooks(ManualHooks());
  }
  std::vector<float> Render(double seconds) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // refused play is reported here and the test runs on.
    EXPECT_TRUE(engine_.Play(song_, TestSoundFont(), 0, true, false)) << engine_.LastError();
    std::vector<float> out;
    Pump(engine_, BlocksFor(seconds), &out);
    return out;
  }
  TempDir dir_;
  std::string song_;
  TFluidSynthEngine engine_;
};

TEST_F(EngineEffects, ImpulseResponseReplacesFluidSynthsReverb) {
  const std::vector<float> plain = Render(2);
  EXPECT_FALSE(engine_.IrReverbActive());
  engine_.SetIrFile(WriteFixture(dir_.File("hall.wav"), ImpulseWav()));
  EXPECT_TRUE(engine_.IrReverbActive());  // loaded at once: the processor exists
  // The same engine and song as for `plain`, so the impulse response is the only setting that
  // differs between the two renders.
  const std::vector<float> convolved = Render(2);
  EXPECT_TRUE(engine_.IrReverbActive());
  EXPECT_TRUE(engine_.LastError().empty());
  EXPECT_GT(DiffShare(plain, convolved), 0.01);
  engine_.SetIrFile("");
  EXPECT_FALSE(engine_.IrReverbActive());
}

TEST_F(EngineEffects, BadImpulseResponseIsReportedAndPlayGoesOn) {
  Render(0.5);
  // Seven bytes end before even the eight-byte RIFF header is complete.
  const std::string bad = WriteFixture(dir_.File("bad.wav"), {'R', 'I', 'F', 'F', 1, 2, 3});
  engine_.SetIrFile(bad);
  EXPECT_FALSE(engine_.IrReverbActive());
  // rfind from position 0 tests for a prefix. The next check wants text after it, so a message
  // without a reason fails.
  EXPECT_EQ(engine_.LastError().rfind(Tr("Riverbero IR: "), 0), 0u) << engine_.LastError();
  EXPECT_GT(engine_.LastError().size(), Tr("Riverbero IR: ").size());
  // The song started by the first Render is still loaded here: the failed load must not stop it.
  EXPECT_TRUE(engine_.IsPlaying());
  Render(0.5);  // a successful play empties the message
  EXPECT_TRUE(engine_.LastError().empty());
  EXPECT_FALSE(engine_.IrReverbActive());
}

TEST_F(EngineEffects, OptionsReachTheChainAndMasteringHoldsThePeaks) {
  const std::vector<float> plain = Render(2);
  TDspOptions o;
  o.Mastering = true;
  o.BassBoost = true;
  o.TubeWarmth = true;
  engine_.SetDspOptions(o);
  std::vector<float> shaped;
  ASSERT_TRUE(engine_.Play(song_, TestSoundFont(), 0, true, false));
  // Played without Render because the peak is needed as well as the samples.
  const Level lv = Pump(engine_, BlocksFor(2), &shaped);
  EXPECT_LE(lv.peak, 0.99);
  EXPECT_GT(DiffShare(plain, shaped), 0.01);

  // A live change without a restart takes effect at the next block.
  engine_.SetDspOptions(TDspOptions{});
  // These two blocks follow directly on the BlocksFor(2) blocks rendered with the effects on.
  std::vector<float> after;
  Pump(engine_, 2, &after);
  ASSERT_TRUE(engine_.Play(song_, TestSoundFont(), 0, true, false));
  std::vector<float> reference;
  // Rendered from the start with the default options and two blocks longer, so that its last two
  // blocks cover the same stretch of the song as `after`.
  Pump(engine_, BlocksFor(2) + 2, &reference);
  const std::vector<float> tail(reference.end() - long(after.size()), reference.end());
  EXPECT_LT(DiffShare(tail, after), 0.05);
}

// On FluidSynth's own audio thread into the harness's null sink: every
// effect, the dry drums and an impulse response at once, then live changes
// while the song goes on.
TEST(EngineEffectsPulse, EverythingOnWithAnImpulseResponsePlaysAndChangesLive) {
  if (!PulseServerAnswers()) GTEST_SKIP() << "no PulseAudio server with the sink vek_null";
  TempDir dir;
  const std::string song = WriteFixture(dir.File("song.kar"), BuildKaraokeSong(8));
  const std::string ir = WriteFixture(dir.File("hall.wav"), ImpulseWav());
  // The recording starts before the song, so that nothing played is missed.
  MonitorRecording rec(dir.File("monitor.raw"));
  ASSERT_TRUE(rec.Started());

  TDspOptions all;
  all.Mastering = all.Presence = all.MixGlue = all.StereoWiden = all.BassBoost =
      all.TrebleBoost = all.MidLowBoost = all.BassMulti = all.TubeWarmth = true;
  StyleEq(8, all);
  TFluidSynthEngine e;
  // Hooks, effects and impulse response are all set before Play, so the song starts with them in
  // place.
  e.SetTestHooks(NullSinkHooks());
  e.DryDrums = true;
  e.SetDspOptions(all);
  e.SetIrFile(ir);
  ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, true, true)) << e.LastError();
  EXPECT_TRUE(e.OwnCallbackActive());
  EXPECT_TRUE(e.DryDrumsActive());
  EXPECT_TRUE(e.IrReverbActive());
  EXPECT_TRUE(e.LastError().empty()) << e.LastError();
  // Four beats at 480 ticks each: the song must be moving before live changes are tried on it.
  ASSERT_TRUE(WaitFor([&] { return e.CurrentTick() > 480 * 4; }, 30)) << "the player does not move";

  // Live: everything off, on again, the reverb removed; the song plays on.
  for (const TDspOptions& o : {TDspOptions{}, all}) {
    // Read before the change, so the wait is met only if the player goes a further beat after it.
    const int32_t before = e.CurrentTick();
    e.SetDspOptions(o);
    EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > before + 480; }, 30));
  }
  e.SetIrFile("");
  EXPECT_FALSE(e.IrReverbActive());
  const int32_t before = e.CurrentTick();
  EXPECT_TRUE(WaitFor([&] { return e.CurrentTick() > before + 480; }, 30));
  EXPECT_TRUE(e.IsPlaying());
  e.Stop();

  // Ticks can advance without any sound coming out; the recording checks the sink itself.
  EXPECT_GT(rec.StopAndMeasure(), 300.0) << "no sound reached vek_null";
}

}  // namespace
