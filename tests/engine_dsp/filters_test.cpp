/*
 * Checks the biquad designs in two ways: from their stored coefficients, through the magnitude
 * formula, and by running samples through the filter and measuring what comes out. The remaining
 * tests cover the filter's per-channel states and the two shaping curves, SoftClip and TubeCurve.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/dspfilters.h"
#include "tests/engine_dsp/dsptestutil.h"

using namespace vek;
using vektest::BiquadMagnitudeDb;

namespace {

constexpr double kRate = 44100;


// Amplitude of a settled sine through Step on one channel.
double SteppedGain(TBiquad f, double freq, TDspSide side) {
  double peak = 0;
  for (int i = 0; i < 44100; ++i) {
    const double y = f.Step(side, std::sin(2 * std::numbers::pi * freq * i / kRate));
    // The first half second is left out so that the filter's transient has died away. At 1000 Hz
    // the samples fall on 441 different phases, so the largest one misses the true crest by less
    // than 0.003 %.
    if (i > 22050) peak = std::max(peak, std::fabs(y));
  }
  return peak;
}

}  // namespace

TEST(DspFilters, DesignsHitTheirDesignPoints) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, which lets them convert to this plain function pointer; kRate
    // is constexpr and needs no capture.
    void (*design)(TBiquad&);
    double freq, expectDb;
  } cases[] = {
      {"peak at f0", [](TBiquad& f) { DesignPeak(f, kRate, 1200, 4, 0.7); }, 1200, 4},
      {"cut at f0", [](TBiquad& f) { DesignPeak(f, kRate, 400, -2.5, 1); }, 400, -2.5},
      {"peak far away", [](TBiquad& f) { DesignPeak(f, kRate, 1200, 4, 0.7); }, 20, 0},
      {"low shelf DC", [](TBiquad& f) { DesignLowShelf(f, kRate, 100, 5, 0.5); }, 0, 5},
      {"low shelf f0 is half", [](TBiquad& f) { DesignLowShelf(f, kRate, 100, 5, 0.5); }, 100, 2.5},
      {"low shelf top", [](TBiquad& f) { DesignLowShelf(f, kRate, 100, 5, 0.5); }, 22050, 0},
      {"high shelf DC", [](TBiquad& f) { DesignHighShelf(f, kRate, 3000, 5, 0.5); }, 0, 0},
      {"high shelf f0 is half", [](TBiquad& f) { DesignHighShelf(f, kRate, 3000, 5, 0.5); }, 3000, 2.5},
      {"high shelf top", [](TBiquad& f) { DesignHighShelf(f, kRate, 3000, 5, 0.5); }, 22050, 5},
      {"low pass -3 dB", [](TBiquad& f) { DesignLowPass(f, kRate, 120, 0.7071); }, 120, -3.0103},
      {"low pass DC", [](TBiquad& f) { DesignLowPass(f, kRate, 120, 0.7071); }, 0, 0},
      {"high pass -3 dB", [](TBiquad& f) { DesignHighPass(f, kRate, 3000, 0.7071); }, 3000, -3.0103},
      {"high pass top", [](TBiquad& f) { DesignHighPass(f, kRate, 3000, 0.7071); }, 22050, 0},
  };
  // A shelf has half its decibels at f0, so 5 dB gives 2.5 there. The -3.0103 dB of the pass
  // filters is 20 log10(0.7071), and 22050 Hz is half of kRate, the highest frequency there is.
  for (const Case& c : cases) {
    TBiquad f;
    c.design(f);
    EXPECT_NEAR(BiquadMagnitudeDb(f, c.freq, kRate), c.expectDb, 0.01) << c.name;
  }
}

TEST(DspFilters, StepRunsEachChannelOnItsOwnStates) {
  TBiquad f;
  DesignPeak(f, kRate, 1000, 6, 1);
  // 6 dB is a factor of 10^(6/20), about 1.995. SteppedGain takes the filter by value, so f keeps
  // its untouched states for the copies made below.
  EXPECT_NEAR(SteppedGain(f, 1000, TDspSide::Left), std::pow(10, 6.0 / 20), 1e-3);
  EXPECT_NEAR(SteppedGain(f, 1000, TDspSide::Right), std::pow(10, 6.0 / 20), 1e-3);

  // Left and right interleaved on one filter behave as two filters.
  TBiquad both = f, alone = f;
  for (int i = 0; i < 500; ++i) {
    const double x = std::sin(i * 0.1), other = i % 7 - 3.0;
    // Exact equality is meant: both filters do the same arithmetic on the left, so any difference
    // shows that a right sample reached a left state.
    EXPECT_EQ(both.StepL(x), alone.StepL(x));
    both.StepR(other);
  }
}

TEST(DspFilters, ZeroGainDesignsAreIdentity) {
  for (auto design : {DesignPeak, DesignLowShelf, DesignHighShelf}) {
    TBiquad f;
    design(f, kRate, 1000, 0, 0.7);
    for (int i = 0; i < 200; ++i) {
      const double x = std::sin(i * 0.37) + 0.2;
      // With 0 dB the numerator and denominator cancel, but only up to rounding, hence a tolerance
      // instead of equality.
      EXPECT_NEAR(f.StepL(x), x, 1e-12);
    }
  }
}

TEST(DspFilters, ClearAndFlushStates) {
  TBiquad f;
  DesignLowPass(f, kRate, 500, 0.7071);
  f.StepL(1.0);
  f.StepR(1.0);
  // Tiny values of both signs, one in each channel, show that Flush goes by magnitude. StateL2
  // keeps what StepL left in it.
  f.StateL1 = 1e-21;
  f.StateR2 = -5e-21;
  f.Flush();
  EXPECT_EQ(f.StateL1, 0.0);
  EXPECT_EQ(f.StateR2, 0.0);
  EXPECT_NE(f.StateL2, 0.0);  // above the threshold: kept
  f.Clear();
  EXPECT_EQ(f.StateL2, 0.0);
  EXPECT_EQ(f.StateR1, 0.0);
}

TEST(DspFilters, SoftClipValues) {
  EXPECT_EQ(SoftClip(3), 1.0);
  EXPECT_EQ(SoftClip(-3), -1.0);
  EXPECT_EQ(SoftClip(7.5), 1.0);
  EXPECT_EQ(SoftClip(-1e9), -1.0);
  EXPECT_EQ(SoftClip(0), 0.0);
  // This fits x(27 + x²) / (27 + 9x²), which also gives 108/108 = 1 at x = 3, where the clipping
  // begins.
  EXPECT_DOUBLE_EQ(SoftClip(1), 28.0 / 36.0);
  for (double x : {0.1, 0.5, 1.3, 2.9, 2.99999})
    EXPECT_EQ(SoftClip(-x), -SoftClip(x)) << x;
  // Continuous where the branches meet.
  EXPECT_NEAR(SoftClip(3 - 1e-9), 1.0, 1e-9);
}

TEST(DspFilters, TubeCurveIsNearlyIdentityAtZero) {
  EXPECT_NEAR(TubeBias, std::tanh(0.3), 1e-15);
  EXPECT_NEAR(TubeCurve(0), 0.00126, 0.00001);
  EXPECT_GT(TubeCurve(0), 0);
  const double h = 1e-6;
  // The central difference cancels the curve's small offset at zero and leaves its slope, which
  // must lie between 1.005 and 1.015.
  EXPECT_NEAR((TubeCurve(h) - TubeCurve(-h)) / (2 * h), 1.01, 0.005);
  // Asymmetric: the positive side saturates first.
  EXPECT_LT(TubeCurve(2) - TubeCurve(0), -(TubeCurve(-2) - TubeCurve(0)));
}
