// Distorted guitar levelling: overdriven and distorted guitar chords
// (programs 29..31) are kept from piling up, each note capped relative to
// the rest of its chord, and a part that comes back after a long rest is
// capped relative to the chords that follow it.
#pragma once
#include <cstdint>
#include <string>

namespace vek {

// The headroom the caps leave for a guitar level (clamped to 1..10): 1.45
// at 1 down to 1.10 at 5, then 1.08 .. 1.00 at 10.
double GuitarHeadroom(int32_t guitarLevel);

// Rewrites the file into a new "vek_distorta_" file. True only when a
// velocity was lowered and the output was written; otherwise no file.
bool FixDistortedGuitars(const std::string& inFile, int32_t guitarLevel, std::string& outFile);

}  // namespace vek
