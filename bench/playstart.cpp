// How soon the music is heard: the engine's play road with the default
// SoundFont ("FluidR3 GM.sf2") into a PulseAudio null sink, timed from the
// call to the first non-silent 10 ms block recorded from the sink's monitor.
// Three figures: the first play of the run, a second play after a stop, and
// a live restart in the middle of the song (the window's road: the restart
// tick read, Play with a new key starting there, the seek to the tick), with the
// silence the restart leaves. Goals: first play 0.6 s, second play and
// restart 0.25 s. Prints the peak memory of the process at the end.
//
// A fourth figure, the continuity of a live change: where in the song the
// music heard before the change stopped, and where the music after it
// starts (goal: within 10 ms of each other). Both are found in the
// recording itself: a drum song (the key change leaves channel 10 as it is)
// whose hits every 4 ms never repeat a pattern is recorded once from the
// beginning, and the last 100 ms before the change's silence and the first
// 100 ms after it are each matched against that recording, to the sample.
//
// It uses the PulseAudio server of the environment when that one has the
// harness's sink "vek_null" (as under scripts/test), and otherwise starts a
// private server of the same kind for itself. A null sink left idle wakes
// late for a new stream (it sleeps for its longest latency), which no
// hardware sink does: a faint stream plays into the sink the whole time,
// under the threshold of what counts as sound.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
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

constexpr int kChunkFrames = 441;  // 10 ms at 44100 Hz
constexpr double kSoundRms = 200;  // 16-bit RMS of a chunk that counts as sound
constexpr int kFaintAmplitude = 4;  // the keep-alive stream, far below it

