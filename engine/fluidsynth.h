// The MIDI engine: FluidSynth loaded at run time, the song prepared and
// played through the system's own audio chain.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/dspoptions.h"
#include "engine/finale.h"
#include "engine/fluidsynth_binding.h"
#include "engine/midiout.h"
#include "midi/midifix.h"

namespace vek {

struct TAudioContext;
class TVekDsp;

// "<temp folder>vek_ultimo_elaborato.mid": copy of the last prepared file
// (the private temporary folder of this process, so no other user's file
// can stand in its way).
std::string LastProcessedMidiPath();
// "<song name>_elaborato.mid", set by Play; empty before the first one.
std::string ExportFileName();

// The song will be rearranged: its balance is measured on the rewritten file.
bool NeedsSyncMeasure(const TMidiFixOptions& opts);

// Seams for tests and benchmarks; the program never sets them.
struct TEngineTestHooks {
  // Play starts no audio driver: the caller renders every block itself with
  // RenderManualBlock, on one thread of its own, as the driver thread would.
  bool ManualAudio = false;
  // Replaces the chosen PulseAudio output.
  std::optional<std::string> AudioOutput;
};

class TFluidSynthEngine {
 public:
  TFluidSynthEngine();
  ~TFluidSynthEngine();
  TFluidSynthEngine(const TFluidSynthEngine&) = delete;
  TFluidSynthEngine& operator=(const TFluidSynthEngine&) = delete;

  // Fields the window writes before Play.
  bool DryDrums = false;
  bool DoubleMelodic = false;
  std::string MidiOutDevice;
  TMidiFixOptions MidiFixOptions;
  TBalanceProgress OnProgress;

  bool Play(const std::string& songPath, const std::string& soundFontPath, int transpose,
            bool reverbOn, bool chorusOn);
  void Stop();
  bool Pause();
  bool Resume();
  bool Seek(int32_t tick);
  bool IsPlaying() const;
  bool IsPaused() const;
  int32_t CurrentTick() const;
  int32_t TotalTicks() const;
  int32_t Division() const;
  double Bpm() const;

  void SetDspOptions(const TDspOptions& opts);
  void SetDrumKit(int program);
  void SetIrFile(const std::string& path);
  void QueueBalanceJob(const std::string& songPath, const std::string& soundFontPath, int drumKit,
                       const TMidiFixOptions& opts, bool append);
  std::string DoublingReport() const;

  const std::string& LastError() const { return lastError_; }
  bool DoublingActive() const;
  bool DryDrumsActive() const;
  bool IrReverbActive() const { return irActive_; }
  // True while Play is preparing (progress events may re-enter the window);
  // a Play, Pause, Resume or Seek then is refused and a Stop is carried out
  // when Play returns.
  bool Preparing() const { return preparing_; }

  // Loads the library on first need; false with LastError set.
  bool LoadFluidSynth();

  // Facts of the current song, for the window's diagnostics and for tests.
  bool OwnCallbackActive() const { return ownCallback_; }
  const std::string& PlayedFile() const { return playedFile_; }
  int32_t DrumKit() const;
  int32_t SongDrumKit() const;
  const TFinaleMidi& Finale() const;

  void SetTestHooks(const TEngineTestHooks& hooks) { hooks_ = hooks; }
  // Renders one block into left/right (frames each) the way the audio
  // driver would; only with TEngineTestHooks::ManualAudio after a Play.
  int RenderManualBlock(float* left, float* right, int frames);

 private:
  bool PlayGuarded(const std::string& songPath, const std::string& soundFontPath, int transpose,
                   bool reverbOn, bool chorusOn);
  void PlayOrThrow(const std::string& songPath, const std::string& soundFontPath, int transpose,
                   bool reverbOn, bool chorusOn);
  void Release();
  void CreateMainSynth(const std::string& soundFontPath, bool doubling, bool reverbOn,
                       bool chorusOn);
  TFluidSynth* CreateAuxSynth(TFluidSettings*& settings, double gain,
                              const std::string& soundFontPath, bool reverbOn, bool chorusOn);
  void CreateAuxSynths(const std::string& soundFontPath, bool& doubling, bool& dryDrums,
                       bool reverbOn, bool chorusOn);
  void PrepareSongFile(const std::string& songPath, int transpose, std::string& current);
  void RunContextualBalance(const std::string& songPath, const std::string& soundFontPath,
                            std::string& current, bool ownCallback);
  void ExportProcessedCopy(const std::string& songPath, const std::string& current);
  void StartAudioDriver(bool ownCallback);
  TFluidAudioDriver* NewAudioDriver(bool ownCallback);
  void CreatePlayer(const std::string& current, bool doubling, bool dryDrums, bool ownCallback);
  void ApplyReverbSource();
  void SilenceAuxSynths();
  void DeleteTempFiles();

  std::string lastError_;
  bool preparing_ = false;
  bool stopDeferred_ = false;
  bool ownCallback_ = false;
  bool irActive_ = false;
  bool reverbOn_ = false;
  bool driverFallback_ = false;
  std::string previousDriver_;
  std::string playedFile_;
  int32_t playedDivision_ = 0;

  TFluidSettings* settings_ = nullptr;
  TFluidSettings* shadowSettings_ = nullptr;
  TFluidSettings* drumSettings_ = nullptr;
  TFluidAudioDriver* audioDriver_ = nullptr;
  bool manualDriverRunning_ = false;
  std::unique_ptr<TAudioContext> ctx_;
  // Created at the first play with our own callback, kept across songs.
  std::unique_ptr<TVekDsp> dsp_;

  std::string preparedTemp_;
  std::string fixedFile_;
  std::string balancedFile_;

  TDspOptions dspOptions_;
  std::string irFile_;
  std::string loadedIrFile_;
  std::unique_ptr<TMidiOutPort> midiOut_;
  TEngineTestHooks hooks_;
};

}  // namespace vek
