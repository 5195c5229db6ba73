// Dropouts on a busy machine: a 50-second karaoke song played by the engine
// into the PulseAudio null sink "vek_null" while stress-ng keeps half the
// cores busy, recorded from the sink's monitor with parec.
//
// The song: an organ chord held from the first tick to the last (so any
// silence in the recording is a dropout, not the music) and a clave with a
// lyric syllable on every beat at 120 BPM (so the heard onsets give the
// tempo and the moment each word is sung). Printed figures and goals:
// - silences: runs of digital silence longer than 5 ms from the first sound
//   to the last onset (goal: at most 3);
// - tempo: the beat spacing fitted over all onsets against 0.5 s (goal:
//   within 0.5 %);
// - highlight: when the window's 25 ms tick first finds the engine's
//   position (TFluidSynthEngine::HeardTick) at a syllable's tick, against the
//   moment the sink plays that syllable's onset (goal: median within 30 ms).
// The machine's load average before the stress is printed with them.
//
// The recording's clock: the monitor delivers each sample when the null
// sink renders it, which is at most the sink's latency ahead of the moment
// the sink plays it; the least delayed of the 10 ms chunks anchors sample
// counts to the monotonic clock, and the sink's latency is added.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/helputils.h"
#include "bench/benchpulse.h"
#include "common/clock.h"
#include "common/files.h"
#include "engine/fluidsynth.h"
#include "tests/support/midibuilder.h"

using namespace vek;
using namespace vekbench;

namespace {

constexpr int kRate = 44100;
constexpr int kChunkFrames = 441;  // 10 ms
constexpr uint32_t kDivision = 480;
constexpr int kBeats = 100;  // 50 s at 120 BPM
constexpr int kLeadIn = 4;   // beats of organ alone before the first clave
constexpr double kBeatSeconds = 0.5;
constexpr int kTickMs = 25;  // the window's playback tick
constexpr int kSilentLevel = 1;        // 16-bit: what a dropout leaves
constexpr int kSoundLevel = 50;        // the organ's first sound
constexpr int kSilenceFrames = kRate * 5 / 1000;

// The organ holds a chord across bar lines (the next chord starts before
// the last one ends), quietly, under a loud clave on every beat after a bar
// of organ alone (the first clave's attack then rises out of sound, as all
// the others do).
std::string WriteSong() {
  using vektest::TrackBuilder;
  const uint32_t beat = kDivision, bar = 4 * beat;
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).EndOfTrack(beat * (kLeadIn + kBeats));
  TrackBuilder organ;
  organ.Program(0, 0, 19).Control(0, 0, 7, 70);
  const int chords[4][3] = {{48, 55, 64}, {45, 52, 60}, {41, 48, 57}, {43, 50, 59}};
  const int bars = (kLeadIn + kBeats) / 4;
  uint32_t pending = 0;
  for (int b = 0; b < bars; ++b) {
    const int* c = chords[b % 4];
    for (int k = 0; k < 3; ++k) organ.NoteOn(k == 0 ? pending : 0, 0, c[k], 90);
    pending = bar;
    if (b > 0) {
      const int* old = chords[(b - 1) % 4];
      for (int k = 0; k < 3; ++k) organ.NoteOff(0, 0, old[k]);
    }
  }
  const int* last = chords[(bars - 1) % 4];
  for (int k = 0; k < 3; ++k) organ.NoteOff(k == 0 ? bar : 0, 0, last[k]);
  TrackBuilder voice;
  for (int i = 0; i < kBeats; ++i) {
    voice.Lyric(i == 0 ? kLeadIn * beat : beat - 60, i % 8 == 7 ? "la/" : "la ");
    voice.NoteOn(0, 9, 75, 127).NoteOff(60, 9, 75);
  }
  const std::string path = PrivateTempFolder() + "bench-dropouts.mid";
  vektest::WriteFixture(path, vektest::BuildSmf({conductor, organ.EndOfTrack(0),
                                                 voice.EndOfTrack(0)},
                                                {1, kDivision}));
  return path;
}

