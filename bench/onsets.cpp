// Where each synthesiser of the engine starts its notes: a drum pattern and
// a doubled melody rendered offline through the engine's own audio callback
// in the audio driver's 1024-frame blocks, every onset found in the output
// and set against the moment of its tick.
//
// The song keeps each synthesiser on a side of its own, so one render shows
// them apart: the melody is an organ panned hard left, whose doubling the
// engine plays on the right (an ensemble doubling takes the other side); the
// drums come after it, panned hard right. Reverb, chorus and the effects
// chain are off: nothing spreads a sound to the other side or blurs its
// start.
//
// For each synthesiser: the onsets found, their delay (the median error
// against the tick) and the spread of the errors (5th to 95th percentile,
// goal within 3 ms: the main synthesiser's own step is 64 frames, 1.45 ms).
// The drums are also played once on the main synthesiser (the dry-drum box
// cleared), and the doubling once rendered inline (VEK_NOPAR).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"
#include "engine/fluidsynth.h"
#include "tests/support/midibuilder.h"

using namespace vek;

namespace {

constexpr int kFrames = 1024;
constexpr double kRate = 44100.0;
constexpr uint32_t kDivision = 480;
constexpr double kFramesPerTick = kRate * 0.5 / kDivision;  // 120 BPM
constexpr int kNotes = 48;
// An eighth note and a little more: every onset falls at another place in
// the driver's blocks and in the synthesiser's steps.
constexpr uint32_t kSpacing = 251;
constexpr double kGoalMs = 3.0;
const char* const kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct TSong {
  std::string path;
  std::vector<uint32_t> melodyTicks, drumTicks;
};

TSong WriteSong() {
  using vektest::TrackBuilder;
  TSong song;
  const uint32_t start = kDivision;
  TrackBuilder conductor;
  conductor.Tempo(0, 500000);
  TrackBuilder melody;
  melody.Program(0, 0, 16).Control(0, 0, 10, 0);  // organ, hard left
  uint32_t at = start, last = 0;
  for (int i = 0; i < kNotes; ++i, at += kSpacing) {
    const int key = 60 + (i * 5) % 12;
    melody.NoteOn(at - last, 0, key, 100).NoteOff(kSpacing / 2, 0, key);
    last = at + kSpacing / 2;
    song.melodyTicks.push_back(at);
  }
  TrackBuilder drums;
  drums.Control(0, 9, 10, 127);  // hard right
  at += 2 * kDivision;
  last = 0;
  static const int kHits[] = {42, 37, 75};
  for (int i = 0; i < kNotes; ++i, at += kSpacing) {
    const int key = kHits[i % 3];
    drums.NoteOn(at - last, 9, key, 110).NoteOff(30, 9, key);
    last = at + 30;
    song.drumTicks.push_back(at);
  }
  const uint32_t end = at + 2 * kDivision;
  conductor.EndOfTrack(end);
  song.path = PrivateTempFolder() + "bench-onsets.mid";
  vektest::WriteFixture(song.path,
                        vektest::BuildSmf({conductor, melody.EndOfTrack(0), drums.EndOfTrack(0)},
                                          {1, int(kDivision)}));
  return song;
}

struct TStereo {
  std::vector<float> left, right;
};

// The song through the engine's callback, block by block, as the driver
// would render it.
bool Render(const TSong& song, bool dryDrums, bool doubling, TStereo& out, std::string& error) {
  TFluidSynthEngine engine;
  TEngineTestHooks hooks;
  hooks.ManualAudio = true;
  hooks.AudioOutput = std::string();
  engine.SetTestHooks(hooks);
  engine.DryDrums = dryDrums;
  engine.DoubleMelodic = doubling;
  if (!engine.Play(song.path, kSoundFont, 0, false, false)) {
    error = engine.LastError();
    return false;
  }
  const double seconds = double(song.drumTicks.back() + 2 * kDivision) * kFramesPerTick / kRate;
  std::vector<float> l(kFrames), r(kFrames);
  for (int b = 0; b < int(seconds * kRate / kFrames); ++b) {
    if (engine.RenderManualBlock(l.data(), r.data(), kFrames) != 0) break;
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  }
  return true;
}

// The first frame near the tick's moment where the sound reaches a tenth of
// the note's own peak (the same sound reaches it the same time after its
// start), in a stretch that began quieter than that. Negative when none is
// found.
int64_t OnsetNear(const std::vector<float>& x, int64_t expected) {
  const int64_t from = std::max<int64_t>(0, expected - 2048);
  const int64_t to = std::min<int64_t>(int64_t(x.size()), expected + 4096);
  float peak = 0;
  for (int64_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[size_t(i)]));
  const float level = peak * 0.1f;
  if (level <= 0) return -1;
  for (int64_t i = from; i < to; ++i) {
    if (std::fabs(x[size_t(i)]) < level) continue;
    return i - from >= 441 ? i : -1;  // the stretch must begin quiet
  }
  return -1;
}

