#include "common/diagnostics.h"

#include <malloc.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace vek {

namespace {

std::string g_folder;  // where the logs go, ending with '/'

// ---- trace log -------------------------------------------------------------
// The interface thread and the balance-prefetch thread both write entries:
// the mutex keeps an entry's two lines and its number together.
struct TTraceLog {
  std::mutex lock;
  std::atomic<bool> enabled{false};
  FILE* file = nullptr;
  int64_t startMs = 0;
  int32_t entryCounter = 0;
  int32_t everyCounter = 0;
};
TTraceLog g_trace;

// ---- audio block statistics ------------------------------------------------
// Accumulators of the running second: written by the audio thread only.
struct TAudioAccumulators {
  int32_t blocks = 0, late = 0;
  int64_t sum1 = 0, sum2 = 0, sum3 = 0, max1 = 0, max2 = 0, max3 = 0, maxBlock = 0;
  int64_t lastBudget = 0;
};
TAudioAccumulators g_acc;

// The published second, handed to the interface thread under a sequence
// counter: odd while the audio thread writes, so a reader that sees the same
// even value before and after its copy has one consistent second. Every
// field is atomic, so a torn read is impossible to act on and never a race.
struct TPublishedSnapshot {
  std::atomic<uint32_t> seq{0};
  std::atomic<int32_t> blocks{0}, late{0};
  std::atomic<int64_t> budget{0}, mean1{0}, max1{0}, mean2{0}, max2{0}, mean3{0}, max3{0},
      maxBlock{0};
  std::atomic<int32_t> generation{0};
};
TPublishedSnapshot g_snap;

// ---- stutter watch and log (interface thread only) -------------------------
struct TTickWatch {
  int32_t lastSeenGeneration = 0;
  uint64_t lastWall = 0;  // 0 = not anchored
  int32_t lastTick = -1;
  double lastBpm = 0;
  double sumWall = 0, sumAudio = 0;
  int64_t maxGui = 0;
  int64_t lastCpu = -1;
  double songPosMs = 0;
  // The song is heard moving: the rate is measured (false after a reset
  // until then, see StutterTickAt).
  bool moving = false;
};
TTickWatch g_watch;

struct TStutterLog {
  bool opened = false;
  bool disabled = false;
  int64_t written = 0;
  FILE* file = nullptr;
};
TStutterLog g_stutter;

constexpr int64_t kStutterLogLimit = 1000000;

std::string LoadSuffix() {
  std::string suffix = " carico=";
  FILE* f = std::fopen("/proc/loadavg", "r");
  char buf[128] = {};
  if (f && std::fgets(buf, sizeof buf, f)) {
    std::string line = buf;
    size_t sp = line.find_first_of(" \n");
    std::string first = line.substr(0, sp);
    suffix += first.empty() ? "?" : first;
  } else {
    suffix += "?";
  }
  if (f) std::fclose(f);
  return suffix;
}

std::string TimeText(const char* fmt) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

void InitDiagnostics(const std::string& folder) {
  g_folder = folder;
  {
    std::lock_guard<std::mutex> g(g_trace.lock);
    if (g_trace.file) std::fclose(g_trace.file);
    g_trace.file = nullptr;
    g_trace.enabled = false;
    g_trace.entryCounter = 0;
    g_trace.everyCounter = 0;
    const char* dbg = std::getenv("VEK_DEBUG");
    if (dbg && *dbg) {
      g_trace.file = OpenLogFile(folder + "vek-debug.log", false);
      g_trace.startMs = MonotonicMillis();
      g_trace.enabled = g_trace.file != nullptr;
    }
  }
  if (g_stutter.file) std::fclose(g_stutter.file);
  g_stutter = TStutterLog{};
  g_acc = TAudioAccumulators{};
  g_watch = TTickWatch{};
  g_watch.lastSeenGeneration = g_snap.generation.load(std::memory_order_relaxed);
}

void DebugLog(const std::string& msg) {
  if (!g_trace.enabled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(g_trace.lock);
  if (!g_trace.file) return;
  const int32_t n = ++g_trace.entryCounter;
  std::fprintf(g_trace.file, "%d t=%lld %s >\n", n,
               static_cast<long long>(MonotonicMillis() - g_trace.startMs), msg.c_str());
  std::fflush(g_trace.file);
  malloc_trim(0);
  std::fprintf(g_trace.file, "%d ok\n", n);
  std::fflush(g_trace.file);
}

void DebugLogEvery(const std::string& msg, int32_t n) {
  if (!g_trace.enabled.load(std::memory_order_acquire) || n <= 0) return;
  int32_t count;
  {
    std::lock_guard<std::mutex> g(g_trace.lock);
    count = ++g_trace.everyCounter;
  }
  if (count % n == 0) DebugLog(msg);
}

void CopyPreparedMidi(const std::string& path) {
  if (!g_trace.enabled.load(std::memory_order_acquire)) return;
  bool ok = false;
  if (FILE* in = std::fopen(path.c_str(), "rb")) {
    if (FILE* out = OpenLogFile(g_folder + "vek-debug-prepared.mid", false)) {
      ok = true;
      std::vector<char> buf(1 << 16);
      size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
        if (std::fwrite(buf.data(), 1, n, out) != n) ok = false;
      if (std::ferror(in)) ok = false;
      if (std::fclose(out) != 0) ok = false;
    }
    std::fclose(in);
  }
  std::lock_guard<std::mutex> g(g_trace.lock);
  if (!g_trace.file) return;
  if (ok)
    std::fprintf(g_trace.file, "copiato file MIDI preparato: %s\n", path.c_str());
  else
    std::fprintf(g_trace.file, "copia file MIDI preparato fallita\n");
  std::fflush(g_trace.file);
}

bool SkipRequested(char letter) {
  const char* v = std::getenv("VEK_SKIP");
  return letter != '\0' && v && std::strchr(v, letter);
}

void RecordAudioBlock(int64_t synth1Us, int64_t synth2Us, int64_t dspUs, int64_t blockUs,
                      int64_t budgetUs) {
  TAudioAccumulators& a = g_acc;
  ++a.blocks;
  a.sum1 += synth1Us;
  a.sum2 += synth2Us;
  a.sum3 += dspUs;
  if (synth1Us > a.max1) a.max1 = synth1Us;
  if (synth2Us > a.max2) a.max2 = synth2Us;
  if (dspUs > a.max3) a.max3 = dspUs;
  if (blockUs > a.maxBlock) a.maxBlock = blockUs;
  if (blockUs > budgetUs) ++a.late;
  a.lastBudget = budgetUs;
  if (budgetUs * a.blocks < 1000000) return;

  const uint32_t s = g_snap.seq.load(std::memory_order_relaxed);
  g_snap.seq.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  constexpr auto r = std::memory_order_relaxed;
  g_snap.blocks.store(a.blocks, r);
  g_snap.late.store(a.late, r);
  g_snap.budget.store(budgetUs, r);
  g_snap.mean1.store(a.sum1 / a.blocks, r);
  g_snap.max1.store(a.max1, r);
  g_snap.mean2.store(a.sum2 / a.blocks, r);
  g_snap.max2.store(a.max2, r);
  g_snap.mean3.store(a.sum3 / a.blocks, r);
  g_snap.max3.store(a.max3, r);
  g_snap.maxBlock.store(a.maxBlock, r);
  g_snap.generation.store(g_snap.generation.load(r) + 1, r);
  g_snap.seq.store(s + 2, std::memory_order_release);
  a = TAudioAccumulators{};
}

TAudioTimingSnapshot AudioTimingSnapshot() {
  TAudioTimingSnapshot out;
  constexpr auto r = std::memory_order_relaxed;
  // The writer publishes once a second, so a retry is rare; a writer stopped
  // half-way (preempted) is waited for by yielding, never read torn.
  for (unsigned attempt = 1;; ++attempt) {
    if (attempt % 64 == 0) std::this_thread::yield();
    const uint32_t s1 = g_snap.seq.load(std::memory_order_acquire);
    out.Blocks = g_snap.blocks.load(r);
    out.Late = g_snap.late.load(r);
    out.Budget = g_snap.budget.load(r);
    out.Mean1 = g_snap.mean1.load(r);
    out.Max1 = g_snap.max1.load(r);
    out.Mean2 = g_snap.mean2.load(r);
    out.Max2 = g_snap.max2.load(r);
    out.Mean3 = g_snap.mean3.load(r);
    out.Max3 = g_snap.max3.load(r);
    out.MaxBlock = g_snap.maxBlock.load(r);
    out.Generation = g_snap.generation.load(r);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((s1 & 1u) == 0 && g_snap.seq.load(r) == s1) break;
  }
  return out;
}

void ResetTickWatch() {
  g_watch.lastWall = 0;
  g_watch.lastTick = -1;
  g_watch.sumWall = 0;
  g_watch.sumAudio = 0;
  g_watch.maxGui = 0;
  g_watch.lastCpu = -1;
  g_watch.moving = false;
}

void StutterTick(int32_t currentTick, int32_t totalTicks, int32_t division, bool paused,
                 int64_t guiMs, double bpm) {
  StutterTickAt(uint64_t(MonotonicMillis()), currentTick, totalTicks, division, paused, guiMs,
                bpm);
}

void StutterTickAt(uint64_t nowMs, int32_t currentTick, int32_t totalTicks, int32_t division,
                   bool paused, int64_t guiMs, double bpm) {
  TTickWatch& w = g_watch;
  // A newly published second of audio blocks.
  const TAudioTimingSnapshot snap = AudioTimingSnapshot();
  if (snap.Generation != w.lastSeenGeneration) {
    w.lastSeenGeneration = snap.Generation;
    if (snap.Budget > 0 && (snap.Late > 0 || snap.MaxBlock * 100 > snap.Budget * 80)) {
      StutterLog("AUDIO " + std::to_string(snap.Blocks) + " blocchi, in ritardo " +
                 std::to_string(snap.Late) + ", peggiore " +
                 std::to_string(snap.MaxBlock * 100 / snap.Budget) + "% del tempo (" +
                 std::to_string(snap.Budget) + " us) | sint1 media/max " +
                 std::to_string(snap.Mean1) + "/" + std::to_string(snap.Max1) + " us, sint2 " +
                 std::to_string(snap.Mean2) + "/" + std::to_string(snap.Max2) + " us, DSP " +
                 std::to_string(snap.Mean3) + "/" + std::to_string(snap.Max3) + " us");
    }
  }
  // Nothing to measure while paused or without a tempo, nor once the song
  // stands at its end: the engine's clock runs on while its last notes ring
  // out, but the song no longer moves. The second it was in is dropped
  // with it: it ends short of a second of music.
  const bool atEnd = totalTicks > 0 && currentTick >= totalTicks;
  if (paused || atEnd || division <= 0 || bpm <= 0) {
    ResetTickWatch();
    return;
  }
  const double ticksPerMs = double(division) * bpm;  // ms = ticks * 60000 / this
  if (w.lastWall != 0 && w.lastTick >= 0 && currentTick >= w.lastTick &&
      std::fabs(bpm - w.lastBpm) <= 0.001) {
    const double wallMs = double(int64_t(nowMs - w.lastWall));
    const double audioMs = double(int64_t(currentTick) - w.lastTick) * 60000 / ticksPerMs;
    w.lastWall = nowMs;
    w.lastTick = currentTick;
    w.songPosMs = double(currentTick) * 60000 / ticksPerMs;
    std::string suffix = LoadSuffix();
    if (wallMs > 150)
      StutterLog("GAP tick in ritardo " + std::to_string(RoundHalfEven(wallMs)) +
                 " ms (GUI nel tick " + std::to_string(guiMs) + " ms)" + suffix);
    // After a play or a seek the output is not playing the song yet: the
    // player first fills the output's buffer (its tick runs ahead many times
    // faster than the music) and then stands until the output starts to
    // take the sound, which a sink waking up makes anything from a few
    // milliseconds to seconds. That wait is a late start, which the
    // recording of the play shows as silence before the music, not a song
    // that plays slowly. So the anchor follows the song until it moves at a
    // pace music is played at (at most twice the real one); the rate is
    // measured from that interval on, and from then a song that stands or
    // crawls is reported.
    if (!w.moving) {
      if (audioMs <= 0 || audioMs > 2 * wallMs) return;  // anchored here
      w.moving = true;
      w.lastCpu = ReadProcessCpuTicks();
    }
    if (audioMs > 1500) {  // the position jumped: start the measurement again
      w.sumWall = 0;
      w.sumAudio = 0;
      w.maxGui = 0;
      return;
    }
    w.sumWall += wallMs;
    w.sumAudio += audioMs;
    if (guiMs > w.maxGui) w.maxGui = guiMs;
    if (w.sumWall >= 1000) {
      const double rate = w.sumAudio / w.sumWall;
      double cpuPct = -1;
      const int64_t cpu = ReadProcessCpuTicks();
      if (w.lastCpu >= 0 && cpu >= 0) cpuPct = double(cpu - w.lastCpu) * 10 * 100 / w.sumWall;
      w.lastCpu = cpu;
      if (rate < 0.92 || rate > 1.08) {
        suffix = (rate < 1 ? " LENTO" : " VELOCE") + suffix;
        if (cpuPct >= 0)
          suffix += " cpu-processo=" + std::to_string(RoundHalfEven(cpuPct)) + "%";
        // "0.00" in any locale: the C library's printf would follow the
        // desktop's decimal comma, which the toolkit puts in force.
        char rateText[32];
        const auto done =
            std::to_chars(rateText, rateText + sizeof rateText, rate, std::chars_format::fixed, 2);
        const std::string rateStr(rateText, done.ec == std::errc() ? done.ptr : rateText);
        StutterLog("ritmo " + rateStr + " (1.00 = reale), GUI max " +
                   std::to_string(w.maxGui) + " ms" + suffix);
      }
      w.sumWall = 0;
      w.sumAudio = 0;
      w.maxGui = 0;
    }
    return;
  }
  // First call, a step back or a tempo change: anchor here.
  w.lastWall = nowMs;
  w.lastTick = currentTick;
  w.lastBpm = bpm;
  w.sumWall = 0;
  w.sumAudio = 0;
  w.maxGui = 0;
  w.lastCpu = ReadProcessCpuTicks();
}

int64_t ParseProcessCpuTicks(const std::string& statLine) {
  // The command name in parentheses may itself hold ')' or spaces: the
  // fields start after the last ')'.
  const size_t close = statLine.rfind(')');
  if (close == std::string::npos || close + 2 > statLine.size()) return -1;
  std::vector<std::string> fields;
  size_t pos = close + 2;
  while (true) {
    size_t sp = statLine.find(' ', pos);
    fields.push_back(statLine.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
    if (sp == std::string::npos) break;
    pos = sp + 1;
  }
  if (fields.size() <= 12) return -1;
  char* end = nullptr;
  errno = 0;
  const long long user = std::strtoll(fields[11].c_str(), &end, 10);
  if (errno || end == fields[11].c_str() || *end) return -1;
  const long long sys = std::strtoll(fields[12].c_str(), &end, 10);
  if (errno || end == fields[12].c_str() || *end) return -1;
  if (user < 0 || sys < 0) return -1;
  return int64_t(user) + int64_t(sys);
}

int64_t ReadProcessCpuTicks() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char buf[1024] = {};
  const bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!ok) return -1;
  std::string line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return ParseProcessCpuTicks(line);
}

void StutterLog(const std::string& text) {
  TStutterLog& s = g_stutter;
  if (s.disabled) return;
  if (!s.opened) {
    s.opened = true;
    s.file = OpenLogFile(g_folder + "vek-stutter.log", true);
    if (!s.file) {
      s.disabled = true;
      return;
    }
    if (std::fprintf(s.file, "--- sessione %s ---\n", TimeText("%d/%m/%Y %H:%M:%S").c_str()) < 0) {
      s.disabled = true;
      return;
    }
  }
  if (!s.file) {
    s.disabled = true;
    return;
  }
  const int64_t posSec = int64_t(g_watch.songPosMs / 1000);
  const int written =
      std::fprintf(s.file, "%s brano %lld:%.2lld %s\n", TimeText("%H:%M:%S").c_str(),
                   static_cast<long long>(posSec / 60), static_cast<long long>(posSec % 60),
                   text.c_str());
  if (written < 0 || std::fflush(s.file) != 0) {
    s.disabled = true;
    return;
  }
  s.written += int64_t(text.size()) + 30;
  if (s.written > kStutterLogLimit) s.disabled = true;
}

}  // namespace vek
