/*
 * Runs the stereo effects chain over blocks of float samples, with an optional separate drum
 * input. Process first picks up changes left by other threads, then sends each sample through
 * ProcessChain in a fixed order: colouring effects, fixed equaliser, impulse response, drums, glue
 * compressor, widener and final limiter. Options arrive as atomic words under a sequence count,
 * and kernels through pending, current and retired slots, so Process neither waits for a writer
 * nor frees a kernel itself. Filter states, envelopes and the limiter's gain carry over from block
 * to block until Reset.
 */
#include "engine/dsp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>

#include "engine/dspfpu.h"

namespace vek {

namespace {

// The compressors' ratio slope -2/3 is the single-precision value widened.
constexpr double kSlope = static_cast<double>(-2.0f / 3.0f);

// Products with the chain's mixing constants are formed in extended
// precision and rounded once.
inline double MulX(long double c, double x) { return static_cast<double>(c * x); }

// Per-sample factor of a one-pole follower: after the given time, the distance to a steady target
// has shrunk to 1/e, about 37%. For 10 ms at 44100 Hz it is exp(-1/441), about 0.9977.
inline double Smoothing(double seconds, double rate) { return std::exp(-1 / (seconds * rate)); }

// A gain the designs can use: a non-finite one would fill the style filter
// with NaN coefficients and silence the whole chain for good.
inline double DesignGain(double db) { return std::isfinite(db) ? db : 0.0; }

constexpr uint64_t fMastering = 1 << 0, fPresence = 1 << 1, fMixGlue = 1 << 2,
                   fStereoWiden = 1 << 3, fBassBoost = 1 << 4, fTrebleBoost = 1 << 5,
                   fMidLowBoost = 1 << 6, fBassMulti = 1 << 7, fTubeWarmth = 1 << 8;

// Puts the switches into one word, so a whole option record travels as four atomic words. A new
// switch needs its own bit and a line both here and in UnpackSwitches.
uint64_t PackSwitches(const TDspOptions& o) {
  return (o.Mastering ? fMastering : 0) | (o.Presence ? fPresence : 0) |
         (o.MixGlue ? fMixGlue : 0) | (o.StereoWiden ? fStereoWiden : 0) |
         (o.BassBoost ? fBassBoost : 0) | (o.TrebleBoost ? fTrebleBoost : 0) |
         (o.MidLowBoost ? fMidLowBoost : 0) | (o.BassMulti ? fBassMulti : 0) |
         (o.TubeWarmth ? fTubeWarmth : 0);
}

void UnpackSwitches(uint64_t w, TDspOptions& o) {
  o.Mastering = w & fMastering;
  o.Presence = w & fPresence;
  o.MixGlue = w & fMixGlue;
  o.StereoWiden = w & fStereoWiden;
  o.BassBoost = w & fBassBoost;
  o.TrebleBoost = w & fTrebleBoost;
  o.MidLowBoost = w & fMidLowBoost;
  o.BassMulti = w & fBassMulti;
  o.TubeWarmth = w & fTubeWarmth;
}

// Level in dB of a magnitude, floored at -120 dB.
inline double LevelDb(double magnitude) { return 20 * std::log10(std::max(magnitude, 1e-6)); }

inline void Follow(double& envDb, double levelDb, double attack, double release) {
  // The factor is the share of the distance that remains: from -120 towards -20 dB with factor
  // 0.5, the envelope moves to -70. Attack applies while the level is above the envelope, release
  // otherwise.
  envDb = (envDb - levelDb) * (envDb < levelDb ? attack : release) + levelDb;
}

}  // namespace

TVekDsp::TVekDsp(double sampleRate) {
  // Written as >= so that NaN fails the test. What follows must use sampleRate_, not the argument.
  sampleRate_ = sampleRate >= 8000 ? sampleRate : 44100;  // NaN too
  compensator_ = std::make_unique<TVekStereoCompensato>(sampleRate_);
  bassAttack_ = Smoothing(0.010, sampleRate_);
  bassRelease_ = Smoothing(0.150, sampleRate_);
  glueAttack_ = Smoothing(0.020, sampleRate_);
  glueRelease_ = Smoothing(0.200, sampleRate_);
  levelRelease_ = Smoothing(0.300, sampleRate_);
  levelAttack_ = Smoothing(0.0005, sampleRate_);

  const double sr = sampleRate_;
  DesignLowShelf(bassShelf_, sr, 100, 5, 0.5);
  DesignHighShelf(trebleShelf_, sr, 3000, 5, 0.5);
  DesignPeak(lowMidPeak_, sr, 300, 4, 0.7);
  // Forced, because no gain has been designed yet that the comparison could rely on.
  DesignStyleFilters(true);
  // The drums get the same three curves in filters of their own: they are filtered apart from the
  // main signal, and one filter state cannot serve two signals.
  for (TBiquad* f : {&fixedEq1_, &drumEq1_}) DesignPeak(*f, sr, 400, -2.5, 1);
  for (TBiquad* f : {&fixedEq2_, &drumEq2_}) DesignPeak(*f, sr, 5500, 2.5, 0.6);
  for (TBiquad* f : {&fixedEq3_, &drumEq3_}) DesignPeak(*f, sr, 1400, -2, 0.7);
  DesignHighPass(irHighPass_, sr, 200, 0.7071);
  DesignPeak(irPeak_, sr, 400, -3, 1);
  DesignHighPass(presenceHp1_, sr, 3000, 0.7071);
  DesignHighPass(presenceHp2_, sr, 3000, 0.7071);
  DesignLowPass(bassLp1_, sr, 120, 0.7071);
  DesignLowPass(bassLp2_, sr, 120, 0.7071);
  DesignHighPass(bassHp1_, sr, 150, 0.7071);
  DesignHighPass(bassHp2_, sr, 150, 0.7071);
  DesignLowPass(tubeLp_, sr, 5000, 0.7071);
  // Needs compensator_, which Reset uses without a check.
  Reset();
}

TVekDsp::~TVekDsp() {
  compensator_.reset();
  // The current kernel is held by a raw atomic pointer, so it is deleted by hand. Process must no
  // longer be running by now.
  delete currentKernel_.exchange(nullptr);
  std::lock_guard lock(kernelLock_);
  pendingKernel_.reset();
  retiredKernel_.reset();
}

template <typename F>
void TVekDsp::ForEachFilter(F f) {
  // Reset and the flush after each block reach the filters through this list, so a new TBiquad
  // member must be added here or it keeps its old state across a Reset.
  for (TBiquad* b : {&bassShelf_, &trebleShelf_, &lowMidPeak_, &styleLow_, &styleMid_,
                     &styleHigh_, &fixedEq1_, &fixedEq2_, &fixedEq3_, &irHighPass_, &irPeak_,
                     &drumEq1_, &drumEq2_, &drumEq3_, &presenceHp1_, &presenceHp2_, &bassLp1_,
                     &bassLp2_, &bassHp1_, &bassHp2_, &tubeLp_})
    f(*b);
}

void TVekDsp::DesignStyleFilters(bool force) {
  const TDspOptions& o = active_;
  // Only a filter whose gain changed is designed again; its states stay.
  if (force || o.StyleEqLowDb != styleLowDbDesigned_) {
    DesignLowShelf(styleLow_, sampleRate_, 200, DesignGain(o.StyleEqLowDb), 0.5);
    // Remembers the gain asked for, not the one DesignGain may have put in its place, because the
    // comparison above is made with the option's value.
    styleLowDbDesigned_ = o.StyleEqLowDb;
  }
  if (force || o.StyleEqMidDb != styleMidDbDesigned_) {
    DesignPeak(styleMid_, sampleRate_, 1200, DesignGain(o.StyleEqMidDb), 0.7);
    styleMidDbDesigned_ = o.StyleEqMidDb;
  }
  if (force || o.StyleEqHighDb != styleHighDbDesigned_) {
    DesignHighShelf(styleHigh_, sampleRate_, 5000, DesignGain(o.StyleEqHighDb), 0.5);
    styleHighDbDesigned_ = o.StyleEqHighDb;
  }
}

void TVekDsp::SetOptions(const TDspOptions& o) {
  // Sequence lock without fences: the words are stored with release after
  // the odd count, so a reader that sees any new word also sees the count
  // changed; the even count is stored with release after the words.
  std::lock_guard lock(writeMutex_);
  // The mutex keeps two writers from storing the same odd count and mixing their words; holding
  // it, a relaxed load is enough.
  const uint32_t seq = pendingSeq_.load(std::memory_order_relaxed);
  pendingSeq_.store(seq + 1, std::memory_order_relaxed);  // odd: being written
  pendingWords_[0].store(PackSwitches(o), std::memory_order_release);
  pendingWords_[1].store(std::bit_cast<uint64_t>(o.StyleEqLowDb), std::memory_order_release);
  pendingWords_[2].store(std::bit_cast<uint64_t>(o.StyleEqMidDb), std::memory_order_release);
  pendingWords_[3].store(std::bit_cast<uint64_t>(o.StyleEqHighDb), std::memory_order_release);
  pendingSeq_.store(seq + 2, std::memory_order_release);
  // Raised last: raised earlier, it could be consumed before the new record was complete.
  optionsChanged_.exchange(1);
}

void TVekDsp::TakePendingOptions() {
  // Cleared before the words are read, so a SetOptions that finishes during the copy raises it
  // again and is not lost.
  optionsChanged_.exchange(0);
  const uint32_t before = pendingSeq_.load(std::memory_order_acquire);
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = pendingWords_[i].load(std::memory_order_acquire);
  // An odd count means a write was under way; a changed one means a write began or ended
  // meanwhile. The acquire loads of the words keep this second read of the count after them.
  if ((before & 1) != 0 || pendingSeq_.load(std::memory_order_relaxed) != before) {
    // A write overlapped the copy: keep the options in force and take the
    // complete record at the next block.
    optionsChanged_.store(1);
    return;
  }
  TDspOptions o;
  UnpackSwitches(w[0], o);
  o.StyleEqLowDb = std::bit_cast<double>(w[1]);
  o.StyleEqMidDb = std::bit_cast<double>(w[2]);
  o.StyleEqHighDb = std::bit_cast<double>(w[3]);
  // The compensator runs only while the switch is on, so a flip starts it afresh instead of
  // resuming with what it held before the gap.
  if (o.StereoWiden != active_.StereoWiden) compensator_->ResetCompensation();
  active_ = o;
  DesignStyleFilters(false);
}

void TVekDsp::Reset() {
  ForEachFilter([](TBiquad& b) { b.Clear(); });
  // -120 dB is the floor of LevelDb, so the envelopes start as if after silence; a level gain of 1
  // means no reduction.
  bassEnvDb_ = glueEnvDb_ = -120;
  tubeDcInL_ = tubeDcOutL_ = tubeDcInR_ = tubeDcOutR_ = 0;
  levelGain_ = 1.0;
  compensator_->ResetCompensation();
  if (TIrKernel* k = currentKernel_.load()) k->Reset();
}

// Queues a kernel for Process to install; a null one removes the kernel in use. Freeing happens
// here, on the caller's side: the kernel retired by the last swap, and a queued one that was never
// installed and is now replaced.
void TVekDsp::SetIrKernel(std::unique_ptr<TIrKernel> kernel) {
  std::lock_guard lock(kernelLock_);
  retiredKernel_.reset();
  pendingKernel_ = std::move(kernel);
  kernelSwap_.store(true);
}

bool TVekDsp::HasIrKernel() {
  // An installed kernel counts until the swap has happened, even when a null one is queued to
  // replace it.
  if (currentKernel_.load()) return true;
  std::lock_guard lock(kernelLock_);
  return kernelSwap_.load() && pendingKernel_ != nullptr;
}

void TVekDsp::WaitForWorkers(bool wait) {
  // Stored for kernels installed later, then applied to the one in use.
  waitForWorkers_.store(wait);
  if (TIrKernel* k = currentKernel_.load()) k->WaitForWorker(wait);
}

void TVekDsp::InstallPendingKernel() {
  if (!kernelLock_.try_lock()) return;  // busy: tried again at the next block
  // The retired slot is empty here (every SetIrKernel empties it before it
  // raises the swap); the check keeps the audio thread from ever freeing.
  if (kernelSwap_.load() && !retiredKernel_) {
    // Ownership moves along the slots without a delete: current to retired, pending to current.
    // The flag drops last, and the next SetIrKernel frees the retired one.
    retiredKernel_.reset(currentKernel_.load());
    TIrKernel* next = pendingKernel_.release();
    currentKernel_.store(next);
    kernelSwap_.store(false);
    if (next) {
      next->WaitForWorker(waitForWorkers_.load());
      // The new kernel starts without history from earlier sound.
      next->Reset();
    }
  }
  kernelLock_.unlock();
}

void TVekDsp::Process(float* left, float* right, int32_t count, const float* drumLeft,
                      const float* drumRight) {
  SetFlushDenormals();
  // A cheap relaxed look at each block; TakePendingOptions does the ordering that the data needs.
  if (optionsChanged_.load(std::memory_order_relaxed) != 0) TakePendingOptions();
  if (active_.StereoWiden) compensator_->PollKernel();
  if (kernelSwap_.load()) InstallPendingKernel();
  const bool drums = drumLeft && drumRight;
  // Read after the install, so a kernel swapped in above already serves this block.
  TIrKernel* kernel = currentKernel_.load(std::memory_order_relaxed);

  // With no effect and no kernel, even the fixed equaliser is left out: the input passes unchanged
  // apart from the added drums.
  if (!AnyDspEffect(active_) && !kernel) {
    if (drums)
      for (int32_t i = 0; i < count; ++i) {
        left[i] += drumLeft[i];
        right[i] += drumRight[i];
      }
    return;
  }
  ProcessChain(left, right, count, drums ? drumLeft : nullptr, drums ? drumRight : nullptr,
               kernel);
  // Filter and DC-blocker states decay towards zero in silence without reaching it; cutting tiny
  // ones once per block keeps them from becoming very slow denormal numbers.
  ForEachFilter([](TBiquad& b) { b.Flush(); });
  for (double* s : {&tubeDcInL_, &tubeDcOutL_, &tubeDcInR_, &tubeDcOutR_})
    if (std::fabs(*s) < 1e-20) *s = 0;
}

double TVekDsp::Tube(double x, TDspSide side, double& dcIn, double& dcOut) {
  const double y = tubeLp_.Step(side, x);
  // Keeps just what the curve changes. The next step is a DC blocker, 0.995 times its last output
  // plus the change of its input, so a constant offset from the curve fades away before 85% of the
  // rest is added to x.
  const double t = TubeCurve(y) - y;
  const double out = MulX(0.995L, dcOut) + (t - dcIn);
  dcIn = t;
  dcOut = out;
  return x + MulX(0.85L, out);
}

double TVekDsp::Presence(double x, TDspSide side) {
  const double y = presenceHp2_.Step(side, presenceHp1_.Step(side, x));
  // Adds 2.5 times the difference between the clipped and the unclipped band, so the harmonics are
  // raised and not the band as a whole.
  return x + 2.5 * (SoftClip(12 * y) / 12 - y);
}

void TVekDsp::ProcessChain(float* left, float* right, int32_t count, const float* drumLeft,
                           const float* drumRight, TIrKernel* kernel) {
  const TDspOptions o = active_;
  const bool styleEq = o.StyleEqLowDb != 0 || o.StyleEqMidDb != 0 || o.StyleEqHighDb != 0;
  constexpr TDspSide kL = TDspSide::Left, kR = TDspSide::Right;
  for (int32_t i = 0; i < count; ++i) {
    double l = left[i], r = right[i];
    if (o.TubeWarmth) {
      l = Tube(l, kL, tubeDcInL_, tubeDcOutL_);
      r = Tube(r, kR, tubeDcInR_, tubeDcOutR_);
    }
    if (o.BassMulti) {
      // Compressed low band plus the harmonics a soft clip adds to it,
      // without anything below 150 Hz: bass that small speakers can show.
      const double lo = bassLp2_.StepL(bassLp1_.StepL((l + r) * 0.5));
      Follow(bassEnvDb_, LevelDb(std::fabs(lo)), bassAttack_, bassRelease_);
      // Decibels above the -24 dB threshold. At an envelope of -12 dB, over is 12 and the gain -8
      // dB, giving -20: 12 dB over become 4, a ratio of 3:1.
      const double over = bassEnvDb_ + 24;
      const double gain = over > 0 ? std::pow(10.0, kSlope * over / 20) : 1;
      const double c = lo * gain;
      // The band is a mono sum, so the left states of these filters alone carry it.
      const double h = bassHp2_.StepL(bassHp1_.StepL(c - SoftClip(10 * c) / 10));
      const double add = MulX(0.45L, c) + MulX(0.6L, h);
      l += add;
      r += add;
    }
    if (o.BassBoost) {
      l = bassShelf_.StepL(l);
      r = bassShelf_.StepR(r);
    }
    if (o.TrebleBoost) {
      l = trebleShelf_.StepL(l);
      r = trebleShelf_.StepR(r);
    }
    if (o.MidLowBoost) {
      l = lowMidPeak_.StepL(l);
      r = lowMidPeak_.StepR(r);
    }
    if (styleEq) {
      l = styleHigh_.StepL(styleMid_.StepL(styleLow_.StepL(l)));
      r = styleHigh_.StepR(styleMid_.StepR(styleLow_.StepR(r)));
    }
    if (o.Presence) {
      l = Presence(l, kL);
      r = Presence(r, kR);
    }
    // Not tied to a switch: once a single effect or a kernel brings the signal into this chain,
    // these three filters apply.
    l = fixedEq3_.StepL(fixedEq2_.StepL(fixedEq1_.StepL(l)));
    r = fixedEq3_.StepR(fixedEq2_.StepR(fixedEq1_.StepR(r)));
    if (kernel) {
      double wl, wr;
      kernel->ProcessSample(l, r, wl, wr);
      // The high-pass and the dip at 400 Hz shape the reverberation alone; the direct signal stays
      // at full level and 26% of the result is added to it.
      wl = irPeak_.StepL(irHighPass_.StepL(wl));
      wr = irPeak_.StepR(irHighPass_.StepR(wr));
      l += MulX(0.26L, wl);
      r += MulX(0.26L, wr);
    }
    if (drumLeft) {  // the drums skip the colouring above
      // Added before the glue compressor, so that it, the widener and the limiter act on the
      // complete mix.
      l += drumEq3_.StepL(drumEq2_.StepL(drumEq1_.StepL(drumLeft[i])));
      r += drumEq3_.StepR(drumEq2_.StepR(drumEq1_.StepR(drumRight[i])));
    }
    if (o.MixGlue) {
      // The louder channel drives one envelope and both channels get the same gain, so the stereo
      // balance does not shift.
      Follow(glueEnvDb_, LevelDb(std::max(std::fabs(l), std::fabs(r))), glueAttack_,
             glueRelease_);
      const double over = glueEnvDb_ + 24;
      double gainDb = 0;  // soft knee 4 dB wide around -24 dB, then 3:1
      // The curve meets both neighbours: at over = -2 it gives 0 dB, at 0 about -0.33, and at 2
      // about -1.33, just where the straight line kSlope * over starts. Changing the knee width
      // means changing the 2s and the 8 together.
      if (over >= -2) gainDb = std::fabs(over) <= 2 ? kSlope * (over + 2) * (over + 2) / 8
                                                    : kSlope * over;
      const double g = std::pow(10.0, gainDb / 20);
      l *= g;
      r *= g;
    }
    if (o.StereoWiden) compensator_->ProcessSample(l, r);
    if (o.Mastering) {
      const double p = std::max(std::fabs(l), std::fabs(r));
      // The gain that brings this peak down to 0.97: a peak of 1.94 asks for 0.5.
      const double target = p > 0.97 ? 0.97 / p : 1;
      if (levelGain_ > target)
        levelGain_ = (levelGain_ - target) * levelAttack_ + target;
      else
        levelGain_ = (levelGain_ - 1) * levelRelease_ + 1;  // recovery towards unity
      // A smoothed step alone would leave the gain above the target during a sudden peak; this cap
      // brings it down within the same sample. Recovery is capped too, so a gain rising towards 1
      // stops at what the present peak allows.
      if (levelGain_ > target) levelGain_ = target;  // no peak above 0.97 passes
      l = std::clamp(l * levelGain_, -0.99, 0.99);
      r = std::clamp(r * levelGain_, -0.99, 0.99);
    }
    // The chain computes in double precision and narrows to float once, here.
    left[i] = static_cast<float>(l);
    right[i] = static_cast<float>(r);
  }
}

}  // namespace vek
