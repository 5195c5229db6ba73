// Cost of the effects chain per rendered block, with every effect on (nine
// switches, style equaliser, dry drums, a 1.2 s stereo impulse response),
// with the convolution inline and on its worker, beside FluidSynth alone
// rendering a busy arrangement, and FluidSynth followed by the chain.
//
// Counters: rtf = processing time / audio time of the blocks (real-time
// factor on the audio thread); max_block_ms = the slowest block; the _cpu
// forms count the thread's CPU time, free of preemption by other programs.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/dsp.h"

using namespace vek;

namespace {

constexpr double kRate = 44100;
constexpr int kIrLength = 52920;

TDspOptions EverythingOn() {
  TDspOptions o;
  o.Mastering = o.Presence = o.MixGlue = o.StereoWiden = o.BassBoost = o.TrebleBoost =
      o.MidLowBoost = o.BassMulti = o.TubeWarmth = true;
  StyleEq(8, o);  // stDisco: all three style bands in use
  return o;
}

// A decaying stereo noise tail of 1.2 s, like a hall response.
std::unique_ptr<TIrKernel> HallKernel() {
  std::mt19937 rng(5);
  std::normal_distribution<float> n(0, 1);
  std::vector<float> l(kIrLength), r(kIrLength);
  for (int i = 0; i < kIrLength; ++i) {
    const float env = std::exp(-5.0f * i / kIrLength);
    l[i] = n(rng) * env;
    r[i] = n(rng) * env;
  }
  return std::make_unique<TIrKernel>(l.data(), r.data(), kIrLength);
}

struct Signal {
  std::vector<float> L, R, DrumL, DrumR;
  explicit Signal(size_t n) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    for (size_t i = 0; i < n; ++i) {
      L.push_back(0.4f * std::sin(i * 0.0157f) + u(rng));
      R.push_back(0.4f * std::sin(i * 0.0211f) + u(rng));
      const float hit = (i % 11025) < 600 ? u(rng) * 2 : 0.0f;
      DrumL.push_back(hit);
      DrumR.push_back(hit * 0.8f);
    }
  }
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Wall time per block (what the audio driver sees, preemption included on a
// loaded machine) and the thread's CPU time per block (the work itself).
struct BlockClock {
  double worst = 0, total = 0, worstCpu = 0, totalCpu = 0;
  int64_t frames = 0;
  template <typename F>
  void Time(benchmark::State& state, int64_t n, F&& f) {
    const double c0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = ThreadCpuSeconds() - c0;
    state.SetIterationTime(s);
    worst = std::max(worst, s);
    total += s;
    worstCpu = std::max(worstCpu, cpu);
    totalCpu += cpu;
    frames += n;
  }
  void Report(benchmark::State& state) const {
    const double audio = double(frames) / kRate;
    state.counters["rtf"] = frames ? total / audio : 0;
    state.counters["rtf_cpu"] = frames ? totalCpu / audio : 0;
    state.counters["max_block_ms"] = worst * 1000;
    state.counters["max_block_cpu_ms"] = worstCpu * 1000;
  }
};

// The audio thread's part of the chain. With the worker, every 1024 frames
// the loop lets the worker finish outside the timing, as real time would;
// the worker's own cost equals the convolution share of the inline run.
void Chain(benchmark::State& state, bool worker) {
  if (worker) unsetenv("VEK_NOPAR"); else setenv("VEK_NOPAR", "1", 1);
  const int block = int(state.range(0));
  TVekDsp dsp(kRate);
  dsp.SetOptions(EverythingOn());
  std::unique_ptr<TIrKernel> k = HallKernel();
  TIrKernel* kernel = k.get();
  dsp.SetIrKernel(std::move(k));
  const Signal sig(size_t(kRate) * 4);
  std::vector<float> l(block), r(block);
  BlockClock clock;
  size_t pos = 0;
  int64_t fed = 0;
  for (auto _ : state) {
    if (pos + block > sig.L.size()) pos = 0;
    std::copy_n(sig.L.begin() + pos, block, l.begin());
    std::copy_n(sig.R.begin() + pos, block, r.begin());
    clock.Time(state, block, [&] {
      dsp.Process(l.data(), r.data(), block, sig.DrumL.data() + pos, sig.DrumR.data() + pos);
    });
    benchmark::DoNotOptimize(l.data());
    pos += block;
    fed += block;
    if (worker && fed >= TIrKernel::BlockSize) {
      fed %= TIrKernel::BlockSize;
      while (!kernel->WorkerIdle()) std::this_thread::yield();
    }
  }
  clock.Report(state);
  unsetenv("VEK_NOPAR");
}

void BM_ChainInline(benchmark::State& state) { Chain(state, false); }
void BM_ChainWithWorkers(benchmark::State& state) { Chain(state, true); }
BENCHMARK(BM_ChainInline)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();
BENCHMARK(BM_ChainWithWorkers)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();

// FluidSynth through our own prototypes of its C interface.
struct FluidLib {
  using Settings = void;
  using Synth = void;
  void* handle = nullptr;
  Settings* (*new_settings)() = nullptr;
  void (*delete_settings)(Settings*) = nullptr;
  int (*setnum)(Settings*, const char*, double) = nullptr;
  Synth* (*new_synth)(Settings*) = nullptr;
  void (*delete_synth)(Synth*) = nullptr;
  int (*sfload)(Synth*, const char*, int) = nullptr;
  int (*noteon)(Synth*, int, int, int) = nullptr;
  int (*noteoff)(Synth*, int, int) = nullptr;
  int (*program_change)(Synth*, int, int) = nullptr;
  int (*write_float)(Synth*, int, void*, int, int, void*, int, int) = nullptr;

  bool Load() {
    handle = dlopen("libfluidsynth.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    return Sym(new_settings, "new_fluid_settings") && Sym(delete_settings, "delete_fluid_settings") &&
           Sym(setnum, "fluid_settings_setnum") && Sym(new_synth, "new_fluid_synth") &&
           Sym(delete_synth, "delete_fluid_synth") && Sym(sfload, "fluid_synth_sfload") &&
           Sym(noteon, "fluid_synth_noteon") && Sym(noteoff, "fluid_synth_noteoff") &&
           Sym(program_change, "fluid_synth_program_change") &&
           Sym(write_float, "fluid_synth_write_float");
  }
  template <typename T>
  bool Sym(T& f, const char* name) {
    f = reinterpret_cast<T>(dlsym(handle, name));
    return f != nullptr;
  }
};

// A band playing: a held piano chord, strings and a walking bass on the main
// synthesiser, a drum pattern on a second one (as the dry drums are), all
// re-struck every half second (about 30 voices sounding).
struct Band {
  FluidLib& fl;
  void* synth;
  void* drums;
  int step = 0;
  void Strike() {
    static const int chords[4][4] = {{60, 64, 67, 72}, {57, 60, 64, 69}, {62, 65, 69, 74}, {55, 59, 62, 67}};
    const int* c = chords[step % 4];
    for (int ch : {0, 1})
      for (int n = 0; n < 4; ++n) {
        fl.noteoff(synth, ch, chords[(step + 3) % 4][n] - 12 * ch);
        fl.noteon(synth, ch, c[n] - 12 * ch, 90);
      }
    fl.noteoff(synth, 2, 36 + (step + 3) % 4 * 2);
    fl.noteon(synth, 2, 36 + step % 4 * 2, 100);
    for (int d : {36, 42, step % 2 ? 38 : 46}) fl.noteon(drums, 9, d, 110);
    ++step;
  }
};

struct FluidSynthPair {
  FluidLib& fl;
  void* settings = nullptr;
  void* synth = nullptr;
  void* drums = nullptr;
  explicit FluidSynthPair(FluidLib& lib) : fl(lib) {
    settings = fl.new_settings();
    fl.setnum(settings, "synth.sample-rate", kRate);
    synth = fl.new_synth(settings);
    drums = fl.new_synth(settings);
  }
  ~FluidSynthPair() {
    fl.delete_synth(drums);
    fl.delete_synth(synth);
    fl.delete_settings(settings);
  }
  bool Load(const char* soundFont) {
    return fl.sfload(synth, soundFont, 1) >= 0 && fl.sfload(drums, soundFont, 1) >= 0;
  }
};

// FluidSynth renders the block (main and drum synthesisers); with the chain,
// the effects processor follows with the drums as its dry-drum input.
void FluidRun(benchmark::State& state, bool withChain) {
  FluidLib fl;
  if (!fl.Load()) {
    state.SkipWithError("libfluidsynth.so.3 not found");
    return;
  }
  FluidSynthPair pair(fl);
  if (!pair.Load("/usr/share/sounds/sf2/TimGM6mb.sf2")) {
    state.SkipWithError("TimGM6mb.sf2 not found");
    return;
  }
  fl.program_change(pair.synth, 0, 0);
  fl.program_change(pair.synth, 1, 48);
  fl.program_change(pair.synth, 2, 33);
  setenv("VEK_NOPAR", "1", 1);
  TVekDsp dsp(kRate);
  dsp.SetOptions(EverythingOn());
  dsp.SetIrKernel(HallKernel());
  unsetenv("VEK_NOPAR");
  const int block = int(state.range(0));
  std::vector<float> l(block), r(block), dl(block), dr(block);
  Band band{fl, pair.synth, pair.drums};
  BlockClock clock;
  int64_t frames = 0;
  for (auto _ : state) {
    if (frames % 22050 < block) band.Strike();
    clock.Time(state, block, [&] {
      fl.write_float(pair.synth, block, l.data(), 0, 1, r.data(), 0, 1);
      fl.write_float(pair.drums, block, dl.data(), 0, 1, dr.data(), 0, 1);
      if (withChain) {
        dsp.Process(l.data(), r.data(), block, dl.data(), dr.data());
      } else {
        for (int i = 0; i < block; ++i) {
          l[i] += dl[i];
          r[i] += dr[i];
        }
      }
    });
    benchmark::DoNotOptimize(l.data());
    frames += block;
  }
  clock.Report(state);
}

void BM_FluidSynthAlone(benchmark::State& state) { FluidRun(state, false); }
void BM_FluidSynthWithChainInline(benchmark::State& state) { FluidRun(state, true); }
BENCHMARK(BM_FluidSynthAlone)->Arg(512)->UseManualTime();
BENCHMARK(BM_FluidSynthWithChainInline)->Arg(512)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
