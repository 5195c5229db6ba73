#include "common/audioout.h"

namespace vek {

std::string ResolvedAudioOutputName() { return {}; }

}  // namespace vek
