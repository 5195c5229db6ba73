/*
 * Rewrites pitch-bend values in place on the masked channels; no event is added, removed or moved.
 * Each pass walks one channel in track order, gathers the indices of neighbouring off-centre bends
 * into an excursion, and judges the excursion as a whole once it ends. The bend range in force at
 * that moment converts raw offsets to semitones. What is still open when the track runs out needs
 * a flush after the walk.
 */
#include "midi/family/guitarbendcleanup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

constexpr int32_t kCentreZone = 100;  // an excursion ends at a bend this close to the centre

int32_t Sign(int32_t d) { return d < 0 ? -1 : 1; }

// One channel's current excursion: the track indices of its bends.
struct TExcursion {
  std::vector<size_t> List;
  // Largest offset magnitude so far; the quantiser leaves it at 0 and works out its own.
  int32_t Peak = 0;
  int32_t Sign = 0;
  void Clear() { List.clear(), Peak = 0, Sign = 0; }
  void CentreAll(TArrayEventi& track) const {
    for (size_t k : List) SetBendValue(track[k], 8192);
  }
};

// Walks the channel's events in track order, keeping its bend range, and
// hands each bend to visit(index, offset, range).
template <class Visit>
void WalkBends(TArrayEventi& track, int ch, TBendRangeTracker& range, Visit visit) {
  for (size_t k = 0; k < track.size(); ++k) {
    const TEventoMidi& e = track[k];
    if (!IsChannelMessage(e) || (e.Channel & 0x0F) != ch) continue;
    range.Feed(e);
    if (IsPitchBend(e)) visit(k, BendOffset(e));
  }
}

// The turns of direction along the magnitudes picked by keep.
template <class Keep>
int32_t Turns(const std::vector<int32_t>& mags, size_t from, Keep keep) {
  // Starting from -1 makes the first kept value a rise, which is no turn: 10, 50, 20, 60 gives two
  // turns, but 50, 20 already gives one.
  int32_t prev = -1, dir = 0, turns = 0;
  for (size_t m = from; m < mags.size(); ++m) {
    const int32_t v = mags[m];
    if (!keep(v)) continue;
    if (v > prev && dir <= 0) turns += dir < 0, dir = 1;
    else if (v < prev && dir >= 0) turns += dir > 0, dir = -1;
    prev = v;
  }
  return turns;
}

struct TQuantiser {
  TArrayEventi& Track;
  int64_t MinHold;
  TExcursion Ex;
  std::vector<int32_t> Mags;

  void Flush(int64_t endTick, int32_t range) {
    if (!Ex.List.empty()) Quantise(endTick, range);
    Ex.Clear();
  }

  void Quantise(int64_t endTick, int32_t range) {
    const std::vector<size_t>& list = Ex.List;
    const size_t n = list.size();
    Mags.clear();
    for (size_t k : list) Mags.push_back(std::abs(BendOffset(Track[k])));
    const int32_t peak = *std::max_element(Mags.begin(), Mags.end());
    // With range 2 and peak 4000 this is 97.66 cents, so the target is 100, the factor 1.024 and
    // the new peak 4096.
    const float cents = float(range) * float(peak) * 100.0f / 8192.0f;
    const int32_t target = int32_t(RoundHalfEven(double(cents / 100.0f))) * 100;

    auto near = [&](int32_t v) { return int64_t(v) * 10 >= int64_t(peak) * 9; };
    size_t firstNear = n, lastNear = 0;
    int64_t hold = 0;
    for (size_t m = 0; m < n; ++m) {
      if (!near(Mags[m])) continue;
      firstNear = std::min(firstNear, m), lastNear = m;
      // A bend stays in force until the next one, so the last bend of the list counts up to
      // endTick.
      hold += (m + 1 < n ? Track[list[m + 1]].Tick : endTick) - Track[list[m]].Tick;
    }
    // Takes in the bends between the first and last near-peak ones, so a dip between two peaks
    // shows up here.
    const int32_t minNear = *std::min_element(Mags.begin() + ptrdiff_t(firstNear), Mags.begin() + ptrdiff_t(lastNear) + 1);
    auto held = [&](int32_t v) { return int64_t(v) * 2 >= peak; };
    int32_t minHeld = peak;
    for (size_t m = firstNear; m < n; ++m)
      if (held(Mags[m])) minHeld = std::min(minHeld, Mags[m]);
    const int32_t turns = Turns(Mags, 0, [](int32_t) { return true; });
    const int32_t turnsHeld = Turns(Mags, firstNear, held);

    const bool wobbly = cents < 100.0f && turns >= 2 && int64_t(minNear) * 100 < int64_t(peak) * 35;
    // A bend of 170 cents snaps to 200; one of 140 is 40 away from 100 and stays.
    const bool snap = !wobbly && hold >= MinHold && cents >= 65.0f && target > 0 &&
                      std::fabs(cents - float(target)) <= 35.0f;
    const double factor = snap ? double(target) / double(cents) : (wobbly && cents > 40.0f) ? 0.5 : 1.0;
    const bool steady = snap && turnsHeld >= 4 && int64_t(peak - minHeld) * 5 > peak;
    if (factor == 1.0 && !steady) return;
    for (size_t m = 0; m < n; ++m) {
      double r = double(Mags[m]) / double(peak);
      // Lifts the dips towards the peak, which stays put: 0.7 becomes 0.88. Both branches give 0.8
      // at 0.5, so there is no jump.
      if (steady) r = r < 0.5 ? 1.6 * r : 1.0 - 0.4 * (1.0 - r);
      SetBendValue(Track[list[m]], int64_t(Ex.Sign) * RoundHalfEven(double(peak) * r * factor) + 8192);
    }
  }
};

}  // namespace

