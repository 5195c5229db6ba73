// PulseAudio outputs, reached through pactl and the sink names.
#pragma once
#include <string>

namespace vek {

// The sink to play through, or "" for the system's default output.
std::string ResolvedAudioOutputName();

}  // namespace vek
