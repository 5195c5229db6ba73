#include "engine/gst.h"

#include "common/i18n.h"

namespace vek {

TGstPlayer::TGstPlayer() = default;
TGstPlayer::~TGstPlayer() { Close(); }
bool TGstPlayer::Open(const std::string&) {
  lastError_ = Tr("GStreamer non disponibile");
  return false;
}
void TGstPlayer::Close() {}
bool TGstPlayer::IsOpen() const { return false; }
bool TGstPlayer::IsPlaying() const { return false; }
bool TGstPlayer::Play() { return false; }
bool TGstPlayer::Pause() { return false; }
bool TGstPlayer::SeekSeconds(double) { return false; }
double TGstPlayer::PositionSeconds() const { return 0; }
double TGstPlayer::DurationSeconds() const { return 0; }
bool TGstPlayer::SetSemitones(int n) {
  semitones_ = n < -3 ? -3 : (n > 3 ? 3 : n);
  return false;
}
bool TGstPlayer::GrabVideoFrame(QImage&) { return false; }
TGstEvent TGstPlayer::PollBus() { return geNone; }

}  // namespace vek
