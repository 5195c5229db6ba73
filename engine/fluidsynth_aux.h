// Where the dry-drum and doubling synthesisers take their events.
//
// FluidSynth's player runs on the main synthesiser's sample clock: in each
// of that synthesiser's steps (64 frames) it hands the playback callback
// the events due, and the main synthesiser starts them with its next step.
// The other two synthesisers hear of their events then, while the main one
// renders the block and before they render it themselves: each of their
// events is kept with the frame where the main synthesiser starts its own
// (a sequencer on the main synthesiser's sample clock tells which step is
// being taken), and they render the block in pieces between those frames,
// taking each event at its frame. Only the audio thread keeps events, from
// its block's start (the transport's moves, fluidsynth_transport.h) to the
// end of the main synthesiser's render; anywhere else (the player read on
// the interface thread before the audio thread takes the song) an event
// goes to its synthesiser at once.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/fluidsynth_binding.h"

namespace vek {

struct TAudioContext;

enum class TAuxSynth { Drums, Doubling };

enum class TAuxOp : uint8_t {
  NoteOn,
  NoteOff,
  Control,
  Program,
  // A program change on channel 10: the chosen drum kit when one is chosen
  // by the time it is taken, else B (nothing when B is negative).
  DrumKit,
  KeyPressure,
  ChannelPressure,
  PitchBend,
  AllNotesOff,   // Channel -1: every channel
  AllSoundsOff,  // Channel -1: every channel
  SetGen,
};

// One event for an auxiliary synthesiser. Frame: the main synthesiser's
// output frame where it takes effect, counted from the attach of the song.
struct TAuxEvent {
  int64_t Frame = 0;
  TAuxOp Op = TAuxOp::NoteOn;
  int8_t Channel = 0;
  int16_t A = 0;  // key, controller, program or generator
  int32_t B = 0;  // velocity, value, pressure or pitch bend
  float Gen = 0;  // the generator's value
};

// A ring of events with one thread that adds and one that takes. Adds: the
// audio thread alone while the song is attached (SendToAux while it keeps
// events). Takes: the thread rendering the synthesiser, the audio thread
// or the doubling worker, handed over through ShadowState (never both at
// once). Its room is made, and it is cleared, only while detached.
class TAuxEventQueue {
 public:
  // Both only while no thread adds or takes.
  void Allocate(size_t capacity);
  void Clear();

  bool Push(const TAuxEvent& e);  // false when full
  const TAuxEvent* Front() const;  // null when empty
  void Pop();
  bool Empty() const { return Front() == nullptr; }

 private:
  std::vector<TAuxEvent> slots_;
  std::atomic<size_t> head_{0};  // next to take
  std::atomic<size_t> tail_{0};  // next to fill
};

// Counts the main synthesiser's steps: a sequencer that FluidSynth advances
// with that synthesiser's sample timers, started after the player's timer
// (a later timer runs first in each step, so it has moved on when the
// player hands an event over).
class TMainClock {
 public:
  // Counts from the main synthesiser's next step; false when the library
  // cannot. Only while nothing renders the synthesiser.
  bool Start(const TFluidApi& api, TFluidSynth* main);
  void Stop(const TFluidApi& api);
  bool Running() const { return seq_ != nullptr; }
  // The frame, counted from the start, where the main synthesiser starts
  // what its player hands over in the step it is taking.
  int64_t NextStepFrame(const TFluidApi& api) const;

 private:
  TFluidSequencer* seq_ = nullptr;
  int64_t step_ = 64;
};

// Sends an event to the synthesiser (nothing when it does not exist): kept
// for its frame while the audio thread keeps events (TAudioContext::Keeping),
// else at once. The frame is the main synthesiser's next step (the player
// hands events over inside its render), but the block's start for the
// transport's moves (TAudioContext::TakingOrders). A full queue: when its reader is idle, what it
// holds is applied at once and then the event, in their order (they lose
// their place in the block); when its reader is busy (a doubling render
// late past its wait), the event is applied at once. Answers the
// synthesiser's answer, 0 for a kept event.
int SendToAux(TAudioContext& c, TAuxSynth which, const TAuxEvent& e);
// While the main synthesiser renders a block: applies at once what the
// synthesiser keeps, for an event that must follow them and cannot be kept
// (a SysEx). Not while the doubling worker renders.
void FlushAux(TAudioContext& c, TAuxSynth which);

// Renders the synthesiser's share of the block that starts at the main
// synthesiser's frame blockStart into two buffers, in pieces between the
// frames of its events, applying each at its frame (earlier ones at the
// start, later ones are left for the next block). Answers the first failed
// render's answer, else 0.
int RenderAuxBlock(TAudioContext& c, TAuxSynth which, int64_t blockStart, int frames,
                   float* left, float* right);

// Sound off on the auxiliary synthesisers (channel 10 of the dry-drum one),
// sent as SendToAux sends: after the events kept so far.
void StopAuxSounds(TAudioContext& c);
// The controllers that end every note of a channel as a note-off would
// (its release is heard), sent in this order: the sustain and sostenuto
// pedals up, then all notes off.
inline constexpr int kNoteReleasingControls[] = {64, 66, 123};
// The pedals up and every note ended on the auxiliary synthesisers (on
// channel 10 of the dry-drum one), sent as SendToAux sends.
void ReleaseAuxNotes(TAudioContext& c);

}  // namespace vek
