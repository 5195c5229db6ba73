// The MIDI engine: FluidSynth loaded at run time, the song prepared and
// played through the system's own audio chain.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/doubling_state.h"
#include "engine/dspoptions.h"
#include "engine/endfade.h"
#include "engine/fluidsynth_binding.h"
#include "engine/fluidsynth_prefetch.h"
#include "engine/heldnotes.h"
#include "engine/midiout.h"
#include "pipeline/midifix.h"

namespace vek {

struct TAudioContext;
class TVekDsp;

// "<temp folder>vek_ultimo_elaborato.mid": copy of the last prepared file
// (the private temporary folder of this process, so no other user's file
// can stand in its way). Named through the folder the copy was made in,
// held open: a folder that replaces it while the song plays (the first
// removed, or no longer private) holds no copy, and the export still finds
// this song's until the next Play. Before any copy, the name in the folder
// in use; asking makes no folder.
std::string LastProcessedMidiPath();
// "<song name>_elaborato.mid", set by Play; empty before the first one.
std::string ExportFileName();
// The folder of the song that copy was made from (no trailing '/'), set
// with the name. Stop and the songs played since by the media player leave
// both as they are: the export still proposes the song beside its source.
std::string ExportSongFolder();

// The song will be rearranged: its balance is measured at play time on the
// rewritten file and never ahead of it.
bool NeedsSyncMeasure(const TMidiFixOptions& opts);

// Seams for tests and benchmarks; the program never sets them.
struct TEngineTestHooks {
  // Play starts no audio driver: the caller renders every block itself with
  // RenderManualBlock, on one thread of its own, as the driver thread would.
  bool ManualAudio = false;
  // Replaces the chosen PulseAudio output.
  std::optional<std::string> AudioOutput;
  // Replaces the output latency the heard position is counted back by (the
  // caller's own blocks with ManualAudio have none otherwise).
  std::optional<int32_t> OutputLatencyMs;
  // Called on the audio thread at each event the player hands over while
  // the main synthesiser renders a block with our own callback: a test
  // moves the transport from inside a render with it.
  void (*DuringRender)(void* data) = nullptr;
  void* DuringRenderData = nullptr;
  // With ManualAudio the caller asks for every block and the main thread
  // waits for the doubling worker's block however long it takes; this
  // puts back the real-time driver's deadline, so a test can see it kept.
  bool DoublingDeadline = false;
  // Called on the doubling worker before it renders each block, with the
  // block's first frame counted from the song's start.
  void (*BeforeDoublingRender)(void* data, int64_t firstFrame) = nullptr;
  void* BeforeDoublingRenderData = nullptr;
};

// Where the player hands its events: a function and its data.
struct TEventRoute {
  TFluidEventFunc Handle = nullptr;
  void* Data = nullptr;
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
  // Where Play starts the song (a restart's tick; 0 = the beginning). The
  // player is there before Play returns, and a Seek to the same tick right
  // after Play is then already done. When Play replaces a song that had got
  // further than the tick by the time it stopped (the tick was read while
  // it played on), the song starts where that one stopped: the music it
  // rendered after the tick is heard all the same.
  int32_t StartTick = 0;
  // Play leaves the song paused at StartTick with nothing sounding (a live
  // change made while it was paused); Resume strikes what the song holds
  // there and plays on. A StartTick at or past the end of the song Play
  // replaces (a change as its last notes rang out, or paused there), or
  // past the end of the song as now prepared, is the end of the song as
  // now prepared: it stands there ended, or paused there, and Resume ends
  // it in silence.
  bool StartPaused = false;

  bool Play(const std::string& songPath, const std::string& soundFontPath, int transpose,
            bool reverbOn, bool chorusOn);
  void Stop();
  bool Pause();
  bool Resume();
  bool Seek(int32_t tick);
  bool IsPlaying() const;
  bool IsPaused() const;
  int32_t CurrentTick() const;
  // The tick being heard now: the player's tick moved back by the audio
  // output's latency, never before the tick where Play or the last Seek put
  // the song. The player's own tick while paused or after the end.
  int32_t HeardTick() const;
  int32_t TotalTicks() const;
  int32_t Division() const;
  double Bpm() const;

