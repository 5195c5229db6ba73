#include "engine/fluidsynth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/audioout.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "engine/dsp.h"
#include "engine/dspfpu.h"
#include "engine/dspirloader.h"
#include "engine/fluidsynth_events.h"
#include "engine/fluidsynth_prepare.h"
#include "engine/fluidsynth_render.h"
#include "engine/fluidsynth_ringout.h"
#include "engine/heldnotes.h"
#include "engine/midiaudiobalance.h"
#include "pipeline/guidechannel.h"

namespace vek {

namespace {

// Written by each play on the interface thread, read by the window.
std::string g_exportFileName;
std::string g_exportSongFolder;
// The export copy the last play made, through the folder held open it was
// made in.
std::string g_processedCopy;
constexpr std::string_view kProcessedCopyName = "vek_ultimo_elaborato.mid";

constexpr int kDrumChannel = 9;
constexpr int kAllSoundOff = 120;
constexpr double kGainAlone = 0.7;
constexpr double kGainWithDoubling = 0.63;
constexpr int kPeriodSize = 1024;
constexpr int kPeriods = 8;
// The PulseAudio stream's length: long enough that a busy machine does not
// let it run dry, short enough that a live change is heard at once.
constexpr int kPulseStreamMs = 100;
constexpr const char* kPulseLatencyVar = "PULSE_LATENCY_MSEC";

// A failure of the play road; the text is already translated where it must be.
class TPlayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& text) { throw TPlayError(text); }

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// One core less than the machine has, at most 3; VEK_CORES overrides.
int SynthCores() {
  if (EnvSet("VEK_CORES")) {
    char* end = nullptr;
    const char* text = std::getenv("VEK_CORES");
    const long v = std::strtol(text, &end, 10);
    return end && *end == '\0' && end != text ? int(v) : 1;
  }
  const int cores = int(std::thread::hardware_concurrency()) - 1;
  return std::min(cores, 3);
}

// Ticks per quarter from bytes 12-13 of the header; 480 for 0 or SMPTE.
int32_t DivisionFromHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[14];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return 480;
  const int32_t division = h[12] << 8 | h[13];
  return division == 0 || (division & 0x8000) ? 480 : division;
}

bool LooksLikeMidiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char tag[4];
  if (!in.read(tag, sizeof tag)) return false;
  return std::memcmp(tag, "MThd", 4) == 0 || std::memcmp(tag, "RIFF", 4) == 0;
}

std::string CurrentDriverName(const TFluidApi& api, TFluidSettings* settings) {
  if (api.fluid_settings_getstr) {
    char* text = nullptr;
    if (api.fluid_settings_getstr(settings, "audio.driver", &text) == 0 && text) return text;
  } else if (api.fluid_settings_copystr) {
    char text[64] = {};
    if (api.fluid_settings_copystr(settings, "audio.driver", text, sizeof text) == kFluidOk &&
        text[0])
      return text;
  }
  return "alsa";
}

// A SoundFont file as FluidSynth tells its copies apart: the same path
// rewritten since is another file, whose samples it loads anew.
std::string SoundFontIdentity(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  return path + "|" + std::to_string(FileSize(path)) + "|" +
         std::to_string(ec ? 0 : int64_t(written.time_since_epoch().count()));
}

// The stream length the user gave libpulse for every stream of the process,
// in milliseconds; 0 when none (or not a positive number).
int PulseLatencyOfUser() {
  const char* v = std::getenv(kPulseLatencyVar);
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long ms = std::strtol(v, &end, 10);
  return *end == '\0' && ms > 0 && ms <= 10000 ? int(ms) : 0;
}

// FluidSynth's PulseAudio driver asks the server for a stream exactly one
// period long (1024 frames, 23 ms), whatever the number of periods, and has
// no setting for its length: on a busy machine such a stream runs dry many
// times a song. libpulse takes the length of every stream from
// PULSE_LATENCY_MSEC when the stream connects, which the driver does on
// this thread while it is created: the variable holds our length for that
// moment only, so GStreamer's streams keep their own. It is left empty
// afterwards rather than removed (libpulse ignores an empty value), so later
// plays only replace its text and never grow the environment while other
// threads may read it. A length the user set stays as it is.
class TPulseStreamLength {
 public:
  TPulseStreamLength() {
    if (PulseLatencyOfUser() > 0) return;
    set_ = setenv(kPulseLatencyVar, std::to_string(kPulseStreamMs).c_str(), 1) == 0;
  }
  ~TPulseStreamLength() {
    if (set_) setenv(kPulseLatencyVar, "", 1);
  }
  TPulseStreamLength(const TPulseStreamLength&) = delete;
  TPulseStreamLength& operator=(const TPulseStreamLength&) = delete;

 private:
  bool set_ = false;
};

// From a rendered block to its sound, in milliseconds: the driver keeps its
// buffer (the PulseAudio stream's length, or for any other driver all its
// periods) filled a period at a time, so the sound follows the player by
// that buffer less about one period. Measured with bench/dropouts: with the
// window's 25 ms tick on top, the word is then highlighted as its note is
// heard.
int DriverLatencyMs(bool pulse) {
  const double periodMs = kPeriodSize * 1000.0 / kEngineSampleRate;
  double bufferMs = kPeriodSize * kPeriods * 1000.0 / kEngineSampleRate;
  if (pulse) {
    const int user = PulseLatencyOfUser();
    bufferMs = user > 0 ? user : kPulseStreamMs;
  }
  return int(std::lrint(std::max(0.0, bufferMs - periodMs)));
}

// How long a driver's output takes to play all it has rendered: its
// buffer (the latency above and the period it counts back), the period
// the driver may be writing into it, and one more for the server to take
// the last of it.
int DriverPlayOutMs(int latencyMs) {
  return latencyMs + int(std::lrint(3 * kPeriodSize * 1000.0 / kEngineSampleRate));
}

bool OwnCallbackPossible(const TFluidApi& api) {
  return api.new_fluid_audio_driver2 && api.fluid_synth_process && !EnvSet("VEK_NODSP");
}

// Settings every synthesiser of the engine shares. The samples are not
// pinned in memory: pinning a large SoundFont's samples takes longer than
// the rest of its load, and most users' lock limit refuses it anyway.
void SetCommonSettings(const TFluidApi& api, TFluidSettings* settings) {
  api.fluid_settings_setint(settings, "synth.lock-memory", 0);
}

// FluidSynth prepares a SoundFont's samples on OpenMP threads that spin
// while they wait for each other: on a busy machine the spinning costs
// several times the work, so this thread's loads run on itself alone.
int LoadSoundFont(const TFluidApi& api, TFluidSynth* synth, const std::string& path,
                  int resetPresets) {
  using TSetThreads = void (*)(int);
  static const auto setThreads =
      reinterpret_cast<TSetThreads>(GetFluidProc(FluidLibHandle(), "omp_set_num_threads"));
  if (setThreads) setThreads(1);
  return api.fluid_synth_sfload(synth, path.c_str(), resetPresets);
}

void SetReverbAndChorus(const TFluidApi& api, TFluidSynth* synth, bool reverb, bool chorus) {
  api.fluid_synth_set_reverb_on(synth, reverb ? 1 : 0);
  api.fluid_synth_set_chorus_on(synth, chorus ? 1 : 0);
}

std::string BalanceCacheKey(const TMidiFixOptions& o) {
  return Format("T%d|S%d|R%d|K%d|M%d|KM%d|C%d|DS%d|G%d|IC%d|H%d|PD%d|RD%d|WB%d",
                {o.Transpose, o.MidiStyle, int(o.Rearrange), int(o.MidiKeepInstr),
                 int(o.MuteMask), int(o.MuteLive), int(o.MidiCleanup), int(o.DrumStereo),
                 int(o.Groove), int(o.InstrumentCorrections), int(o.Humanization),
                 int(o.PianoDynamics), int(o.ReduceDoublings), int(o.WindBreath)});
}

}  // namespace