// The faint stream into the sink and the recording of its monitor, each
// 10 ms chunk with the time it arrived.
class TSinkWatch {
 public:
  TSinkWatch()
      : feed_({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
               "--latency-msec=20", "-d", "vek_null"},
              true),
        rec_({"parec", "-d", "vek_null.monitor", "--raw", "--format=s16le", "--rate=44100",
              "--channels=2", "--latency-msec=10"},
             false) {
    chunks_.reserve(100000);
    samples_.reserve(size_t(44100) * 120);
    if (feed_.Fd() >= 0) feeder_ = std::thread([this] { Feed(); });
    if (rec_.Fd() >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~TSinkWatch() {
    stop_.store(true);
    feed_.End();
    rec_.End();
    if (feeder_.joinable()) feeder_.join();
    if (reader_.joinable()) reader_.join();
  }
  bool Running() {
    const int64_t end = MonotonicMillis() + 10000;
    while (MonotonicMillis() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (chunks_.size() > 20) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Microseconds from `from` to the first chunk of sound after it, or -1.
  int64_t FirstSoundAfter(int64_t from, int64_t waitUs = 10000000) {
    return WaitFor(from, waitUs, [](double rms) { return rms >= kSoundRms; });
  }
  int64_t FirstSilenceAfter(int64_t from, int64_t waitUs) {
    return WaitFor(from, waitUs, [](double rms) { return rms < kSoundRms; });
  }
  // Seconds of silence in the recording itself (its own clock, whatever the
  // delivery times): the run of silent chunks that begins after `from`.
  double SilenceAfter(int64_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t i = 0;
    while (i < chunks_.size() && (chunks_[i].at <= from || chunks_[i].rms >= kSoundRms)) ++i;
    size_t silent = 0;
    for (; i < chunks_.size() && chunks_[i].rms < kSoundRms; ++i) ++silent;
    return i < chunks_.size() ? double(silent * kChunkFrames) / 44100.0 : -1;
  }
  // The recording so far, one value per frame (the mean of both channels),
  // and the index of its first frame that arrived after `from`.
  std::vector<float> Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  int64_t FrameAfter(int64_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < chunks_.size(); ++i)
      if (chunks_[i].at > from) return int64_t(i) * kChunkFrames;
    return int64_t(chunks_.size()) * kChunkFrames;
  }

 private:
  struct TChunk {
    int64_t at;
    double rms;
  };
  template <class F>
  int64_t WaitFor(int64_t from, int64_t waitUs, F match) {
    size_t next = 0;
    while (MonotonicMicros() < from + waitUs) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (; next < chunks_.size(); ++next)
          if (chunks_[next].at > from && match(chunks_[next].rms)) return chunks_[next].at - from;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
  }
  void Feed() {
    std::vector<int16_t> buf(2 * kChunkFrames);
    uint32_t seed = 1;
    while (!stop_.load()) {
      for (int16_t& s : buf) {
        seed = seed * 1664525u + 1013904223u;
        s = int16_t(int(seed >> 16) % (2 * kFaintAmplitude + 1) - kFaintAmplitude);
      }
      if (!FullIo(feed_.Fd(), buf.data(), buf.size() * sizeof(int16_t), true)) return;
    }
  }
  void Read() {
    std::vector<int16_t> buf(2 * kChunkFrames);
    while (FullIo(rec_.Fd(), buf.data(), buf.size() * sizeof(int16_t), false)) {
      double sum = 0;
      for (int16_t s : buf) sum += double(s) * s;
      std::lock_guard<std::mutex> lock(mutex_);
      chunks_.push_back({MonotonicMicros(), std::sqrt(sum / double(buf.size()))});
      for (size_t f = 0; f + 1 < buf.size(); f += 2) samples_.push_back(0.5f * (float(buf[f]) + float(buf[f + 1])));
      if (stop_.load()) return;
    }
  }

  TChild feed_, rec_;
  std::thread feeder_, reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<TChunk> chunks_;
  std::vector<float> samples_;
};

// Sound from the first tick to the last, and a note starting every 30
// ticks (31 ms): a seek skips the notes that began before the tick, so the
// music itself is silent at most that long after a restart. An organ plays
// overlapping notes over a held string chord, at 120 BPM for 40 bars.
std::string WriteSong() {
  using vektest::TrackBuilder;
  const uint32_t q = 480, bar = 4 * q, step = 30;
  const int bars = 40;
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).EndOfTrack(bar * bars);
  std::vector<TrackBuilder> tracks{conductor};
  TrackBuilder organ;
  organ.Program(0, 0, 16);
  const int keys[] = {60, 64, 67, 72, 76};  // four sound at once, never the same key twice
  const uint32_t notes = bar * bars / step;
  organ.NoteOn(0, 0, keys[0], 90);
  for (uint32_t n = 1; n < notes; ++n) {
    organ.NoteOn(step, 0, keys[n % 5], 90);
    if (n >= 4) organ.NoteOff(0, 0, keys[(n - 4) % 5]);
  }
  for (uint32_t n = notes - 4; n < notes; ++n) organ.NoteOff(n == notes - 4 ? step : 0, 0, keys[n % 5]);
  tracks.push_back(organ.EndOfTrack(0));
  TrackBuilder strings;
  strings.Program(0, 1, 48);
  for (int b = 0; b < bars; ++b) {
    for (int k : {48, 55}) strings.NoteOn(0, 1, k, 80);
    for (int k : {48, 55}) strings.NoteOff(k == 48 ? bar : 0, 1, k);
  }
  tracks.push_back(strings.EndOfTrack(0));
  const std::string path = PrivateTempFolder() + "bench-playstart.mid";
  vektest::WriteFixture(path, vektest::BuildSmf(tracks, {1, 480}));
  return path;
}

// Percussion only, on channel 10, which a key change leaves as it is: a hit
// every 4 ticks (4 ms), each drawn from short one-shot sounds and
// velocities by a seeded generator, so no stretch of the song sounds like
// another and every stretch sounds the same at each play. Eight seconds.
std::string WriteDrumSong() {
  using vektest::TrackBuilder;
  constexpr uint32_t kStep = 4, kTicks = 480 * 16;
  const int sounds[] = {42, 37, 75, 76, 77, 39, 70, 69, 44, 56, 54};
  std::mt19937 draw(20261213);
  TrackBuilder conductor;
  conductor.Tempo(0, 500000).EndOfTrack(kTicks);
  TrackBuilder drums;
  for (uint32_t t = 0; t < kTicks; t += kStep) {
    const int key = sounds[draw() % std::size(sounds)];
    drums.NoteOn(t == 0 ? 0 : kStep, 9, key, 50 + int(draw() % 71));
  }
  const std::string path = PrivateTempFolder() + "bench-playstart-drums.mid";
  vektest::WriteFixture(path, vektest::BuildSmf({conductor, drums.EndOfTrack(kStep)}, {1, 480}));
  return path;
}

constexpr float kLoud = 40;          // a frame above the faint stream: the song sounds
constexpr int kGapFrames = 441 * 8 / 10;  // 8 ms without a loud frame: the song is not sounding
constexpr int kMatchFrames = 4410;   // 100 ms matched against the reference
// The music after a change lacks the tails of the hits before it: its
// first 50 ms are left out of the match.
constexpr int kSkipFrames = 2205;

// The first silence of at least 8 ms from frame `from` on: cut is one past
// the last loud frame before it, resume the first loud frame after it.
bool FindSilence(const std::vector<float>& x, int64_t from, int64_t& cut, int64_t& resume) {
  int64_t quiet = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < int64_t(x.size()); ++i) {
    if (std::fabs(x[size_t(i)]) < kLoud) {
      ++quiet;
      continue;
    }
    if (quiet >= kGapFrames) {
      cut = i - quiet;
      resume = i;
      return true;
    }
    quiet = 0;
  }
  return false;
}

int64_t FirstLoud(const std::vector<float>& x, int64_t from) {
  for (int64_t i = std::max<int64_t>(from, 0); i < int64_t(x.size()); ++i)
    if (std::fabs(x[size_t(i)]) >= kLoud) return i;
  return -1;
}

// Where in x, starting between lo and hi, the n frames at w match best
// (the largest correlation, each candidate scaled by its own energy), with
// the correlation coefficient of that match.
int64_t BestMatch(const std::vector<float>& x, const float* w, int64_t n, int64_t lo, int64_t hi,
                  double& coefficient) {
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, int64_t(x.size()) - n);
  double ew = 0;
  for (int64_t k = 0; k < n; ++k) ew += double(w[k]) * w[k];
  double ex = 0;
  for (int64_t k = 0; k < n && lo + k < int64_t(x.size()); ++k) ex += double(x[size_t(lo + k)]) * x[size_t(lo + k)];
  int64_t best = -1;
  double bestScore = -1e300;
  coefficient = 0;
  for (int64_t at = lo; at <= hi; ++at) {
    double dot = 0;
    const float* y = x.data() + at;
    for (int64_t k = 0; k < n; ++k) dot += double(w[k]) * y[k];
    const double score = ex > 0 ? dot / std::sqrt(ex) : 0;
    if (score > bestScore) {
      bestScore = score;
      best = at;
      coefficient = ew > 0 && ex > 0 ? dot / std::sqrt(ew * ex) : 0;
    }
    ex += double(y[n]) * y[n] - double(y[0]) * y[0];  // the next window's energy
  }
  return best;
}

