// Fuzzes the rewrite pipeline on raw bytes with every pass switched on: no
// crash, and nothing left behind but the output, which is deleted here.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files.h"
#include "fuzz/fuzzmidi.h"
#include "pipeline/midifix.h"

namespace {

// The last input byte picks the style (1..14) and whether the song's
// instruments are kept, so both the style pass and the style cleanup run.
vek::TMidiFixOptions EverythingOn(const uint8_t* data, size_t size) {
  vek::TMidiFixOptions o;
  o.MidiCleanup = o.DrumStereo = o.Groove = o.InstrumentCorrections = o.Humanization = true;
  o.PianoDynamics = o.ChannelBalance = o.ReduceDoublings = o.ChoirToStrings = true;
  o.WindBreath = o.Rearrange = o.MidiRitocco = true;
  o.MuteMask = 0x0010;
  o.GuideChannel = 4;
  o.Transpose = -2;
  o.MidiStyle = 3;
  if (size > 0) {
    o.MidiStyle = 1 + (data[size - 1] >> 1) % 14;
    o.MidiKeepInstr = data[size - 1] & 1;
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = vek::PrivateTempFolder() + "fuzz_song.mid";
  if (!vek::WriteWholeFile(path, FuzzMidiFile(data, size))) return 0;
  const size_t before = FilesInPrivateFolder();
  std::string out;
  const bool changed = vek::MidiFix(path, path, EverythingOn(data, size), out);
  if (changed != !out.empty()) __builtin_trap();
  if (changed) {
    if (!vek::FileExists(out) || !vek::FileExists(path)) __builtin_trap();
    vek::DeleteFileIfExists(out);
  }
  if (FilesInPrivateFolder() != before) __builtin_trap();
  return 0;
}
