// Fuzzes the MIDI readers: the track parser must take any bytes, and what it
// reads must write back to bytes that read the same way again; the file
// readers must take any file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "fuzz/fuzzmidi.h"
#include "midi/midicorrector.h"

namespace {

std::string WriteParsed(const uint8_t* data, size_t size) {
  vek::TArrayEventi events;
  vek::ParseTrackEvents(data, size, events);
  std::string out;
  vek::WriteTrackEvents(out, events);
  return out;
}

void CheckSorted(const vek::TArrayEventi& events) {
  for (size_t k = 1; k < events.size(); ++k)
    if (vek::CompareEvents(events[k - 1], events[k]) > 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Reading and writing agree: a written track reads back to itself.
  const std::string once = WriteParsed(data, size);
  const std::string twice =
      WriteParsed(reinterpret_cast<const uint8_t*>(once.data()), once.size());
  if (once != twice) __builtin_trap();

  static const std::string path = vek::PrivateTempFolder() + "fuzz_readers.mid";
  if (!vek::WriteWholeFile(path, FuzzMidiFile(data, size))) return 0;
  uint16_t division = 0;
  vek::TArrayEventi merged;
  if (vek::ReadMidiFileEvents(path, division, merged)) {
    if (division == 0 || (division & 0x8000)) __builtin_trap();
    vek::SortEvents(merged);
    CheckSorted(merged);
  }
  vek::TTracceMidi tracks;
  int32_t perTrackDivision = 0;
  if (vek::ReadMidiTracks(path, tracks, perTrackDivision)) {
    for (auto& t : tracks) {
      std::string body;
      vek::WriteTrackEvents(body, t);
      CheckSorted(vek::TArrayEventi(t.begin(), t.end() - (t.empty() ? 0 : 1)));
    }
  }
  return 0;
}
