// Time and memory of one song preparation through MidiFix, on seeded
// generated songs: a typical karaoke file (16 tracks, about 30,000 events)
// and a large one (about 300,000 events), with the default options and
// with every switch on. Each step of the chain prints its own time per run
// (counter sNN_name, ms): a step added to the table is timed with no change
// here. Peak memory is the process's high-water mark, so the cases run from
// the smallest to the largest.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/benchmain.h"
#include "bench/steptimes.h"
#include "common/files.h"
#include "common/playeroptions.h"
#include "engine/fluidsynth_prepare.h"
#include "midi/channelpasses.h"
#include "midi/distortedguitars.h"
#include "midi/drumpass.h"
#include "midi/family/corrections.h"
#include "midi/midicorrector.h"
#include "midi/stylepass.h"
#include "pipeline/midifix.h"
#include "pipeline/midifixsteps.h"
#include "tests/support/songgenerator.h"

namespace {

using vek::TArrayEventi;
using vektest::GenerateSong;
using vek::StepCounterName;
using vek::TimedSteps;

vek::TMidiFixOptions EverythingOn() {
  vek::TMidiFixOptions o = vek::BuildMidiFixOptions(vek::DefaultPlayerOptions(), 4, 0);
  o.MidiRitocco = true;
  o.MidiStyle = 1;
  o.Transpose = -1;
  return o;
}

// The default chain with a style and the song's own instruments replaced:
// the rearrangement (step 12) runs, timed as s12_rearr.
vek::TMidiFixOptions Rearranged() {
  vek::TPlayerOptions p = vek::DefaultPlayerOptions();
  p.MidiStyle = 3;  // Pop
  p.MidiKeepInstr = false;
  return vek::BuildMidiFixOptions(p, 4, 0);
}

// A rearranged Latin song (Bossa below 129 beats per minute, with its added
// parts) with the touch-up after it, timed as s12_rearr and s13_ritocco.
vek::TMidiFixOptions RearrangedTouchUp() {
  vek::TPlayerOptions p = vek::DefaultPlayerOptions();
  p.MidiStyle = 9;  // Latin
  p.MidiKeepInstr = false;
  p.MidiRitocco = true;
  return vek::BuildMidiFixOptions(p, 4, 0);
}

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

enum TCase { kDefault, kEverything, kRearranged, kRearrangedTouchUp };

// band: the generated band song the rearrangement can take apart, in place
// of the random song (on which it stops for want of free channels).
void BM_MidiFix(benchmark::State& state, size_t events, TCase which, bool band = false) {
  const std::string song = band ? vektest::GenerateBandSong(20240601u + uint32_t(events), events)
                                : GenerateSong(20240601u + uint32_t(events), events);
  const std::string path =
      vek::PrivateTempFolder() + "bench_" + std::to_string(events) + ".mid";
  vek::WriteWholeFile(path, song);
  uint16_t division = 0;
  TArrayEventi all;
  vek::ReadMidiFileEvents(path, division, all);
  const auto opts = which == kEverything   ? EverythingOn()
                    : which == kRearranged ? Rearranged()
                    : which == kRearrangedTouchUp ? RearrangedTouchUp()
                                           : vek::BuildMidiFixOptions(vek::DefaultPlayerOptions(), 4, 0);
  std::vector<double> seconds;
  const std::vector<vek::TMidiFixStep> steps = TimedSteps(seconds);
  for (auto _ : state) {
    std::string out;
    bool changed = vek::RunMidiFixSteps(steps, path, path, opts, out);
    benchmark::DoNotOptimize(changed);
    vek::DeleteFileIfExists(out);
  }
  for (size_t k = 0; k < steps.size(); ++k)
    if (steps[k].Work && steps[k].Condition(opts))
      state.counters[StepCounterName(steps[k])] =
          benchmark::Counter(seconds[k] * 1000.0, benchmark::Counter::kAvgIterations);
  // 1 when the last run's rearrangement was applied (no reason left).
  if (vek::RearrangementRequested(opts)) {
    state.counters["rearranged"] = vek::RearrangeMessage().empty() ? 1 : 0;
    state.SetLabel(vek::RearrangeMessage());
  }
  if (opts.MidiRitocco) state.SetLabel(vek::RitoccoMessage());
  state.counters["events"] = double(all.size());
  state.counters["file_kB"] = double(song.size()) / 1024.0;
  state.counters["peak_rss_MB"] = PeakRssMb();
  vek::DeleteFileIfExists(path);
}

// One pass alone, file to file, on the same song shape at both sizes, with
// programs that give every pass work (distorted guitars on many channels,
// the pad the pad pass replaces, a choir, a bass): the songs above draw
// different programs, so a pass can have nothing to write on one and a
// whole file on the other, and their step times do not show its growth.
using TPass = bool (*)(const std::string& in, std::string& out);

const std::vector<int> kPassPrograms = {29, 30, 31, 99, 29, 30, 31, 48, 33,
                                        -1, 52, 29, 30, 31, 25};
// Every melodic channel in a family the instrument corrections treat:
// clean and distorted guitars, basses, strings, choir, winds, pads and the
// accordion group.
const std::vector<int> kFamilyPrograms = {25, 29, 33, 41, 52, 57, 66, 73,
                                          89, -1, 22, 48, 26, 30, 34};

void BM_Pass(benchmark::State& state, TPass pass,
             const std::vector<int>& programs = kPassPrograms) {
  const size_t events = size_t(state.range(0));
  const std::string path =
      vek::PrivateTempFolder() + "bench_pass_" + std::to_string(events) + ".mid";
  vek::WriteWholeFile(path, GenerateSong(20240601u, events, programs));
  for (auto _ : state) {
    std::string out;
    if (!pass(path, out)) state.SkipWithError("the pass wrote nothing");
    vek::DeleteFileIfExists(out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(events));
  vek::DeleteFileIfExists(path);
}

bool DistortedGuitars(const std::string& in, std::string& out) {
  return vek::FixDistortedGuitars(in, 5, out);
}

// A style that quantises every channel, the drums too.
bool QuantisingStyle(const std::string& in, std::string& out) {
  return vek::ApplyMidiStyle(in, vek::stHipHop, out, false);
}

// The byte preparation Play runs before the passes, on the same songs, at
// their own key and 2 up: the bytes alone, no file.
void BM_PrepareBytes(benchmark::State& state, int transpose) {
  const size_t events = size_t(state.range(0));
  const std::string song = GenerateSong(20240601u, events);
  for (auto _ : state) {
    std::string bytes = song;
    benchmark::DoNotOptimize(vek::PrepareMidiBytes(bytes, transpose));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(events));
}

}  // namespace

BENCHMARK_CAPTURE(BM_MidiFix, typical_default, size_t(30000), kDefault)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, typical_rearranged, size_t(30000), kRearranged)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, typical_band_default, size_t(30000), kDefault, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, typical_band_rearranged, size_t(30000), kRearranged, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, typical_band_rearranged_touchup, size_t(30000), kRearrangedTouchUp,
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, typical_everything, size_t(30000), kEverything)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_default, size_t(300000), kDefault)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_rearranged, size_t(300000), kRearranged)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_band_default, size_t(300000), kDefault, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_band_rearranged, size_t(300000), kRearranged, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_band_rearranged_touchup, size_t(300000), kRearrangedTouchUp,
                  true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_everything, size_t(300000), kEverything)
    ->Unit(benchmark::kMillisecond);

// With --benchmark_repetitions=N the fastest run is printed too (_min): on
// a machine shared with builds it is the figure least disturbed by them.
BENCHMARK_CAPTURE(BM_Pass, drum, vek::FixDrumChannel)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_Pass, distorted_guitars, DistortedGuitars)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_Pass, quantising_style, QuantisingStyle)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_Pass, pad_program, vek::ReplacePadProgram)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_Pass, family_corrections, vek::ApplyFamilyCorrections, kFamilyPrograms)
    ->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);

BENCHMARK_CAPTURE(BM_PrepareBytes, own_key, 0)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);
BENCHMARK_CAPTURE(BM_PrepareBytes, two_up, 2)->Arg(30000)->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", vek::Fastest);

VEK_BENCHMARK_MAIN()
