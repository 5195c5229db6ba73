// The three levelling passes of the rewrite pipeline and the level model
// they share: peak limiting of sustained instruments, context levelling of
// channels that stand out of their eight-beat window, and the song's
// overall gain. Each pass reads a whole MIDI file and, when it changes
// something, writes a new format-0 file with one track; none of them ever
// touches its source.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vek {

using TArrD = std::vector<double>;

// Level in dB of a 7-bit MIDI value (clamped to 1..127): 40 × log10(x/127),
// the ratio formed in single precision. 127 is 0 dB, 64 about -11.9 dB.
double LivelloDb(int32_t value);

// A cut of cutDb applied to a 7-bit value: max(1, x × 10^(-cut/40) rounded
// half to even). Callers keep the old value unless the answer is lower.
int32_t ValoreTagliato(int32_t value, double cutDb);

// Strings, ensembles and pads (40..55, 88..95) with the first flag; brass,
// reeds and pipes (56..79) with the second.
bool ProgrammaSostenuto(int32_t program, bool stringsAndPads, bool winds);

// Sorts the first n values ascending in place and answers the element at
// index n div 2 (the upper middle for even n); 0 when n is below 1.
double Mediana(TArrD& values, int32_t n);

// The usual level in dB of each GM program, constant for the whole run.
extern const std::array<double, 128> DbProgrammaGM;

// Pulls down the CC11 values and note-on velocities of sustained channels
// (by the flags) that rise more than 1.5 dB above the channel's median
// level, by at most 6 dB; with the first flag, every synth-pad note
// (88..95) is softened by 4.5 dB first. True only when a value changed and
// the destination was written. An error re-opening the source or writing
// the destination is thrown.
bool LimitaPunte(const std::string& source, const std::string& destination, bool stringsAndPads,
                 bool winds);

// Lowers, window by window (eight quarter notes), the velocities of the
// accompanying channels that stand out of their window's reference, by at
// most 6 dB and smoothly, and pulls sound effects (120..127) to 3 dB under
// the reference, by at most 12 dB. The melody channel (-1 none), the
// channels of the mute mask, the drum channel and basses (32..39) keep
// their notes. True only when a velocity was lowered and the destination
// was written; errors as LimitaPunte.
bool LivellaContesto(const std::string& source, const std::string& destination,
                     int32_t melodyChannel, uint16_t muteMask);

// Raises a quiet song by one gain of at most 6 dB: into each channel's CC7
// as far as its loudest CC7 fits under 127, the rest into its velocities.
// Never lowers. True when it wrote the destination; errors as LimitaPunte.
bool GuadagnoGlobale(const std::string& source, const std::string& destination);

}  // namespace vek
