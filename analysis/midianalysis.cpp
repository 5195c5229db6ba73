#include "analysis/midianalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "common/files.h"

namespace vek {

namespace {

// Largest file the analyses read: the limit of every MIDI reader here.
constexpr uint64_t kMaxFileBytes = 512ull << 20;

uint32_t Be32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

bool TakesOneDataByte(uint8_t status) { return status >= 0xC0 && status <= 0xDF; }

// A length-prefixed block (meta data, SysEx): false when the length itself
// is incomplete; the block is cut to the end of the buffer.
bool ReadBlock(const uint8_t* data, size_t size, size_t& pos, int maxVarLen,
               TEventoSistema& e) {
  uint32_t length = 0;
  if (!LeggiVarLen(data, size, pos, length, maxVarLen)) return false;
  e.Data = data + pos;
  e.Length = uint32_t(std::min<size_t>(length, size - pos));
  pos += e.Length;
  return true;
}

// One track body; any short read ends the track. Answers the tick reached.
int64_t WalkTrack(const uint8_t* data, size_t size, const TTrackScanSink& sink) {
  const int maxVarLen = sink.Rules.MaxVarLenBytes;
  size_t pos = 0;
  int64_t tick = 0;
  uint8_t running = 0;
  while (pos < size) {
    uint32_t delta = 0;
    if (!LeggiVarLen(data, size, pos, delta, maxVarLen)) return tick;
    tick += delta;
    if (pos >= size) return tick;
    const uint8_t first = data[pos++];
    TMessaggioCanale m;
    m.Tick = tick;
    uint8_t status = first;
    if (first >= 0x80) {
      if (first < 0xF0) running = first;
    } else {
      if (running == 0 && sink.Rules.DataWithoutStatusEndsTrack) return tick;
      status = running;
      m.Data1 = first;
    }
    if (status >= 0xF0) {
      TEventoSistema e;
      e.Tick = tick;
      e.Status = status;
      if (status == 0xFF) {
        if (pos >= size) return tick;
        e.MetaType = data[pos++];
      }
      if (!ReadBlock(data, size, pos, maxVarLen, e)) return tick;
      if (sink.System) sink.System(e);
      if (status == 0xFF && e.MetaType == 0x2F) return tick;
      continue;
    }
    if (first >= 0x80) {
      if (pos >= size) return tick;
      m.Data1 = data[pos++];
    }
    if (!TakesOneDataByte(status)) {
      if (pos >= size) return tick;
      m.Data2 = data[pos++];
    }
    // Data without any status before it has no channel message to be.
    if (status < 0x80) continue;
    m.Kind = status & 0xF0;
    m.Channel = status & 0x0F;
    sink.Message(m);
  }
  return tick;
}

}  // namespace

bool LeggiVarLen(const uint8_t* data, size_t size, size_t& pos, uint32_t& value,
                 int maxBytes) {
  value = 0;
  for (int n = 1; pos < size; ++n) {
    const uint8_t b = data[pos++];
    value = value * 128u + (b & 0x7Fu);  // higher bits drop out
    if (b < 0x80 || n == maxBytes) return true;
  }
  return false;
}

bool ScanMidiTracks(const std::string& fileName, const TTrackScanSink& sink,
                    uint16_t* rawDivision) {
  try {
    if (fileName.empty() || !FileExists(fileName)) return false;
    const std::optional<std::string> file = ReadWholeFile(fileName, kMaxFileBytes);
    if (!file || file->size() < 14 || file->compare(0, 4, "MThd") != 0) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(file->data());
    const size_t size = file->size();
    const int tracks = bytes[10] << 8 | bytes[11];
    const uint16_t division = uint16_t(bytes[12] << 8 | bytes[13]);
    if (rawDivision) *rawDivision = division;
    if (sink.Header && !sink.Header(uint16_t(bytes[8] << 8 | bytes[9]), uint16_t(tracks), division))
      return true;

    // The header's own length is not trusted: the first chunk is at 14.
    size_t pos = 14;
    for (int t = 0; t < tracks; ++t) {
      if (size - pos < 8 || file->compare(pos, 4, "MTrk") != 0) break;
      const size_t length = std::min<size_t>(Be32(bytes + pos + 4), size - pos - 8);
      pos += 8;
      if (sink.TrackStart) sink.TrackStart();
      const int64_t end = WalkTrack(bytes + pos, length, sink);
      if (sink.TrackEnd) sink.TrackEnd(end);
      pos += length;
    }
    return true;
  } catch (...) {
    return false;
  }
}

int64_t ScalaTick(int64_t ticks480, uint16_t division) {
  const float resolution = division == 0 ? 480.0f : float(division);
  const float scaled = std::nearbyint(resolution / 480.0f * float(ticks480));
  if (!(scaled >= 1.0f)) return 1;
  if (scaled >= 9.2e18f) return std::numeric_limits<int64_t>::max();
  return int64_t(scaled);
}

int32_t FamigliaGM(int32_t program) {
  if (program < 0 || program > 127) return -1;
  if (program >= 64 && program <= 79) return 8;
  return program < 64 ? program / 8 : program / 8 - 1;
}

bool LeggiInfoCanali(const std::string& fileName, TCanaliInfoArray& info) {
  info.fill(TCanaleInfo{});
  TTrackScanSink sink;
  sink.Message = [&info](const TMessaggioCanale& m) {
    TCanaleInfo& c = info[m.Channel];
    if (m.Kind == 0x90 && m.Data2 > 0) c.HasNotes = true;
    if (m.Kind == 0xC0 && c.FirstProgram < 0) c.FirstProgram = m.Data1;
  };
  return ScanMidiTracks(fileName, sink);
}

bool LeggiNoteMidi(const std::string& fileName, TNoteMidiIntArray& notes, uint16_t& division) {
  notes.clear();
  division = 480;
  // Index of the note still sounding per channel and note number.
  std::vector<int64_t> sounding(16 * 128, -1);
  TTrackScanSink sink;
  sink.TrackStart = [&sounding] { std::fill(sounding.begin(), sounding.end(), -1); };
  sink.Message = [&](const TMessaggioCanale& m) {
    const bool on = m.Kind == 0x90 && m.Data2 > 0;
    const bool off = m.Kind == 0x80 || (m.Kind == 0x90 && m.Data2 == 0);
    if (!on && !off) return;
    int64_t& slot = sounding[size_t(m.Channel) * 128 + (m.Data1 & 0x7F)];
    if (slot >= 0) notes[size_t(slot)].Fine = m.Tick;
    slot = -1;
    if (!on) return;
    if (notes.size() >= kMaxAnalysisNotes) throw std::bad_alloc();  // the scan fails the read
    if (notes.capacity() == notes.size()) notes.reserve(std::max<size_t>(256, notes.size() * 2));
    slot = int64_t(notes.size());
    notes.push_back({m.Tick, -1, m.Channel, uint8_t(m.Data1 & 0x7F), m.Data2});
  };
  uint16_t raw = 0;
  if (!ScanMidiTracks(fileName, sink, &raw)) {
    notes.clear();
    return false;
  }
  if (raw != 0 && !(raw & 0x8000)) division = raw;
  notes.shrink_to_fit();
  return true;
}

namespace {

constexpr int kMinNotesToCompare = 8;
constexpr int kMinMelodyNotes = 32;
constexpr int64_t kMaxGridCells = 400'000;

struct TChannelPitch {
  int64_t Count = 0;
  int64_t PitchSum = 0;
};

// The candidate with the highest mean pitch among those with enough notes
// (the lower channel on a tie); -1 unless at least two could be compared
// and the choice has enough notes to be a melody.
int32_t HighestCandidate(const std::array<TChannelPitch, 16>& channels) {
  int32_t choice = -1;
  double best = -1;
  int compared = 0;
  for (int32_t ch = 0; ch < 16; ++ch) {
    const TChannelPitch& c = channels[size_t(ch)];
    if (c.Count < kMinNotesToCompare) continue;
    ++compared;
    const double mean = double(c.PitchSum) / double(c.Count);
    if (mean > best) {
      best = mean;
      choice = ch;
    }
  }
  if (compared < 2 || choice < 0 || channels[size_t(choice)].Count < kMinMelodyNotes) return -1;
  return choice;
}

// Whether the channel sounds a single note in at least 85 % of the grid
// cells it occupies. A cell counts for a note when the cell starts inside
// the note; a note too short to hold a cell start takes the cell of its
// beginning.
bool MostlyMonophonic(const TNoteMidiIntArray& notes, int32_t channel, uint16_t division,
                      int64_t latestEnd) {
  int64_t cell = std::max<int64_t>(division / 4, 1);
  if (latestEnd / cell + 1 > kMaxGridCells) cell = latestEnd / kMaxGridCells + 1;
  const int64_t cells = latestEnd / cell + 1;
  std::vector<uint8_t> grid(size_t(cells), 0);
  for (const TNotaMidiInt& n : notes) {
    if (n.Canale != channel) continue;
    int64_t first = (n.Inizio + cell - 1) / cell;
    int64_t last = (n.Fine - 1) / cell;
    if (first > last) first = last = n.Inizio / cell;
    last = std::min(last, cells - 1);
    for (int64_t k = first; k <= last; ++k)
      if (grid[size_t(k)] < 255) ++grid[size_t(k)];
  }
  int64_t occupied = 0, single = 0;
  for (uint8_t g : grid) {
    occupied += g >= 1;
    single += g == 1;
  }
  // single / occupied >= 0.85, kept exact in integers.
  return occupied > 0 && single * 20 >= occupied * 17;
}

}  // namespace

int32_t RilevaCanaleMelodia(const std::string& fileName, const std::vector<int32_t>& candidates) {
  if (candidates.size() < 2) return -1;
  TNoteMidiIntArray notes;
  uint16_t division = 480;
  if (!LeggiNoteMidi(fileName, notes, division) || notes.empty()) return -1;

  std::array<bool, 16> candidate{};
  for (int32_t ch : candidates)
    if (ch >= 0 && ch < 16 && ch != 9) candidate[size_t(ch)] = true;
  std::array<TChannelPitch, 16> channels{};
  int64_t latestEnd = 0;
  for (TNotaMidiInt& n : notes) {
    if (n.Fine <= n.Inizio) n.Fine = n.Inizio + division;  // no end read: one quarter
    if (!candidate[n.Canale]) continue;
    ++channels[n.Canale].Count;
    channels[n.Canale].PitchSum += n.Nota;
    latestEnd = std::max(latestEnd, n.Fine);
  }
  const int32_t choice = HighestCandidate(channels);
  if (choice < 0 || !MostlyMonophonic(notes, choice, division, latestEnd)) return -1;
  return choice;
}

}  // namespace vek
