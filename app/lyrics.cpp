#include "app/lyrics.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/id3lyrics.h"
#include "app/lyriclines.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

namespace {

constexpr uint64_t kMinMidiBytes = 14;
constexpr uint64_t kMaxMidiBytes = kMaxMidiFileBytes;  // 512 MiB

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Walks one track chunk in place. Every read is checked against the track
// end; a structural fault stops the walk with its reason.
class TTrackWalker {
 public:
  TTrackWalker(const uint8_t* data, size_t pos, size_t end, TMidiLyricScan& scan)
      : d_(data), pos_(pos), end_(end), scan_(scan) {}

  TLyricScanError Walk() {
    uint8_t running = 0;
    uint64_t tick = 0;
    while (pos_ < end_) {
      uint32_t delta = 0;
      if (!ReadVarLen(delta)) return seTruncatedEvent;
      tick += delta;  // each delta < 2^32, fewer than 2^29 of them: no overflow
      if (pos_ >= end_) break;
      const uint8_t first = d_[pos_];
      const int status = EventStatus(first, running);
      if (first >= 0x80) {
        ++pos_;
      } else if (status == 0) {
        return seMissingStatus;
      }
      const TLyricScanError e = Event(status, int64_t(tick));
      if (e != seNone) return e;
      if (pos_ > end_) return seEventBeyondTrack;
    }
    return seNone;
  }

 private:
  bool ReadByte(uint8_t& b) {
    if (pos_ >= end_) return false;
    b = d_[pos_++];
    return true;
  }

  // Seven bits per byte with no limit on the byte count; bits above 32 are
  // dropped, as the event model's reader does.
  bool ReadVarLen(uint32_t& value) {
    value = 0;
    uint8_t b = 0;
    do {
      if (!ReadByte(b)) return false;
      value = (value << 7) | (b & 0x7F);
    } while (b & 0x80);
    return true;
  }

  TLyricScanError Event(int status, int64_t tick) {
    if (status == 0xFF) return Meta(tick);
    if (status == 0xF0 || status == 0xF7) {
      uint32_t length = 0;
      if (!ReadVarLen(length)) return seTruncatedEvent;
      pos_ += length;  // checked against the track end by the caller
      return seNone;
    }
    if (status > 0xF0) return seUnsupportedSystem;
    const int kind = status & 0xF0;
    if (kind == 0x90 && pos_ + 1 < end_ && d_[pos_ + 1] != 0)
      scan_.NoteOnTicks[status & 0x0F].push_back(ClampLyricTime(tick));
    pos_ += (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    return seNone;
  }

  TLyricScanError Meta(int64_t tick) {
    uint8_t type = 0;
    uint32_t length = 0;
    if (!ReadByte(type) || !ReadVarLen(length)) return seTruncatedEvent;
    if (length > end_ - pos_) return seMetaBeyondTrack;
    const std::string_view text(reinterpret_cast<const char*>(d_ + pos_), length);
    if (type == 0x05) {
      AddLyricEvent(scan_.Lyrics, tick, text);
      scan_.LyricFound = true;
    } else if (type == 0x01) {
      AddLyricEvent(scan_.TextEvents, tick, text);
    }
    pos_ += length;
    return seNone;
  }

  const uint8_t* d_;
  size_t pos_;
  size_t end_;
  TMidiLyricScan& scan_;
};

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

bool ScanMidiLyrics(std::string_view bytes, TMidiLyricScan& scan) {
  scan = TMidiLyricScan();
  const uint64_t size = bytes.size();
  if (size < kMinMidiBytes || size > kMaxMidiBytes || bytes.substr(0, 4) != "MThd") return false;
  const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
  if ((d[12] & 0x80) == 0) scan.Division = int32_t(d[12]) << 8 | d[13];
  uint64_t pos = 8 + uint64_t(Be32(d + 4));
  while (pos + 8 <= size) {
    if (bytes.substr(pos, 4) != "MTrk") {
      ++pos;  // junk or a foreign chunk: resynchronise on the next "MTrk"
      continue;
    }
    const uint64_t trackEnd = pos + 8 + Be32(d + pos + 4);
    if (trackEnd > size) break;
    scan.Error = TTrackWalker(d, pos + 8, trackEnd, scan).Walk();
    if (scan.Error != seNone) {
      scan.Lyrics.clear();
      scan.TextEvents.clear();
      break;
    }
    pos = trackEnd;
  }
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
