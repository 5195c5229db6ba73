// Fuzzes the rearrangement end to end on raw bytes: the file is both the
// analysed song and the working copy, under a style and melody mask taken
// from the input. No crash, no file left behind; a failure leaves the copy
// as it was with a one-line report; a success writes a file that reads
// back with one track more than the song, every generated note closed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/rearrangement/events.h"
#include "analysis/rearrangement/rearrange.h"
#include "common/files.h"
#include "fuzz/fuzzmidi.h"

namespace {

void CheckWritten(const std::string& file, size_t songTracks) {
  uint16_t format = 0, ppq = 0;
  vek::TTracceR tracks;
  if (!vek::LeggiTracceR(file, format, ppq, tracks) || format != 1) __builtin_trap();
  if (tracks.size() != songTracks + 1) __builtin_trap();
  std::array<std::array<int, 128>, 16> open{};
  const vek::TTracciaR& added = tracks.back();
  for (int32_t i = 0; i < added.Conteggio; ++i) {
    const vek::TEvR& e = added.Eventi[size_t(i)];
    if (e.Tipo == vek::kTipoNoteOn) ++open[size_t(e.Canale)][e.Nota];
    if (e.Tipo == vek::kTipoNoteOff && --open[size_t(e.Canale)][e.Nota] < 0) __builtin_trap();
  }
  for (const auto& row : open)
    for (int n : row)
      if (n != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const std::string source = vek::PrivateTempFolder() + "fuzz_riarr_src.mid";
  static const std::string working = vek::PrivateTempFolder() + "fuzz_riarr_work.mid";
  const auto style = vek::TStileRiarr(data[0] % 15);
  const uint16_t mask = uint16_t((data[1] & 1) ? 0 : 1u << (data[1] >> 4));
  const std::string file = FuzzMidiFile(data + 2, size - 2);
  if (!vek::WriteWholeFile(source, file) || !vek::WriteWholeFile(working, file)) return 0;
  const size_t before = FilesInPrivateFolder();

  uint16_t format = 0, ppq = 0;
  vek::TTracceR song;
  const bool readable = vek::LeggiTracceR(source, format, ppq, song);
  int32_t bass = -1, piano = -1;
  std::string report;
  const bool ok = vek::RiarrangiaMidi(source, working, style, mask, bass, piano, report);
  if (FilesInPrivateFolder() != before || report.empty()) __builtin_trap();
  if (ok) {
    if (!readable || bass < 0 || bass > 15 || piano < 0 || piano > 15 || bass == piano)
      __builtin_trap();
    CheckWritten(working, song.size());
  } else {
    if (report.find('\n') != std::string::npos) __builtin_trap();
    if (vek::ReadWholeFile(working).value_or("") != file) __builtin_trap();
  }
  return 0;
}