std::string LastProcessedMidiPath() {
  if (InHeldPrivateFolder(g_processedCopy)) return g_processedCopy;
  const std::string folder = HeldPrivateTempFolder();
  return folder.empty() ? folder : folder + std::string(kProcessedCopyName);
}
std::string ExportFileName() { return g_exportFileName; }
std::string ExportSongFolder() { return g_exportSongFolder; }

bool NeedsSyncMeasure(const TMidiFixOptions& o) { return RearrangementRequested(o); }

namespace {

// The background measurement: its gains are thrown away, only the message
// is logged; the play measures again.
void MeasureAhead(const TBalJob& job, const TBalanceProgress& progress,
                  const std::atomic<bool>* cancel, std::string& message) {
  TBalanceGains gains{};
  ContextualBalance(FluidLibHandle(), job.MidiPath, job.SfPath, job.GuideChannel, job.DrumKit,
                    gains, message, job.MuteMask, "", "", progress, true, cancel);
}

TBalJob BalanceJob(const std::string& song, const std::string& soundFont, int32_t kit,
                   int32_t guide, uint16_t muteMask) {
  return {true, song, soundFont, kit, guide, muteMask};
}

// "<private temporary folder><name of file without extension>_drumctx.mid":
// never beside the user's song.
std::string DrumContextFileName(const std::string& file) {
  return PrivateTempName(ChangeFileExt(ExtractFileName(file), "") + "_drumctx.mid");
}

}  // namespace

TFluidSynthEngine::TFluidSynthEngine()
    : ctx_(std::make_unique<TAudioContext>()),
      balanceQueue_(std::make_unique<TBalanceQueue>(MeasureAhead)) {}

TFluidSynthEngine::~TFluidSynthEngine() {
  balanceQueue_.reset();  // the prefetch thread ends before the song goes
  Release();
  ReleaseKeptSoundFont();
}

bool TFluidSynthEngine::LoadFluidSynth() {
  std::string error;
  if (LoadFluidLibrary(error)) return true;
  lastError_ = error;
  return false;
}

bool TFluidSynthEngine::Play(const std::string& songPath, const std::string& soundFontPath,
                             int transpose, bool reverbOn, bool chorusOn) {
  // A play arriving through the progress callback's event processing is ignored.
  if (preparing_) return false;
  preparing_ = true;
  stopDeferred_ = false;
  const bool ok = PlayGuarded(songPath, soundFontPath, transpose, reverbOn, chorusOn);
  if (!ok) DeleteAudioDriver();  // one kept from the previous song, now silent
  preparing_ = false;
  if (stopDeferred_) {
    stopDeferred_ = false;
    Stop();
  }
  return ok;
}

bool TFluidSynthEngine::PlayGuarded(const std::string& songPath, const std::string& soundFontPath,
                                    int transpose, bool reverbOn, bool chorusOn) {
  MaskFloatExceptions();
  DebugLog("Play: inizio");
  // The audio driver of the song before goes on running silent: its stream
  // need not start again (see StartAudioDriver). A restart goes on where
  // the music heard before it ends: a driver that goes with the song plays
  // out what it rendered first.
  Release(true, StartTick > 0);
  ctx_->Paused.store(false);
  DebugLog("Play: dopo Stop iniziale");
  ctx_->Balanced = false;
  ctx_->BalanceGains.fill(0);

  if (!FileExists(songPath)) {
    lastError_ = Tr("File MIDI non trovato");
    return false;
  }
  if (!FileExists(soundFontPath)) {
    lastError_ = Tr("SoundFont non trovato: ") + soundFontPath;
    return false;
  }
  if (!LoadFluidSynth()) return false;

  try {
    PlayOrThrow(songPath, soundFontPath, transpose, reverbOn, chorusOn);
    lastError_.clear();
    return true;
  } catch (const std::exception& e) {
    lastError_ = e.what();
  } catch (...) {
    lastError_ = Tr("Impossibile inizializzare FluidSynth");
  }
  Release();
  return false;
}

void TFluidSynthEngine::PlayOrThrow(const std::string& songPath, const std::string& soundFontPath,
                                    int transpose, bool reverbOn, bool chorusOn) {
  const TFluidApi& api = FluidApi();
  ctx_->Api = &api;
  const bool events = FluidEventInterface();
  const bool own = OwnCallbackPossible(api);
  bool doubling = DoubleMelodic && events && own;
  bool dryDrums = DryDrums && events && own;
  if (!MidiOutDevice.empty() && events) {
    if (!midiOut_) midiOut_ = std::make_unique<TMidiOutPort>();
    FindMidiOutDevice(MidiOutDevice);  // no external device here: internal synthesisers
  }

  // Another SoundFont: the samples of the one kept go before the new one loads.
  if (keptSoundFont_ != SoundFontIdentity(soundFontPath)) ReleaseKeptSoundFont();
  CreateMainSynth(soundFontPath, doubling, reverbOn, chorusOn);
  if (!keeper_) KeepSoundFont(soundFontPath);
  CreateAuxSynths(soundFontPath, doubling, dryDrums, reverbOn, chorusOn);

  std::string current;
  PrepareSongFile(songPath, transpose, current);
  RunContextualBalance(songPath, soundFontPath, current, own && events);
  ExportProcessedCopy(songPath, current);
  DebugLog("Play: dopo MidiFix");
  CopyPreparedMidi(current);
  LoadFinale(current, ctx_->Finale);

  // The player and its callback exist before the audio thread starts, so
  // nothing the audio thread reads is written while it runs.
  CreatePlayer(current, doubling, dryDrums, own && events);
  // The window hears its presses only through the progress callback, and a
  // song may be prepared without one (no balance measurement to wait for):
  // one last call takes what was pressed meanwhile before a note of the song
  // sounds, so a Pause then still starts it paused (StartPaused is read after).
  if (OnProgress) OnProgress(100);
  StartPlayer(StartTick, StartPaused);
  playTick_ = FluidApi().fluid_player_get_current_tick(ctx_->Player.load());
  StartAudioDriver(own);
}

// Starts the player. The player reads the song and takes the start tick
// here, before the audio thread runs: the first block already plays from
// there, and the position, the length and a seek are good as soon as Play
// returns. Started paused, the player stands at the tick with nothing
// sounding, and what the song holds there is struck at Resume.
void TFluidSynthEngine::StartPlayer(int32_t startTick, bool paused) {
  const TFluidApi& api = FluidApi();
  TFluidPlayer* player = ctx_->Player.load();
  tickUnplayed_ = false;
  ctx_->StruckChannels = 0;
  // When the song replaced got further than the tick read before Play, what
  // it rendered up to where it stopped is heard: the song goes on there.
  const int32_t from = startTick > 0 ? std::max(startTick, stoppedTick_) : 0;
  // Paused, the player reads the song here and stands at the tick with its
  // notes held back, so its length is known and a seek is checked against
  // it before Resume; where it cannot be run here, it waits unplayed and
  // Resume plays it as Play would have: a player of its own reads the song
  // here first, to tell a song FluidSynth refuses.
  const bool standsHere = paused && CanWithholdNotes();
  if (from <= 0 && paused && !standsHere) CheckPlayerReadsSong();
  // Before it plays, the player takes a seek as it stands and applies it
  // when it reads the song: no note of the beginning sounds first.
  if (from > 0) api.fluid_player_seek(player, from);
  heardFloor_ = from;
  startTick_ = from > 0 ? startTick : -1;
  if (paused && !standsHere) {
    if (from > 0) SeekHandedBeforeAttach(from);
    tickUnplayed_ = from <= 0;
    ctx_->Paused.store(true);
    return;
  }
  if (api.fluid_player_play(player) != kFluidOk)
    Fail(Tr("FluidSynth non riesce ad avviare la riproduzione"));
  DebugLog("Play: dopo PlayerPlay");
  // Playing, the player reads the song here too, from the beginning as at a
  // tick: its length is known and a seek right after Play is taken.
  bool primed = false;
  {
    TFluidErrorCapture capture;
    primed = PrimePlayer(paused);
    if (primed && Refused(player, capture.FirstError())) FailRefused(capture.FirstError());
  }
  if (!primed) {
    // The audio thread's first callback reads the song (and applies the tick).
    if (from > 0) SeekHandedBeforeAttach(from);
    return;
  }
  const int32_t total = api.fluid_player_get_total_ticks(player);
  if (from > 0 && (from > total || (stoppedTotal_ > 0 && startTick >= stoppedTotal_))) {
    StandAtTheEnd(total, paused);
    return;
  }
  if (paused) {
    // The player has played the tick's own events but its notes: they
    // sound at Resume with what the song holds there. The stop takes
    // effect here, so nothing of it waits for the audio thread.
    api.fluid_player_stop(player);
    PrimePlayer();
    ctx_->Paused.store(true);
    return;
  }
  // The player has replayed everything before the tick but the notes: what
  // sounded there sounds again from the song's first block.
  if (from > 0 && FluidEventInterface())
    ctx_->StruckChannels = StrikeHeldNotes(*ctx_, HeldNotesInFile(playedFile_, from));
}

