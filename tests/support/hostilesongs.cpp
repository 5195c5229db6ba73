#include "tests/support/hostilesongs.h"

#include <random>

#include "tests/support/midibuilder.h"

namespace vektest {

namespace {

constexpr uint32_t kSlowestTempo = 0xFFFFFF;  // microseconds per quarter: 16.8 s
constexpr uint32_t kLongestDelta = 0x0FFFFFFF;

// A unit a fuzzing campaign found: a song of a few notes whose last note
// holds a malformed run of status bytes; the rearrangement stretched it to
// thousands of bars.
const std::vector<uint8_t> kFuzzUnit213 = {
    0x4d, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x60, 0x4d, 0x54,
    0x72, 0x6b, 0x00, 0x00, 0x00, 0xed, 0x00, 0xff, 0x01, 0x00, 0x0c, 0xff, 0x03, 0x04, 0x63, 0x6f,
    0x6e, 0x20, 0x00, 0x90, 0x40, 0x64, 0x54, 0x40, 0x00, 0x00, 0x91, 0x26, 0x5a, 0x30, 0x81, 0x26,
    0x00, 0x0c, 0xff, 0x01, 0x02, 0x6d, 0x65, 0x00, 0x90, 0x41, 0x64, 0x54, 0x41, 0x00, 0x00, 0x91,
    0x26, 0x5a, 0x30, 0x81, 0x26, 0x00, 0x0c, 0xff, 0x01, 0x02, 0x2f, 0x6f, 0x00, 0x90, 0x42, 0x64,
    0x54, 0x42, 0x00, 0x00, 0x91, 0x26, 0x5a, 0x30, 0x81, 0x26, 0x00, 0x0c, 0xff, 0x01, 0x04, 0x67,
    0x6e, 0x69, 0x20, 0x00, 0x90, 0x43, 0x64, 0x54, 0x43, 0x26, 0x00, 0x0c, 0xff, 0x01, 0x02, 0x2f,
    0x6f, 0x00, 0x90, 0x42, 0x64, 0x54, 0x42, 0x00, 0x00, 0x91, 0x26, 0x5a, 0x30, 0x81, 0x26, 0x00,
    0x0c, 0xff, 0x01, 0x04, 0x67, 0x6e, 0x69, 0x20, 0x00, 0x90, 0x43, 0x64, 0x54, 0x43, 0x00, 0x04,
    0x91, 0x26, 0x00, 0x04, 0x91, 0x26, 0x5a, 0x30, 0x81, 0x26, 0x00, 0x0c, 0xff, 0x01, 0x02, 0x73,
    0x65, 0x00, 0x90, 0x44, 0x64, 0x54, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c, 0x9c,
    0x9c, 0x9c, 0x44, 0x00, 0x00, 0x91, 0x26, 0x5a, 0x30, 0x81, 0x26, 0x00, 0x0c, 0xff, 0x01, 0x02,
    0x72, 0x61, 0x00, 0x90, 0x45, 0x64, 0x54, 0x45, 0x00, 0x00, 0x91, 0x26, 0x5a, 0x30, 0x81, 0x26,
    0x00, 0x60, 0xff, 0x2f, 0x00,
};

size_t Size(const std::vector<TrackBuilder>& tracks) {
  size_t n = 14;
  for (const TrackBuilder& t : tracks) n += 8 + t.Body().size();
  return n;
}

TrackBuilder Conductor(uint32_t tempo) {
  TrackBuilder t;
  t.Tempo(0, tempo).Meta(0, 0x58, std::string{4, 2, 24, 8});
  return t;
}

// Adds to the tracks in turn (each after the conductor) until the file
// would pass `bytes`; every track is then ended.
template <class Add>
std::vector<uint8_t> FillTo(std::vector<TrackBuilder> tracks, size_t bytes, int division,
                            Add&& add) {
  for (size_t round = 0; Size(tracks) + 4 * tracks.size() < bytes; ++round)
    for (size_t k = 1; k < tracks.size() && Size(tracks) + 4 * tracks.size() < bytes; ++k)
      add(tracks[k], int(k - 1), round);
  for (TrackBuilder& t : tracks) t.EndOfTrack();
  SmfOptions o;
  o.division = division;
  return BuildSmf(tracks, o);
}

// Notes separated by the longest delta a file can hold, on a melody, a
// bass, strings, a flute and the drums: the timeline runs for years.
std::vector<uint8_t> HugeDeltas() {
  std::vector<TrackBuilder> tracks = {Conductor(500000)};
  const int programs[] = {0, 33, 48, 73};
  for (int ch = 0; ch < 4; ++ch) {
    TrackBuilder t;
    t.Program(0, ch, programs[ch]);
    for (int k = 0; k < 6; ++k) t.NoteOn(k == 0 ? 0 : kLongestDelta, ch, 60 + k, 100).NoteOff(480, ch, 60 + k);
    tracks.push_back(t);
  }
  TrackBuilder drums;
  for (int k = 0; k < 6; ++k) drums.NoteOn(kLongestDelta, 9, 36, 100).NoteOff(120, 9, 36);
  tracks.push_back(drums);
  for (TrackBuilder& t : tracks) t.EndOfTrack();
  return BuildSmf(tracks);
}

// A tempo and a metre change every few ticks, between the slowest and the
// fastest tempo and odd metres, over a melody, a bass and drums.
std::vector<uint8_t> TempoAndMetreStorm(size_t bytes) {
  std::mt19937 rng(27);
  std::vector<TrackBuilder> tracks = {TrackBuilder(), TrackBuilder(), TrackBuilder(), TrackBuilder()};
  tracks[1].Program(0, 0, 0);
  tracks[2].Program(0, 1, 33);
  return FillTo(tracks, bytes, 480, [&rng](TrackBuilder& t, int k, size_t round) {
    if (k == 0) {
      t.Tempo(round == 0 ? 0 : 7, rng() % 2 ? kSlowestTempo : 1 + rng() % 60000)
          .Meta(0, 0x58, std::string{char(1 + rng() % 31), char(rng() % 6), 24, 8});
      return;
    }
    const int ch = k == 3 ? 9 : k - 1;
    const int note = ch == 9 ? 36 + int(rng() % 10) : 40 + int(rng() % 30);
    // The conductor's changes come every 7 ticks, a note every 35.
    if (round % 5 == 0) t.NoteOn(round == 0 ? 0 : 5, ch, note, 100).NoteOff(30, ch, note);
  });
}

// A note struck on every tick of every channel.
std::vector<uint8_t> NoteEveryTick(size_t bytes) {
  const int programs[] = {0, 25, 29, 33, 41, 48, 52, 56, 65, 0, 73, 89, 22, 30, 81, 95};
  std::vector<TrackBuilder> tracks = {Conductor(500000)};
  for (int ch = 0; ch < 16; ++ch) {
    tracks.emplace_back();
    tracks.back().Program(0, ch, programs[ch]);
  }
  return FillTo(tracks, bytes, 480, [](TrackBuilder& t, int ch, size_t round) {
    const int note = 36 + int((round * 7 + size_t(ch) * 3) % 60);
    t.NoteOn(0, ch, note, 90).NoteOff(1, ch, note);
  });
}

// A pitch bend on every tick, thrown across the whole wheel, under held
// notes on guitars, basses, strings, choir, winds and pads.
std::vector<uint8_t> BendStorm(size_t bytes) {
  std::mt19937 rng(2027);
  const int programs[] = {24, 25, 27, 29, 30, 33, 38, 40, 48, 0, 52, 56, 66, 73, 88, 93};
  std::vector<TrackBuilder> tracks = {Conductor(500000)};
  for (int ch = 0; ch < 16; ++ch) {
    tracks.emplace_back();
    tracks.back().Program(0, ch, programs[ch]);
  }
  return FillTo(tracks, bytes, 480, [&rng](TrackBuilder& t, int ch, size_t round) {
    const int note = 40 + ch;
    if (round % 480 == 0) t.NoteOn(round == 0 ? 0 : 1, ch, note, 100);
    t.PitchBend(round % 480 == 0 ? 0 : 1, ch, int(rng() % 16384));
    if (round % 480 == 479) t.NoteOff(0, ch, note);
  });
}

// Thousands of tracks, each a program and a note on a channel of its own
// turn; the largest count that stays under 300 KB.
std::vector<uint8_t> ManyTracks(size_t count) {
  std::vector<TrackBuilder> tracks = {Conductor(500000)};
  for (size_t k = 0; k < count; ++k) {
    const int ch = int(k % 16);
    TrackBuilder t;
    t.Program(0, ch, int(k * 37 % 128)).NoteOn(uint32_t(k % 960), ch, 40 + int(k % 40), 90)
        .NoteOff(240, ch, 40 + int(k % 40)).EndOfTrack();
    tracks.push_back(t);
  }
  tracks.front().EndOfTrack();
  return BuildSmf(tracks);
}

// The largest track count a header can declare: a short song in the first
// track and 65,534 empty chunks after it.
std::vector<uint8_t> MostTracks() {
  TrackBuilder song = Conductor(500000);
  song.Program(0, 0, 73);
  for (int k = 0; k < 8; ++k) song.NoteOn(k == 0 ? 0 : 240, 0, 60 + k, 100).NoteOff(240, 0, 60 + k);
  song.EndOfTrack();
  std::vector<TrackBuilder> tracks(65535);
  tracks.front() = song;
  return BuildSmf(tracks);
}

// Organ notes back to back, each held sixteen bars at 96 per quarter:
// the rearrangement writes its parts in every bar a note sounds in, so
// every byte of the file asks for as many bars as a held note may keep.
std::vector<uint8_t> HeldNotes(size_t bytes) {
  std::vector<TrackBuilder> tracks = {Conductor(500000), TrackBuilder()};
  tracks[1].Program(0, 0, 19);
  return FillTo(tracks, bytes, 96, [](TrackBuilder& t, int, size_t round) {
    const int roots[] = {0, 5, 7, 9};
    const int note = 48 + roots[round % 4];
    t.NoteOn(0, 0, note, 80).NoteOff(16 * 4 * 96, 0, note);
  });
}

}  // namespace

std::vector<uint8_t> LongWindNotes(size_t bytes) {
  std::vector<TrackBuilder> tracks = {Conductor(kSlowestTempo)};
  int ch = 0;
  for (int k = 0; k < 12; ++k, ++ch) {
    if (ch == 9) ++ch;
    tracks.emplace_back();
    tracks.back().Program(0, ch, 73);
  }
  // At 96 per quarter and the slowest tempo a tick lasts 175 ms: a note of
  // 337 ticks holds 58.9 s, a gap of 4 ticks 0.7 s.
  return FillTo(tracks, bytes, 96, [](TrackBuilder& t, int k, size_t round) {
    const int c = k < 9 ? k : k + 1;
    const int note = 60 + int(round % 2);
    t.NoteOn(round == 0 ? 0 : 4, c, note, 100).NoteOff(337, c, note);
  });
}

std::vector<uint8_t> LongWheelVibratoNotes(size_t bytes) {
  const int programs[] = {40, 41, 42, 48, 49, 50, 52, 56, 65, 0, 68, 73, 88, 89, 90, 22};
  std::vector<TrackBuilder> tracks = {Conductor(kSlowestTempo)};
  for (int ch = 0; ch < 16; ++ch)
    if (ch != 9) {
      tracks.emplace_back();
      tracks.back().Program(0, ch, programs[ch]);
    }
  // Past the attack (24 ticks at 96 per quarter), five wheel turns of
  // ±2000 steps; the note holds 8000 ticks.
  return FillTo(tracks, bytes, 96, [](TrackBuilder& t, int k, size_t round) {
    const int ch = k < 9 ? k : k + 1;
    t.NoteOn(round == 0 ? 0 : 2, ch, 60, 100);
    for (int b = 0; b < 5; ++b) t.PitchBend(b == 0 ? 30 : 10, ch, b % 2 ? 6192 : 10192);
    t.PitchBend(10, ch, 8192).NoteOff(7930, ch, 60);
  });
}

std::vector<THostileSong> HostileSongs() {
  return {
      {"fuzz-unit-213b", kFuzzUnit213},
      {"huge-deltas", HugeDeltas()},
      {"long-winds-4k", LongWindNotes(4000)},
      {"long-wheel-vibrato-4k", LongWheelVibratoNotes(4000)},
      {"held-notes-4k", HeldNotes(4000)},
      {"tempo-metre-storm-4k", TempoAndMetreStorm(4000)},
      {"note-every-tick-4k", NoteEveryTick(4000)},
      {"bend-storm-4k", BendStorm(4000)},
      {"long-winds-42k", LongWindNotes(42500)},
      {"tempo-metre-storm-150k", TempoAndMetreStorm(150000)},
      {"long-winds-300k", LongWindNotes(300000)},
      {"long-wheel-vibrato-300k", LongWheelVibratoNotes(300000)},
      {"note-every-tick-300k", NoteEveryTick(300000)},
      {"bend-storm-300k", BendStorm(300000)},
      {"tracks-11000", ManyTracks(11000)},
      {"tracks-65535", MostTracks()},
  };
}

std::string HostileFolder() { return std::string(VEK_SOURCE_DIR) + "/bench/hostile"; }

}  // namespace vektest
