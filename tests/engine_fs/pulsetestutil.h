// The harness's PulseAudio server in engine tests: whether it answers, a
// recording of the null sink's monitor, and a polling wait.
#pragma once
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/files.h"
#include "engine/fluidsynth.h"

namespace vektest {

// Hooks that send the engine's audio to the harness's null sink.
inline vek::TEngineTestHooks NullSinkHooks() {
  vek::TEngineTestHooks h;
  h.AudioOutput = std::string("vek_null");
  return h;
}

inline bool PulseServerAnswers() {
  QProcess p;
  p.start("pactl", {"list", "short", "sinks"});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return false;
  return p.readAllStandardOutput().contains("vek_null");
}

// The indexes of this process's streams on the server, in its order.
inline std::vector<int> OwnSinkInputs() {
  QProcess p;
  p.start("pactl", {"list", "sink-inputs"});
  if (!p.waitForFinished(60000)) return {};
  const std::string pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  std::vector<int> own;
  int current = -1;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    const std::string text = line.trimmed().toStdString();
    if (text.rfind("Sink Input #", 0) == 0) current = std::stoi(text.substr(12));
    if (text == pid) own.push_back(current);
  }
  return own;
}

// What the server reports for this process's stream: the latency of the
// stream's own buffer plus the sink's, in microseconds (0 without a stream).
inline double OwnStreamLatencyUs() {
  QProcess p;
  p.start("pactl", {"list", "sink-inputs"});
  if (!p.waitForFinished(10000)) return 0;
  const std::string pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  double latency = 0, own = 0;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    const std::string text = line.trimmed().toStdString();
    if (text.rfind("Sink Input #", 0) == 0) latency = 0;
    for (const char* field : {"Buffer Latency: ", "Sink Latency: "})
      if (text.rfind(field, 0) == 0) latency += std::atof(text.c_str() + std::strlen(field));
    if (text == pid) own = latency;
  }
  return own;
}

// Waits up to `seconds` for a condition, polling every 20 ms.
template <class F>
bool WaitFor(F cond, double seconds) {
  const int64_t end = vek::MonotonicMillis() + int64_t(seconds * 1000);
  while (vek::MonotonicMillis() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

class MonitorRecording {
 public:
  explicit MonitorRecording(const std::string& file, const std::string& sink = "vek_null")
      : file_(file) {
    proc_.setStandardOutputFile(QString::fromStdString(file));
    proc_.start("parec", {"-d", QString::fromStdString(sink + ".monitor"), "--raw",
                          "--format=s16le", "--rate=44100", "--channels=2", "--latency-msec=50"});
  }
  bool Started() {
    return proc_.waitForStarted(60000) && WaitFor([&] { return vek::FileSize(file_) > 0; }, 20);
  }
  // Stops the recorder and answers the largest RMS over 100 ms windows.
  double StopAndMeasure() {
    proc_.terminate();
    proc_.waitForFinished(10000);
    const auto bytes = vek::ReadWholeFile(file_);
    if (!bytes) return 0;
    const auto* s = reinterpret_cast<const int16_t*>(bytes->data());
    const size_t n = bytes->size() / 2, window = 8820;
    double best = 0;
    for (size_t i = 0; i + window <= n; i += window) {
      double sum = 0;
      for (size_t k = i; k < i + window; ++k) sum += double(s[k]) * s[k];
      best = std::max(best, std::sqrt(sum / double(window)));
    }
    return best;
  }

 private:
  std::string file_;
  QProcess proc_;
};

}  // namespace vektest