// The song as now prepared ends before the tick, or the song it replaces
// had ended there: it stands at its own end, where the player has nothing
// more to play, and has ended there (the player would otherwise run its
// clock on for a while, silent); paused, Resume ends it, in silence (a
// Resume past the end never starts the player again).
void TFluidSynthEngine::StandAtTheEnd(int32_t total, bool paused) {
  const TFluidApi& api = FluidApi();
  TFluidPlayer* player = ctx_->Player.load();
  heardFloor_ = total;
  if (api.fluid_player_get_current_tick(player) != total &&
      api.fluid_player_seek(player, total) == kFluidOk)
    PrimePlayer(CanWithholdNotes());
  api.fluid_player_stop(player);
  PrimePlayer();
  ctx_->Paused.store(paused);
}

namespace {

// The player's own way to the synthesisers while a song started paused is
// read: every event but the note-ons, which sound at Resume.
int WithoutNoteOns(void* data, TFluidMidiEvent* event) {
  const auto* route = static_cast<const TEventRoute*>(data);
  const TFluidApi& api = FluidApi();
  if (api.fluid_midi_event_get_type(event) == 0x90 && api.fluid_midi_event_get_velocity(event) > 0)
    return kFluidOk;
  return route->Handle(route->Data, event);
}

}  // namespace

bool TFluidSynthEngine::CanWithholdNotes() const {
  return FluidApi().fluid_synth_process && FluidEventInterface() && playerRoute_.Handle;
}

// Runs the player's callback once on this thread by rendering one step of
// the main synthesiser (thrown away): what the player hands it there starts
// with its next step, the first frame of the song's first block. The
// dry-drum and doubling synthesisers render nothing here: the notes handed
// to them start with their first rendered frame, that same one, and whole
// (a piece of theirs rendered here would throw away their first step).
// Withholding notes, the player's note-ons go nowhere for that step.
// False when the library cannot render on demand.
bool TFluidSynthEngine::PrimePlayer(bool withholdNotes) {
  const TFluidApi& api = FluidApi();
  if (!api.fluid_synth_process) return false;
  TFluidPlayer* player = ctx_->Player.load();
  if (withholdNotes) api.fluid_player_set_playback_callback(player, WithoutNoteOns, &playerRoute_);
  constexpr int kFrames = 64;  // one FluidSynth block
  float l[kFrames], r[kFrames];
  float* out[2] = {l, r};
  api.fluid_synth_process(ctx_->Synth, kFrames, 0, nullptr, 2, out);
  if (withholdNotes)
    api.fluid_player_set_playback_callback(player, playerRoute_.Handle, playerRoute_.Data);
  return true;
}

namespace {

int IgnoreEvent(void*, TFluidMidiEvent*) { return kFluidOk; }

}  // namespace

// A player that has run its first callback and stands still read no song:
// FluidSynth gave its reason, or it read some tracks of a song it then
// refused. A song that holds nothing ends at once too, but has no ticks.
bool TFluidSynthEngine::Refused(TFluidPlayer* player, const std::string& reason) const {
  const TFluidApi& api = FluidApi();
  return api.fluid_player_get_status(player) != kFluidPlayerPlaying &&
         (!reason.empty() || api.fluid_player_get_total_ticks(player) > 0);
}

[[noreturn]] void TFluidSynthEngine::FailRefused(const std::string& reason) const {
  DebugLog("Play: FluidSynth rifiuta il brano: " + reason);
  if (reason.empty()) Fail(Tr("Impossibile riprodurre il brano: FluidSynth non lo accetta"));
  Fail(Format(Tr("Impossibile riprodurre il brano: FluidSynth non lo accetta (%s)"), {reason}));
}

// The probe's events go nowhere and nothing renders the synthesisers yet;
// without a way to run its callback here or to keep its events from the
// synthesiser, the song's own player tells nothing either way.
void TFluidSynthEngine::CheckPlayerReadsSong() {
  const TFluidApi& api = FluidApi();
  if (!api.fluid_synth_process || !api.fluid_player_set_playback_callback) return;
  TFluidPlayer* probe = api.new_fluid_player(ctx_->Synth);
  if (!probe) return;
  api.fluid_player_set_playback_callback(probe, IgnoreEvent, nullptr);
  bool refused = false;
  std::string reason;
  if (api.fluid_player_add(probe, playedFile_.c_str()) == kFluidOk &&
      api.fluid_player_play(probe) == kFluidOk) {
    TFluidErrorCapture capture;
    PrimePlayer();
    reason = capture.FirstError();
    refused = Refused(probe, reason);
  }
  api.fluid_player_stop(probe);
  api.delete_fluid_player(probe);
  if (refused) FailRefused(reason);
}

void TFluidSynthEngine::CreateMainSynth(const std::string& soundFontPath, bool doubling,
                                        bool reverbOn, bool chorusOn) {
  const TFluidApi& api = FluidApi();
  void* lib = FluidLibHandle();
  auto newSettings = reinterpret_cast<TFluidSettings* (*)()>(
      GetFluidProc(lib, "new_fluid_settings"));
  if (!newSettings) Fail(Tr("API FluidSynth: creazione impostazioni non disponibile"));
  settings_ = newSettings();
  if (!settings_) Fail(Tr("Impossibile creare le impostazioni FluidSynth"));

  SetCommonSettings(api, settings_);
  api.fluid_settings_setint(settings_, "audio.period-size", kPeriodSize);
  api.fluid_settings_setint(settings_, "audio.periods", kPeriods);

  const std::string output = hooks_.AudioOutput ? *hooks_.AudioOutput : ResolvedAudioOutputName();
  output_ = output;
  driverFallback_ = false;
  previousDriver_ = "alsa";
  if (!output.empty()) {
    previousDriver_ = CurrentDriverName(api, settings_);
    if (api.fluid_settings_setstr(settings_, "audio.driver", "pulseaudio") == kFluidOk) {
      api.fluid_settings_setstr(settings_, "audio.pulseaudio.device", output.c_str());
      driverFallback_ = true;
    }
  }

  const int cores = SynthCores();
  if (cores > 1) api.fluid_settings_setint(settings_, "synth.cpu-cores", cores);
  api.fluid_settings_setnum(settings_, "synth.gain", doubling ? kGainWithDoubling : kGainAlone);

  auto newSynth = reinterpret_cast<TFluidSynth* (*)(TFluidSettings*)>(
      GetFluidProc(lib, "new_fluid_synth"));
  if (!newSynth) Fail(Tr("API FluidSynth: creazione sintetizzatore non disponibile"));
  DebugLog("Play: prima NewSynth");
  ctx_->Synth = newSynth(settings_);
  DebugLog("Play: dopo NewSynth");
  if (!ctx_->Synth) Fail(Tr("Impossibile inizializzare FluidSynth"));

  AddDefaultModulator(lib, ctx_->Synth);
  if (LoadSoundFont(api, ctx_->Synth, soundFontPath, 1) < 0)
    Fail(Tr("FluidSynth non riesce a caricare il SoundFont"));
  reverbOn_ = reverbOn;
  DebugLog("Play: dopo Sfload");
  SetReverbAndChorus(api, ctx_->Synth, reverbOn && !irActive_, chorusOn);
}

