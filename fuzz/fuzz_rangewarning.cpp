// Fuzzes the transposition range warning on raw bytes: no crash, no read
// past a track, and a short text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/files.h"
#include "fuzz/fuzzmidi.h"
#include "midi/rangewarning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vek::PrivateTempFolder() + "fuzz_range.mid";
  if (!vek::WriteWholeFile(path, FuzzMidiFile(data, size))) return 0;
  for (int transposition : {-12, -3, 5, 12}) {
    const std::string text = vek::RangeWarningText(path, transposition);
    if (text.size() > 400) std::abort();  // two counts and their words at most
  }
  return 0;
}
