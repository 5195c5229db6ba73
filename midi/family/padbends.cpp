#include "midi/family/padbends.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

constexpr int32_t kBendThreshold = 100;
constexpr double kPlateauMs = 200.0;
constexpr double kPlateauTolerance = 0.35;
constexpr double kVibratoMs = 450.0;
// A bend-laden note is cut at no more than this many bend ticks, and a
// plateau gets at most this many vibrato steps (a minute); the run's event
// budget bounds what the whole file gains.
constexpr size_t kMaxSegmentsPerNote = 4096;
constexpr int64_t kMaxVibratoSteps = 4096;

constexpr int32_t kOrderVibratoEnd = 2147483592;
constexpr int32_t kOrderVibrato = 2147483597;
constexpr int32_t kOrderPlateauOff = 2147483602;
constexpr int32_t kOrderPlateauOn = 2147483607;

struct TBend {
  int64_t Tick;
  double Semitones;
  int32_t Range;
};

struct TPlateau {
  int64_t Start;
  int64_t End;
  int32_t Pitch;
};

// The other notes that hold a note-off, for the question "does any of them
// sound within this span": notes ascend by note-on tick, so the notes that
// start before a span's end are a prefix; of each prefix the two latest
// note-offs are kept, the latest of them with its note.
struct TOverlap {
  std::vector<int64_t> OnTicks;
  std::vector<int64_t> Best, Second;
  std::vector<size_t> BestNote;

  void Build(const std::vector<TNote>& notes) {
    const size_t n = notes.size();
    OnTicks.resize(n);
    Best.assign(n, INT64_MIN);
    Second.assign(n, INT64_MIN);
    BestNote.assign(n, SIZE_MAX);
    int64_t best = INT64_MIN, second = INT64_MIN;
    size_t bestNote = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
      OnTicks[i] = notes[i].OnTick;
      if (notes[i].Off >= 0) {
        if (notes[i].OffTick > best) second = best, best = notes[i].OffTick, bestNote = i;
        else if (notes[i].OffTick > second) second = notes[i].OffTick;
      }
      Best[i] = best, Second[i] = second, BestNote[i] = bestNote;
    }
  }
  // True when a note other than self starts before end and ends after start.
  bool Other(size_t self, int64_t start, int64_t end) const {
    const size_t before = size_t(std::lower_bound(OnTicks.begin(), OnTicks.end(), end) - OnTicks.begin());
    if (before == 0) return false;
    const int64_t latest = BestNote[before - 1] == self ? Second[before - 1] : Best[before - 1];
    return latest > start;
  }
};

struct TWork {
  TWork(TArrayEventi& track, const TTempoMap& tempo, int32_t ppq, TEventBudget* budget)
      : Track(track), Tempo(tempo), Ppq(ppq), Budget(budget) {}
  TArrayEventi& Track;
  const TTempoMap& Tempo;
  int32_t Ppq;
  TEventBudget* Budget;
  int ChannelNo = 0;
  std::vector<TBendEntry> Entries;
  std::vector<TBend> Bends;
  std::vector<int64_t> BendTicks;
  std::vector<TNote> Notes;
  TSameKeyGuard Guard;
  TOverlap Overlap;
  std::vector<TPlateau> Plateaus;
  TArrayEventi Added;
  // What sounds of the channel once rendered: each note with its first
  // plateau and every added plateau note (indices into the track once
  // the added events are appended), each with the pitch written for the
  // note it came from.
  std::vector<TNote> Pieces;
};

double Ms(const TWork& w, int64_t a, int64_t b) { return MsBetween(w.Tempo, w.Ppq, a, b); }

bool Take(TWork& w, int64_t events) { return w.Budget == nullptr || w.Budget->Take(events); }

int32_t ClampPitch(int32_t p) { return std::clamp(p, 0, 127); }

// The bend entry in force at tick (the last one at or before it), or none.
const TBend* BendAt(const TWork& w, int64_t tick) {
  const auto after = std::upper_bound(w.BendTicks.begin(), w.BendTicks.end(), tick);
  return after == w.BendTicks.begin() ? nullptr : &w.Bends[size_t(after - w.BendTicks.begin()) - 1];
}

int32_t RangeAt(const TWork& w, int64_t tick) {
  const TBend* b = BendAt(w, tick);
  return (b == nullptr || b->Range < 1) ? 2 : b->Range;
}

