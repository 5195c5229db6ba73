// Trace log, skip letters, audio block statistics and the stutter watch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/diagnostics.h"
#include "common/files.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;
using vektest::TempDir;

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Log lines after the session header, without the time and position prefix.
std::vector<std::string> StutterEntries(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& l : Lines(dir.File("vek-stutter.log"))) {
    if (l.rfind("--- sessione ", 0) == 0) continue;
    static const std::regex prefix(R"(^\d\d:\d\d:\d\d brano \d+:\d\d )");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(l, m, prefix)) << l;
    out.push_back(m.suffix());
  }
  return out;
}

// Publishes one second of 512-frame blocks whose worst block took maxUs.
void PublishSecond(int64_t maxUs, int late = 0) {
  const int64_t budget = 512 * 1000000 / 44100;  // 11609
  for (int i = 0; i < 87; ++i) {
    const int64_t block = i == 0 ? maxUs : 1000;
    RecordAudioBlock(100, 200, 300, i < late ? budget + 1 : block, budget);
  }
}

class Diagnostics : public ::testing::Test {
 protected:
  TempDir dir;
  void Init() { InitDiagnostics(dir.path() + "/"); }
};

}  // namespace

TEST_F(Diagnostics, TraceOffWritesNothing) {
  ScopedEnv off("VEK_DEBUG", nullptr);
  Init();
  DebugLog("niente");
  const std::string mid = dir.File("song.mid");
  ASSERT_TRUE(WriteWholeFile(mid, "MThd"));
  CopyPreparedMidi(mid);
  EXPECT_FALSE(FileExists(dir.File("vek-debug.log")));
  EXPECT_FALSE(FileExists(dir.File("vek-debug-prepared.mid")));
}

TEST_F(Diagnostics, TraceEntriesAreNumberedWithTheirOkLine) {
  ScopedEnv on("VEK_DEBUG", "1");
  Init();
  DebugLog("SeekToFraction: inizio");
  DebugLogEvery("tick", 3);
  DebugLogEvery("tick", 3);
  DebugLogEvery("tick", 3);  // the third call logs
  const std::string mid = dir.File("song.mid");
  ASSERT_TRUE(WriteWholeFile(mid, std::string("MThd\0\0\0\x06", 8)));
  CopyPreparedMidi(mid);
  CopyPreparedMidi(dir.File("missing.mid"));
  const auto lines = Lines(dir.File("vek-debug.log"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(1 t=\d+ SeekToFraction: inizio >)")))
      << lines[0];
  EXPECT_EQ(lines[1], "1 ok");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(2 t=\d+ tick >)"))) << lines[2];
  EXPECT_EQ(lines[3], "2 ok");
  EXPECT_EQ(lines[4], "copiato file MIDI preparato: " + mid);
  EXPECT_EQ(lines[5], "copia file MIDI preparato fallita");
  EXPECT_EQ(*ReadWholeFile(dir.File("vek-debug-prepared.mid")), *ReadWholeFile(mid));
}

TEST_F(Diagnostics, TwoThreadsNeverInterleaveInsideAnEntry) {
  ScopedEnv on("VEK_DEBUG", "1");
  Init();
  std::thread other([] {
    for (int i = 0; i < 300; ++i) DebugLog("prefetch");
  });
  for (int i = 0; i < 300; ++i) DebugLog("interfaccia");
  other.join();
  const auto lines = Lines(dir.File("vek-debug.log"));
  ASSERT_EQ(lines.size(), 1200u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    const std::string n = std::to_string(i / 2 + 1);
    EXPECT_EQ(lines[i].rfind(n + " t=", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i + 1], n + " ok");
  }
}

TEST_F(Diagnostics, SkipLettersAreReadAtEveryCall) {
  {
    ScopedEnv skip("VEK_SKIP", "LS");
    EXPECT_TRUE(SkipRequested('L'));
    EXPECT_TRUE(SkipRequested('S'));
    EXPECT_FALSE(SkipRequested('C'));
    EXPECT_FALSE(SkipRequested('l'));
    EXPECT_FALSE(SkipRequested('\0'));
  }
  EXPECT_FALSE(SkipRequested('L'));
}

TEST_F(Diagnostics, SnapshotPublishedAfterOneSecondOfAudio) {
  Init();
  const int32_t gen = AudioTimingSnapshot().Generation;
  const int64_t budget = 11609;
  for (int i = 0; i < 86; ++i) RecordAudioBlock(1000, 2000, 3000, 7000, budget);
  EXPECT_EQ(AudioTimingSnapshot().Generation, gen);  // 86 * 11609 < 1000000
  RecordAudioBlock(4000, 2000, 3000, 12000, budget);
  const TAudioTimingSnapshot s = AudioTimingSnapshot();
  EXPECT_EQ(s.Generation, gen + 1);
  EXPECT_EQ(s.Blocks, 87);
  EXPECT_EQ(s.Late, 1);
  EXPECT_EQ(s.Budget, budget);
  EXPECT_EQ(s.Mean1, (86 * 1000 + 4000) / 87);
  EXPECT_EQ(s.Max1, 4000);
  EXPECT_EQ(s.Mean2, 2000);
  EXPECT_EQ(s.Max3, 3000);
  EXPECT_EQ(s.MaxBlock, 12000);
}

TEST_F(Diagnostics, SnapshotReadsAreNeverTorn) {
  Init();
  const int32_t before = AudioTimingSnapshot().Generation;
  std::atomic<bool> stop{false};
  // Each published second has all values derived from one number.
  std::thread audio([&stop] {
    for (int64_t k = 1; !stop.load(); ++k) RecordAudioBlock(k, 2 * k, 3 * k, 4 * k, 1000000);
  });
  int checked = 0, torn = 0;
  // Bounded by a generous deadline, not a count: on a loaded machine the
  // writer may take long to publish its first second.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (checked < 5000 && std::chrono::steady_clock::now() < deadline) {
    const TAudioTimingSnapshot s = AudioTimingSnapshot();
    if (s.Generation == before) continue;
    ++checked;
    if (s.Blocks != 1 || s.Max2 != 2 * s.Max1 || s.Max3 != 3 * s.Max1 ||
        s.MaxBlock != 4 * s.Max1 || s.Mean1 != s.Max1)
      ++torn;
  }
  stop = true;
  audio.join();
  EXPECT_GT(checked, 0);
  EXPECT_EQ(torn, 0);
}

TEST_F(Diagnostics, AudioReportAboveEightyPercentOrLate) {
  Init();
  const int64_t budget = 11609;
  const int64_t eighty = budget * 80 / 100;  // 9287.2: 9287 is not above, 9288 is
  PublishSecond(eighty);
  StutterTickAt(1000, 0, 0, 480, true, 0, 120);
  EXPECT_TRUE(StutterEntries(dir).empty());
  PublishSecond(eighty + 1);
  StutterTickAt(2000, 0, 0, 480, true, 0, 120);
  PublishSecond(1000, 2);
  StutterTickAt(3000, 0, 0, 480, true, 0, 120);
  StutterTickAt(3025, 0, 0, 480, true, 0, 120);  // same generation: nothing new
  const auto e = StutterEntries(dir);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0],
            "AUDIO 87 blocchi, in ritardo 0, peggiore 80% del tempo (11609 us) | sint1 media/max "
            "100/100 us, sint2 200/200 us, DSP 300/300 us");
  EXPECT_EQ(e[1].rfind("AUDIO 87 blocchi, in ritardo 2, peggiore 100%", 0), 0u) << e[1];
}

