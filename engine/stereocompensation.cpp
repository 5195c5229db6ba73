/*
 * Widens a stereo signal by raising its side part, and corrects the tone with a FIR that follows
 * the music. ProcessSample gathers blocks and hands them to the worker thread, which turns their
 * spectra into taps and offers them through Publish; PollKernel takes these as targets, and
 * ProcessSample glides towards them. A shared buffer belongs to whichever thread moved its state
 * word, so the audio side never blocks. The generation number ties blocks and kernels to the last
 * reset.
 */
#include "engine/stereocompensation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dspfpu.h"

namespace vek {

namespace {

constexpr int32_t kBlock = 4096;
constexpr int32_t kBins = kBlock / 2 + 1;  // 0..2048
constexpr int32_t kTaps = 129;
constexpr int32_t kCentre = 64;
constexpr double kWideSide = 1.5;

}  // namespace

// The worker starts last because its constructor reads sampleRate_. smooth_ is the share covered
// by one glide step per 16 samples with a time constant of half a second, about 0.00073 at 44100
// Hz.
TVekStereoCompensato::TVekStereoCompensato(double sampleRate) {
  const double rate = static_cast<float>(sampleRate);
  sampleRate_ = rate >= 8000 ? rate : 8000;  // NaN too
  smooth_ = 1 - std::exp(-16 / (0.5 * sampleRate_));
  ResetCompensation();
  worker_ = std::make_unique<TStereoWorker>(*this);
}

TVekStereoCompensato::~TVekStereoCompensato() { worker_.reset(); }

// Raising the generation makes blocks and kernels already in flight stale without stopping the
// worker. The rest is plain audio-side state, so this must not overlap ProcessSample or
// PollKernel.
void TVekStereoCompensato::ResetCompensation() {
  generation_.fetch_add(1);
  blockPos_ = histPos_ = sampleCounter_ = 0;
  sideGain_ = sideGainTarget_ = 1.0;
  hist_.fill(0);
  activeKernel_.fill(0);
  activeKernel_[kCentre] = 1.0;  // a pure delay of 64 samples
  targetKernel_ = activeKernel_;
}

void TVekStereoCompensato::PollKernel() {
  int32_t expected = kWaiting;
  if (!kernelState_.compare_exchange_strong(expected, kCopying)) return;
  // A stale kernel is dropped, yet its slot is still freed below; otherwise the worker could never
  // publish again.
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
    if (captureState_.compare_exchange_strong(expected, kFilling)) {
      captureMid_ = blockMid_;
      captureSide_ = blockSide_;
      // Must be written before kWaiting, the store that lets the worker read the buffers.
      capturedGeneration_ = generation_.load();
      captureState_.store(kWaiting);
    }  // else the worker still holds the previous block: this one is dropped
    blockPos_ = 0;
  }

  // Side gain and taps move by the same share, so the widening and its compensation arrive
  // together and without a jump.
  if (sampleCounter_ % 16 == 0) {
    sideGain_ += (sideGainTarget_ - sideGain_) * smooth_;
    for (int32_t i = 0; i < kTaps; ++i)
      activeKernel_[i] += (targetKernel_[i] - activeKernel_[i]) * smooth_;
  }
  if (++sampleCounter_ > 1000000) sampleCounter_ = 0;

  const double wideL = mid + sideGain_ * side, wideR = mid - sideGain_ * side;
  double* h = hist_.data();
  // With histPos_ 0 the pair lands in slots 0 and 129, and the taps read back from slot 129 to
  // slot 1 without wrapping.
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

void TVekStereoCompensato::Publish(const TStereoKernel& taps, int32_t g) {
  // A reset may still fall between this check and the hand-over; PollKernel compares the
  // generation again for that case.
  if (generation_.load() != g) return;  // made from a block of before a reset
  int32_t expected = kFree;
  if (!kernelState_.compare_exchange_strong(expected, kFilling)) return;  // previous unread
  publishedKernel_ = taps;
  kernelGeneration_ = g;
  kernelState_.store(kWaiting);
}

// smoothing_ gives the powers a 3 s time constant: at 44100 Hz a block moves them by about 3 %.
// The thread starts in the body, once the window and work arrays it uses are ready.
TStereoWorker::TStereoWorker(TVekStereoCompensato& owner)
    : owner_(owner),
      fft_(kBlock),
      window_(kBlock),
      smoothing_(1 - std::exp(-kBlock / (3 * owner.sampleRate_))),
      sixth_(std::pow(2.0L, 1.0L / 6)),
      midRe_(kBlock), midIm_(kBlock), sideRe_(kBlock), sideIm_(kBlock),
      am_(kBins, 0), as_(kBins, 0), cm_(kBins), cs_(kBins),
      hRe_(kBlock), hIm_(kBlock) {
  for (int32_t i = 0; i < kBlock; ++i)
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<float>(i) + 0.5f) / kBlock);
  thread_ = std::thread([this] { Execute(); });
}

