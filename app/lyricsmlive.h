// MLive karaoke lyrics: text lines in manufacturer SysEx messages (00 20 24)
// with controllers on MIDI channel 1 that select the line being sung (98)
// and advance through it syllable by syllable (31).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "midi/midicorrector.h"

namespace vek {

// One sung syllable: its bytes with the blanks after them, or a single LF
// that ends a line.
struct TSillabaMLive {
  int64_t Tick = 0;
  std::string Text;
};
using TSillabeMLive = std::vector<TSillabaMLive>;

// Reads the file through the merged event reader, sorts it and parses it.
// True when at least two syllables with visible text were found; division
// is the file's resolution (0 when the file could not be read).
bool LoadMLiveLyrics(const std::string& fileName, TSillabeMLive& syllables, uint16_t& division);

// The MLive state machine over a sorted event list. True when at least two
// syllables carry visible text; otherwise the syllables are cleared. The
// syllables hold at most 8 MiB of text: the one that would pass it ends the
// parse, and the syllables before it stay.
bool ParseMLive(const TArrayEventi& events, TSillabeMLive& syllables);

}  // namespace vek
