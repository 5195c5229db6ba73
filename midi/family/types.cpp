/*
 * Turns ticks into tempo and time across a song's tempo changes. The changes of all tracks are
 * merged into one ascending list and the milliseconds elapsed at each are summed up front, so a
 * later query needs one bisection and one stretch. The search relies on that ascending order.
 */
#include "midi/family/types.h"

#include <algorithm>

namespace vek {

int32_t TempoAt(const TTempoMap& tempo, int64_t tick) {
  // The ticks ascend, so the entry in force is found by bisection: a pass
  // asks once per note, and a file may hold many tempo changes.
  const size_t n = std::min(tempo.Ticks.size(), tempo.Values.size());
  const auto first = tempo.Ticks.begin();
  const size_t after = size_t(std::upper_bound(first, first + ptrdiff_t(n), tick) - first);
  // An entry exactly at tick is already in force: with entries at 0 and 480, tick 480 gives after
  // = 2 and reads Values[1].
  const int32_t value = after == 0 ? 500000 : tempo.Values[after - 1];
  return value < 1 ? 500000 : value;
}

void ReadTempoMap(const TTracceMidi& tracks, TTempoMap& tempo) {
  struct TEntry {
    int64_t Tick;
    int32_t Value;
  };
  std::vector<TEntry> entries;
  for (const TArrayEventi& track : tracks)
    for (const TEventoMidi& e : track)
      if (const int32_t value = TempoOf(e)) entries.push_back({e.Tick, value});
  // Of several entries at one tick the last sorted wins, as upper_bound steps past them all.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Tick < b.Tick; });
  for (const TEntry& x : entries) {
    tempo.Ticks.push_back(x.Tick);
    tempo.Values.push_back(x.Value);
  }
}

namespace {

double TicksMs(int64_t ticks, int32_t tempo, int32_t ppq) {
  return double(ticks) * double(tempo < 1 ? 500000 : tempo) / double(ppq) / 1000.0;
}

}  // namespace

TTempoClock MakeTempoClock(const TTracceMidi& tracks, int32_t ppq) {
  TTempoClock c;
  c.Ppq = ppq < 1 ? 480 : ppq;
  ReadTempoMap(tracks, c.Tempo);
  const std::vector<int64_t>& ticks = c.Tempo.Ticks;
  c.StartMs.resize(ticks.size());
  // With ppq 480, tempo 250000 at tick 480 and a further entry at 960, the starts are 500 and 500
  // + 250 = 750 ms.
  for (size_t i = 0; i < ticks.size(); ++i)
    c.StartMs[i] = i == 0 ? TicksMs(ticks[0], 500000, c.Ppq)
                          : c.StartMs[i - 1] +
                                TicksMs(ticks[i] - ticks[i - 1], c.Tempo.Values[i - 1], c.Ppq);
  return c;
}

double MsAt(const TTempoClock& clock, int64_t tick) {
  const std::vector<int64_t>& ticks = clock.Tempo.Ticks;
  const size_t after = size_t(std::upper_bound(ticks.begin(), ticks.end(), tick) - ticks.begin());
  if (after == 0) return TicksMs(tick, 500000, clock.Ppq);
  return clock.StartMs[after - 1] +
         TicksMs(tick - ticks[after - 1], clock.Tempo.Values[after - 1], clock.Ppq);
}

int64_t ScaleTicks(int32_t ppq, int32_t n) {
  // At ppq 96, n = 10 gives 2, while n = 3 gives 0 and is raised to 1.
  const int64_t q = int64_t(ppq) * n / 480;
  return (n > 0 && q < 1) ? 1 : q;
}

}  // namespace vek
