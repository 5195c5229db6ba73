// Stereo widening that keeps the spectral balance: the side signal is raised
// by 1.5 and both outputs pass a 129-tap linear-phase FIR whose gain per
// sixth-of-an-octave region keeps that region's power as it was. A worker
// designs the FIR from 4096-sample blocks of mid and side; the audio thread
// captures the blocks, applies widening and FIR, and takes new kernels
// through interlocked state words and a generation counter.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/dspfft.h"

namespace vek {

using TStereoVettore = std::array<double, 4096>;
using TStereoKernel = std::array<double, 129>;

class TVekStereoCompensato;

// The analysis thread: takes captured blocks, follows the mid and side
// power per bin over about 3 s, and publishes the compensation FIR.
class TStereoWorker {
 public:
  explicit TStereoWorker(TVekStereoCompensato& owner);  // starts the thread
  ~TStereoWorker();  // asks it to end (noticed within 10 ms) and joins
  TStereoWorker(const TStereoWorker&) = delete;
  TStereoWorker& operator=(const TStereoWorker&) = delete;

 private:
  void Execute();
  // Analyses the block in the work arrays; false for a silent block.
  bool Analyse();
  void DesignTaps();

  TVekStereoCompensato& owner_;
  const TFft fft_;
  std::vector<double> window_;
  double smoothing_ = 0;
  long double sixth_ = 0;  // 2^(1/6)
  std::vector<double> midRe_, midIm_, sideRe_, sideIm_;
  std::vector<double> am_, as_, cm_, cs_;  // smoothed powers and running sums
  std::vector<double> hRe_, hIm_;
  TStereoKernel taps_{};
  bool first_ = true;
  int32_t lastGeneration_ = -1;
  std::atomic<bool> terminate_{false};
  std::thread thread_;
};

class TVekStereoCompensato {
 public:
  explicit TVekStereoCompensato(double sampleRate);
  ~TVekStereoCompensato();
  TVekStereoCompensato(const TVekStereoCompensato&) = delete;
  TVekStereoCompensato& operator=(const TVekStereoCompensato&) = delete;

  // Starts afresh: a 64-sample delay without widening until a kernel made
  // from a block captured after this reset arrives.
  void ResetCompensation();
  // Audio thread, at the start of each block while widening is on.
  void PollKernel();
  // Audio thread: widens and filters one stereo sample in place.
  void ProcessSample(double& l, double& r);

  double SampleRate() const { return sampleRate_; }
  // The side gain in use (1.0 until the first kernel, gliding to 1.5).
  double SideGain() const { return sideGain_; }
  double SideGainTarget() const { return sideGainTarget_; }

 private:
  friend class TStereoWorker;
  enum : int32_t { kFree = 0, kFilling = 1, kWaiting = 2, kCopying = 3 };
  // The worker publishes a kernel computed from a block of generation g.
  void Publish(const TStereoKernel& taps, int32_t g);

  double sampleRate_;
  double smooth_;

  std::atomic<int32_t> captureState_{kFree};
  std::atomic<int32_t> kernelState_{kFree};
  std::atomic<int32_t> generation_{0};
  int32_t capturedGeneration_ = 0;
  int32_t kernelGeneration_ = 0;
  TStereoVettore captureMid_{}, captureSide_{};
  TStereoKernel publishedKernel_{};

  // Audio thread.
  TStereoVettore blockMid_{}, blockSide_{};
  TStereoKernel activeKernel_{}, targetKernel_{};
  // The circular histories of the widened left and right signals,
  // interleaved and written twice (at p and p + 129) so that the 129 taps
  // read one contiguous run for both channels at once.
  std::array<double, 4 * 129> hist_{};
  int32_t blockPos_ = 0, histPos_ = 0, sampleCounter_ = 0;
  double sideGain_ = 1.0, sideGainTarget_ = 1.0;

  std::unique_ptr<TStereoWorker> worker_;
};

}  // namespace vek
