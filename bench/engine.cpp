// The MIDI engine's whole chain (main synthesiser, doubling synthesiser on
// its worker, dry-drum synthesiser, effects processor with the default
// options, end fade) rendering
// a generated 60-second song in 1024-frame blocks, against
// fluid_synth_process alone on the same synthesiser settings and song.
// Prints the real-time factor, CPU time, per-block p50/p99/max against the
// block budget of 23,219 us, and the ratio of the chain to FluidSynth alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "common/playeroptions.h"
#include "engine/dspoptions.h"
#include "engine/fluidsynth.h"
#include "tests/support/midibuilder.h"

using namespace vek;

namespace {

constexpr int kFrames = 1024;
constexpr double kRate = 44100.0;
constexpr double kSongSeconds = 60.0;
// Integer division truncates 23,219.95 to 23,219. The int64_t cast keeps the product from
// overflowing int if the block grows: at 1,000,000 us per second a 32-bit int holds only 2,147
// frames.
constexpr int64_t kBudgetUs = int64_t(kFrames) * 1000000 / 44100;
const char* const kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// 30 bars of 4/4 at 120 BPM: strings and organ (ensemble doubling), guitar
// and brass (timbre reinforcement), bass, and drums on channel 10.
std::string WriteSong() {
  using vektest::TrackBuilder;
  // Ticks per quarter note; must equal the division handed to BuildSmf below. At 500,000 us per
  // quarter, 30 bars of 4 quarters last 60 s, which is kSongSeconds.
  const uint32_t q = 480;
  const int bars = 30;
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).EndOfTrack(q * 4 * bars);
  std::vector<TrackBuilder> tracks{conductor};
  struct Part {
    int channel, program, base;
    uint32_t length;
  };
  // Each length divides the 1,920-tick bar, so every part ends exactly on the last bar line.
  const Part parts[] = {{0, 48, 60, q * 2}, {1, 16, 55, q * 4}, {2, 25, 64, q / 2},
                        {3, 61, 67, q}, {4, 33, 36, q}};
  static const int chord[] = {0, 4, 7, 12};
  for (const Part& p : parts) {
    TrackBuilder t;
    t.Program(0, p.channel, p.program).Control(0, p.channel, 91, 60);
    // Ticks between the last event written and the next one, since MIDI events carry delta times.
    uint32_t pending = 0;
    for (uint32_t at = 0; at < q * 4 * bars; at += p.length) {
      // The root climbs two semitones per bar and starts over every four bars: at tick 3,840 (bar
      // index 2) the strings' 60 becomes 64.
      const int root = p.base + ((at / (q * 4)) % 4) * 2;
      const int voices = p.channel == 4 ? 1 : 3;
      for (int v = 0; v < voices; ++v) {
        t.NoteOn(v == 0 ? pending : 0, p.channel, root + chord[v], 90);
        pending = 0;
      }
      // Only the first note-off carries the delta, so the chord's voices stop together. The 10
      // ticks cut from the length go into pending and delay the next chord, so each step still
      // adds up to p.length and the part doesn't drift.
      for (int v = 0; v < voices; ++v)
        t.NoteOff(v == 0 ? p.length - 10 : 0, p.channel, root + chord[v]);
      pending = 10;
    }
    tracks.push_back(t.EndOfTrack(pending));
  }
  TrackBuilder drums;
  uint32_t pending = 0;
  for (int beat = 0; beat < 4 * bars; ++beat) {
    // Channels count from 0 here, so 9 is the drum channel 10. Even beats play 36 and odd ones 38,
    // with 42 on top.
    drums.NoteOn(pending, 9, beat % 2 ? 38 : 36, 110).NoteOn(0, 9, 42, 80);
    // One beat is 240 ticks to these note-offs, 120 for the second 42 and 120 left in pending:
    // 480, one quarter.
    drums.NoteOff(q / 2, 9, beat % 2 ? 38 : 36).NoteOff(0, 9, 42);
    drums.NoteOn(0, 9, 42, 60).NoteOff(q / 4, 9, 42);
    pending = q / 4;
  }
  tracks.push_back(drums.EndOfTrack(pending));
  const std::string path = PrivateTempFolder() + "bench-song.mid";
  vektest::WriteFixture(path, vektest::BuildSmf(tracks, {1, 480}));
  return path;
}

