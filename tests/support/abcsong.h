// Songs written by a real tool: a tune in ABC notation, with the chord
// symbols a musician writes over it, turned into a MIDI file by abc2midi,
// which plays the melody, a bass and a chord part.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/files.h"
#include "tests/support/testenv.h"

namespace vektest {

constexpr const char* kAbc2Midi = "/usr/bin/abc2midi";

// The song's MIDI file in dir, or "" when the tool is missing or fails.
inline std::string AbcToMidi(const TempDir& dir, const std::string& abc) {
  const std::string in = dir.File("song.abc"), out = dir.File("song.mid");
  std::ofstream(in) << abc;
  const std::string command = std::string(kAbc2Midi) + " '" + in + "' -o '" + out + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !vek::FileExists(out)) return "";
  return out;
}

}  // namespace vektest
