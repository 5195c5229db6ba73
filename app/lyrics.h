// Lyric records and the lyric loaders of a song: the MIDI/KAR scan (lyric
// events, else MLive syllables, else text events, plus the note-on ticks of
// every channel) and the MP3 loader over the ID3/Lyrics3 reader. Pure
// functions over bytes and records: the main window holds a TLyricState and
// shows what the loaders answer.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/lyricsmlive.h"

namespace vek {

// One timed lyric text. Time is a tick for MIDI songs, milliseconds for
// media songs, always 0..2147483647. Text is kept exactly as stored (spaces,
// slashes, CR, LF, any code page); display lines convert it.
struct TLyricEvent {
  int32_t Time = 0;
  std::string Text;
};
using TLyricEvents = std::vector<TLyricEvent>;

// Note-on ticks of one channel: ascending, without repeats after a load.
using TLyricTickArr = std::vector<int32_t>;

// One display line: the times of the first and last events that put visible
// text into it, and its UTF-8 text (trimmed, single spaces).
struct TSrtLine {
  int32_t StartTime = 0;
  int32_t EndTime = 0;
  std::string Text;
};
using TSrtLines = std::vector<TSrtLine>;

// The lyrics of the current song, held by the main window and replaced by
// every load.
struct TLyricState {
  TLyricEvents LyricEvents;
  std::array<TLyricTickArr, 16> NoteOnTicks;  // by 0-based channel
  int32_t LyricDivision = 0;  // ticks per quarter; 0 for media, SMPTE or unread
  int32_t LyricCursor = -1;   // last event the display has reached
  TSrtLines SrtLines;
  std::string FitText;        // the line that sizes the karaoke font
};

// A tick or millisecond time limited to the range of TLyricEvent::Time.
int32_t ClampLyricTime(int64_t time);

// Appends (Time clamped to 0..2147483647, Text) unless Text is empty or its
// left-trimmed form starts with '%'. A text of spaces only is kept.
void AddLyricEvent(TLyricEvents& events, int64_t time, std::string_view text);

// What the scan found in a Standard MIDI File.
struct TMidiLyricScan {
  TLyricEvents Lyrics;      // Lyric meta events (type 5)
  TLyricEvents TextEvents;  // Text meta events (type 1), the fallback
  std::array<TLyricTickArr, 16> NoteOnTicks;  // ascending, no repeats
  int32_t Division = 0;     // 0 for an SMPTE header
  bool LyricFound = false;  // a Lyric meta event was met, even a skipped one
};

// Scans the bytes of a whole file. False (and an empty scan) when the bytes
// are not a Standard MIDI File: fewer than 14 bytes, more than 512 MiB, or no
// "MThd". The events are those of the tracks the header declares, read as
// our MIDI reader reads them for the song that plays (VisitTracksPresent):
// damage ends the track it is in and no other, and what the players never
// read gives nothing.
bool ScanMidiLyrics(std::string_view bytes, TMidiLyricScan& scan);

// Chooses the lyric source of a scan: its lyric events when a Lyric meta
// event was met, else the MLive syllables when mlive is given, else its text
// events. Fills the events (stable-sorted by time), note-on ticks and
// division of the state (the MLive resolution replaces the header's when it
// is not 0).
void TakeMidiLyricScan(TMidiLyricScan&& scan, const TSillabeMLive* mlive,
                       uint16_t mliveDivision, TLyricState& state);

// Repairs the segmentation of the events unless they came from MLive, keeps
// lines within 7 words and 40 characters and builds the display lines and
// fit text. engineDivision is the FluidSynth engine's
// resolution (0 when it has none).
void PrepareLyricLines(TLyricState& state, bool fromMLive, int32_t engineDivision);

// Fills the state from a MIDI or karaoke file and answers the text the text
// windows show (DisplayLyricText): the translated empty-lyrics notice when the
// file holds no lyrics, else an empty text. The window then also hands
// state.FitText to DisplayLyricFitText. A file that cannot be read, is not a
// Standard MIDI File or fails while loading leaves the state reset (no lines,
// no fit text) and answers an empty text, so the previous song's words are
// cleared. Never throws.
std::string LoadMidiLyrics(const std::string& fileName, TLyricState& state,
                           int32_t engineDivision);

// Fills the state from the synchronised lyrics of an MP3 file (milliseconds)
// and answers the text to show: always empty (no notice for media songs).
// Never throws: an unreadable file has no lyrics.
std::string LoadMediaLyrics(const std::string& fileName, TLyricState& state,
                            int32_t engineDivision);

}  // namespace vek
