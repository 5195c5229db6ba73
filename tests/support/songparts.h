// Songs for the channel-analysis tests, written as parts with absolute
// ticks: melodies, chords, bass and drums at 480 ticks per quarter.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/rearrangement/events.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

namespace vektest {

struct PartNote {
  int64_t on = 0;
  int64_t off = -1;  // -1: no note-off at all
  int ch = 0;
  int key = 60;
  int vel = 90;
};
using Part = std::vector<PartNote>;

inline Part operator+(Part a, const Part& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// count single notes, one every `step` ticks from `start`, each `length`
// long, walking up and down five keys from `key`.
inline Part Melody(int ch, int count, int key = 72, int64_t start = 0, int64_t length = 480,
                   int64_t step = 480) {
  Part p;
  for (int k = 0; k < count; ++k)
    p.push_back({start + k * step, start + k * step + length, ch, key + k % 5});
  return p;
}

// count three-note chords, one a beat.
inline Part Chords(int ch, int count, int root = 48, int64_t start = 0) {
  Part p;
  for (int k = 0; k < count; ++k)
    for (int i : {0, 4, 7}) p.push_back({start + k * 480, start + k * 480 + 480, ch, root + i});
  return p;
}

// A short note inside each of the first `count` notes of a one-beat
// melody from tick 0, from 130 to 190 ticks into the beat: it holds no
// start of a quarter-beat cell and doubles only the cell of its beginning.
inline Part GraceNotes(int ch, int count) {
  Part p;
  for (int k = 0; k < count; ++k) p.push_back({k * 480 + 130, k * 480 + 190, ch, 60});
  return p;
}

// One track: the program changes at tick 0, then every note-on and
// note-off in time order, note-offs first on a shared tick.
inline TrackBuilder PartTrack(const Part& notes, const std::vector<std::pair<int, int>>& programs = {}) {
  struct Ev {
    int64_t tick;
    bool on;
    PartNote n;
  };
  std::vector<Ev> ev;
  for (const PartNote& n : notes) {
    ev.push_back({n.on, true, n});
    if (n.off >= 0) ev.push_back({n.off, false, n});
  }
  std::stable_sort(ev.begin(), ev.end(), [](const Ev& a, const Ev& b) {
    return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
  });
  TrackBuilder t;
  for (auto [ch, program] : programs) t.Program(0, ch, program);
  int64_t now = 0;
  for (const Ev& e : ev) {
    const uint32_t delta = uint32_t(e.tick - now);
    if (e.on) t.NoteOn(delta, e.n.ch, e.n.key, e.n.vel);
    else t.NoteOff(delta, e.n.ch, e.n.key);
    now = e.tick;
  }
  return t.EndOfTrack();
}

inline std::vector<uint8_t> PartSong(const Part& notes,
                                     const std::vector<std::pair<int, int>>& programs = {}) {
  return BuildSmf({PartTrack(notes, programs)});
}

// The tracks written to a file and read back by the rearrangement's reader.
inline vek::TTracceR ReadTracksR(const std::vector<TrackBuilder>& tracks) {
  TempDir dir;
  const std::string path = WriteFixture(dir.File("song.mid"), BuildSmf(tracks));
  uint16_t format = 0, ppq = 0;
  vek::TTracceR out;
  EXPECT_TRUE(vek::LeggiTracceR(path, format, ppq, out));
  return out;
}

inline vek::TTracceR ReadTracksR(const Part& notes,
                                 const std::vector<std::pair<int, int>>& programs = {}) {
  return ReadTracksR({PartTrack(notes, programs)});
}

}  // namespace vektest
