/*
 * Makes audio and video files by running gst-launch-1.0 as a child process, and records and
 * measures what reaches a PulseAudio sink through pactl and parec. The makers of files put
 * together a pipeline string and hand it to GstLaunch, which, like the pactl calls, goes through
 * RunProgram. To check playback, a sink comes first, then a recording on that sink's name; Stop
 * turns the recording into samples, and ToneFrequency reduces these to one number.
 */
#include "tests/support/mediafixtures.h"

#include <unistd.h>

#include <QStringList>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/files.h"
#include "common/text.h"

namespace vektest {

namespace {

// Answers its argument so that the folder can be made inside GstTestEnv's initializer list, before
// HOME is set to it.
std::string EnsureFolder(const std::string& path) {
  std::filesystem::create_directories(path);
  return path;
}

// Runs a program and answers its exit code (-1 when it did not finish).
int RunProgram(const QString& program, const QStringList& args, std::string* output,
               int timeoutMs = 60000) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(60000)) return -1;
  // A program that overruns is killed and waited for, so that p is not destroyed while it still
  // runs. In this case output keeps its old value.
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(5000);
    return -1;
  }
  if (output) *output = p.readAll().toStdString();
  // A crash counts as -1 too, since exitCode() means nothing after one.
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

// Members are built in the order of their declaration, dir_ first, so its path exists when the two
// variables need it. They are destroyed in reverse, so the folder outlives both.
GstTestEnv::GstTestEnv()
    : home_("HOME", EnsureFolder(dir_.path() + "/home").c_str()),
      registry_("GST_REGISTRY", (dir_.path() + "/gst-registry.bin").c_str()) {}

bool GstLaunch(const std::string& pipeline, std::string* err) {
  QStringList args{"-q"};
  // The split knows no quotes: a blank inside a path would make two arguments of it. No shell is
  // involved, so "!" needs no escaping.
  args += QString::fromStdString(pipeline).split(' ', Qt::SkipEmptyParts);
  std::string out;
  const int rc = RunProgram("gst-launch-1.0", args, &out);
  if (rc != 0 && err) *err = "gst-launch-1.0 " + pipeline + "\n" + out;
  return rc == 0;
}

bool MakeToneMp3(const std::string& path, int frequency, double seconds, std::string* err) {
  // Ten such buffers are one second at 44100 Hz: 2.5 seconds give 25. The product is cut to a
  // whole number, so the length is a multiple of a tenth of a second.
  const int buffers = int(seconds * 10);  // 4410 samples a buffer
  return GstLaunch("audiotestsrc wave=sine freq=" + std::to_string(frequency) +
                   " num-buffers=" + std::to_string(buffers) +
                   " samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=1 ! audioconvert"
                   " ! lamemp3enc ! xingmux ! id3v2mux ! filesink location=" + path,
                   err);
}

bool MakeSteppedToneMp3(const std::string& path, int firstHz, int stepHz, double stepSeconds,
                        int steps, std::string* err) {
  constexpr int kRate = 44100;
  const size_t perStep = size_t(stepSeconds * kRate);
  std::vector<int16_t> samples;
  samples.reserve(perStep * size_t(steps));
  // The phase runs on across the steps, so the pitch changes without a jump in the wave, which
  // would be heard as a click.
  double phase = 0;
  for (int k = 0; k < steps; ++k) {
    const double hz = firstHz + k * stepHz;
    for (size_t i = 0; i < perStep; ++i) {
      samples.push_back(int16_t(std::lround(16000 * std::sin(phase))));
      phase = std::fmod(phase + 2 * M_PI * hz / kRate, 2 * M_PI);
    }
  }
  // A WAV file of the samples, encoded as MakeToneMp3 encodes.
  const auto le = [](uint32_t v, int bytes) {
    // Lowest byte first, as WAV wants its numbers: le(44100, 4) gives 44 AC 00 00.
    std::string s;
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xff);
    return s;
  };
  const uint32_t data = uint32_t(samples.size() * 2);
  // The RIFF size counts what follows it, 36 bytes of header and the samples. The format fields
  // say PCM, one channel, 44100 frames and 88200 bytes a second, 2 bytes a frame and 16 bits a
  // sample.
  std::string wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                    le(kRate, 4) + le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4);
  wav.append(reinterpret_cast<const char*>(samples.data()), data);
  const std::string wavPath = path + ".wav";
  if (!vek::WriteWholeFile(wavPath, wav)) {
    if (err) *err = "cannot write " + wavPath;
    return false;
  }
  return GstLaunch("filesrc location=" + wavPath +
                       " ! wavparse ! audioconvert ! lamemp3enc ! xingmux ! id3v2mux"
                       " ! filesink location=" + path,
                   err);
}

bool MakeRedVideo(const std::string& path, int width, int height, int frames,
                  std::string* err) {
  const std::string video = "videotestsrc pattern=red num-buffers=" + std::to_string(frames) +
                            " ! video/x-raw,width=" + std::to_string(width) +
                            ",height=" + std::to_string(height) +
                            ",framerate=15/1 ! jpegenc ! mux. ";
  // Ten audio buffers a second go with 15 frames a second, so both streams last about equally
  // long: 45 frames are 3 seconds and give 30 buffers.
  const std::string audio = "audiotestsrc wave=sine freq=330 num-buffers=" +
                            std::to_string(frames * 10 / 15) +
                            " samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2"
                            " ! audioconvert ! ";
  const std::string sink = " ! filesink location=" + path;
  const std::string ext = vek::ExtractFileExt(path);
  if (ext == ".mp4")
    return GstLaunch(video + audio + "avenc_aac ! mux. qtmux name=mux" + sink, err);
  if (ext == ".mov")
    return GstLaunch(video + audio + "lamemp3enc ! mux. qtmux name=mux" + sink, err);
  // Any other extension ends up here as AVI, and the audio part is not used.
  return GstLaunch(video + "avimux name=mux" + sink, err);
}

