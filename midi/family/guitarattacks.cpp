#include "midi/family/guitarattacks.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

constexpr int32_t kNearCentre = 250;
constexpr int32_t kLargeBend = 1000;
constexpr double kChordMs = 30.0;
constexpr double kLegatoMs = 400.0;
constexpr double kLookAheadMs = 20.0;
constexpr double kGestureMs = 300.0;
constexpr size_t kChordReach = 6;
constexpr size_t kLegatoReach = 16;

struct TChannelData {
  std::vector<TNote> Notes;
  std::vector<TBendEntry> Bends;
  std::vector<size_t> RunStart;   // first bend of the off-centre run ending here
  std::vector<size_t> NextNear;   // first near-centre bend at or after here
  std::vector<size_t> NextLarge;  // first large bend at or after here
};

struct TWork : TSubPassTrack {
  using TSubPassTrack::TSubPassTrack;
  TChannelData Ch;
};

int32_t Value(const TWork& w, size_t bend) { return std::abs(w.Ch.Bends[bend].Offset); }
int64_t TickOf(const TWork& w, size_t bend) { return w.Ch.Bends[bend].Tick; }
bool Marked(const TWork& w, size_t bend) { return w.Edit.Deleted[size_t(w.Ch.Bends[bend].Index)]; }

// Notes pair with the latest unmatched note-on of their pitch; a re-struck
// open note is left without a note-off.
void Collect(TWork& w, int ch) {
  TChannelData& d = w.Ch;
  BuildNoteList(w.Track, ch, TNoteMatch::LatestOpen, TNoteListing::EveryNoteOn, d.Notes);
  BuildBendList(w.Track, ch, false, d.Bends);
  // Where a gesture rises from and where it comes back, found once.
  const size_t n = d.Bends.size();
  d.RunStart.assign(n, 0);
  d.NextNear.assign(n + 1, n);
  d.NextLarge.assign(n + 1, n);
  for (size_t b = 0; b < n; ++b)
    d.RunStart[b] = (b > 0 && Value(w, b - 1) > kNearCentre) ? d.RunStart[b - 1] : b;
  for (size_t b = n; b-- > 0;) {
    d.NextNear[b] = Value(w, b) <= kNearCentre ? b : d.NextNear[b + 1];
    d.NextLarge[b] = Value(w, b) > kLargeBend ? b : d.NextLarge[b + 1];
  }
}

bool InChord(const TWork& w, size_t i) {
  const std::vector<TNote>& notes = w.Ch.Notes;
  const int64_t t = notes[i].OnTick;
  const size_t lo = i > kChordReach ? i - kChordReach : 0;
  const size_t hi = std::min(notes.size() - 1, i + kChordReach);
  for (size_t j = lo; j <= hi; ++j) {
    if (j == i) continue;
    const int64_t a = std::min(t, notes[j].OnTick), b = std::max(t, notes[j].OnTick);
    if (w.Ms(a, b) <= kChordMs) return true;
  }
  return false;
}

bool AfterLegato(const TWork& w, size_t i) {
  const std::vector<TNote>& notes = w.Ch.Notes;
  const int64_t t = notes[i].OnTick;
  for (size_t j = i > kLegatoReach ? i - kLegatoReach : 0; j < i; ++j)
    if (notes[j].Off >= 0 && (notes[j].OffTick > t || w.Ms(notes[j].OffTick, t) <= kLegatoMs))
      return true;
  return false;
}

// The bend list index of the gesture's held bend for a note starting at
// event index on and tick t, or n when there is none.
size_t HeldBend(const TWork& w, int32_t on, int64_t t) {
  const TChannelData& d = w.Ch;
  const size_t n = d.Bends.size();
  const size_t after = size_t(
      std::lower_bound(d.Bends.begin(), d.Bends.end(), on,
                       [](const TBendEntry& b, int32_t index) { return b.Index < index; }) -
      d.Bends.begin());
  if (after == 0) return n;
  const size_t b = after - 1;
  if (Value(w, b) > kLargeBend) return b;
  const size_t large = d.NextLarge[after];
  return (large < n && w.Ms(t, TickOf(w, large)) <= kLookAheadMs) ? large : b;
}

void Unbend(TWork& w, size_t i) {
  const TChannelData& d = w.Ch;
  const TNote& note = d.Notes[i];
  const size_t n = d.Bends.size();
  const size_t b = HeldBend(w, note.On, note.OnTick);
  if (b == n || Marked(w, b) || Value(w, b) <= kLargeBend) return;
  const size_t r = d.NextNear[b + 1];
  if (r == n || w.Ms(note.OnTick, TickOf(w, r)) > kGestureMs) return;
  const size_t s = d.RunStart[b];
  if (Marked(w, s)) return;
  if (w.Ms(TickOf(w, s), note.OnTick) > kGestureMs) return;
  for (size_t k = s; k < r; ++k) w.Edit.Deleted[size_t(d.Bends[k].Index)] = 1;
  const TEventoMidi& on = w.Track[size_t(note.On)];
  w.Edit.Inserts.push_back(PitchBendEvent(on.Tick, on.Channel, 8192, on.Order - 1));
  ++w.Count;
}

}  // namespace

void UnbendGuitarAttacks(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                         int32_t ppq, int32_t& count) {
  SortAndRenumber(track);
  TWork w(track, tempo, ppq, count);
  ForEachMaskedChannel(mask, [&](int ch) {
    Collect(w, ch);
    if (w.Ch.Bends.empty()) return;
    for (size_t i = 0; i < w.Ch.Notes.size(); ++i)
      if (InChord(w, i) || AfterLegato(w, i)) Unbend(w, i);
  });
  // Rebuilt only when a bend was added; otherwise every event stays.
  w.Finish();
}

}  // namespace vek
