// MLive lyrics through the merged event reader (which reads files only, so
// each input goes through one private temporary file), then the lines the
// song would show.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/lyrics.h"
#include "app/lyricsmlive.h"
#include "common/files.h"
#include "fuzz/fuzzmidi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path =
      vek::PrivateTempFolder() + "mlive_fuzz_" + std::to_string(getpid()) + ".mid";
  if (!vek::WriteWholeFile(path, FuzzMidiFile(data, size))) return 0;
  vek::TSillabeMLive syllables;
  uint16_t division = 0;
  if (!vek::LoadMLiveLyrics(path, syllables, division)) return 0;
  vek::TLyricState state;
  vek::TakeMidiLyricScan(vek::TMidiLyricScan(), &syllables, division, state);
  vek::PrepareLyricLines(state, true, 0);
  return 0;
}
