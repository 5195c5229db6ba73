// Media fixtures for the player tests: files made by gst-launch-1.0 at test
// time, a private GStreamer environment, condition waits and recordings of
// a PulseAudio null sink's monitor.
#pragma once
#include <QProcess>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/testenv.h"

namespace vektest {

// HOME and GST_REGISTRY in a fresh temporary folder for the whole test, so
// the plug-in registry and the player's log stay private.
class GstTestEnv {
 public:
  GstTestEnv();
  const TempDir& dir() const { return dir_; }
  std::string Home() const { return dir_.path() + "/home"; }

 private:
  TempDir dir_;
  ScopedEnv home_, registry_;
};

// Runs gst-launch-1.0 with the pipeline (tokens separated by blanks); true
// when it ran to the end. On failure err holds its output.
bool GstLaunch(const std::string& pipeline, std::string* err = nullptr);

// A sine tone as MP3 with the encoder's Xing header, as real MP3s carry it
// (so the duration is known at once), and an ID3v2 tag (mono, 44100 Hz).
bool MakeToneMp3(const std::string& path, int frequency, double seconds,
                 std::string* err = nullptr);
// A song that tells where it stands: a sine tone that steps up by stepHz
// every stepSeconds, from firstHz, for steps steps, as MP3 like MakeToneMp3.
bool MakeSteppedToneMp3(const std::string& path, int firstHz, int stepHz, double stepSeconds,
                        int steps, std::string* err = nullptr);
// A red test picture of the given size and frame count at 15 frames per
// second, as motion JPEG in the container the extension names (.mp4 with AAC
// audio, .mov with MP3 audio, both written by qtmux; .avi without audio).
bool MakeRedVideo(const std::string& path, int width, int height, int frames,
                  std::string* err = nullptr);

// One CD+G packet: the graphics command 9, an instruction and its 16 data
// bytes.
std::string CdgPacket(uint8_t instruction, std::array<uint8_t, 16> data);

// Polls cond every 20 ms until it holds or timeoutMs passed.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 30000);

// A null sink of our own on the harness's PulseAudio server, so that no
// other test's audio reaches the recording. Unless routeDefault is false,
// streams without a device go to it through PULSE_SINK while the object
// lives. The suffix tells several sinks of one test apart.
class PrivateNullSink {
 public:
  explicit PrivateNullSink(const std::string& suffix = "", bool routeDefault = true);
  ~PrivateNullSink();
  bool ok() const { return module_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int module_ = -1;
  std::unique_ptr<ScopedEnv> sinkEnv_;
};

// True when a PulseAudio server answers pactl.
bool PulseAudioAvailable();

// Records a sink's monitor as mono 16-bit samples at 44100 Hz.
class MonitorRecording {
 public:
  MonitorRecording(const std::string& sink, const std::string& file);
  ~MonitorRecording();
  bool Started() const { return started_; }
  // Stops the recorder and answers the samples.
  std::vector<int16_t> Stop();

 private:
  QProcess proc_;
  std::string file_;
  bool started_ = false;
};

// Frequency of the loudest steady tone in the recording: the median of the
// upward-zero-crossing rates of 100 ms windows over the middle of the part
// above a third of the peak. 0 when there is less than half a second of it.
double ToneFrequency(const std::vector<int16_t>& samples, int rate = 44100);

}  // namespace vektest
