// The main window's side of the two text windows: their creation and
// placement, the Mirror docked into the song-list panel, the two buttons
// and the 2-second monitor watch that notices a monitor plugged in or out.
#pragma once
#include <QObject>

#include "app/monitors.h"
#include "app/textview.h"

class QTimer;

namespace vek {

// The main window's pieces these handlers act on.
struct TTextWindowParts {
  QWidget* Owner = nullptr;          // the main window: owns both windows and the timer
  QWidget* btnMirrorMain = nullptr;  // shown only with two or more monitors
  QWidget* pnlPlaylist = nullptr;    // where the Mirror docks
};

class TTextWindows : public QObject {
 public:
  // Creates the main text window and the Mirror (hidden, placed) and starts
  // the monitor watch. screens must outlive this object.
  TTextWindows(const TTextWindowParts& parts, const TScreenProvider& screens);

  TTextDisplayForm* TextWindow() const { return textWindow_; }
  TTextDisplayForm* MirrorWindow() const { return mirrorWindow_; }
  QTimer* MonitorWatch() const { return tmrMonitorWatch_; }
  // The count the watch saw last.
  int MonitorCount() const { return monitorCount_; }

  bool SingleMonitor() const;
  int SecondaryMonitor() const;
  void UpdateMirrorAvailability();
  void ToggleMirror(bool hideIfShown);
  void MonitorWatchTimer();
  void btnMirrorClick();
  void btnMirrorMainClick();

 private:
  TTextWindowParts parts_;
  const TScreenProvider& screens_;
  TTextDisplayForm* textWindow_ = nullptr;
  TTextDisplayForm* mirrorWindow_ = nullptr;
  QTimer* tmrMonitorWatch_ = nullptr;
  int monitorCount_ = 0;
};

}  // namespace vek