// The monitor's samples (mono sum) and when each 10 ms chunk arrived.
class TRecorder {
 public:
  TRecorder()
      : rec_({"parec", "-d", "vek_null.monitor", "--raw", "--format=s16le", "--rate=44100",
              "--channels=2", "--latency-msec=10"},
             false) {
    samples_.reserve(size_t(kRate) * 90);
    arrivals_.reserve(size_t(9000));
    if (rec_.Fd() >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~TRecorder() { Stop(); }
  void Stop() {
    rec_.End();
    if (reader_.joinable()) reader_.join();
  }
  bool Running() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (arrivals_.size() > 20) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Read only after Stop.
  const std::vector<int32_t>& Samples() const { return samples_; }
  const std::vector<int64_t>& Arrivals() const { return arrivals_; }

 private:
  void Read() {
    std::vector<int16_t> buf(2 * kChunkFrames);
    while (FullIo(rec_.Fd(), buf.data(), buf.size() * sizeof(int16_t), false)) {
      const int64_t at = MonotonicMicros();
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < kChunkFrames; ++i) samples_.push_back(buf[2 * i] + buf[2 * i + 1]);
      arrivals_.push_back(at);
    }
  }

  TChild rec_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<int32_t> samples_;
  std::vector<int64_t> arrivals_;
};

// The sink's own latency now, in microseconds (pactl's "Latency: X usec").
double SinkLatencyUs() {
  const std::string text = Shell("pactl list sinks 2>/dev/null");
  const size_t name = text.find("Name: vek_null");
  if (name == std::string::npos) return 0;
  const size_t at = text.find("Latency: ", name);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 9);
}

// The FluidSynth stream's latency as the server sees it: "Buffer Latency"
// plus "Sink Latency" of the sink input, in microseconds (0 when none).
double StreamLatencyUs() {
  const std::string text = Shell("pactl list sink-inputs 2>/dev/null");
  const size_t fs = text.find("FluidSynth");
  if (fs == std::string::npos) return 0;
  const size_t head = text.rfind("Sink Input #", fs);
  const size_t buffer = text.find("Buffer Latency: ", head);
  const size_t sink = text.find("Sink Latency: ", head);
  if (buffer == std::string::npos || sink == std::string::npos) return 0;
  return std::atof(text.c_str() + buffer + 16) + std::atof(text.c_str() + sink + 14);
}

struct TFigures {
  bool done = false;
  double loadBefore = 0, loadDuring = 0;
  int stressCpus = 0;
  int silences = 0;
  double silentSeconds = 0;
  int onsets = 0, beatsFound = 0;
  double tempoErrorPct = 0;
  double highlightMedianMs = 0, highlightAbsMedianMs = 0;
  int highlights = 0;
  double streamLatencyMs = 0, sinkLatencyMs = 0;
};
TFigures g_fig;

double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A run of digital silence in the 10 ms before sample i or the 2 ms after
// it: the sound coming back after a dropout, or cut off by one, not an
// attack of the music.
bool NearDropout(const std::vector<int32_t>& x, size_t i) {
  const size_t from = i > size_t(kChunkFrames) ? i - kChunkFrames : 0;
  const size_t to = std::min(x.size(), i + kRate / 500);
  int run = 0;
  for (size_t k = from; k < to; ++k) {
    run = std::abs(x[k]) <= kSilentLevel ? run + 1 : 0;
    if (run >= 8) return true;
  }
  return false;
}

// Onsets: the clave's attack in the second difference, which the organ's
// low partials hardly reach. An onset is the first sample above a quarter
// of the typical peak, at least 0.3 s after the one before.
std::vector<size_t> FindOnsets(const std::vector<int32_t>& x) {
  std::vector<int32_t> d(x.size());
  for (size_t i = 2; i < x.size(); ++i) d[i] = std::abs(x[i] - 2 * x[i - 1] + x[i - 2]);
  std::vector<double> peaks;
  const size_t window = kRate / 4;
  for (size_t s = 0; s + window <= d.size(); s += window)
    peaks.push_back(*std::max_element(d.begin() + long(s), d.begin() + long(s + window)));
  std::sort(peaks.begin(), peaks.end());
  const double threshold = peaks.empty() ? 1e9 : peaks[peaks.size() * 9 / 10] / 4;
  std::vector<size_t> onsets;
  const size_t gap = size_t(kRate * 0.3);
  for (size_t i = 0; i < d.size(); ++i) {
    if (d[i] < threshold) continue;
    if (!onsets.empty() && i - onsets.back() < gap) continue;
    if (NearDropout(x, i)) continue;
    onsets.push_back(i);
  }
  return onsets;
}

