// The transport's side of the text windows: the lyrics of the song on show
// in both windows, the position captions of a MIDI song, the video display
// and where the windows go when a song starts.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>

#include "app/lyrictiming.h"
#include "app/mainwindow.h"
#include "common/diagnostics.h"

namespace vek {

namespace {

TLyricDisplay LyricDisplayOf(TTextDisplayForm* text, TTextDisplayForm* mirror) {
  std::vector<TLyricWindow*> windows;
  for (TTextDisplayForm* w : {text, mirror})
    if (w) windows.push_back(w);
  return TLyricDisplay(std::move(windows), SkipRequested);
}

}  // namespace

void TFMain::ShowLyricText(const std::string& text) {
  TLyricDisplay display = LyricDisplayOf(FTextWindow, FMirrorWindow);
  display.DisplayLyricText(text);
}

void TFMain::ClearLyrics() {
  FLyrics = TLyricState{};
  ShowLyricText("");
}

void TFMain::UpdateLyricsAt(int32_t position) {
  // The cursor only moves forward: a position before the event it stands on
  // means the song went back (a seek in a media song resets nothing else),
  // so the words are found again from the start.
  const int32_t cursor = FLyrics.LyricCursor;
  if (cursor >= 0 && size_t(cursor) < FLyrics.LyricEvents.size() &&
      position < FLyrics.LyricEvents[size_t(cursor)].Time)
    FLyrics.LyricCursor = -1;
  TLyricTiming timing;
  timing.Mode = FLyricsMode;
  timing.Countdown = chkLyricsCountdown->isChecked();
  timing.MediaPlaying = FMediaPlaying;
  timing.Engine = FMidi.get();
  TLyricDisplay display = LyricDisplayOf(FTextWindow, FMirrorWindow);
  UpdateLyrics(position, FLyrics, timing, display);
}

void TFMain::UpdatePlaybackCaptions() {
  const auto captions = PlaybackCaptions(FMidi.get(), SkipRequested);
  if (!captions) return;
  lblPlaybackPosition->setText(QString::fromStdString(captions->Position));
  lblDuration->setText(QString::fromStdString(captions->Duration));
  pbProgress->setValue(captions->Progress);
}

// The song's words from the file itself, a notice when it has none; the
// display lines are sized on the song's longest line.
void TFMain::LoadSongLyrics(const std::string& path, bool media) {
  const int32_t division = FMidi ? FMidi->Division() : 0;
  const std::string text =
      media ? LoadMediaLyrics(path, FLyrics, division) : LoadMidiLyrics(path, FLyrics, division);
  TLyricDisplay display = LyricDisplayOf(FTextWindow, FMirrorWindow);
  display.DisplayLyricText(text);
  display.DisplayLyricFitText(FLyrics.FitText);
}

void TFMain::RepaintTextWindows() {
  for (TTextDisplayForm* w : {FTextWindow, FMirrorWindow})
    if (w) w->RepaintVideo();
}

void TFMain::ShowTextWindowsVideo(bool video) {
  for (TTextDisplayForm* w : {FTextWindow, FMirrorWindow}) {
    if (!w) continue;
    if (video)
      w->ShowVideo(FFrame.get());
    else
      w->HideVideo();
  }
}

void TFMain::PlaceTextWindowOnSecondary() {
  if (!FTextWindow || !FTextWindows) return;
  FTextWindow->PlaceOnMonitor(FTextWindows->SecondaryMonitor());
  FTextWindow->show();
}

void TFMain::ShowDockedMirror() {
  if (FTextWindows) FTextWindows->ToggleMirror(false);
}

bool TFMain::SingleMonitor() const { return !FTextWindows || FTextWindows->SingleMonitor(); }

}  // namespace vek
