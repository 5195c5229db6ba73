// The rearrangement styles and their mapping from the pipeline's
// arrangement styles (the style control's order, 0-based).
#pragma once
#include <cstdint>
#include <string>

namespace vek {

enum TStileRiarr : int32_t {
  srPopVeloce,
  srBluesShuffle,
  srBallad,
  srDisco,
  srHouse,
  srRock,
  srFunk,
  srJazz,
  srElettronica,
  srLatin,
  srCountry,
  srReggae,
  srHipHop,
  srRnB,
  srBossa,  // never mapped: the rearrangement picks it for slow Latin songs
};

// The rearrangement style of an arrangement style (0..13: Rock, Funk, Pop,
// Jazz, Ballad, Elettronica, Blues, Disco, Latin, Country, Reggae, House,
// Hip Hop, R&B). Any other index gives srPopVeloce and False.
bool StileRiarrDaStileMidi(int32_t style, TStileRiarr& kind);

// The style's display name; only "Elettronica" is translated. An
// out-of-range value gives the empty string.
std::string NomeStileRiarr(TStileRiarr style);

}  // namespace vek
