/*
 * Maps an arrangement style index to a rearrangement style through a positional table, with
 * srPopVeloce and false for indexes outside 0..13.
 */
#include "analysis/rearrangestyle.h"

namespace vek {

bool StileRiarrDaStileMidi(int32_t style, TStileRiarr& kind) {
  static constexpr TStileRiarr kByStyle[14] = {
      srRock,         srFunk,  srPopVeloce, srJazz,    srBallad, srElettronica, srBluesShuffle,
      srDisco,        srLatin, srCountry,   srReggae,  srHouse,  srHipHop,      srRnB,
  };
  if (style < 0 || style >= 14) {
    kind = srPopVeloce;
    return false;
  }
  kind = kByStyle[style];
  return true;
}

}  // namespace vek
