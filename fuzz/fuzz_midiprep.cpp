// Fuzz target of the byte-level MIDI preparation: the sanitiser and the
// transposition walk must survive any bytes and never read outside them,
// and the whole preparation hands on a MIDI file only within FluidSynth's
// reader.
// (A rewrite is not always stable under a second pass: deltas carried over
// dropped events may outgrow the four bytes a delta is read with.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/fluidsynth_prepare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string sanitised = input;
  if (vek::SanitizeMidi(sanitised)) {
    if (sanitised.compare(0, 14, input, 0, 14) != 0) std::abort();  // the header stays
    std::string again = sanitised;
    vek::SanitizeMidi(again);
  } else if (sanitised != input) {
    std::abort();  // an unchanged answer must leave the bytes alone
  }

  const int semitones = size > 0 ? int(data[0] % 25) - 12 : 1;
  std::string transposed = sanitised;
  bool walked = true;
  try {
    vek::TransposeMidi(transposed, semitones == 0 ? 1 : semitones);
  } catch (const vek::TMidiPrepareError&) {
    walked = false;
  }
  if (walked) {
    // Status bytes written out only add; a file written so is walked again
    // as it stands.
    if (transposed.size() < sanitised.size()) std::abort();
    std::string again = transposed;
    try {
      vek::TransposeMidi(again, -semitones);
    } catch (const vek::TMidiPrepareError&) {
      std::abort();
    }
    if (again.size() != transposed.size()) std::abort();
  }

  // The whole preparation: a MIDI file comes out within FluidSynth's
  // reader, or is refused.
  std::string prepared = input;
  try {
    vek::PrepareMidiBytes(prepared, semitones);
    if (prepared.compare(0, 4, "MThd") == 0 && !vek::WithinFluidSynthReader(prepared)) std::abort();
  } catch (const vek::TMidiPrepareError&) {
  }

  size_t pos = 0;
  try {
    vek::ReadVlqChecked(input, pos, input.size());
  } catch (const vek::TMidiPrepareError&) {
  }
  if (pos > input.size()) std::abort();
  return 0;
}
