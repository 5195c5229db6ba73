// How soon the music is heard: the engine's play road with the default
// SoundFont ("FluidR3 GM.sf2") into a PulseAudio null sink, timed from the
// call to the first non-silent 10 ms block recorded from the sink's monitor.
// Three figures: the first play of the run, a second play after a stop, and
// a live restart in the middle of the song (the window's road: the player's
// tick read, Play with a new key starting there, the seek to the tick), with
// the silence the restart leaves. Goals: first play 0.6 s, second play and
// restart 0.25 s. Prints the peak memory of the process at the end.
//
// Then live changes as the window makes them, with the program's default
// options, at seeded random moments, with the driver of our own callback
// kept across the change and with FluidSynth's own driver (VEK_NODSP),
// which goes with the song. For each change:
// - the continuity: where in the song the music heard before the change
//   stopped, and where the music after it starts (goal: within 10 ms of
//   each other). Both are found in the recording itself: drum songs (the
//   key change leaves channel 10 as it is) whose hits every few
//   milliseconds never repeat a pattern are recorded once from the
//   beginning, at 100 and 120 BPM and at 75 BPM with 96 ticks per quarter
//   (a tick of 8 ms), and the last 100 ms before the change's silence and
//   the first 100 ms after it are each matched against that recording by
//   their loudness as it rises and falls, hit by hit, to a fraction of a
//   millisecond. Not the samples themselves: FluidSynth's player starts
//   each hit at the first of its own 64-frame steps, whose place in the
//   song differs between two plays, and a hit a millisecond off no longer
//   correlates with itself, so that a match locked as readily on a place
//   tens of milliseconds away. The drum songs play with the default
//   options, the dry-drum synthesiser among them, which starts each hit at
//   the main synthesiser's step as that one would. A match scoring under
//   0.5 counts as not found. A dropout in the music matched (the output
//   running dry for a moment, on a busy machine) would move the two
//   stretches against each other by its length: such a change is listed
//   with its dropout instead of a figure, and the goal counts as not met;
// - the silence between the music before and after it (goal: under 0.6 s),
//   also in a song of organ chords each held a bar, where a change finds
//   notes sounding that began before it.
// The worst of each is printed with every change tried.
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
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/helputils.h"
#include "bench/benchpulse.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/playeroptions.h"
#include "engine/dspoptions.h"
#include "engine/fluidsynth.h"
#include "pipeline/midifix.h"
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

// Sound from the first tick to the last: an organ plays overlapping notes,
// one starting every 30 ticks (31 ms), over a held string chord, at 120 BPM
// for 40 bars.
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

// Percussion only, on channel 10, which a key change leaves as it is: a
// hit every `step` ticks (about 4 ms), each drawn from short one-shot
// sounds and velocities by a seeded generator, so no stretch of the song
// sounds like another and every stretch sounds the same at each play.
struct TDrumSong {
  int bpm = 120;
  int division = 480;
  int step = 4;
  double seconds = 14;
  std::string path;
  double SecondsAt(int32_t tick) const { return double(tick) * 60.0 / (double(bpm) * division); }
};

TDrumSong WriteDrumSong(int bpm, int division, int step) {
  using vektest::TrackBuilder;
  TDrumSong song;
  song.bpm = bpm;
  song.division = division;
  song.step = step;
  const uint32_t ticks = uint32_t(std::lrint(song.seconds * bpm / 60.0)) * uint32_t(division);
  const int sounds[] = {42, 37, 75, 76, 77, 39, 70, 69, 44, 56, 54};
  std::mt19937 draw(20261213);
  TrackBuilder conductor;
  conductor.Tempo(0, uint32_t(60000000 / bpm)).EndOfTrack(ticks);
  TrackBuilder drums;
  // Each hit ends half its step later: a song without its note-offs is
  // one the program's cleanup repairs.
  const uint32_t held = std::max(1, step / 2);
  for (uint32_t t = 0; t < ticks; t += uint32_t(step)) {
    const int key = sounds[draw() % std::size(sounds)];
    drums.NoteOn(t == 0 ? 0 : uint32_t(step) - held, 9, key, 50 + int(draw() % 71));
    drums.NoteOff(held, 9, key);
  }
  song.path = PrivateTempFolder() + "bench-playstart-drums-" + std::to_string(bpm) + "-" +
              std::to_string(division) + ".mid";
  vektest::WriteFixture(song.path,
                        vektest::BuildSmf({conductor, drums.EndOfTrack(uint32_t(step) - held)}, {1, division}));
  return song;
}

