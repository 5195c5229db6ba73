// Fuzzes the guide-channel detection and the analysis scan under it: any
// file gives a channel 0..15 other than the drums, or -1, and the note list
// holds only notes that can be.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/midianalysis.h"
#include "common/files.h"
#include "fuzz/fuzzmidi.h"
#include "pipeline/guidechannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vek::PrivateTempFolder() + "fuzz_guide.mid";
  if (!vek::WriteWholeFile(path, FuzzMidiFile(data, size))) return 0;

  const int32_t guide = vek::DetectGuideChannel(path);
  if (guide < -1 || guide > 15 || guide == 9) __builtin_trap();

  vek::TNoteMidiIntArray notes;
  uint16_t division = 0;
  if (vek::LeggiNoteMidi(path, notes, division)) {
    if (division == 0 || (division & 0x8000)) __builtin_trap();
    for (const vek::TNotaMidiInt& n : notes)
      if (n.Canale > 15 || n.Nota > 127 || n.Velocita == 0 || n.Inizio < 0 ||
          (n.Fine != -1 && n.Fine < n.Inizio))
        __builtin_trap();
  }
  return 0;
}
