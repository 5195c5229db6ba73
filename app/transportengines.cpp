/*
 * Passes the transport's MIDI calls on to an engine held by reference, which therefore must
 * outlive the adapter. Settings go in first through Configure, then Play starts the song, and the
 * position and state queries read the engine live. The song's length is the one value kept here:
 * Play and Stop reset it, and TotalTicks fills it again on demand.
 */
#include "app/transportengines.h"

#include "engine/fluidsynth.h"

namespace vek {

// Overwrites every setting, so nothing carries over from the previous song: default settings put
// StartTick back to 0 and StartPaused back to false.
void TFluidSynthMidiEngine::Configure(const TMidiPlaySettings& s) {
  engine_.SetIrFile(s.IrFile);
  engine_.SetDrumKit(s.DrumKit);
  engine_.DryDrums = s.DryDrums;
  engine_.DoubleMelodic = s.DoubleMelodic;
  engine_.MidiOutDevice = s.MidiOutDevice;
  engine_.MidiFixOptions = s.FixOptions;
  engine_.SetDspOptions(s.DspOptions);
  engine_.StartTick = s.StartTick;
  engine_.StartPaused = s.StartPaused;
}

// Play reads it once the song is prepared, when it starts the player.
void TFluidSynthMidiEngine::SetStartPaused(bool paused) { engine_.StartPaused = paused; }

bool TFluidSynthMidiEngine::Play(const std::string& songPath, const std::string& soundFontPath,
                                 int transpose, bool reverbOn, bool chorusOn) {
  // Cleared before the engine starts work, so the previous song's length is not answered from the
  // cache for the new one.
  totalTicks_ = 0;
  return engine_.Play(songPath, soundFontPath, transpose, reverbOn, chorusOn);
}
void TFluidSynthMidiEngine::Stop() {
  totalTicks_ = 0;
  engine_.Stop();
}
// Pause, Resume and Seek stay within the same song, so the cached length is left standing.
bool TFluidSynthMidiEngine::Pause() { return engine_.Pause(); }
bool TFluidSynthMidiEngine::Resume() { return engine_.Resume(); }
bool TFluidSynthMidiEngine::Seek(int32_t tick) { return engine_.Seek(tick); }
bool TFluidSynthMidiEngine::IsPlaying() const { return engine_.IsPlaying(); }
bool TFluidSynthMidiEngine::IsPaused() const { return engine_.IsPaused(); }
int32_t TFluidSynthMidiEngine::CurrentTick() const { return engine_.CurrentTick(); }
int32_t TFluidSynthMidiEngine::HeardTick() const { return engine_.HeardTick(); }
int32_t TFluidSynthMidiEngine::TotalTicks() const {
  // A result of 0 or less is not treated as an answer, and the next call asks again. Once the
  // engine reports, say, 48000, that value is returned without another walk through the song.
  if (totalTicks_ <= 0) totalTicks_ = engine_.TotalTicks();
  return totalTicks_;
}
int32_t TFluidSynthMidiEngine::Division() const { return engine_.Division(); }
double TFluidSynthMidiEngine::Bpm() const { return engine_.Bpm(); }
// These three use the same engine setters as Configure, but leave StartTick and StartPaused
// untouched.
void TFluidSynthMidiEngine::SetDspOptions(const TDspOptions& opts) { engine_.SetDspOptions(opts); }
void TFluidSynthMidiEngine::SetDrumKit(int program) { engine_.SetDrumKit(program); }
void TFluidSynthMidiEngine::SetIrFile(const std::string& path) { engine_.SetIrFile(path); }
void TFluidSynthMidiEngine::QueueBalanceJob(const std::string& songPath,
                                            const std::string& soundFontPath, int drumKit,
                                            const TMidiFixOptions& opts, bool append) {
  engine_.QueueBalanceJob(songPath, soundFontPath, drumKit, opts, append);
}
std::string TFluidSynthMidiEngine::DoublingReport() const { return engine_.DoublingReport(); }
std::string TFluidSynthMidiEngine::LastError() const { return engine_.LastError(); }
bool TFluidSynthMidiEngine::DoublingActive() const { return engine_.DoublingActive(); }
bool TFluidSynthMidiEngine::DryDrumsActive() const { return engine_.DryDrumsActive(); }
bool TFluidSynthMidiEngine::IrReverbActive() const { return engine_.IrReverbActive(); }
bool TFluidSynthMidiEngine::Preparing() const { return engine_.Preparing(); }
// This and the two export answers come from free functions, not from engine_.
std::string TFluidSynthMidiEngine::LastProcessedPath() const { return LastProcessedMidiPath(); }
std::string TFluidSynthMidiEngine::ExportName() const { return vek::ExportFileName(); }
std::string TFluidSynthMidiEngine::ExportFolder() const { return vek::ExportSongFolder(); }

}  // namespace vek