constexpr float kLoud = 40;          // a frame above the faint stream: the song sounds
// 20 ms without a loud frame: the song is not sounding (its hits come every
// 8 ms at most, each ringing on a while; a change is silent for longer).
constexpr int kGapFrames = 882;
constexpr int kMatchFrames = 4410;   // 100 ms matched against the reference
// The music after a change lacks the tails of the hits before it: its
// first 50 ms are left out of the match.
constexpr int kSkipFrames = 2205;
constexpr int kSearchFrames = 22050;  // half a second either side of where a match is looked for
constexpr double kLeastMatch = 0.5;   // a lower correlation is no match
// The loudness of a frame: the mean magnitude of the 256 frames up to it
// (6 ms, under the shortest gap between two hits), less the mean of that
// over the 50 ms up to it, so that the match follows the hits rather than
// the level they ring on at.
constexpr int kLoudnessFrames = 256;
constexpr int kLevelFrames = 2205;

std::vector<float> Loudness(const std::vector<float>& x) {
  std::vector<float> mean(x.size()), out(x.size());
  double sum = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sum += std::fabs(x[i]);
    if (i >= size_t(kLoudnessFrames)) sum -= std::fabs(x[i - kLoudnessFrames]);
    mean[i] = float(sum / kLoudnessFrames);
  }
  double level = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    level += mean[i];
    if (i >= size_t(kLevelFrames)) level -= mean[i - kLevelFrames];
    out[i] = mean[i] - float(level / double(std::min(i + 1, size_t(kLevelFrames))));
  }
  return out;
}

// The first silence of at least 20 ms from frame `from` on: cut is one past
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
// the correlation coefficient of that match; -1 when no window fits.
int64_t BestMatch(const std::vector<float>& x, const float* w, int64_t n, int64_t lo, int64_t hi,
                  double& coefficient) {
  lo = std::max<int64_t>(lo, 0);
  hi = std::min<int64_t>(hi, int64_t(x.size()) - n);
  coefficient = 0;
  if (lo > hi) return -1;
  double ew = 0;
  for (int64_t k = 0; k < n; ++k) ew += double(w[k]) * w[k];
  double ex = 0;
  for (int64_t k = 0; k < n; ++k) ex += double(x[size_t(lo + k)]) * x[size_t(lo + k)];
  int64_t best = -1;
  double bestScore = -1e300;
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
    // The next window's energy; the last window has no next one (its
    // frame y[n] would lie past the recording).
    if (at < hi) ex += double(y[n]) * y[n] - double(y[0]) * y[0];
  }
  return best;
}

// Organ chords, each held a bar at 100 BPM, back to back for 14 seconds.
std::string WriteChordSong() {
  using vektest::TrackBuilder;
  const uint32_t bar = 4 * 480;
  const int chords[][3] = {{48, 55, 64}, {53, 60, 69}, {55, 62, 71}, {48, 55, 67}};
  TrackBuilder conductor;
  conductor.Tempo(0, 600000).EndOfTrack(bar * 6);
  TrackBuilder organ;
  organ.Program(0, 0, 19);
  for (int b = 0; b < 6; ++b) {
    for (int k : chords[b % 4]) organ.NoteOn(0, 0, k, 90);
    for (int i = 0; i < 3; ++i) organ.NoteOff(i == 0 ? bar : 0, 0, chords[b % 4][i]);
  }
  const std::string path = PrivateTempFolder() + "bench-playstart-chords.mid";
  vektest::WriteFixture(path, vektest::BuildSmf({conductor, organ.EndOfTrack(0)}, {1, 480}));
  return path;
}

// One live change as the recording shows it.
struct TChange {
  const char* song = "";
  bool keptDriver = true;
  int32_t tick = 0;      // where the window read the song to be
  double skipMs = 0;     // song time skipped by the change (negative: played twice)
  double silence = -1;   // seconds between the music before and after it; -1 not found
  double matchBefore = 0, matchAfter = 0;
  bool matched = false;  // skipMs holds a figure
  // A dropout in the music matched (the output ran dry for a moment): its
  // length and where it began, from the music's start after the change
  // (negative: before the change's silence); 0 when none.
  double dropoutMs = 0, dropoutAtMs = 0;
};