// FluidSynth shares a SoundFont's samples between the synthesisers that
// have the same file loaded and frees them with the last one. A small silent
// synthesiser keeps the file loaded from one play to the next, so every
// play's synthesisers load it in a few tens of milliseconds instead of
// reading all its samples again, and memory holds one copy of them. It goes
// when the SoundFont changes and with the engine. Failing here only costs
// the next play its full load.
void TFluidSynthEngine::KeepSoundFont(const std::string& soundFontPath) {
  const TFluidApi& api = FluidApi();
  keeperSettings_ = api.new_fluid_settings();
  if (!keeperSettings_) return;
  SetCommonSettings(api, keeperSettings_);
  api.fluid_settings_setint(keeperSettings_, "synth.polyphony", 1);
  api.fluid_settings_setint(keeperSettings_, "synth.reverb.active", 0);
  api.fluid_settings_setint(keeperSettings_, "synth.chorus.active", 0);
  keeper_ = api.new_fluid_synth(keeperSettings_);
  if (keeper_ && LoadSoundFont(api, keeper_, soundFontPath, 0) >= 0) {
    keptSoundFont_ = SoundFontIdentity(soundFontPath);
    return;
  }
  ReleaseKeptSoundFont();
}

void TFluidSynthEngine::ReleaseKeptSoundFont() {
  const TFluidApi& api = FluidApi();
  if (TFluidSynth* s = keeper_) {
    keeper_ = nullptr;
    api.delete_fluid_synth(s);
  }
  if (TFluidSettings* s = keeperSettings_) {
    keeperSettings_ = nullptr;
    api.delete_fluid_settings(s);
  }
  keptSoundFont_.clear();
}

// A synthesiser of its own settings with the song's SoundFont; null when
// any step fails (the feature is then off for this song, without message).
TFluidSynth* TFluidSynthEngine::CreateAuxSynth(TFluidSettings*& settings, double gain,
                                               const std::string& soundFontPath, bool reverbOn,
                                               bool chorusOn) {
  const TFluidApi& api = FluidApi();
  settings = api.new_fluid_settings();
  if (!settings) return nullptr;
  SetCommonSettings(api, settings);
  api.fluid_settings_setnum(settings, "synth.gain", gain);
  TFluidSynth* synth = api.new_fluid_synth(settings);
  if (!synth) return nullptr;
  AddDefaultModulator(FluidLibHandle(), synth);
  if (LoadSoundFont(api, synth, soundFontPath, 1) < 0) {
    api.delete_fluid_synth(synth);
    return nullptr;
  }
  SetReverbAndChorus(api, synth, reverbOn && !irActive_, chorusOn);
  return synth;
}

void TFluidSynthEngine::CreateAuxSynths(const std::string& soundFontPath, bool& doubling,
                                        bool& dryDrums, bool reverbOn, bool chorusOn) {
  TAudioContext& c = *ctx_;
  if (doubling) {
    c.ShadowSynth = CreateAuxSynth(shadowSettings_, kGainWithDoubling, soundFontPath, reverbOn,
                                   chorusOn);
    if (c.ShadowSynth) {
      c.ShadowBufL.assign(kMaxAuxFrames, 0.0f);
      c.ShadowBufR.assign(kMaxAuxFrames, 0.0f);
      StartShadowWorker(c);
    } else {
      doubling = false;
    }
  }
  if (dryDrums) {
    c.DrumSynth = CreateAuxSynth(drumSettings_, doubling ? kGainWithDoubling : kGainAlone,
                                 soundFontPath, reverbOn, chorusOn);
    if (c.DrumSynth) {
      c.DrumBufL.assign(kMaxAuxFrames, 0.0f);
      c.DrumBufR.assign(kMaxAuxFrames, 0.0f);
    } else {
      dryDrums = false;
    }
  }
}

void TFluidSynthEngine::PrepareSongFile(const std::string& songPath, int transpose,
                                        std::string& current) {
  PrepareMidi(current, songPath, transpose, preparedTemp_);
  DebugLog("Play: dopo PrepareMidi");
  fixedFile_.clear();
  MidiFixOptions.Transpose = transpose;
  if (NeedsMidiFix(MidiFixOptions)) {
    RequirePrivateTempFolder();  // every pass writes its file there
    std::string fixed;
    if (MidiFix(current, songPath, MidiFixOptions, fixed)) {
      fixedFile_ = fixed;
      current = fixed;
    }
  } else {
    ClearMidiFixMessages();  // no stale rearrangement or touch-up text from the last song
  }
}

void TFluidSynthEngine::RunContextualBalance(const std::string& songPath,
                                             const std::string& soundFontPath,
                                             std::string& current, bool eventsAndCallback) {
  TAudioContext& c = *ctx_;
  const TMidiFixOptions& o = MidiFixOptions;
  if (!o.ChannelBalance || !eventsAndCallback || !FluidApi().fluid_synth_set_gen) return;
  DebugLog("Bilanciamento contestuale: misura SoundFont");
  std::string message;
  void* lib = FluidLibHandle();
  const int32_t kit = c.DrumKit.load();
  if (NeedsSyncMeasure(o)) {
    c.Balanced = ContextualBalance(lib, current, soundFontPath, o.GuideChannel, kit,
                                   c.BalanceGains, message, o.MuteMask, songPath,
                                   BalanceCacheKey(o), OnProgress, false, nullptr);
  } else {
    WaitBalanceJob(songPath, soundFontPath, kit, o.GuideChannel, o.MuteMask);
    c.Balanced = ContextualBalance(lib, songPath, soundFontPath, o.GuideChannel, kit,
                                   c.BalanceGains, message, o.MuteMask, "", "", OnProgress,
                                   false, nullptr);
    RequeueSetAsideJobs();
  }
  DebugLog("Bilanciamento contestuale: " + message);
  if (!c.Balanced) Fail("Bilanciamento audio non completato: " + message);

  // The played file: drums following the band, introductory pads softened
  // up to the guide's first note. Without a chosen guide channel the song's
  // melody channel marks the end of the introduction.
  const int32_t guide = o.GuideChannel >= 0 ? o.GuideChannel : DetectGuideChannel(songPath);
  const std::string balanced = DrumContextFileName(current);
  balancedFile_ = balanced;
  if (WriteDrumContextMidi(current, balanced, c.BalanceGains, 15, guide, songPath)) {
    current = balanced;
  } else {
    DeleteFileIfExists(balanced);
    balancedFile_.clear();
  }
}

void TFluidSynthEngine::ExportProcessedCopy(const std::string& songPath,
                                            const std::string& current) {
  g_exportFileName = ChangeFileExt(ExtractFileName(songPath), "") + "_elaborato.mid";
  g_exportSongFolder = ExtractFileDir(songPath);
  // The copy of the song before, left in a folder since replaced, is not
  // this song's: it goes, whatever becomes of this one.
  const std::string copy = PrivateTempName(kProcessedCopyName);
  if (copy != g_processedCopy) DeleteFileIfExists(g_processedCopy);
  g_processedCopy = copy;
  if (!CopyMidiFileAfresh(current, copy))
    DebugLog("Copia per l'esportazione non riuscita: " + copy);
  // The copy only serves "Export processed MIDI": a failure to write it is
  // logged and the song plays all the same. A copy left half written or
  // without the gains is removed rather than exported as this song's.
  if (ctx_->Balanced && !WriteGainBalancedMidi(current, copy, ctx_->BalanceGains, 15)) {
    DebugLog("Esportazione del bilanciamento MIDI fallita");
    DeleteFileIfExists(copy);
  }
}

