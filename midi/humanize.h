// Humanisation and piano dynamics: mechanical velocities are widened and
// given a small song-seeded jitter, note-offs are delayed a little without
// ringing past a pedal or all-notes-off of their channel, and piano parts
// never drop more than 15 velocity steps from one note to the next.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vek {

// Per channel, the ticks a note may not ring past, in the order added.
using TConfiniPedale = std::array<std::vector<int64_t>, 16>;

// Adds tick to the channel's boundaries when the controller is sustain (64),
// sostenuto (66), all sound off (120), reset all controllers (121) or all
// notes off (123); other controllers and channels outside 0..15 add nothing.
void AddPedalBoundary(TConfiniPedale& list, int32_t channel, int32_t controller, int64_t tick);

// The end of a note released at start and ringing to end, cut one tick
// before the earliest boundary of the channel in (start, end], or to start
// itself when a boundary lies at start. An end before start counts as start.
int64_t ClampToPedalBoundary(const TConfiniPedale& list, int32_t channel, int64_t start,
                             int64_t end);

// Rewrites the file with humanisation and/or piano dynamics into a new
// "vek_human_" file. The song file only seeds the random generator. False
// (and no file) when the header or a declared track cannot be read.
bool ApplyHumanization(const std::string& inFile, const std::string& songFile, bool humanise,
                       bool pianoDynamics, std::string& outFile);

}  // namespace vek
