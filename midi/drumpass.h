// The drum pass: the drum channel (index 9) loses its balance controllers,
// extreme pans come back towards the centre and hits doubled on one tick
// merge into one, so the kit sits as one instrument in the stereo image.
#pragma once
#include <string>

#include "midi/midicorrector.h"

namespace vek {

// True when something changed; only then a "batteria_" file is written.
bool FixDrumChannel(const std::string& inFile, std::string& outFile);

// The per-track work; answers the number of changes.
int FixDrumTrack(TArrayEventi& track);

}  // namespace vek