void TFluidSynthEngine::CreatePlayer(const std::string& current, bool doubling, bool dryDrums,
                                     bool ownWithEvents) {
  const TFluidApi& api = FluidApi();
  TAudioContext& c = *ctx_;
  TFluidPlayer* player = api.new_fluid_player(c.Synth);
  DebugLog("Play: dopo NewPlayer");
  if (!player) Fail(Tr("Impossibile creare il lettore MIDI FluidSynth"));
  c.Player.store(player);
  // FluidSynth only opens the file once playing: a file that is no MIDI file
  // at all would be reported as playing and end at once. It opens it by
  // name; a file of ours is named through the private folder held open
  // ("/proc/self/fd/<n>/..."), so a link put at the folder's name in the
  // shared temporary folder meanwhile cannot hand it another file.
  if (!LooksLikeMidiFile(current) || api.fluid_player_add(player, current.c_str()) != kFluidOk)
    Fail(Tr("FluidSynth non riesce a caricare il file MIDI/KAR"));
  DebugLog("Play: dopo PlayerAdd");
  playedFile_ = current;
  playedDivision_ = DivisionFromHeader(current);
  c.SongDivision = playedDivision_;

  c.DoublingActive.store(false);
  c.DrumSynthActive.store(false);
  bool hooked = false;
  if (doubling && c.ShadowSynth && c.ShadowL()) {
    ResetDoublingState(c);
    hooked = api.fluid_player_set_playback_callback(player, PlaybackCallback, &c) == kFluidOk;
    c.DoublingActive.store(hooked);
  } else if ((c.DrumKit.load() >= 0 || dryDrums || c.Balanced) && ownWithEvents) {
    hooked = api.fluid_player_set_playback_callback(player, PlaybackCallback, &c) == kFluidOk;
  }
  playerRoute_ = hooked ? TEventRoute{PlaybackCallback, &c}
                        : TEventRoute{api.fluid_synth_handle_midi_event, c.Synth};
  // The player's tick: on FluidSynth's own driver it takes the transport's
  // moves, on our callback the doubling takes the state of the tick a seek
  // goes to, and on both it bounds the song's ring-out.
  const bool ticks = api.fluid_player_set_tick_callback &&
                     api.fluid_player_set_tick_callback(player, PlayerTick, &c) == kFluidOk;
  movesAtTheTick_ = ticks && !OwnCallbackPossible(api);
  if (c.Balanced && !hooked) {
    c.Balanced = false;
    DebugLog("Bilanciamento contestuale disattivato: callback non agganciato");
  }
  c.DrumSynthActive.store(hooked && dryDrums && c.DrumSynth && c.DrumL());

  c.SongDrumKit.store(-1);
  const int32_t kit = c.DrumKit.load();
  if (kit >= 0 && api.fluid_synth_program_change)
    api.fluid_synth_program_change(DrumTarget(c), kDrumChannel, kit);
}

TFluidAudioDriver* TFluidSynthEngine::NewAudioDriver(bool ownCallback) {
  const TFluidApi& api = FluidApi();
  const bool pulse = CurrentDriverName(api, settings_) == "pulseaudio";
  std::optional<TPulseStreamLength> length;
  if (pulse) length.emplace();
  TFluidAudioDriver* driver =
      ownCallback ? api.new_fluid_audio_driver2(settings_, RenderAudio, ctx_.get())
                  : api.new_fluid_audio_driver(settings_, ctx_->Synth);
  if (driver) outputLatencyMs_ = DriverLatencyMs(pulse);
  return driver;
}

void TFluidSynthEngine::StartAudioDriver(bool own) {
  const TFluidApi& api = FluidApi();
  ownCallback_ = own && OwnCallbackPossible(api);
  ctx_->DoublingDeadline = !hooks_.ManualAudio || hooks_.DoublingDeadline;
  if (ownCallback_) {
    if (!dsp_) dsp_ = std::make_unique<TVekDsp>(kEngineSampleRate);
    dsp_->SetOptions(dspOptions_);
    dsp_->Reset();
    // The caller of manual blocks asks for every block: the reverb kernel's
    // worker is waited for, as the doubling worker is.
    dsp_->WaitForWorkers(!ctx_->DoublingDeadline);
    ctx_->Dsp = dsp_.get();
    ApplyReverbSource();
  }
  // The driver of the song before, still running to the same output, takes
  // the song over: a new PulseAudio stream would start silent, and a sink
  // with no other stream only wakes up for it after its longest latency.
  const bool takeOver = audioDriver_ && ownCallback_ && keptDriverOutput_ == output_;
  if (!takeOver) DeleteAudioDriver();
  ctx_->DuringRender = hooks_.DuringRender;
  ctx_->DuringRenderData = hooks_.DuringRenderData;
  ctx_->BeforeDoublingRender = hooks_.BeforeDoublingRender;
  ctx_->BeforeDoublingRenderData = hooks_.BeforeDoublingRenderData;
  // Everything the callback reads is in place: it renders the song from its
  // next block on.
  AttachAudio(*ctx_);
  if (hooks_.ManualAudio) {
    manualDriverRunning_ = true;
    outputLatencyMs_ = hooks_.OutputLatencyMs.value_or(0);
    DebugLog("Play: dopo NewAudioDriver");
    return;
  }
  if (takeOver) {
    DebugLog("Play: driver audio mantenuto");
    return;
  }
  audioDriver_ = NewAudioDriver(ownCallback_);
  DebugLog("Play: dopo NewAudioDriver");
  bool fallback = false;
  if (!audioDriver_ && driverFallback_) {
    DebugLog("Play: driver audio scelto non partito, riprovo con " + previousDriver_);
    api.fluid_settings_setstr(settings_, "audio.driver", previousDriver_.c_str());
    audioDriver_ = NewAudioDriver(ownCallback_);
    fallback = true;
  }
  if (!audioDriver_) Fail(Tr("Impossibile aprire il dispositivo audio"));
  // A driver that renders the synthesiser itself is bound to it; one on the
  // fallback driver is not the output asked for: neither is kept.
  if (ownCallback_ && !fallback) keptDriverOutput_ = output_;
}

void TFluidSynthEngine::DeleteAudioDriver() {
  DetachAudio(*ctx_);
  keptDriverOutput_.reset();
  outputLatencyMs_ = 0;
  if (TFluidAudioDriver* driver = audioDriver_) {
    audioDriver_ = nullptr;
    FluidApi().delete_fluid_audio_driver(driver);
    DebugLog("Release: dopo DeleteAudioDriver");
  }
}

void TFluidSynthEngine::ApplyReverbSource() {
  irActive_ = false;
  if (!dsp_) return;
  if (irFile_.empty()) {
    dsp_->SetIrKernel(nullptr);
    loadedIrFile_.clear();
  } else if (irFile_ == loadedIrFile_ && dsp_->HasIrKernel()) {
    irActive_ = true;
  } else {
    std::string error;
    std::unique_ptr<TIrKernel> kernel = LoadImpulseResponse(irFile_, int32_t(kEngineSampleRate), error);
    if (kernel) {
      dsp_->SetIrKernel(std::move(kernel));
      loadedIrFile_ = irFile_;
      irActive_ = true;
    } else {
      lastError_ = Tr("Riverbero IR: ") + error;
      dsp_->SetIrKernel(nullptr);
      loadedIrFile_.clear();
    }
  }
  const TFluidApi& api = FluidApi();
  for (TFluidSynth* s : {ctx_->Synth, ctx_->ShadowSynth, ctx_->DrumSynth})
    if (s) api.fluid_synth_set_reverb_on(s, reverbOn_ && !irActive_ ? 1 : 0);
}

