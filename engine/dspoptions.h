// The effect options record handed from the window to the audio chain.
#pragma once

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

}  // namespace vek
