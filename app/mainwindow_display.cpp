// The transport's side of the text windows: the lyric display of both
// windows, the position captions, the video display and the placement at
// Play.
#include <QLabel>
#include <QProgressBar>

#include "app/mainwindow.h"
#include "common/i18n.h"

namespace vek {

void TFMain::ShowLyricText(const std::string&) {}

void TFMain::ClearLyrics() {
  FLyrics = TLyricState{};
  ShowLyricText("");
}

void TFMain::UpdateLyricsAt(int32_t) {}

void TFMain::UpdatePlaybackCaptions() {}

void TFMain::LoadSongLyrics(const std::string& path, bool media) {
  const int32_t division = FMidi ? FMidi->Division() : 0;
  const std::string text =
      media ? LoadMediaLyrics(path, FLyrics, division) : LoadMidiLyrics(path, FLyrics, division);
  ShowLyricText(text);
}

void TFMain::RepaintTextWindows() {}
void TFMain::ShowTextWindowsVideo(bool) {}
void TFMain::PlaceTextWindowOnSecondary() {}
void TFMain::ShowDockedMirror() {}

std::string FormatMmSs(int64_t milliseconds) {
  const int64_t s = milliseconds / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", (long long)(s / 60), (long long)(s % 60));
  return buf;
}

}  // namespace vek
