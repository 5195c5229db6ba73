// The analyses the rearrangement runs before it writes anything: reading
// the song track by track, the bar map, and key and chord recognition, on
// the generated band song of the preparation benches.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/chords.h"
#include "analysis/rearrangement/events.h"
#include "common/files.h"
#include "tests/support/songgenerator.h"

namespace {

// Both the file name and the first generator argument follow from the size alone: 30000 gives
// bench_band_30000.mid and 20240601 + 30000 = 20270601. The two sizes thus keep separate files,
// and benches of equal size rewrite the same one.
std::string BandSong(size_t events) {
  const std::string path = vek::PrivateTempFolder() + "bench_band_" + std::to_string(events) + ".mid";
  vek::WriteWholeFile(path, vektest::GenerateBandSong(20240601u + uint32_t(events), events));
  return path;
}

void BM_LeggiTracceR(benchmark::State& state, size_t events) {
  // Written before the loop, so generating the song stays out of the timing.
  const std::string path = BandSong(events);
  for (auto _ : state) {
    // Declared inside the loop so no pass starts with the last one's results; building and freeing
    // them is timed too.
    uint16_t format = 0, ppq = 0;
    vek::TTracceR tracks;
    benchmark::DoNotOptimize(vek::LeggiTracceR(path, format, ppq, tracks));
  }
}

void BM_MappaBattute(benchmark::State& state, size_t events) {
  const std::string path = BandSong(events);
  for (auto _ : state) {
    vek::TMappaBattute map;
    benchmark::DoNotOptimize(vek::CostruisciMappaBattute(path, map, 0));
  }
}

void BM_RilevaAccordiV2(benchmark::State& state, size_t events) {
  const std::string path = BandSong(events);
  // Zero-based channels without 9, the General MIDI drum channel, whose notes name instruments
  // rather than pitches.
  const std::vector<int32_t> channels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
  for (auto _ : state) {
    vek::TAccordiV2 chords;
    vek::TTonalitaV2 key;
    int32_t refined = 0;
    benchmark::DoNotOptimize(vek::RilevaAccordiV2(path, channels, chords, key, refined));
  }
}

}  // namespace

// The large song asks for ten times the events of the typical one, so a time ratio well above ten
// points to worse than linear growth.
BENCHMARK_CAPTURE(BM_LeggiTracceR, typical, size_t(30000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LeggiTracceR, large, size_t(300000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MappaBattute, typical, size_t(30000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MappaBattute, large, size_t(300000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RilevaAccordiV2, typical, size_t(30000))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RilevaAccordiV2, large, size_t(300000))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
