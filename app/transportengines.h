// What the transport asks of the two playback engines, as two small
// interfaces: the window drives the FluidSynth engine and the media player
// only through them, so the transport's state machine can be run against
// stand-ins of our own in tests. The adapters here forward to the real
// engines, which the window owns.
#pragma once
#include <QImage>
#include <cstdint>
#include <string>

#include "app/lyrictiming.h"
#include "engine/dspoptions.h"
#include "engine/gst.h"
#include "pipeline/midifix.h"

namespace vek {

class TFluidSynthEngine;

// Everything the window hands the MIDI engine before a Play (and before the
// Play of a restart): the same values on both roads.
struct TMidiPlaySettings {
  std::string IrFile;  // empty = no convolution reverb
  int DrumKit = -1;
  bool DryDrums = false;
  bool DoubleMelodic = false;
  std::string MidiOutDevice;
  TMidiFixOptions FixOptions;
  TDspOptions DspOptions;
  int32_t StartTick = 0;  // a restart's tick: the song starts there
  bool StartPaused = false;  // a restart of a paused song: it stays paused there
};

// The lyric timing reads the position through TPlaybackPosition.
class TMidiEngine : public TPlaybackPosition {
 public:
  virtual void Configure(const TMidiPlaySettings& settings) = 0;
  // Asked while Play prepares the song: whether Play leaves it paused where
  // it starts, nothing of it sounding (a press that came meanwhile changes
  // what Configure said).
  virtual void SetStartPaused(bool paused) = 0;
  virtual bool Play(const std::string& songPath, const std::string& soundFontPath, int transpose,
                    bool reverbOn, bool chorusOn) = 0;
  virtual void Stop() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
  virtual bool Seek(int32_t tick) = 0;
  virtual bool IsPlaying() const = 0;
  virtual bool IsPaused() const = 0;
  virtual void SetDspOptions(const TDspOptions& opts) = 0;
  virtual void SetDrumKit(int program) = 0;
  virtual void SetIrFile(const std::string& path) = 0;
  virtual void QueueBalanceJob(const std::string& songPath, const std::string& soundFontPath,
                               int drumKit, const TMidiFixOptions& opts, bool append) = 0;
  virtual std::string DoublingReport() const = 0;
  virtual std::string LastError() const = 0;
  virtual bool DoublingActive() const = 0;
  virtual bool DryDrumsActive() const = 0;
  virtual bool IrReverbActive() const = 0;
  // True while Play prepares and lets the interface process events.
  virtual bool Preparing() const = 0;
  // The copy of the last prepared file, the name its export proposes and
  // the folder of the song it was prepared from.
  virtual std::string LastProcessedPath() const = 0;
  virtual std::string ExportName() const = 0;
  virtual std::string ExportFolder() const = 0;
};

class TMediaEngine {
 public:
  virtual ~TMediaEngine() = default;
  // Leaves the song paused at its start (prerolled), nothing of it heard.
  virtual bool Open(const std::string& path) = 0;
  // True while Open waits for the song and lets the interface process events.
  virtual bool Opening() const = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool IsPlaying() const = 0;
  virtual bool Play() = 0;
  virtual bool Pause() = 0;
  virtual bool SeekSeconds(double seconds) = 0;
  virtual double PositionSeconds() const = 0;
  virtual double DurationSeconds() const = 0;
  virtual bool SetSemitones(int n) = 0;
  virtual bool GrabVideoFrame(QImage& frame) = 0;
  virtual TGstEvent PollBus() = 0;
  virtual std::string LastError() const = 0;
};

// The FluidSynth engine behind TMidiEngine (not owned).
class TFluidSynthMidiEngine : public TMidiEngine {
 public:
  explicit TFluidSynthMidiEngine(TFluidSynthEngine& engine) : engine_(engine) {}
  void Configure(const TMidiPlaySettings& settings) override;
  void SetStartPaused(bool paused) override;
  bool Play(const std::string& songPath, const std::string& soundFontPath, int transpose,
            bool reverbOn, bool chorusOn) override;
  void Stop() override;
  bool Pause() override;
  bool Resume() override;
  bool Seek(int32_t tick) override;
  bool IsPlaying() const override;
  bool IsPaused() const override;
  int32_t CurrentTick() const override;
  int32_t HeardTick() const override;
  int32_t TotalTicks() const override;
  int32_t Division() const override;
  double Bpm() const override;
  void SetDspOptions(const TDspOptions& opts) override;
  void SetDrumKit(int program) override;
  void SetIrFile(const std::string& path) override;
  void QueueBalanceJob(const std::string& songPath, const std::string& soundFontPath, int drumKit,
                       const TMidiFixOptions& opts, bool append) override;
  std::string DoublingReport() const override;
  std::string LastError() const override;
  bool DoublingActive() const override;
  bool DryDrumsActive() const override;
  bool IrReverbActive() const override;
  bool Preparing() const override;
  std::string LastProcessedPath() const override;
  std::string ExportName() const override;
  std::string ExportFolder() const override;

 private:
  TFluidSynthEngine& engine_;
  // The song's length in ticks, asked of FluidSynth once per play: it walks
  // the whole song to answer, and the interface tick wants it every 25 ms.
  // 0 until the player has loaded the song.
  mutable int32_t totalTicks_ = 0;
};

// The GStreamer player behind TMediaEngine (not owned).
class TGstMediaEngine : public TMediaEngine {
 public:
  explicit TGstMediaEngine(TGstPlayer& player) : player_(player) {}
  bool Open(const std::string& path) override { return player_.Open(path); }
  bool Opening() const override { return player_.Opening(); }
  void Close() override { player_.Close(); }
  bool IsOpen() const override { return player_.IsOpen(); }
  bool IsPlaying() const override { return player_.IsPlaying(); }
  bool Play() override { return player_.Play(); }
  bool Pause() override { return player_.Pause(); }
  bool SeekSeconds(double seconds) override { return player_.SeekSeconds(seconds); }
  double PositionSeconds() const override { return player_.PositionSeconds(); }
  double DurationSeconds() const override { return player_.DurationSeconds(); }
  bool SetSemitones(int n) override { return player_.SetSemitones(n); }
  bool GrabVideoFrame(QImage& frame) override { return player_.GrabVideoFrame(frame); }
  TGstEvent PollBus() override { return player_.PollBus(); }
  std::string LastError() const override { return player_.LastError(); }

 private:
  TGstPlayer& player_;
};

}  // namespace vek