struct TContinuity {
  double skipMs = 0;  // song time skipped by the change (negative: played twice)
  double matchBefore = 0, matchAfter = 0;
  bool found = false;
};

// Where the last music heard before the change and the first after it lie
// in the song: the 100 ms before the change's silence and the 100 ms after
// it (less its first 50 ms), each found in the recording of the reference
// play, whose frames then give the song time between the two.
TContinuity MeasureContinuity(TSinkWatch& watch, int64_t refAt, int64_t playAt, int64_t changeAt) {
  TContinuity c;
  const std::vector<float> x = watch.Samples();
  const int64_t r0 = FirstLoud(x, watch.FrameAfter(refAt) - 4410);
  const int64_t p0 = FirstLoud(x, watch.FrameAfter(playAt) - 4410);
  int64_t cut = 0, resume = 0;
  if (r0 < 0 || p0 < 0 || !FindSilence(x, watch.FrameAfter(changeAt) - 13230, cut, resume) ||
      cut < kMatchFrames || resume + kSkipFrames + kMatchFrames > int64_t(x.size()))
    return c;
  // Search the reference half a second either side of where the change's
  // play would be without any change (either start may have lost or
  // gained some milliseconds to its stream's start: only the two matches
  // are compared with each other).
  const int64_t expected = r0 + (cut - p0);
  const int64_t before = BestMatch(x, x.data() + cut - kMatchFrames, kMatchFrames,
                                   expected - kMatchFrames - 22050, expected - kMatchFrames + 22050,
                                   c.matchBefore);
  const int64_t after = BestMatch(x, x.data() + resume + kSkipFrames, kMatchFrames,
                                  expected + kSkipFrames - 22050, expected + kSkipFrames + 22050,
                                  c.matchAfter) - kSkipFrames;
  if (before < 0 || after + kSkipFrames < 0) return c;
  c.skipMs = double(after - (before + kMatchFrames)) * 1000.0 / 44100.0;
  c.found = true;
  return c;
}

struct TFigures {
  double firstPlay = -1, secondPlay = -1, restart = -1, restartSilence = -1;
  double playCall[3] = {-1, -1, -1};  // seconds inside Play for the three
  TContinuity continuity;
  long peakKb = 0;
};
TFigures g_fig;

double Seconds(int64_t us) { return us < 0 ? -1 : double(us) / 1e6; }

