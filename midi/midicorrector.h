// The MIDI event model and its file primitives, shared by every rewrite
// pass, the lyric readers, the end fade and the balance rewrite.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

struct TEventoMidi {
  int64_t Tick = 0;
  uint8_t Status = 0;   // $80..$E0 with the channel cleared, $F0/$F7 SysEx, $FF meta
  uint8_t Channel = 0;  // 0..15 (9 = drums)
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;
  uint8_t MetaType = 0;
  // Which rewrite step made the event (0: read from the file). Never
  // written to a file; it survives sorts and renumbering of Order, so a
  // later step can leave alone what an earlier one generated.
  uint8_t Origin = 0;
  std::vector<uint8_t> Payload;
  int32_t Order = 0;  // tie-break after Tick
};

using TArrayEventi = std::vector<TEventoMidi>;
using TTracceMidi = std::vector<TArrayEventi>;

inline bool IsNoteOn(const TEventoMidi& e) { return e.Status == 0x90 && e.Data2 > 0; }
inline bool IsNoteOff(const TEventoMidi& e) {
  return e.Status == 0x80 || (e.Status == 0x90 && e.Data2 == 0);
}
inline bool IsChannelMessage(const TEventoMidi& e) { return e.Status >= 0x80 && e.Status < 0xF0; }
inline bool IsControlChange(const TEventoMidi& e, int controller) {
  return e.Status == 0xB0 && e.Data1 == controller;
}
inline bool IsEndOfTrack(const TEventoMidi& e) { return e.Status == 0xFF && e.MetaType == 0x2F; }

// The microseconds per quarter note that the data of a set-tempo meta event
// state: exactly three bytes, big-endian. 0 when they state no tempo: any
// other length, or the value 0 (FluidSynth's player would play everything
// after it at once). Such an event is no tempo anywhere: the byte
// preparation drops it from the file FluidSynth plays, the track writer
// never writes it and every reader of the tempo map passes over it, so the
// tempo before it stands.
constexpr int32_t TempoOfMetaData(const uint8_t* data, size_t size) {
  return size == 3 ? int32_t(data[0]) << 16 | int32_t(data[1]) << 8 | int32_t(data[2]) : 0;
}
// The same rule on an event: 0 for anything but a set-tempo meta event
// that states a tempo.
inline int32_t TempoOf(const TEventoMidi& e) {
  if (e.Status != 0xFF || e.MetaType != 0x51) return 0;
  return TempoOfMetaData(e.Payload.data(), e.Payload.size());
}

// Events made by the passes.
TEventoMidi ChannelEvent(int64_t tick, uint8_t status, uint8_t channel, uint8_t data1,
                         uint8_t data2, int32_t order = 0);
TEventoMidi MetaEvent(int64_t tick, uint8_t type, std::vector<uint8_t> payload,
                      int32_t order = 0);
// Removes the events whose flag is set; the others keep their order.
void RemoveMarkedEvents(TArrayEventi& track, const std::vector<char>& marked);

// Largest MIDI file any reader or pass accepts.
constexpr uint64_t kMaxMidiFileBytes = 512ull << 20;
// Largest number of events one read may hold (a file, or one track). Two
// bytes of running-status data become an event of about 48 bytes, so a
// crafted file at the size limit would otherwise ask for gigabytes.
constexpr size_t kMaxMidiEvents = 8'000'000;

// What a pass that draws curves or adds notes may generate on a file that
// holds `held` events: a few times what the song holds, plus room for the
// curves of a short song's long notes, and never so much that a reader
// would refuse the result. A song's events, not its length in time, set
// the figure: a huge delta or the slowest tempo cannot make a few hundred
// bytes into megabytes.
constexpr int64_t kGeneratedPerHeldEvent = 2;
constexpr int64_t kGeneratedFloor = 32768;
int64_t GeneratedEventAllowance(size_t held);

// Generated events of one run are counted against this budget.
struct TEventBudget {
  int64_t Left = 0;
  // True (and the events are counted) when n more events fit.
  bool Take(int64_t n) {
    if (n < 0 || n > Left) return false;
    Left -= n;
    return true;
  }
};

