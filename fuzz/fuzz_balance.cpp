// Fuzzes the balanced rewrites on raw bytes: the dynamic one (guide channel
// 0 in the same file, so the introduction ducking runs) and the static one
// with uneven gains. No crash; whatever is written reads back as one track
// with exactly one end of track, as its last event.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "engine/midiaudiobalance.h"
#include "fuzz/fuzzmidi.h"

namespace {

void CheckOutput(const std::string& file) {
  uint16_t division = 0;
  vek::TArrayEventi events;
  if (!vek::ReadMidiFileEvents(file, division, events) || events.empty()) __builtin_trap();
  vek::SortEvents(events);
  size_t ends = 0;
  for (const vek::TEventoMidi& e : events) ends += vek::IsEndOfTrack(e);
  if (ends != 1 || !vek::IsEndOfTrack(events.back())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in = vek::PrivateTempFolder() + "fuzz_balance_in.mid";
  static const std::string out = vek::PrivateTempFolder() + "fuzz_balance_out.mid";
  if (!vek::WriteWholeFile(in, FuzzMidiFile(data, size))) return 0;
  vek::TBalanceGains gains{};
  for (int ch = 0; ch < 16; ++ch) gains[size_t(ch)] = -0.75 * ch;
  if (vek::WriteDrumContextMidi(in, out, gains, 15, 0, in)) CheckOutput(out);
  if (vek::WriteGainBalancedMidi(in, out, gains, 15)) CheckOutput(out);
  vek::DeleteFileIfExists(out);
  return 0;
}
