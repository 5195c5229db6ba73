/*
 * Looks up a rearrangement style by arrangement index, and a display name by style. Both tables
 * are read by position, so their entries must keep the order of the index and of TStileRiarr.
 */
#include "analysis/rearrangement/styles.h"

#include "common/i18n.h"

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

std::string NomeStileRiarr(TStileRiarr style) {
  static constexpr const char* kNames[15] = {
      "Pop veloce", "Blues shuffle", "Ballad",  "Disco",  "House",
      "Rock",       "Funk",          "Jazz",    "Elettronica", "Latin",
      "Country",    "Reggae",        "Hip Hop", "R&B",    "Bossa nova",
  };
  // The range check comes before the lookup because the enum value itself indexes kNames.
  if (style < srPopVeloce || style > srBossa) return {};
  if (style == srElettronica) return Tr("Elettronica");
  return kNames[style];
}

}  // namespace vek
