// The cleanup pass: consistent note bookkeeping, closed tracks, default
// tempo, time and key in the first track, usable velocities, and bends
// centred on instruments that cannot bend.
#pragma once
#include <string>

#include "midi/midicorrector.h"

namespace vek {

// Writes the cleaned song to a "corrected_" temporary file; True when written.
bool ApplyMidiCleanup(const std::string& inFile, std::string& outFile);

// Programs whose sound can bend: guitars, bowed strings, brass, reeds and
// pipes, ethnic instruments.
bool CanBend(int program);

// The per-track work of the pass; firstTrack adds the default metas.
void CleanupTrack(TArrayEventi& track, bool firstTrack);

}  // namespace vek
