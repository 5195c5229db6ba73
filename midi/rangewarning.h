// The status-line warning given before a transposition is applied: notes
// that would leave the MIDI range, and guitar and bass notes that the
// octave raise will lift back above their instrument's floor.
#pragma once
#include <string>

namespace vek {

// Empty when there is nothing to say, for transposition 0 and for a file
// that cannot be read. A damaged track ends the count with what was found.
std::string RangeWarningText(const std::string& songFile, int transposition);

}  // namespace vek
