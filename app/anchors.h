// Anchors for absolutely placed controls: a control keeps its distance to
// the parent's sides it is anchored to, so resizing the parent stretches or
// moves it. A side pair without anchors keeps the control centred.
#pragma once
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace vek {

enum TAnchor : unsigned {
  akLeft = 1,
  akTop = 2,
  akRight = 4,
  akBottom = 8,
};
constexpr unsigned akTopLeft = akLeft | akTop;
constexpr unsigned akTopRight = akTop | akRight;
constexpr unsigned akLeftTopRight = akLeft | akTop | akRight;
constexpr unsigned akTopRightBottom = akTop | akRight | akBottom;
constexpr unsigned akLeftRightBottom = akLeft | akRight | akBottom;
constexpr unsigned akAll = akLeft | akTop | akRight | akBottom;

// Where a control goes when its parent changes from designSize to newSize,
// given its bounds at designSize. Pure, for the window and for tests.
QRect AnchoredBounds(const QRect& bounds, const QSize& designSize, const QSize& newSize,
                     unsigned anchors);

// Places w at bounds inside its parent and keeps it anchored from then on.
// A later move or resize of w by code is taken as its new anchored place.
void SetAnchoredBounds(QWidget* w, int left, int top, int width, int height, unsigned anchors);
inline void SetAnchoredBounds(QWidget* w, const QRect& r, unsigned anchors) {
  SetAnchoredBounds(w, r.x(), r.y(), r.width(), r.height(), anchors);
}
void SetAnchors(QWidget* w, unsigned anchors);

}  // namespace vek
