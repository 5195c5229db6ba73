#pragma once
// Forward declaration of the pipeline options (pipeline/midifix.h).
namespace vek { struct TMidiFixOptions; }
