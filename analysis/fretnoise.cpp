#include "analysis/fretnoise.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/files.h"
#include "midi/family/toolkit.h"
#include "midi/midicorrector.h"

namespace vek {

namespace {

constexpr int kDrumChannel = 9;
constexpr int32_t kLastOrder = 0x7FFFFFFF;

// ---- Files ----

bool SameExpandedName(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  const fs::path pa = fs::absolute(a, ea), pb = fs::absolute(b, eb);
  if (ea || eb) return a == b;
  return pa.lexically_normal() == pb.lexically_normal();
}

// The first 14 bytes of the file, read again for the checks the event
// reader does not make. A file that cannot give them raises.
std::string HeaderBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string header(14, '\0');
  if (!in || !in.read(header.data(), 14))
    throw std::runtime_error("cannot read the header of " + file);
  return header;
}

uint32_t HeaderValue(const std::string& h, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t k = 0; k < bytes; ++k) v = v << 8 | uint8_t(h[at + k]);
  return v;
}

// Header length 6, format 0 or 1, a division in ticks per quarter (0 too).
bool HeaderUsable(const std::string& h) {
  return HeaderValue(h, 4, 4) == 6 && HeaderValue(h, 8, 2) <= 1 &&
         (HeaderValue(h, 12, 2) & 0x8000) == 0;
}

// One format-0 track: the source header with format 0 and one track, then
// the events sorted. Raises when the destination cannot be made.
void WriteSingleTrack(const std::string& destination, std::string header, TArrayEventi& events) {
  header[8] = header[9] = header[10] = 0;
  header[11] = 1;
  WriteTrackChunk(header, events);
  if (!WriteNewMidiFile(destination, header))
    throw std::runtime_error("cannot write " + destination);
}

// The source read for a pass: its events (track after track), division and
// header bytes. False for the failures a pass answers itself.
enum class TReadResult { Ok, Read, Format };

TReadResult ReadSource(const std::string& source, TArrayEventi& events, int64_t& division,
                       std::string& header) {
  uint16_t div = 480;
  if (!ReadMidiFileEvents(source, div, events)) return TReadResult::Read;
  division = div;
  header = HeaderBytes(source);
  return HeaderUsable(header) ? TReadResult::Ok : TReadResult::Format;
}

// ---- The following notes of a note-on ----

// Up to 8 notes sounding together, ascending.
struct TChord {
  std::array<int32_t, 8> Notes{};
  size_t Size = 0;
  void Add(int32_t note) { Notes[Size++] = note; }
};

// The analysis looks, from each note-on, at the events after it in the
// reader's order while their tick stays within a window. Ticks never fall
// inside one track, so the order splits into runs of non-decreasing ticks,
// each starting where a track starts: the first event past the window is
// found by a search over the runs' last ticks and a binary search inside
// one run, however many events lie between.
class TFollowingEvents {
 public:
  explicit TFollowingEvents(const TArrayEventi& events) : events_(events) {
    const size_t n = events.size();
    for (size_t k = 0; k < n; ++k)
      if (k == 0 || events[k].Tick < events[k - 1].Tick) starts_.push_back(k);
    starts_.push_back(n);
    size_t runs = starts_.size() - 1;
    leaves_ = 1;
    while (leaves_ < runs) leaves_ *= 2;
    tree_.assign(2 * leaves_, INT64_MIN);
    for (size_t r = 0; r < runs; ++r) tree_[leaves_ + r] = events[starts_[r + 1] - 1].Tick;
    for (size_t node = leaves_; node-- > 1;)
      tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);

