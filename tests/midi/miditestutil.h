// Helpers shared by the MIDI tests: byte vectors, parsing and writing
// bodies, files in a test folder and the private temporary folder.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "midi/midicorrector.h"
#include "tests/support/midibuilder.h"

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
  vek::TEventoMidi e;
  e.Tick = tick;
  e.Status = status;
  e.Channel = ch;
  e.Data1 = d1;
  e.Data2 = d2;
  e.Order = order;
  return e;
}
inline vek::TEventoMidi Meta(int64_t tick, uint8_t type, Bytes payload = {}, int32_t order = 0) {
  vek::TEventoMidi e;
  e.Tick = tick;
  e.Status = 0xFF;
  e.MetaType = type;
  e.Payload = std::move(payload);
  e.Order = order;
  return e;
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
