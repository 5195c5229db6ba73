/*
 * Finds the tempo at a tick by scanning ascending entries until one lies later, and rescales
 * lengths given at 480 ticks per quarter.
 */
#include "midi/familytypes.h"

#include <algorithm>

namespace vek {

int32_t TempoAt(const TTempoMap& tempo, int64_t tick) {
  int32_t value = 500000;
  const size_t n = std::min(tempo.Ticks.size(), tempo.Values.size());
  for (size_t i = 0; i < n && tempo.Ticks[i] <= tick; ++i) value = tempo.Values[i];
  return value < 1 ? 500000 : value;
}

int64_t ScaleTicks(int32_t ppq, int32_t n) {
  const int64_t q = int64_t(ppq) * n / 480;
  return (n > 0 && q < 1) ? 1 : q;
}

}  // namespace vek