// Processor time summed over all the threads of the process, so it can exceed the wall time when
// the synthesisers use workers.
int64_t ProcessCpuMicros() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct TRun {
  std::vector<int64_t> blockUs;
  int64_t wallUs = 0;
  int64_t cpuUs = 0;
  // Counts the blocks really rendered, so a run that stops early isn't credited with the whole
  // song.
  double Audio() const { return double(blockUs.size()) * kFrames / kRate; }
  double RealTimeFactor() const { return wallUs > 0 ? Audio() * 1e6 / double(wallUs) : 0; }
  // Nearest rank, with p from 0 to 1. It sorts a copy, leaving blockUs in playing order. With
  // 2,583 blocks, p = 0.99 gives 2,556.68 and so index 2,556; p = 1 gives the last, the maximum.
  int64_t Percentile(double p) const {
    if (blockUs.empty()) return 0;
    std::vector<int64_t> s = blockUs;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, size_t(p * double(s.size() - 1) + 0.5))];
  }
  int64_t Late() const {
    return std::count_if(blockUs.begin(), blockUs.end(), [](int64_t us) { return us > kBudgetUs; });
  }
};

// Filled by the two benchmarks and read by main once they have run; an empty blockUs means that
// side has no result.
TRun g_chain, g_alone;

template <class Render>
TRun Measure(Render render) {
  TRun run;
  // 2,583.98 truncated to 2,583 whole blocks, about 59.98 s, so rendering stops just short of the
  // song's end.
  const int blocks = int(kSongSeconds * kRate / kFrames);
  // Reserved before the clocks start, so growing the vector costs the run nothing.
  run.blockUs.reserve(size_t(blocks));
  const int64_t cpu0 = ProcessCpuMicros(), wall0 = MonotonicMicros();
  for (int b = 0; b < blocks; ++b) {
    const int64_t t0 = MonotonicMicros();
    // A failed block ends the run unrecorded.
    if (!render()) break;
    run.blockUs.push_back(MonotonicMicros() - t0);
  }
  run.wallUs = MonotonicMicros() - wall0;
  run.cpuUs = ProcessCpuMicros() - cpu0;
  return run;
}

void Report(benchmark::State& state, const TRun& r) {
  // With UseManualTime this is the time the library reports: rendering only, without writing the
  // song or loading the SoundFont.
  state.SetIterationTime(double(r.wallUs) / 1e6);
  state.counters["rt_factor"] = r.RealTimeFactor();
  state.counters["cpu_ms"] = double(r.cpuUs) / 1000;
  state.counters["p50_us"] = double(r.Percentile(0.50));
  state.counters["p99_us"] = double(r.Percentile(0.99));
  state.counters["max_us"] = double(r.Percentile(1.0));
  state.counters["late"] = double(r.Late());
}

void BM_EngineChain(benchmark::State& state) {
  const std::string song = WriteSong();
  for (auto _ : state) {
    TFluidSynthEngine engine;
    TEngineTestHooks hooks;
    hooks.ManualAudio = true;
    hooks.AudioOutput = std::string();
    engine.SetTestHooks(hooks);
    engine.DoubleMelodic = true;
    engine.DryDrums = true;
    engine.SetDspOptions(BuildDspOptions(DefaultPlayerOptions()));
    // Hooks and options are set before Play. On failure g_chain keeps no blocks and main skips the
    // comparison.
    if (!engine.Play(song, kSoundFont, 0, true, true)) {
      state.SkipWithError(engine.LastError().c_str());
      return;
    }
    std::vector<float> l(kFrames), r(kFrames);
    g_chain = Measure([&] { return engine.RenderManualBlock(l.data(), r.data(), kFrames) == 0; });
    Report(state, g_chain);
  }
}