void TFluidSynthEngine::Stop() {
  if (preparing_) {
    stopDeferred_ = true;  // carried out when Play returns
    return;
  }
  Release();
  ctx_->Paused.store(false);
}

void TFluidSynthEngine::Release(bool keepDriver, bool playOut) {
  const TFluidApi& api = FluidApi();
  TAudioContext& c = *ctx_;
  // A seek the player has not played from yet is where the song stands.
  const int32_t pendingSeek = SeekPending() ? seekTarget_ : -1;
  TFluidPlayer* player = c.Player.exchange(nullptr);
  const bool playing = player && !c.Paused.load();
  if (player) {
    DebugLog("Release: prima PlayerStop");
    api.fluid_player_stop(player);
    DebugLog("Release: dopo PlayerStop");
  }
  // From here the audio thread touches nothing of the song: the driver is
  // gone, or it renders silence until the next Play attaches a new song.
  if (keepDriver && keptDriverOutput_) {
    DetachAudio(c);
  } else {
    // The stream of FluidSynth's own driver goes with it, and the sound in
    // it: the song stopped above plays out to where it stopped first, and
    // no further, as when the driver of our own callback lets go of it.
    if (playOut && playing && audioDriver_) {
      if (api.fluid_synth_cc)
        for (int ch = 0; ch < 16; ++ch) api.fluid_synth_cc(c.Synth, ch, kAllSoundOff, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(DriverPlayOutMs(outputLatencyMs_)));
    }
    DeleteAudioDriver();
  }
  manualDriverRunning_ = false;
  // Read once the audio thread has let go: it no longer moves the player.
  // Its clock runs past the song's end while the last notes ring out.
  stoppedTick_ = !playing         ? -1
                 : pendingSeek >= 0 ? pendingSeek
                                    : std::min(api.fluid_player_get_current_tick(player),
                                               SongTicks(c, player));
  stoppedTotal_ = player ? SongTicks(c, player) : 0;
  ClearTransportOrders(c);
  if (player) {
    api.fluid_player_join(player);
    DebugLog("Release: dopo PlayerJoin");
    api.delete_fluid_player(player);
    DebugLog("Release: dopo DeletePlayer");
  }

  c.DoublingActive.store(false);
  if (midiOut_ && midiOut_->IsOpen()) midiOut_->Close();
  StopShadowWorker(c);
  std::vector<float>().swap(c.ShadowBufL);
  std::vector<float>().swap(c.ShadowBufR);
  c.DrumSynthActive.store(false);
  std::vector<float>().swap(c.DrumBufL);
  std::vector<float>().swap(c.DrumBufR);

  auto deleteSynth = [&api](TFluidSynth*& s) {
    if (TFluidSynth* old = s) {
      s = nullptr;
      api.delete_fluid_synth(old);
    }
  };
  auto deleteSettings = [&api](TFluidSettings*& s) {
    if (TFluidSettings* old = s) {
      s = nullptr;
      api.delete_fluid_settings(old);
    }
  };
  deleteSynth(c.DrumSynth);
  deleteSettings(drumSettings_);
  deleteSynth(c.ShadowSynth);
  deleteSettings(shadowSettings_);
  if (c.Synth) {
    deleteSynth(c.Synth);
    DebugLog("Release: dopo DeleteSynth");
  }
  if (settings_) {
    deleteSettings(settings_);
    DebugLog("Release: dopo DeleteSettings");
  }
  c.Dsp = nullptr;
  ownCallback_ = false;
  playerRoute_ = {};
  movesAtTheTick_ = false;
  tickUnplayed_ = false;
  heldNoteEvents_.clear();
  doublingEvents_.clear();
  songEventsRead_ = false;
  c.StruckChannels = 0;
  seekTarget_ = -1;
  c.SongTicks.store(0);
  c.SongDivision = 0;
  ForgetRingOut(c);
  startTick_ = -1;
  heardFloor_ = 0;
  playedFile_.clear();
  playedDivision_ = 0;
  DeleteTempFiles();
}

void TFluidSynthEngine::DeleteTempFiles() {
  for (std::string* f : {&preparedTemp_, &fixedFile_, &balancedFile_}) {
    DeleteFileIfExists(*f);
    f->clear();
  }
}

// With our own callback the player stops here and its silence follows at
// the audio thread's next block, after all it has handed over; a resume
// still waiting for that block is taken back instead. A seek the player
// had not played from is asked again: the stop undoes it.
bool TFluidSynthEngine::Pause() {
  TFluidPlayer* player = ctx_->Player.load();
  if (preparing_ || !player || !IsPlaying()) return false;
  const TFluidApi& api = FluidApi();
  const bool pending = SeekPending();
  if (!MovesThroughAudio()) {
    {
      TTransportOrders& o = ctx_->Orders;
      std::lock_guard<std::mutex> lock(o.Lock);
      ForgetMovesAtTheTick(o);
      if (api.fluid_player_stop(player) != kFluidOk) {
        lastError_ = Tr("FluidSynth non riesce a mettere in pausa");
        return false;
      }
      // Stopping seeks the player to the tick it has reached; a seek it has
      // not taken yet (or kept for its next tick) is handed again, so
      // Resume goes on from there (the tick callback tells under the lock
      // when the player has taken a seek).
      if (SeekPending() && api.fluid_player_seek(player, seekTarget_) == kFluidOk)
        o.SeekHanded = seekNumber_;
    }
    SilenceStruckNotes(*ctx_);
    // The player ends its notes with a note-off, whose release is heard:
    // the main synthesiser's sound goes too where nothing has been heard yet
    // (the song stands where Play put it, its first notes struck there) and
    // where the player is past the song's last event (all that rings out is
    // release), as the audio thread does with our own callback.
    const int32_t tick = api.fluid_player_get_current_tick(player);
    if (tick == playTick_ || PlayerPastTheEnd(*ctx_, player)) SilenceMainSynth(*ctx_);
    ctx_->Paused.store(true);
    return true;
  }
  TTransportOrders& o = ctx_->Orders;
  {
    std::lock_guard<std::mutex> lock(o.Lock);
    if (o.Resume) {
      o.Resume = false;
      o.ResumeAsked.store(false);
      o.HeldNotes.clear();
    } else {
      api.fluid_player_stop(player);
      o.Silence = true;
      if (pending) {
        o.SeekTick = seekTarget_;
        o.SeekNumber = seekNumber_;
      }
    }
  }
  ctx_->Paused.store(true);
  return true;
}

// What the song holds where the player goes on sounds again, as after a
// live change: the tick of a seek it has not taken (it plays that tick's
// own notes itself), else the tick it stands at, whose own notes it played
// before the pause silenced them (but where it waits unplayed). With our
// own callback the audio thread starts the player at its next block and
// strikes the notes once the player has taken the move, so nothing the
// player hands over comes before the notes it would end. Paused as its
// last notes rang out, the song stays at its end and ends.
bool TFluidSynthEngine::Resume() {
  TFluidPlayer* player = ctx_->Player.load();
  if (preparing_ || !player || !ctx_->Paused.load()) return false;
  const bool goesOn = SeekPending() || !PlayerPastTheEnd(*ctx_, player);
  std::vector<THeldNote> held = goesOn ? HeldNotesForResume() : std::vector<THeldNote>();
  tickUnplayed_ = false;
  if (MovesThroughAudio()) {
    TTransportOrders& o = ctx_->Orders;
    std::lock_guard<std::mutex> lock(o.Lock);
    o.HeldNotes = std::move(held);
    o.Resume = true;
    o.ResumeAsked.store(true);
  } else if (goesOn && movesAtTheTick_) {
    if (!ResumeAtTheTick(player, std::move(held))) return false;
  } else if (goesOn) {
    // A library without the player's tick callback: the notes are struck
    // first. After a pause the channels stand as the song has them there;
    // after a seek the player sets them again as it takes it.
    if (!held.empty()) ctx_->StruckChannels |= StrikeHeldNotes(*ctx_, held);
    if (FluidApi().fluid_player_play(player) != kFluidOk) {
      SilenceStruckNotes(*ctx_);
      lastError_ = Tr("FluidSynth non riesce a riprendere la riproduzione");
      return false;
    }
  }
  ctx_->Paused.store(false);
  return true;
}

