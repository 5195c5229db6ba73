#include "midi/family/shallowguitarbends.h"

#include <cstdlib>
#include <vector>

#include "midi/family/toolkit.h"

namespace vek {

namespace {

constexpr int32_t kOffCentre = 250;       // above this a bend has left the centre
constexpr double kMinDepthCents = 65.0;   // shallower runs are dropped
constexpr double kMinRunMs = 300.0;       // quicker runs are dropped

bool OffCentre(const TBendEntry& b) { return std::abs(b.Offset) > kOffCentre; }

// Marks the shallow or quick runs of one channel's bends. The range in
// force at the channel's end measures every run: a part sets its range
// once, and a late data entry still says how deep the earlier bends were.
void MarkRuns(const std::vector<TBendEntry>& bends, int32_t range, const TTempoMap& tempo,
              int32_t ppq, std::vector<char>& marks, int32_t& count) {
  size_t i = 0;
  while (i < bends.size()) {
    if (!OffCentre(bends[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    int32_t deepest = 0;
    while (j < bends.size() && OffCentre(bends[j])) {
      deepest = std::max(deepest, std::abs(bends[j].Offset));
      ++j;
    }
    if (j == bends.size()) return;  // never comes back: the part holds its bend
    const double ms = MsBetween(tempo, ppq, bends[i].Tick, bends[j].Tick);
    const double cents = double(deepest) * range * 100.0 / 8192.0;
    if (cents < kMinDepthCents || ms < kMinRunMs) {
      for (size_t k = i; k <= j; ++k) marks[size_t(bends[k].Index)] = 1;
      ++count;
    }
    i = j + 1;
  }
}

}  // namespace

void DropShallowGuitarBends(TArrayEventi& track, const TChannelMask& mask, const TTempoMap& tempo,
                            int32_t ppq, int32_t& count) {
  ppq = SubPassPpq(ppq);
  SortEvents(track);
  std::vector<char> marks(track.size(), 0);
  std::vector<TBendEntry> bends;
  bool any = false;
  ForEachMaskedChannel(mask, [&](int ch) {
    const int32_t range = BuildBendList(track, ch, false, bends);
    const int32_t before = count;
    MarkRuns(bends, range, tempo, ppq, marks, count);
    any = any || count != before;
  });
  if (any) RemoveMarkedEvents(track, marks);
}

}  // namespace vek
