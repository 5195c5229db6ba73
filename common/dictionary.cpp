// The Italian/English dictionary, in its fixed order. The first pair with a
// given Italian text wins (see i18n.cpp).
#include "common/i18n.h"

namespace vek {

const std::vector<std::pair<std::string, std::string>>& DictionaryPairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Pronto · FluidSynth si inizializza alla riproduzione",
       "Ready · FluidSynth starts when playback begins"},
      {"Motore audio: in attesa", "Audio engine: idle"},
  };
  return pairs;
}

}  // namespace vek
