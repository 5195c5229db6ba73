// The engine's own audio callback: FluidSynth's driver thread calls
// RenderAudio for every block, which renders the main synthesiser, then the
// doubling synthesiser (on the doubling worker, while this thread renders
// the dry drums) and the dry drums, each taking the events the main
// synthesiser's player handed over at their frames (fluidsynth_aux.h), mixes
// in the doubling, runs the effects processor and the end fade, and reports
// block timings. Nothing here allocates, locks, logs or throws.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

#include "engine/endfade.h"
#include "engine/fluidsynth_aux.h"
#include "engine/doubling_state.h"
#include "engine/fluidsynth_binding.h"
#include "engine/fluidsynth_transport.h"

namespace vek {

constexpr int kMaxAuxFrames = 4096;  // the auxiliary synthesisers' buffers
// Events an auxiliary synthesiser keeps for one block: far more than a song
// plays in a block; a seek's catching up may hand over more (see SendToAux).
constexpr size_t kAuxEventRoom = 4096;
constexpr double kEngineSampleRate = 44100.0;

class TShadowWorker;
class TVekDsp;

// What the engine shares with its audio thread and the player's playback
// callback. Plain fields are written by the interface thread only while no
// audio driver and no player exist; the atomics may change while they run.
struct TAudioContext {
  TAudioContext();
  ~TAudioContext();

  const TFluidApi* Api = nullptr;
  TFluidSynth* Synth = nullptr;
  TFluidSynth* ShadowSynth = nullptr;
  TFluidSynth* DrumSynth = nullptr;
  std::vector<float> ShadowBufL, ShadowBufR;  // kMaxAuxFrames each, while doubling
  std::vector<float> DrumBufL, DrumBufR;      // kMaxAuxFrames each, while dry drums
  // The effects chain, while it follows the synthesisers in this song.
  TVekDsp* Dsp = nullptr;
  TFinaleMidi Finale;

  // The callback renders the song only while Live; otherwise it answers
  // silence, so an audio driver can keep running while the interface thread
  // replaces everything above. InCallback tells that thread when the
  // callback has let go of the song (see DetachAudio).
  std::atomic<bool> Live{false};
  std::atomic<bool> InCallback{false};

  std::atomic<TFluidPlayer*> Player{nullptr};
  // The song's length in ticks once the player has read it (0 before; see
  // SongTicks in fluidsynth_transport.h).
  std::atomic<int32_t> SongTicks{0};
  // The song's division as its file gives it, for a library whose player
  // does not tell it.
  int32_t SongDivision = 0;
  // The player's tick at its last tick callback (fluidsynth_ringout.h):
  // written only by the thread that runs the player.
  int32_t RingOutTick = 0;
  std::atomic<bool> Paused{false};
  std::atomic<bool> DrumSynthActive{false};

  // Playback-callback state: the chosen and the song's own drum kit, the
  // balance attenuation and whether doubling follows the song.
  std::atomic<int32_t> DrumKit{-1};
  std::atomic<int32_t> SongDrumKit{-1};
  bool Balanced = false;
  TBalanceGains BalanceGains{};
  std::atomic<bool> DoublingActive{false};
  // Written only by the playback callback (and before it is hooked).
  TDoublingState Doubling;
  // The state at the tick of a seek handed to the player, set once the
  // player has taken it (ArmDoublingAtTheSeek): the audio thread's.
  TDoublingState DoublingAtTheSeek;
  bool DoublingAtTheSeekArmed = false;
  // Per channel, what the instrument report needs, published by the
  // playback callback for the interface thread: bit 31 doubled, bit 30
  // complement, bits 8-15 partner + 1, bits 0-7 program + 1.
  std::array<std::atomic<uint32_t>, 16> DoublingView{};

