// The ID3v2 SYLT/SLT walk, the Lyrics3v2 reader and LRC parsing, then the
// lines a media song would show.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/id3lyrics.h"
#include "app/lyrics.h"

namespace {

void ShowLines(const vek::TId3LyricLines& lines) {
  vek::TLyricState state;
  for (const vek::TId3LyricLine& l : lines) state.LyricEvents.push_back({l.TimeMs, l.Text});
  vek::PrepareLyricLines(state, false, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ShowLines(vek::ParseId3v2Lyrics(bytes));
  ShowLines(vek::ParseLyrics3Tail(bytes));
  vek::TId3LyricLines lines;
  vek::ParseSylt(bytes, lines);
  vek::ParseLrcText(bytes, lines);
  ShowLines(lines);
  return 0;
}
