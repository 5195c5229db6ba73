// The MIDI engine: FluidSynth loaded at run time, the song prepared and
// played through the system's own audio chain.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/dspoptions.h"
#include "midi/midifix.h"

namespace vek {

// Progress of a long preparation, 0..100, called on the interface thread.
using TBalanceProgress = std::function<void(int percent)>;

struct TMidiOutDeviceInfo {
  int32_t Index = 0;
  std::string Name;
};
using TMidiOutDeviceList = std::vector<TMidiOutDeviceInfo>;
void ListMidiOutDevices(TMidiOutDeviceList& list);

// "<temp folder>vek_ultimo_elaborato.mid": copy of the last prepared file.
std::string LastProcessedMidiPath();
// "<song name>_elaborato.mid", set by Play; empty before the first one.
std::string ExportFileName();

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
  bool DoublingActive() const { return doublingActive_; }
  bool DryDrumsActive() const { return dryDrumsActive_; }
  bool IrReverbActive() const { return irReverbActive_; }
  // True while Play is preparing (progress events may re-enter the window).
  bool Preparing() const { return preparing_; }

 private:
  std::string lastError_;
  bool doublingActive_ = false;
  bool dryDrumsActive_ = false;
  bool irReverbActive_ = false;
  bool preparing_ = false;
};

}  // namespace vek