// FluidSynth alone: one synthesiser with the engine's settings, its player
// on the same song, rendered with effects into the outputs.
void BM_FluidSynthAlone(benchmark::State& state) {
  const std::string song = WriteSong();
  TFluidSynthEngine loader;
  // The library must be loaded before its function table is used below.
  if (!loader.LoadFluidSynth()) {
    state.SkipWithError(loader.LastError().c_str());
    return;
  }
  const TFluidApi& api = FluidApi();
  for (auto _ : state) {
    TFluidSettings* settings = api.new_fluid_settings();
    api.fluid_settings_setint(settings, "audio.period-size", kFrames);
    api.fluid_settings_setint(settings, "audio.periods", 8);
    // One core is left free and at most 3 are used: 8 cores give 3, while 2 cores, or an unknown
    // count of 0, leave the setting at its default. It must be set before the synthesiser is
    // created from these settings.
    const int cores = std::min(int(std::thread::hardware_concurrency()) - 1, 3);
    if (cores > 1) api.fluid_settings_setint(settings, "synth.cpu-cores", cores);
    api.fluid_settings_setnum(settings, "synth.gain", 0.63);
    TFluidSynth* synth = api.new_fluid_synth(settings);
    AddDefaultModulator(FluidLibHandle(), synth);
    api.fluid_synth_sfload(synth, kSoundFont, 1);
    // No audio driver is created: the player advances as fluid_synth_process renders, so the song
    // keeps pace with the blocks.
    TFluidPlayer* player = api.new_fluid_player(synth);
    api.fluid_player_add(player, song.c_str());
    api.fluid_player_play(player);
    std::vector<float> l(kFrames), r(kFrames);
    g_alone = Measure([&] {
      // fluid_synth_process adds to what the buffers hold, so without clearing them each block
      // would pile onto the previous one.
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      float* out[2] = {l.data(), r.data()};
      // Passing the same pair as effect and dry outputs mixes reverb and chorus into the stereo
      // signal.
      return api.fluid_synth_process(synth, kFrames, 2, out, 2, out) == kFluidOk;
    });
    Report(state, g_alone);
    // Torn down in reverse order of creation: the player uses the synthesiser, which uses the
    // settings.
    api.fluid_player_stop(player);
    api.fluid_player_join(player);
    api.delete_fluid_player(player);
    api.delete_fluid_synth(synth);
    api.delete_fluid_settings(settings);
  }
}

BENCHMARK(BM_EngineChain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FluidSynthAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintRun(const char* name, const TRun& r) {
  std::printf("%-16s %6.1fx real time  cpu %8.1f ms  blocks %zu  p50 %6lld us  p99 %6lld us  "
              "max %6lld us  late %lld (budget %lld us)\n",
              name, r.RealTimeFactor(), double(r.cpuUs) / 1000, r.blockUs.size(),
              (long long)r.Percentile(0.5), (long long)r.Percentile(0.99),
              (long long)r.Percentile(1.0), (long long)r.Late(), (long long)kBudgetUs);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark filtered out or failed leaves its run empty, and there is nothing to compare.
  if (g_chain.blockUs.empty() || g_alone.blockUs.empty()) return 0;
  std::printf("\n%.0f s of audio in %d-frame blocks:\n", g_chain.Audio(), kFrames);
  PrintRun("engine chain", g_chain);
  PrintRun("FluidSynth alone", g_alone);
  // Above 1 the chain costs more than FluidSynth alone. The floor of 1 us avoids dividing by zero.
  std::printf("chain / alone: wall %.2f, cpu %.2f, p50 %.2f, p99 %.2f\n",
              double(g_chain.wallUs) / double(std::max<int64_t>(g_alone.wallUs, 1)),
              double(g_chain.cpuUs) / double(std::max<int64_t>(g_alone.cpuUs, 1)),
              double(g_chain.Percentile(0.5)) / double(std::max<int64_t>(g_alone.Percentile(0.5), 1)),
              double(g_chain.Percentile(0.99)) /
                  double(std::max<int64_t>(g_alone.Percentile(0.99), 1)));
  return 0;
}
