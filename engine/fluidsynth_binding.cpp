/*
 * Finds the FluidSynth shared library, fills the process-wide function table from its symbols and
 * routes its error reports through a per-thread collector. LoadFluidLibrary has to come first:
 * under one lock it opens the library, binds the names and records which groups are complete, and
 * later calls answer from that record. The log hook goes in as part of that load. From then on a
 * TFluidErrorCapture living on a thread picks up what the library reports there, while each report
 * still reaches the library's own log function.
 */
#include "engine/fluidsynth_binding.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "common/files.h"
#include "common/i18n.h"

namespace vek {

namespace {

// One library per process, loaded on first need and never unloaded.
struct TFluidLibrary {
  // Guards the load and the facts below. FluidApi hands out the table without taking it, so
  // callers read the table after LoadFluidLibrary has returned.
  std::mutex lock;
  // Null until an open succeeds, so it also tells whether the table has been filled.
  void* handle = nullptr;
  bool requiredComplete = false;
  bool eventInterface = false;
  TFluidApi api;
};

TFluidLibrary& Library() {
  static TFluidLibrary lib;
  return lib;
}

// The group decides what a missing name costs: the whole load, the event interface alone, or just
// a null entry that callers test.
enum class TGroup { Required, Event, Optional };

// Fills the table in lookup order and counts what each group misses.
class TBinder {
 public:
  explicit TBinder(void* lib) : lib_(lib) {}
  template <class F>
  void Bind(F& slot, const char* name, TGroup group) {
    // The type comes from the slot, so nothing checks that the name and the prototype agree; a
    // mismatch compiles and shows only when the function is called.
    slot = reinterpret_cast<F>(GetFluidProc(lib_, name));
    if (slot) return;
    if (group == TGroup::Required) ++requiredMissing;
    if (group == TGroup::Event) ++eventMissing;
  }
  int requiredMissing = 0;
  int eventMissing = 0;

