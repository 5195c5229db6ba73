// Time of the two balanced rewrites the engine runs at play time, file to
// file, on seeded generated songs: a typical karaoke song (about 30,000
// events, 4 minutes) and a large one (about 300,000 events), and each of
// their steps alone: reading the merged events, the dynamic balance, the
// channel gains and writing the track body.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/benchmain.h"
#include "common/files.h"
#include "engine/midiaudiobalance.h"
#include "midi/midicorrector.h"

namespace {

// A band of eight melodic channels (strings pads among them) and drums,
// sixteenth notes at 480 ticks per quarter, written as one track.
std::string WriteSong(size_t events, const std::string& name) {
  std::mt19937 rng(7);
  vek::TArrayEventi e;
  for (int ch = 0; ch < 8; ++ch) e.push_back(vek::ChannelEvent(0, 0xC0, uint8_t(ch), uint8_t(ch * 7), 0));
  for (int64_t tick = 0; e.size() < events; tick += 120) {
    for (int ch : {0, 1, 2, 3, 4, 5, 6, 7, 9}) {
      if (rng() % 3) continue;
      const uint8_t key = uint8_t(36 + rng() % 48), vel = uint8_t(40 + rng() % 80);
      e.push_back(vek::ChannelEvent(tick, 0x90, uint8_t(ch), key, vel));
      e.push_back(vek::ChannelEvent(tick + 110, 0x80, uint8_t(ch), key, 0));
    }
  }
  for (size_t i = 0; i < e.size(); ++i) e[i].Order = int32_t(i);
  std::string file = "MThd";
  file += std::string{0, 0, 0, 6, 0, 0, 0, 1, 1, char(0xE0)};
  vek::WriteTrackChunk(file, e);
  const std::string path = vek::PrivateTempFolder() + name;
  vek::WriteWholeFile(path, file);
  return path;
}

void Rewrite(benchmark::State& state, bool dynamic) {
  const std::string song = WriteSong(size_t(state.range(0)), "bench_balance.mid");
  const std::string out = vek::PrivateTempFolder() + "bench_balance_out.mid";
  vek::TBalanceGains gains{};
  gains[3] = -4;
  for (auto _ : state) {
    const bool ok = dynamic ? vek::WriteDrumContextMidi(song, out, gains, 15, 0, song)
                            : vek::WriteGainBalancedMidi(song, out, gains, 15);
    if (!ok) state.SkipWithError("rewrite failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DrumContextRewrite(benchmark::State& state) { Rewrite(state, true); }
void BM_GainBalancedRewrite(benchmark::State& state) { Rewrite(state, false); }

enum class TStep { Read, Dynamic, Gains, Write };

// One step of the rewrite on the song's events; the copy each step works on
// is made outside the timing.
void BM_BalanceStep(benchmark::State& state, TStep step) {
  const std::string song = WriteSong(size_t(state.range(0)), "bench_balance.mid");
  uint16_t division = 480;
  vek::TArrayEventi events;
  vek::ReadMidiFileEvents(song, division, events);
  vek::TBalanceGains gains{};
  gains[3] = -4;
  for (auto _ : state) {
    vek::TArrayEventi work;
    std::string body;
    if (step != TStep::Read) {
      state.PauseTiming();
      work = events;
      state.ResumeTiming();
    }
    switch (step) {
      case TStep::Read: vek::ReadMidiFileEvents(song, division, work); break;
      case TStep::Dynamic: vek::ApplyDynamicBalance(work, division, gains, 15, 0, 0); break;
      case TStep::Gains: vek::ApplyChannelGains(work, gains, 15); break;
      case TStep::Write: vek::WriteTrackEvents(body, work); break;
    }
    benchmark::DoNotOptimize(work.data());
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DrumContextRewrite)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK(BM_GainBalancedRewrite)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_BalanceStep, read, TStep::Read)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_BalanceStep, dynamic, TStep::Dynamic)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_BalanceStep, gains, TStep::Gains)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_BalanceStep, write, TStep::Write)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);

}  // namespace

VEK_BENCHMARK_MAIN()
