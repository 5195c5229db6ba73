/*
 * Convolves a stereo stream with an impulse response cut into 1024-sample partitions, each kept as
 * a 2048-point spectrum. The audio thread hands a full input FIFO to the block computation and
 * plays the result from the output FIFO a block at a time. With a worker, handOver_ runs from idle
 * to busy to ready and back, and the worker owns BlockIn and BlockOut only while the state is
 * busy. A generation number raised by every reset ties a result to the signal it came from, so a
 * stale one turns into silence.
 */
#include "engine/dspconvolution.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "engine/dspfpu.h"

namespace vek {

namespace {

bool InlineWorkRequested() {
  const char* v = std::getenv("VEK_NOPAR");
  return v && *v;
}

// The spectrum of a real signal is conjugate symmetric, so bins 0 to 1024 of the 2048 hold all of
// it; ProcessChannel rebuilds the others before the inverse transform.
constexpr int32_t kBins = TIrKernel::BlockSize + 1;

// acc += a * x over the bins of one partition: products in single precision,
// sums in double. The first 1024 bins form a loop the compiler vectorises
// without a remainder; the Nyquist bin follows on its own.
void MultiplyAccumulate(const float* __restrict aRe, const float* __restrict aIm,
                        const float* __restrict xRe, const float* __restrict xIm,
                        double* __restrict accRe, double* __restrict accIm) {
  for (int32_t k = 0; k < kBins - 1; ++k) {
    accRe[k] += double(aRe[k] * xRe[k]) - double(aIm[k] * xIm[k]);
    accIm[k] += double(aRe[k] * xIm[k]) + double(aIm[k] * xRe[k]);
  }
  constexpr int32_t n = kBins - 1;
  accRe[n] += double(aRe[n] * xRe[n]) - double(aIm[n] * xIm[n]);
  accIm[n] += double(aRe[n] * xIm[n]) + double(aIm[n] * xRe[n]);
}

}  // namespace

TIrKernel::TIrKernel(const float* left, const float* right, int32_t length)
    : fft_(FftSize), length_(std::max(length, int32_t{1})), stereo_(right != nullptr) {
  // Rounds up: 1024 samples give 2047 / 1024 = 1 partition, 1025 give 2048 / 1024 = 2.
  partitions_ = (BlockSize + length_ - 1) / BlockSize;
  workRe_.assign(FftSize, 0);
  workIm_.assign(FftSize, 0);
  accRe_.assign(kBins, 0);
  accIm_.assign(kBins, 0);
  const size_t spectra = static_cast<size_t>(kBins) * partitions_;
  for (int ch = 0; ch < 2; ++ch) {
    Chan& c = chan_[ch];
    const float* response = ch == 0 ? left : right;
    if (ch == 1 && !response) {
      // Borrowed pointers into the left channel's vectors, which are not resized after
      // construction.
      c.IrRe = chan_[0].IrRe;
      c.IrIm = chan_[0].IrIm;
    } else {
      c.IrReOwn.assign(spectra, 0);
      c.IrImOwn.assign(spectra, 0);
      for (int32_t p = 0; p < partitions_; ++p) {
        std::fill(workRe_.begin(), workRe_.end(), 0.0);
        std::fill(workIm_.begin(), workIm_.end(), 0.0);
        // Only the first half of the buffer is filled. The zeros in the second half keep the
        // wrap-around of the circular convolution out of the last 1024 output samples.
        for (int32_t i = 0; i < BlockSize; ++i) {
          const int64_t at = int64_t{BlockSize} * p + i;
          // Compares with the length as passed, not the clamped length_, so a length of 0 reads
          // nothing and yields one silent partition.
          if (at < length && response) workRe_[i] = response[at];
        }
        fft_.Forward(workRe_.data(), workIm_.data());
        for (int32_t k = 0; k < kBins; ++k) {
          c.IrReOwn[size_t(kBins) * p + k] = static_cast<float>(workRe_[k]);
          c.IrImOwn[size_t(kBins) * p + k] = static_cast<float>(workIm_[k]);
        }
      }
      c.IrRe = c.IrReOwn.data();
      c.IrIm = c.IrImOwn.data();
    }
    c.RingRe.assign(spectra, 0);
    c.RingIm.assign(spectra, 0);
    c.Window.assign(FftSize, 0);
    c.InFifo.assign(BlockSize, 0);
    c.OutFifo.assign(BlockSize, 0);
    c.BlockIn.assign(BlockSize, 0);
    c.BlockOut.assign(BlockSize, 0);
  }
  // Runs before the worker exists, so it does not wait. It raises the generation to 1 while
  // stateGeneration_ is still 0, so the first block also takes the clearing path.
  Reset();
  if (!InlineWorkRequested()) {
    try {
      worker_ = std::make_unique<TIrWorker>(*this);
    } catch (...) {
      // No thread: the kernel works inline.
    }
  }
}

// Joins the thread while the buffers it computes on still exist.
TIrKernel::~TIrKernel() { worker_.reset(); }

void TIrKernel::Reset() {
  for (int i = 0; i < 300 && worker_ && handOver_.load() == kBusy; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A finished result is dropped; one still computing stays with the
  // worker and is dropped by its generation when it arrives.
  int32_t ready = kReady;
  // Only ready may become idle here. Forcing a busy state to idle would let the audio thread
  // overwrite BlockIn while the worker still reads it.
  handOver_.compare_exchange_strong(ready, kIdle);
  generation_.fetch_add(1);
  fifoPos_ = 0;
  for (Chan& c : chan_) {
    std::fill(c.InFifo.begin(), c.InFifo.end(), 0.0);
    std::fill(c.OutFifo.begin(), c.OutFifo.end(), 0.0);
  }
  // The ring, the window and the ring index belong to the block computation:
  // it clears them itself when it meets the new generation.
}

// Collects the previous result first, then hands over the new input, because collecting is what
// returns the state to idle. Input of block n is handed over at its end, collected at the end of
// block n + 1 and heard during block n + 2, hence the latency of 2048; inline it is heard during
// block n + 1.
void TIrKernel::BlockComplete() {
  fifoPos_ = 0;
  const int32_t generation = generation_.load(std::memory_order_relaxed);
  if (!worker_) {
    for (Chan& c : chan_) std::copy(c.InFifo.begin(), c.InFifo.end(), c.BlockIn.begin());
    ProcessBlock(generation);
    for (Chan& c : chan_) std::copy(c.BlockOut.begin(), c.BlockOut.end(), c.OutFifo.begin());
    return;
  }
  // Returns at once unless the state is busy, so the very first block, with nothing handed over
  // yet, does not hang.
  if (waitForWorker_.load(std::memory_order_relaxed)) handOver_.wait(kBusy);
  int32_t state = kReady;
  // The exchange consumes a ready result even if its generation is stale. resultGeneration_ is a
  // plain int and may be read only after ready has been seen, so the order of the two conditions
  // matters.
  const bool fresh = handOver_.compare_exchange_strong(state, kIdle) &&
                     resultGeneration_ == generation;
  for (Chan& c : chan_) {
    if (fresh)
      std::copy(c.BlockOut.begin(), c.BlockOut.end(), c.OutFifo.begin());
    else  // late worker, or a result of before a reset: a silent block
      std::fill(c.OutFifo.begin(), c.OutFifo.end(), 0.0);
  }
  state = kIdle;
  if (!handOver_.compare_exchange_strong(state, kBusy)) return;  // still busy: block lost
  for (Chan& c : chan_) std::copy(c.InFifo.begin(), c.InFifo.end(), c.BlockIn.begin());
  // Must precede Wake: the semaphore's release publishes this plain int and the BlockIn copies to
  // the worker.
  jobGeneration_ = generation;
  worker_->Wake();
}

void TIrKernel::ProcessBlock(int32_t generation) {
  if (generation != stateGeneration_) {
    for (Chan& c : chan_) {
      std::fill(c.RingRe.begin(), c.RingRe.end(), 0.0f);
      std::fill(c.RingIm.begin(), c.RingIm.end(), 0.0f);
      std::fill(c.Window.begin(), c.Window.end(), 0.0);
    }
    ringIndex_ = 0;
    stateGeneration_ = generation;
  }
  // The index moves backwards, once for both channels, so that slot ringIndex_ + p (wrapped) holds
  // the block of p blocks ago. With 3 partitions it runs 2, 1, 0, 2, 1; at 1, slot 1 is the
  // newest, slot 2 one block older and slot 0 two.
  ringIndex_ = ringIndex_ == 0 ? partitions_ - 1 : ringIndex_ - 1;
  ProcessChannel(chan_[0]);
  ProcessChannel(chan_[1]);
}

void TIrKernel::ProcessChannel(Chan& c) {
  double* re = workRe_.data();
  double* im = workIm_.data();
  // The window holds the previous block followed by the new one, the overlap that overlap-save
  // needs.
  std::copy(c.Window.begin() + BlockSize, c.Window.end(), c.Window.begin());
  std::copy(c.BlockIn.begin(), c.BlockIn.end(), c.Window.begin() + BlockSize);
  std::copy(c.Window.begin(), c.Window.end(), re);
  std::fill(im, im + FftSize, 0.0);
  fft_.Forward(re, im);
  float* ringRe = c.RingRe.data() + size_t(kBins) * ringIndex_;
  float* ringIm = c.RingIm.data() + size_t(kBins) * ringIndex_;
  for (int32_t k = 0; k < kBins; ++k) {
    ringRe[k] = static_cast<float>(re[k]);
    ringIm[k] = static_cast<float>(im[k]);
  }

  // Partition p meets the input block of p blocks ago.
  double* accRe = accRe_.data();
  double* accIm = accIm_.data();
  std::fill(accRe, accRe + kBins, 0.0);
  std::fill(accIm, accIm + kBins, 0.0);
  int32_t slot = ringIndex_;
  for (int32_t p = 0; p < partitions_; ++p) {
    MultiplyAccumulate(c.IrRe + size_t(kBins) * p, c.IrIm + size_t(kBins) * p,
                       c.RingRe.data() + size_t(kBins) * slot,
                       c.RingIm.data() + size_t(kBins) * slot, accRe, accIm);
    if (++slot == partitions_) slot = 0;
  }

  for (int32_t k = 0; k < kBins; ++k) {
    re[k] = accRe[k];
    im[k] = accIm[k];
  }
  // Bin 2047 becomes the conjugate of bin 1, and so on; bins 0 and 1024 have no partner and are
  // left out.
  for (int32_t k = 1; k < BlockSize; ++k) {  // the spectrum of a real signal
    re[FftSize - k] = accRe[k];
    im[FftSize - k] = -accIm[k];
  }
  fft_.Inverse(re, im);
  // The inverse transform is unscaled, so 1 / 2048 is applied here; being a power of two, it is
  // exact even in single precision.
  constexpr double kScale = 1.0f / FftSize;
  // The last half of the circular result is the valid linear convolution.
  for (int32_t t = 0; t < BlockSize; ++t) c.BlockOut[t] = re[BlockSize + t] * kScale;
}

void TIrKernel::RunHandedBlock() {
  const int32_t generation = jobGeneration_;
  ProcessBlock(generation);
  resultGeneration_ = generation;
  // Comes last: from here on the audio thread may read BlockOut and resultGeneration_. The
  // notification wakes a caller waiting in BlockComplete.
  handOver_.store(kReady);
  handOver_.notify_all();
}

TIrWorker::TIrWorker(TIrKernel& kernel) : kernel_(kernel) {
  thread_ = std::thread([this] { Execute(); });
}

TIrWorker::~TIrWorker() {
  // Set before the release, so the woken thread sees it and returns instead of computing a block.
  terminate_.store(true);
  workEvent_.release();
  thread_.join();
}

void TIrWorker::Execute() {
  SetWorkerFpControl();
  for (;;) {
    workEvent_.acquire();
    if (terminate_.load()) return;
    while (kernel_.HeldForTest() && !terminate_.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (terminate_.load()) return;
    kernel_.RunHandedBlock();
  }
}

}  // namespace vek
