// Fuzzes the touch-up end to end: any file gives a report; a True answer
// leaves a file whose song tracks read back and whose added track has
// only note-ons of velocity 1..127, each ended on its channel and key.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/rearrangement/events.h"
#include "analysis/touchup.h"
#include "common/files.h"
#include "fuzz/fuzzmidi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = vek::PrivateTempFolder() + "fuzz_touchup.mid";
  static const std::string out = vek::PrivateTempFolder() + "fuzz_touchup_out.mid";
  if (size < 3) return 0;
  if (!vek::WriteWholeFile(in, FuzzMidiFile(data + 2, size - 2))) return 0;
  vek::DeleteFileIfExists(out);
  const bool shuffle = data[0] & 1, latin = data[0] & 2;
  const uint16_t mask = uint16_t(data[1] << (data[0] >> 4));
  std::string report;
  const bool ok = vek::RitoccoMidi(in, out, shuffle, latin, mask, report);
  if (report.empty() || ok != vek::FileExists(out)) __builtin_trap();
  if (!ok) return 0;

  vek::TTracceR before, after;
  uint16_t format = 0, ppqIn = 0, ppqOut = 0;
  if (!vek::LeggiTracceR(in, format, ppqIn, before) || !vek::LeggiTracceR(out, format, ppqOut, after))
    __builtin_trap();
  if (format != 1 || ppqOut != ppqIn || after.size() != before.size() + 1) __builtin_trap();
  std::array<int32_t, 16 * 128> sounding{};
  const vek::TTracciaR& added = after.back();
  for (int32_t i = 0; i < added.Conteggio; ++i) {
    const vek::TEvR& e = added.Eventi[size_t(i)];
    if (e.Tipo == vek::kTipoNoteOn) {
      if (e.Dati[2] < 1 || e.Dati[2] > 127) __builtin_trap();
      ++sounding[size_t(e.Canale) * 128 + e.Nota];
    } else if (e.Tipo == vek::kTipoNoteOff) {
      --sounding[size_t(e.Canale) * 128 + e.Nota];
    }
  }
  for (int32_t n : sounding)
    if (n != 0) __builtin_trap();
  vek::DeleteFileIfExists(out);
  return 0;
}
