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

// A format-1 band song of about totalEvents events at 480 ticks in 4/4
// that the rearrangement can take apart: a sung melody on channel 1 with a
// lyric on every note, a bass (channel 2) and a strummed piano (channel 3)
// that it replaces, held strings (channel 4) that it keeps, and drums.
std::string GenerateBandSong(uint32_t seed, size_t totalEvents);

}  // namespace vektest
