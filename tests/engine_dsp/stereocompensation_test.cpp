#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/stereocompensation.h"
#include "tests/engine_dsp/dsptestutil.h"

using namespace vek;
using namespace vektest;

namespace {

// Feeds the signal block by block, polling for kernels at every block as
// the processor does, and gives the worker time between blocks of 4096.
struct Feeder {
  explicit Feeder(TVekStereoCompensato& c) : comp(c) {}
  TVekStereoCompensato& comp;
  std::vector<double> inL, inR, outL, outR;

  void Feed(const std::vector<double>& l, const std::vector<double>& r) {
    for (size_t i = 0; i < l.size(); ++i) {
      if (i % 512 == 0) comp.PollKernel();
      double a = l[i], b = r[i];
      comp.ProcessSample(a, b);
      inL.push_back(l[i]);
      inR.push_back(r[i]);
      outL.push_back(a);
      outR.push_back(b);
      if ((i + 1) % 4096 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }
  // Feeds noise until a kernel was taken (wall-clock limit 30 s).
  bool FeedUntilWidened(double sideSign, uint32_t seed) {
    for (int round = 0; round < 600; ++round) {
      std::vector<double> l = Noise(4096, seed + round), r = l;
      for (double& x : r) x *= sideSign;
      Feed(l, r);
      if (comp.SideGainTarget() == 1.5) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(35));
    }
    return false;
  }
};

}  // namespace

TEST_F(DspTest, StereoMonoInputIsDelayedBy64Samples) {
  TVekStereoCompensato comp(44100);
  Feeder f{comp};
  ASSERT_TRUE(f.FeedUntilWidened(+1, 100));
  std::vector<double> more = Noise(44100 * 2, 7);
  f.Feed(more, more);
  for (size_t n = 0; n < f.outL.size(); ++n) {
    const double want = n < 64 ? 0.0 : f.inL[n - 64];
    if (n < 4096) {  // before any kernel: an exact delay
      ASSERT_EQ(f.outL[n], want) << n;
      ASSERT_EQ(f.outR[n], want) << n;
    } else {  // a side of 0 keeps every region's gain at 1
      ASSERT_NEAR(f.outL[n], want, 1e-9) << n;
      ASSERT_NEAR(f.outR[n], want, 1e-9) << n;
    }
  }
}

TEST_F(DspTest, StereoSideOnlySignalSettlesToEqualPower) {
  TVekStereoCompensato comp(44100);
  Feeder f{comp};
  ASSERT_TRUE(f.FeedUntilWidened(-1, 200));
  // Several time constants of the 0.5 s glide.
  for (int i = 0; i < 4; ++i) {
    std::vector<double> l = Noise(44100, 300 + i), r = l;
    for (double& x : r) x = -x;
    f.Feed(l, r);
  }
  EXPECT_NEAR(comp.SideGain(), 1.5, 1e-3);
  const size_t from = f.outL.size() - 44100;
  double inPower = 0, outPower = 0;
  for (size_t n = from; n < f.outL.size(); ++n) {
    inPower += f.inL[n - 64] * f.inL[n - 64] + f.inR[n - 64] * f.inR[n - 64];
    outPower += f.outL[n] * f.outL[n] + f.outR[n] * f.outR[n];
  }
  EXPECT_NEAR(outPower / inPower, 1.0, 0.01);
}

TEST_F(DspTest, StereoSilenceNeverBringsAKernel) {
  TVekStereoCompensato comp(44100);
  Feeder f{comp};
  for (int i = 0; i < 12; ++i) {
    f.Feed(std::vector<double>(4096, 0.0), std::vector<double>(4096, 0.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  comp.PollKernel();
  EXPECT_EQ(comp.SideGainTarget(), 1.0);
}

TEST_F(DspTest, StereoResetReturnsToThePlainDelay) {
  TVekStereoCompensato comp(44100);
  Feeder f{comp};
  ASSERT_TRUE(f.FeedUntilWidened(-1, 400));
  comp.ResetCompensation();
  EXPECT_EQ(comp.SideGain(), 1.0);
  EXPECT_EQ(comp.SideGainTarget(), 1.0);
  // Straight after the reset no earlier kernel is taken and the output is
  // the input delayed by 64 samples, side and all.
  Feeder g{comp};
  std::vector<double> l = Noise(2048, 9), r = Noise(2048, 10);
  g.Feed(l, r);
  for (size_t n = 64; n < 2048; ++n) {
    ASSERT_NEAR(g.outL[n], l[n - 64], 1e-15) << n;
    ASSERT_NEAR(g.outR[n], r[n - 64], 1e-15) << n;
  }
}

TEST_F(DspTest, StereoKernelFromBeforeAResetIsNeverTaken) {
  TVekStereoCompensato comp(44100);
  // One captured block of side-only noise; whether its kernel is still
  // being computed or already published when the reset comes, it is
  // dropped (at publication or when polled).
  std::vector<double> n = Noise(4096, 77);
  for (double x : n) {
    double l = x, r = -x;
    comp.ProcessSample(l, r);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  comp.ResetCompensation();
  for (int i = 0; i < 30; ++i) {
    comp.PollKernel();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(comp.SideGainTarget(), 1.0);
}

TEST_F(DspTest, StereoRateBelow8000IsRaised) {
  EXPECT_EQ(TVekStereoCompensato(0).SampleRate(), 8000);
  EXPECT_EQ(TVekStereoCompensato(44100).SampleRate(), 44100);
}