// The monotonic microseconds at which the sink delivered sample k to its
// monitor: the least delayed of the chunks within a second of it, each
// counted back by the samples between. Only nearby chunks: the sink's
// rewinds (a stream that starts, or comes back after a dropout) deliver
// some samples twice, so the count drifts from the clock over a song.
double DeliveredUs(const std::vector<int64_t>& arrivals, size_t k) {
  const size_t j = k / kChunkFrames;
  const size_t span = 100;
  const size_t lo = j > span ? j - span : 0, hi = std::min(arrivals.size(), j + span + 1);
  double best = 1e300;
  for (size_t m = lo; m < hi; ++m)
    best = std::min(best, double(arrivals[m]) - double(m + 1) * kChunkFrames * 1e6 / kRate);
  return best + double(k) * 1e6 / kRate;
}

void Analyse(const std::vector<int32_t>& x, const std::vector<int64_t>& arrivals, double sinkUs,
             const std::vector<int64_t>& highlightUs) {
  const std::vector<size_t> onsets = FindOnsets(x);
  g_fig.onsets = int(onsets.size());
  if (onsets.size() < 2) return;
  // Dropouts from the first sound (the organ at tick 0) to the last onset;
  // each onset's beat is counted on the music's own time from that sound,
  // with the dropouts before it taken out (the stream stalls in a dropout
  // and goes on where it was).
  size_t first = 0;
  while (first < x.size() && std::abs(x[first]) <= kSoundLevel) ++first;
  std::vector<size_t> silentBefore(onsets.size(), 0);
  size_t run = 0, silent = 0, next = 0;
  for (size_t i = first; i <= onsets.back(); ++i) {
    if (next < onsets.size() && i == onsets[next]) silentBefore[next++] = silent + run;
    if (std::abs(x[i]) <= kSilentLevel) {
      ++run;
      continue;
    }
    if (run > size_t(kSilenceFrames)) {
      ++g_fig.silences;
      g_fig.silentSeconds += double(run) / kRate;
      silent += run;
    }
    run = 0;
  }
  std::vector<long> beat(onsets.size());
  for (size_t i = 0; i < onsets.size(); ++i) {
    const double music = double(onsets[i] - first - silentBefore[i]) / kRate;
    beat[i] = std::lrint(music / kBeatSeconds) - kLeadIn;
  }
  g_fig.beatsFound = 0;
  for (size_t i = 0; i < onsets.size(); ++i)
    if (beat[i] >= 0 && beat[i] < kBeats && (i == 0 || beat[i] != beat[i - 1])) ++g_fig.beatsFound;
  // The beat spacing as heard, fitted by least squares.
  const size_t n = onsets.size();
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(onsets[i]) / kRate, b = double(beat[i]);
    sx += b;
    sy += t;
    sxx += b * b;
    sxy += b * t;
  }
  const double slope = (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
  g_fig.tempoErrorPct = (kBeatSeconds / slope - 1) * 100;
  // The highlight against the heard onset of the same beat.
  std::vector<double> offsets, absOffsets;
  for (size_t i = 0; i < n; ++i) {
    if (beat[i] < 0 || beat[i] >= long(highlightUs.size()) || highlightUs[size_t(beat[i])] < 0)
      continue;
    const double heardUs = DeliveredUs(arrivals, onsets[i]) + sinkUs;
    const double ms = (double(highlightUs[size_t(beat[i])]) - heardUs) / 1000;
    offsets.push_back(ms);
    absOffsets.push_back(std::abs(ms));
  }
  g_fig.highlights = int(offsets.size());
  g_fig.highlightMedianMs = Median(offsets);
  g_fig.highlightAbsMedianMs = Median(absOffsets);
}

