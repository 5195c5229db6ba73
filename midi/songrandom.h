// The song-seeded random generator of the rewrite passes: one process-wide
// MT19937 whose seed each pass sets from the song's file name, so a song is
// rewritten the same way on every play. Not thread-safe: the pipeline runs
// its passes one after another on one thread.
#pragma once
#include <cstdint>
#include <string>

#include "midi/midicorrector.h"

namespace vek {

// The seed SeedSongRandom sets: k × 7919 + hash of the file name (the path
// after its last '/' or '\'), all in wrapping 32-bit arithmetic.
uint32_t SongSeed(const std::string& songPath, int32_t k);
// Sets the seed for one pass (k = 99 groove, 5 humanisation, 31 breath).
void SeedSongRandom(const std::string& songPath, int32_t k);
// Sets the seed; the generator is re-initialised from it at the next draw.
void SetRandomSeed(uint32_t seed);

// (next 32-bit output × n) div 2^32: 0 <= result < n; 0 for n <= 0 (still a draw).
int32_t Random(int32_t n);
// next 32-bit output ÷ 2^32: 0 <= result < 1.
double RandomReal();

// WriteTempTrackFile under a name drawn from the song's generator: prefix,
// the monotonic milliseconds, "_", one draw Random(100000), ".mid". The
// same song rewritten twice within one millisecond draws the same name:
// while that file still exists, a unique MakeTempMidiName is taken instead.
bool WriteSongTempTrackFile(const std::string& prefix, const TMidiHeader& header,
                            TTracceMidi& tracks, std::string& outFile);

}  // namespace vek
