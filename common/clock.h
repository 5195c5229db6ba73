// The monotonic clock every subsystem times itself with.
#pragma once
#include <cstdint>

namespace vek {

// CLOCK_MONOTONIC in microseconds: seconds * 1,000,000 + nanoseconds / 1000.
int64_t MonotonicMicros();
int64_t MonotonicMillis();

}  // namespace vek
