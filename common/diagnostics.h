// Diagnostics: the trace log (VEK_DEBUG), the audio timing statistics shared
// with the audio thread, and the stutter log.
#pragma once
#include <cstdint>
#include <string>

namespace vek {

// One trace line when VEK_DEBUG was set at start-up; never fails.
void DebugLog(const std::string& text);
// Copies the file about to be played to "vek-debug-prepared.mid" (trace on).
void CopyPreparedMidi(const std::string& path);
// Called on the audio thread for every rendered block; lock-free.
void RecordAudioBlock(int64_t synthUs, int64_t doublingUs, int64_t dspUs, int64_t totalUs,
                      int64_t blockUs);

}  // namespace vek