    // The next note-on with velocity above 0 of the same channel.
    nextOn_.assign(n, uint32_t(n));
    std::array<uint32_t, 16> latest;
    latest.fill(uint32_t(n));
    for (size_t k = n; k-- > 0;) {
      const TEventoMidi& e = events[k];
      if (!IsNoteOn(e)) continue;
      nextOn_[k] = latest[e.Channel & 0x0F];
      latest[e.Channel & 0x0F] = uint32_t(k);
    }
  }

  // The run holding event k; called with k rising from 0.
  size_t RunOf(size_t k) {
    while (starts_[run_ + 1] <= k) ++run_;
    return run_;
  }

  // The note-on at k and the following note-ons of its channel up to its
  // tick + window, while no event in between lies past that tick; at most
  // 8 notes, ascending.
  TChord ChordNotes(size_t k, int64_t window) {
    const TEventoMidi& e = events_[k];
    TChord chord;
    chord.Add(e.Data1 & 0x7F);
    size_t next = nextOn_[k];
    if (next >= events_.size()) return chord;
    const size_t stop = FirstPast(k, RunOf(k), e.Tick + window);
    for (; next < stop && chord.Size < chord.Notes.size(); next = nextOn_[next])
      chord.Add(events_[next].Data1 & 0x7F);
    std::sort(chord.Notes.begin(), chord.Notes.begin() + ptrdiff_t(chord.Size));
    return chord;
  }

 private:
  // First index after k (which lies in run r) whose tick exceeds limit.
  size_t FirstPast(size_t k, size_t r, int64_t limit) const {
    size_t run = r;
    if (tree_[leaves_ + r] <= limit) {
      run = FirstRunAbove(1, 0, leaves_, r + 1, limit);
      if (run == kNone) return events_.size();
    }
    const size_t from = run == r ? k + 1 : starts_[run];
    auto past = std::upper_bound(events_.begin() + ptrdiff_t(from),
                                 events_.begin() + ptrdiff_t(starts_[run + 1]), limit,
                                 [](int64_t v, const TEventoMidi& x) { return v < x.Tick; });
    return size_t(past - events_.begin());
  }

  // First run at or after from whose last tick exceeds limit.
  size_t FirstRunAbove(size_t node, size_t lo, size_t hi, size_t from, int64_t limit) const {
    if (hi <= from || tree_[node] <= limit) return kNone;
    if (hi - lo == 1) return lo;
    const size_t mid = (lo + hi) / 2;
    size_t found = FirstRunAbove(2 * node, lo, mid, from, limit);
    return found != kNone ? found : FirstRunAbove(2 * node + 1, mid, hi, from, limit);
  }

  static constexpr size_t kNone = SIZE_MAX;
  const TArrayEventi& events_;
  std::vector<size_t> starts_;  // first index of every run, then the size
  size_t leaves_ = 1;
  std::vector<int64_t> tree_;  // maxima of the runs' last ticks
  std::vector<uint32_t> nextOn_;
  size_t run_ = 0;
};

// ---- The analysis ----

enum TKind : int32_t { kSlide = 0, kPositionShift = 1, kChordShift = 2, kKinds = 4 };

struct TChannelState {
  int32_t Program = 0;
  int32_t Volume = 100;
  int32_t Expression = 127;
  int32_t Pan = 64;
  bool Portamento = false;
  int32_t PortaTime = 0;
  int32_t PortaTimeFine = 0;
  int32_t PortaNote = -1;
  int64_t PortaNoteTick = 0;
  std::array<int32_t, 128> Counters{};
  int32_t Sounding = 0;
  int32_t LastNote = -1;
  int64_t LastOnTick = 0;
  int32_t ProgramAtLastOn = -1;
  int64_t SilentSince = -1;
  int32_t LargestPolyphony = 0;
  int32_t PolyphonyWhenSilent = 0;
  std::array<int64_t, 32> HistoryTick{};
  std::array<int32_t, 32> HistoryNote{};
  int64_t HistoryEntries = 0;
  TChord PreviousChord;
  int64_t LastNoise = 0;

  void ClearSounding() {
    Counters.fill(0);
    Sounding = 0;
    LastNote = -1;
    SilentSince = -1;
    HistoryEntries = 0;
  }
};

struct TCandidate {
  int64_t Tick = 0;
  int32_t Channel = 0;
  int32_t Kind = kSlide;
  int64_t Lead = 1;
  int32_t Pan = 64;
  int32_t Velocity = 1;
};

class TFretAnalysis {
 public:
  TFretAnalysis(const TArrayEventi& events, int64_t ppq, uint16_t muteMask)
      : events_(events), following_(events), ppq_(ppq), muteMask_(muteMask) {
    for (TChannelState& s : state_) s.LastNoise = -2 * ppq;
  }

  // Walks the events in the reader's order; answers the song's last tick.
  int64_t Walk() {
    int64_t last = 0;
    for (size_t k = 0; k < events_.size(); ++k) {
      const TEventoMidi& e = events_[k];
      last = std::max(last, e.Tick);
      if (!IsChannelMessage(e)) continue;
      TChannelState& s = state_[e.Channel & 0x0F];
      const int32_t d1 = e.Data1 & 0x7F, d2 = e.Data2 & 0x7F;
      if (e.Status == 0xC0) {
        if (d1 != s.Program) s.HistoryEntries = 0;
        s.Program = d1;
      } else if (e.Status == 0xB0) {
        Controller(s, d1, d2, e.Tick);
      } else if (IsNoteOff(e)) {
        if (s.Counters[size_t(d1)] > 0) {
          --s.Counters[size_t(d1)];
          if (--s.Sounding == 0) {
            s.SilentSince = e.Tick;
            s.PolyphonyWhenSilent = s.LargestPolyphony;
          }
        }
      } else if (IsNoteOn(e)) {
        NoteOn(k, s);
      }
    }
    return last;
  }

