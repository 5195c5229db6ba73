// Fixtures of the family-corrections tests: one channel's events written
// at absolute ticks, and compact lines of what a channel holds afterwards.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "midi/midicorrector.h"
#include "tests/support/midibuilder.h"

namespace vektest {

// One channel message at an absolute tick (status with the channel cleared).
struct Abs {
  int64_t tick;
  int status;
  int d1, d2;
};

// One case of a table: a channel with a program, its events, and the lines
// the channel holds afterwards.
struct ProgramCase {
  const char* name;
  int program;
  std::vector<Abs> in;
  std::vector<std::string> want;
};

// A track: the channel's program at tick 0 (none for a negative program),
// then the events in the order given (their ticks must not fall).
inline TrackBuilder ChannelTrack(int ch, int program, const std::vector<Abs>& events) {
  TrackBuilder t;
  if (program >= 0) t.Program(0, ch, program);
  int64_t now = 0;
  for (const Abs& e : events) {
    const uint32_t delta = uint32_t(e.tick - now);
    now = e.tick;
    t.Raw(delta, {uint8_t(e.status | ch), uint8_t(e.d1), uint8_t(e.d2)});
  }
  t.EndOfTrack();
  return t;
}

// "tick SS d1 d2" (status in hex, channel left out) for the events of ch
// that match: notes only, or every channel message but program changes.
inline std::vector<std::string> ChannelLines(const vek::TArrayEventi& track, int ch,
                                             bool notesOnly) {
  std::vector<std::string> out;
  for (const auto& e : track) {
    if (!vek::IsChannelMessage(e) || e.Channel != ch || e.Status == 0xC0) continue;
    if (notesOnly && e.Status != 0x80 && e.Status != 0x90) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld %X %d %d", (long long)e.Tick, e.Status, e.Data1, e.Data2);
    out.push_back(buf);
  }
  return out;
}

inline std::vector<std::string> NoteLines(const vek::TArrayEventi& track, int ch) {
  return ChannelLines(track, ch, true);
}

}  // namespace vektest
