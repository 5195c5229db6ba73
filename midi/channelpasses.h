// Small passes on whole channels: the mute sliders' channels lose their
// notes, choir and voice programs become the string ensemble, one effect
// program becomes a warm pad, and after a downward transposition guitar and
// bass notes pushed below the instrument's lowest string come back up by
// whole octaves.
#pragma once
#include <cstdint>
#include <string>

#include "midi/midicorrector.h"

namespace vek {

// Removes every note-on and note-off of the channels whose bit is set in
// mask (bit c: channel c, 0..15); controllers, programs and metas stay.
// Writes a "vek_mute_" file; True whenever the file was written.
bool MuteChannels(const std::string& inFile, uint16_t mask, std::string& outFile);

// Programs 52..54 (choir, voice) become 48 (string ensemble) outside the
// drum channel. True, with a "vek_coro_" file, only when a program changed.
bool ApplyChoirToStrings(const std::string& inFile, std::string& outFile);

// Program 99 becomes 89 (warm pad) outside the drum channel. True, with a
// "vek_pad_" file, only when a program changed.
bool ReplacePadProgram(const std::string& inFile, std::string& outFile);

// The file has already been shifted by transposition semitones (negative).
// Guitar and bass notes now below their instrument's lowest note are
// raised by whole octaves, a chord or a fast figure moving together.
// A transposition of 0 or more answers False at once. True, with a
// "vek_oct_" file, only when at least one note-on moved.
bool RaiseLowNotes(const std::string& inFile, int32_t transposition, std::string& outFile);

// The per-track work of RaiseLowNotes at the given window (division / 16);
// answers whether a note-on moved.
bool RaiseTrackLowNotes(TArrayEventi& track, int32_t transposition, int64_t window);

// The lowest playable note of a program: 40 for guitars (24..31), 28 for
// basses (32..39), -1 for every other program.
int InstrumentFloor(int program);

}  // namespace vek
