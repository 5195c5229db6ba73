// FluidSynth 2 reached at run time: the library is opened with dlopen and
// every function is looked up by name, with prototypes of our own, so the
// program builds and starts without FluidSynth installed.
#pragma once
#include <string>

namespace vek {

// Opaque FluidSynth objects; only pointers to them cross our code.
struct TFluidSettings;
struct TFluidSynth;
struct TFluidAudioDriver;
struct TFluidPlayer;
struct TFluidMidiEvent;
struct TFluidMod;
struct TFluidSequencer;

// Audio callback of new_fluid_audio_driver2; 0 answers success.
using TFluidAudioFunc = int (*)(void* data, int len, int nfx, float* fx[], int nout, float* out[]);
// Playback callback of the MIDI player; also the shape of fluid_synth_handle_midi_event.
using TFluidEventFunc = int (*)(void* data, TFluidMidiEvent* event);

constexpr int kFluidOk = 0;
constexpr int kFluidPlayerPlaying = 1;

// The function table, one entry per name, null when the library lacks it.
// Groups: required (the load fails without them), event interface (all
// needed for the playback callback and what depends on it), optional.
struct TFluidApi {
  // required
  TFluidSettings* (*new_fluid_settings)() = nullptr;
  void (*delete_fluid_settings)(TFluidSettings*) = nullptr;
  // optional: balance attenuation
  int (*fluid_synth_set_gen)(TFluidSynth*, int chan, int param, float value) = nullptr;
  int (*fluid_settings_setnum)(TFluidSettings*, const char* name, double val) = nullptr;
  int (*fluid_settings_setint)(TFluidSettings*, const char* name, int val) = nullptr;
  int (*fluid_settings_setstr)(TFluidSettings*, const char* name, const char* str) = nullptr;
  // optional; exported by no 2.x release, kept for libraries that offer it
  int (*fluid_settings_getstr)(TFluidSettings*, const char* name, char** str) = nullptr;
  TFluidSynth* (*new_fluid_synth)(TFluidSettings*) = nullptr;
  void (*delete_fluid_synth)(TFluidSynth*) = nullptr;
  int (*fluid_synth_sfload)(TFluidSynth*, const char* filename, int reset_presets) = nullptr;
  void (*fluid_synth_set_reverb_on)(TFluidSynth*, int on) = nullptr;
  void (*fluid_synth_set_chorus_on)(TFluidSynth*, int on) = nullptr;
  TFluidAudioDriver* (*new_fluid_audio_driver)(TFluidSettings*, TFluidSynth*) = nullptr;
  // optional: our own render callback
  TFluidAudioDriver* (*new_fluid_audio_driver2)(TFluidSettings*, TFluidAudioFunc, void*) = nullptr;
  int (*fluid_synth_process)(TFluidSynth*, int len, int nfx, float* fx[], int nout,
                             float* out[]) = nullptr;
  void (*delete_fluid_audio_driver)(TFluidAudioDriver*) = nullptr;
  TFluidPlayer* (*new_fluid_player)(TFluidSynth*) = nullptr;
  void (*delete_fluid_player)(TFluidPlayer*) = nullptr;
  int (*fluid_player_add)(TFluidPlayer*, const char* midifile) = nullptr;
  int (*fluid_player_play)(TFluidPlayer*) = nullptr;
  int (*fluid_player_stop)(TFluidPlayer*) = nullptr;
  int (*fluid_player_join)(TFluidPlayer*) = nullptr;
  int (*fluid_player_get_status)(TFluidPlayer*) = nullptr;
  int (*fluid_player_get_current_tick)(TFluidPlayer*) = nullptr;
  int (*fluid_player_get_total_ticks)(TFluidPlayer*) = nullptr;
  // optional: arrived in 2.3.2; the engine reads the file header without it
  int (*fluid_player_get_division)(TFluidPlayer*) = nullptr;
  int (*fluid_player_get_bpm)(TFluidPlayer*) = nullptr;
  // optional: the tempo exactly, in microseconds a quarter
  int (*fluid_player_get_midi_tempo)(TFluidPlayer*) = nullptr;
  int (*fluid_player_seek)(TFluidPlayer*, int ticks) = nullptr;
  // optional: called by the player each time its tick moves, once it has
  // handed over that tick's events (a seek's too)
  int (*fluid_player_set_tick_callback)(TFluidPlayer*, int (*)(void* data, int tick),
                                        void* data) = nullptr;
  // event interface
  int (*fluid_player_set_playback_callback)(TFluidPlayer*, TFluidEventFunc, void*) = nullptr;
  int (*fluid_synth_handle_midi_event)(void* synth, TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_type)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_channel)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_key)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_velocity)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_control)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_value)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_program)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_midi_event_get_pitch)(const TFluidMidiEvent*) = nullptr;
  int (*fluid_synth_count_midi_channels)(TFluidSynth*) = nullptr;
  int (*fluid_synth_noteon)(TFluidSynth*, int chan, int key, int vel) = nullptr;
  int (*fluid_synth_noteoff)(TFluidSynth*, int chan, int key) = nullptr;
  int (*fluid_synth_cc)(TFluidSynth*, int chan, int ctrl, int val) = nullptr;
  int (*fluid_synth_program_change)(TFluidSynth*, int chan, int program) = nullptr;
  int (*fluid_synth_pitch_bend)(TFluidSynth*, int chan, int val) = nullptr;
  int (*fluid_synth_channel_pressure)(TFluidSynth*, int chan, int val) = nullptr;
  int (*fluid_synth_key_pressure)(TFluidSynth*, int chan, int key, int val) = nullptr;
  int (*fluid_synth_all_notes_off)(TFluidSynth*, int chan) = nullptr;
  // optional: a note struck again with the instrument it began with
  int (*fluid_synth_get_program)(TFluidSynth*, int chan, int* sfont_id, int* bank_num,
                                 int* preset_num) = nullptr;
  int (*fluid_synth_program_select)(TFluidSynth*, int chan, int sfont_id, int bank_num,
                                    int preset_num) = nullptr;
  // optional: a sequencer on the main synthesiser's sample clock tells the
  // playback callback which of that synthesiser's steps hands an event over
  TFluidSequencer* (*new_fluid_sequencer2)(int use_system_timer) = nullptr;
  void (*delete_fluid_sequencer)(TFluidSequencer*) = nullptr;
  short (*fluid_sequencer_register_fluidsynth)(TFluidSequencer*, TFluidSynth*) = nullptr;
  unsigned int (*fluid_sequencer_get_tick)(TFluidSequencer*) = nullptr;
  int (*fluid_synth_get_internal_bufsize)(TFluidSynth*) = nullptr;
  // optional, outside the table proper: reads "audio.driver" on 2.x, where
  // fluid_settings_getstr does not exist
  int (*fluid_settings_copystr)(TFluidSettings*, const char* name, char* str, int len) = nullptr;
  // optional: the library's reports (see TFluidErrorCapture)
  using TLogFunc = void (*)(int level, const char* message, void* data);
  TLogFunc (*fluid_set_log_function)(int level, TLogFunc fun, void* data) = nullptr;
};