  const std::vector<TCandidate>& Candidates() const { return candidates_; }
  TChannelState& Channel(int32_t c) { return state_[size_t(c)]; }

 private:
  void Controller(TChannelState& s, int32_t cc, int32_t value, int64_t tick) {
    switch (cc) {
      case 7: s.Volume = value; break;
      case 11: s.Expression = value; break;
      case 10: s.Pan = value; break;
      case 65: s.Portamento = value >= 64; break;
      case 5: s.PortaTime = value; break;
      case 37: s.PortaTimeFine = value; break;
      case 84:
        s.PortaNote = value;
        s.PortaNoteTick = tick;
        break;
      case 120:
      case 123: s.ClearSounding(); break;
      case 121:
        s.Portamento = false;
        s.PortaTime = s.PortaTimeFine = 0;
        s.PortaNote = -1;
        break;
      default: break;
    }
  }

  void NoteOn(size_t k, TChannelState& s) {
    const TEventoMidi& e = events_[k];
    const int32_t c = e.Channel & 0x0F, n = e.Data1 & 0x7F, v = e.Data2 & 0x7F;
    const int64_t t = e.Tick;
    const int64_t sincePrevious = t - s.LastOnTick;
    const TChord chord = following_.ChordNotes(k, ppq_ / 16);

    if (Eligible(c, s, v, sincePrevious)) {
      int32_t size = 0;
      const int32_t kind = Kind(s, t, n, chord, size);
      if (kind >= 0) AddCandidate(c, s, v, t, kind, size, sincePrevious);
    }

    if (sincePrevious > ppq_ / 16) s.PreviousChord = chord;
    const size_t slot = size_t(s.HistoryEntries % 32);
    s.HistoryTick[slot] = t;
    s.HistoryNote[slot] = n;
    ++s.HistoryEntries;
    if (s.Sounding == 0) s.LargestPolyphony = 0;
    ++s.Counters[size_t(n)];
    ++s.Sounding;
    s.LargestPolyphony = std::max(s.LargestPolyphony, s.Sounding);
    s.LastNote = n;
    s.LastOnTick = t;
    s.ProgramAtLastOn = s.Program;
    s.PortaNote = -1;
  }

  bool Eligible(int32_t c, const TChannelState& s, int32_t v, int64_t sincePrevious) const {
    return c != kDrumChannel && !(muteMask_ >> c & 1) && s.Program >= 24 && s.Program <= 28 &&
           s.Program == s.ProgramAtLastOn && s.Volume > 0 && s.Expression > 0 && v > 10 &&
           sincePrevious >= ppq_ / 8;
  }

  // The kind of an eligible note-on from the channel's state before it, -1
  // for none; size is the interval or the shift.
  int32_t Kind(const TChannelState& s, int64_t t, int32_t n, const TChord& chord,
               int32_t& size) const {
    const bool silentLately = s.SilentSince >= 0 && t - s.SilentSince >= 0 &&
                              t - s.SilentSince <= ppq_ / 4;
    if (chord.Size == 1) {
      const int32_t interval = std::abs(n - s.LastNote);
      const bool portamento =
          (s.Portamento && (s.PortaTime > 0 || s.PortaTimeFine > 0)) ||
          (s.PortaNote >= 0 && s.PortaNote == s.LastNote && t - s.PortaNoteTick <= ppq_ / 2);
      const bool overlap = s.Sounding == 1 && s.LastNote >= 0 && s.Counters[size_t(s.LastNote)] == 1;
      const bool legato = overlap || (s.Sounding == 0 && s.PolyphonyWhenSilent == 1 && silentLately);
      size = interval;
      if (portamento && legato && interval >= 2 && interval <= 12) return kSlide;
      if (!legato || interval < 5 || interval > 14) return -1;
      int32_t recent = 0, lowest = INT32_MAX, highest = INT32_MIN;
      const int64_t kept = std::min<int64_t>(s.HistoryEntries, 32);
      for (int64_t h = 0; h < kept; ++h) {
        if (t - s.HistoryTick[size_t(h)] > 2 * ppq_) continue;
        ++recent;
        lowest = std::min(lowest, s.HistoryNote[size_t(h)]);
        highest = std::max(highest, s.HistoryNote[size_t(h)]);
      }
      if (recent >= 3 && (n >= highest + 5 || n <= lowest - 5)) return kPositionShift;
      return -1;
    }
    // Connected: a note sounds, or the channel fell silent at most a
    // sixteenth before (a silence at a later tick, met in an earlier track,
    // counts too).
    const bool connected = s.Sounding > 0 || (s.SilentSince >= 0 && t - s.SilentSince <= ppq_ / 4);
    if (!connected || chord.Size != s.PreviousChord.Size) return -1;
    int32_t low = INT32_MAX, high = INT32_MIN;
    for (size_t i = 0; i < chord.Size; ++i) {
      const int32_t d = chord.Notes[i] - s.PreviousChord.Notes[i];
      low = std::min(low, d);
      high = std::max(high, d);
    }
    const int32_t shift = std::abs((high + low) / 2);
    if (high - low > 1 || shift < 3 || shift > 14) return -1;
    size = shift;
    return kChordShift;
  }

