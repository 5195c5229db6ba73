// Notes of a channel for the family sub-pass tests: written as a list,
// read back as a list.
#pragma once
#include <string>
#include <vector>

#include "midi/family/types.h"
#include "tests/family/invariants.h"
#include "tests/midi/miditestutil.h"

namespace vektest {

// 1 tick = 1 ms at 480 ticks per quarter.
inline const vek::TTempoMap kMsTempo{{0}, {480000}};

struct TestNote {
  int64_t On;
  int Pitch;
  int64_t Off;
  int Velocity = 100;
};

inline void AddNotes(vek::TArrayEventi& t, int ch, const std::vector<TestNote>& notes) {
  // Distinct Order keys: events of one tick keep the order written.
  for (const TestNote& n : notes) {
    t.push_back(Ev(n.On, 0x90, uint8_t(ch), uint8_t(n.Pitch), uint8_t(n.Velocity), int32_t(t.size())));
    t.push_back(Ev(n.Off, 0x80, uint8_t(ch), uint8_t(n.Pitch), 0, int32_t(t.size())));
  }
  vek::SortEvents(t);
}

// Evenly spaced notes: pitches from start, step ms apart, each length long.
inline std::vector<TestNote> Spaced(const std::vector<int>& pitches, int64_t step, int64_t length,
                                    int64_t start = 0) {
  std::vector<TestNote> notes;
  for (size_t i = 0; i < pitches.size(); ++i)
    notes.push_back({start + int64_t(i) * step, pitches[i], start + int64_t(i) * step + length});
  return notes;
}

// Each note-on of ch with the first later note-off of its key: "on pitch
// off vel" (off −1 when none), in array order of the note-ons.
inline std::vector<std::string> NotesOf(const vek::TArrayEventi& t, int ch) {
  std::vector<std::string> out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!vek::IsNoteOn(t[i]) || t[i].Channel != ch) continue;
    int64_t off = -1;
    for (size_t j = i + 1; j < t.size() && off < 0; ++j)
      if (t[j].Channel == ch && t[j].Data1 == t[i].Data1 && (vek::IsNoteOff(t[j]) || vek::IsNoteOn(t[j])))
        off = vek::IsNoteOff(t[j]) ? t[j].Tick : -2;
    out.push_back(std::to_string(t[i].Tick) + " " + std::to_string(t[i].Data1) + " " +
                  std::to_string(off) + " " + std::to_string(t[i].Data2));
  }
  return out;
}

// A file track of channel messages at absolute ticks (sorted here), with
// a tempo of 480000 (1 tick = 1 ms at 480 ticks per quarter) at its start.
inline TrackBuilder MsTrack(vek::TArrayEventi events) {
  vek::SortEvents(events);
  TrackBuilder t;
  t.Tempo(0, 480000);
  int64_t now = 0;
  for (const auto& e : events) {
    const uint32_t delta = uint32_t(e.Tick - now);
    now = e.Tick;
    if (e.Status == 0xFF)
      t.Meta(delta, e.MetaType, std::string(e.Payload.begin(), e.Payload.end()));
    else if (e.Status == 0xC0)
      t.Raw(delta, {uint8_t(e.Status | e.Channel), e.Data1});
    else
      t.Raw(delta, {uint8_t(e.Status | e.Channel), e.Data1, e.Data2});
  }
  t.EndOfTrack();
  return t;
}

// Runs a sub-pass on a copy of the track and checks the family invariants
// between the two; answers the copy.
template <class Pass>
vek::TArrayEventi Checked(const vek::TArrayEventi& in, Pass pass) {
  vek::TArrayEventi out = in;
  pass(out);
  ExpectFamilyInvariants({in}, {out});
  return out;
}

inline vek::TChannelMask MaskOf(std::initializer_list<int> channels) {
  vek::TChannelMask m{};
  for (int c : channels) m[size_t(c)] = true;
  return m;
}

}  // namespace vektest
