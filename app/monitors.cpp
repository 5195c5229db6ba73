/*
 * Reads the screens' work areas and works out from them a monitor index and window bounds. Indexes
 * follow the order of QGuiApplication::screens(), which is read again at each assignment, so an
 * index kept across a screen change may mean another screen. Choosing and measuring use only the
 * values passed in.
 */
#include "app/monitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace vek {

TMonitorList TQtScreenProvider::Monitors() const {
  TMonitorList list;
  const QList<QScreen*> screens = QGuiApplication::screens();
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (int i = 0; i < screens.size(); ++i) {
    list.WorkAreas.push_back(screens[i]->availableGeometry());
    if (screens[i] == primary) list.Primary = i;
  }
  return list;
}

void TQtScreenProvider::AssignMonitor(QWidget* window, int n) const {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!window || !window->isWindow() || n < 0 || n >= screens.size()) return;
  if (window->screen() == screens[n]) return;
  // windowHandle() is null until the native window exists, so it is created first.
  window->createWinId();
  if (QWindow* handle = window->windowHandle()) handle->setScreen(screens[n]);
}

int SecondaryMonitorIndex(int monitorCount, int primaryIndex) {
  for (int i = 0; i < monitorCount; ++i)
    if (i != primaryIndex) return i;
  return primaryIndex;
}

int SecondaryMonitorIndex(const TMonitorList& monitors) {
  return SecondaryMonitorIndex(int(monitors.WorkAreas.size()), monitors.Primary);
}

int RightmostMonitor(const TMonitorList& monitors) {
  // Starting at -1 lets the first area win even when its right edge is negative.
  int best = -1;
  for (int i = 0; i < int(monitors.WorkAreas.size()); ++i)
    if (best < 0 || RightEdge(monitors.WorkAreas[size_t(i)]) >
                        RightEdge(monitors.WorkAreas[size_t(best)]))
      best = i;
  return best;
}

QRect MonitorBounds(const QRect& a, bool compact) {
  if (compact) {
    // A 1920 x 1080 area at 0,0 gives x = 1920 - 375 - 24 = 1521, y = 24.
    const int w = std::min(a.width(), 375);
    const int h = std::min(a.height(), 286);
    return QRect(RightEdge(a) - w - 24, a.y() + 24, w, h);
  }
  const int w = std::min(a.width(), 750);
  const int h = std::min(a.height(), 573);
  return QRect(a.x() + (a.width() - w) / 2, a.y() + (a.height() - h) / 2, w, h);
}

}  // namespace vek
