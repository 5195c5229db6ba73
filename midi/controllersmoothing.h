// Controller smoothing: jumps of channel volume (7) and expression (11)
// become short ramps so level changes do not click.
#pragma once
#include <string>

#include "midi/midicorrector.h"

namespace vek {

// True when at least one event was added; only then a "smooth_" file stays.
// Fails when the output would hold more than kMaxMidiEvents events.
bool SmoothControllers(const std::string& inFile, std::string& outFile);

// The per-track work at the given ticks per quarter; answers the number of
// events added (the track is then sorted), or -1, leaving the track as it
// was, when that would be more than maxAdded.
int64_t SmoothTrackControllers(TArrayEventi& track, int32_t division,
                               size_t maxAdded = kMaxMidiEvents);

}  // namespace vek
