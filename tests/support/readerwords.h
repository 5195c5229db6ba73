// The words and note-ons of a song as our MIDI reader reads it for the song
// that plays: the tracks the header declares, built by ReadTracksPresent.
// The tests hold the window's lyric scan to it.
#pragma once
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/lyrics.h"
#include "midi/midicorrector.h"

namespace vektest {

struct TReaderWords {
  vek::TLyricEvents Lyrics;      // lyric metas, file order, kept as AddLyricEvent keeps them
  vek::TLyricEvents TextEvents;  // text metas, the same
  std::array<vek::TLyricTickArr, 16> NoteOnTicks;  // ascending, no repeats
};

inline TReaderWords ReadWordsAsOurReader(std::string_view bytes) {
  TReaderWords words;
  vek::TMidiHeader header;
  vek::TTracceMidi tracks;
  if (!vek::ReadMidiHeader(bytes, header)) return words;
  vek::ReadTracksPresent(bytes, 14, header.TrackCount, tracks);
  for (const vek::TArrayEventi& track : tracks)
    for (const vek::TEventoMidi& e : track) {
      const std::string text(e.Payload.begin(), e.Payload.end());
      if (vek::IsNoteOn(e)) words.NoteOnTicks[e.Channel].push_back(vek::ClampLyricTime(e.Tick));
      else if (e.Status == 0xFF && e.MetaType == 0x05) vek::AddLyricEvent(words.Lyrics, e.Tick, text);
      else if (e.Status == 0xFF && e.MetaType == 0x01) vek::AddLyricEvent(words.TextEvents, e.Tick, text);
    }
  for (vek::TLyricTickArr& ticks : words.NoteOnTicks) {
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  }
  return words;
}

}  // namespace vektest