struct TFigure {
  const char* name = "";
  int found = 0, expected = 0;
  double delayMs = 0, spreadMs = 0, worstMs = 0;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

TFigure Measure(const char* name, const std::vector<float>& x, const std::vector<uint32_t>& ticks) {
  TFigure f;
  f.name = name;
  f.expected = int(ticks.size());
  std::vector<double> errors;
  for (uint32_t tick : ticks) {
    const int64_t expected = std::llround(tick * kFramesPerTick);
    const int64_t onset = OnsetNear(x, expected);
    if (onset >= 0) errors.push_back(double(onset - expected) * 1000.0 / kRate);
  }
  f.found = int(errors.size());
  if (errors.empty()) return f;
  f.delayMs = Percentile(errors, 0.5);
  f.spreadMs = Percentile(errors, 0.95) - Percentile(errors, 0.05);
  for (double e : errors) f.worstMs = std::max(f.worstMs, std::fabs(e - f.delayMs));
  return f;
}

std::vector<TFigure> g_figures;

void BM_Onsets(benchmark::State& state) {
  const TSong song = WriteSong();
  for (auto _ : state) {
    g_figures.clear();
    std::string error;
    TStereo all, mainDrums, inlineDoubling;
    bool ok = Render(song, true, true, all, error) && Render(song, false, false, mainDrums, error);
    setenv("VEK_NOPAR", "1", 1);
    ok = ok && Render(song, true, true, inlineDoubling, error);
    unsetenv("VEK_NOPAR");
    if (!ok) {
      state.SkipWithError(error.c_str());
      return;
    }
    g_figures.push_back(Measure("main (melody)", all.left, song.melodyTicks));
    g_figures.push_back(Measure("doubling (worker)", all.right, song.melodyTicks));
    g_figures.push_back(Measure("doubling (inline)", inlineDoubling.right, song.melodyTicks));
    g_figures.push_back(Measure("dry drums", all.right, song.drumTicks));
    g_figures.push_back(Measure("drums on main", mainDrums.right, song.drumTicks));
    double worst = 0;
    for (const TFigure& f : g_figures) worst = std::max(worst, f.spreadMs);
    state.counters["worst_spread_ms"] = worst;
  }
}

BENCHMARK(BM_Onsets)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_figures.empty()) return 0;
  std::printf("\nonsets against their ticks, %d-frame blocks (spread: 5th to 95th percentile, "
              "goal within %.0f ms):\n",
              kFrames, kGoalMs);
  for (const TFigure& f : g_figures)
    std::printf("  %-18s %2d of %2d found  delay %6.2f ms  spread %6.2f ms  worst %6.2f ms  %s\n",
                f.name, f.found, f.expected, f.delayMs, f.spreadMs, f.worstMs,
                f.found == f.expected && f.spreadMs <= kGoalMs ? "met" : "NOT MET");
  return 0;
}