TEST_F(Diagnostics, TickGapAboveOneHundredFiftyMilliseconds) {
  Init();
  // 480 ticks per quarter at 125 bpm: one tick is exactly 1 ms.
  const double bpm = 125;
  StutterTickAt(10000, 0, 0, 480, false, 0, bpm);    // anchors
  StutterTickAt(10150, 150, 0, 480, false, 7, bpm);  // 150 ms: not reported
  StutterTickAt(10301, 301, 0, 480, false, 9, bpm);  // 151 ms: reported
  const auto e = StutterEntries(dir);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].rfind("GAP tick in ritardo 151 ms (GUI nel tick 9 ms) carico=", 0), 0u) << e[0];
}

TEST_F(Diagnostics, RateOutsideEightPercentIsReported) {
  struct Case {
    int ticksPerSecond;
    const char* expected;  // nullptr: nothing reported
  } cases[] = {{920, nullptr}, {1080, nullptr}, {900, "ritmo 0.90 (1.00 = reale), GUI max 3 ms LENTO"},
               {1100, "ritmo 1.10 (1.00 = reale), GUI max 3 ms VELOCE"}};
  for (const Case& c : cases) {
    TempDir d;
    InitDiagnostics(d.path() + "/");
    uint64_t now = 5000;
    int tick = 0;
    StutterTickAt(now, tick, 0, 480, false, 0, 125);
    for (int i = 0; i < 10; ++i) {  // ten ticks of 100 ms
      now += 100;
      tick += c.ticksPerSecond / 10;
      StutterTickAt(now, tick, 0, 480, false, i == 4 ? 3 : 1, 125);
    }
    std::vector<std::string> e;
    for (const std::string& l : Lines(d.File("vek-stutter.log")))
      if (l.find(" ritmo ") != std::string::npos) e.push_back(l.substr(l.find("ritmo ")));
    if (!c.expected) {
      EXPECT_TRUE(e.empty()) << c.ticksPerSecond;
    } else {
      ASSERT_EQ(e.size(), 1u) << c.ticksPerSecond;
      EXPECT_EQ(e[0].rfind(c.expected, 0), 0u) << e[0];
    }
  }
}

