#include "engine/fluidsynth_render.h"

#include <pthread.h>

#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/clock.h"
#include "common/diagnostics.h"
#include "engine/dsp.h"
#include "engine/dspfpu.h"

namespace vek {

namespace {

constexpr auto kDoublingWait = std::chrono::milliseconds(40);
constexpr size_t kWorkerStack = 4194304;

bool NoParallelWork() {
  const char* v = std::getenv("VEK_NOPAR");
  return v && *v;
}

void Clear(float* buf, int frames) { std::memset(buf, 0, size_t(frames) * sizeof(float)); }

void AddInto(float* dst, const float* src, int frames) {
  for (int i = 0; i < frames; ++i) dst[i] += src[i];
}

// Renders an auxiliary synthesiser into two cleared buffers. The outputs
// double as effect buffers, so its reverb and chorus are mixed in (with no
// effect buffers FluidSynth renders no effects at all).
int RenderAux(const TFluidApi& api, TFluidSynth* synth, float* left, float* right, int frames) {
  Clear(left, frames);
  Clear(right, frames);
  float* out[2] = {left, right};
  return api.fluid_synth_process(synth, frames, 2, out, 2, out);
}

// Second case of the doubling mix: no worker, so the doubling synthesiser
// renders here, in pieces the buffers can hold.
void RenderShadowInline(TAudioContext& c, int frames, float* outL, float* outR) {
  for (int offset = 0; offset < frames; offset += kMaxAuxFrames) {
    const int piece = std::min(kMaxAuxFrames, frames - offset);
    if (RenderAux(*c.Api, c.ShadowSynth, c.ShadowL(), c.ShadowR(), piece) != kFluidOk) continue;
    AddInto(outL + offset, c.ShadowL(), piece);
    AddInto(outR + offset, c.ShadowR(), piece);
  }
}

void ApplyEndFade(TAudioContext& c, TFluidPlayer* player, int frames, float* l, float* r) {
  const int tick = c.Api->fluid_player_get_current_tick(player);
  const double t = SecondsAtTick(c.Finale, tick);
  const double g0 = FinaleGainAt(c.Finale, t);
  const double g1 = FinaleGainAt(c.Finale, t + double(float(frames) / float(kEngineSampleRate)));
  if (g0 < 1 || g1 < 1) ApplyFadeRamp(l, r, frames, g0, g1);
}

}  // namespace

// The doubling worker: renders the doubling synthesiser for the block the
// audio thread has just started, in parallel with the main synthesiser.
class TShadowWorker {
 public:
  explicit TShadowWorker(TAudioContext& c) : c_(c) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    const int rc = pthread_create(&thread_, &attr, &TShadowWorker::Entry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("doubling worker");
  }
  ~TShadowWorker() {
    terminated_.store(true);
    c_.ShadowStart.release();
    pthread_join(thread_, nullptr);
  }
  TShadowWorker(const TShadowWorker&) = delete;
  TShadowWorker& operator=(const TShadowWorker&) = delete;

 private:
  static void* Entry(void* self) {
    static_cast<TShadowWorker*>(self)->Execute();
    return nullptr;
  }
  void Execute() {
    MaskFloatExceptions();
    SetWorkerFpControl();
    while (true) {
      c_.ShadowStart.acquire();
      if (terminated_.load()) return;
      c_.ShadowOk.store(false);
      const int frames = c_.ShadowFrames.load();
      if (c_.ShadowSynth && c_.ShadowL() && c_.ShadowR() && frames > 0 &&
          frames <= kMaxAuxFrames) {
        c_.ShadowOk.store(RenderAux(*c_.Api, c_.ShadowSynth, c_.ShadowL(), c_.ShadowR(),
                                    frames) == kFluidOk);
      }
      c_.ShadowState.exchange(2);
      c_.ShadowDone.release();
    }
  }