// FluidSynth's own driver runs the player: the notes are struck at its
// first tick once it plays, after it has taken what it was handed (the
// seek its stop made, or one asked while paused, setting the channels as
// the song has them there), so nothing it silences then cuts them.
bool TFluidSynthEngine::ResumeAtTheTick(TFluidPlayer* player, std::vector<THeldNote> held) {
  const TFluidApi& api = FluidApi();
  const bool pending = SeekPending();
  const int32_t from = pending ? seekTarget_ : api.fluid_player_get_current_tick(player);
  std::vector<int32_t> until = SongHeldNotesUntil(from, held);
  TTransportOrders& o = ctx_->Orders;
  std::lock_guard<std::mutex> lock(o.Lock);
  if (pending || !held.empty()) StrikeAfterTheMove(o, std::move(held), std::move(until));
  if (api.fluid_player_play(player) == kFluidOk) return true;
  ForgetMovesAtTheTick(o);
  lastError_ = Tr("FluidSynth non riesce a riprendere la riproduzione");
  return false;
}

std::vector<THeldNote> TFluidSynthEngine::HeldNotesForResume() {
  if (SeekPending()) return SongHeldNotes(seekTarget_, false);
  const int32_t tick = FluidApi().fluid_player_get_current_tick(ctx_->Player.load());
  return SongHeldNotes(tick, !tickUnplayed_);
}

std::vector<THeldNote> TFluidSynthEngine::SongHeldNotes(int32_t tick, bool tickPlayed) {
  if (tick <= 0 && !tickPlayed) return {};
  if (!FluidEventInterface()) return {};
  ReadSongEvents();
  return HeldNotesAt(heldNoteEvents_, tick, tickPlayed);
}

// The played file is read once, at the first move that needs its events:
// both the held notes and the doubling's state are worked out from them.
void TFluidSynthEngine::ReadSongEvents() {
  if (songEventsRead_) return;
  songEventsRead_ = true;
  try {
    uint16_t division = 0;
    TArrayEventi events;
    if (!ReadMidiFileEvents(playedFile_, division, events)) return;
    doublingEvents_ = DoublingEvents(events);
    heldNoteEvents_ = HeldNoteEvents(std::move(events));
  } catch (const std::exception&) {
    heldNoteEvents_.clear();
    doublingEvents_.clear();
  }
}

// The doubling's state where a seek goes, while the doubling follows the
// song; false when it does not or the song cannot be read.
bool TFluidSynthEngine::SongDoublingAt(int32_t tick, TDoublingState& at) {
  if (!ctx_->DoublingActive.load()) return false;
  ReadSongEvents();
  if (doublingEvents_.empty()) return false;
  at = DoublingStateAt(doublingEvents_, tick);
  return true;
}

std::vector<int32_t> TFluidSynthEngine::SongHeldNotesUntil(int32_t tick,
                                                           const std::vector<THeldNote>& held) {
  if (held.empty()) return {};
  return HeldNotesUntil(heldNoteEvents_, tick, held);
}

// The last seek asked wins, paused or playing. Playing, what the song
// holds at the tick sounds again once the player has taken it (paused,
// Resume strikes it).
bool TFluidSynthEngine::Seek(int32_t tick) {
  if (preparing_) return false;
  DebugLog("Seek: prima");
  TFluidPlayer* player = ctx_->Player.load();
  // The tick Play started at, right after Play: the player is there or on
  // its way (a restart goes on further, where the song it replaced got).
  // The window asks it at once, while the output has played next to
  // nothing of the song; once the song is heard moving on, a seek back to
  // that tick is taken as any other.
  const bool started = player && tick >= 0 && tick == startTick_ && !HeardMovingOn();
  startTick_ = -1;
  if (started) {
    DebugLog("Seek: dopo");
    return true;
  }
  bool ok = player && tick >= 0;
  if (ok && MovesThroughAudio()) {
    // As FluidSynth's player refuses a seek past the song's end once it has
    // read the song (a paused song has been read at Play).
    ok = tick <= TotalTicks();
    if (ok) AskSeek(tick, IsPlaying() ? SongHeldNotes(tick, false) : std::vector<THeldNote>());
  } else if (ok && movesAtTheTick_) {
    ok = SeekAtTheTick(tick);
  } else if (ok) {
    ok = SeekAtOnce(tick);
  }
  if (ok) heardFloor_ = tick;
  DebugLog("Seek: dopo");
  if (!ok) lastError_ = Tr("FluidSynth non riesce a riposizionare il brano");
  return ok;
}

void TFluidSynthEngine::AskSeek(int32_t tick, std::vector<THeldNote> held) {
  TTransportOrders& o = ctx_->Orders;
  TDoublingState doubling;
  const bool doublingKnown = SongDoublingAt(tick, doubling);
  std::lock_guard<std::mutex> lock(o.Lock);
  o.SeekTick = tick;
  o.SeekNumber = ++seekNumber_;
  o.HeldNotes = std::move(held);
  o.SeekDoubling = doubling;
  o.SeekDoublingKnown = doublingKnown;
  seekTarget_ = tick;
}

// FluidSynth's own driver runs the player, which takes one seek per
// callback and refuses another until then: while it plays, the seek is
// kept for its next tick (the last one asked wins), and what the song holds
// at the tick is struck once it has taken it. Stopped, it takes the seek
// as it stands, and Resume strikes what the song holds there.
bool TFluidSynthEngine::SeekAtTheTick(int32_t tick) {
  TTransportOrders& o = ctx_->Orders;
  if (IsPlaying()) {
    // As FluidSynth's player refuses a seek past the song's end once it
    // has read the song (a playing one has).
    if (tick > TotalTicks()) return false;
    std::vector<THeldNote> held = SongHeldNotes(tick, false);
    std::vector<int32_t> until = SongHeldNotesUntil(tick, held);
    std::lock_guard<std::mutex> lock(o.Lock);
    KeepSeekForTheTick(o, tick, ++seekNumber_, std::move(held), std::move(until));
  } else {
    std::lock_guard<std::mutex> lock(o.Lock);
    if (FluidApi().fluid_player_seek(ctx_->Player.load(), tick) != kFluidOk) return false;
    ForgetMovesAtTheTick(o);
    o.SeekHanded = ++seekNumber_;
    SilenceStruckNotes(*ctx_);
  }
  seekTarget_ = tick;
  return true;
}

// A library without the player's tick callback: the seek goes to the
// player at once (a second one before its next callback is refused).
bool TFluidSynthEngine::SeekAtOnce(int32_t tick) {
  const TFluidApi& api = FluidApi();
  TFluidPlayer* player = ctx_->Player.load();
  const int32_t from = api.fluid_player_get_current_tick(player);
  if (api.fluid_player_seek(player, tick) != kFluidOk) return false;
  seekTarget_ = tick;
  seekFrom_ = from;
  SilenceStruckNotes(*ctx_);
  return true;
}

