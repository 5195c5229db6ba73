// The effect options record handed from the window to the audio chain.
#pragma once
#include <cstdint>

namespace vek {

struct TPlayerOptions;

struct TDspOptions {
  bool Mastering = false;
  bool Presence = false;
  bool MixGlue = false;
  bool StereoWiden = false;
  bool BassBoost = false;
  bool TrebleBoost = false;
  bool MidLowBoost = false;
  bool BassMulti = false;
  bool TubeWarmth = false;
  double StyleEqLowDb = 0;
  double StyleEqMidDb = 0;
  double StyleEqHighDb = 0;
};

// The nine switches copied from the options and the style equaliser gains
// of the chosen style (non-zero only when the instruments are kept).
TDspOptions BuildDspOptions(const TPlayerOptions& opts);

// Writes the three style equaliser gains of a style index (1..14 = the
// TStileMidi styles in order; any other index gives 0, 0, 0). The other
// fields stay as they are.
void StyleEq(int32_t style, TDspOptions& opts);

// True when any switch is on or any style gain differs from 0 (NaN counts
// as different).
bool AnyDspEffect(const TDspOptions& opts);

}  // namespace vek
