// The MIDI event model and its file primitives, shared by every rewrite
// pass, the lyric readers, the end fade and the balance rewrite.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vek {

struct TEventoMidi {
  int64_t Tick = 0;
  uint8_t Status = 0;   // $80..$E0 with the channel cleared, $F0/$F7 SysEx, $FF meta
  uint8_t Channel = 0;  // 0..15 (9 = drums)
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;
  uint8_t MetaType = 0;
  std::vector<uint8_t> Payload;
  int32_t Order = 0;  // tie-break after Tick
};

using TArrayEventi = std::vector<TEventoMidi>;
using TTracceMidi = std::vector<TArrayEventi>;

inline bool IsNoteOn(const TEventoMidi& e) { return e.Status == 0x90 && e.Data2 > 0; }
inline bool IsNoteOff(const TEventoMidi& e) {
  return e.Status == 0x80 || (e.Status == 0x90 && e.Data2 == 0);
}

// Reads a variable-length quantity at pos (pos moves); false when incomplete.
bool ReadVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value);
void WriteVarLen(std::string& out, uint32_t value);

int CompareEvents(const TEventoMidi& a, const TEventoMidi& b);
void SortEvents(TArrayEventi& events);

bool ParseTrackEvents(const uint8_t* data, size_t size, TArrayEventi& events);
// Appends one track body (no "MTrk" header) to out; sorts the caller's array
// and moves its last end-of-track event to the end.
void WriteTrackEvents(std::string& out, TArrayEventi& events);

bool ReadMidiFileEvents(const std::string& fileName, uint16_t& division, TArrayEventi& events);
bool ReadMidiTracks(const std::string& fileName, TTracceMidi& tracks, int32_t& division);
void ConcatEvents(TArrayEventi& result, const TArrayEventi& first, const TArrayEventi& second);

// A new unique temporary file name: private temp folder + prefix + number + ext.
std::string MakeTempMidiName(const std::string& prefix, const std::string& ext);

}  // namespace vek
