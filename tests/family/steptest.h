// Small builders for the tests of single family-correction steps: tracks
// written as event lists, bends given as offsets from the centre.
#pragma once
#include <string>
#include <vector>

#include "midi/family/toolkit.h"
#include "tests/midi/miditestutil.h"

namespace vektest {

inline vek::TEventoMidi Bend(int64_t tick, int ch, int offset) {
  const int v = std::clamp(offset + 8192, 0, 16383);
  return Ev(tick, 0xE0, uint8_t(ch), uint8_t(v & 127), uint8_t(v >> 7));
}
inline vek::TEventoMidi On(int64_t tick, int ch, int pitch, int vel = 100) {
  return Ev(tick, 0x90, uint8_t(ch), uint8_t(pitch), uint8_t(vel));
}
inline vek::TEventoMidi Off(int64_t tick, int ch, int pitch) {
  return Ev(tick, 0x80, uint8_t(ch), uint8_t(pitch), 0);
}
inline vek::TEventoMidi Cc(int64_t tick, int ch, int cc, int value) {
  return Ev(tick, 0xB0, uint8_t(ch), uint8_t(cc), uint8_t(value));
}
// Data entry of the bend range (registered parameter 0/0).
inline std::vector<vek::TEventoMidi> RangeRpn(int64_t tick, int ch, int semitones) {
  return {Cc(tick, ch, 101, 0), Cc(tick, ch, 100, 0), Cc(tick, ch, 6, semitones)};
}

// Events in the given order, each Order its position (as a parsed track).
inline vek::TArrayEventi Track(std::vector<vek::TEventoMidi> events) {
  for (size_t i = 0; i < events.size(); ++i) events[i].Order = int32_t(i);
  return events;
}
inline vek::TArrayEventi Join(std::vector<std::vector<vek::TEventoMidi>> parts) {
  vek::TArrayEventi all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return Track(std::move(all));
}

// The offsets of ch's bends, in track order.
inline std::vector<int> BendOffsets(const vek::TArrayEventi& track, int ch) {
  std::vector<int> out;
  for (const auto& e : track)
    if (vek::IsPitchBend(e) && e.Channel == ch) out.push_back(vek::BendOffset(e));
  return out;
}

inline vek::TChannelMask Only(int ch) {
  vek::TChannelMask m{};
  m[size_t(ch)] = true;
  return m;
}

// Notes of a track as "tick pitch" pairs of ch's note-ons and note-offs.
inline std::vector<std::string> Notes(const vek::TArrayEventi& track, int ch) {
  std::vector<std::string> out;
  for (const auto& e : track)
    if (e.Channel == ch && (vek::IsNoteOn(e) || vek::IsNoteOff(e)))
      out.push_back(std::to_string(e.Tick) + (vek::IsNoteOn(e) ? " on " : " off ") +
                    std::to_string(e.Data1));
  return out;
}

}  // namespace vektest
