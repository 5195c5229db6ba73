/*
 * These tests compare a block-wise convolution kernel with a direct convolution of the same noise
 * and taps, allowing for the kernel's delay: one block when it computes inline, two when a worker
 * thread does. VEK_NOPAR decides between the two, so it is set before a kernel is built. Convolve
 * feeds samples and RelativeError judges the result. Tests that need a late or stale result hold
 * the worker themselves, so the outcome does not hang on the scheduler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/dspconvolution.h"
#include "tests/engine_dsp/dsptestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr int32_t kBlock = TIrKernel::BlockSize;

// Lf and Rf go to the kernel; L and R are the same values widened to double for the reference.
struct StereoIr {
  std::vector<double> L, R;
  std::vector<float> Lf, Rf;
};

// A decaying noise response; held in float as the kernel holds it, so the
// reference convolves with exactly the same taps.
StereoIr MakeIr(int32_t length, uint32_t seed) {
  StereoIr ir;
  const std::vector<double> a = Noise(length, seed), b = Noise(length, seed + 1);
  for (int32_t i = 0; i < length; ++i) {
    // The envelope falls from 1 to about 0.05 at the last tap, so the last partition still adds
    // enough to the output for an error in it to be seen.
    const double env = std::exp(-3.0 * i / length);
    ir.Lf.push_back(static_cast<float>(a[i] * env));
    ir.Rf.push_back(static_cast<float>(b[i] * env));
    ir.L.push_back(ir.Lf.back());
    ir.R.push_back(ir.Rf.back());
  }
  return ir;
}

bool WaitWorkerIdle(const TIrKernel& k) {
  // Polls for at least 20 s before giving up. The final call reads the state again, so a worker
  // that finished during the last sleep still counts.
  for (int i = 0; i < 20000 && !k.WorkerIdle(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return k.WorkerIdle();
}

// Runs the input through the kernel. With a worker, every block end waits
// until the worker has finished, so a loaded machine never makes it late.
void Convolve(TIrKernel& k, const std::vector<double>& inL, const std::vector<double>& inR,
         std::vector<double>& outL, std::vector<double>& outR) {
  outL.resize(inL.size());
  outR.resize(inR.size());
  for (size_t i = 0; i < inL.size(); ++i) {
    k.ProcessSample(inL[i], inR[i], outL[i], outR[i]);
    // The sample that completes a block hands it over, so this is the point to wait. ASSERT_TRUE
    // needs a void function, which is why the outputs come back through references.
    if (k.HasWorker() && (i + 1) % kBlock == 0) {
      ASSERT_TRUE(WaitWorkerIdle(k));
    }
  }
}

// Largest error against the delayed reference at the checked positions,
// relative to the reference's RMS.
double RelativeError(const std::vector<double>& out, const std::vector<double>& in,
                     const std::vector<double>& h, size_t latency, size_t stride) {
  double err = 0, power = 0;
  size_t count = 0;
  // Starting at latency keeps n - latency from wrapping below zero, since both are unsigned.
  for (size_t n = latency; n < out.size(); n += stride) {
    const double want = DirectConvolutionAt(in, h, n - latency);
    err = std::max(err, std::fabs(out[n] - want));
    power += want * want;
    ++count;
  }
  // Needs at least one checked position and a reference that is not all zero, or the division has
  // no meaning.
  return err / std::sqrt(power / double(count));
}

}  // namespace

class Convolution : public DspTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Convolution, MatchesDirectConvolutionInlineAndWithWorker) {
  const int32_t length = GetParam();
  const StereoIr ir = MakeIr(length, 7);
  // Six blocks beyond the response leave room for the two-block delay and for outputs that draw on
  // every tap.
  const size_t n = size_t(length) + 6 * kBlock;
  const std::vector<double> inL = Noise(n, 1), inR = Noise(n, 2);
  // Long responses are checked at a spread of positions, short ones everywhere.
  const size_t stride = length > 4000 ? 37 : 1;
  for (const bool worker : {false, true}) {
    ScopedEnv env("VEK_NOPAR", worker ? nullptr : "1");
    TIrKernel k(ir.Lf.data(), ir.Rf.data(), length);
    ASSERT_EQ(k.HasWorker(), worker);
    // Rounds up: with blocks of 1024, 1025 taps give (1025 + 1023) / 1024 = 2 partitions.
    EXPECT_EQ(k.Partitions(), (length + kBlock - 1) / kBlock);
    std::vector<double> outL, outR;
    Convolve(k, inL, inR, outL, outR);
    const size_t latency = worker ? 2 * kBlock : kBlock;
    // Exact zeros are demanded here, because an output that came early could not be seen by
    // RelativeError, which starts at latency.
    for (size_t i = 0; i < latency; ++i) {
      ASSERT_EQ(outL[i], 0.0) << i;
      ASSERT_EQ(outR[i], 0.0) << i;
    }
    EXPECT_LT(RelativeError(outL, inL, ir.L, latency, stride), 1e-5) << "worker " << worker;
    EXPECT_LT(RelativeError(outR, inR, ir.R, latency, stride), 1e-5) << "worker " << worker;
  }
}

// The lengths cover a fraction of a block, exactly one block, one tap spilling into a second
// partition, three partitions, and 52.
INSTANTIATE_TEST_SUITE_P(Lengths, Convolution, ::testing::Values(16, 1024, 1025, 3001, 52920));

TEST_F(DspTest, ConvolutionPartitionCount) {
  const std::vector<float> one(1, 1.0f);
  ScopedEnv env("VEK_NOPAR", "1");
  struct Case { int32_t length, partitions; } cases[] = {
      {0, 1}, {1, 1}, {16, 1}, {1024, 1}, {1025, 2}, {52920, 52}};
  for (auto c : cases) {
    // A length of 0 still gets one element, so data() points at real storage while the kernel is
    // told there are no taps.
    std::vector<float> ir(std::max(c.length, 1), 0.5f);
    EXPECT_EQ(TIrKernel(ir.data(), nullptr, c.length).Partitions(), c.partitions) << c.length;
  }
}

TEST_F(DspTest, MonoKernelKeepsSeparateHistories) {
  ScopedEnv env("VEK_NOPAR", "1");
  const StereoIr ir = MakeIr(3000, 11);
  // Without a right response both channels use the left one. The inputs differ, so a history
  // shared between the channels would spoil both comparisons.
  TIrKernel k(ir.Lf.data(), nullptr, 3000);
  EXPECT_FALSE(k.IsStereo());
  const size_t n = 3000 + 4 * kBlock;
  const std::vector<double> inL = Noise(n, 3), inR = Noise(n, 4);
  std::vector<double> outL, outR;
  Convolve(k, inL, inR, outL, outR);
  EXPECT_LT(RelativeError(outL, inL, ir.L, kBlock, 1), 1e-5);
  EXPECT_LT(RelativeError(outR, inR, ir.L, kBlock, 1), 1e-5);
}

TEST_F(DspTest, ResetForgetsThePastInlineAndWithWorker) {
  const StereoIr ir = MakeIr(2500, 5);
  const size_t n = 2500 + 5 * kBlock;
  // The extra 100 samples leave a block partly filled. Were they to survive Reset, the next block
  // would complete 100 samples early and the delay would be wrong.
  const std::vector<double> before = Noise(3 * kBlock + 100, 9);
  const std::vector<double> inL = Noise(n, 12), inR = Noise(n, 13);
  for (const bool worker : {false, true}) {
    ScopedEnv env("VEK_NOPAR", worker ? nullptr : "1");
    TIrKernel k(ir.Lf.data(), ir.Rf.data(), 2500);
    std::vector<double> o1, o2;
    Convolve(k, before, before, o1, o2);
    k.Reset();
    std::vector<double> outL, outR;
    Convolve(k, inL, inR, outL, outR);
    const size_t latency = worker ? 2 * kBlock : kBlock;
    for (size_t i = 0; i < latency; ++i) ASSERT_EQ(outL[i], 0.0) << i;
    EXPECT_LT(RelativeError(outL, inL, ir.L, latency, 1), 1e-5);
    EXPECT_LT(RelativeError(outR, inR, ir.R, latency, 1), 1e-5);
  }
}

TEST_F(DspTest, LateWorkerCostsExactlyOneSilentBlock) {
  ScopedEnv env("VEK_NOPAR", nullptr);
  const StereoIr ir = MakeIr(16, 21);
  TIrKernel k(ir.Lf.data(), ir.Rf.data(), 16);
  ASSERT_TRUE(k.HasWorker());
  constexpr int kBlocks = 14, kHeld = 5;  // the worker is held with block 5
  const std::vector<double> in = Noise(size_t(kBlocks) * kBlock, 31);
  std::vector<double> out(in.size()), ignored(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const int block = int(i / kBlock);
    const bool lastOfBlock = (i + 1) % kBlock == 0;
    // The hold must come before ProcessSample, because that call hands block 5 to the worker. The
    // release comes after the last sample of block 6, when the kernel has already looked for the
    // result and found none.
    if (lastOfBlock && block == kHeld) k.HoldWorker(true);
    k.ProcessSample(in[i], in[i], out[i], ignored[i]);
    if (lastOfBlock && block == kHeld + 1) k.HoldWorker(false);  // saw it late once
    // No wait at the end of block 5: the held worker cannot become idle, and the wait would run to
    // its limit.
    if (lastOfBlock && block != kHeld) {
      ASSERT_TRUE(WaitWorkerIdle(k));
    }
  }
  auto blockEquals = [&](int outBlock, int refBlock) {
    for (int t = 0; t < kBlock; ++t) {
      const size_t n = size_t(outBlock) * kBlock + t;
      // Output block b normally carries input block b - 2, so refBlock must be at least 2 or the
      // unsigned position wraps.
      const double want = DirectConvolutionAt(in, ir.L, size_t(refBlock) * kBlock + t - 2 * kBlock);
      if (std::fabs(out[n] - want) > 1e-5) return false;
    }
    return true;
  };
  int silent = 0;
  // Blocks 0 and 1 are silent from the normal delay and are not counted. Block 7 should have
  // carried input block 5, the one the worker was held with.
  for (int b = 2; b < kBlocks; ++b) {
    bool zero = true;
    for (int t = 0; t < kBlock; ++t) zero = zero && out[size_t(b) * kBlock + t] == 0.0;
    if (zero) {
      ++silent;
      EXPECT_EQ(b, kHeld + 2);
    }
  }
  EXPECT_EQ(silent, 1);
  for (int b = 2; b <= kHeld + 1; ++b) EXPECT_TRUE(blockEquals(b, b)) << b;
  // The late result of block 5 comes one block later; block 6 never
  // reached the reverb; from block 10 on the output is exact again.
  EXPECT_TRUE(blockEquals(kHeld + 3, kHeld + 2));
  // Block 9 would carry input block 7, whose first samples still need the tail of the lost block
  // 6. Block 10 carries block 8 and depends on neither gap.
  for (int b = kHeld + 5; b < kBlocks; ++b) EXPECT_TRUE(blockEquals(b, b)) << b;
}

// A caller that asks for every block itself waits for a worker held up
// far past the block's time: no block is lost, the output is exact.
TEST_F(DspTest, AWorkerWaitedForLosesNoBlock) {
  ScopedEnv env("VEK_NOPAR", nullptr);
  const StereoIr ir = MakeIr(16, 21);
  TIrKernel k(ir.Lf.data(), ir.Rf.data(), 16);
  ASSERT_TRUE(k.HasWorker());
  k.WaitForWorker(true);
  constexpr int kBlocks = 14, kHeld = 5;  // the worker is held with block 5 for 100 ms
  const std::vector<double> in = Noise(size_t(kBlocks) * kBlock, 31);
  std::vector<double> out(in.size()), ignored(in.size());
  std::thread letGo;
  for (size_t i = 0; i < in.size(); ++i) {
    const bool lastOfBlock = (i + 1) % kBlock == 0;
    if (lastOfBlock && int(i / kBlock) == kHeld) {
      k.HoldWorker(true);
      // Another thread has to release the worker, since this one blocks inside ProcessSample when
      // the next block is complete.
      letGo = std::thread([&k] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        k.HoldWorker(false);
      });
    }
    k.ProcessSample(in[i], in[i], out[i], ignored[i]);
  }
  // The thread uses k by reference, so it must end before k is destroyed.
  letGo.join();
  EXPECT_LT(RelativeError(out, in, ir.L, 2 * kBlock, 1), 1e-5);
}

TEST_F(DspTest, ResultComputedBeforeAResetIsDropped) {
  ScopedEnv env("VEK_NOPAR", nullptr);
  const StereoIr ir = MakeIr(1500, 41);
  TIrKernel k(ir.Lf.data(), ir.Rf.data(), 1500);
  ASSERT_TRUE(k.HasWorker());
  const std::vector<double> old = Noise(2 * kBlock, 42);
  std::vector<double> o1, o2;
  Convolve(k, old, old, o1, o2);
  // The next block is handed over to a held worker, and the reset gives up
  // waiting for it after 300 ms.
  k.HoldWorker(true);
  double a, b;
  // Exactly one block, so the last call hands it over. Convolve left the worker idle, so the block
  // is accepted.
  for (int i = 0; i < kBlock; ++i) k.ProcessSample(1.0, -1.0, a, b);
  k.Reset();
  // Still busy after the reset: the result of the old block will be finished only later, which is
  // the case under test.
  EXPECT_FALSE(k.WorkerIdle());
  k.HoldWorker(false);
  // Lets the stale result be completed before new input arrives. If it were not dropped, it would
  // show up in the two blocks that must be zero below.
  ASSERT_TRUE(WaitWorkerIdle(k));

  const size_t n = 1500 + 5 * kBlock;
  const std::vector<double> inL = Noise(n, 43), inR = Noise(n, 44);
  std::vector<double> outL, outR;
  Convolve(k, inL, inR, outL, outR);
  for (size_t i = 0; i < 2 * kBlock; ++i) ASSERT_EQ(outL[i], 0.0) << i;
  EXPECT_LT(RelativeError(outL, inL, ir.L, 2 * kBlock, 1), 1e-5);
  EXPECT_LT(RelativeError(outR, inR, ir.R, 2 * kBlock, 1), 1e-5);
}

TEST_F(DspTest, NoWorkerThreadWithNopar) {
  const std::vector<float> ir(100, 0.1f);
  {
    // The inner scope ends this setting before the next one is made.
    ScopedEnv env("VEK_NOPAR", "yes");
    EXPECT_FALSE(TIrKernel(ir.data(), nullptr, 100).HasWorker());
  }
  ScopedEnv env("VEK_NOPAR", "");
  EXPECT_TRUE(TIrKernel(ir.data(), nullptr, 100).HasWorker());
}