  // The auxiliary synthesisers' events with their frames (fluidsynth_aux.h):
  // the audio thread keeps them (Keeping) from its block's start through
  // the main synthesiser's render, the dry-drum render and the doubling
  // render take them. MainFrames counts the main synthesiser's frames since
  // the attach, BlockStart is the first of the block being rendered. These
  // three are the audio thread's while the song is attached; the interface
  // thread reads Keeping (false) only while detached.
  TAuxEventQueue DrumEvents, ShadowEvents;
  TMainClock Clock;
  bool Keeping = false;
  // The transport's moves are being carried out at the block's start: what
  // they send is kept for the block's first frame, where the main
  // synthesiser hears of them, not for its next step as the player's events.
  bool TakingOrders = false;
  int64_t MainFrames = 0;
  int64_t BlockStart = 0;

  // Seeks, resumes and the silence of pauses, asked by the interface thread
  // and carried out at a block's start (fluidsynth_transport.h).
  TTransportOrders Orders;
  // Channels the engine struck notes on that the player does not know of
  // (bit n: channel n), until a pause or a seek silences them: the
  // interface thread's before the attach, the audio thread's after; with
  // FluidSynth's own driver the interface thread's and the player's.
  std::atomic<uint16_t> StruckChannels{0};

  // A test's seam: called at each event the player hands over while the
  // audio thread keeps events (null in the program).
  void (*DuringRender)(void* data) = nullptr;
  void* DuringRenderData = nullptr;

  // Doubling worker hand-over. ShadowState alone decides who may touch the
  // shadow buffers and take the doubling's events: 0 idle, 1 the worker
  // renders, 2 a block waits.
  std::unique_ptr<TShadowWorker> ShadowWorker;
  // Counting, not binary: the wake-up that ends the worker may meet a kick
  // the worker has not taken yet.
  std::counting_semaphore<4> ShadowStart{0};
  std::counting_semaphore<4> ShadowDone{0};
  std::atomic<int> ShadowFrames{0};
  std::atomic<int64_t> ShadowBlockStart{0};
  std::atomic<int> ShadowState{0};
  std::atomic<bool> ShadowOk{false};
  // The real-time driver waits for the worker's block until its deadline
  // and then goes on without it; a caller that asks for every block itself
  // (manual audio) waits for it whatever the load.
  bool DoublingDeadline = true;
  // A test's seam: called on the worker before each block it renders.
  void (*BeforeDoublingRender)(void* data, int64_t firstFrame) = nullptr;
  void* BeforeDoublingRenderData = nullptr;

  float* ShadowL() { return ShadowBufL.empty() ? nullptr : ShadowBufL.data(); }
  float* ShadowR() { return ShadowBufR.empty() ? nullptr : ShadowBufR.data(); }
  float* DrumL() { return DrumBufL.empty() ? nullptr : DrumBufL.data(); }
  float* DrumR() { return DrumBufR.empty() ? nullptr : DrumBufR.data(); }
};

// FluidSynth's audio callback; data is the TAudioContext. Answers the main
// synthesiser's render result (0 = success), and 0 with silence while the
// context is not live.
int RenderAudio(void* data, int frames, int nfx, float* fx[], int nout, float* out[]);

// The callback renders the song from the next block on (everything it reads
// is in place; the auxiliary synthesisers' events start afresh) / has
// stopped touching the song when this returns (waits, on the interface
// thread, for a block in progress to end). Only on the interface thread.
void AttachAudio(TAudioContext& c);
void DetachAudio(TAudioContext& c);

// Starts the doubling worker (not with VEK_NOPAR, when one runs already or
// without a doubling synthesiser). Only while the callback is detached.
void StartShadowWorker(TAudioContext& c);
void StopShadowWorker(TAudioContext& c);

// Multiplies a block by a gain ramp from g0 at the first frame towards g1
// one frame past the last.
void ApplyFadeRamp(float* left, float* right, int frames, double g0, double g1);

// Masks every floating-point exception for the calling thread.
void MaskFloatExceptions();

}  // namespace vek
