// The Italian/English dictionary, in its fixed order. The first pair with a
// given Italian text wins (see i18n.cpp).
#include "common/i18n.h"

namespace vek {

const std::vector<std::pair<std::string, std::string>>& DictionaryPairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Pronto · FluidSynth si inizializza alla riproduzione",
       "Ready · FluidSynth starts when playback begins"},
      {"Motore audio: in attesa", "Audio engine: idle"},
      {"File IR troppo grande", "IR file too large"},
      {"File IR non e' un WAV valido", "IR file is not a valid WAV"},
      {"WAV senza dati utilizzabili", "WAV without usable data"},
      {"Formato WAV non supportato", "Unsupported WAV format"},
      {"WAV troppo corto", "WAV too short"},
      {"IR silenziosa", "Silent IR"},
      {"Impossibile aprire il file IR: ", "Cannot open the IR file: "},
  };
  return pairs;
}

}  // namespace vek