void FlattenWideGuitarBends(TArrayEventi& track, const TChannelMask& mask) {
  ForEachMaskedChannel(mask, [&](int ch) {
    TBendRangeTracker range;
    TExcursion ex;
    auto flush = [&] {
      // 2867200 is 3.5 x 8192 x 100; at range 12 a peak of 2390 or more is centred.
      if (!ex.List.empty() && int64_t(ex.Peak) * range.Range * 100 > 2867200) ex.CentreAll(track);
      ex.Clear();
    };
    WalkBends(track, ch, range, [&](size_t k, int32_t d) {
      if (std::abs(d) <= kCentreZone) return flush();
      if (!ex.List.empty() && Sign(d) != ex.Sign) flush();
      if (ex.List.empty()) ex.Sign = Sign(d);
      ex.List.push_back(k);
      ex.Peak = std::max(ex.Peak, std::abs(d));
    });
    flush();
  });
}

void FlattenTinyGuitarBends(TArrayEventi& track, const TChannelMask& mask) {
  ForEachMaskedChannel(mask, [&](int ch) {
    TBendRangeTracker range;
    TExcursion ex;
    auto flush = [&] {
      // 2048 is a quarter of 8192; at range 2 peaks up to 1024 are centred.
      if (!ex.List.empty() && 2048 / range.Range >= ex.Peak) ex.CentreAll(track);
      ex.Clear();
    };
    WalkBends(track, ch, range, [&](size_t k, int32_t d) {
      // Only an exact centre ends an excursion here, so a wobble crossing to the other side stays
      // one excursion.
      if (d == 0) return flush();
      ex.List.push_back(k);
      ex.Peak = std::max(ex.Peak, std::abs(d));
    });
    flush();
  });
}

void QuantiseGuitarBends(TArrayEventi& track, const TChannelMask& mask, int64_t minHold) {
  TQuantiser q{track, minHold, {}, {}};
  ForEachMaskedChannel(mask, [&](int ch) {
    TBendRangeTracker range;
    q.Ex.Clear();
    WalkBends(track, ch, range, [&](size_t k, int32_t d) {
      const int64_t tick = track[k].Tick;
      if (std::abs(d) <= kCentreZone) return q.Flush(tick, range.Range);
      if (!q.Ex.List.empty() && Sign(d) != q.Ex.Sign) q.Flush(tick, range.Range);
      if (q.Ex.List.empty()) q.Ex.Sign = Sign(d);
      q.Ex.List.push_back(k);
    });
    // No later bend ends this excursion, so its last bend is credited with a hold of minHold.
    if (!q.Ex.List.empty()) q.Flush(track[q.Ex.List.back()].Tick + minHold, range.Range);
  });
}

}  // namespace vek