// The window's restart: the restart tick read, Play from there with the new
// key, then the seek, which waits for the player to know the song.
bool LiveRestart(TFluidSynthEngine& e, const std::string& song, const std::string& sf, int key,
                 bool effects = true) {
  const int32_t pos = e.RestartTick();
  e.StartTick = pos;
  if (!e.Play(song, sf, key, effects, effects)) return false;
  const int64_t start = MonotonicMillis();
  while (e.TotalTicks() <= 0 && e.IsPlaying() && MonotonicMillis() - start < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const int64_t retryEnd = MonotonicMillis() + 500;
  while (!e.Seek(pos)) {
    if (!e.IsPlaying() || MonotonicMillis() >= retryEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void BM_PlayStart(benchmark::State& state) {
  TPrivatePulse privateServer;
  std::string sf;
  if (!ReadyToListen(state, privateServer, sf)) return;
  const std::string song = WriteSong();
  const std::string drums = WriteDrumSong();
  for (auto _ : state) {
    TSinkWatch watch;
    if (!watch.Running()) {
      state.SkipWithError("parec or pacat does not run");
      return;
    }
    TFluidSynthEngine e;
    TEngineTestHooks hooks;
    hooks.AudioOutput = "vek_null";
    e.SetTestHooks(hooks);

    // A play from a stop: the seconds inside Play and to the first sound.
    auto timedPlay = [&](double& call, double& heard) {
      const int64_t t0 = MonotonicMicros();
      if (!e.Play(song, sf, 0, true, true)) return false;
      call = Seconds(MonotonicMicros() - t0);
      heard = Seconds(watch.FirstSoundAfter(t0));
      return true;
    };
    bool ok = timedPlay(g_fig.playCall[0], g_fig.firstPlay);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    e.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ok = ok && timedPlay(g_fig.playCall[1], g_fig.secondPlay);
    if (!ok) {
      state.SkipWithError(e.LastError().c_str());
      return;
    }

    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int64_t t0 = MonotonicMicros();
    if (!LiveRestart(e, song, sf, 1)) {
      state.SkipWithError(e.LastError().c_str());
      return;
    }
    g_fig.playCall[2] = Seconds(MonotonicMicros() - t0);
    // The old song's last blocks are still on their way to the sink: the
    // gap begins at the first silent chunk and ends with the new sound.
    const int64_t gap = watch.FirstSilenceAfter(t0, 3000000);
    const int64_t back = gap < 0 ? -1 : watch.FirstSoundAfter(t0 + gap);
    g_fig.restart = back < 0 ? -1 : Seconds(gap + back);
    g_fig.restartSilence = watch.SilenceAfter(t0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    e.Stop();
    state.SetIterationTime(g_fig.firstPlay + g_fig.secondPlay + g_fig.restart);

    // The continuity of a live change, without the synthesiser's own reverb
    // and chorus (their tails would differ across the change): the drum
    // song heard from its beginning, then played again and changed after
    // three seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    e.StartTick = 0;  // from the beginning, not where the restart above went
    const int64_t refAt = MonotonicMicros();
    if (!e.Play(drums, sf, 0, false, false)) {
      state.SkipWithError(e.LastError().c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    e.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    e.StartTick = 0;
    const int64_t playAt = MonotonicMicros();
    if (!e.Play(drums, sf, 0, false, false)) {
      state.SkipWithError(e.LastError().c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int64_t changeAt = MonotonicMicros();
    if (!LiveRestart(e, drums, sf, 1, false)) {
      state.SkipWithError(e.LastError().c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    e.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_fig.continuity = MeasureContinuity(watch, refAt, playAt, changeAt);
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  g_fig.peakKb = ru.ru_maxrss;
  state.counters["first_play_s"] = g_fig.firstPlay;
  state.counters["second_play_s"] = g_fig.secondPlay;
  state.counters["restart_s"] = g_fig.restart;
  if (g_fig.continuity.found) state.counters["change_skip_ms"] = g_fig.continuity.skipMs;
  state.counters["peak_MB"] = double(g_fig.peakKb) / 1024;
}

BENCHMARK(BM_PlayStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintFigure(const char* name, double s, double goal, double call) {
  std::printf("%-14s %6.3f s to the first non-silent block (goal %.2f s: %s), Play %.3f s\n",
              name, s, goal, s >= 0 && s <= goal ? "met" : "NOT MET", call);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // the feed's pipe ends with its player
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_fig.peakKb == 0) return 0;
  std::printf("\nFluidR3 GM into the null sink, heard from its monitor:\n");
  PrintFigure("first play", g_fig.firstPlay, 0.6, g_fig.playCall[0]);
  PrintFigure("second play", g_fig.secondPlay, 0.25, g_fig.playCall[1]);
  PrintFigure("live restart", g_fig.restart, 0.25, g_fig.playCall[2]);
  std::printf("silence after the live change %.3f s (in the recording)\n", g_fig.restartSilence);
  const TContinuity& c = g_fig.continuity;
  if (c.found) {
    std::printf("live change     the music after it starts %+.1f ms of the song from where the "
                "heard music stopped (goal within 10 ms: %s; + skipped, - played twice; "
                "matches %.2f and %.2f)\n",
                c.skipMs, std::fabs(c.skipMs) <= 10 ? "met" : "NOT MET", c.matchBefore,
                c.matchAfter);
  } else {
    std::printf("live change: the silence of the change or the reference not found (NOT MET)\n");
  }
  std::printf("peak memory %.1f MB\n", double(g_fig.peakKb) / 1024);
  return 0;
}