// The first silence of a change, searched from `from`: its length in
// seconds and its ends, or false.
bool ChangeSilence(const std::vector<float>& x, int64_t from, TChange& c, int64_t& cut,
                   int64_t& resume) {
  if (!FindSilence(x, from, cut, resume)) return false;
  c.silence = double(resume - cut) / 44100.0;
  return true;
}

// The music of a drum song never falls quiet for a FluidSynth step (its
// hits ring into each other): a run that long inside it is a dropout, where
// the output ran dry and went on later. One in the stretches matched moves
// them against each other by its length: a dropout just after the music
// resumes reads as music played twice, one before the change as music
// skipped. Such a change is reported as what it is, not measured.
constexpr int kDropoutFrames = 64;

bool FindDropout(const std::vector<float>& x, int64_t from, int64_t to, int64_t origin,
                 TChange& c) {
  const int64_t size = int64_t(x.size());
  int64_t quiet = 0;
  for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, size); ++i) {
    quiet = std::fabs(x[size_t(i)]) < kLoud ? quiet + 1 : 0;
    if (quiet < kDropoutFrames) continue;
    const int64_t start = i + 1 - quiet;
    int64_t end = i + 1;
    while (end < size && std::fabs(x[size_t(end)]) < kLoud) ++end;
    c.dropoutMs = double(end - start) * 1000.0 / 44100.0;
    c.dropoutAtMs = double(start - origin) * 1000.0 / 44100.0;
    return true;
  }
  return false;
}

// Where the last music heard before a change and the first after it lie
// in the song: the 100 ms before the change's silence and the 100 ms after
// it (less its first 50 ms), each found by its loudness in the recording
// of the reference play near the read tick's place, whose frames then
// give the song time between the two.
void MatchChange(const std::vector<float>& x, const std::vector<float>& loudness, int64_t r0,
                 const TDrumSong& song, int64_t cut, int64_t resume, TChange& c) {
  if (r0 < 0 || cut < kMatchFrames ||
      resume + kSkipFrames + kMatchFrames > int64_t(loudness.size()))
    return;
  if (FindDropout(x, cut - kMatchFrames, cut, resume, c) ||
      FindDropout(x, resume, resume + kSkipFrames + kMatchFrames, resume, c))
    return;
  const int64_t expected = r0 + std::llround(song.SecondsAt(c.tick) * 44100.0);
  const int64_t before = BestMatch(loudness, loudness.data() + cut - kMatchFrames, kMatchFrames,
                                   expected - kMatchFrames - kSearchFrames,
                                   expected - kMatchFrames + kSearchFrames, c.matchBefore);
  const int64_t after = BestMatch(loudness, loudness.data() + resume + kSkipFrames, kMatchFrames,
                                  expected + kSkipFrames - kSearchFrames,
                                  expected + kSkipFrames + kSearchFrames, c.matchAfter);
  if (before < 0 || after < 0) return;
  c.skipMs = double(after - kSkipFrames - (before + kMatchFrames)) * 1000.0 / 44100.0;
  c.matched = c.matchBefore >= kLeastMatch && c.matchAfter >= kLeastMatch;
}

struct TFigures {
  double firstPlay = -1, secondPlay = -1, restart = -1, restartSilence = -1;
  double playCall[3] = {-1, -1, -1};  // seconds inside Play for the three
  std::vector<TChange> changes;
  long peakKb = 0;
};
TFigures g_fig;

double Seconds(int64_t us) { return us < 0 ? -1 : double(us) / 1e6; }

