// Fuzzes the family corrections pass on raw bytes: no crash, an answer that
// matches its output name, and nothing left behind but the output, which
// is deleted here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "fuzz/fuzzmidi.h"
#include "midi/familycorrections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vek::PrivateTempFolder() + "fuzz_family.mid";
  if (!vek::WriteWholeFile(path, FuzzMidiFile(data, size))) return 0;
  const size_t before = FilesInPrivateFolder();
  std::string out;
  const bool written = vek::ApplyFamilyCorrections(path, out);
  if (written != !out.empty()) __builtin_trap();
  if (written) {
    if (!vek::FileExists(out)) __builtin_trap();
    vek::DeleteFileIfExists(out);
  }
  if (FilesInPrivateFolder() != before) __builtin_trap();
  return 0;
}
