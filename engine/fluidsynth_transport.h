// Transport moves while our own audio callback plays the song.
//
// FluidSynth's player takes a seek or a start only in its callback, inside
// the main synthesiser's render on the audio thread, and the dry-drum and
// doubling synthesisers take their events from queues that only the audio
// thread adds to (fluidsynth_aux.h). So the interface thread asks for a
// seek, a resume and the silence of a pause here, and the audio thread
// carries them out at its next block's start, before the main synthesiser
// renders: a move's silence then reaches every synthesiser after every
// event already kept for it and before every event the player hands over
// for the move, wherever in a block the move was asked. A pause stops the
// player at once (from its next step it hands over nothing), and its
// silence follows at the next block's start, after all it handed before.
// The player goes on from a resume or a seek without the notes struck
// before its tick; the notes the song holds there are struck once it has
// taken the move (in its first step of the block it sets every channel as
// the song has it there, and sends the silence of a seek), so they sound
// with the channel's program, controllers and wheel, and are not cut.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/doubling_state.h"
#include "engine/heldnotes.h"

namespace vek {

struct TAudioContext;
struct TFluidPlayer;

// What the interface thread has asked of the audio thread. The interface
// thread locks Lock; the audio thread only tries it, and finds the orders
// at a later block when the interface thread holds it.
struct TTransportOrders {
  std::mutex Lock;
  // Under Lock.
  // Sound off for what the engine struck and what the auxiliary
  // synthesisers hold (a pause; the player silences its own notes).
  bool Silence = false;
  // A seek for the player (-1: none) and its number. The seek silences as
  // a pause does, then hands the tick to the player, which takes it in the
  // block's first step.
  int32_t SeekTick = -1;
  uint32_t SeekNumber = 0;
  // Start the player.
  bool Resume = false;
  // What the song holds where the player goes on from the resume or the
  // seek asked (the interface thread's reading of the song): struck once
  // the player has taken the move, if it plays then.
  std::vector<THeldNote> HeldNotes;
  // The doubling's state at the seek's tick, when the doubling follows the
  // song (fluidsynth_events.h: ArmDoublingAtTheSeek).
  TDoublingState SeekDoubling;
  bool SeekDoublingKnown = false;

  // Resume, for the interface thread's reading without the lock.
  std::atomic<bool> ResumeAsked{false};
  // The number of the last seek the player has played from (the interface
  // thread answers the tick asked until then).
  std::atomic<uint32_t> SeekTaken{0};

  // FluidSynth's own driver (see TakeMovesAtTheTick), under Lock: SeekTick,
  // SeekNumber and HeldNotes are a seek kept for the player's next tick;
  // StrikeArmed: a move has been handed to the player, which takes it at
  // its next callback, and Striking holds its notes. Each note is struck
  // only before its key's next note event after the move's tick (HeldUntil
  // and StrikingUntil, one tick a note): from there the player plays the
  // key itself.
  bool StrikeArmed = false;
  std::vector<int32_t> HeldUntil;
  std::vector<int32_t> StrikingUntil;
  // Whether the tick callback has anything to take, for its reading
  // without the lock.
  std::atomic<bool> AtTheTick{false};

  // The audio thread's own (the interface thread's only while detached);
  // with FluidSynth's own driver, under Lock.
  uint32_t SeekHanded = 0;  // the last seek handed to the player
  bool ConfirmAfterRender = false;
  // The notes of a move the player has just been handed, to strike after
  // its first step (swapped with HeldNotes: nothing is allocated here).
  std::vector<THeldNote> Striking;
};

// The audio thread, at a block's start, before the main synthesiser
// renders it (the auxiliary synthesisers' events are being kept): carries
// out what was asked, in the order silence, seek, resume; then ends a song
// whose ring-out would run the player's clock past what it can count.
void TakeTransportOrders(TAudioContext& c, int frames);
// The audio thread: renders the main synthesiser's block, and strikes the
// notes of a move taken at its start after the block's first step (a block
// shorter than a step: after the block). Answers FluidSynth's answer.
int RenderMainSynth(TAudioContext& c, int frames, int nfx, float* fx[], int nout, float* out[]);
// The audio thread, after the main synthesiser rendered the block: a seek
// handed to a playing player has been played from.
void ConfirmTakenSeek(TAudioContext& c);
// The song's length in ticks, 0 before the player has read it. FluidSynth
// counts it through every event of the song at each asking: it is counted
// once and kept in the context. Either thread.
int32_t SongTicks(TAudioContext& c, TFluidPlayer* player);
// The player has handed over the song's last event: its clock runs on
// while the last notes ring out, and a stopped player that is started
// again from there plays the song from its beginning.
bool PlayerPastTheEnd(TAudioContext& c, TFluidPlayer* player);
// Sound off for the notes the engine struck again at a start on the main
// synthesiser: they hold no place in the player's account of what it
// played, and it silences a channel at a pause or a seek only once it has
// played a note there itself; they go as their own strikes would have.
// The audio thread's, or the interface thread's while the audio thread
// does not run the player.
void SilenceStruckNotes(TAudioContext& c);
// Sound off on every channel of the main synthesiser. The audio thread's,
// or the interface thread's while the audio thread does not run the player.
void SilenceMainSynth(TAudioContext& c);
// FluidSynth's own driver runs the player on a thread of its own, with no
// block of ours to take moves at: the player's tick callback (data: the
// context), the last thing the player does in each of its callbacks, is
// where they reach it. The player takes one seek per callback and refuses
// another until then, so a seek asked while it plays is kept (the last one
// asked wins) and handed to it at its next tick, with the sound off for
// the notes the engine struck. At the first tick after a move was handed
// over (that seek, or a start after a pause or after a seek made while
// paused), the player has taken it: it has silenced its own notes and set
// every channel as the song has it at the move's tick, so the notes the
// song holds there are struck then, with the instruments of that tick, and
// nothing the player silences as it takes the move cuts them. A key the
// player has played since the move's tick is left to it. The player's
// thread; it only tries the lock, and takes the moves at a later tick
// when the interface thread holds it.
int TakeMovesAtTheTick(void* data, int tick);
// The interface thread, with FluidSynth's own driver and Lock held: a seek
// for the playing player's next tick, in place of any kept before (the
// notes of one handed before are then not struck).
void KeepSeekForTheTick(TTransportOrders& o, int32_t tick, uint32_t number,
                        std::vector<THeldNote> held, std::vector<int32_t> until);
// A move handed to the player before its next callback (a start, or a seek
// before it plays): its notes, struck at the tick after it.
void StrikeAfterTheMove(TTransportOrders& o, std::vector<THeldNote> held,
                        std::vector<int32_t> until);
// Forgets the seek kept and the notes to strike.
void ForgetMovesAtTheTick(TTransportOrders& o);
// Forgets every order and seek number: only while detached.
void ClearTransportOrders(TAudioContext& c);

}  // namespace vek