// The window's restart: the player's tick read, Play from there with the
// new key, then the seek, which waits for the player to know the song.
// The tick read goes to `pos`.
bool LiveRestart(TFluidSynthEngine& e, const std::string& song, const std::string& sf, int key,
                 bool effects, int32_t& pos) {
  pos = e.CurrentTick();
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

// The driver with our own callback kept across the change, or FluidSynth's
// own driver, which goes with the song (VEK_NODSP).
class TDriverMode {
 public:
  explicit TDriverMode(bool kept) {
    if (!kept) setenv("VEK_NODSP", "1", 1);
  }
  ~TDriverMode() { unsetenv("VEK_NODSP"); }
  TDriverMode(const TDriverMode&) = delete;
  TDriverMode& operator=(const TDriverMode&) = delete;
};

// The engine set up as the window sets it up with the program's default
// options and no mute slider.
void ConfigureAsTheWindow(TFluidSynthEngine& e) {
  const TPlayerOptions o = DefaultPlayerOptions();
  e.DryDrums = o.DryDrums;
  e.DoubleMelodic = o.DoubleMelodic;
  e.MidiFixOptions = BuildMidiFixOptions(o, 0, 0);
  e.SetDspOptions(BuildDspOptions(o));
}

constexpr int kChangesPerPlay = 4;

struct TChangeMade {
  int64_t at;    // the monotonic clock when the window read the tick
  int32_t tick;  // the tick read
};

// The song played from its beginning and changed kChangesPerPlay times at
// seeded random moments, the key going up and down, without the
// synthesiser's own reverb and chorus (their tails would differ across a
// change); the recording goes on a second after the last.
bool MakeChanges(TFluidSynthEngine& e, const std::string& song, const std::string& sf,
                 std::mt19937& draw, std::vector<TChangeMade>& made) {
  e.StartTick = 0;
  if (!e.Play(song, sf, 0, false, false)) return false;
  for (int n = 0; n < kChangesPerPlay; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200 + int64_t(draw() % 1000)));
    TChangeMade m{MonotonicMicros(), 0};
    if (!LiveRestart(e, song, sf, (n + 1) % 2, false, m.tick)) return false;
    made.push_back(m);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  e.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return true;
}

// A change's silence starts after the sound the output still held when
// the window read the tick: searched from 300 ms before.
int64_t SearchFrom(TSinkWatch& watch, const TChangeMade& m) {
  return watch.FrameAfter(m.at) - 13230;
}

// The continuity and the silence of changes of a drum song, each measured
// against the song heard once from its beginning.
bool MeasureDrumChanges(TFluidSynthEngine& e, TSinkWatch& watch, const std::string& sf,
                        const TDrumSong& song, const char* name, bool keptDriver,
                        std::mt19937& draw) {
  const TDriverMode mode(keptDriver);
  ConfigureAsTheWindow(e);
  e.StartTick = 0;
  const int64_t refAt = MonotonicMicros();
  if (!e.Play(song.path, sf, 0, false, false)) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(song.seconds * 1000) - 1000));
  e.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::vector<TChangeMade> made;
  if (!MakeChanges(e, song.path, sf, draw, made)) return false;
  const std::vector<float> x = watch.Samples();
  const std::vector<float> loudness = Loudness(x);
  const int64_t r0 = FirstLoud(x, watch.FrameAfter(refAt) - 4410);
  for (const TChangeMade& m : made) {
    TChange c;
    c.song = name;
    c.keptDriver = keptDriver;
    c.tick = m.tick;
    int64_t cut = 0, resume = 0;
    if (ChangeSilence(x, SearchFrom(watch, m), c, cut, resume)) MatchChange(x, loudness, r0, song, cut, resume, c);
    g_fig.changes.push_back(c);
  }
  return true;
}

// The silence of changes of the chord song.
bool MeasureChordChanges(TFluidSynthEngine& e, TSinkWatch& watch, const std::string& sf,
                         const std::string& song, bool keptDriver, std::mt19937& draw) {
  const TDriverMode mode(keptDriver);
  ConfigureAsTheWindow(e);
  std::vector<TChangeMade> made;
  if (!MakeChanges(e, song, sf, draw, made)) return false;
  const std::vector<float> x = watch.Samples();
  for (const TChangeMade& m : made) {
    TChange c;
    c.song = "held chords";
    c.keptDriver = keptDriver;
    c.tick = m.tick;
    int64_t cut = 0, resume = 0;
    ChangeSilence(x, SearchFrom(watch, m), c, cut, resume);
    g_fig.changes.push_back(c);
  }
  return true;
}