// The longest variable-length quantity any reader here takes: four bytes,
// as FluidSynth's reader. A longer one is damage, read alike by every
// reader: the track ends before it, as at a cut; read on, its fifth byte
// would be taken by one reader for part of the number and by another for
// the next event, and the notes after it would play at other times.
constexpr int kMaxVarLenBytes = 4;
// Reads a variable-length quantity at pos (pos moves); false when
// incomplete or longer than kMaxVarLenBytes.
bool ReadVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value);
// Running status as every reader and writer here reads it: a status byte
// is its event's own status, and a channel status (0x80-0xEF) becomes the
// running status; a data byte where the status stands takes the running
// status (0: none yet). Meta and SysEx events leave the running status as
// it was: a channel event written without its status byte after a lyric
// continues the channel status before the lyric. FluidSynth's reader takes
// such a data byte for part of a system event instead, so every file
// written here has every status byte written out.
constexpr uint8_t EventStatus(uint8_t first, uint8_t& running) {
  if (first < 0x80) return running;
  if (first < 0xF0) running = first;
  return first;
}

// Fewest 7-bit groups; values above $0FFFFFFF take a fifth byte, which no
// reader here takes back. None is ever written: WriteTrackEvents shortens
// deltas to four bytes, and a payload read holds fewer bytes than a
// four-byte length counts.
void WriteVarLen(std::string& out, uint32_t value);

int CompareEvents(const TEventoMidi& a, const TEventoMidi& b);
// The project's one event sort: by Tick, then Order. Not stable; where
// events equal in both keys end up is fixed by its partition steps.
void SortEvents(TArrayEventi& events);

// Parses one track body. False only when the track holds more than
// maxEvents events or memory runs out (events then holds what was read).
bool ParseTrackEvents(const uint8_t* data, size_t size, TArrayEventi& events);
bool ParseTrackEvents(const uint8_t* data, size_t size, TArrayEventi& events, size_t maxEvents);
// Appends one track body (no "MTrk" header) to out; sorts the caller's array
// and moves its last end-of-track event to the end. Any other end-of-track
// is not written: a reader stops at the first.
void WriteTrackEvents(std::string& out, TArrayEventi& events);
// Appends "MTrk", the body length and the body written by WriteTrackEvents.
void WriteTrackChunk(std::string& out, TArrayEventi& events);

// The whole file merged, track after track, unsorted. Order is chunk ×
// 1000000 + index while that is exact (under a million events per track,
// keys within 32 bits); otherwise every event's Order is its position in
// the merged array, which keeps the same sorted order. A file past
// kMaxMidiEvents answers False.
bool ReadMidiFileEvents(const std::string& fileName, uint16_t& division, TArrayEventi& events);
bool ReadMidiTracks(const std::string& fileName, TTracceMidi& tracks, int32_t& division);
void ConcatEvents(TArrayEventi& result, const TArrayEventi& first, const TArrayEventi& second);

// A new unique temporary file name: private temp folder + prefix + process
// id + "_" + milliseconds + "_" + counter + ext. Neither tested nor created;
// "" (no file can be made there) when no private folder can be made.
std::string MakeTempMidiName(const std::string& prefix, const std::string& ext);

// ---- Whole-file helpers shared by the readers and the passes ----

// The 14 header bytes of a MIDI file, taken as they stand.
struct TMidiHeader {
  std::string Bytes;        // the first 14 bytes, copied unchanged to outputs
  uint16_t TrackCount = 0;  // bytes 10-11
  uint16_t Division = 0;    // bytes 12-13, raw (0 or bit 15 set: not ticks)
};
// False when fewer than 14 bytes or not "MThd".
bool ReadMidiHeader(std::string_view file, TMidiHeader& header);
// 480 for a division of 0 or an SMPTE division, else the division.
uint16_t TicksDivision(uint16_t rawDivision);

// Reads count track chunks starting at pos into tracks (one element each).
// Chunks of other kinds are stepped over: they are not tracks. A length
// with its top bit set is taken for no length: such a track ends after its
// end-of-track event, and after another chunk stated so no track is found.
// False when a track is missing, on a track that does not parse, or past
// kMaxMidiEvents in all.
bool ReadTrackChunks(std::string_view file, size_t& pos, int count, TTracceMidi& tracks);

// As ReadTrackChunks, the declared tracks that are there: False only past
// kMaxMidiEvents in all or when memory runs out.
bool ReadTracksPresent(std::string_view file, size_t pos, int count, TTracceMidi& tracks);