  void AddCandidate(int32_t c, const TChannelState& s, int32_t v, int64_t t, int32_t kind,
                    int32_t size, int64_t sincePrevious) {
    float strength = 1.0f;
    if (kind != kSlide) strength = std::min(1.0f, 0.5f + 0.5f * float(size - 3) / 9.0f);
    if (s.Program == 24) strength *= 0.7f;
    if (s.Program == 28) strength *= 0.5f;
    const float level =
        float(v) * float(s.Volume) / 100.0f * float(s.Expression) / 127.0f * strength;
    TCandidate cand;
    cand.Tick = t;
    cand.Channel = c;
    cand.Kind = kind;
    cand.Lead = std::max<int64_t>(1, std::min(ppq_ / 10, sincePrevious / 2));
    cand.Pan = s.Pan;
    cand.Velocity = int32_t(std::clamp(std::nearbyint(level), 1.0f, 110.0f));
    candidates_.push_back(cand);
  }

  const TArrayEventi& events_;
  TFollowingEvents following_;
  const int64_t ppq_;
  const uint16_t muteMask_;
  std::array<TChannelState, 16> state_;
  std::vector<TCandidate> candidates_;
};

// The new part's events; each gets its index in the list - 100 as order.
class TNoisePart {
 public:
  explicit TNoisePart(int32_t channel) : channel_(uint8_t(channel)) {}
  void Add(int64_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
    events_.push_back(ChannelEvent(tick, status, channel_, d1, d2, int32_t(events_.size()) - 100));
  }
  const TArrayEventi& Events() const { return events_; }

 private:
  uint8_t channel_;
  TArrayEventi events_;
};

int32_t LowestFreeChannel(const TArrayEventi& events) {
  std::array<bool, 16> used{};
  for (const TEventoMidi& e : events)
    if (IsChannelMessage(e)) used[e.Channel & 0x0F] = true;
  for (int32_t c = 0; c < 16; ++c)
    if (c != kDrumChannel && !used[size_t(c)]) return c;
  return -1;
}

// Places the noises; answers how many of each kind; lastTick grows to hold
// a quarter after the last noise ends.
std::array<int32_t, kKinds> PlaceNoises(const std::vector<TCandidate>& cands, TFretAnalysis& an,
                                        int64_t ppq, TNoisePart& part, int64_t& lastTick) {
  std::array<int32_t, kKinds> counts{};
  int32_t previousChannel = -1;
  int64_t lastPlaced = -2 * ppq;
  const int64_t length = std::max<int64_t>(1, ppq / 4);
  size_t i = 0;
  while (i < cands.size()) {
    const TCandidate& first = cands[i];
    if (first.Tick < an.Channel(first.Channel).LastNoise + ppq || first.Tick < lastPlaced + ppq / 4) {
      ++i;
      continue;
    }
    // The group: candidates up to the first later one past a 32nd after it;
    // the channel next after the previous noise's channel wins.
    size_t end = i + 1;
    while (end < cands.size() && cands[end].Tick <= first.Tick + ppq / 8) ++end;
    size_t winner = i;
    int32_t best = INT32_MAX;
    for (size_t m = i; m < end; ++m) {
      const TCandidate& c = cands[m];
      const int32_t score = c.Tick < an.Channel(c.Channel).LastNoise + ppq
                                ? 16
                                : (c.Channel - previousChannel + 15) % 16;
      if (score < best) {
        best = score;
        winner = m;
      }
    }
    const TCandidate& w = cands[winner];
    const int64_t start = std::max<int64_t>(0, w.Tick - w.Lead);
    part.Add(start, 0xB0, 10, uint8_t(w.Pan));
    part.Add(start, 0x90, 60, uint8_t(w.Velocity));
    part.Add(start + length, 0x80, 60, 0);
    lastTick = std::max(lastTick, start + length + ppq);
    ++counts[size_t(w.Kind)];
    an.Channel(w.Channel).LastNoise = w.Tick;
    previousChannel = w.Channel;
    lastPlaced = w.Tick;
    i = end;
  }
  return counts;
}

}  // namespace

