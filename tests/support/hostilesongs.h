// Hostile MIDI files: small inputs shaped to make the preparation do as
// much work, or write as much, as it can. bench/hostile.cpp times them;
// the files it reads are these, committed under bench/hostile/ (the test
// HostileSongs.CommittedFilesAreTheGeneratorsOwn keeps the two in step,
// and rewrites them with VEK_HOSTILE_WRITE=1).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

struct THostileSong {
  std::string Name;  // the file is bench/hostile/<Name>.mid
  std::vector<uint8_t> Bytes;
};

// Every hostile file, the smallest first: some under 4 KB, the others up
// to 300 KB, and one with the largest track count a header can declare
// (65,535 chunks of 8 bytes: 512 KB, larger than any other).
std::vector<THostileSong> HostileSongs();

// The folder the committed files lie in.
std::string HostileFolder();

// Twelve flute channels of lone notes of almost a minute at the slowest
// tempo, about `bytes` long: the wind breath's worst case.
std::vector<uint8_t> LongWindNotes(size_t bytes);

// Long held notes with a wheel vibrato on every string, wind and pad
// channel, about `bytes` long: the family steps' worst case (vibrato,
// pad plateaus and their vibrato).
std::vector<uint8_t> LongWheelVibratoNotes(size_t bytes);

}  // namespace vektest