 private:
  void* lib_;
};

// An entry added to TFluidApi needs its line here too, or it stays null whatever the library
// offers. A miss does not end the binding: the remaining names are still looked up.
void BindAll(void* lib, TFluidApi& a, int& requiredMissing, int& eventMissing) {
  using G = TGroup;
  TBinder b(lib);
  b.Bind(a.new_fluid_settings, "new_fluid_settings", G::Required);
  b.Bind(a.delete_fluid_settings, "delete_fluid_settings", G::Required);
  // ApplyBalanceAttenuation tests this entry and does nothing without it.
  b.Bind(a.fluid_synth_set_gen, "fluid_synth_set_gen", G::Optional);
  b.Bind(a.fluid_settings_setnum, "fluid_settings_setnum", G::Required);
  b.Bind(a.fluid_settings_setint, "fluid_settings_setint", G::Required);
  b.Bind(a.fluid_settings_setstr, "fluid_settings_setstr", G::Required);
  b.Bind(a.fluid_settings_getstr, "fluid_settings_getstr", G::Optional);
  b.Bind(a.new_fluid_synth, "new_fluid_synth", G::Required);
  b.Bind(a.delete_fluid_synth, "delete_fluid_synth", G::Required);
  b.Bind(a.fluid_synth_sfload, "fluid_synth_sfload", G::Required);
  b.Bind(a.fluid_synth_set_reverb_on, "fluid_synth_set_reverb_on", G::Required);
  b.Bind(a.fluid_synth_set_chorus_on, "fluid_synth_set_chorus_on", G::Required);
  b.Bind(a.new_fluid_audio_driver, "new_fluid_audio_driver", G::Required);
  b.Bind(a.new_fluid_audio_driver2, "new_fluid_audio_driver2", G::Optional);
  b.Bind(a.fluid_synth_process, "fluid_synth_process", G::Optional);
  b.Bind(a.delete_fluid_audio_driver, "delete_fluid_audio_driver", G::Required);
  b.Bind(a.new_fluid_player, "new_fluid_player", G::Required);
  b.Bind(a.delete_fluid_player, "delete_fluid_player", G::Required);
  b.Bind(a.fluid_player_add, "fluid_player_add", G::Required);
  b.Bind(a.fluid_player_play, "fluid_player_play", G::Required);
  b.Bind(a.fluid_player_stop, "fluid_player_stop", G::Required);
  b.Bind(a.fluid_player_join, "fluid_player_join", G::Required);
  b.Bind(a.fluid_player_get_status, "fluid_player_get_status", G::Required);
  b.Bind(a.fluid_player_get_current_tick, "fluid_player_get_current_tick", G::Required);
  b.Bind(a.fluid_player_get_total_ticks, "fluid_player_get_total_ticks", G::Required);
  // Debian 12's 2.3.1 lacks it: the division then comes from the file.
  b.Bind(a.fluid_player_get_division, "fluid_player_get_division", G::Optional);
  b.Bind(a.fluid_player_get_bpm, "fluid_player_get_bpm", G::Required);
  b.Bind(a.fluid_player_get_midi_tempo, "fluid_player_get_midi_tempo", G::Optional);
  b.Bind(a.fluid_player_seek, "fluid_player_seek", G::Required);
  b.Bind(a.fluid_player_set_tick_callback, "fluid_player_set_tick_callback", G::Optional);
  // One miss in this group makes FluidEventInterface answer false, though the entries that were
  // found stay in the table.
  b.Bind(a.fluid_player_set_playback_callback, "fluid_player_set_playback_callback", G::Event);
  b.Bind(a.fluid_synth_handle_midi_event, "fluid_synth_handle_midi_event", G::Event);
  b.Bind(a.fluid_midi_event_get_type, "fluid_midi_event_get_type", G::Event);
  b.Bind(a.fluid_midi_event_get_channel, "fluid_midi_event_get_channel", G::Event);
  b.Bind(a.fluid_midi_event_get_key, "fluid_midi_event_get_key", G::Event);
  b.Bind(a.fluid_midi_event_get_velocity, "fluid_midi_event_get_velocity", G::Event);
  b.Bind(a.fluid_midi_event_get_control, "fluid_midi_event_get_control", G::Event);
  b.Bind(a.fluid_midi_event_get_value, "fluid_midi_event_get_value", G::Event);
  b.Bind(a.fluid_midi_event_get_program, "fluid_midi_event_get_program", G::Event);
  b.Bind(a.fluid_midi_event_get_pitch, "fluid_midi_event_get_pitch", G::Event);
  b.Bind(a.fluid_synth_count_midi_channels, "fluid_synth_count_midi_channels", G::Event);
  b.Bind(a.fluid_synth_noteon, "fluid_synth_noteon", G::Event);
  b.Bind(a.fluid_synth_noteoff, "fluid_synth_noteoff", G::Event);
  b.Bind(a.fluid_synth_cc, "fluid_synth_cc", G::Event);
  b.Bind(a.fluid_synth_program_change, "fluid_synth_program_change", G::Event);
  b.Bind(a.fluid_synth_pitch_bend, "fluid_synth_pitch_bend", G::Event);
  b.Bind(a.fluid_synth_channel_pressure, "fluid_synth_channel_pressure", G::Event);
  b.Bind(a.fluid_synth_key_pressure, "fluid_synth_key_pressure", G::Event);
  b.Bind(a.fluid_synth_all_notes_off, "fluid_synth_all_notes_off", G::Event);
  // StrikeWithItsInstrument needs this one and the next together; lacking either, it strikes the
  // note with the channel's present instrument.
  b.Bind(a.fluid_synth_get_program, "fluid_synth_get_program", G::Optional);
  b.Bind(a.fluid_synth_program_select, "fluid_synth_program_select", G::Optional);
  b.Bind(a.new_fluid_sequencer2, "new_fluid_sequencer2", G::Optional);
  b.Bind(a.delete_fluid_sequencer, "delete_fluid_sequencer", G::Optional);
  b.Bind(a.fluid_sequencer_register_fluidsynth, "fluid_sequencer_register_fluidsynth",
         G::Optional);
  b.Bind(a.fluid_sequencer_get_tick, "fluid_sequencer_get_tick", G::Optional);
  b.Bind(a.fluid_synth_get_internal_bufsize, "fluid_synth_get_internal_bufsize", G::Optional);
  b.Bind(a.fluid_settings_copystr, "fluid_settings_copystr", G::Optional);
  b.Bind(a.fluid_set_log_function, "fluid_set_log_function", G::Optional);
  requiredMissing = b.requiredMissing;
  eventMissing = b.eventMissing;
}

// FluidSynth's log levels that say a call failed.
constexpr int kFluidPanic = 0;
// Also sizes g_libraryLog, which is indexed by level: levels 0 and 1 give two entries.
constexpr int kFluidErr = 1;

// The capture of the calling thread, if any; FluidSynth's own log function
// of each level, set once when the library is loaded.
thread_local TFluidErrorCapture* t_capture = nullptr;
TFluidApi::TLogFunc g_libraryLog[kFluidErr + 1] = {};

// Runs on the thread that reports, so t_capture is that thread's own collector. A collected
// message is still passed on.
void OnFluidLog(int level, const char* message, void* /*data*/) {
  if (t_capture && message) t_capture->Take(message);
  // The range test keeps a level such as 2 from indexing past the two entries.
  if (level >= 0 && level <= kFluidErr && g_libraryLog[level])
    g_libraryLog[level](level, message, nullptr);
}

// Before any synthesiser exists, so no report races the change.
void HookLibraryLog(const TFluidApi& api) {
  // Without this function captures stay empty and the library logs as usual.
  if (!api.fluid_set_log_function) return;
  // The call answers the function it replaces, kept for OnFluidLog to pass reports to. This must
  // run once only: a second run would store OnFluidLog as its own successor, and the next report
  // would recurse without end.
  for (int level : {kFluidPanic, kFluidErr})
    g_libraryLog[level] = api.fluid_set_log_function(level, OnFluidLog, nullptr);
}

void* OpenFirstLibrary() {
  // Joined without a separator, so ExecutableFolder has to end with one.
  const std::string bundled = ExecutableFolder() + "runtime/linux-x86_64/libfluidsynth.so.3";
  if (FileExists(bundled)) {
    // RTLD_NOW resolves the library's functions at once, so a bundled copy whose dependencies are
    // missing fails here and the system's names are tried next.
    if (void* h = dlopen(bundled.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
  }
  for (const char* name : {"libfluidsynth.so.3", "libfluidsynth.so"}) {
    if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return h;
  }
  return nullptr;
}

}  // namespace

bool LoadFluidLibrary(std::string& error) {
  TFluidLibrary& lib = Library();
  std::lock_guard guard(lib.lock);
  if (!lib.handle) {
    void* handle = OpenFirstLibrary();
    // The handle stays null on this path, which is what lets the next call search again.
    if (!handle) {
      error = Tr("Libreria FluidSynth non trovata");
      return false;
    }
    int requiredMissing = 0, eventMissing = 0;
    BindAll(handle, lib.api, requiredMissing, eventMissing);
    lib.requiredComplete = requiredMissing == 0;
    lib.eventInterface = eventMissing == 0;
    // Kept even when required names are missing: later calls then skip this block and fail at the
    // test below, without reopening the library or hooking its log twice.
    lib.handle = handle;
    HookLibraryLog(lib.api);
  }
  if (!lib.requiredComplete) {
    error = Tr("API FluidSynth incompleta o non compatibile");
    return false;
  }
  return true;
}

const TFluidApi& FluidApi() { return Library().api; }

void* FluidLibHandle() {
  TFluidLibrary& lib = Library();
  std::lock_guard guard(lib.lock);
  // An incomplete library looks like an absent one to callers.
  return lib.requiredComplete ? lib.handle : nullptr;
}

bool FluidEventInterface() {
  TFluidLibrary& lib = Library();
  std::lock_guard guard(lib.lock);
  return lib.requiredComplete && lib.eventInterface;
}

TFluidErrorCapture::TFluidErrorCapture() { t_capture = this; }

// Clears the slot of the thread it runs on and restores no earlier capture, so the object must end
// on the thread that made it.
TFluidErrorCapture::~TFluidErrorCapture() { t_capture = nullptr; }

void TFluidErrorCapture::Take(const char* message) {
  constexpr size_t kLongest = 200;  // a reason for the status line, not a log
  // Later reports are dropped once one is held. A message of 350 bytes keeps its first 200, and
  // strnlen reads no further than that.
  if (first_.empty()) first_.assign(message, strnlen(message, kLongest));
}

void* GetFluidProc(void* lib, const char* name) {
  // On Linux a null handle would make dlsym search the whole process instead of one library.
  if (!lib || !name) return nullptr;
  return dlsym(lib, name);
}

void AddDefaultModulator(void* lib, TFluidSynth* synth) {
  if (!lib || !synth) return;
  auto newMod = reinterpret_cast<TFluidMod* (*)()>(GetFluidProc(lib, "new_fluid_mod"));
  auto deleteMod = reinterpret_cast<void (*)(TFluidMod*)>(GetFluidProc(lib, "delete_fluid_mod"));
  auto setSource1 = reinterpret_cast<void (*)(TFluidMod*, int, int)>(
      GetFluidProc(lib, "fluid_mod_set_source1"));
  auto setSource2 = reinterpret_cast<void (*)(TFluidMod*, int, int)>(
      GetFluidProc(lib, "fluid_mod_set_source2"));
  auto setDest = reinterpret_cast<void (*)(TFluidMod*, int)>(
      GetFluidProc(lib, "fluid_mod_set_dest"));
  auto setAmount = reinterpret_cast<void (*)(TFluidMod*, double)>(
      GetFluidProc(lib, "fluid_mod_set_amount"));
  auto addDefault = reinterpret_cast<int (*)(TFluidSynth*, const TFluidMod*, int)>(
      GetFluidProc(lib, "fluid_synth_add_default_mod"));
  // All seven are checked before anything is created, so no modulator is left half set or unfreed.
  if (!newMod || !deleteMod || !setSource1 || !setSource2 || !setDest || !setAmount ||
      !addDefault)
    return;
  TFluidMod* mod = newMod();
  if (!mod) return;
  constexpr int kControllerCc = 16;  // MIDI continuous controller, positive, unipolar, linear
  constexpr int kGenFilterCutoff = 8;
  setSource1(mod, 13, kControllerCc);
  // No second source: it counts as a constant 1, leaving controller 13 alone to scale the amount.
  setSource2(mod, 0, 0);
  setDest(mod, kGenFilterCutoff);
  // Scaled by the controller's position: 0 leaves the cut-off alone, 64 lowers it by about 1200
  // cents, an octave, and 127 by nearly the full two octaves.
  setAmount(mod, -2400.0);
  addDefault(synth, mod, 0);  // 0: overwrite an identical default modulator
  // The synthesiser has copied the modulator's values, so ours can go.
  deleteMod(mod);
}

}  // namespace vek
