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
#include <random>
#include <string>

#include "common/files.h"
#include "common/playeroptions.h"
#include "midi/midicorrector.h"
#include "midi/midifix.h"
#include "midi/midifixsteps.h"

namespace {

using vek::TArrayEventi;
using vek::TEventoMidi;

TEventoMidi Channel(int64_t tick, uint8_t status, int ch, int d1, int d2) {
  return vek::ChannelEvent(tick, status, uint8_t(ch), uint8_t(d1 & 0x7F), uint8_t(d2 & 0x7F));
}

using vek::MetaEvent;

// The conductor and lyric track: tempo, metre, key, a GM reset and one
// syllable per beat.
TArrayEventi ConductorTrack(std::mt19937& rng, size_t events) {
  TArrayEventi t;
  t.push_back(MetaEvent(0, 0x51, {0x07, 0xA1, 0x20}));
  t.push_back(MetaEvent(0, 0x58, {4, 2, 24, 8}));
  TEventoMidi reset;
  reset.Status = 0xF0;
  reset.Payload = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
  t.push_back(reset);
  static const char* syllables[] = {"Vo", "la", "re ", "oh ", "o", "\\Can", "ta", "re "};
  for (size_t k = 0; t.size() < events; ++k) {
    std::string s = syllables[rng() % 8];
    t.push_back(MetaEvent(int64_t(k) * 480, 0x05, std::vector<uint8_t>(s.begin(), s.end())));
  }
  return t;
}

// One instrument track: program, pan, notes with pedals, expression
// swells, bends and volume jumps (which the smoothing turns into ramps).
TArrayEventi InstrumentTrack(std::mt19937& rng, int ch, size_t events) {
  TArrayEventi t;
  const int program = ch == 9 ? 0 : int(rng() % 128);
  t.push_back(Channel(0, 0xC0, ch, program, 0));
  t.push_back(Channel(0, 0xB0, ch, 7, 100));
  t.push_back(Channel(0, 0xB0, ch, 10, int(rng() % 128)));
  int64_t tick = 0;
  while (t.size() < events) {
    const int note = ch == 9 ? 35 + int(rng() % 12) : 36 + int(rng() % 48);
    const int64_t length = 60 + int64_t(rng() % 420);
    t.push_back(Channel(tick, 0x90, ch, note, 40 + int(rng() % 87)));
    if (ch == 9 && rng() % 8 == 0) t.push_back(Channel(tick, 0x90, ch, note, 100));  // doubled hit
    switch (rng() % 10) {
      case 0: t.push_back(Channel(tick, 0xB0, ch, 7, int(rng() % 128))); break;
      case 1: t.push_back(Channel(tick + length / 2, 0xB0, ch, 11, int(rng() % 128))); break;
      case 2:
        t.push_back(Channel(tick, 0xB0, ch, 64, 127));
        t.push_back(Channel(tick + length, 0xB0, ch, 64, 0));
        break;
      case 3:
        for (int b = 0; b < 4; ++b)
          t.push_back(Channel(tick + b * 20, 0xE0, ch, 0, 64 + b * 4));
        break;
      default: break;
    }
    t.push_back(Channel(tick + length, 0x80, ch, note, 0));
    tick += 120 * (1 + int64_t(rng() % 4));
  }
  t.push_back(MetaEvent(tick + 480, 0x2F, {}));
  return t;
}

std::string GenerateSong(uint32_t seed, size_t totalEvents) {
  std::mt19937 rng(seed);
  const size_t perTrack = totalEvents / 16;
  std::string file = "MThd";
  file += std::string{0, 0, 0, 6, 0, 1, 0, 16, 0x01, char(0xE0)};  // format 1, 16 tracks, 480
  TArrayEventi conductor = ConductorTrack(rng, perTrack);
  vek::WriteTrackChunk(file, conductor);
  for (int ch = 0; ch < 15; ++ch) {
    TArrayEventi t = InstrumentTrack(rng, ch, perTrack);
    vek::WriteTrackChunk(file, t);
  }
  return file;
}

vek::TMidiFixOptions EverythingOn() {
  vek::TMidiFixOptions o = vek::BuildMidiFixOptions(vek::DefaultPlayerOptions(), 4, 0);
  o.MidiRitocco = true;
  o.MidiStyle = 1;
  o.Transpose = -1;
  return o;
}

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// The counter of a step: its number and its first output prefix without
// "vek_" and the trailing underscore ("s07_batteria", "s14_senzacorde").
std::string StepCounterName(const vek::TMidiFixStep& step) {
  std::string name = step.Prefix;
  name = name.substr(0, name.find(','));
  if (name.rfind("vek_", 0) == 0) name.erase(0, 4);
  if (!name.empty() && name.back() == '_') name.pop_back();
  char number[8];
  std::snprintf(number, sizeof number, "s%02d_", step.Number);
  return number + name;
}

// The pipeline's own table with every step's work timed into seconds
// (indexed like the table); MidiFix runs the same table untimed.
std::vector<vek::TMidiFixStep> TimedSteps(std::vector<double>& seconds) {
  std::vector<vek::TMidiFixStep> steps = vek::MidiFixSteps();
  seconds.assign(steps.size(), 0.0);
  for (size_t k = 0; k < steps.size(); ++k) {
    if (!steps[k].Work) continue;
    steps[k].Work = [work = steps[k].Work, &slot = seconds[k]](vek::TMidiFixRun& run) {
      const auto start = std::chrono::steady_clock::now();
      work(run);
      slot += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
  }
  return steps;
}

void BM_MidiFix(benchmark::State& state, size_t events, bool everything) {
  const std::string song = GenerateSong(20240601u + uint32_t(events), events);
  const std::string path =
      vek::PrivateTempFolder() + "bench_" + std::to_string(events) + ".mid";
  vek::WriteWholeFile(path, song);
  uint16_t division = 0;
  TArrayEventi all;
  vek::ReadMidiFileEvents(path, division, all);
  const auto opts =
      everything ? EverythingOn() : vek::BuildMidiFixOptions(vek::DefaultPlayerOptions(), 4, 0);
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
  state.counters["events"] = double(all.size());
  state.counters["file_kB"] = double(song.size()) / 1024.0;
  state.counters["peak_rss_MB"] = PeakRssMb();
  vek::DeleteFileIfExists(path);
}

}  // namespace

BENCHMARK_CAPTURE(BM_MidiFix, typical_default, size_t(30000), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, typical_everything, size_t(30000), true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_default, size_t(300000), false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MidiFix, large_everything, size_t(300000), true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
