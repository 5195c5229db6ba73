// Songs written with absolute ticks for the tests of the rewrite passes:
// channel messages and meta events listed in any order, put in time order
// per track (events of a shared tick keep the order given) and built into
// a file with the test MIDI builder.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/midibuilder.h"

namespace vektest {

struct At {
  int64_t tick;
  int status;  // $80, $90, $B0, $C0, or $FF for a meta event of type d1
  int ch = 0;
  int d1 = 0;
  int d2 = 0;
  std::string text = {};  // a meta event's data
};
using Events = std::vector<At>;

inline At On(int64_t t, int ch, int note, int vel = 100) { return {t, 0x90, ch, note, vel}; }
inline At Off(int64_t t, int ch, int note) { return {t, 0x80, ch, note, 0}; }
inline At Cc(int64_t t, int ch, int cc, int value) { return {t, 0xB0, ch, cc, value}; }
inline At Pc(int64_t t, int ch, int program) { return {t, 0xC0, ch, program, 0}; }
inline At MetaAt(int64_t t, int type, const std::string& data) { return {t, 0xFF, 0, type, 0, data}; }

inline Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline TrackBuilder Track(Events ev) {
  std::stable_sort(ev.begin(), ev.end(), [](const At& a, const At& b) { return a.tick < b.tick; });
  TrackBuilder t;
  int64_t now = 0;
  for (const At& e : ev) {
    const uint32_t d = uint32_t(e.tick - now);
    now = e.tick;
    switch (e.status) {
      case 0x90: t.NoteOn(d, e.ch, e.d1, e.d2); break;
      case 0x80: t.NoteOff(d, e.ch, e.d1); break;
      case 0xB0: t.Control(d, e.ch, e.d1, e.d2); break;
      case 0xFF: t.Meta(d, e.d1, e.text); break;
      default: t.Program(d, e.ch, e.d1); break;
    }
  }
  return t.EndOfTrack();
}

// One track per list, format 1.
inline std::vector<uint8_t> Song(const std::vector<Events>& tracks, int division = 480) {
  std::vector<TrackBuilder> built;
  for (const Events& e : tracks) built.push_back(Track(e));
  SmfOptions opt;
  opt.division = division;
  return BuildSmf(built, opt);
}

}  // namespace vektest
