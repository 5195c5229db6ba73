/*
 * Builds whole MIDI files in memory, drawing the random choices from one std::mt19937 seeded by
 * the caller, so a build repeats a song for the same arguments. All tracks share that generator: a
 * draw added, removed or moved changes what is drawn after it. Both song functions write the file
 * header by hand, gather events with absolute ticks and let vek::WriteTrackChunk append each
 * track.
 */
#include "tests/support/songgenerator.h"

#include <algorithm>
#include <random>

#include "midi/midicorrector.h"

namespace vektest {

namespace {

// The masks keep data bytes below 128, so that none can be taken for a status byte: 128 becomes 0.
vek::TEventoMidi Channel(int64_t tick, uint8_t status, int ch, int d1, int d2) {
  return vek::ChannelEvent(tick, status, uint8_t(ch), uint8_t(d1 & 0x7F), uint8_t(d2 & 0x7F));
}

// The conductor and lyric track: tempo, metre, key, a GM reset and one
// syllable per beat.
vek::TArrayEventi ConductorTrack(std::mt19937& rng, size_t events) {
  vek::TArrayEventi t;
  // The bytes are 0x07A120, or 500000 microseconds a quarter note, which is 120 beats a minute.
  t.push_back(vek::MetaEvent(0, 0x51, {0x07, 0xA1, 0x20}));
  t.push_back(vek::MetaEvent(0, 0x58, {4, 2, 24, 8}));
  vek::TEventoMidi reset;
  reset.Status = 0xF0;
  reset.Payload = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  t.push_back(reset);
  static const char* syllables[] = {"Vo", "la", "re ", "oh ", "o", "\\Can", "ta", "re "};
  // The three events above count towards events: a limit of 62 leaves room for 59 syllables.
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
  // The size is tested only between notes, and one round adds up to seven events, so the track can
  // pass the limit by six before its end of track.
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
        // The bend climbs from the centre in four steps 20 ticks apart, with 64, 68, 72 and 76 as
        // the high seven bits.
        for (int b = 0; b < 4; ++b)
          t.push_back(Channel(tick + b * 20, 0xE0, ch, 0, 64 + b * 4));
        break;
      default: break;
    }
    t.push_back(Channel(tick + length, 0x80, ch, note, 0));
    // Notes start 120 to 480 ticks apart but last 60 to 479, so they can overlap, and the ticks in
    // t do not always ascend.
    tick += 120 * (1 + int64_t(rng() % 4));
  }
  // Lies behind the last note off, because no note lasts 480 ticks and tick has already moved past
  // the last start.
  t.push_back(vek::MetaEvent(tick + 480, 0x2F, {}));
  return t;
}

}  // namespace

std::string GenerateSong(uint32_t seed, size_t totalEvents, const std::vector<int>& programs) {
  std::mt19937 rng(seed);
  const size_t perTrack = totalEvents / 16;
  std::string file = "MThd";
  // The braces build the string from single characters, so the zero bytes are kept; a plain
  // literal would end at the first one.
  file += std::string{0, 0, 0, 6, 0, 1, 0, 16, 0x01, char(0xE0)};  // format 1, 16 tracks, 480
  vek::TArrayEventi conductor = ConductorTrack(rng, perTrack);
  vek::WriteTrackChunk(file, conductor);
  // The conductor takes one of the 16 tracks, so channel 15 gets none.
  for (int ch = 0; ch < 15; ++ch) {
    const int chosen = size_t(ch) < programs.size() ? programs[size_t(ch)] : -1;
    vek::TArrayEventi t = InstrumentTrack(rng, ch, perTrack, chosen);
    vek::WriteTrackChunk(file, t);
  }
  return file;
}

namespace {

// Appends events in the order given: equal ticks keep that order.
struct TBandTrack {
  vek::TArrayEventi Events;
  void Add(vek::TEventoMidi e) {
    e.Order = int32_t(Events.size());
    Events.push_back(std::move(e));
  }
  // Adds both ends at once, so the notes of a chord stand in the list as on, off, on, off, with
  // ticks going back and forth.
  void Note(int64_t on, int64_t off, int ch, int key, int vel) {
    Add(Channel(on, 0x90, ch, key, vel));
    Add(Channel(off, 0x80, ch, key, 0));
  }
};

}  // namespace

std::string GenerateBandSong(uint32_t seed, size_t totalEvents) {
  std::mt19937 rng(seed);
  static const int kRoots[8] = {0, 5, 7, 0, 9, 2, 7, 0};
  static const bool kMinor[8] = {false, false, false, false, true, true, false, false};
  // A beat has a lyric, 2 melody, 6 piano and 4 drum events, so four beats make 52; the bass adds
  // 4 and the strings 6. A small totalEvents still gives one bar.
  const int64_t bars = std::max<int64_t>(1, int64_t(totalEvents) / 62);  // ~62 events a bar
  TBandTrack conductor, melody, bass, piano, strings, drums;
  conductor.Add(vek::MetaEvent(0, 0x51, {0x07, 0xA1, 0x20}));
  conductor.Add(vek::MetaEvent(0, 0x58, {4, 2, 24, 8}));
  melody.Add(Channel(0, 0xC0, 0, 73, 0));
  bass.Add(Channel(0, 0xC0, 1, 33, 0));
  piano.Add(Channel(0, 0xC0, 2, 0, 0));
  strings.Add(Channel(0, 0xC0, 3, 48, 0));
  static const char* syllables[] = {"Vo", "la", "re ", "oh ", "o", "\\Can", "ta", "re "};
  for (int64_t b = 0; b < bars; ++b) {
    const int root = kRoots[b % 8], third = kMinor[b % 8] ? 3 : 4;
    // Semitones above the root: 0, 4, 7 for a major chord and 0, 3, 7 for a minor one.
    const int tones[3] = {0, third, 7};
    const int64_t bar = b * 1920;
    for (int k = 0; k < 4; ++k) {
      const int64_t t = bar + k * 480;
      const std::string s = syllables[rng() % 8];
      melody.Add(vek::MetaEvent(t, 0x05, std::vector<uint8_t>(s.begin(), s.end())));
      melody.Note(t, t + 400, 0, 67 + root % 5 + tones[rng() % 3], 80 + int(rng() % 30));
      for (int i : tones) piano.Note(t, t + 240, 2, 55 + root + i, 70 + int(rng() % 20));
      for (int half = 0; half < 2; ++half)
        drums.Note(t + half * 240, t + half * 240 + 60, 9, half ? 42 : k % 2 ? 38 : 36,
                   90 + int(rng() % 30));
    }
    bass.Note(bar, bar + 900, 1, 36 + root, 100);
    // The fifth drops an octave when it would leave the twelve keys from 36 up: root 0 gives 43,
    // but root 5 gives 36 instead of 48.
    bass.Note(bar + 960, bar + 1860, 1, 36 + root + 7 - (root + 7 > 11 ? 12 : 0), 95);
    // The remainder folds the chord into the keys 67 to 78: root 7 gives 74, 78 and 69.
    for (int i : tones) strings.Note(bar, bar + 1900, 3, 67 + (root + i) % 12, 60);
  }
  std::string file = "MThd";
  file += std::string{0, 0, 0, 6, 0, 1, 0, 6, 0x01, char(0xE0)};  // format 1, 6 tracks, 480
  for (TBandTrack* t : {&conductor, &melody, &bass, &piano, &strings, &drums})
    vek::WriteTrackChunk(file, t->Events);
  return file;
}

}  // namespace vektest