// The program runs in the desktop's locale (the toolkit sets it), which may
// write decimals with a comma; the log keeps "0.00" as its one format.
TEST_F(Diagnostics, RateKeepsItsDecimalPointInACommaLocale) {
  // An Italian locale made for the test, so it does not depend on the
  // locales the machine happens to have installed.
  TempDir locales;
  const std::string make = "localedef -i it_IT -f UTF-8 '" + locales.path() +
                           "/it_IT.UTF-8' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make it_IT.UTF-8";
  ScopedEnv locpath("LOCPATH", locales.path().c_str());
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "it_IT.UTF-8"), nullptr);
  Init();
  uint64_t now = 5000;
  int tick = 0;
  StutterTickAt(now, tick, 0, 480, false, 0, 125);
  for (int i = 0; i < 10; ++i) {  // ten ticks of 100 ms at 0.85 of the song's speed
    now += 100;
    tick += 85;
    StutterTickAt(now, tick, 0, 480, false, 1, 125);
  }
  std::setlocale(LC_NUMERIC, before.c_str());
  const auto e = StutterEntries(dir);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].rfind("ritmo 0.85 (1.00 = reale)", 0), 0u) << e[0];
}

// After a play or a seek the player fills the output's buffer (its tick
// leaps ahead) and stands until the output takes the sound: the rate is
// measured once the song moves at a pace music plays at, and from then a
// song that stands or crawls is reported. At its end the song stands while
// the engine's clock runs on and its last notes ring out: that is no slow
// song. At 125 bpm one tick is one millisecond; the watch is fed every 25 ms.
TEST_F(Diagnostics, RateIsMeasuredOnceTheSongMoves) {
  struct Stretch {
    int calls, ticks, every = 1;  // the song moves `ticks` at every `every`-th call
  };
  const struct {
    const char* name;
    std::vector<Stretch> song;
    const char* expected;  // the start of the rate's entry; nullptr: nothing written
    int total = 0;         // the song's length, where it stands at most (0: not known)
  } cases[] = {
      {"buffer filled, output waking up for 1.5 s", {{1, 209}, {60, 0}, {80, 25}}, nullptr},
      {"buffer filled over two calls", {{2, 105}, {60, 0}, {80, 25}}, nullptr},
      {"output already running", {{120, 25}}, nullptr},
      {"engine standing once its music runs",
       {{1, 209}, {20, 0}, {20, 25}, {20, 0}, {40, 25}},
       "ritmo 0.50 (1.00 = reale), GUI max 0 ms LENTO"},
      {"engine rendering a period every other call",
       {{1, 209}, {20, 0}, {80, 23, 2}},
       "ritmo 0.46 (1.00 = reale), GUI max 0 ms LENTO"},
      {"a clean play to the end, 2 s of ring-out", {{160, 25}, {80, 0}}, nullptr, 4000},
      {"a seek back from the end, and on to it again",
       {{160, 25}, {40, 0}, {1, -2000}, {80, 25}, {60, 0}},
       nullptr,
       4000},
      {"standing short of the end", {{120, 25}, {80, 0}}, "ritmo 0.00 (1.00 = reale)", 4000},
      {"crawling to the end", {{200, 12}}, "ritmo 0.48 (1.00 = reale)", 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    InitDiagnostics(d.path() + "/");
    uint64_t now = 5000;
    int tick = 0;
    StutterTickAt(now, tick, c.total, 480, false, 0, 125);  // right after Play
    for (const Stretch& s : c.song)
      for (int i = 0; i < s.calls; ++i) {
        tick += i % s.every == 0 ? s.ticks : 0;
        if (c.total > 0) tick = std::min(tick, c.total);
        StutterTickAt(now += 25, tick, c.total, 480, false, 0, 125);
      }
    std::vector<std::string> e;  // the entries, from "ritmo" on when they hold it
    for (const std::string& l : Lines(d.File("vek-stutter.log")))
      if (l.rfind("--- sessione ", 0) != 0) e.push_back(l.substr(std::min(l.find("ritmo "), l.size())));
    if (!c.expected) {
      EXPECT_TRUE(e.empty()) << (e.empty() ? "" : e.front());
    } else {
      ASSERT_FALSE(e.empty());
      EXPECT_EQ(e.front().rfind(c.expected, 0), 0u) << e.front();
    }
  }
}

TEST_F(Diagnostics, ForwardJumpResetsTheRateInsteadOfReportingFast) {
  Init();
  uint64_t now = 1000;
  int tick = 0;
  StutterTickAt(now, tick, 0, 480, false, 0, 125);
  for (int i = 0; i < 9; ++i) StutterTickAt(now += 100, tick += 100, 0, 480, false, 0, 125);
  StutterTickAt(now += 100, tick += 1600, 0, 480, false, 0, 125);  // a seek of 1.6 s
  for (int i = 0; i < 9; ++i) StutterTickAt(now += 100, tick += 100, 0, 480, false, 0, 125);
  EXPECT_TRUE(StutterEntries(dir).empty());
}

TEST_F(Diagnostics, PausedOrTempoChangeAnchorsAgain) {
  Init();
  StutterTickAt(1000, 0, 0, 480, false, 0, 125);
  StutterTickAt(2000, 100, 0, 480, true, 0, 125);   // paused: watch reset
  StutterTickAt(2100, 200, 0, 480, false, 0, 125);  // anchors: a 1100 ms gap is not a gap
  StutterTickAt(2200, 300, 0, 480, false, 0, 130);  // tempo changed: anchors
  StutterTickAt(2300, 100, 0, 480, false, 0, 130);  // moved back: anchors
  EXPECT_TRUE(StutterEntries(dir).empty());
}

TEST_F(Diagnostics, StutterLogStopsAfterAboutOneMegabyte) {
  Init();
  const std::string text(1000, 'x');
  for (int i = 0; i < 1200; ++i) StutterLog(text);
  const auto lines = Lines(dir.File("vek-stutter.log"));
  // 1030 counted bytes per line: the line that crosses 1,000,000 is the last.
  EXPECT_EQ(lines.size(), 1u + 971u);
}

TEST_F(Diagnostics, UnwritableStutterLogSwitchesItselfOff) {
  InitDiagnostics(dir.File("no-such-folder") + "/");
  StutterLog("uno");
  StutterLog("due");
  EXPECT_FALSE(FileExists(dir.File("no-such-folder/vek-stutter.log")));
}

// The logs keep fixed names in a folder that may be another's to write in:
// a link put at a log's name, or another user's file there, is never
// written through or into; the log stays unwritten instead.
TEST_F(Diagnostics, ALogsNameTakenByALinkOrAnothersFileIsLeftAlone) {
  ScopedEnv on("VEK_DEBUG", "1");
  const std::string mid = dir.File("song.mid");
  ASSERT_TRUE(WriteWholeFile(mid, "MThd"));
  const std::pair<const char*, std::function<void()>> logs[] = {
      {"vek-debug.log", [this] { Init(); DebugLog("voce"); }},
      {"vek-debug-prepared.mid", [&] { Init(); CopyPreparedMidi(mid); }},
      {"vek-stutter.log", [this] { Init(); StutterLog("voce"); }},
  };
  TempDir elsewhere;
  const std::string victim = elsewhere.File("victim");
  // Only root may give a file away: as a plain user that row is left out.
  const std::pair<const char*, std::function<bool(const std::string&)>> takers[] = {
      {"a link to a file",
       [&](const std::string& at) { return symlink(victim.c_str(), at.c_str()) == 0; }},
      {"another user's file",
       [&](const std::string& at) {
         return WriteWholeFile(at, "v") && chown(at.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const auto& [log, write] : logs) {
    for (const auto& [taker, take] : takers) {
      SCOPED_TRACE(std::string(log) + ", " + taker);
      const std::string at = dir.File(log);
      ASSERT_TRUE(WriteWholeFile(victim, "v"));
      if (!take(at)) {
        std::filesystem::remove(at);
        continue;
      }
      write();
      InitDiagnostics(elsewhere.path() + "/");  // the trace log closed
      EXPECT_EQ(ReadWholeFile(victim).value_or(""), "v");
      EXPECT_EQ(ReadWholeFile(at).value_or("v"), "v");
      std::filesystem::remove(at);
    }
  }
}

TEST(ProcessCpuTicks, FieldsAfterTheLastParenthesis) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 250 70 0 0 20 0 1";
  EXPECT_EQ(ParseProcessCpuTicks("1234 (vek-player)" + tail), 320);
  EXPECT_EQ(ParseProcessCpuTicks("1234 (a) b) c)" + tail), 320);  // ')' in the name
  EXPECT_EQ(ParseProcessCpuTicks("1234 (x y)" + tail), 320);
  EXPECT_EQ(ParseProcessCpuTicks("1234 (short) S 1 2 3"), -1);
  EXPECT_EQ(ParseProcessCpuTicks("no parenthesis"), -1);
  EXPECT_EQ(ParseProcessCpuTicks("1 (p) S 1 2 3 4 5 6 7 8 9 10 x 70 0"), -1);
  EXPECT_GE(ReadProcessCpuTicks(), 0);
}