// One event of a track as ReadTracksPresent reads it, its payload left in
// place in the file's bytes.
struct TTrackEventView {
  int Track = 0;        // 0-based, among the tracks read
  int64_t Tick = 0;
  uint8_t Status = 0;   // as TEventoMidi: the channel cleared, $F0/$F7, $FF
  uint8_t Channel = 0;
  uint8_t MetaType = 0;
  uint8_t Data1 = 0, Data2 = 0;
  std::string_view Payload;  // meta and SysEx data
};
// Hands visit every event ReadTracksPresent would read, in file order,
// without building the tracks: for a reader that wants a few kinds of
// events of the song as it plays and not the song (the window's lyric
// scan). The same tracks and the same events, so what it finds is what
// the song plays.
void VisitTracksPresent(std::string_view file, size_t pos, int count,
                        const std::function<void(const TTrackEventView&)>& visit);

// The header and every declared track of a file, with ReadTrackChunks's
// rules; no rule on the division.
bool ReadTrackFile(const std::string& fileName, TMidiHeader& header, TTracceMidi& tracks);
// A new file (created exclusively) holding the header bytes unchanged and
// every track written by WriteTrackChunk.
bool WriteTrackFile(const std::string& fileName, const TMidiHeader& header, TTracceMidi& tracks);
// WriteTrackFile into a new MakeTempMidiName(prefix, ".mid"); True with
// outFile naming it, or False with no file left and outFile untouched.
bool WriteTempTrackFile(const std::string& prefix, const TMidiHeader& header,
                        TTracceMidi& tracks, std::string& outFile);

// A digest of the channel events a reading of a song holds: each track
// begun, then each channel event (status with its channel, data bytes, one
// byte events with a second of 0) at its tick, in file order. Two readings
// of one digest play the same events at the same ticks, track by track;
// 64 bits of mixing leave a chance agreement of two different readings out
// of account.
class TChannelEventDigest {
 public:
  void BeginTrack() { Mix(uint64_t(1) << 40 | ++tracks_); }
  void Event(int64_t tick, uint8_t status, uint8_t data1, uint8_t data2) {
    Mix(uint64_t(tick));
    Mix(uint64_t(status) << 16 | uint64_t(data1) << 8 | data2);
  }
  uint64_t Value() const { return h_; }

 private:
  void Mix(uint64_t v) {
    h_ = (h_ ^ v) * 0x9E3779B97F4A7C15ull;
    h_ ^= h_ >> 29;
  }
  uint64_t h_ = 0;
  uint64_t tracks_ = 0;
};

// A reading of a whole song in brief: what decides which notes play and how
// long the song lasts.
struct TMidiReadingDigest {
  uint64_t Events = 0;  // TChannelEventDigest::Value
  int64_t Ticks = 0;    // the song's last tick
  bool Notes = false;   // a note-on of a velocity above 0
  bool operator==(const TMidiReadingDigest&) const = default;
};

// Our reading of a file in brief: the tracks the header declares, found as
// ReadTracksPresent finds them, each ended at its end-of-track event; the
// last tick is that of the latest event read. One walk, no allocation.
// False when the bytes start no MIDI file.
bool DigestMidiFile(std::string_view file, TMidiReadingDigest& digest);

// False when a reader would refuse the file for its size: larger than
// kMaxMidiFileBytes, or a MIDI file holding more than kMaxMidiEvents events
// in its declared tracks. A file under 16 MB is judged by its size alone;
// whether the bytes make a MIDI file is left to the reader.
bool MidiFileWithinReadLimits(const std::string& fileName);
// Reads a whole MIDI file within kMaxMidiFileBytes; false when it cannot.
bool ReadMidiFileBytes(const std::string& fileName, std::string& bytes);
// Creates a new file exclusively with the bytes; false (nothing left) on failure.
bool WriteNewMidiFile(const std::string& fileName, std::string_view bytes);

// ---- The per-track pass frame ----

enum class TDivisionRule {
  Default480,  // 0 or SMPTE counts as 480
  Refuse,      // 0 or SMPTE fails the pass before any output exists
};

struct TTrackPassSpec {
  std::string Prefix;  // output name: MakeTempMidiName(Prefix, ".mid")
  TDivisionRule Division = TDivisionRule::Default480;
  bool TrueOnlyWhenChanged = false;
};

// Rewrites one track in place; answers whether it changed anything.
using TTrackWork = std::function<bool(TArrayEventi& track, size_t trackIndex, int32_t division)>;

// Reads the input, hands every declared track to work, writes the header
// unchanged and every track back. True when the output was written (and,
// with TrueOnlyWhenChanged, something changed). The output appears only
// when the whole pass succeeded; exceptions are caught and answer False.
bool RunTrackPass(const std::string& inFile, const TTrackPassSpec& spec, const TTrackWork& work,
                  std::string& outFile);

}  // namespace vek
