// Synchronised lyrics of MP3 files: the ID3v2.2-2.4 SYLT/SLT frame (also
// the variant layout written by "Sincro by M-live") and the LYR field of a
// Lyrics3v2 tag with LRC time tags. Reads only; never writes a tag.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

struct TId3LyricLine {
  int32_t TimeMs = 0;  // from the start of the audio, never negative
  std::string Text;    // UTF-8
};
using TId3LyricLines = std::vector<TId3LyricLine>;

// The SYLT lines of the file, else its Lyrics3v2 lines. Never throws: a file
// that cannot be read has no lyrics (a folder scan goes on past it).
TId3LyricLines LoadId3Lyrics(const std::string& fileName);

// The first SYLT/SLT frame of the ID3v2 tag at the start of the file that
// yields a line. Reads at most the first 8 MiB. Empty on any error.
TId3LyricLines ReadSyltLyrics(const std::string& fileName);
// The same over the first bytes of a file.
TId3LyricLines ParseId3v2Lyrics(std::string_view head);

// One SYLT/SLT frame body (after unsynchronisation): true when it gave a line.
bool ParseSylt(std::string_view body, TId3LyricLines& lines);

// The LYR field of a Lyrics3v2 tag in the last 2 MiB of the file, sorted by
// time. Empty on any error.
TId3LyricLines ReadLyrics3Lyrics(const std::string& fileName);
// The same over the last bytes of a file.
TId3LyricLines ParseLyrics3Tail(std::string_view tail);

// LRC lines ("[mm:ss.xx]text", several tags a line allowed: one lyric line
// per tag), stable-sorted by time: true when at least one line was found.
// The lines hold at most 8 MiB of text together; a line that would pass it
// and everything after it are left out.
bool ParseLrcText(std::string_view text, TId3LyricLines& lines);

}  // namespace vek
