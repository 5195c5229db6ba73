#include "engine/dspoptions.h"

#include <iterator>

#include "common/playeroptions.h"

namespace vek {

namespace {

struct TStyleGains {
  double Low, Mid, High;
};

// Indexed by the user's style index 1..14.
constexpr TStyleGains kStyleGains[] = {
    {0, 0, 0},        // stRock
    {0.2, 0.4, -0.2}, // stFunk
    {0, 0, 0},        // stPop
    {-0.4, 1.5, 0.6}, // stJazz
    {0, 0, 0},        // stBallad
    {0.4, -0.8, 2.1}, // stElettronica
    {0, 0, 0},        // stBlues
    {1.0, -1.1, 1.0}, // stDisco
    {0.3, 0.9, -4.5}, // stLatin
    {-2.4, 2.3, 0},   // stCountry
    {0.7, -0.8, -2.7},// stReggae
    {0, -1.6, 1.3},   // stHouse
    {0.3, -1.1, -0.2},// stHipHop
    {-0.2, 0.2, 4.5}, // stRnB
};

}  // namespace

void StyleEq(int32_t style, TDspOptions& d) {
  TStyleGains g{0, 0, 0};
  if (style >= 1 && style <= static_cast<int32_t>(std::size(kStyleGains)))
    g = kStyleGains[style - 1];
  d.StyleEqLowDb = g.Low;
  d.StyleEqMidDb = g.Mid;
  d.StyleEqHighDb = g.High;
}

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
  // With a style chosen but the song's instruments replaced, the style
  // equaliser stays flat.
  if (o.MidiKeepInstr && o.MidiStyle > 0) StyleEq(o.MidiStyle, d);
  return d;
}

bool AnyDspEffect(const TDspOptions& d) {
  return d.Mastering || d.Presence || d.MixGlue || d.StereoWiden || d.BassBoost ||
         d.TrebleBoost || d.MidLowBoost || d.BassMulti || d.TubeWarmth ||
         d.StyleEqLowDb != 0 || d.StyleEqMidDb != 0 || d.StyleEqHighDb != 0;
}

}  // namespace vek
