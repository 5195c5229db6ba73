#include "engine/dspoptions.h"

#include "common/playeroptions.h"

namespace vek {

TDspOptions BuildDspOptions(const TPlayerOptions& o) {
  TDspOptions d;
  d.Mastering = o.Mastering;
  d.Presence = o.Presence;
  d.MixGlue = o.MixGlue;
  d.StereoWiden = o.StereoWiden;
  d.BassBoost = o.BassBoost;
  d.TrebleBoost = o.TrebleBoost;
  d.MidLowBoost = o.MidLowBoost;
  d.BassMulti = o.BassMulti;
  d.TubeWarmth = o.TubeWarmth;
  return d;
}

}  // namespace vek
