// Time and peak memory of the preparation on hostile files: the committed
// set of bench/hostile/ (tests/support/hostilesongs.cpp makes it), each
// prepared with every pass on: styles 1, 3, 7 and 12 with the rearrangement
// and the touch-up, guide channel 4 muted. The goal for every file under
// 4 KB is 300 ms; up to 300 KB, 1 s and 300 MB.
//
// Each file is prepared in a forked child, so the peak it reports (the
// child's own high-water mark, read from its resource usage) belongs to
// that file alone; the time is the fastest of the children's runs. After
// the cases the worst file under each limit is printed with its peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "bench/steptimes.h"
#include "common/files.h"
#include "common/playeroptions.h"
#include "pipeline/midifix.h"
#include "tests/support/hostilesongs.h"

namespace {

constexpr int kStyles[] = {1, 3, 7, 12};

vek::TMidiFixOptions EveryPass(int style) {
  vek::TPlayerOptions p = vek::DefaultPlayerOptions();
  p.MidiStyle = style;
  p.MidiKeepInstr = false;  // the rearrangement runs
  p.MidiRitocco = true;
  p.MidiCleanup = p.DrumStereo = p.Groove = p.InstrumentCorrections = true;
  p.Humanization = p.PianoDynamics = p.ChannelBalance = p.ReduceDoublings = true;
  p.ChoirToStrings = p.WindBreath = true;
  return vek::BuildMidiFixOptions(p, 4, 0);
}

// What one child reports back through its pipe.
struct TChildFigures {
  double Seconds = 0;     // the slowest style's preparation
  double CpuSeconds = 0;  // the processor time it took (on a loaded machine,
                          // the figure the load disturbs least)
  double PeakMb = 0;      // the child's high-water mark
  double OutputKb = 0;    // the largest prepared file
  int Style = 0;          // the slowest style
  char Step[24] = {};     // its slowest step ("s16_punte")
  double StepSeconds = 0;
};

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Prepares path under every style in a child of its own.
bool PrepareInChild(const std::string& path, TChildFigures& figures) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    TChildFigures f;
    for (int style : kStyles) {
      std::vector<double> seconds;
      const std::vector<vek::TMidiFixStep> steps = vek::TimedSteps(seconds);
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = CpuSeconds();
      std::string out;
      const bool changed = vek::RunMidiFixSteps(steps, path, path, EveryPass(style), out);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double cpu = CpuSeconds() - cpuStart;
      if (changed) {
        f.OutputKb = std::max(f.OutputKb, double(vek::FileSize(out)) / 1024.0);
        vek::DeleteFileIfExists(out);
      }
      if (s <= f.Seconds) continue;
      f.Seconds = s, f.CpuSeconds = cpu, f.Style = style;
      const size_t k = size_t(std::max_element(seconds.begin(), seconds.end()) - seconds.begin());
      std::snprintf(f.Step, sizeof f.Step, "%s", vek::StepCounterName(steps[k]).c_str());
      f.StepSeconds = seconds[k];
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    f.PeakMb = double(u.ru_maxrss) / 1024.0;
    const bool written = write(fds[1], &f, sizeof f) == ssize_t(sizeof f);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  const bool read = ::read(fds[0], &figures, sizeof figures) == ssize_t(sizeof figures);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TFileResult {
  std::string Name;
  double Kb = 0;
  TChildFigures Figures;
};

std::vector<TFileResult>& Results() {
  static std::vector<TFileResult> results;
  return results;
}

void BM_Hostile(benchmark::State& state, std::string name) {
  const std::string path = vektest::HostileFolder() + "/" + name + ".mid";
  const int64_t size = vek::FileSize(path);
  if (size < 0) {
    state.SkipWithError(("missing " + path).c_str());
    return;
  }
  TChildFigures best, worstPeak;
  bool first = true;
  for (auto _ : state) {
    TChildFigures f;
    if (!PrepareInChild(path, f)) {
      state.SkipWithError("the child did not report");
      return;
    }
    state.SetIterationTime(f.Seconds);
    if (first || f.Seconds < best.Seconds) best = f;
    worstPeak.PeakMb = std::max(worstPeak.PeakMb, f.PeakMb);
    first = false;
  }
  best.PeakMb = worstPeak.PeakMb;
  state.counters["file_kB"] = double(size) / 1024.0;
  state.counters["slowest_ms"] = best.Seconds * 1000.0;
  state.counters["cpu_ms"] = best.CpuSeconds * 1000.0;
  state.counters["style"] = best.Style;
  state.counters["peak_MB"] = best.PeakMb;
  state.counters["out_kB"] = best.OutputKb;
  state.counters["slowest_step_ms"] = best.StepSeconds * 1000.0;
  state.SetLabel(best.Step);
  Results().push_back({name, double(size) / 1024.0, best});
}

// The worst file under each limit, with its peak, and whether it holds.
void PrintWorst() {
  struct TLimit {
    const char* Label;
    double MaxKb, MaxMs, MaxMb;
  };
  const TLimit limits[] = {{"under 4 KB", 4.0, 300.0, 300.0}, {"up to 300 KB", 300.0, 1000.0, 300.0}};
  double lowerKb = 0;
  for (const TLimit& l : limits) {
    const TFileResult* worst = nullptr;
    for (const TFileResult& r : Results())
      if (r.Kb > lowerKb && r.Kb <= l.MaxKb && (!worst || r.Figures.Seconds > worst->Figures.Seconds))
        worst = &r;
    if (worst) {
      const double ms = worst->Figures.Seconds * 1000.0;
      std::printf("worst %s: %s (%.1f KB) %.0f ms, %.0f ms processor (style %d, %s %.0f ms), "
                  "peak %.0f MB: %s\n",
                  l.Label, worst->Name.c_str(), worst->Kb, ms, worst->Figures.CpuSeconds * 1000.0,
                  worst->Figures.Style,
                  worst->Figures.Step, worst->Figures.StepSeconds * 1000.0, worst->Figures.PeakMb,
                  ms <= l.MaxMs && worst->Figures.PeakMb <= l.MaxMb ? "within the goal" : "OVER the goal");
    }
    for (const TFileResult& r : Results())
      if (r.Kb > lowerKb && r.Kb <= l.MaxKb &&
          (r.Figures.Seconds * 1000.0 > l.MaxMs || r.Figures.PeakMb > l.MaxMb))
        std::printf("  over: %s %.0f ms (%s %.0f ms), %.0f MB\n", r.Name.c_str(),
                    r.Figures.Seconds * 1000.0, r.Figures.Step, r.Figures.StepSeconds * 1000.0,
                    r.Figures.PeakMb);
    lowerKb = l.MaxKb;
  }
  double peak = 0;
  const TFileResult* peakFile = nullptr;
  for (const TFileResult& r : Results())
    if (r.Figures.PeakMb > peak) peak = r.Figures.PeakMb, peakFile = &r;
  if (peakFile)
    std::printf("highest peak: %s (%.1f KB) %.0f MB\n", peakFile->Name.c_str(), peakFile->Kb, peak);
}

}  // namespace

int main(int argc, char** argv) {
  vek::KeepFreedMemoryForReuse();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const vektest::THostileSong& song : vektest::HostileSongs())
    benchmark::RegisterBenchmark(("BM_Hostile/" + song.Name).c_str(), BM_Hostile, song.Name)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  PrintWorst();
  return 0;
}
