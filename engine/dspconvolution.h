// Convolution reverb: uniformly partitioned overlap-save convolution with
// 1024-sample partitions. The block work runs on a worker thread of the
// kernel while the audio thread collects the next block (latency 2048), or
// inline on the audio thread when VEK_NOPAR is set (latency 1024).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "engine/dspfft.h"

namespace vek {

class TIrKernel;

// The thread that runs a kernel's block computations while the audio thread
// collects the next block.
class TIrWorker {
 public:
  explicit TIrWorker(TIrKernel& kernel);  // starts the thread
  ~TIrWorker();                           // asks it to end, wakes it, joins
  TIrWorker(const TIrWorker&) = delete;
  TIrWorker& operator=(const TIrWorker&) = delete;

  void Wake() { workEvent_.release(); }

 private:
  void Execute();

  TIrKernel& kernel_;
  std::counting_semaphore<16> workEvent_{0};
  std::atomic<bool> terminate_{false};
  std::thread thread_;
};

class TIrKernel {
 public:
  static constexpr int32_t BlockSize = 1024;
  static constexpr int32_t FftSize = 2 * BlockSize;

  // right == nullptr gives a mono kernel: both channels convolve with the
  // left response but keep their own histories. A length below 1 counts
  // as 1. Starts the worker unless VEK_NOPAR is non-empty.
  TIrKernel(const float* left, const float* right, int32_t length);
  ~TIrKernel();
  TIrKernel(const TIrKernel&) = delete;
  TIrKernel& operator=(const TIrKernel&) = delete;

  // Clears the signal state. With a busy worker it waits up to 300 ms; a
  // result still computing after that belongs to an older generation and
  // is dropped, and the worker clears its own state at its next block.
  void Reset();

  // Feeds one stereo sample and returns one wet stereo sample (audio thread).
  void ProcessSample(double inL, double inR, double& outL, double& outR) {
    Chan& l = chan_[0];
    Chan& r = chan_[1];
    outL = l.OutFifo[fifoPos_];
    outR = r.OutFifo[fifoPos_];
    l.InFifo[fifoPos_] = inL;
    r.InFifo[fifoPos_] = inR;
    if (++fifoPos_ == BlockSize) BlockComplete();
  }

  int32_t Partitions() const { return partitions_; }
  int32_t Length() const { return length_; }
  bool HasWorker() const { return worker_ != nullptr; }
  bool IsStereo() const { return stereo_; }

  // A caller that asks for every block itself (manual audio) waits at each
  // block's end for the worker's block before; the real-time driver cannot,
  // and a block late past its time is lost. Either thread, any time.
  void WaitForWorker(bool wait) { waitForWorker_.store(wait); }

  // Test hook: while held, the worker takes no block in hand, so the audio
  // thread sees it late.
  void HoldWorker(bool hold) { holdWorker_.store(hold); }
  // Test hook: true once no block is with the worker any more.
  bool WorkerIdle() const { return handOver_.load() != kBusy; }

 private:
  friend class TIrWorker;
  enum : int32_t { kIdle = 0, kBusy = 1, kReady = 2 };

  struct Chan {
    std::vector<float> IrReOwn, IrImOwn;  // empty for the mono right channel
    const float* IrRe = nullptr;
    const float* IrIm = nullptr;
    std::vector<float> RingRe, RingIm;
    std::vector<double> Window, InFifo, OutFifo, BlockIn, BlockOut;
  };

  void BlockComplete();
  // The block computation of both channels (worker or inline).
  void ProcessBlock(int32_t generation);
  void ProcessChannel(Chan& c);
  // Worker thread: the handed block, then the result is marked ready.
  void RunHandedBlock();
  bool HeldForTest() const { return holdWorker_.load(); }

  const TFft fft_;
  int32_t length_ = 1;
  int32_t partitions_ = 1;
  bool stereo_ = false;
  Chan chan_[2];
  // Owned by whoever runs ProcessBlock (the worker while a block is with it).
  std::vector<double> workRe_, workIm_, accRe_, accIm_;
  int32_t ringIndex_ = 0;
  int32_t stateGeneration_ = 0;

  // Audio thread.
  int32_t fifoPos_ = 0;

  // Hand-over. generation_ is raised by every reset; a block carries the
  // generation it was handed over in, and its result is taken only while
  // that generation is still current.
  std::atomic<int32_t> handOver_{kIdle};
  std::atomic<int32_t> generation_{0};
  int32_t jobGeneration_ = 0;     // written before the wake-up
  int32_t resultGeneration_ = 0;  // written before handOver_ becomes 2
  std::atomic<bool> holdWorker_{false};
  std::atomic<bool> waitForWorker_{false};
  std::unique_ptr<TIrWorker> worker_;  // null: the work runs inline
};

}  // namespace vek
