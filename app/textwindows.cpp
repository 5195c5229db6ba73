/*
 * Creates the two lyric windows, chooses their monitors, and shows or hides them on button clicks
 * and when the number of monitors changes. The constructor shows neither; the mirror floats until
 * UpdateMirrorAvailability docks it in the playlist panel. A timer compares the monitor count with
 * the last one seen, while clicks read the monitor list afresh.
 */
#include "app/textwindows.h"

#include <QTimer>
#include <exception>

#include "common/diagnostics.h"
#include "common/i18n.h"

namespace vek {

namespace {
constexpr int kMonitorWatchMillis = 2000;
}

TTextWindows::TTextWindows(const TTextWindowParts& parts, const TScreenProvider& screens)
    : QObject(parts.Owner), parts_(parts), screens_(screens) {
  const TMonitorList monitors = screens_.Monitors();
  const int secondary = SecondaryMonitorIndex(monitors);
  const std::string ready = Tr("Pronto per mostrare i testi sincronizzati");

  // The owner widget deletes this window as its Qt child, so there is no delete here. SetupWindow
  // precedes the text and the placing: it creates the display for the one and sets the compactness
  // used by the other.
  textWindow_ = new TTextDisplayForm(parts_.Owner, screens_);
  textWindow_->setObjectName("TextWindow");
  textWindow_->SetupWindow(false, Tr("vek-player · Testo · Monitor principale"));
  textWindow_->SetText(ready);
  textWindow_->PlaceOnMonitor(secondary);

  mirrorWindow_ = new TTextDisplayForm(parts_.Owner, screens_);
  mirrorWindow_->setObjectName("MirrorWindow");
  mirrorWindow_->SetupWindow(true, Tr("vek-player · Mirror"));
  mirrorWindow_->SetText(ready);
  if (monitors.WorkAreas.size() >= 2)
    mirrorWindow_->PlaceOnMonitor(secondary);
  else
    mirrorWindow_->PlaceTopRightOfRightmost();

  // Stored before the timer starts, so the first tick acts only on a real change.
  monitorCount_ = int(monitors.WorkAreas.size());
  tmrMonitorWatch_ = new QTimer(this);
  tmrMonitorWatch_->setObjectName("tmrMonitorWatch");
  tmrMonitorWatch_->setInterval(kMonitorWatchMillis);
  connect(tmrMonitorWatch_, &QTimer::timeout, this, [this] {
    // Nothing may escape into the event loop; the next tick tries again.
    try {
      MonitorWatchTimer();
    } catch (const std::exception& e) {
      DebugLog(std::string("MonitorWatchTimer: ") + e.what());
    }
  });
  tmrMonitorWatch_->start();
}

bool TTextWindows::SingleMonitor() const { return screens_.Monitors().WorkAreas.size() < 2; }

int TTextWindows::SecondaryMonitor() const { return SecondaryMonitorIndex(screens_.Monitors()); }

void TTextWindows::UpdateMirrorAvailability() {
  if (parts_.btnMirrorMain) parts_.btnMirrorMain->setVisible(!SingleMonitor());
  // Docking goes one way: nothing here makes the mirror float again when a second monitor returns.
  if (mirrorWindow_ && !mirrorWindow_->IsDocked() && parts_.pnlPlaylist)
    mirrorWindow_->DockMirror(parts_.pnlPlaylist);
}

void TTextWindows::ToggleMirror(bool hideIfShown) {
  UpdateMirrorAvailability();
  if (!mirrorWindow_ || !mirrorWindow_->IsDocked()) return;
  // isHidden, not isVisible: the panel's own window may not be shown yet.
  if (mirrorWindow_->isHidden()) {
    mirrorWindow_->show();
    mirrorWindow_->raise();
  } else if (hideIfShown) {
    mirrorWindow_->hide();
  }
}

void TTextWindows::MonitorWatchTimer() {
  const int count = int(screens_.Monitors().WorkAreas.size());
  if (count == monitorCount_) return;
  monitorCount_ = count;
  UpdateMirrorAvailability();
  // With one monitor left the text window would lie over the main one. It is not reopened when the
  // count rises again.
  if (count <= 1 && textWindow_ && !textWindow_->isHidden()) textWindow_->hide();
}

void TTextWindows::btnMirrorClick() {
  if (mirrorWindow_) ToggleMirror(true);
}

void TTextWindows::btnMirrorMainClick() {
  if (!textWindow_) return;
  // With a single monitor this button works on the mirror instead of the text window.
  if (SingleMonitor()) {
    ToggleMirror(true);
    return;
  }
  UpdateMirrorAvailability();
  if (!textWindow_->isHidden()) {
    textWindow_->hide();
    return;
  }
  // Placed anew at each showing, since the monitors may have changed while it was hidden; a
  // position the user dragged it to is not kept.
  textWindow_->PlaceOnMonitor(SecondaryMonitor());
  textWindow_->show();
  textWindow_->raise();
}

}  // namespace vek
