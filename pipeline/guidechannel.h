// Which channel of a song carries the melody (the guide), for when the
// user has not chosen one: the balance rewrite softens the pads of the
// introduction that lies before the guide's first note.
#pragma once
#include <cstdint>
#include <string>

namespace vek {

// The guide channel 0..15 (never 9), or -1 when none is found. Guitars and
// basses (programs 24..39) are never taken for the melody. When the melody
// analysis finds nothing, channel 3 (4 counted from 1, the usual guide of
// karaoke files) is taken when it plays 32 notes or more.
int32_t DetectGuideChannel(const std::string& fileName);

}  // namespace vek
