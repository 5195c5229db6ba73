// Helpers shared by the MIDI tests: byte vectors, parsing and writing
// bodies, files in a test folder and the private temporary folder.
#pragma once
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "midi/midicorrector.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

namespace vektest {

using Bytes = std::vector<uint8_t>;

inline vek::TArrayEventi ParseBody(const Bytes& body) {
  vek::TArrayEventi ev;
  vek::ParseTrackEvents(body.data(), body.size(), ev);
  return ev;
}

inline Bytes WriteBody(vek::TArrayEventi ev) {
  std::string out;
  vek::WriteTrackEvents(out, ev);
  return Bytes(out.begin(), out.end());
}

inline Bytes ReadBytes(const std::string& path) {
  auto s = vek::ReadWholeFile(path);
  return s ? Bytes(s->begin(), s->end()) : Bytes{};
}

// A channel message, meta or end-of-track built in memory.
inline vek::TEventoMidi Ev(int64_t tick, uint8_t status, uint8_t ch, uint8_t d1, uint8_t d2,
                           int32_t order = 0) {
  return vek::ChannelEvent(tick, status, ch, d1, d2, order);
}
inline vek::TEventoMidi Meta(int64_t tick, uint8_t type, Bytes payload = {}, int32_t order = 0) {
  return vek::MetaEvent(tick, type, std::move(payload), order);
}

// The velocities of ch's note-ons (velocity above 0), in array order.
inline std::vector<int> Velocities(const vek::TArrayEventi& events, int ch) {
  std::vector<int> v;
  for (const auto& e : events)
    if (vek::IsNoteOn(e) && e.Channel == ch) v.push_back(e.Data2);
  return v;
}

// Files currently in the process's private temporary folder.
inline std::vector<std::string> PrivateFiles() {
  std::vector<std::string> names;
  for (auto& d : std::filesystem::directory_iterator(vek::PrivateTempFolder()))
    names.push_back(d.path().filename().string());
  return names;
}

// The tracks of a file as ReadMidiTracks gives them (empty on failure).
inline vek::TTracceMidi Tracks(const std::string& path) {
  vek::TTracceMidi t;
  int32_t div = 0;
  vek::ReadMidiTracks(path, t, div);
  return t;
}

}  // namespace vektest

namespace vektest {

// "tick ch status d1 d2" for channel messages, "tick meta TT [payload]" for
// metas: compact, readable comparisons of a whole track.
inline std::string Describe(const vek::TEventoMidi& e) {
  char buf[64];
  if (e.Status == 0xFF) {
    std::string s = std::to_string(e.Tick) + " meta " + std::to_string(e.MetaType);
    for (uint8_t b : e.Payload) s += " " + std::to_string(b);
    return s;
  }
  if (e.Status >= 0xF0) return std::to_string(e.Tick) + " sys " + std::to_string(e.Status);
  std::snprintf(buf, sizeof buf, "%lld %X%X %d %d", (long long)e.Tick, e.Status >> 4, e.Channel,
                e.Data1, e.Data2);
  return buf;
}

inline std::vector<std::string> Describe(const vek::TArrayEventi& track) {
  std::vector<std::string> out;
  for (const auto& e : track) out.push_back(Describe(e));
  return out;
}

// Per channel and key: the note-ons no note-off has matched after the
// track's last event, each note-off matching one (a note-off of a key with
// none open changes nothing).
inline std::map<int, int> OpenNotes(const vek::TArrayEventi& track) {
  std::map<int, int> open;
  for (const auto& e : track) {
    const int key = (e.Channel & 15) * 128 + (e.Data1 & 127);
    if (vek::IsNoteOn(e))
      ++open[key];
    else if (vek::IsNoteOff(e) && open[key] > 0)
      --open[key];
  }
  return open;
}

// How many note-ons are left unmatched after the song's last event:
// OpenNotes over the tracks merged in tick order. It counts note-ons, not
// voices: a synthesiser ends every strike of a key at that key's next
// note-off, so two note-ons and one note-off count 1 here and leave no
// voice sounding. A count of 0 is what a song must reach, as then no
// voice is left either.
inline int64_t SoundingAtEnd(const vek::TTracceMidi& tracks) {
  vek::TArrayEventi all;
  for (const auto& t : tracks)
    for (const auto& e : t)
      if (vek::IsNoteOn(e) || vek::IsNoteOff(e)) all.push_back(e);
  std::stable_sort(all.begin(), all.end(),
                   [](const vek::TEventoMidi& a, const vek::TEventoMidi& b) { return a.Tick < b.Tick; });
  int64_t total = 0;
  for (const auto& [key, n] : OpenNotes(all)) total += n;
  return total;
}

// Runs a file pass on tracks built in code; the tracks it wrote (empty when
// it answered False). The output file is deleted.
template <class Pass>
vek::TTracceMidi RunPassOn(Pass pass, const std::vector<TrackBuilder>& tracks,
                           SmfOptions opt = {}, bool* answered = nullptr) {
  TempDir dir;
  auto in = WriteFixture(dir.File("in.mid"), BuildSmf(tracks, opt));
  std::string out;
  bool ok = pass(in, out);
  if (answered) *answered = ok;
  if (!ok) return {};
  vek::TTracceMidi t;
  vek::TMidiHeader h;
  auto bytes = vek::ReadWholeFile(out).value_or("");
  size_t pos = 14;
  if (vek::ReadMidiHeader(bytes, h)) vek::ReadTrackChunks(bytes, pos, h.TrackCount, t);
  vek::DeleteFileIfExists(out);
  return t;
}

}  // namespace vektest
