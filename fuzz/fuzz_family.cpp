// Fuzzes the family corrections pass on raw bytes: no crash, an answer that
// matches its output name, and nothing left behind but the output, which
// is deleted here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "fuzz/fuzzmidi.h"
#include "midi/familycorrections.h"

namespace {

// With the first byte even (tracks under a valid header) and its bit 6 set,
// a first track gives every channel a program of some family, so short
// runs reach the family steps instead of channels that have none.
std::string WithFamilyPrograms(const uint8_t* data, size_t size) {
  std::string file = FuzzMidiFile(data, size);
  if (size == 0 || (data[0] & 1) || !(data[0] & 0x40) || file.size() < 14) return file;
  static const uint8_t kPrograms[16] = {24, 25, 26, 27, 28, 29, 30, 31,
                                        88, 0,  89, 33, 48, 56, 65, 52};
  std::string body;
  for (int ch = 0; ch < 16; ++ch) body += {0, char(0xC0 | ch), char(kPrograms[ch])};
  body += {0, char(0xFF), 0x2F, 0};
  std::string chunk = "MTrk";
  chunk += {0, 0, 0, char(body.size())};
  file[11] = char(file[11] + 1);
  return file.substr(0, 14) + chunk + body + file.substr(14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vek::PrivateTempFolder() + "fuzz_family.mid";
  if (!vek::WriteWholeFile(path, WithFamilyPrograms(data, size))) return 0;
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
