#include "app/lyrics.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/id3lyrics.h"
#include "app/lyriclines.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"
#include "midi/midicorrector.h"

namespace vek {

namespace {

constexpr uint64_t kMinMidiBytes = 14;
constexpr uint64_t kMaxMidiBytes = kMaxMidiFileBytes;  // 512 MiB

void SortUniqueTicks(std::array<TLyricTickArr, 16>& channels) {
  for (TLyricTickArr& ticks : channels) {
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  }
}

// Every load starts from an empty state, so no song shows another's words.
void ResetLyricState(TLyricState& state) { state = TLyricState(); }

}  // namespace

int32_t ClampLyricTime(int64_t time) {
  return static_cast<int32_t>(std::clamp<int64_t>(time, 0, std::numeric_limits<int32_t>::max()));
}

void AddLyricEvent(TLyricEvents& events, int64_t time, std::string_view text) {
  if (text.empty()) return;
  const std::string left = TrimLeft(text);
  if (!left.empty() && left.front() == '%') return;
  events.push_back({ClampLyricTime(time), std::string(text)});
}

// The words come from the reading the music comes from: the tracks the
// header declares, read as our reader reads them (midi/midicorrector), which
// is what the song is prepared from. So a damaged track keeps the events
// before its damage and the other tracks keep theirs, a track cut by the
// end of the file keeps what it holds, a number longer than four bytes or
// an end-of-track event ends its track, and chunks the players never read
// (after the declared tracks, inside chunks of other kinds) give no words.
// A damaged track once discarded every word of the file while the song
// played on: the music and its words now stand or fall together.
bool ScanMidiLyrics(std::string_view bytes, TMidiLyricScan& scan) {
  scan = TMidiLyricScan();
  TMidiHeader header;
  if (bytes.size() > kMaxMidiBytes || !ReadMidiHeader(bytes, header)) return false;
  if ((header.Division & 0x8000) == 0) scan.Division = header.Division;
  VisitTracksPresent(bytes, 14, header.TrackCount, [&scan](const TTrackEventView& e) {
    if (e.Status == 0x90 && e.Data2 != 0) {
      scan.NoteOnTicks[e.Channel].push_back(ClampLyricTime(e.Tick));
    } else if (e.Status == 0xFF && e.MetaType == 0x05) {
      AddLyricEvent(scan.Lyrics, e.Tick, e.Payload);
      scan.LyricFound = true;
    } else if (e.Status == 0xFF && e.MetaType == 0x01) {
      AddLyricEvent(scan.TextEvents, e.Tick, e.Payload);
    }
  });
  SortUniqueTicks(scan.NoteOnTicks);
  return true;
}

void TakeMidiLyricScan(TMidiLyricScan&& scan, const TSillabeMLive* mlive, uint16_t mliveDivision,
                       TLyricState& state) {
  state.NoteOnTicks = std::move(scan.NoteOnTicks);
  state.LyricDivision = scan.Division;
  if (scan.LyricFound) {
    state.LyricEvents = std::move(scan.Lyrics);
  } else if (mlive) {
    state.LyricEvents.clear();
    for (const TSillabaMLive& s : *mlive) AddLyricEvent(state.LyricEvents, s.Tick, s.Text);
    if (mliveDivision != 0) state.LyricDivision = mliveDivision;
  } else {
    state.LyricEvents = std::move(scan.TextEvents);
  }
  // Equal times keep file order: earlier tracks first.
  std::stable_sort(state.LyricEvents.begin(), state.LyricEvents.end(),
                   [](const TLyricEvent& a, const TLyricEvent& b) { return a.Time < b.Time; });
}

void PrepareLyricLines(TLyricState& state, bool fromMLive, int32_t engineDivision) {
  if (!fromMLive) RepairLyricSegmentation(state, engineDivision);
  LimitLineLength(state.LyricEvents);
  BuildDisplayLines(state, engineDivision);
}

std::string LoadMidiLyrics(const std::string& fileName, TLyricState& state,
                           int32_t engineDivision) {
  ResetLyricState(state);
  try {
    if (!FileExists(fileName)) return std::string();
    const int64_t size = FileSize(fileName);
    if (size < int64_t(kMinMidiBytes) || size > int64_t(kMaxMidiBytes)) return std::string();
    const std::optional<std::string> bytes = ReadWholeFile(fileName, kMaxMidiBytes);
    if (!bytes) return std::string();
    TMidiLyricScan scan;
    if (!ScanMidiLyrics(*bytes, scan)) return std::string();
    TSillabeMLive syllables;
    uint16_t mliveDivision = 0;
    const bool fromMLive =
        !scan.LyricFound && LoadMLiveLyrics(fileName, syllables, mliveDivision);
    TakeMidiLyricScan(std::move(scan), fromMLive ? &syllables : nullptr, mliveDivision, state);
    PrepareLyricLines(state, fromMLive, engineDivision);
    if (state.LyricEvents.empty()) return Tr("Nessun testo sincronizzato nel file MIDI/KAR");
    return std::string();
  } catch (...) {
    // Out of memory on a huge file: the song plays without lyrics.
    ResetLyricState(state);
    return std::string();
  }
}

std::string LoadMediaLyrics(const std::string& fileName, TLyricState& state,
                            int32_t engineDivision) {
  ResetLyricState(state);
  try {
    for (TId3LyricLine& line : LoadId3Lyrics(fileName))
      state.LyricEvents.push_back({line.TimeMs, std::move(line.Text)});
    PrepareLyricLines(state, false, engineDivision);
  } catch (...) {
    ResetLyricState(state);
  }
  return std::string();
}

}  // namespace vek
