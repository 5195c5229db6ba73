// Diagnostics: the trace log (VEK_DEBUG), the VEK_SKIP letters, the audio
// timing statistics shared with the audio thread, and the stutter watch with
// its log. Messages are Italian and never translated. No failure of these
// aids ever reaches the caller.
#pragma once
#include <cstdint>
#include <string>

#include "common/clock.h"

namespace vek {

// Module initialisation at program start: the trace log "vek-debug.log" is
// created in folder (ending with '/') when VEK_DEBUG is not empty; the stutter
// log "vek-stutter.log" goes to the same folder. Resets all state.
void InitDiagnostics(const std::string& folder);

// One numbered, time-stamped trace entry (and its " ok" line) when the trace
// is on; safe from the interface thread and the balance-prefetch thread.
void DebugLog(const std::string& msg);
// DebugLog every n-th call (while the trace is on).
void DebugLogEvery(const std::string& msg, int32_t n);
// Copies the file about to be played to "vek-debug-prepared.mid" (trace on).
void CopyPreparedMidi(const std::string& path);

// True when VEK_SKIP currently contains letter (case-sensitive).
bool SkipRequested(char letter);

// Called on the audio thread for every rendered block: no lock, no
// allocation, no system call. budgetUs is frames * 1000000 / 44100.
void RecordAudioBlock(int64_t synth1Us, int64_t synth2Us, int64_t dspUs, int64_t blockUs,
                      int64_t budgetUs);

// One second of audio blocks as published by RecordAudioBlock.
struct TAudioTimingSnapshot {
  int32_t Blocks = 0, Late = 0;
  int64_t Budget = 0, Mean1 = 0, Max1 = 0, Mean2 = 0, Max2 = 0, Mean3 = 0, Max3 = 0,
          MaxBlock = 0;
  int32_t Generation = 0;  // incremented at every publication
};
// A consistent copy of the latest published second (never torn).
TAudioTimingSnapshot AudioTimingSnapshot();

// The playback tick's stutter check for a MIDI song: late audio blocks, a
// delayed tick, a wrong playback rate; problems go to the stutter log.
// totalTicks is the song's length (0 when not known): a song standing at
// its end while its last notes ring out is not measured, as a paused one.
void StutterTick(int32_t currentTick, int32_t totalTicks, int32_t division, bool paused,
                 int64_t guiMs, double bpm);
// The same with the monotonic millisecond clock given (for tests).
void StutterTickAt(uint64_t nowMs, int32_t currentTick, int32_t totalTicks, int32_t division,
                   bool paused, int64_t guiMs, double bpm);
// Forgets the anchor of the rate measurement (play, seek, pause).
void ResetTickWatch();

// User plus system time of this process in clock ticks from the text of
// /proc/self/stat (fields after the last ')'); -1 when it cannot be read.
int64_t ParseProcessCpuTicks(const std::string& statLine);
int64_t ReadProcessCpuTicks();

// Appends one line to "vek-stutter.log" (at most about 1 MB per run).
void StutterLog(const std::string& text);

}  // namespace vek
