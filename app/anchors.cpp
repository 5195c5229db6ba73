/*
 * Keeps child widgets anchored to the sides of their parent as it is resized. Each parent gets one
 * TAnchorKeeper, a child object that filters the parent's events and those of its registered
 * controls. A parent resize recomputes every control from its stored base bounds, while a move or
 * resize from elsewhere makes the current geometry the new base.
 */
#include "app/anchors.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace vek {

namespace {

// One coordinate axis: start and length of the control, parent length.
void AnchorAxis(int& start, int& length, int delta, bool nearSide, bool farSide) {
  // When the parent grows by 100, both sides anchored lengthen the control by 100, the far side
  // alone moves it by 100, neither moves it by 50, and the near side alone changes nothing.
  if (nearSide && farSide)
    length += delta;
  else if (farSide)
    start += delta;
  else if (!nearSide)
    start += delta / 2;  // neither side: stay centred
  if (length < 0) length = 0;
}

// Lives as a child of one parent widget and keeps that parent's anchored
// controls in place when the parent is resized.
class TAnchorKeeper : public QObject {
 public:
  explicit TAnchorKeeper(QWidget* parent) : QObject(parent), parent_(parent) {
    setObjectName("vekAnchorKeeper");
    parent->installEventFilter(this);
  }

  static TAnchorKeeper* For(QWidget* parent) {
    auto* k = parent->findChild<TAnchorKeeper*>("vekAnchorKeeper", Qt::FindDirectChildrenOnly);
    return k ? k : new TAnchorKeeper(parent);
  }

  void Keep(QWidget* w, unsigned anchors) {
    for (auto& e : entries_) {
      // Registering a control again only replaces its anchors and base, so it has a single entry.
      if (e.w == w) {
        e.anchors = anchors;
        Rebase(e);
        return;
      }
    }
    entries_.push_back({w, anchors, {}, {}});
    Rebase(entries_.back());
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* ev) override {
    if (o == parent_) {
      if (ev->type() == QEvent::Resize) Apply();
      return false;
    }
    // Without the applying_ test, the keeper's own setGeometry calls would become new bases, and
    // rounding or clamping at zero would accumulate over successive resizes.
    if (!applying_ && (ev->type() == QEvent::Move || ev->type() == QEvent::Resize)) {
      for (auto& e : entries_)
        if (e.w == o) Rebase(e);
    }
    return false;
  }

 private:
  struct Entry {
    QPointer<QWidget> w;
    unsigned anchors;
    QRect base;        // bounds of the control when parentBase was the parent's size
    QSize parentBase;
  };

  void Rebase(Entry& e) {
    e.base = e.w->geometry();
    e.parentBase = parent_->size();
  }

  void Apply() {
    applying_ = true;
    for (auto& e : entries_) {
      // QPointer turns null when its control is destroyed; controls since moved to another parent
      // are skipped too.
      if (!e.w || e.w->parentWidget() != parent_) continue;
      QRect r = AnchoredBounds(e.base, e.parentBase, parent_->size(), e.anchors);
      if (r != e.w->geometry()) e.w->setGeometry(r);
    }
    applying_ = false;
  }

  QWidget* parent_;
  std::vector<Entry> entries_;
  bool applying_ = false;
};

}  // namespace

QRect AnchoredBounds(const QRect& bounds, const QSize& designSize, const QSize& newSize,
                     unsigned anchors) {
  int x = bounds.x(), y = bounds.y(), w = bounds.width(), h = bounds.height();
  AnchorAxis(x, w, newSize.width() - designSize.width(), anchors & akLeft, anchors & akRight);
  AnchorAxis(y, h, newSize.height() - designSize.height(), anchors & akTop, anchors & akBottom);
  return QRect(x, y, w, h);
}

void SetAnchoredBounds(QWidget* w, int left, int top, int width, int height, unsigned anchors) {
  w->setGeometry(left, top, width, height);
  SetAnchors(w, anchors);
}

void SetAnchors(QWidget* w, unsigned anchors) {
  if (QWidget* p = w->parentWidget()) TAnchorKeeper::For(p)->Keep(w, anchors);
}

}  // namespace vek
