/*
 * These tests drive TVekDsp block by block and compare its output with the untouched input, with
 * filters designed here, or with the measured level of a tone. Options and reverb kernels are
 * handed over first and become current only in the next Process call, even one of zero samples, so
 * each test sets, processes and then looks. One test does this while a second thread runs Process.
 * The option builders are checked on their own at the start.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>

#include "common/playeroptions.h"
#include "engine/dsp.h"
#include "tests/engine_dsp/dsptestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr double kRate = 44100;

struct Block {
  std::vector<float> L, R;
};

// The channels carry different tones, 110 Hz and 3300 Hz, so a swap or a mix of them would show.
// The offset continues the phase over calls: block 3 of 512 samples passes 1536.
Block Sines(size_t n, double amplitude, size_t offset = 0) {
  Block b;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i + offset) / kRate;
    b.L.push_back(float(amplitude * std::sin(2 * std::numbers::pi * 110 * t)));
    b.R.push_back(float(amplitude * std::sin(2 * std::numbers::pi * 3300 * t + 1)));
  }
  return b;
}

TDspOptions AllOn() {
  TDspOptions o;
  o.Mastering = o.Presence = o.MixGlue = o.StereoWiden = o.BassBoost = o.TrebleBoost =
      o.MidLowBoost = o.BassMulti = o.TubeWarmth = true;
  // Adds the style gains 0.4, -0.8 and 2.1 dB, so that all three style bands work as well as the
  // switches.
  StyleEq(6, o);
  return o;
}

// Compares field by field and exactly. A field added to TDspOptions has to be added here too, or a
// mixed record goes unnoticed in the threaded test; a NaN gain never compares equal, even to
// itself.
bool SameOptions(const TDspOptions& a, const TDspOptions& b) {
  return a.Mastering == b.Mastering && a.Presence == b.Presence && a.MixGlue == b.MixGlue &&
         a.StereoWiden == b.StereoWiden && a.BassBoost == b.BassBoost &&
         a.TrebleBoost == b.TrebleBoost && a.MidLowBoost == b.MidLowBoost &&
         a.BassMulti == b.BassMulti && a.TubeWarmth == b.TubeWarmth &&
         a.StyleEqLowDb == b.StyleEqLowDb && a.StyleEqMidDb == b.StyleEqMidDb &&
         a.StyleEqHighDb == b.StyleEqHighDb;
}

}  // namespace

TEST(DspOptions, StyleEqTable) {
  struct Case { int32_t style; double low, mid, high; } cases[] = {
      {0, 0, 0, 0},       {1, 0, 0, 0},         {2, 0.2, 0.4, -0.2}, {4, -0.4, 1.5, 0.6},
      {6, 0.4, -0.8, 2.1}, {8, 1.0, -1.1, 1.0}, {9, 0.3, 0.9, -4.5}, {10, -2.4, 2.3, 0},
      {11, 0.7, -0.8, -2.7}, {12, 0, -1.6, 1.3}, {13, 0.3, -1.1, -0.2}, {14, -0.2, 0.2, 4.5},
      {15, 0, 0, 0},      {-1, 0, 0, 0}};
  for (auto c : cases) {
    TDspOptions o;
    o.BassBoost = true;
    // A value left over from before: styles without gains, such as 0, 15 or -1, must overwrite the
    // 9 with 0 and not just leave the record alone.
    o.StyleEqLowDb = 9;
    StyleEq(c.style, o);
    EXPECT_EQ(o.StyleEqLowDb, c.low) << c.style;
    EXPECT_EQ(o.StyleEqMidDb, c.mid) << c.style;
    EXPECT_EQ(o.StyleEqHighDb, c.high) << c.style;
    // StyleEq may change only the three gains; the switches stay as they were.
    EXPECT_TRUE(o.BassBoost);
  }
}

TEST(DspOptions, BuildUsesTheStyleOnlyWithKeptInstruments) {
  TPlayerOptions p;
  p.Mastering = false;
  p.Presence = false;
  p.TubeWarmth = true;
  p.MidiStyle = 14;
  p.MidiKeepInstr = false;
  TDspOptions d = BuildDspOptions(p);
  EXPECT_TRUE(d.TubeWarmth);
  EXPECT_FALSE(d.Mastering);
  // Style 14 has a high gain of 4.5 dB, but without kept instruments it must not reach the
  // options.
  EXPECT_EQ(d.StyleEqHighDb, 0);
  p.MidiKeepInstr = true;
  d = BuildDspOptions(p);
  EXPECT_EQ(d.StyleEqHighDb, 4.5);
  EXPECT_EQ(d.StyleEqLowDb, -0.2);
}

TEST(DspOptions, AnyDspEffect) {
  EXPECT_FALSE(AnyDspEffect(TDspOptions{}));
  TDspOptions o;
  o.MixGlue = true;
  EXPECT_TRUE(AnyDspEffect(o));
  o = {};
  o.StyleEqMidDb = -0.8;
  EXPECT_TRUE(AnyDspEffect(o));
  o = {};
  // NaN is unequal to 0 but neither above nor below it, so a check by size alone would miss it.
  o.StyleEqHighDb = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(AnyDspEffect(o));
}

TEST_F(DspTest, NewProcessorIsABypassThatStillAddsDrums) {
  // NaN and 0 are not usable rates; both fall back to 44100.
  EXPECT_EQ(TVekDsp(std::nan("")).SampleRate(), 44100);
  TVekDsp dsp(0);
  EXPECT_EQ(dsp.SampleRate(), 44100);
  Block b = Sines(512, 0.5), ref = b;
  dsp.Process(b.L.data(), b.R.data(), 512, nullptr, nullptr);
  EXPECT_EQ(b.L, ref.L);
  EXPECT_EQ(b.R, ref.R);

  const Block drums = Sines(512, 0.25, 77);
  // The bypass leaves b unchanged, so the same buffer can go on to the next call.
  dsp.Process(b.L.data(), b.R.data(), 512, drums.L.data(), nullptr);  // one pointer: no drums
  EXPECT_EQ(b.L, ref.L);
  dsp.Process(b.L.data(), b.R.data(), 512, drums.L.data(), drums.R.data());
  for (int i = 0; i < 512; ++i) {
    // Exact equality holds because the drums are added to the untouched sample in one float
    // addition.
    EXPECT_EQ(b.L[i], ref.L[i] + drums.L[i]);
    EXPECT_EQ(b.R[i], ref.R[i] + drums.R[i]);
  }
}

TEST_F(DspTest, MasteringNeverExceedsItsCeiling) {
  // Everything on and a signal far above full scale.
  TVekDsp dsp(kRate);
  dsp.SetOptions(AllOn());
  float peak = 0;
  for (int block = 0; block < 40; ++block) {
    // Song and drums together reach almost 7 times full scale. The drums restart at the same
    // offset in each block and so jump at the block edges, which is harder on the limiter than a
    // steady tone.
    Block b = Sines(512, 4.0, size_t(block) * 512), d = Sines(512, 3.0, 99);
    dsp.Process(b.L.data(), b.R.data(), 512, d.L.data(), d.R.data());
    for (int i = 0; i < 512; ++i) peak = std::max({peak, std::fabs(b.L[i]), std::fabs(b.R[i])});
  }
  EXPECT_LE(peak, 0.99f);
  // Guards against meeting the ceiling by simply falling silent.
  EXPECT_GT(peak, 0.5f);

  // Alone, the leveller lets nothing above 0.97 through.
  TVekDsp level(kRate);
  TDspOptions o;
  o.Mastering = true;
  level.SetOptions(o);
  peak = 0;
  for (int block = 0; block < 40; ++block) {
    Block b = Sines(512, 2.0, size_t(block) * 512);
    level.Process(b.L.data(), b.R.data(), 512, nullptr, nullptr);
    for (int i = 0; i < 512; ++i) peak = std::max({peak, std::fabs(b.L[i]), std::fabs(b.R[i])});
  }
  EXPECT_LE(peak, 0.97f);
}

TEST_F(DspTest, KernelAloneRunsFixedEqAndReverbWithoutLimiting) {
  ScopedEnv env("VEK_NOPAR", "1");
  // A unit impulse as response: the wet signal is the dry one 1024 samples late.
  std::vector<float> delta(16, 0.0f);
  delta[0] = 1.0f;
  TVekDsp dsp(kRate);
  // A null right response makes the kernel mono. With VEK_NOPAR set it computes inline, which
  // gives the delay of a single block that the reference below relies on.
  dsp.SetIrKernel(std::make_unique<TIrKernel>(delta.data(), nullptr, 16));
  EXPECT_TRUE(dsp.HasIrKernel());

  // The reference rebuilds the chain for the left channel: three fixed peak filters for the dry
  // signal, then a high-pass and a peak for the wet one. Each filter keeps its own state, so each
  // must be stepped exactly once per sample and in order.
  TBiquad eq1, eq2, eq3, hp, pk;
  DesignPeak(eq1, kRate, 400, -2.5, 1);
  DesignPeak(eq2, kRate, 5500, 2.5, 0.6);
  DesignPeak(eq3, kRate, 1400, -2, 0.7);
  DesignHighPass(hp, kRate, 200, 0.7071);
  DesignPeak(pk, kRate, 400, -3, 1);
  std::vector<double> dry;
  float peak = 0;
  for (int block = 0; block < 12; ++block) {
    Block b = Sines(256, 1.5, size_t(block) * 256);
    const Block in = b;
    dsp.Process(b.L.data(), b.R.data(), 256, nullptr, nullptr);
    for (int i = 0; i < 256; ++i) {
      dry.push_back(eq3.StepL(eq2.StepL(eq1.StepL(in.L[i]))));
      const size_t n = dry.size() - 1;
      // The wet filters also get the zeros before sample 1024; from there on sample n takes dry[n
      // - 1024], so 1024 takes dry[0]. Four calls of 256 samples fill one kernel block, so this
      // also covers blocks that span calls.
      const double wet = pk.StepL(hp.StepL(n >= 1024 ? dry[n - 1024] : 0.0));
      ASSERT_NEAR(b.L[i], dry[n] + 0.26 * wet, 1e-5) << n;
      peak = std::max(peak, std::fabs(b.L[i]));
    }
  }
  EXPECT_GT(peak, 1.0f);  // no clipping, no levelling

  // Removing the kernel: the next block is a plain bypass again.
  dsp.SetIrKernel(nullptr);
  EXPECT_TRUE(dsp.HasIrKernel());  // still current until the next block
  Block b = Sines(256, 0.5), ref = b;
  dsp.Process(b.L.data(), b.R.data(), 0, nullptr, nullptr);  // an empty block swaps too
  EXPECT_FALSE(dsp.HasIrKernel());
  dsp.Process(b.L.data(), b.R.data(), 256, nullptr, nullptr);
  EXPECT_EQ(b.L, ref.L);
}

TEST_F(DspTest, OptionsTakeEffectAtTheNextBlock) {
  TVekDsp dsp(kRate);
  Block b = Sines(256, 0.3), ref = b;
  TDspOptions o;
  o.BassBoost = true;
  dsp.SetOptions(o);
  // ActiveOptions shows what Process last took over, not what was last set.
  EXPECT_FALSE(dsp.ActiveOptions().BassBoost);
  dsp.Process(b.L.data(), b.R.data(), 0, nullptr, nullptr);  // an empty block takes them
  EXPECT_TRUE(dsp.ActiveOptions().BassBoost);
  dsp.Process(b.L.data(), b.R.data(), 256, nullptr, nullptr);
  EXPECT_NE(b.L, ref.L);
  dsp.SetOptions(TDspOptions{});
  // The input is restored so that the comparison can be exact: with all options off again, no
  // filter may leave a trace.
  b = ref;
  dsp.Process(b.L.data(), b.R.data(), 256, nullptr, nullptr);
  EXPECT_EQ(b.L, ref.L);
}

TEST_F(DspTest, SwitchingStereoWideningRestartsItsAnalysis) {
  TVekDsp dsp(kRate);
  TDspOptions on;
  on.StereoWiden = true;
  dsp.SetOptions(on);
  // Side-only noise until the widening has begun (the kernel comes from a
  // worker thread: the round count only stops a hang, at over a minute).
  for (int round = 0; round < 15000 && dsp.Compensator().SideGain() <= 1.0; ++round) {
    // A new seed in each round gives fresh noise. The right channel is the negated left, so the
    // sum of the two is zero and only the side signal is left.
    std::vector<double> n = Noise(1024, round);
    Block b;
    for (double x : n) {
      b.L.push_back(float(0.3 * x));
      b.R.push_back(float(-0.3 * x));
    }
    dsp.Process(b.L.data(), b.R.data(), 1024, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(dsp.Compensator().SideGain(), 1.0);
  Block b = Sines(64, 0.1);
  dsp.SetOptions(TDspOptions{});
  // One short block with the option off must bring back both the gain and its target, or widening
  // would later resume from old values.
  dsp.Process(b.L.data(), b.R.data(), 64, nullptr, nullptr);
  EXPECT_EQ(dsp.Compensator().SideGain(), 1.0);
  EXPECT_EQ(dsp.Compensator().SideGainTarget(), 1.0);
}

TEST_F(DspTest, NonFiniteStyleGainLeavesTheChainAudible) {
  TVekDsp dsp(kRate);
  TDspOptions o;
  o.StyleEqMidDb = std::numeric_limits<double>::quiet_NaN();
  o.StyleEqHighDb = std::numeric_limits<double>::infinity();
  dsp.SetOptions(o);
  // Several blocks are run because a non-finite value caught in a filter's state would spoil the
  // blocks after it, not only its own.
  for (int block = 0; block < 4; ++block) {
    Block b = Sines(256, 0.3, size_t(block) * 256);
    dsp.Process(b.L.data(), b.R.data(), 256, nullptr, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(b.L[i]) && std::isfinite(b.R[i]));
  }
}

// Options and kernels change from another thread while blocks are
// processed: every block sees one of the records that was handed over,
// never a mixture, and nothing is freed under the audio thread. Also run
// under ThreadSanitizer.
TEST_F(DspTest, OptionsAndKernelSwapsAgainstProcess) {
  ScopedEnv env("VEK_NOPAR", nullptr);
  TVekDsp dsp(kRate);
  TDspOptions a = AllOn(), b;
  // b differs from a in most switches and in its style gains, so a record mixed from the two
  // matches neither. Both have Mastering on, which the level check in the audio thread relies on.
  b.Mastering = true;
  StyleEq(9, b);
  // Must come before the thread starts: a first block with default options would count as torn,
  // and its sines of amplitude 2 would pass the level check unlimited.
  dsp.SetOptions(b);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0}, torn{0}, loud{0};
  std::thread audio([&] {
    // The floating-point control state is kept and written back at the end, so that whatever
    // Process does to it does not outlast the loop.
    const uint32_t saved = ReadFpControl();
    size_t offset = 0;
    while (!stop.load()) {
      Block blk = Sines(256, 2.0, offset), drums = Sines(256, 0.5, offset + 3);
      offset += 256;
      dsp.Process(blk.L.data(), blk.R.data(), 256, drums.L.data(), drums.R.data());
      const TDspOptions& now = dsp.ActiveOptions();
      if (!SameOptions(now, a) && !SameOptions(now, b)) ++torn;
      // The comparison is negated so that NaN counts as too loud as well; a plain > 0.99 would let
      // it through.
      for (int i = 0; i < 256; ++i)
        if (!(std::fabs(blk.L[i]) <= 0.99f) || !(std::fabs(blk.R[i]) <= 0.99f)) ++loud;
      ++blocks;
    }
    WriteFpControl(saved);
  });
  while (blocks.load() == 0) std::this_thread::yield();
  const std::vector<float> ir = [] {
    std::vector<float> v(3000);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(std::exp(-double(i) / 500) * ((i % 7) - 3));
    return v;
  }();
  for (int i = 0; i < 300; ++i) {
    dsp.SetOptions(i % 2 ? a : b);
    // A kernel is installed at 0, 20, 40 and so on and removed at 10, 30, 50, so the audio thread
    // meets both kinds of swap.
    if (i % 10 == 0)
      dsp.SetIrKernel(i % 20 ? nullptr : std::make_unique<TIrKernel>(ir.data(), ir.data(), 3000));
    // Called only so that this query, too, runs beside Process; its result depends on timing and
    // is not checked.
    dsp.HasIrKernel();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The audio thread goes on until it has run beside the swaps, however
  // little of the processor a loaded machine gave it meanwhile.
  while (blocks.load() < 2) std::this_thread::yield();
  stop.store(true);
  audio.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(loud.load(), 0);
  EXPECT_GT(blocks.load(), 1);
}

namespace {

// The left output of the last second (44100 samples, whole periods of the
// tones used) of 2.1 s of a tone of the given frequency.
std::vector<double> ToneOut(const TDspOptions& o, double freq, double amplitude) {
  TVekDsp dsp(kRate);
  dsp.SetOptions(o);
  std::vector<double> out;
  // 180 blocks of 512 are 92160 samples. The first 48060 are thrown away, which gives filters and
  // leveller about a second to settle.
  for (int block = 0; block < 180; ++block) {
    Block b;
    for (int i = 0; i < 512; ++i) {
      // The phase comes from the absolute sample index, so the tone runs on without a jump at
      // block edges.
      const float x = float(amplitude * std::sin(2 * std::numbers::pi * freq * (block * 512 + i) / kRate));
      b.L.push_back(x);
      b.R.push_back(x);
    }
    dsp.Process(b.L.data(), b.R.data(), 512, nullptr, nullptr);
    out.insert(out.end(), b.L.begin(), b.L.end());
  }
  return std::vector<double>(out.end() - 44100, out.end());
}

// Over whole periods the RMS of a sine is its amplitude divided by the square root of 2, whatever
// its phase, so the ratio of two results is the ratio of the gains.
double ToneRms(const TDspOptions& o, double freq, double amplitude = 0.1) {
  double sum = 0;
  const std::vector<double> out = ToneOut(o, freq, amplitude);
  for (double v : out) sum += v * v;
  return std::sqrt(sum / double(out.size()));
}

// Amplitude of one frequency in a signal (a single DFT bin).
double AmplitudeAt(const std::vector<double>& x, double freq) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < x.size(); ++n)
    sum += x[n] * std::polar(1.0, -2 * std::numbers::pi * freq * double(n) / kRate);
  // A real tone splits evenly between the positive and negative frequency, hence the factor 2:
  // amplitude 0.3 over 44100 samples sums to 6615, and 2 * 6615 / 44100 = 0.3. Over one second,
  // tones at other whole frequencies cancel out.
  return 2 * std::abs(sum) / double(x.size());
}


}  // namespace

TEST_F(DspTest, EachEqualiserSwitchShapesItsBand) {
  // The leveller at low level is transparent: with it alone the chain is
  // the fixed equaliser, the baseline each switch is measured against.
  TDspOptions base;
  base.Mastering = true;
  TBiquad bass, treble, lowMid, styleHigh;
  DesignLowShelf(bass, kRate, 100, 5, 0.5);
  DesignHighShelf(treble, kRate, 3000, 5, 0.5);
  DesignPeak(lowMid, kRate, 300, 4, 0.7);
  DesignHighShelf(styleHigh, kRate, 5000, 4.5, 0.5);
  struct Case {
    const char* name;
    // Null for the style row, which turns on no switch and works through StyleEq alone.
    bool TDspOptions::*flag;
    int style;
    double freq;
    const TBiquad* filter;
  } cases[] = {
      {"bass 50 Hz", &TDspOptions::BassBoost, 0, 50, &bass},
      {"bass 8 kHz", &TDspOptions::BassBoost, 0, 8000, &bass},
      {"treble 8 kHz", &TDspOptions::TrebleBoost, 0, 8000, &treble},
      {"low-mid 300 Hz", &TDspOptions::MidLowBoost, 0, 300, &lowMid},
      {"style RnB 9 kHz", nullptr, 14, 9000, &styleHigh},
  };
  for (const Case& c : cases) {
    TDspOptions o = base;
    if (c.flag) o.*c.flag = true;
    // Style 0 sets all gains to zero, so this call changes nothing for the switch rows.
    StyleEq(c.style, o);
    // Dividing by the baseline at the same frequency cancels the fixed equaliser and leaves the
    // gain of the filter under test. The default amplitude of 0.1 keeps the leveller out of play.
    const double db = 20 * std::log10(ToneRms(o, c.freq) / ToneRms(base, c.freq));
    // Style 14 also sets -0.2 dB low and 0.2 dB mid, which the reference filter leaves out; at 9
    // kHz they must fit within the 0.05 dB allowed.
    EXPECT_NEAR(db, BiquadMagnitudeDb(*c.filter, c.freq, kRate), 0.05) << c.name;
  }
}

TEST_F(DspTest, TubeWarmthLeavesNoOffsetOnSilence) {
  TVekDsp dsp(kRate);
  TDspOptions o;
  o.TubeWarmth = true;
  dsp.SetOptions(o);
  std::vector<float> l(44100, 0.0f), r(44100, 0.0f);
  // The whole second goes through in a single call, so this also covers a block far longer than
  // those of the other tests.
  dsp.Process(l.data(), r.data(), 44100, nullptr, nullptr);
  EXPECT_GT(l[0], 0.0f);  // the curve's small offset at first...
  EXPECT_LT(std::fabs(l[44099]), 1e-9f);  // ...removed by the DC blocker
  EXPECT_EQ(l[44099], r[44099]);
}

TEST_F(DspTest, MultibandBassAddsHarmonicsAndLeavesHighs) {
  TDspOptions base;
  base.Mastering = true;
  TDspOptions bass = base;
  bass.BassMulti = true;
  // A 60 Hz tone gains a third harmonic at 180 Hz that small speakers show.
  const double plain = AmplitudeAt(ToneOut(base, 60, 0.3), 180);
  const double rich = AmplitudeAt(ToneOut(bass, 60, 0.3), 180);
  // Shows that the chain itself makes almost no third harmonic, so what appears at 180 Hz below
  // comes from the bass effect.
  EXPECT_LT(plain, 1e-4);
  EXPECT_GT(rich, 100 * plain);
  // An absolute floor is needed as well, since with plain near zero the ratio alone would pass on
  // rounding noise.
  EXPECT_GT(rich, 1e-3);
  // At 6 kHz the level may change by 1 percent at most, which is less than 0.1 dB.
  EXPECT_NEAR(ToneRms(bass, 6000, 0.3) / ToneRms(base, 6000, 0.3), 1.0, 0.01);
}
