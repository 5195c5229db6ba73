// The MIDI lyric scanner through repair, line limits and display lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "app/lyriclines.h"
#include "app/lyrics.h"
#include "fuzz/fuzzmidi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = FuzzMidiFile(data, size);
  vek::TMidiLyricScan scan;
  if (!vek::ScanMidiLyrics(bytes, scan)) return 0;
  vek::TLyricState state;
  vek::TakeMidiLyricScan(std::move(scan), nullptr, 0, state);
  // The engine's resolution comes from the input too, so odd values are tried.
  const int32_t engineDivision = size > 1 ? int32_t(data[1]) - 8 : 0;
  vek::PrepareLyricLines(state, false, engineDivision);
  for (const vek::TSrtLine& line : state.SrtLines) vek::IsCreditLine(line.Text);
  return 0;
}
