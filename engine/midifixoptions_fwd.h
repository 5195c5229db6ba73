#pragma once
// Forward declaration of the pipeline options (midi/midifix.h).
namespace vek { struct TMidiFixOptions; }
