// The main of the benches that measure what the program does at play time:
// the program's allocator settings (app/main.cpp) hold in them too.
#pragma once
#include <benchmark/benchmark.h>

#include "common/allocator.h"

#define VEK_BENCHMARK_MAIN()                                          \
  int main(int argc, char** argv) {                                   \
    vek::KeepFreedMemoryForReuse();                                   \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                              \
    benchmark::Shutdown();                                            \
    return 0;                                                         \
  }
