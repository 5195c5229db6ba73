/*
 * Leaves songs unfixed: the options come back default, and both the check and MidiFix itself
 * return false.
 */
#include "midi/midifix.h"

#include "common/playeroptions.h"

namespace vek {

TMidiFixOptions BuildMidiFixOptions(const TPlayerOptions&, int, int) { return {}; }
bool NeedsMidiFix(const TMidiFixOptions&) { return false; }
bool MidiFix(const std::string&, const std::string&, const TMidiFixOptions&, std::string&) {
  return false;
}

}  // namespace vek
