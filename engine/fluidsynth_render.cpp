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

// The doubling synthesiser rendered on this thread (no worker, or a block
// larger than its buffers), in pieces the buffers can hold, added into the
// outputs.
void RenderShadowHere(TAudioContext& c, int64_t blockStart, int frames, float* outL,
                      float* outR) {
  for (int offset = 0; offset < frames; offset += kMaxAuxFrames) {
    const int piece = std::min(kMaxAuxFrames, frames - offset);
    if (RenderAuxBlock(c, TAuxSynth::Doubling, blockStart + offset, piece, c.ShadowL(),
                       c.ShadowR()) != kFluidOk)
      continue;
    AddInto(outL + offset, c.ShadowL(), piece);
    AddInto(outR + offset, c.ShadowR(), piece);
  }
}

// The dry drums of a stretch of the block into their buffers; false when
// there are none.
bool RenderDrums(TAudioContext& c, int64_t blockStart, int frames) {
  if (!c.DrumSynthActive.load() || !c.DrumSynth || !c.DrumL() || !c.DrumR()) return false;
  return RenderAuxBlock(c, TAuxSynth::Drums, blockStart, frames, c.DrumL(), c.DrumR()) ==
         kFluidOk;
}

// A paused song stands at its tick: its gain stays as it is over the block.
void ApplyEndFade(TAudioContext& c, TFluidPlayer* player, int frames, float* l, float* r) {
  const int tick = c.Api->fluid_player_get_current_tick(player);
  const double t = SecondsAtTick(c.Finale, tick);
  const double g0 = FinaleGainAt(c.Finale, t);
  const double g1 =
      c.Paused.load() ? g0
                      : FinaleGainAt(c.Finale, t + double(float(frames) / float(kEngineSampleRate)));
  if (g0 < 1 || g1 < 1) ApplyFadeRamp(l, r, frames, g0, g1);
}

}  // namespace

