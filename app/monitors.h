// The monitors the text windows are placed on. Screen queries sit behind a
// small provider so placement and the monitor watch can be driven by a
// made-up monitor list.
#pragma once
#include <QRect>
#include <vector>

class QWidget;

namespace vek {

struct TMonitorList {
  std::vector<QRect> WorkAreas;  // per monitor: the screen without panels and docks
  int Primary = 0;               // index of the primary monitor
};

class TScreenProvider {
 public:
  virtual ~TScreenProvider() = default;
  // Read anew from the system at every call.
  virtual TMonitorList Monitors() const = 0;
  // Puts a top-level window on monitor n before it is given bounds there;
  // needed where monitors are separate screens with their own coordinates.
  virtual void AssignMonitor(QWidget* /*window*/, int /*n*/) const {}
};

// The screens the toolkit knows.
class TQtScreenProvider : public TScreenProvider {
 public:
  TMonitorList Monitors() const override;
  void AssignMonitor(QWidget* window, int n) const override;
};

// The first monitor, in order, that is not the primary one; the primary
// itself when there is no other.
int SecondaryMonitorIndex(int monitorCount, int primaryIndex);
int SecondaryMonitorIndex(const TMonitorList& monitors);

// The monitor whose work area reaches farthest right (the lower index on a
// tie); -1 without monitors.
int RightmostMonitor(const TMonitorList& monitors);

// Bounds of a text window on a work area: compact windows at the top right
// corner (375 x 286 at most), full ones centred (750 x 573 at most).
QRect MonitorBounds(const QRect& workArea, bool compact);

// The right edge as the windows count it: one past the last pixel.
inline int RightEdge(const QRect& r) { return r.x() + r.width(); }
inline int BottomEdge(const QRect& r) { return r.y() + r.height(); }

}  // namespace vek
