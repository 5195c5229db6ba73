#include "common/diagnostics.h"

namespace vek {

void DebugLog(const std::string&) {}
void CopyPreparedMidi(const std::string&) {}
void RecordAudioBlock(int64_t, int64_t, int64_t, int64_t, int64_t) {}

}  // namespace vek