void BM_PlayStart(benchmark::State& state) {
  TPrivatePulse privateServer;
  std::string sf;
  if (!ReadyToListen(state, privateServer, sf)) return;
  const std::string song = WriteSong();
  const std::string chords = WriteChordSong();
  const TDrumSong drums[] = {WriteDrumSong(100, 480, 4), WriteDrumSong(120, 480, 4),
                             WriteDrumSong(75, 96, 1)};
  const char* drumNames[] = {"drums 100 BPM", "drums 120 BPM", "drums 75 BPM/96"};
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
    int32_t tick = 0;
    if (!LiveRestart(e, song, sf, 1, true, tick)) {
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

    std::mt19937 draw(38);
    for (const bool kept : {true, false}) {
      for (size_t i = 0; i < std::size(drums); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ok = ok && MeasureDrumChanges(e, watch, sf, drums[i], drumNames[i], kept, draw);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      ok = ok && MeasureChordChanges(e, watch, sf, chords, kept, draw);
    }
    if (!ok) {
      state.SkipWithError(e.LastError().c_str());
      return;
    }
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  g_fig.peakKb = ru.ru_maxrss;
  state.counters["first_play_s"] = g_fig.firstPlay;
  state.counters["second_play_s"] = g_fig.secondPlay;
  state.counters["restart_s"] = g_fig.restart;
  double worst = 0, longest = 0;
  for (const TChange& c : g_fig.changes) {
    if (c.matched && std::fabs(c.skipMs) > std::fabs(worst)) worst = c.skipMs;
    longest = std::max(longest, c.silence);
  }
  state.counters["worst_change_skip_ms"] = worst;
  state.counters["longest_change_silence_s"] = longest;
  state.counters["peak_MB"] = double(g_fig.peakKb) / 1024;
}

BENCHMARK(BM_PlayStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintFigure(const char* name, double s, double goal, double call) {
  std::printf("%-14s %6.3f s to the first non-silent block (goal %.2f s: %s), Play %.3f s\n",
              name, s, goal, s >= 0 && s <= goal ? "met" : "NOT MET", call);
}

// Every change, then the worst skip and the longest silence.
void PrintChanges() {
  std::printf("\nlive changes with the default options (+ skipped, - played twice; goal within "
              "10 ms; silence goal under 0.6 s):\n");
  const TChange* worst = nullptr;
  double longest = 0;
  bool all = !g_fig.changes.empty();
  for (const TChange& c : g_fig.changes) {
    std::printf("  %-16s %-16s tick %6d:", c.song, c.keptDriver ? "driver kept" : "driver replaced",
                c.tick);
    const bool drums = std::strncmp(c.song, "drums", 5) == 0;
    if (c.silence < 0) {
      all = false;
      std::printf(" the change's silence not found\n");
      continue;
    }
    if (drums && c.dropoutMs > 0) {
      all = false;
      std::printf(" a dropout of %.1f ms %+.0f ms from where the music resumed: not measured,"
                  " silence %.3f s\n", c.dropoutMs, c.dropoutAtMs, c.silence);
      longest = std::max(longest, c.silence);
      continue;
    }
    if (drums && !c.matched) {
      all = false;
      std::printf(" no match (matches %.2f and %.2f)\n", c.matchBefore, c.matchAfter);
      continue;
    }
    if (drums) std::printf(" %+6.1f ms, matches %.2f and %.2f,", c.skipMs, c.matchBefore, c.matchAfter);
    std::printf(" silence %.3f s\n", c.silence);
    if (drums && (!worst || std::fabs(c.skipMs) > std::fabs(worst->skipMs))) worst = &c;
    longest = std::max(longest, c.silence);
  }
  if (!worst) {
    if (!g_fig.changes.empty()) std::printf("live changes    no change of a drum song matched: NOT MET\n");
    return;
  }
  const bool met = all && std::fabs(worst->skipMs) <= 10 && longest < 0.6;
  std::printf("live changes    worst %+.1f ms (%s, %s), longest silence %.3f s: %s\n",
              worst->skipMs, worst->song, worst->keptDriver ? "driver kept" : "driver replaced",
              longest, met ? "met" : "NOT MET");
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
  PrintChanges();
  std::printf("peak memory %.1f MB\n", double(g_fig.peakKb) / 1024);
  return 0;
}