// The channel's bends with their offsets in semitones; true when some bend
// leaves the centre by more than the threshold.
bool CollectBends(TWork& w, int ch) {
  BuildBendList(w.Track, ch, true, w.Entries);
  w.Bends.clear();
  w.BendTicks.clear();
  bool bent = false;
  for (const TBendEntry& b : w.Entries) {
    w.Bends.push_back({b.Tick, double(float(b.Range) * float(b.Offset) / 8192.0f), b.Range});
    w.BendTicks.push_back(b.Tick);
    bent = bent || std::abs(b.Offset) > kBendThreshold;
  }
  return bent;
}

// The plateaus of one note: the stretches between bend ticks that last at
// least 200 ms within 0.35 of a semitone, joined where they share a pitch,
// then made to cover the whole note.
void FindPlateaus(TWork& w, const TNote& note) {
  w.Plateaus.clear();
  size_t next = size_t(std::upper_bound(w.BendTicks.begin(), w.BendTicks.end(), note.OnTick) -
                       w.BendTicks.begin());
  int64_t t = note.OnTick;
  for (size_t segments = 0; t < note.OffTick && segments < kMaxSegmentsPerNote; ++segments) {
    const int64_t end = (next < w.BendTicks.size() && w.BendTicks[next] < note.OffTick)
                            ? w.BendTicks[next] : note.OffTick;
    const TBend* b = BendAt(w, t);
    const double p = note.Pitch + (b ? b->Semitones : 0.0);
    const double n = double(RoundHalfEven(p));
    if (Ms(w, t, end) >= kPlateauMs && std::fabs(p - n) < kPlateauTolerance) {
      if (!w.Plateaus.empty() && w.Plateaus.back().Pitch == int32_t(n)) w.Plateaus.back().End = end;
      else w.Plateaus.push_back({t, end, int32_t(n)});
    }
    t = end;
    while (next < w.BendTicks.size() && w.BendTicks[next] <= t) ++next;
  }
  if (w.Plateaus.empty()) w.Plateaus.push_back({note.OnTick, note.OffTick, note.Pitch});
  w.Plateaus.front().Start = note.OnTick;
  w.Plateaus.back().End = note.OffTick;
  for (size_t k = 0; k + 1 < w.Plateaus.size(); ++k) w.Plateaus[k].End = w.Plateaus[k + 1].Start;
}

void AddBend(TWork& w, int64_t tick, int64_t value, int32_t order) {
  w.Added.push_back(PitchBendEvent(tick, w.ChannelNo, value, order));
}

// A 5.5 Hz vibrato over the last two thirds of the plateau, growing to 12
// cents, its depth and rate wavering slowly, then a centring bend.
void AddVibrato(TWork& w, const TPlateau& pl) {
  constexpr double kTwoPi = 6.283185307179586;
  const int64_t start = pl.Start + (pl.End - pl.Start) / 3;
  const int64_t step = std::max<int64_t>(1, int64_t(w.Ppq) * 15000 / TempoAt(w.Tempo, start));
  const int64_t steps = pl.End - step > start ? (pl.End - step - start + step - 1) / step : 0;
  const int64_t written = std::min(steps, kMaxVibratoSteps);
  if (!Take(w, written + 1)) return;
  for (int64_t n = 0, t = start; n < written; ++n, t += step) {
    const double s = Ms(w, start, t) / 1000.0;
    const double phase = s + (0.0334545454545455 / kTwoPi) * (1.0 - std::cos(kTwoPi * s / 0.418181818181818));
    const double depth = 12.0 * std::min(s / 0.3636363744735718, 1.0);
    const double cents =
        std::sin(kTwoPi * 5.5 * phase) * depth * (1.0 + 0.25 * std::sin(kTwoPi * s / 0.672727272727273));
    AddBend(w, t, RoundHalfEven(cents / 100.0 / RangeAt(w, t) * 8192.0) + 8192, kOrderVibrato);
  }
  AddBend(w, pl.End, 8192, kOrderVibratoEnd);
}

// The events the channel's further plateaus add as notes of their own,
// counted until they pass limit.
int64_t SplitEvents(TWork& w, int64_t limit) {
  int64_t events = 0;
  for (const TNote& note : w.Notes) {
    if (note.Off < 0) continue;
    FindPlateaus(w, note);
    events += 2 * int64_t(w.Plateaus.size() - 1);
    if (events > limit) break;
  }
  return events;
}

