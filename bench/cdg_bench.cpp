// CD+G decoder costs on the interface thread: one playback tick, a backward
// seek that replays a whole song, and rendering the frame.
#include <benchmark/benchmark.h>

#include <QImage>
#include <string>

#include "engine/cdg.h"

namespace {

// Four minutes of packets: tiles, XOR tiles, a scroll every second and a
// colour table every ten, the mix of a busy karaoke file.
std::string BusySong(int seconds) {
  std::string bytes;
  for (int s = 0; s < seconds; ++s)
    for (int i = 0; i < 300; ++i) {
      std::string p(24, '\0');
      p[0] = 9;
      if (i == 0 && s % 10 == 0) {
        p[1] = 30;
        for (int k = 0; k < 16; ++k) p[4 + k] = char(k * 4 + s);
      } else if (i == 150) {
        p[1] = 24;
        p[4] = 1;
        p[5] = 0x20;
        p[6] = 0x10;
      } else {
        p[1] = (i % 3 == 0) ? 38 : 6;
        p[4] = char(i & 15);
        p[5] = char((i + s) & 15);
        p[6] = char(i % 18);
        p[7] = char((i * 7) % 50);
        for (int k = 0; k < 12; ++k) p[8 + k] = char((i * 13 + k * 5) & 63);
      }
      bytes += p;
    }
  return bytes;
}

void BM_CdgTick(benchmark::State& state) {
  vek::TCdgDecoder cdg;
  cdg.LoadFromBytes(BusySong(240));
  double t = 0;
  for (auto _ : state) {
    t += 0.025;
    if (t > 239) {
      state.PauseTiming();
      cdg.Rewind();
      t = 0;
      state.ResumeTiming();
    }
    cdg.AdvanceTo(t);
    benchmark::DoNotOptimize(cdg.Position());
  }
}
BENCHMARK(BM_CdgTick);

void BM_CdgReplayWholeSong(benchmark::State& state) {
  vek::TCdgDecoder cdg;
  cdg.LoadFromBytes(BusySong(240));
  for (auto _ : state) {
    cdg.AdvanceTo(240);
    cdg.AdvanceTo(239.9);  // back: replays every packet
    benchmark::DoNotOptimize(cdg.Position());
  }
}
BENCHMARK(BM_CdgReplayWholeSong)->Unit(benchmark::kMillisecond);

void BM_CdgRender(benchmark::State& state) {
  vek::TCdgDecoder cdg;
  cdg.LoadFromBytes(BusySong(10));
  cdg.AdvanceTo(5);
  QImage frame;
  for (auto _ : state) {
    cdg.RenderTo(frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_CdgRender);

}  // namespace

BENCHMARK_MAIN();
