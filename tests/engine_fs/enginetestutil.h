// Shared pieces of the engine tests: generated songs and a block pump that
// plays the part of FluidSynth's audio driver.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "engine/fluidsynth.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

namespace vektest {

constexpr int kBlock = 1024;

// Peak and RMS of a stereo stretch.
struct Level {
  double peak = 0;
  double rms = 0;
};

// Renders `blocks` blocks through the engine; returns the level of all of
// them. The engine must have been played with ManualAudio.
inline Level Pump(vek::TFluidSynthEngine& e, int blocks, std::vector<float>* keep = nullptr) {
  std::vector<float> l(kBlock), r(kBlock);
  double sum = 0, peak = 0;
  long n = 0;
  for (int b = 0; b < blocks; ++b) {
    if (e.RenderManualBlock(l.data(), r.data(), kBlock) != 0) break;
    for (int i = 0; i < kBlock; ++i) {
      sum += double(l[i]) * l[i] + double(r[i]) * r[i];
      peak = std::max({peak, double(std::fabs(l[i])), double(std::fabs(r[i]))});
      if (keep) {
        keep->push_back(l[i]);
        keep->push_back(r[i]);
      }
    }
    n += 2 * kBlock;
  }
  return {peak, n ? std::sqrt(sum / double(n)) : 0};
}

// Blocks of audio for a number of seconds at 44100 Hz.
inline int BlocksFor(double seconds) { return int(std::ceil(seconds * 44100.0 / kBlock)); }

inline vek::TEngineTestHooks ManualHooks() {
  vek::TEngineTestHooks h;
  h.ManualAudio = true;
  h.AudioOutput = std::string();
  return h;
}

}  // namespace vektest
