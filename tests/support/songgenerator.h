// Seeded generated karaoke songs of any size, for the preparation benches
// and the tests that pin the prepared bytes: a conductor and lyric track
// and fifteen instrument tracks with notes, pedals, swells, bends and
// volume jumps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vektest {

// A format-1 file of 16 tracks at 480 ticks holding about totalEvents
// events. programs[ch], where given and not negative, replaces the drawn
// program of channel ch (the draw is still made, so the rest of the song
// stays the same).
std::string GenerateSong(uint32_t seed, size_t totalEvents, const std::vector<int>& programs = {});

}  // namespace vektest
