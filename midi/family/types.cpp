#include "midi/family/types.h"

#include <algorithm>

namespace vek {

int32_t TempoAt(const TTempoMap& tempo, int64_t tick) {
  // The ticks ascend, so the entry in force is found by bisection: a pass
  // asks once per note, and a file may hold many tempo changes.
  const size_t n = std::min(tempo.Ticks.size(), tempo.Values.size());
  const auto first = tempo.Ticks.begin();
  const size_t after = size_t(std::upper_bound(first, first + ptrdiff_t(n), tick) - first);
  const int32_t value = after == 0 ? 500000 : tempo.Values[after - 1];
  return value < 1 ? 500000 : value;
}

int64_t ScaleTicks(int32_t ppq, int32_t n) {
  const int64_t q = int64_t(ppq) * n / 480;
  return (n > 0 && q < 1) ? 1 : q;
}

}  // namespace vek
