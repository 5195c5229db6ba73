/*
 * Raises the side part of a stereo signal and filters both outputs so that each spectral region
 * keeps about its former power. The audio side runs ProcessSample, which captures 4096-sample
 * blocks, and PollKernel, which fetches finished kernels; WorkerLoop does the analysis on its own
 * thread. Two state words pass the buffers across, each going from free through filling, waiting
 * and copying back to free. Resets only raise a generation number, by which outdated results are
 * recognised and discarded.
 */
#include "engine/stereocompensato.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dspfft.h"
#include "engine/dspfpu.h"

namespace vek {

namespace {

constexpr int32_t kBlock = 4096;
constexpr int32_t kBins = kBlock / 2 + 1;  // 0..2048
constexpr int32_t kTaps = 129;
constexpr int32_t kCentre = 64;
constexpr double kWideSide = 1.5;

}  // namespace

// The thread starts last, since WorkerLoop reads sampleRate_ at once. In the rate test a NaN
// compares false and so falls to 8000.
TVekStereoCompensato::TVekStereoCompensato(double sampleRate) {
  const double rate = static_cast<float>(sampleRate);
  sampleRate_ = rate >= 8000 ? rate : 8000;  // NaN too
  smooth_ = 1 - std::exp(-16 / (0.5 * sampleRate_));
  ResetCompensation();
  worker_ = std::thread([this] { WorkerLoop(); });
}

// Joins before the buffers are destroyed. The worker sees the flag after its 10 ms sleep or after
// the block in hand.
TVekStereoCompensato::~TVekStereoCompensato() {
  terminate_.store(true);
  if (worker_.joinable()) worker_.join();
}

// Leaves the state words alone, as the worker may own a buffer at this moment; its result then
// fails the generation test. The unit tap at 64 gives the same delay as the designed kernels, so
// the latency stays constant.
void TVekStereoCompensato::ResetCompensation() {
  generation_.fetch_add(1);
  blockPos_ = histPos_ = sampleCounter_ = 0;
  sideGain_ = sideGainTarget_ = 1.0;
  hist_.fill(0);
  activeKernel_.fill(0);
  activeKernel_[kCentre] = 1.0;  // a pure delay of 64 samples
  targetKernel_ = activeKernel_;
}

// Sets targets only; ProcessSample does the gliding. The side gain target rises with the first
// accepted kernel, so no widening happens without its compensation.
void TVekStereoCompensato::PollKernel() {
  int32_t expected = kWaiting;
  if (!kernelState_.compare_exchange_strong(expected, kCopying)) return;
  if (generation_.load() == kernelGeneration_) {
    targetKernel_ = publishedKernel_;
    sideGainTarget_ = kWideSide;
  }
  kernelState_.store(kFree);
}

void TVekStereoCompensato::ProcessSample(double& l, double& r) {
  const double mid = (l + r) * 0.5;
  const double side = (l - r) * 0.5;

  blockMid_[blockPos_] = mid;
  blockSide_[blockPos_] = side;
  if (++blockPos_ == kBlock) {
    int32_t expected = kFree;
    // A single attempt, with no retry, keeps the audio thread from ever waiting for the worker.
    if (captureState_.compare_exchange_strong(expected, kFilling)) {
      captureMid_ = blockMid_;
      captureSide_ = blockSide_;
      capturedGeneration_ = generation_.load();
      captureState_.store(kWaiting);
    }  // else the worker still holds the previous block: this one is dropped
    blockPos_ = 0;
  }

  if (sampleCounter_ % 16 == 0) {
    // The gap to the target shrinks by a fixed share: from 1.0 towards 1.5 the gain is near 1.32
    // after half a second.
    sideGain_ += (sideGainTarget_ - sideGain_) * smooth_;
    for (int32_t i = 0; i < kTaps; ++i)
      activeKernel_[i] += (targetKernel_[i] - activeKernel_[i]) * smooth_;
  }
  if (++sampleCounter_ > 1000000) sampleCounter_ = 0;

  // At gain 1 this returns l and r unchanged. At 1.5, an input of 1 and 0 has mid and side 0.5 and
  // becomes 1.25 and -0.25.
  const double wideL = mid + sideGain_ * side, wideR = mid - sideGain_ * side;
  double* h = hist_.data();
  h[2 * histPos_] = h[2 * (histPos_ + kTaps)] = wideL;
  h[2 * histPos_ + 1] = h[2 * (histPos_ + kTaps) + 1] = wideR;
  // Tap i meets the sample of i samples ago; each channel sums in tap order.
  const double* past = h + 2 * (histPos_ + kTaps);
  double outL = 0, outR = 0;
  for (int32_t i = 0; i < kTaps; ++i) {
    outL += activeKernel_[i] * past[-2 * i];
    outR += activeKernel_[i] * past[-2 * i + 1];
  }
  if (++histPos_ == kTaps) histPos_ = 0;
  l = outL;
  r = outR;
}

// Runs on the worker thread. If the audio side has not yet taken the previous kernel, this one is
// dropped; the powers are kept, so the next audible block yields a fresher one.
void TVekStereoCompensato::Publish(const TStereoKernel& taps, int32_t g) {
  if (generation_.load() != g) return;  // made from a block of before a reset
  int32_t expected = kFree;
  if (!kernelState_.compare_exchange_strong(expected, kFilling)) return;  // previous unread
  publishedKernel_ = taps;
  kernelGeneration_ = g;
  kernelState_.store(kWaiting);
}

// Keeps its spectra and averages in locals, so only the capture and kernel buffers are shared with
// the audio thread.
void TVekStereoCompensato::WorkerLoop() {
  SetWorkerFpControl();
  const TFft fft(kBlock);
  std::vector<double> window(kBlock);
  // The half-sample offset makes the Hann window symmetric over the block.
  for (int32_t i = 0; i < kBlock; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<float>(i) + 0.5f) / kBlock);
  const double a = 1 - std::exp(-kBlock / (3 * sampleRate_));
  const long double sixth = std::pow(2.0L, 1.0L / 6);

