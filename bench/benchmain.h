// The main of the benches that measure what the program does at play time:
// the program's allocator settings (app/main.cpp) hold in them too.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "common/allocator.h"

namespace vek {
// The fastest of a case's repetitions, as a statistic.
inline double Fastest(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}
}  // namespace vek

#define VEK_BENCHMARK_MAIN()                                          \
  int main(int argc, char** argv) {                                   \
    vek::KeepFreedMemoryForReuse();                                   \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                              \
    benchmark::Shutdown();                                            \
    return 0;                                                         \
  }