// Loads the library on the first call (a bundled copy in
// "runtime/linux-x86_64/" beside the executable first, then the system's
// libfluidsynth.so.3 and libfluidsynth.so) and fills the table once. True
// when the required group is complete; otherwise error holds the
// translated reason. A missing library is looked for again at the next
// call; an incomplete one is never used.
bool LoadFluidLibrary(std::string& error);

// The process-wide table and facts of the last successful load.
const TFluidApi& FluidApi();
void* FluidLibHandle();
bool FluidEventInterface();

// What FluidSynth reports as an error or a panic on this thread while the
// object lives (FluidSynth says why it refuses a MIDI file only there).
// Reports of other threads, and all of them after, go on to FluidSynth's
// own log as before: nothing is collected on the audio thread. One object
// at a time per thread.
class TFluidErrorCapture {
 public:
  TFluidErrorCapture();
  ~TFluidErrorCapture();
  TFluidErrorCapture(const TFluidErrorCapture&) = delete;
  TFluidErrorCapture& operator=(const TFluidErrorCapture&) = delete;
  // The first report, empty when there was none.
  const std::string& FirstError() const { return first_; }
  void Take(const char* message);

 private:
  std::string first_;
};

// The system's symbol lookup; null for a null handle or a missing name.
void* GetFluidProc(void* lib, const char* name);

// Adds the one default modulator of every synthesiser we create: the
// controller 13 lowers the filter cut-off by up to 2400 cents. Does nothing
// for a null synthesiser or a library without the modulator functions.
void AddDefaultModulator(void* lib, TFluidSynth* synth);

}  // namespace vek
