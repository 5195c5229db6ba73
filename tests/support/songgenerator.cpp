#include "tests/support/songgenerator.h"

#include <random>

#include "midi/midicorrector.h"

namespace vektest {

namespace {

vek::TEventoMidi Channel(int64_t tick, uint8_t status, int ch, int d1, int d2) {
  return vek::ChannelEvent(tick, status, uint8_t(ch), uint8_t(d1 & 0x7F), uint8_t(d2 & 0x7F));
}

// The conductor and lyric track: tempo, metre, key, a GM reset and one
// syllable per beat.
vek::TArrayEventi ConductorTrack(std::mt19937& rng, size_t events) {
  vek::TArrayEventi t;
  t.push_back(vek::MetaEvent(0, 0x51, {0x07, 0xA1, 0x20}));
  t.push_back(vek::MetaEvent(0, 0x58, {4, 2, 24, 8}));
  vek::TEventoMidi reset;
  reset.Status = 0xF0;
  reset.Payload = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  t.push_back(reset);
  static const char* syllables[] = {"Vo", "la", "re ", "oh ", "o", "\\Can", "ta", "re "};
  for (size_t k = 0; t.size() < events; ++k) {
    std::string s = syllables[rng() % 8];
    t.push_back(vek::MetaEvent(int64_t(k) * 480, 0x05, std::vector<uint8_t>(s.begin(), s.end())));
  }
  return t;
}

// One instrument track: program, pan, notes with pedals, expression
// swells, bends and volume jumps (which the smoothing turns into ramps).
vek::TArrayEventi InstrumentTrack(std::mt19937& rng, int ch, size_t events, int chosen) {
  vek::TArrayEventi t;
  int program = ch == 9 ? 0 : int(rng() % 128);
  if (chosen >= 0) program = chosen;
  t.push_back(Channel(0, 0xC0, ch, program, 0));
  t.push_back(Channel(0, 0xB0, ch, 7, 100));
  t.push_back(Channel(0, 0xB0, ch, 10, int(rng() % 128)));
  int64_t tick = 0;
  while (t.size() < events) {
    const int note = ch == 9 ? 35 + int(rng() % 12) : 36 + int(rng() % 48);
    const int64_t length = 60 + int64_t(rng() % 420);
    t.push_back(Channel(tick, 0x90, ch, note, 40 + int(rng() % 87)));
    if (ch == 9 && rng() % 8 == 0) t.push_back(Channel(tick, 0x90, ch, note, 100));  // doubled hit
    switch (rng() % 10) {
      case 0: t.push_back(Channel(tick, 0xB0, ch, 7, int(rng() % 128))); break;
      case 1: t.push_back(Channel(tick + length / 2, 0xB0, ch, 11, int(rng() % 128))); break;
      case 2:
        t.push_back(Channel(tick, 0xB0, ch, 64, 127));
        t.push_back(Channel(tick + length, 0xB0, ch, 64, 0));
        break;
      case 3:
        for (int b = 0; b < 4; ++b)
          t.push_back(Channel(tick + b * 20, 0xE0, ch, 0, 64 + b * 4));
        break;
      default: break;
    }
    t.push_back(Channel(tick + length, 0x80, ch, note, 0));
    tick += 120 * (1 + int64_t(rng() % 4));
  }
  t.push_back(vek::MetaEvent(tick + 480, 0x2F, {}));
  return t;
}

}  // namespace

std::string GenerateSong(uint32_t seed, size_t totalEvents, const std::vector<int>& programs) {
  std::mt19937 rng(seed);
  const size_t perTrack = totalEvents / 16;
  std::string file = "MThd";
  file += std::string{0, 0, 0, 6, 0, 1, 0, 16, 0x01, char(0xE0)};  // format 1, 16 tracks, 480
  vek::TArrayEventi conductor = ConductorTrack(rng, perTrack);
  vek::WriteTrackChunk(file, conductor);
  for (int ch = 0; ch < 15; ++ch) {
    const int chosen = size_t(ch) < programs.size() ? programs[size_t(ch)] : -1;
    vek::TArrayEventi t = InstrumentTrack(rng, ch, perTrack, chosen);
    vek::WriteTrackChunk(file, t);
  }
  return file;
}

}  // namespace vektest