bool TogliRumoreCorde(const std::string& source, const std::string& destination,
                      int32_t& removed) {
  removed = 0;
  if (NameTaken(destination) || !FileExists(source)) return false;
  TArrayEventi events;
  int64_t ppq = 480;
  std::string header;
  if (ReadSource(source, events, ppq, header) != TReadResult::Ok) return false;

  std::array<int32_t, 16> program{};
  // A removed noise takes its own note-off with it (first in, first out),
  // not the release of a note that sounds on the same key.
  std::vector<int32_t> offOf;
  PairNoteOffs(events, offOf);
  std::vector<char> drop(events.size(), 0);
  int64_t last = 0;
  int32_t count = 0;
  for (size_t k = 0; k < events.size(); ++k) {
    const TEventoMidi& e = events[k];
    last = std::max(last, e.Tick);
    if (IsEndOfTrack(e)) {
      drop[k] = 1;
      continue;
    }
    const int c = e.Channel & 0x0F;
    if (!IsChannelMessage(e) || c == kDrumChannel) continue;
    if (e.Status == 0xC0) {
      program[size_t(c)] = e.Data1 & 0x7F;
    } else if (IsNoteOn(e) && program[size_t(c)] == kFretNoiseProgram) {
      drop[k] = 1;
      if (offOf[k] >= 0) drop[size_t(offOf[k])] = 1;
      ++count;
    }
  }
  if (count == 0) return false;
  RemoveMarkedEvents(events, drop);
  events.push_back(MetaEvent(last, 0x2F, {}, kLastOrder));
  WriteSingleTrack(destination, header, events);
  removed = count;
  return true;
}

int32_t AggiungiRumoreCorde(const std::string& source, const std::string& destination,
                            int32_t& channel, int32_t& added, std::string& report,
                            [[maybe_unused]] bool noiseOnly, uint16_t muteMask) {
  channel = -1;
  added = 0;
  report.clear();
  if (SameExpandedName(source, destination) || NameTaken(destination)) {
    report = "exists";
    return kRumoreInusabile;
  }
  TArrayEventi events;
  int64_t ppq = 480;
  std::string header;
  switch (ReadSource(source, events, ppq, header)) {
    case TReadResult::Read: report = "read"; return kRumoreInusabile;
    case TReadResult::Format: report = "format"; return kRumoreInusabile;
    case TReadResult::Ok: break;
  }

  const int32_t noiseChannel = LowestFreeChannel(events);
  if (noiseChannel < 0) {
    report = "full";
    return kRumoreNiente;
  }
  channel = noiseChannel;

  TNoisePart part(noiseChannel);
  part.Add(0, 0xB0, 0, 0);
  part.Add(0, 0xB0, 32, 0);
  part.Add(0, 0xC0, kFretNoiseProgram, 0);
  part.Add(0, 0xB0, 7, 110);
  part.Add(0, 0xB0, 11, 127);
  part.Add(0, 0xB0, 10, 64);
  part.Add(0, 0xB0, 91, 110);

  TFretAnalysis analysis(events, ppq, muteMask);
  int64_t lastTick = analysis.Walk();
  const std::array<int32_t, kKinds> counts =
      PlaceNoises(analysis.Candidates(), analysis, ppq, part, lastTick);
  const int32_t placed = counts[0] + counts[1] + counts[2] + counts[3];
  if (placed == 0) {
    report = "no_slide_or_position_change";
    return kRumoreNiente;
  }

  // The source's events without their ends of track, then the new part
  // (which holds none), in place rather than through a copy of the song.
  std::erase_if(events, IsEndOfTrack);
  events.insert(events.end(), part.Events().begin(), part.Events().end());
  events.push_back(MetaEvent(lastTick, 0x2F, {}, kLastOrder));
  WriteSingleTrack(destination, header, events);
  added = placed;
  report = std::to_string(counts[0]) + " espliciti, " + std::to_string(counts[1]) +
           " spostamenti melodici, " + std::to_string(counts[2]) + " cambi di accordo, " +
           std::to_string(counts[3]) + " passi di basso";
  return kRumoreScritto;
}

}  // namespace vek