// The join must finish before the arrays and the owner's buffers go away, since Execute uses both.
TStereoWorker::~TStereoWorker() {
  terminate_.store(true);
  thread_.join();
}

void TStereoWorker::Execute() {
  SetWorkerFpControl();
  while (!terminate_.load()) {
    int32_t expected = TVekStereoCompensato::kWaiting;
    if (!owner_.captureState_.compare_exchange_strong(expected,
                                                      TVekStereoCompensato::kCopying)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int32_t g = owner_.capturedGeneration_;
    std::copy(owner_.captureMid_.begin(), owner_.captureMid_.end(), midRe_.begin());
    std::copy(owner_.captureSide_.begin(), owner_.captureSide_.end(), sideRe_.begin());
    // Freed before the analysis, so that the audio thread can hand over its next block meanwhile.
    owner_.captureState_.store(TVekStereoCompensato::kFree);

    if (g != lastGeneration_) {  // the powers restart with a new generation
      std::fill(am_.begin(), am_.end(), 0.0);
      std::fill(as_.begin(), as_.end(), 0.0);
      lastGeneration_ = g;
      first_ = true;
    }
    if (!Analyse()) continue;  // silence leaves the kernel as it is
    DesignTaps();
    owner_.Publish(taps_, g);
  }
}

bool TStereoWorker::Analyse() {
  for (int32_t i = 0; i < kBlock; ++i) {
    midRe_[i] *= window_[i];
    sideRe_[i] *= window_[i];
  }
  std::fill(midIm_.begin(), midIm_.end(), 0.0);
  std::fill(sideIm_.begin(), sideIm_.end(), 0.0);
  fft_.Forward(midRe_.data(), midIm_.data());
  fft_.Forward(sideRe_.data(), sideIm_.data());

  double loudest = 0;
  for (int32_t k = 0; k < kBins; ++k)
    loudest = std::max(loudest, midRe_[k] * midRe_[k] + midIm_[k] * midIm_[k] +
                                    sideRe_[k] * sideRe_[k] + sideIm_[k] * sideIm_[k]);
  // Leaves before the powers and first_ are touched: silence does not pull the averages down, and
  // the first audible block still seeds them.
  if (loudest < 1e-8) return false;

  for (int32_t k = 0; k < kBins; ++k) {
    const double pm = midRe_[k] * midRe_[k] + midIm_[k] * midIm_[k];
    const double ps = sideRe_[k] * sideRe_[k] + sideIm_[k] * sideIm_[k];
    if (first_) {
      am_[k] = pm;
      as_[k] = ps;
    } else {
      am_[k] += (pm - am_[k]) * smoothing_;
      as_[k] += (ps - as_[k]) * smoothing_;
    }
    // Running sums let DesignTaps get the power of a region of any width with one subtraction.
    cm_[k] = k == 0 ? am_[0] : cm_[k - 1] + am_[k];
    cs_[k] = k == 0 ? as_[0] : cs_[k - 1] + as_[k];
  }
  first_ = false;
  return true;
}

void TStereoWorker::DesignTaps() {
  // The gain of each bin keeps the power of the region a sixth of an
  // octave either side of it, with the side raised by 1.5 (power 2.25).
  for (int32_t k = 0; k < kBins; ++k) {
    // Bin 100 spans bins 89 to 113, as 100 / 1.1225 is 89.09 and 100 * 1.1225 is 112.25; both ends
    // are included.
    const int32_t lo = std::max(static_cast<int32_t>(std::floor(k / sixth_)), 0);
    const int32_t hi = std::min(static_cast<int32_t>(std::ceil(k * sixth_)), kBins - 1);
    const double m = cm_[hi] - (lo > 0 ? cm_[lo - 1] : 0.0);
    const double s = cs_[hi] - (lo > 0 ? cs_[lo - 1] : 0.0);
    double f = 1;
    if (m + s > 1e-20) f = std::sqrt((m + s) / std::max(m + 2.25 * s, 1e-30));
    // These are the limits of the formula itself: a region with mid only gives 1, one with side
    // only gives 1 / 1.5.
    f = std::clamp(f, 2.0 / 3.0, 1.0);
    hRe_[k] = f;
    hIm_[k] = 0;
    // Mirroring the real gains makes the inverse real and symmetric, which gives the FIR its
    // linear phase. Bins 0 and 2048 are their own mirrors.
    if (k > 0 && k < kBins - 1) {
      hRe_[kBlock - k] = f;
      hIm_[kBlock - k] = 0;
    }
  }
  fft_.Inverse(hRe_.data(), hIm_.data());

  // Zero-phase response centred on tap 64, under a Blackman window whose
  // ends are 0.
  for (int32_t t = 0; t < kTaps; ++t) {
    const long double x = 2.0L * std::numbers::pi_v<long double> * t / 128;
    const long double blackman = 0.42L - 0.5L * std::cos(x) + 0.08L * std::cos(2 * x);
    const double h = hRe_[(t - kCentre + kBlock) % kBlock] / kBlock;
    taps_[t] = static_cast<double>(h * blackman);
  }
}

}  // namespace vek
