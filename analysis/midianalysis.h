// Channel analysis of MIDI files: which channels play, their first
// programs, and which channel carries the melody. The analyses read files
// with a light scanner of their own (no event model): every call opens the
// file anew and keeps nothing between calls.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vek {

struct TCanaleInfo {
  bool HasNotes = false;      // a note-on with velocity above 0 somewhere
  int32_t FirstProgram = -1;  // first program change in file order, -1 none
};
using TCanaliInfoArray = std::array<TCanaleInfo, 16>;
// One gain factor per channel, 1.0 meaning unchanged.
using TGainCanaliArray = std::array<double, 16>;

// Largest note list one read may hold (about 200 MB of notes): a crafted
// file of three-byte running-status note-ons would otherwise ask for
// gigabytes. A reader past it fails as if memory had run out.
constexpr size_t kMaxAnalysisNotes = 8'000'000;

// A channel message as the track scan hands it to a reader.
struct TMessaggioCanale {
  int64_t Tick = 0;    // absolute, from the start of its track
  uint8_t Kind = 0;    // high nibble of the status: $80..$E0
  uint8_t Channel = 0; // low nibble of the status
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;   // 0 for program change and channel pressure
};

struct TTrackScanSink {
  std::function<void()> TrackStart;  // optional; before each track's events
  std::function<void(const TMessaggioCanale&)> Message;
};

// Walks every announced "MTrk" chunk of a file, stopping quietly at the
// first chunk that is missing or of another type; damage inside a track
// ends only that track. False for an empty name, a missing file, a header
// shorter than 14 bytes or not "MThd", a file past 512 MiB, and any error
// while reading (the sink's own exceptions included). rawDivision is header
// bytes 12-13.
bool ScanMidiTracks(const std::string& fileName, const TTrackScanSink& sink,
                    uint16_t* rawDivision = nullptr);

// A variable-length quantity at pos (pos moves), kept in 32 bits however
// many bytes it has; false when the data end first.
bool LeggiVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value);

// A tick count written for 480 ticks per quarter at the file's resolution
// (0 counts as 480), at least 1.
int64_t ScalaTick(int64_t ticks480, uint16_t division);

// The General MIDI family 0..14 of a program: blocks of eight programs,
// except that 64..79 (reeds and pipes) are one family; -1 outside 0..127.
int32_t FamigliaGM(int32_t program);

// Fills info (reset first). True when the header was valid, however many
// tracks were read; after False the entries are not to be used.
bool LeggiInfoCanali(const std::string& fileName, TCanaliInfoArray& info);

struct TNotaMidiInt {
  int64_t Inizio = 0;
  int64_t Fine = -1;  // -1 while no end was read
  uint8_t Canale = 0;
  uint8_t Nota = 0;
  uint8_t Velocita = 0;
};
using TNoteMidiIntArray = std::vector<TNotaMidiInt>;

// Every note of the file, track after track in the order the note-ons were
// met, and the ticks per quarter (480 for 0 or SMPTE). False (empty list,
// 480) when the file cannot be read.
bool LeggiNoteMidi(const std::string& fileName, TNoteMidiIntArray& notes, uint16_t& division);

// The candidate with the highest mean pitch, accepted only when it sounds a
// single note in at least 85 % of the stretches where it sounds; -1 when
// none is accepted. Channel 9 is never chosen.
int32_t RilevaCanaleMelodia(const std::string& fileName, const std::vector<int32_t>& candidates);

}  // namespace vek
