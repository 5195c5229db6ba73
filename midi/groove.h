// The groove pass: parts entered mechanically, nearly every note at one
// velocity, get a human feel: accents by the note's place in the bar,
// floors and small timing offsets per drum, rising accents in drum fills,
// a slow swell over four bars and a little random spread of velocity and
// timing. Parts that already have dynamics are left alone. The song's
// random generator is seeded by the caller; the draws come in a fixed order.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "midi/midicorrector.h"

namespace vek {

// Song-wide facts, gathered before anything changes.
struct TGrooveFacts {
  int32_t Division = 480;       // 0 and values above 30000 count as 480
  int32_t BeatsPerBar = 4;      // the numerator at tick 0, one division per beat
  double BeatsPerMinute = 120.0;
  double TicksPerMs = 0.96;     // Division × BeatsPerMinute / 60000
  std::array<bool, 16> MechanicalChannel{};  // channel 9 is judged per drum note
  std::array<bool, 128> MechanicalDrum{};    // drum notes of channel 9
  std::array<uint8_t, 16> Program{};          // last program change, 0 without one
};

// At least 16 note-ons, of which the commonest velocity holds 85 % or more.
bool IsMechanicalPart(int64_t noteOns, int64_t commonestVelocityCount);

// Metre and tempo at tick 0, the parts' note statistics and the programs,
// over every track in file order.
TGrooveFacts GatherGrooveFacts(const TTracceMidi& tracks, uint16_t rawDivision);

// The changes of one track: sorted, every note-on of a mechanical part
// accented and moved, sorted again. previousNote (one per channel, -1 for
// none) carries the last melodic note handled from track to track.
void GrooveTrack(TArrayEventi& track, const TGrooveFacts& facts,
                 std::array<int, 16>& previousNote);

// Writes a "groove_" file in the private temporary folder and answers True
// whenever the input reads, also when no part was mechanical.
bool ApplyGroove(const std::string& inFile, std::string& outFile);

}  // namespace vek
