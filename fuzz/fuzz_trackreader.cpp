// Fuzzes the rearrangement's track reader: it must take any file, and what
// it reads must write back to a file that reads the same way again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/rearrangement/events.h"
#include "common/files.h"
#include "fuzz/fuzzmidi.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckSameTrack(const vek::TTracciaR& a, const vek::TTracciaR& b) {
  Check(a.Conteggio == b.Conteggio);
  // Ticks survive unless a gap had to be clamped to the largest quantity.
  const bool exact = a.TickFine <= vek::kMaxVLQ;
  if (exact) Check(a.TickFine == b.TickFine);
  for (int32_t k = 0; k < a.Conteggio; ++k) {
    const vek::TEvR& x = a.Eventi[size_t(k)];
    const vek::TEvR& y = b.Eventi[size_t(k)];
    Check(x.Dati == y.Dati && x.Tipo == y.Tipo && x.Nota == y.Nota && x.Canale == y.Canale);
    if (exact) Check(x.Tick == y.Tick);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = vek::PrivateTempFolder() + "fuzz_tracce.mid";
  static const std::string out = vek::PrivateTempFolder() + "fuzz_tracce_out.mid";
  if (!vek::WriteWholeFile(in, FuzzMidiFile(data, size))) return 0;
  uint16_t format = 0, ppq = 0;
  vek::TTracceR tracks;
  if (!vek::LeggiTracceR(in, format, ppq, tracks)) {
    Check(tracks.empty());
    return 0;
  }
  vek::TTracciaR added;
  vek::AggiungiEvR(added, 0, 2, {0x90, 60, 100});
  Check(vek::ScriviMidiR(out, ppq, tracks, added));
  vek::TTracceR back;
  uint16_t format2 = 0, ppq2 = 0;
  Check(vek::LeggiTracceR(out, format2, ppq2, back));
  Check(format2 == 1 && ppq2 == ppq && back.size() == tracks.size() + 1);
  for (size_t t = 0; t < tracks.size(); ++t) CheckSameTrack(tracks[t], back[t]);
  Check(back.back().Conteggio == 1);
  return 0;
}