// The note keeps its first plateau (re-pitched and shortened through the
// same-key guard); every further plateau becomes a note of its own.
void RenderNote(TWork& w, size_t i) {
  const TNote note = w.Notes[i];
  FindPlateaus(w, note);
  const TPlateau first = w.Plateaus.front();
  const int32_t key = ClampPitch(first.Pitch);
  if (key != note.Pitch) w.Guard.Repitch(w.Track, note.On, note.Off, key);
  if (first.End != note.OffTick) w.Guard.MoveNoteOff(w.Track, note.On, note.Off, first.End);
  const uint8_t velocity = w.Track[size_t(note.On)].Data2;
  const uint8_t ch = uint8_t(w.ChannelNo);
  w.Pieces.push_back(note);
  for (size_t k = 1; k < w.Plateaus.size(); ++k) {
    const TPlateau& pl = w.Plateaus[k];
    const int32_t on = int32_t(w.Track.size() + w.Added.size());
    w.Pieces.push_back({on, on + 1, pl.Start, pl.End, note.Pitch});
    w.Added.push_back(ChannelEvent(pl.Start, 0x90, ch, uint8_t(ClampPitch(pl.Pitch)), velocity, kOrderPlateauOn));
    w.Added.push_back(ChannelEvent(pl.End, 0x80, ch, uint8_t(ClampPitch(pl.Pitch)), 0, kOrderPlateauOff));
  }
  for (const TPlateau& pl : w.Plateaus) {
    if (Ms(w, pl.Start, pl.End) <= kVibratoMs) continue;
    const int64_t start = pl.Start + (pl.End - pl.Start) / 3;
    if (!w.Overlap.Other(i, start, pl.End)) AddVibrato(w, pl);
  }
}

// A piece that ends on the tick its key is struck again ends before the
// strike: an added plateau note-off carries a key that sorts after every
// event the track had, so a note struck as the bent one ends would
// otherwise be cut at once.
void EndBeforeStrikesAtTheSameTick(TWork& w) {
  std::array<int32_t, 128> latest;
  latest.fill(-1);
  for (size_t i = 0; i < w.Pieces.size(); ++i) {
    const TEventoMidi& on = w.Track[size_t(w.Pieces[i].On)];
    const int32_t before = latest[on.Data1 & 127];
    latest[on.Data1 & 127] = int32_t(i);
    if (before < 0 || w.Pieces[size_t(before)].Off < 0) continue;
    TEventoMidi& off = w.Track[size_t(w.Pieces[size_t(before)].Off)];
    if (off.Tick == on.Tick && off.Order >= on.Order && on.Order > INT32_MIN) off.Order = on.Order - 1;
  }
}

// Appends the channel's added events to the track and keeps its pieces
// from colliding on a key: a piece still sounding when another one,
// written on another key, strikes its key ends just before that strike (a
// plateau landing on the key of a note struck as the bend lets go must not
// cut that note), and so does one that ends on that very tick.
void SettleKeys(TWork& w) {
  w.Track.insert(w.Track.end(), w.Added.begin(), w.Added.end());
  w.Added.clear();
  std::stable_sort(w.Pieces.begin(), w.Pieces.end(), [&w](const TNote& a, const TNote& b) {
    const TEventoMidi& x = w.Track[size_t(a.On)];
    const TEventoMidi& y = w.Track[size_t(b.On)];
    return x.Tick != y.Tick ? x.Tick < y.Tick : x.Order < y.Order;
  });
  EndBeforeStrikesAtTheSameTick(w);
  EndRepitchCollisions(w.Track, w.Pieces);
}

// The channel's bends are centred; its notes, paired first in, first out
// per pitch, are played at their plateaus. Centred bends only sound right
// with every bent stretch played as a note of its own: when the run's
// event budget cannot hold all those notes, the channel stays as written,
// bends and all.
void RenderChannel(TWork& w, int ch) {
  w.ChannelNo = ch;
  BuildNoteList(w.Track, ch, TNoteMatch::FirstInFirstOut, TNoteListing::EveryNoteOn, w.Notes);
  if (w.Budget != nullptr && !w.Budget->Take(SplitEvents(w, w.Budget->Left))) return;
  for (const TBendEntry& b : w.Entries) SetBendValue(w.Track[size_t(b.Index)], 8192);
  w.Overlap.Build(w.Notes);
  w.Pieces.clear();
  for (size_t i = 0; i < w.Notes.size(); ++i) {
    if (w.Notes[i].Off >= 0)
      RenderNote(w, i);
    else
      w.Pieces.push_back(w.Notes[i]);  // kept as written, still a strike of its key
  }
  SettleKeys(w);
}

}  // namespace

void RenderPadBends(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                    int32_t ppq, TEventBudget* budget) {
  SortEvents(track);
  TWork w(track, tempo, SubPassPpq(ppq), budget);
  bool guarded = false;
  for (int ch = 0; ch < 16; ++ch) {
    if (!mask[size_t(ch)] || !CollectBends(w, ch)) continue;
    if (!guarded) w.Guard.Build(track), guarded = true;
    RenderChannel(w, ch);
  }
  SortEvents(track);
}

}  // namespace vek
