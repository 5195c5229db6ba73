/*
 * Feeds the doubling and drum synthesisers that play beside the main one. An event goes through
 * SendToAux, which either applies it at once or stamps it with a frame and queues it.
 * RenderAuxBlock later takes the queue in order and splits its rendering at those frames, so the
 * notes land where the main synthesiser's do rather than at block edges. TMainClock supplies the
 * frame while the main synthesiser renders. Each queue is a ring for one writer and one reader, so
 * whoever empties it must be the sole reader at that moment.
 */
#include "engine/fluidsynth_aux.h"

#include <algorithm>
#include <cstring>

#include "engine/fluidsynth_render.h"

namespace vek {

namespace {

constexpr int kDrumChannel = 9;
constexpr int kChannels = 16;
constexpr int kAllSoundOff = 120;

TFluidSynth* SynthOf(const TAudioContext& c, TAuxSynth which) {
  return which == TAuxSynth::Drums ? c.DrumSynth : c.ShadowSynth;
}

TAuxEventQueue& QueueOf(TAudioContext& c, TAuxSynth which) {
  return which == TAuxSynth::Drums ? c.DrumEvents : c.ShadowEvents;
}

// The block's render takes this synthesiser's events from its queue.
bool RenderedByBlock(TAudioContext& c, TAuxSynth which) {
  // Without the active flag, the synthesiser and its buffer, no block would take the queued
  // events, so SendToAux then applies them directly.
  if (which == TAuxSynth::Drums) return c.DrumSynthActive.load() && c.DrumSynth && c.DrumL();
  return c.ShadowSynth && c.ShadowL();
}

// The doubling worker is rendering: it is the one taking the queue's events.
bool ReaderBusy(const TAudioContext& c, TAuxSynth which) {
  return which == TAuxSynth::Doubling && c.ShadowState.load() == 1;
}

int Apply(TAudioContext& c, TFluidSynth* s, const TAuxEvent& e) {
  const TFluidApi& api = *c.Api;
  const int ch = e.Channel;
  switch (e.Op) {
    case TAuxOp::NoteOn: return api.fluid_synth_noteon(s, ch, e.A, e.B);
    case TAuxOp::NoteOff: return api.fluid_synth_noteoff(s, ch, e.A);
    case TAuxOp::Control: return api.fluid_synth_cc(s, ch, e.A, e.B);
    case TAuxOp::Program: return api.fluid_synth_program_change(s, ch, e.A);
    case TAuxOp::DrumKit: {
      // The kit is read when the event is applied, not when it was queued, so a choice made in
      // between counts. A negative choice falls back to the program in the event; if that is
      // negative too, the current program stays.
      const int32_t kit = c.DrumKit.load();
      const int32_t program = kit >= 0 ? kit : e.B;
      return program >= 0 ? api.fluid_synth_program_change(s, ch, program) : kFluidOk;
    }
    case TAuxOp::KeyPressure: return api.fluid_synth_key_pressure(s, ch, e.A, e.B);
    case TAuxOp::ChannelPressure: return api.fluid_synth_channel_pressure(s, ch, e.B);
    case TAuxOp::PitchBend: return api.fluid_synth_pitch_bend(s, ch, e.B);
    case TAuxOp::AllNotesOff:
      // A negative channel stands for all 16; the results of the single calls are then dropped.
      if (ch >= 0) return api.fluid_synth_all_notes_off(s, ch);
      for (int k = 0; k < kChannels; ++k) api.fluid_synth_all_notes_off(s, k);
      return kFluidOk;
    case TAuxOp::AllSoundsOff:
      if (ch >= 0) return api.fluid_synth_cc(s, ch, kAllSoundOff, 0);
      for (int k = 0; k < kChannels; ++k) api.fluid_synth_cc(s, k, kAllSoundOff, 0);
      return kFluidOk;
    case TAuxOp::SetGen:
      return api.fluid_synth_set_gen ? api.fluid_synth_set_gen(s, ch, e.A, e.Gen) : kFluidOk;
  }
  return kFluidOk;
}

// Applies everything queued at once, whatever frame each event carries. Events are popped even
// with no synthesiser, so the loop ends.
void Drain(TAudioContext& c, TAuxSynth which) {
  TFluidSynth* s = SynthOf(c, which);
  TAuxEventQueue& q = QueueOf(c, which);
  for (const TAuxEvent* e = q.Front(); e; e = q.Front()) {
    if (s) Apply(c, s, *e);
    q.Pop();
  }
}

// On a full queue the older events are applied before this one to keep their order, but only if
// the worker is not reading them.
int Keep(TAudioContext& c, TAuxSynth which, const TAuxEvent& e) {
  if (QueueOf(c, which).Push(e)) return kFluidOk;
  if (!ReaderBusy(c, which)) Drain(c, which);
  return Apply(c, SynthOf(c, which), e);
}

}  // namespace

void TAuxEventQueue::Allocate(size_t capacity) {
  // A new vector is swapped in only when the size changes; otherwise the slots are reused.
  if (slots_.size() != capacity) std::vector<TAuxEvent>(capacity).swap(slots_);
  Clear();
}

void TAuxEventQueue::Clear() {
  head_.store(0);
  tail_.store(0);
}

bool TAuxEventQueue::Push(const TAuxEvent& e) {
  const size_t tail = tail_.load(std::memory_order_relaxed);
  // Both counters only grow and the remainder picks the slot: with 4 slots, head 2 and tail 6 mean
  // full. A capacity of zero returns here, before the remainder would divide by it.
  if (tail - head_.load(std::memory_order_acquire) >= slots_.size()) return false;
  slots_[tail % slots_.size()] = e;
  // Published after the slot is written, so a reader that sees the new tail also sees the event.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

const TAuxEvent* TAuxEventQueue::Front() const {
  const size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return nullptr;
  // The pointer holds until Pop: the writer cannot reuse the slot before head moves on.
  return &slots_[head % slots_.size()];
}

// Call only after Front has returned an event; nothing here checks for an empty queue.
void TAuxEventQueue::Pop() {
  head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool TMainClock::Start(const TFluidApi& api, TFluidSynth* main) {
  // Any earlier sequencer goes first, so each failure below leaves the clock stopped.
  Stop(api);
  if (!main || !api.new_fluid_sequencer2 || !api.delete_fluid_sequencer ||
      !api.fluid_sequencer_register_fluidsynth || !api.fluid_sequencer_get_tick)
    return false;
  const int64_t step =
      api.fluid_synth_get_internal_bufsize ? api.fluid_synth_get_internal_bufsize(main) : 64;
  // The sequencer counts milliseconds: it tells the steps apart while each
  // lasts longer than one (FluidSynth's 64 frames do).
  if (step * 1000 <= int64_t(kEngineSampleRate)) return false;
  TFluidSequencer* seq = api.new_fluid_sequencer2(0);  // on the synthesiser's sample clock
  if (!seq) return false;
  if (api.fluid_sequencer_register_fluidsynth(seq, main) < 0) {
    api.delete_fluid_sequencer(seq);
    return false;
  }
  step_ = step;
  seq_ = seq;
  return true;
}

void TMainClock::Stop(const TFluidApi& api) {
  if (TFluidSequencer* seq = seq_) {
    seq_ = nullptr;
    api.delete_fluid_sequencer(seq);  // takes its timer off the synthesiser
  }
}

// The sequencer counts whole milliseconds of the timer's frames: step k
// reads floor(1000 k step / rate), and as a step lasts longer than a
// millisecond, k is the one step whose reading that is.
int64_t TMainClock::NextStepFrame(const TFluidApi& api) const {
  const int64_t ms = api.fluid_sequencer_get_tick(seq_);
  const int64_t rate = int64_t(kEngineSampleRate);
  // Division rounded up. At a rate of 44100 and a step of 64, step 3 reads 4 ms, and (176400 +
  // 63999) / 64000 gives 3 again; the result is then frame 256, the start of step 4.
  const int64_t k = (ms * rate + 1000 * step_ - 1) / (1000 * step_);
  return (k + 1) * step_;
}

int SendToAux(TAudioContext& c, TAuxSynth which, const TAuxEvent& e) {
  TFluidSynth* s = SynthOf(c, which);
  if (!s) return kFluidOk;
  if (!c.Keeping || !RenderedByBlock(c, which)) return Apply(c, s, e);
  TAuxEvent kept = e;
  // The clock is asked only while orders are not being taken; otherwise the event belongs to the
  // block's first frame.
  kept.Frame =
      !c.TakingOrders && c.Clock.Running() ? c.Clock.NextStepFrame(*c.Api) : c.BlockStart;
  return Keep(c, which, kept);
}

// Leaves the queue alone while the worker renders, since two readers would both move head.
void FlushAux(TAudioContext& c, TAuxSynth which) {
  if (c.Keeping && !ReaderBusy(c, which)) Drain(c, which);
}

int RenderAuxBlock(TAudioContext& c, TAuxSynth which, int64_t blockStart, int frames,
                   float* left, float* right) {
  const TFluidApi& api = *c.Api;
  TFluidSynth* s = SynthOf(c, which);
  TAuxEventQueue& q = QueueOf(c, which);
  // fluid_synth_process adds to what the buffers hold, so they must start silent.
  std::memset(left, 0, size_t(frames) * sizeof(float));
  std::memset(right, 0, size_t(frames) * sizeof(float));
  int result = kFluidOk, done = 0;
  // The outputs double as effect buffers, so its reverb and chorus are
  // mixed in (with no effect buffers FluidSynth renders no effects at all).
  auto renderTo = [&](int end) {
    if (end <= done) return;
    float* out[2] = {left + done, right + done};
    const int r = api.fluid_synth_process(s, end - done, 2, out, 2, out);
    // The first failure is the one reported; the rest of the block is still rendered.
    if (result == kFluidOk) result = r;
    done = end;
  };
  for (const TAuxEvent* e = q.Front(); e; e = q.Front()) {
    // With a block starting at 1024, an event at frame 1088 gives 64: 64 frames are rendered, the
    // event is applied, then the rest follows.
    const int64_t at = e->Frame - blockStart;
    // An event exactly at the block's end is still taken, after the last frame, and so sounds from
    // the next block's first. Late events count as frame 0.
    if (at > frames) break;  // a later block's
    renderTo(int(std::max<int64_t>(at, 0)));
    Apply(c, s, *e);
    q.Pop();
  }
  renderTo(frames);
  return result;
}

void StopAuxSounds(TAudioContext& c) {
  TAuxEvent off;
  off.Op = TAuxOp::AllSoundsOff;
  // Apply spreads -1 over all 16 channels; the drum synthesiser is then sent channel 9 alone.
  off.Channel = -1;
  SendToAux(c, TAuxSynth::Doubling, off);
  if (!c.DrumSynthActive.load()) return;
  off.Channel = kDrumChannel;
  SendToAux(c, TAuxSynth::Drums, off);
}

// Goes through SendToAux, so the releases keep their place behind notes already queued.
void ReleaseAuxNotes(TAudioContext& c) {
  TAuxEvent e;
  e.Op = TAuxOp::Control;
  for (int ch = 0; ch < kChannels; ++ch) {
    e.Channel = int8_t(ch);
    for (const int control : kNoteReleasingControls) {
      e.A = int16_t(control);
      SendToAux(c, TAuxSynth::Doubling, e);
      if (ch == kDrumChannel && c.DrumSynthActive.load()) SendToAux(c, TAuxSynth::Drums, e);
    }
  }
}

}  // namespace vek
