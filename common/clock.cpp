/*
 * Reads the system's monotonic clock as whole microseconds, or milliseconds with the remainder
 * dropped.
 */
#include "common/clock.h"

#include <ctime>

namespace vek {

int64_t MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t MonotonicMillis() { return MonotonicMicros() / 1000; }

}  // namespace vek
