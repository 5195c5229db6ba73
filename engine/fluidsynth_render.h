// The engine's own audio callback: FluidSynth's driver thread calls
// RenderAudio for every block, which renders the main synthesiser, mixes in
// the doubling synthesiser (rendered in parallel by the doubling worker),
// renders the dry drums, runs the effects chain and the end fade, and
// reports block timings. Nothing here allocates, locks, logs or throws.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

#include "engine/finale.h"
#include "engine/fluidsynth_binding.h"

namespace vek {

constexpr int kMaxAuxFrames = 4096;  // block limit of the worker and the drum synthesiser
constexpr double kEngineSampleRate = 44100.0;

class TShadowWorker;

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
  // The effects chain follows the synthesisers in this song.
  bool EffectsOn = false;
  TFinaleMidi Finale;

  std::atomic<TFluidPlayer*> Player{nullptr};
  std::atomic<bool> Paused{false};
  std::atomic<bool> DrumSynthActive{false};

  // Playback-callback state: the chosen and the song's own drum kit, the
  // balance attenuation and whether doubling follows the song.
  std::atomic<int32_t> DrumKit{-1};
  std::atomic<int32_t> SongDrumKit{-1};
  bool Balanced = false;
  TBalanceGains BalanceGains{};
  std::atomic<bool> DoublingActive{false};

  // Doubling worker hand-over. ShadowState alone decides who may touch the
  // shadow buffers: 0 idle, 1 the worker renders, 2 a block waits.
  std::unique_ptr<TShadowWorker> ShadowWorker;
  std::binary_semaphore ShadowStart{0};
  std::binary_semaphore ShadowDone{0};
  std::atomic<int> ShadowFrames{0};
  std::atomic<int> ShadowState{0};
  std::atomic<bool> ShadowOk{false};

  float* ShadowL() { return ShadowBufL.empty() ? nullptr : ShadowBufL.data(); }
  float* ShadowR() { return ShadowBufR.empty() ? nullptr : ShadowBufR.data(); }
  float* DrumL() { return DrumBufL.empty() ? nullptr : DrumBufL.data(); }
  float* DrumR() { return DrumBufR.empty() ? nullptr : DrumBufR.data(); }
};

// FluidSynth's audio callback; data is the TAudioContext. Answers the main
// synthesiser's render result (0 = success).
int RenderAudio(void* data, int frames, int nfx, float* fx[], int nout, float* out[]);

// Starts the doubling worker (not with VEK_NOPAR, when one runs already or
// without a doubling synthesiser). Only while no audio driver exists.
void StartShadowWorker(TAudioContext& c);
void StopShadowWorker(TAudioContext& c);

// The effects chain's one entry on the audio thread: processes the main
// stereo block in place and mixes in the dry drums when both drum buffers
// are given.
void ProcessEffects(TAudioContext& c, float* left, float* right, int frames, float* drumL,
                    float* drumR);

// Sets flush-to-zero and denormals-are-zero for the calling thread.
void SetDenormalsOff();
// Masks every floating-point exception for the calling thread.
void MaskFloatExceptions();

}  // namespace vek