void BM_Dropouts(benchmark::State& state) {
  TPrivatePulse privateServer;
  std::string sf;
  if (!ReadyToListen(state, privateServer, sf)) return;
  const std::string song = WriteSong();
  for (auto _ : state) {
    g_fig.loadBefore = LoadAverage();
    g_fig.stressCpus = std::max(1, int(std::thread::hardware_concurrency()) / 2);
    TChild stress({"stress-ng", "--cpu", std::to_string(g_fig.stressCpus), "--timeout", "300s",
                   "--quiet"},
                  true);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Without the load the figures would say nothing of a busy machine.
    if (!stress.Running()) {
      state.SkipWithError("stress-ng does not run (apt-get install stress-ng)");
      return;
    }
    TRecorder rec;
    if (!rec.Running()) {
      state.SkipWithError("parec does not run");
      return;
    }
    TFluidSynthEngine e;
    TEngineTestHooks hooks;
    hooks.AudioOutput = "vek_null";
    e.SetTestHooks(hooks);
    if (!e.Play(song, sf, 0, true, true)) {
      state.SkipWithError(e.LastError().c_str());
      return;
    }
    std::vector<int64_t> highlight(kBeats, -1);
    size_t next = 0;
    int64_t due = MonotonicMicros();
    bool sampled = false;
    while (e.IsPlaying()) {
      due += kTickMs * 1000;
      std::this_thread::sleep_for(std::chrono::microseconds(due - MonotonicMicros()));
      const int32_t pos = e.HeardTick();
      const int64_t now = MonotonicMicros();
      while (next < highlight.size() && pos >= int32_t((kLeadIn + next) * kDivision))
        highlight[next++] = now;
      if (!sampled && next > kBeats / 2) {
        g_fig.loadDuring = LoadAverage();
        g_fig.streamLatencyMs = StreamLatencyUs() / 1000;
        g_fig.sinkLatencyMs = SinkLatencyUs() / 1000;
        sampled = true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    e.Stop();
    stress.End();
    rec.Stop();
    if (const char* dump = std::getenv("VEK_DROPOUTS_DUMP")) {
      // The recording (mono sum, 32-bit) and the highlight times, to look at.
      if (FILE* f = std::fopen(dump, "wb")) {
        std::fwrite(rec.Samples().data(), sizeof(int32_t), rec.Samples().size(), f);
        std::fclose(f);
      }
      if (FILE* f = std::fopen((std::string(dump) + ".txt").c_str(), "w")) {
        std::fprintf(f, "sink %.0f\n", g_fig.sinkLatencyMs * 1000);
        for (int64_t a : rec.Arrivals()) std::fprintf(f, "a %lld\n", static_cast<long long>(a));
        for (int64_t h : highlight) std::fprintf(f, "%lld\n", static_cast<long long>(h));
        std::fclose(f);
      }
    }
    Analyse(rec.Samples(), rec.Arrivals(), g_fig.sinkLatencyMs * 1000, highlight);
    g_fig.done = true;
    state.SetIterationTime(double(rec.Samples().size()) / kRate);
  }
  state.counters["silences"] = g_fig.silences;
  state.counters["tempo_err_pct"] = g_fig.tempoErrorPct;
  state.counters["highlight_ms"] = g_fig.highlightMedianMs;
}

BENCHMARK(BM_Dropouts)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_fig.done) return 0;
  const TFigures& f = g_fig;
  std::printf("\n50 s karaoke song, FluidR3 GM into vek_null, stress-ng on %d cores\n",
              f.stressCpus);
  std::printf("load average %.2f before the stress, %.2f during the song\n", f.loadBefore,
              f.loadDuring);
  std::printf("stream latency %.1f ms (buffer and sink, as the server reports it), sink %.1f ms\n",
              f.streamLatencyMs, f.sinkLatencyMs);
  std::printf("silences over 5 ms  %d (%.3f s in all; goal at most 3: %s)\n", f.silences,
              f.silentSeconds, Verdict(f.silences <= 3));
  std::printf("onsets              %d found, %d of the %d beats\n", f.onsets, f.beatsFound, kBeats);
  std::printf("tempo               %+.2f %% (goal within 0.5 %%: %s)\n", f.tempoErrorPct,
              Verdict(std::abs(f.tempoErrorPct) <= 0.5 && f.beatsFound == kBeats));
  std::printf("highlight - onset   median %+.1f ms, median of |offset| %.1f ms over %d words "
              "(goal within 30 ms: %s)\n",
              f.highlightMedianMs, f.highlightAbsMedianMs, f.highlights,
              Verdict(std::abs(f.highlightMedianMs) <= 30 && f.highlights > 0));
  return 0;
}