// Before the audio thread takes the song, the player holds a seek it
// applies at its first callback there.
void TFluidSynthEngine::SeekHandedBeforeAttach(int32_t tick) {
  seekTarget_ = tick;
  seekFrom_ = FluidApi().fluid_player_get_current_tick(ctx_->Player.load());
  TTransportOrders& o = ctx_->Orders;
  std::lock_guard<std::mutex> lock(o.Lock);
  o.SeekHanded = ++seekNumber_;
  // The player's first tick once it plays comes after it has taken it.
  if (movesAtTheTick_) StrikeAfterTheMove(o, {}, {});
}

// A seek asked of the player that it has not played from yet. The audio
// thread or the player's tick callback tells; where neither does, the
// player's tick does: the callback that takes a seek leaves the player at
// its tick, and before it (paused too) the player stands where it stood
// when the seek was asked.
bool TFluidSynthEngine::SeekPending() const {
  if (seekTarget_ < 0) return false;
  if (MovesThroughAudio() || movesAtTheTick_) return ctx_->Orders.SeekTaken.load() != seekNumber_;
  TFluidPlayer* player = ctx_->Player.load();
  return player && FluidApi().fluid_player_get_current_tick(player) == seekFrom_;
}

// A resume the audio thread has not carried out yet counts as playing.
bool TFluidSynthEngine::IsPlaying() const {
  TFluidPlayer* player = ctx_->Player.load();
  if (!player || ctx_->Paused.load()) return false;
  return ctx_->Orders.ResumeAsked.load() ||
         FluidApi().fluid_player_get_status(player) == kFluidPlayerPlaying;
}

bool TFluidSynthEngine::IsPaused() const { return ctx_->Player.load() && ctx_->Paused.load(); }

// A position asked of the player is answered until the player has played
// from it, so a restart or a pause in that time keeps the song there. The
// player's clock runs on while the last notes ring out after the song's
// last event: the song stands at its end then. Whatever the player's tick,
// the position stays within the song.
int32_t TFluidSynthEngine::CurrentTick() const {
  TFluidPlayer* player = ctx_->Player.load();
  if (!player) return 0;
  if (SeekPending()) return seekTarget_;
  seekTarget_ = -1;
  const int32_t tick = FluidApi().fluid_player_get_current_tick(player);
  const int32_t total = SongTicks(*ctx_, player);
  return std::clamp(tick, 0, std::max(total, 0));
}

// The output plays what was rendered its latency ago: the player's tick,
// counted back by that time at the tempo in force. The latency is the
// driver's, fixed when the driver started.
int32_t TFluidSynthEngine::HeardTick() const {
  const int32_t tick = CurrentTick();
  if (outputLatencyMs_ <= 0 || !IsPlaying()) return tick;
  const int32_t division = Division();
  if (division <= 0) return tick;
  const int64_t lag = std::lrint(outputLatencyMs_ * (double(division) * Bpm() / 60000.0));
  return int32_t(std::clamp<int64_t>(int64_t(tick) - lag, std::min(heardFloor_, tick), tick));
}

// The output has played more than kStartGraceMs of the song from where
// Play put it: room for a loaded machine between Play and the window's seek
// on a real driver (on manual audio nothing plays between two calls).
bool TFluidSynthEngine::HeardMovingOn() const {
  constexpr double kStartGraceMs = 500;
  const int32_t division = Division();
  const double grace = division > 0 ? kStartGraceMs * division * Bpm() / 60000.0 : 0;
  return HeardTick() > heardFloor_ + int64_t(std::lrint(grace));
}

int32_t TFluidSynthEngine::TotalTicks() const {
  TFluidPlayer* player = ctx_->Player.load();
  return player ? SongTicks(*ctx_, player) : 0;
}

int32_t TFluidSynthEngine::Division() const {
  TFluidPlayer* player = ctx_->Player.load();
  if (!player) return 0;
  const TFluidApi& api = FluidApi();
  return api.fluid_player_get_division ? api.fluid_player_get_division(player) : playedDivision_;
}

double TFluidSynthEngine::Bpm() const {
  TFluidPlayer* player = ctx_->Player.load();
  if (!player) return 120;
  const int bpm = FluidApi().fluid_player_get_bpm(player);
  return bpm > 0 ? double(bpm) : 120;
}

void TFluidSynthEngine::SetDspOptions(const TDspOptions& opts) {
  dspOptions_ = opts;
  if (dsp_) dsp_->SetOptions(dspOptions_);
}

void TFluidSynthEngine::SetDrumKit(int program) {
  program = program < -1 ? -1 : program > 127 ? 127 : program;
  TAudioContext& c = *ctx_;
  c.DrumKit.store(program);
  const TFluidApi& api = FluidApi();
  if (!c.Synth || !api.fluid_synth_program_change) return;
  // Back to the song's own kit: the one it chose, or the standard kit every
  // synthesiser starts with when it chose none (else the kit chosen before
  // would go on playing).
  const int32_t songKit = c.SongDrumKit.load();
  const int32_t kit = program >= 0 ? program : songKit >= 0 ? songKit : 0;
  api.fluid_synth_program_change(DrumTarget(c), kDrumChannel, kit);
}

void TFluidSynthEngine::SetIrFile(const std::string& path) {
  if (path == irFile_) return;
  irFile_ = path;
  ApplyReverbSource();
}

void TFluidSynthEngine::QueueBalanceJob(const std::string& songPath,
                                        const std::string& soundFontPath, int drumKit,
                                        const TMidiFixOptions& opts, bool append) {
  if (!opts.ChannelBalance || NeedsSyncMeasure(opts) || songPath.empty() ||
      !FileExists(songPath) || !FileExists(soundFontPath) || EnvSet("VEK_NODSP") ||
      !LoadFluidSynth() || !FluidEventInterface())
    return;
  const TFluidApi& api = FluidApi();
  if (!api.fluid_synth_set_gen || !api.new_fluid_audio_driver2 || !api.fluid_synth_process) return;
  balanceQueue_->Queue(
      BalanceJob(songPath, soundFontPath, drumKit, opts.GuideChannel, opts.MuteMask), append);
}

void TFluidSynthEngine::WaitBalanceJob(const std::string& songPath,
                                       const std::string& soundFontPath, int drumKit,
                                       int32_t guideChannel, uint16_t muteMask) {
  balanceQueue_->Wait(BalanceJob(songPath, soundFontPath, drumKit, guideChannel, muteMask),
                      OnProgress);
}

void TFluidSynthEngine::RequeueSetAsideJobs() { balanceQueue_->RequeueSetAside(); }

std::string TFluidSynthEngine::DoublingReport() const {
  return ctx_->DoublingActive.load() ? DoublingReportText(*ctx_) : std::string();
}

bool TFluidSynthEngine::DoublingActive() const { return ctx_->DoublingActive.load(); }
bool TFluidSynthEngine::DryDrumsActive() const { return ctx_->DrumSynthActive.load(); }
int32_t TFluidSynthEngine::DrumKit() const { return ctx_->DrumKit.load(); }
int32_t TFluidSynthEngine::SongDrumKit() const { return ctx_->SongDrumKit.load(); }
const TFinaleMidi& TFluidSynthEngine::Finale() const { return ctx_->Finale; }

int TFluidSynthEngine::RenderManualBlock(float* left, float* right, int frames) {
  if (!manualDriverRunning_ || !ctx_->Synth || frames <= 0) return -1;
  std::memset(left, 0, size_t(frames) * sizeof(float));
  std::memset(right, 0, size_t(frames) * sizeof(float));
  float* out[2] = {left, right};
  // The callback sets flush-to-zero for its thread; the caller's thread gets
  // its control word back.
  const uint32_t csr = ReadFpControl();
  const int r = ownCallback_ ? RenderAudio(ctx_.get(), frames, 0, nullptr, 2, out)
                             // what FluidSynth's own driver renders: the synthesiser with its effects
                             : FluidApi().fluid_synth_process(ctx_->Synth, frames, 2, out, 2, out);
  WriteFpControl(csr);
  return r;
}

}  // namespace vek
