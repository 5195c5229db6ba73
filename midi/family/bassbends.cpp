#include "midi/family/bassbends.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

class TBassRepitcher {
 public:
  TBassRepitcher(TArrayEventi& track, const TTempoMap& tempo, int32_t ppq, int32_t& count)
      : track_(track), tempo_(tempo), ppq_(ppq), count_(count) {
    dwell_.fill(0.0);
  }

  void Channel(int ch) {
    BuildBendList(track_, ch, true, bends_);
    if (bends_.empty()) return;
    ticks_.clear();
    semitones_.clear();
    for (const TBendEntry& b : bends_) {
      ticks_.push_back(b.Tick);
      semitones_.push_back(double(float(b.Range) * float(b.Offset) / 8192.0f));
    }
    BuildNoteList(track_, ch, TNoteMatch::FirstInFirstOut, TNoteListing::EveryNoteOn, notes_);
    for (const TNote& n : notes_)
      if (n.Off >= 0 && n.OffTick > n.OnTick) Note(n);
    // Each note's new key depends on its own pitch and the bends only, so
    // the collisions are settled once every key is known.
    EndRepitchCollisions(track_, notes_);
  }

 private:
  double Ms(int64_t a, int64_t b) const { return MsBetween(tempo_, ppq_, a, b); }

  // The semitone a bend holds the note on longest; re-pitched when that
  // covers 60 % of the note.
  void Note(const TNote& n) {
    size_t i = size_t(std::upper_bound(ticks_.begin(), ticks_.end(), n.OnTick) - ticks_.begin());
    touched_.clear();
    for (int64_t t = n.OnTick; t < n.OffTick;) {
      // Bends before i lie at or before t; the next one ends the segment.
      const int64_t end = i < ticks_.size() && ticks_[i] < n.OffTick ? ticks_[i] : n.OffTick;
      const double p = double(n.Pitch) + (i == 0 ? 0.0 : semitones_[i - 1]);
      const double key = std::nearbyint(p);
      const double d = Ms(t, end);
      if (d >= 200.0 && std::fabs(p - key) < 0.35 && key >= 0.0 && key <= 127.0) {
        if (dwell_[size_t(key)] == 0.0) touched_.push_back(int32_t(key));
        dwell_[size_t(key)] += d;
      }
      t = end;
      while (i < ticks_.size() && ticks_[i] <= t) ++i;
    }
    int32_t best = -1;
    for (int32_t key : touched_)
      if (dwell_[size_t(key)] > 0.0 &&
          (best < 0 || dwell_[size_t(key)] > dwell_[size_t(best)] ||
           (dwell_[size_t(key)] == dwell_[size_t(best)] && key < best)))
        best = key;
    if (best >= 0 && best != n.Pitch && dwell_[size_t(best)] >= 0.6 * Ms(n.OnTick, n.OffTick)) {
      track_[size_t(n.On)].Data1 = uint8_t(best);
      track_[size_t(n.Off)].Data1 = uint8_t(best);
      ++count_;
    }
    for (int32_t key : touched_) dwell_[size_t(key)] = 0.0;
  }

  TArrayEventi& track_;
  const TTempoMap& tempo_;
  const int32_t ppq_;
  int32_t& count_;
  std::vector<TBendEntry> bends_;
  std::vector<int64_t> ticks_;
  std::vector<double> semitones_;
  std::vector<TNote> notes_;
  std::array<double, 128> dwell_;  // ms per pitch for the note in hand
  std::vector<int32_t> touched_;
};

bool Sorted(const TArrayEventi& track) {
  for (size_t i = 1; i < track.size(); ++i)
    if (CompareEvents(track[i - 1], track[i]) > 0) return false;
  return true;
}

}  // namespace

void RepitchBentBass(TArrayEventi& track, const TChannelMask& mask, int32_t& count,
                     const TTempoMap& tempo, int32_t ppq) {
  if (ppq < 1) ppq = 480;
  SortEvents(track);
  TBassRepitcher repitcher(track, tempo, ppq, count);
  ForEachMaskedChannel(mask, [&](int ch) { repitcher.Channel(ch); });
  for (TEventoMidi& e : track) {
    const size_t ch = e.Channel & 0x0F;
    if (!IsPitchBend(e) || ch == 9 || !mask[ch] || std::abs(BendOffset(e)) <= 120 ||
        e.Origin == kOriginLegatoChain)
      continue;
    e.Data1 = 0;
    e.Data2 = 64;
    ++count;
  }
  // A note ended early for a re-pitched strike keeps its place in the array.
  if (!Sorted(track)) SortEvents(track);
}

}  // namespace vek
