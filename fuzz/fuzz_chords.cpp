// Fuzzes the bar map and the chord recognition on any file: they must
// answer without crashing, and what they answer must keep its invariants.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/chords.h"
#include "common/files.h"
#include "fuzz/fuzzmidi.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckMap(const vek::TMappaBattute& m) {
  const size_t n = m.Inizi.size();
  Check(n >= 1 && n <= size_t(vek::kMaxBattute) && m.Inizi[0] == 0);
  Check(m.Lunghezze.size() == n && m.Numeratori.size() == n && m.EspDenominatori.size() == n);
  for (size_t k = 0; k < n; ++k) {
    Check(m.Lunghezze[k] > 0 && m.Numeratori[k] >= 1 && m.Numeratori[k] <= 255);
    Check(m.EspDenominatori[k] >= 0 && m.EspDenominatori[k] <= 6);
    if (k > 0) Check(m.Inizi[k] == m.Inizi[k - 1] + m.Lunghezze[k - 1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vek::PrivateTempFolder() + "fuzz_chords.mid";
  if (!vek::WriteWholeFile(path, FuzzMidiFile(data, size))) return 0;
  vek::TMappaBattute map;
  if (vek::CostruisciMappaBattute(path, map, 0)) CheckMap(map);
  vek::TAccordiV2 chords;
  vek::TTonalitaV2 key;
  int32_t refined = 0;
  const std::vector<int32_t> channels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  if (!vek::RilevaAccordiV2(path, channels, chords, key, refined)) {
    // The key may have been estimated when no bar held a chord (notes past
    // the last bar the map allows).
    Check(chords.empty() && refined == 0);
    return 0;
  }
  Check(!chords.empty() && key.Trovata && key.Tonica < 12 && refined >= 0);
  for (size_t k = 0; k < chords.size(); ++k) {
    const vek::TAccordoV2& c = chords[k];
    Check(c.Fine > c.Inizio && c.Radice < 12 && c.Basso < 12 && c.Qualita < vek::kQualitaAccordo);
    Check(c.Confidenza >= -1 && c.Confidenza <= 1.13);
    if (k > 0) Check(chords[k - 1].Inizio <= c.Inizio);
  }
  return 0;
}