// The doubling worker: renders the doubling synthesiser for the block whose
// events the main synthesiser has just handed over, in parallel with the
// dry drums.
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
      const int64_t blockStart = c_.ShadowBlockStart.load();
      if (c_.BeforeDoublingRender)
        c_.BeforeDoublingRender(c_.BeforeDoublingRenderData, blockStart);
      if (c_.ShadowSynth && c_.ShadowL() && c_.ShadowR() && frames > 0 &&
          frames <= kMaxAuxFrames) {
        c_.ShadowOk.store(RenderAuxBlock(c_, TAuxSynth::Doubling, blockStart, frames,
                                         c_.ShadowL(), c_.ShadowR()) == kFluidOk);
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

// The auxiliary synthesisers' events are counted from here: the main
// synthesiser has rendered whole steps so far (none, or the player's one),
// so its next step begins the song's frame 0 for the clock and the block.
void AttachAudio(TAudioContext& c) {
  c.MainFrames = 0;
  c.BlockStart = 0;
  c.Keeping = false;
  const bool drums = c.DrumSynthActive.load() && c.DrumSynth;
  if (drums) c.DrumEvents.Allocate(kAuxEventRoom);
  if (c.ShadowSynth) c.ShadowEvents.Allocate(kAuxEventRoom);
  if (c.Api && (drums || c.ShadowSynth)) c.Clock.Start(*c.Api, c.Synth);
  c.Live.store(true);
}

// Both sides use sequentially consistent atomics: either the callback sees
// Live false, or this thread sees it inside and waits for it to leave.
void DetachAudio(TAudioContext& c) {
  c.Live.store(false);
  while (c.InCallback.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (c.Api) c.Clock.Stop(*c.Api);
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

// Starts the doubling worker on the block; false when it cannot take it
// (busy with a late block, or a finished one was never collected: that one
// is dropped, and this block has no doubling).
bool KickShadowWorker(TAudioContext& c, int64_t blockStart, int frames) {
  int idle = 0;
  if (!c.ShadowState.compare_exchange_strong(idle, 1)) {
    int ready = 2;
    c.ShadowState.compare_exchange_strong(ready, 0);
    return false;
  }
  c.ShadowBlockStart.store(blockStart);
  c.ShadowFrames.store(frames);
  while (c.ShadowDone.try_acquire()) {
  }
  c.ShadowStart.release();
  return true;
}

// The real-time driver waits at most kDoublingWait (a later block stays
// busy and is dropped by a later block); without a deadline the wait ends
// only with the block done: a wake-up left over from a dropped block does
// not end it.
void WaitForShadow(TAudioContext& c) {
  if (c.DoublingDeadline) {
    (void)c.ShadowDone.try_acquire_for(kDoublingWait);
    return;
  }
  while (c.ShadowState.load() == 1) c.ShadowDone.acquire();
}

// Adds the worker's block into the outputs once it is done.
void CollectShadow(TAudioContext& c, int frames, bool mainOk, float* outL, float* outR) {
  WaitForShadow(c);
  int ready = 2;
  if (c.ShadowState.compare_exchange_strong(ready, 0) && mainOk && c.ShadowOk.load()) {
    AddInto(outL, c.ShadowL(), frames);
    AddInto(outR, c.ShadowR(), frames);
  }
}

// Without a worker taking the block, this thread may render the doubling
// itself while the worker is idle (it starts only when this thread kicks
// it); a finished block nobody collected is dropped first.
bool ShadowHereAllowed(TAudioContext& c) {
  if (!c.ShadowWorker) return true;
  int ready = 2;
  c.ShadowState.compare_exchange_strong(ready, 0);
  return c.ShadowState.load() == 0;
}

// The block's order of work: the transport's moves, main synthesiser (the
// player hands over every synthesiser's events), doubling, dry drums,
// effects, end fade. The
// doubling worker renders while this thread renders the drums; a block
// larger than the auxiliary buffers renders both here, in pieces.
int RenderSong(TAudioContext& c, int frames, int nfx, float* fx[], int nout, float* out[]) {
  const int64_t t0 = MonotonicMicros();
  SetFlushDenormals();
  const bool stereo = nout >= 2 && out && out[0] && out[1];
  const int64_t blockStart = c.MainFrames;

  // Without effect buffers from the driver the outputs take the effects too.
  const bool driverFx = nfx > 0 && fx;
  c.BlockStart = blockStart;
  c.Keeping = true;
  // The transport's moves first: what they silence comes before anything
  // the player hands over in this block; the notes they strike follow the
  // player's first step, where it takes them.
  TakeTransportOrders(c, frames);
  const int r = RenderMainSynth(c, frames, driverFx ? nfx : nout, driverFx ? fx : out, nout, out);
  c.Keeping = false;
  ConfirmTakenSeek(c);
  c.MainFrames += frames;
  const int64_t t1 = MonotonicMicros();
  int64_t doublingUs = 0;

  const bool shadow = c.ShadowSynth && c.ShadowL() && c.ShadowR() && stereo;
  const bool onWorker = shadow && c.ShadowWorker && frames <= kMaxAuxFrames;
  const bool kicked = onWorker && KickShadowWorker(c, blockStart, frames);
  if (shadow && !onWorker && r == kFluidOk && ShadowHereAllowed(c)) {
    RenderShadowHere(c, blockStart, frames, out[0], out[1]);
    doublingUs = MonotonicMicros() - t1;
  }

  const int64_t t3 = MonotonicMicros();
  const bool effects = r == kFluidOk && c.Dsp && stereo;
  if (frames <= kMaxAuxFrames) {
    const bool drums = effects && RenderDrums(c, blockStart, frames);
    if (kicked) {
      const int64_t w0 = MonotonicMicros();
      CollectShadow(c, frames, r == kFluidOk, out[0], out[1]);
      doublingUs = MonotonicMicros() - w0;
    }
    if (effects)
      c.Dsp->Process(out[0], out[1], frames, drums ? c.DrumL() : nullptr,
                     drums ? c.DrumR() : nullptr);
  } else if (effects) {
    for (int offset = 0; offset < frames; offset += kMaxAuxFrames) {
      const int piece = std::min(kMaxAuxFrames, frames - offset);
      const bool drums = RenderDrums(c, blockStart + offset, piece);
      c.Dsp->Process(out[0] + offset, out[1] + offset, piece, drums ? c.DrumL() : nullptr,
                     drums ? c.DrumR() : nullptr);
    }
  }

  // Paused too, at the tick the player stands at: what the fade has
  // brought to silence stays silent, and a song paused mid-fade keeps the
  // gain it had (the player's tick moves only while it plays).
  TFluidPlayer* player = c.Player.load();
  if (r == kFluidOk && stereo && player && c.Finale.Active)
    ApplyEndFade(c, player, frames, out[0], out[1]);

  const int64_t t4 = MonotonicMicros();
  RecordAudioBlock(t1 - t0, doublingUs, t4 - t3 - (kicked ? doublingUs : 0), t4 - t0,
                   int64_t(frames) * 1000000 / 44100);
  return r;
}

}  // namespace

}  // namespace vek
