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

// A meta event ($FF, end of track included) or a system event ($F0..$FE)
// as the track scan meets it; Data/Length are its data bytes, cut to the
// end of the chunk.
struct TEventoSistema {
  int64_t Tick = 0;
  uint8_t Status = 0;    // $FF, or $F0..$FE
  uint8_t MetaType = 0;  // meta events only
  const uint8_t* Data = nullptr;
  uint32_t Length = 0;
};

// Where the readers of malformed input part ways, they say so here; the
// walk is otherwise the same for every reader.
struct TTrackScanRules {
  // A data byte with no running status in force ends the track (otherwise
  // it is taken as a message without meaning and one more byte is used).
  bool DataWithoutStatusEndsTrack = false;
  // Bytes after which a variable-length quantity ends whatever its top bit
  // (0 = no limit).
  int MaxVarLenBytes = 0;
};

struct TTrackScanSink {
  // Optional; header bytes 8-13. False skips every track (the scan still
  // answers True).
  std::function<bool(uint16_t format, uint16_t tracks, uint16_t division)> Header;
  std::function<void()> TrackStart;  // optional; before each track's events
  std::function<void(const TMessaggioCanale&)> Message;
  std::function<void(const TEventoSistema&)> System;  // optional
  // Optional; the tick reached when the track ended, for whatever reason
  // (the delta before a missing status byte included).
  std::function<void(int64_t tick)> TrackEnd;
  TTrackScanRules Rules;
};

// Walks every announced "MTrk" chunk of a file, stopping quietly at the
// first chunk that is missing or of another type; damage inside a track
// ends only that track. False for an empty name, a missing file, a header
// shorter than 14 bytes or not "MThd", a file past 512 MiB, and any error
// while reading (the sink's own exceptions included). rawDivision is header
// bytes 12-13.
bool ScanMidiTracks(const std::string& fileName, const TTrackScanSink& sink,
                    uint16_t* rawDivision = nullptr);

// A variable-length quantity at pos (pos moves), kept in 32 bits; false
// when the data end first. With maxBytes above 0 the quantity ends after
// that many bytes whatever the last one's top bit.
bool LeggiVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value,
                 int maxBytes = 0);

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
// met, and the ticks per quarter (480 for 0 or SMPTE). A re-struck note
// ends the one still sounding. False (empty list, 480) when the file cannot
// be read.
bool LeggiNoteMidi(const std::string& fileName, TNoteMidiIntArray& notes, uint16_t& division,
                   const TTrackScanRules& rules = {});

// The sixteenth-note grid of the note analyses: cells of PPQ / 4 ticks (at
// least 1), enlarged so that at most 400,000 cells cover the song.
struct TGrigliaCelle {
  int64_t Cella = 1;  // ticks per cell
  int64_t Celle = 1;  // cells up to and including the one of lastEnd
  // The cells a note covers: those that begin inside it; a note too short
  // to hold a cell's beginning takes the cell of its start. Never past the
  // last cell.
  void CelleDellaNota(int64_t start, int64_t end, int64_t& first, int64_t& last) const;
};
TGrigliaCelle GrigliaCelle(uint16_t ppq, int64_t lastEnd);

// The candidate with the highest mean pitch, accepted only when it sounds a
// single note in at least 85 % of the stretches where it sounds; -1 when
// none is accepted. Channel 9 is never chosen.
int32_t RilevaCanaleMelodia(const std::string& fileName, const std::vector<int32_t>& candidates);

// Gain factor per channel bringing each playing channel's mean note-on
// velocity towards the mean of all playing channels (clamped to 0.8..1.3
// on the drum channel, 0.7..1.5 elsewhere). Never fails: the factors it
// cannot compute are 1.0.
TGainCanaliArray GuadagniCanali(const std::string& fileName, const TCanaliInfoArray& info);

// The bars of a song: start, length and metre of each, and its pickup.
struct TMappaBattute {
  int32_t PPQ = 480;                     // 480 for a division of 0 or SMPTE
  std::vector<int64_t> Inizi;            // bar starts, the first at 0
  std::vector<int64_t> Lunghezze;        // bar lengths, each above 0
  std::vector<int32_t> Numeratori;       // 1..255
  std::vector<int32_t> EspDenominatori;  // denominator as a power of two, 0..6
  int64_t Anacrusi = 0;                  // pickup length (bar 0), 0 = none
  bool Regolare = true;  // no pickup and every bar like the first
};

// Most bars a map holds, whatever end is asked for.
constexpr int32_t kMaxBattute = 20000;

// Builds the bars up to the later of minEndTick and the tick after the
// file's last channel or meta event, taking the time signatures from the
// file and, when the metre never changes, a pickup from the low notes.
// False leaves the empty map.
bool CostruisciMappaBattute(const std::string& fileName, TMappaBattute& map, int64_t minEndTick);

// The earliest valid time signature (the first read among equal ticks);
// 4/4 and False when there is none or the file cannot be read.
bool LeggiPrimaFirma(const std::string& fileName, int32_t& numerator, int32_t& denominatorPower);

// PPQ * 4 * numerator / 2^power; 0 for a PPQ or numerator below 1 or a
// power outside 0..6.
int64_t DurataBattuta(int32_t ppq, int32_t numerator, int32_t denominatorPower);

// The metre to write for a bar of the given length under the given metre.
void AdattaMetro(int32_t ppq, int64_t length, int32_t numerator, int32_t denominatorPower,
                 int32_t& outNumerator, int32_t& outDenominatorPower);

// Beats per bar: compound metres count dotted beats, whole quarters count
// quarters, else the numerator; at least 1.
int32_t MovimentiBattuta(int32_t ppq, int64_t barLength, int32_t numerator,
                         int32_t denominatorPower);

// The last bar starting at or before the tick (the last bar past the end);
// -1 for an empty list or a tick before the first start.
int32_t IndiceBattuta(const std::vector<int64_t>& starts, int64_t tick);

// Whether the 0-based channel is in the list.
bool CanaleInElenco(uint8_t channel, const std::vector<int32_t>& list);

}  // namespace vek
