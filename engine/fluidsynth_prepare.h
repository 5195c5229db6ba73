// Byte-level preparation of a Standard MIDI File before the pipeline and
// FluidSynth see it: a size limit, repair of meta events of the wrong
// length, of zero tempos and of data after an end of track, a song
// FluidSynth's reader would mishandle written afresh from our own reading
// (or refused as damaged), and transposition of every note outside the
// drum channel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "midi/midicorrector.h"  // kMaxMidiFileBytes: 512 MB, accepted exactly

namespace vek {

// A failure of the preparation; the text is already translated.
class TMidiPrepareError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// currentFile <- songPath, or the temporary file written when the bytes
// changed (then also in tempFile, else tempFile is empty). Throws
// TMidiPrepareError.
void PrepareMidi(std::string& currentFile, const std::string& songPath, int transpose,
                 std::string& tempFile);

// PrepareMidi's work on the bytes: SanitizeMidi, whose repairs are handed
// on where FluidSynth's reader reads from them what ours reads from the
// file as it stands (the same channel events at the same ticks, track by
// track, and the same length, its player's count of ticks: to its last
// event kept). For a MIDI file FluidSynth's reader would read otherwise or
// outside its limits (WithinFluidSynthReader), the song is written afresh
// from our own reading of the file as it stands:
// the header of length 6, no more than 127 tracks (those beyond merged into
// the last, every event's order, time and channel kept), true lengths,
// every status byte written out, a track that ends on events FluidSynth's
// reader keeps no event for ended by an end of track at its last tick, and
// without the events FluidSynth's reader refuses or tempos its player
// cannot count. The song so handed on, rewritten or not, is refused as
// damaged when, as FluidSynth reads it, it holds no note to play or every
// event at its first tick. Then the transposition. True when the
// bytes changed. Throws TMidiPrepareError.
bool PrepareMidiBytes(std::string& bytes, int transpose);

// True when FluidSynth 2.3.1's reader reads the bytes as ours reads them,
// within its limits: a header of length 6 declaring 1 to 127 tracks, with a
// division; that many track chunks of true lengths; every event whole in
// its chunk, numbers of 4 bytes at most, channel, SysEx (0xF0) and meta
// events only, metas of the lengths its reader requires, no data byte
// above 127, running status only right after a channel event of the same
// track; and every tempo one its player can count through the song.
bool WithinFluidSynthReader(const std::string& bytes);
// FluidSynth's reading of bytes within its reader, in brief: the channel
// events at their ticks track by track, its player's length in ticks (to
// each track's last event its reader keeps), whether a note plays. False
// when the bytes fall outside its reader.
bool FluidSynthReading(const std::string& bytes, TMidiReadingDigest& reading);

// Rebuilds the tracks, every status byte written out, when a tempo, time-
// or key-signature event has the wrong length or a tempo is zero (those
// events go, their time passing to the next event), data follows an end of
// track, a track's last event runs past the track's stated length, or an
// event without its status byte follows a meta or SysEx event or starts a
// track. The walk reads what FluidSynth's reader reads: the tracks the
// header declares (chunks after them are copied as they stand), an event
// that starts within a track read whole, and a track's first data byte
// taking the status of the event before it, in the track before too. True
// when it rewrote the bytes; damaged files it cannot walk, which
// FluidSynth's reader refuses too but for a rare few, are left as they
// are. Never throws.
bool SanitizeMidi(std::string& bytes);

// Shifts note-on and note-off keys outside channel 10, clamped to 0..127,
// after validating the structure of the tracks the header declares; the
// bytes are written again with every status byte written out, what follows
// the declared tracks as it stands. Throws TMidiPrepareError.
void TransposeMidi(std::string& bytes, int semitones);

// Variable-length quantities read at pos, never past limit. Checked reads
// any length (saturating) and throws "File MIDI troncato"; Limited reads
// what every MIDI reader here reads (kMaxVarLenBytes at most) and throws
// TMidiPrepareError when the data ends first or the number is longer.
int64_t ReadVlqChecked(const std::string& bytes, size_t& pos, size_t limit);
int64_t ReadVlqLimited(const std::string& bytes, size_t& pos, size_t limit);
void WriteVlq(std::string& out, uint64_t value);

// The private temporary folder; when none can be made, throws
// TMidiPrepareError: the step that needs it writes nothing anywhere else.
std::string RequirePrivateTempFolder();

// Writes bytes to a new file "vekNNNNN.tmp" in the private temporary
// folder, created exclusively with the first free number; its name.
std::string WriteTempMidiFile(const std::string& bytes);

}  // namespace vek
