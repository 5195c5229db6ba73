// The tidy-up of a song played in a style with its own instruments kept:
// channels that are silent anyway lose their notes, a thin background
// guitar that fights the accompaniment goes, a guitar doubling another one
// is lowered, notes too short to sound on guitars, strings, pads and winds
// are lengthened, choir notes too short to be sung go, loud flat choirs are
// lowered, and choirs leave the sustain pedal and the top register. Works
// on the whole song at once and writes a single-track file.
#pragma once
#include <string>

namespace vek {

// True: outFile names a "pulito_" temporary file (format 0, one track) and
// report holds one Italian line per decision, each ending in a line feed.
// False: nothing needed changing or the input could not be read; no file,
// empty report. An output that cannot be built or written throws.
bool CleanStyledMidi(const std::string& inFile, std::string& outFile, std::string& report);

}  // namespace vek
