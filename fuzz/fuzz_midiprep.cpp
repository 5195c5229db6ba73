// Fuzz target of the byte-level MIDI preparation: the sanitiser and the
// transposition walk must survive any bytes and never read outside them,
// and the whole preparation hands on a MIDI file only within FluidSynth's
// reader and with a note to play, at every key when at its own.
// (A rewrite is not always stable under a second pass: deltas carried over
// dropped events may outgrow the four bytes a delta is read with.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/fluidsynth_prepare.h"
#include "midi/midicorrector.h"

namespace {

// Whether our reader finds a note to play in the declared tracks.
bool HoldsANote(const std::string& bytes) {
  vek::TMidiHeader header;
  vek::TTracceMidi tracks;
  if (!vek::ReadMidiHeader(bytes, header) ||
      !vek::ReadTracksPresent(bytes, 14, header.TrackCount, tracks))
    return false;
  for (const vek::TArrayEventi& t : tracks)
    for (const vek::TEventoMidi& e : t)
      if (vek::IsNoteOn(e)) return true;
  return false;
}

}  // namespace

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
  // reader, holding a note our reader reads, or is refused; a song that
  // plays at its own key plays at every key. (What is no MIDI file goes on
  // at its own key for FluidSynth to refuse.) At its own key FluidSynth
  // reads from it what our reader reads from the input: the same channel
  // events at the same ticks, track by track, and the same length (but
  // where tracks beyond the 127 it keeps are merged into its last one).
  std::string prepared = input;
  bool ownKey = false;
  try {
    vek::PrepareMidiBytes(prepared, 0);
    if (prepared.compare(0, 4, "MThd") == 0) {
      vek::TMidiReadingDigest fluid, own;
      if (!vek::FluidSynthReading(prepared, fluid)) std::abort();
      if (!HoldsANote(prepared)) std::abort();
      const int declared = uint8_t(input[10]) << 8 | uint8_t(input[11]);
      if (declared <= 127 && (!vek::DigestMidiFile(input, own) || !(fluid == own))) std::abort();
      ownKey = true;
    }
  } catch (const vek::TMidiPrepareError&) {
  }
  prepared = input;
  try {
    vek::PrepareMidiBytes(prepared, semitones);
    if (prepared.compare(0, 4, "MThd") == 0 && !vek::WithinFluidSynthReader(prepared)) std::abort();
  } catch (const vek::TMidiPrepareError&) {
    if (ownKey) std::abort();
  }

  size_t pos = 0;
  try {
    vek::ReadVlqChecked(input, pos, input.size());
  } catch (const vek::TMidiPrepareError&) {
  }
  if (pos > input.size()) std::abort();
  return 0;
}
