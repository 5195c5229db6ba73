// The media player: GStreamer loaded at run time, playbin with a pitch
// filter, frames through an appsink, output on the chosen PulseAudio sink.
#pragma once
#include <QImage>
#include <string>

namespace vek {

enum TGstEvent { geNone, geEndOfStream, geError };

class TGstPlayer {
 public:
  TGstPlayer();
  ~TGstPlayer();
  TGstPlayer(const TGstPlayer&) = delete;
  TGstPlayer& operator=(const TGstPlayer&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  bool IsPlaying() const;
  bool Play();
  bool Pause();
  bool SeekSeconds(double seconds);
  double PositionSeconds() const;
  double DurationSeconds() const;
  bool SetSemitones(int n);
  int Semitones() const { return semitones_; }
  bool GrabVideoFrame(QImage& frame);
  TGstEvent PollBus();
  const std::string& LastError() const { return lastError_; }

 private:
  std::string lastError_;
  int semitones_ = 0;
};

}  // namespace vek
