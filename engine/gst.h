// The media player: GStreamer loaded at run time, playbin with a pitch
// filter, frames through an appsink, output on the chosen PulseAudio sink.
//
// Used only from the interface thread. It never calls back: the main
// window's playback tick polls position, frames and the bus.
#pragma once
#include <QImage>
#include <cstdint>
#include <functional>
#include <string>

namespace vek {

namespace gst {
struct Element;
struct Bus;
struct Sample;
using ClockTime = uint64_t;
}  // namespace gst

enum TGstEvent { geNone, geEndOfStream, geError };

// Bytes from one row of a BGRx frame to the next: width x 4, or the
// producer's padded row when the mapped size divides evenly into longer rows.
// 0 when height rows do not fit in mappedSize (the frame is not copied).
uint64_t BgrxRowStride(int32_t width, int32_t height, uint64_t mappedSize);

// Appends one line to "vek-gst-debug.log" in the home folder (the temporary
// folder without HOME); never fails towards the caller.
void GstLog(const std::string& msg);

class TGstPlayer {
 public:
  TGstPlayer();
  ~TGstPlayer();
  TGstPlayer(const TGstPlayer&) = delete;
  TGstPlayer& operator=(const TGstPlayer&) = delete;

  // Closes what was open, builds the pipeline and waits up to 5 s for the
  // preroll. True when the file is open and paused at its start.
  bool Open(const std::string& path);
  // Run again and again while Open waits for the preroll (the interface
  // takes its events there); Opening() answers true meanwhile. It keeps
  // Play, Pause and seeks until Open has returned; an Open made there is
  // refused, and a Close takes effect when the wait returns (Open then
  // answers false).
  std::function<void()> WhileOpening;
  bool Opening() const { return opening_; }
  void Close();
  bool IsOpen() const;
  bool IsPlaying() const;
  bool Play();
  bool Pause();
  bool SeekSeconds(double seconds);
  double PositionSeconds() const;
  double DurationSeconds() const;
  // Stores n clamped to -3..3; true only when a file is open and the pitch
  // was set. Open applies the stored value.
  bool SetSemitones(int n);
  int Semitones() const { return semitones_; }
  // Copies the newest video frame (Format_RGB32) into frame; false when
  // there is no new frame.
  bool GrabVideoFrame(QImage& frame);
  // One bus message per call: an error or the end of the stream.
  TGstEvent PollBus();
  const std::string& LastError() const { return lastError_; }
  // Loads the GStreamer binding (Open calls it).
  bool LoadLib();
  int FrameWidth() const { return frameWidth_; }
  int FrameHeight() const { return frameHeight_; }

 private:
  bool BuildPipeline();
  void WaitForPreroll();
  void SetObjectProperty(gst::Element* target, const char* name, gst::Element* value);
  void UseChosenOutput();
  bool CopySample(gst::Sample* sample, QImage& frame);
  double QuerySeconds(bool duration) const;
  bool SeekNanos(int64_t ns);
  bool SetTransportState(bool play, const std::string& error, const char* logLine);
  void ApplyPitch();
  gst::Element* AudioSink() const;
  bool AudioSinkLinked() const;
  gst::ClockTime ClockNow() const;
  bool ClockRanThroughPause() const;
  bool RestartAudioOutput();

  gst::Element* pipeline_ = nullptr;
  gst::Element* audioFilter_ = nullptr;  // owned by the pipeline once set on it
  gst::Element* videoBin_ = nullptr;     // owned by the pipeline once set on it
  gst::Element* appSink_ = nullptr;
  gst::Element* pitchElement_ = nullptr;
  gst::Bus* bus_ = nullptr;
  bool hasAudioOutput_ = false;  // the song's audio reaches an audio sink
  // The pipeline clock's time when the song was paused; none while it plays
  // and when the clock could not tell.
  gst::ClockTime clockAtPause_ = ~gst::ClockTime(0);
  std::string lastError_;
  int semitones_ = 0;
  bool prerollPending_ = false;
  bool opening_ = false;
  bool closeAfterOpen_ = false;
  bool playing_ = false;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
};

}  // namespace vek