  std::vector<double> midRe(kBlock), midIm(kBlock), sideRe(kBlock), sideIm(kBlock);
  std::vector<double> am(kBins, 0), as(kBins, 0), cm(kBins), cs(kBins);
  std::vector<double> hRe(kBlock), hIm(kBlock);
  TStereoKernel taps{};
  bool first = true;
  int32_t lastGeneration = -1;

  while (!terminate_.load()) {
    int32_t expected = kWaiting;
    if (!captureState_.compare_exchange_strong(expected, kCopying)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The generation is copied while the buffer is still owned; once the state is kFree the audio
    // thread may overwrite it.
    const int32_t g = capturedGeneration_;
    std::copy(captureMid_.begin(), captureMid_.end(), midRe.begin());
    std::copy(captureSide_.begin(), captureSide_.end(), sideRe.begin());
    captureState_.store(kFree);

    // Powers from before a reset must not colour the new kernel. With first set, the next audible
    // block is taken whole instead of creeping up from zero.
    if (g != lastGeneration) {
      std::fill(am.begin(), am.end(), 0.0);
      std::fill(as.begin(), as.end(), 0.0);
      lastGeneration = g;
      first = true;
    }
    for (int32_t i = 0; i < kBlock; ++i) {
      midRe[i] *= window[i];
      sideRe[i] *= window[i];
    }
    std::fill(midIm.begin(), midIm.end(), 0.0);
    std::fill(sideIm.begin(), sideIm.end(), 0.0);
    fft.Forward(midRe.data(), midIm.data());
    fft.Forward(sideRe.data(), sideIm.data());

    double loudest = 0;
    for (int32_t k = 0; k < kBins; ++k)
      loudest = std::max(loudest, midRe[k] * midRe[k] + midIm[k] * midIm[k] +
                                      sideRe[k] * sideRe[k] + sideIm[k] * sideIm[k]);
    if (loudest < 1e-8) continue;  // silence leaves the kernel as it is

    for (int32_t k = 0; k < kBins; ++k) {
      const double pm = midRe[k] * midRe[k] + midIm[k] * midIm[k];
      const double ps = sideRe[k] * sideRe[k] + sideIm[k] * sideIm[k];
      if (first) {
        am[k] = pm;
        as[k] = ps;
      } else {
        am[k] += (pm - am[k]) * a;
        as[k] += (ps - as[k]) * a;
      }
      cm[k] = k == 0 ? am[0] : cm[k - 1] + am[k];
      cs[k] = k == 0 ? as[0] : cs[k - 1] + as[k];
    }
    first = false;

    // The gain of each bin keeps the power of the region a sixth of an
    // octave either side of it, with the side raised by 1.5 (power 2.25).
    for (int32_t k = 0; k < kBins; ++k) {
      // At bin 0 the region is bin 0 alone; at bin 2048 it runs from 1824 and is cut at the last
      // bin.
      const int32_t lo = std::max(static_cast<int32_t>(std::floor(k / sixth)), 0);
      const int32_t hi = std::min(static_cast<int32_t>(std::ceil(k * sixth)), kBins - 1);
      const double m = cm[hi] - (lo > 0 ? cm[lo - 1] : 0.0);
      const double s = cs[hi] - (lo > 0 ? cs[lo - 1] : 0.0);
      double f = 1;
      // With equal mid and side power of 1 the gain is sqrt(2 / 3.25), about 0.78. The two small
      // limits keep an empty region at gain 1 and the divisor above zero.
      if (m + s > 1e-20) f = std::sqrt((m + s) / std::max(m + 2.25 * s, 1e-30));
      f = std::clamp(f, 2.0 / 3.0, 1.0);
      hRe[k] = f;
      hIm[k] = 0;
      // The upper half repeats the lower one, as the spectrum of a real signal requires.
      if (k > 0 && k < kBins - 1) {
        hRe[kBlock - k] = f;
        hIm[kBlock - k] = 0;
      }
    }
    fft.Inverse(hRe.data(), hIm.data());

    // Zero-phase response centred on tap 64, under a Blackman window whose
    // ends are 0.
    for (int32_t t = 0; t < kTaps; ++t) {
      const long double x = 2.0L * std::numbers::pi_v<long double> * t / 128;
      const long double blackman = 0.42L - 0.5L * std::cos(x) + 0.08L * std::cos(2 * x);
      // The response is centred on index 0, with its negative times at the end of the array: tap 0
      // reads index 4032, tap 64 index 0 and tap 128 index 64.
      const double h = hRe[(t - kCentre + kBlock) % kBlock] / kBlock;
      taps[t] = static_cast<double>(h * blackman);
    }
    // Hands over g, the generation of the block analysed, not the current one, so a reset during
    // the analysis is noticed.
    Publish(taps, g);
  }
}

}  // namespace vek