  TAudioContext& c_;
  pthread_t thread_{};
  std::atomic<bool> terminated_{false};
};

TAudioContext::TAudioContext() = default;
TAudioContext::~TAudioContext() { StopShadowWorker(*this); }

void ApplyFadeRamp(float* left, float* right, int frames, double g0, double g1) {
  const double span = std::max(frames, 1);
  for (int i = 0; i < frames; ++i) {
    const double g = g0 + (g1 - g0) * i / span;
    left[i] = float(left[i] * g);
    right[i] = float(right[i] * g);
  }
}

void MaskFloatExceptions() {
  fedisableexcept(FE_ALL_EXCEPT);
  WriteFpControl(ReadFpControl() | kMxcsrMaskAll);
}

void StartShadowWorker(TAudioContext& c) {
  if (NoParallelWork() || c.ShadowWorker || !c.ShadowSynth) return;
  while (c.ShadowStart.try_acquire()) {
  }
  while (c.ShadowDone.try_acquire()) {
  }
  c.ShadowState.store(0);
  c.ShadowOk.store(false);
  try {
    c.ShadowWorker = std::make_unique<TShadowWorker>(c);
  } catch (const std::exception&) {
    c.ShadowWorker.reset();  // doubling then renders inline
  }
}

void StopShadowWorker(TAudioContext& c) {
  c.ShadowWorker.reset();
  c.ShadowState.store(0);
}

void AttachAudio(TAudioContext& c) { c.Live.store(true); }

// Both sides use sequentially consistent atomics: either the callback sees
// Live false, or this thread sees it inside and waits for it to leave.
void DetachAudio(TAudioContext& c) {
  c.Live.store(false);
  while (c.InCallback.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

namespace {

int RenderSong(TAudioContext& c, int frames, int nfx, float* fx[], int nout, float* out[]);

}  // namespace

int RenderAudio(void* data, int frames, int nfx, float* fx[], int nout, float* out[]) {
  TAudioContext& c = *static_cast<TAudioContext*>(data);
  c.InCallback.store(true);
  int r = 0;
  if (c.Live.load()) {
    r = RenderSong(c, frames, nfx, fx, nout, out);
  } else {
    for (int i = 0; i < nout; ++i)
      if (out && out[i]) Clear(out[i], frames);
  }
  c.InCallback.store(false);
  return r;
}

namespace {

int RenderSong(TAudioContext& c, int frames, int nfx, float* fx[], int nout, float* out[]) {
  const int64_t t0 = MonotonicMicros();
  SetFlushDenormals();
  const bool stereo = nout >= 2 && out && out[0] && out[1];

  bool kicked = false;
  if (c.ShadowWorker && frames <= kMaxAuxFrames && stereo) {
    int idle = 0;
    if (c.ShadowState.compare_exchange_strong(idle, 1)) {
      c.ShadowFrames.store(frames);
      while (c.ShadowDone.try_acquire()) {
      }
      c.ShadowStart.release();
      kicked = true;
    } else {
      int ready = 2;  // a block nobody collected: drop it, no doubling this time
      c.ShadowState.compare_exchange_strong(ready, 0);
    }
  }

  // Without effect buffers from the driver the outputs take the effects too.
  const bool driverFx = nfx > 0 && fx;
  const int r = c.Api->fluid_synth_process(c.Synth, frames, driverFx ? nfx : nout,
                                           driverFx ? fx : out, nout, out);
  const int64_t t1 = MonotonicMicros();
  int64_t t2 = t1;

  if (kicked) {
    (void)c.ShadowDone.try_acquire_for(kDoublingWait);
    int ready = 2;
    if (c.ShadowState.compare_exchange_strong(ready, 0) && r == kFluidOk && c.ShadowOk.load()) {
      AddInto(out[0], c.ShadowL(), frames);
      AddInto(out[1], c.ShadowR(), frames);
    }
    t2 = MonotonicMicros();
  } else if (!c.ShadowWorker && r == kFluidOk && c.ShadowSynth && c.ShadowL() && c.ShadowR() &&
             stereo) {
    RenderShadowInline(c, frames, out[0], out[1]);
    t2 = MonotonicMicros();
  }

  const int64_t t3 = MonotonicMicros();
  if (r == kFluidOk && c.Dsp && stereo) {
    float* drumL = nullptr;
    float* drumR = nullptr;
    if (c.DrumSynthActive.load() && c.DrumSynth && c.DrumL() && c.DrumR() &&
        frames <= kMaxAuxFrames &&
        RenderAux(*c.Api, c.DrumSynth, c.DrumL(), c.DrumR(), frames) == kFluidOk) {
      drumL = c.DrumL();
      drumR = c.DrumR();
    }
    c.Dsp->Process(out[0], out[1], frames, drumL, drumR);
  }

  TFluidPlayer* player = c.Player.load();
  if (r == kFluidOk && stereo && player && c.Finale.Active && !c.Paused.load())
    ApplyEndFade(c, player, frames, out[0], out[1]);

  const int64_t t4 = MonotonicMicros();
  RecordAudioBlock(t1 - t0, t2 - t1, t4 - t3, t4 - t0, int64_t(frames) * 1000000 / 44100);
  return r;
}

}  // namespace

}  // namespace vek