// Sleeps without running Qt events, so a condition that depends on this thread's event loop needs
// WaitUntil instead. The condition is tested before the clock, so one that already holds succeeds
// even with a limit of 0.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QThread::msleep(20);
  }
  return true;
}

bool PulseAudioAvailable() { return RunProgram("pactl", {"info"}, nullptr, 60000) == 0; }

// The process id keeps the sinks of test programs that run at the same time apart.
PrivateNullSink::PrivateNullSink(const std::string& suffix, bool routeDefault)
    : name_("vektest_" + std::to_string(getpid()) + suffix) {
  std::string out;
  if (RunProgram("pactl",
                 {"load-module", "module-null-sink",
                  QString::fromStdString("sink_name=" + name_)},
                 &out, 10000) != 0)
    return;
  // pactl prints the index of the new module, which the destructor needs to unload it. After a
  // failure above, module_ stays -1, ok() is false and PULSE_SINK is left alone.
  module_ = std::atoi(vek::Trim(out).c_str());
  if (routeDefault) sinkEnv_ = std::make_unique<ScopedEnv>("PULSE_SINK", name_.c_str());
}

PrivateNullSink::~PrivateNullSink() {
  // The routing ends before the sink goes, so no new stream is sent to a sink that is being
  // removed.
  sinkEnv_.reset();
  if (module_ >= 0)
    RunProgram("pactl", {"unload-module", QString::number(module_)}, nullptr, 10000);
}

MonitorRecording::MonitorRecording(const std::string& sink, const std::string& file)
    : file_(file) {
  // parec writes straight into the file, so nobody has to empty a pipe while the test runs.
  proc_.setStandardOutputFile(QString::fromStdString(file));
  proc_.start("parec", {QString::fromStdString("--device=" + sink + ".monitor"),
                        "--format=s16le", "--rate=44100", "--channels=1",
                        "--latency-msec=20"});
  started_ = proc_.waitForStarted(60000);
}

MonitorRecording::~MonitorRecording() {
  if (proc_.state() != QProcess::NotRunning) {
    proc_.kill();
    proc_.waitForFinished(5000);
  }
}

std::vector<int16_t> MonitorRecording::Stop() {
  if (proc_.state() != QProcess::NotRunning) {
    // Asks parec to end by itself first; it is killed only when it has not done so after 10
    // seconds.
    proc_.terminate();
    if (!proc_.waitForFinished(10000)) {
      proc_.kill();
      proc_.waitForFinished(5000);
    }
  }
  std::vector<int16_t> samples;
  if (auto bytes = vek::ReadWholeFile(file_)) {
    // An odd last byte is dropped: 2001 bytes give 1000 samples. A file that cannot be read gives
    // an empty vector.
    samples.resize(bytes->size() / 2);
    std::memcpy(samples.data(), bytes->data(), samples.size() * 2);
  }
  return samples;
}

double ToneFrequency(const std::vector<int16_t>& samples, int rate) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
  // Near silence has no tone to measure. An empty recording leaves here as well, with a peak of 0.
  if (peak < 1000) return 0;
  const int threshold = peak / 3;
  size_t first = samples.size(), last = 0;
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(int(samples[i])) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  // Leave out a quarter of a second at each end: the filter's start-up and
  // the fade at the end of the stream.
  const size_t margin = size_t(rate) / 4;
  // At 44100 Hz the margin is 11025 samples, so the loud part must span at least 44100 samples to
  // leave half a second between the margins.
  if (last < first + 2 * margin + size_t(rate) / 2) return 0;
  // Upward zero crossings in windows of 100 ms; the median of the windows'
  // frequencies ignores a window spoilt by a dropout on a loaded machine.
  const size_t window = size_t(rate) / 10;
  std::vector<double> estimates;
  for (size_t w = first + margin; w + window < last - margin; w += window) {
    double firstCross = -1, lastCross = -1;
    int crossings = 0;
    for (size_t i = w; i < w + window; ++i) {
      if (samples[i] < 0 && samples[i + 1] >= 0) {
        // The crossing is placed between the two samples on a straight line: -100 followed by 300
        // lies a quarter of a sample after i.
        const double t = double(i) + double(-samples[i]) / double(samples[i + 1] - samples[i]);
        if (firstCross < 0) firstCross = t;
        lastCross = t;
        ++crossings;
      }
    }
    // A number of crossings encloses one period fewer: 5 crossings with 400 samples from first to
    // last are 4 * 44100 / 400 = 441 Hz.
    if (crossings >= 2) estimates.push_back(double(crossings - 1) * rate / (lastCross - firstCross));
  }
  if (estimates.size() < 5) return 0;
  std::nth_element(estimates.begin(), estimates.begin() + estimates.size() / 2, estimates.end());
  return estimates[estimates.size() / 2];
}

// The data fills bytes 4 to 19; bytes 2 and 3 and the last four stay zero.
std::string CdgPacket(uint8_t instruction, std::array<uint8_t, 16> data) {
  std::string p(24, '\0');
  p[0] = 9;
  p[1] = char(instruction);
  for (int i = 0; i < 16; ++i) p[4 + i] = char(data[i]);
  return p;
}

}  // namespace vektest
