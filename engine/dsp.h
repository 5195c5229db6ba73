// The effects processor: the audio chain every rendered block of a MIDI song
// passes through on the engine's own render callback. Works in place on the
// main stereo float buffers of one block, per sample in double precision.
//
// The engine's side of the contract:
// - one processor per engine, created at 44100 Hz at the first play that
//   uses the own render callback, destroyed after the audio driver is gone;
// - at every such play, before the driver starts: SetOptions(current
//   options), Reset(), then the reverb source (SetIrKernel with the kernel of
//   LoadImpulseResponse, or nullptr);
// - live changes at any time: SetOptions, SetIrKernel;
// - the render callback calls Process once per block with outputs 1 and 2
//   after the main and doubling synthesisers rendered into them, and the
//   dry-drum buffers when that synthesiser rendered the block (else null).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/dspconvolution.h"
#include "engine/dspfilters.h"
#include "engine/dspoptions.h"
#include "engine/stereocompensation.h"

namespace vek {

class TVekDsp {
 public:
  // A rate below 8000 Hz is taken as 44100. Starts in bypass: no options
  // handed over, no kernel.
  explicit TVekDsp(double sampleRate);
  ~TVekDsp();
  TVekDsp(const TVekDsp&) = delete;
  TVekDsp& operator=(const TVekDsp&) = delete;

  // Interface thread, at any time: the options take effect at the start of
  // the next block. Never blocks the audio thread.
  void SetOptions(const TDspOptions& opts);
  // Interface thread, only while no audio callback runs: clears every
  // filter, envelope and reverb state (may wait up to 300 ms for a busy
  // reverb worker).
  void Reset();
  // Interface thread: the kernel (or nullptr, no reverb) is installed by the
  // audio thread at the start of a block whose try-lock succeeds. Takes
  // ownership; frees the kernels retired or still pending before.
  void SetIrKernel(std::unique_ptr<TIrKernel> kernel);
  // A kernel installed, or one pending installation.
  bool HasIrKernel();
  // The reverb kernel's worker is waited for at every block (manual audio,
  // see TIrKernel::WaitForWorker). Interface thread, with Reset.
  void WaitForWorkers(bool wait);

  // Audio thread, once per block: left/right processed in place; the dry
  // drums are mixed in when both drum pointers are given. Allocates
  // nothing, waits for no lock.
  void Process(float* left, float* right, int32_t count, const float* drumLeft,
               const float* drumRight);

  double SampleRate() const { return sampleRate_; }
  // The options in force; read it on the audio thread (or between blocks).
  const TDspOptions& ActiveOptions() const { return active_; }
  const TVekStereoCompensato& Compensator() const { return *compensator_; }

 private:
  void TakePendingOptions();
  void InstallPendingKernel();
  void DesignStyleFilters(bool force);
  void ProcessChain(float* left, float* right, int32_t count, const float* drumLeft,
                    const float* drumRight, TIrKernel* kernel);
  double Tube(double x, TDspSide side, double& dcIn, double& dcOut);
  double Presence(double x, TDspSide side);
  template <typename F>
  void ForEachFilter(F f);

  std::unique_ptr<TVekStereoCompensato> compensator_;
  double sampleRate_;

  // Options hand-over: a sequence lock over relaxed atomic words, written by
  // the interface thread under writeMutex_, read by the audio thread with
  // no wait (a torn read leaves the flag set for the next block).
  std::mutex writeMutex_;
  std::atomic<uint32_t> pendingSeq_{0};
  std::atomic<uint64_t> pendingWords_[4] = {};
  std::atomic<int32_t> optionsChanged_{0};
  TDspOptions active_{};

  TBiquad bassShelf_, trebleShelf_, lowMidPeak_;
  TBiquad styleLow_, styleMid_, styleHigh_;
  TBiquad fixedEq1_, fixedEq2_, fixedEq3_;
  TBiquad irHighPass_, irPeak_;
  TBiquad drumEq1_, drumEq2_, drumEq3_;
  TBiquad presenceHp1_, presenceHp2_;
  double styleLowDbDesigned_ = 0, styleMidDbDesigned_ = 0, styleHighDbDesigned_ = 0;
  TBiquad bassLp1_, bassLp2_, bassHp1_, bassHp2_, tubeLp_;
  double bassEnvDb_ = -120, bassAttack_ = 0, bassRelease_ = 0;
  double tubeDcInL_ = 0, tubeDcOutL_ = 0, tubeDcInR_ = 0, tubeDcOutR_ = 0;
  double glueEnvDb_ = -120, glueAttack_ = 0, glueRelease_ = 0;
  double levelGain_ = 1, levelRelease_ = 0, levelAttack_ = 0;

  // Kernels: current is used by the audio thread alone during playback (the
  // atomic only lets HasIrKernel look); pending and retired live under
  // kernelLock_, which the audio thread only tries.
  std::atomic<TIrKernel*> currentKernel_{nullptr};
  std::unique_ptr<TIrKernel> pendingKernel_, retiredKernel_;
  std::atomic<bool> kernelSwap_{false};
  std::atomic<bool> waitForWorkers_{false};
  std::mutex kernelLock_;
};

}  // namespace vek