  void SetDspOptions(const TDspOptions& opts);
  void SetDrumKit(int program);
  void SetIrFile(const std::string& path);
  // Queues the song for the balance measurement ahead of play (append
  // False: the selected song; True: one of the following songs). Songs that
  // cannot be measured are ignored; this may load FluidSynth.
  void QueueBalanceJob(const std::string& songPath, const std::string& soundFontPath, int drumKit,
                       const TMidiFixOptions& opts, bool append);
  // Play's hand-over with the measurement ahead: waits until no prefetch
  // thread works (reporting through OnProgress), and afterwards queues the
  // jobs set aside meanwhile again.
  void WaitBalanceJob(const std::string& songPath, const std::string& soundFontPath, int drumKit,
                      int32_t guideChannel, uint16_t muteMask);
  void RequeueSetAsideJobs();
  TBalanceQueue::TSnapshot BalancePrefetchState() const { return balanceQueue_->Snapshot(); }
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
  // Milliseconds from a rendered block to its sound at the output, as this
  // play's audio driver was set up (0 when the caller renders the blocks).
  int32_t OutputLatencyMs() const { return outputLatencyMs_; }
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
  // keepDriver: an audio driver with our callback goes on running (silent)
  // for the next Play to take over; see StartAudioDriver. playOut: a driver
  // that goes is deleted only once its output has played what it rendered.
  void Release(bool keepDriver = false, bool playOut = false);
  void DeleteAudioDriver();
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
  void StartPlayer(int32_t startTick, bool paused);
  bool PrimePlayer(bool withholdNotes = false);
  bool CanWithholdNotes() const;
  void CheckPlayerReadsSong();
  bool Refused(TFluidPlayer* player, const std::string& reason) const;
  [[noreturn]] void FailRefused(const std::string& reason) const;
  void KeepSoundFont(const std::string& soundFontPath);
  void ReleaseKeptSoundFont();
  void ApplyReverbSource();
  // The audio thread carries the transport's moves out (our own callback
  // plays the song); else they are the player's at once.
  bool MovesThroughAudio() const { return ownCallback_; }
  void AskSeek(int32_t tick, std::vector<THeldNote> held);
  bool SeekAtOnce(int32_t tick);
  void SeekHandedBeforeAttach(int32_t tick);
  bool SeekPending() const;
  // The notes the song holds where the player goes on from a Resume or a
  // Seek; tickPlayed: the player has played the tick's own notes already.
  std::vector<THeldNote> SongHeldNotes(int32_t tick, bool tickPlayed);
  void ReadSongEvents();
  bool SongDoublingAt(int32_t tick, TDoublingState& at);
  std::vector<THeldNote> HeldNotesForResume();
  // For each of `held`, the tick of its key's next note event after `tick`.
  std::vector<int32_t> SongHeldNotesUntil(int32_t tick, const std::vector<THeldNote>& held);
  bool SeekAtTheTick(int32_t tick);
  bool ResumeAtTheTick(TFluidPlayer* player, std::vector<THeldNote> held);
  void StandAtTheEnd(int32_t total, bool paused);
  // The output has played on from where Play put the song (see Seek).
  bool HeardMovingOn() const;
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
  // A position asked of the player that it has not played from yet:
  // FluidSynth applies a seek only at its next callback on the audio
  // thread, and until then answers the old tick. -1 = none. With our own
  // callback, its number tells when the player has taken it.
  mutable int32_t seekTarget_ = -1;
  uint32_t seekNumber_ = 0;
  // Without it, the player's tick when the seek was asked.
  int32_t seekFrom_ = 0;
  // The tick Play started the song at, until the first Seek (-1 = none).
  int32_t startTick_ = -1;
  // The player's tick when Play handed the song to the audio driver: until
  // it moves, nothing of the song has been heard.
  int32_t playTick_ = -1;
  // Where Play or the last Seek put the song: the heard position does not
  // go back before it while the output still plays what came before.
  int32_t heardFloor_ = 0;
  // The tick the song had reached when the last Release stopped it while
  // it played (-1: none was playing).
  int32_t stoppedTick_ = -1;
  // The length in ticks of the song the last Release stopped (0: unknown):
  // a restart from there stands at the end of the song as now prepared.
  int32_t stoppedTotal_ = 0;
  // The player's way to the synthesisers in this song.
  TEventRoute playerRoute_;
  // FluidSynth's own driver: the player's tick callback takes the seeks
  // asked while it plays and strikes the notes a move goes on with.
  bool movesAtTheTick_ = false;
  // A song started paused whose player waits unplayed: at Resume it plays
  // the start tick's own notes itself.
  bool tickUnplayed_ = false;
  // The song's events that tell which notes it holds at a tick, and those
  // the doubling follows: read from the played file once, at the first
  // Resume or Seek that needs them (ReadSongEvents).
  TArrayEventi heldNoteEvents_;
  TArrayEventi doublingEvents_;
  bool songEventsRead_ = false;
  int32_t outputLatencyMs_ = 0;

  TFluidSettings* settings_ = nullptr;
  TFluidSettings* shadowSettings_ = nullptr;
  TFluidSettings* drumSettings_ = nullptr;
  TFluidAudioDriver* audioDriver_ = nullptr;
  // The output this play asked for, and the one the running driver plays
  // to when a next Play may take it over (a driver with our callback).
  std::string output_;
  std::optional<std::string> keptDriverOutput_;
  // A synthesiser that only holds the SoundFont across plays (see
  // KeepSoundFont), and the file it holds (path, size and time written).
  TFluidSettings* keeperSettings_ = nullptr;
  TFluidSynth* keeper_ = nullptr;
  std::string keptSoundFont_;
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
  // Declared last: destroyed first, so its thread ends before the rest goes.
  std::unique_ptr<TBalanceQueue> balanceQueue_;
};

}  // namespace vek
