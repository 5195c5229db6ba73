/*
 * Shows a list of equally high text rows with its own scroll bar, selection and a play button on
 * the selected row. The row and thumb arithmetic sits in free functions over a geometry value,
 * which the widget builds afresh from its current state, so painting and hit testing agree.
 * Changes to the items, the row height or the widget's size go through UpdateScrollBar, which
 * brings the top row back into range. The mouse selects on press and reports a click on release,
 * while keys select and report at once.
 */
#include "app/listbox.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/qt/colour.h"

namespace vek {

namespace {

constexpr int kMinItemHeight = 8;
constexpr int kMinThumbHeight = 36;
constexpr int kWheelRows = 3;
constexpr uint32_t kSelectedColour = 0x00A06030;
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kStripColour = 0x00302820;
constexpr uint32_t kThumbColour = 0x00B8A898;

int ThumbHeight(const TListGeometry& g) {
  const int64_t h = g.ClientHeight;
  const int64_t visible = ListVisibleRows(g.ClientHeight, g.ItemHeight);
  // The thumb takes the visible share of the track: 20 of 100 rows in a height of 400 give 80.
  // Short thumbs grow to the minimum, but not beyond the track.
  const int64_t t = h * visible / std::max(1, g.Count);
  return int(std::min(std::max<int64_t>(t, kMinThumbHeight), h));
}

}  // namespace

// ---- geometry --------------------------------------------------------------

int ListVisibleRows(int clientHeight, int itemHeight) {
  if (itemHeight < 1) return 1;
  // A partly visible row does not count: 100 pixels hold 3 rows of 30. At least one is reported,
  // so a very low control can still scroll.
  return std::max(1, clientHeight / itemHeight);
}

int ListMaxTopIndex(const TListGeometry& g) {
  // The last page stays full: with 10 rows and 3 visible, scrolling ends at row 7.
  return std::max(0, g.Count - ListVisibleRows(g.ClientHeight, g.ItemHeight));
}

bool ListScrollBarVisible(const TListGeometry& g) {
  return g.Count > ListVisibleRows(g.ClientHeight, g.ItemHeight);
}

QRect ListThumbRect(const TListGeometry& g) {
  const int max = g.Count - ListVisibleRows(g.ClientHeight, g.ItemHeight);
  const int height = ThumbHeight(g);
  // Maps 0..max onto the free part of the track: with height 400, thumb 80, max 80 and top row 40
  // it is 320 * 40 / 80 = 160. The 64-bit product keeps long lists from overflowing.
  const int top =
      max > 0 ? int(int64_t(g.ClientHeight - height) * g.TopIndex / max) : 0;
  return QRect(g.ClientWidth - g.ScrollBarWidth, top, g.ScrollBarWidth, height);
}

// The reverse of ListThumbRect: in a track of 400 with a thumb of 80 and max 80, y = 200 grabbed
// 40 below the thumb's top gives 160 * 80 / 320 = row 40. The result may lie outside the list, and
// SetTopIndex limits it.
std::optional<int> ListTopForThumb(const TListGeometry& g, int y, int grabOffset) {
  const int max = g.Count - ListVisibleRows(g.ClientHeight, g.ItemHeight);
  const int height = ThumbHeight(g);
  // With nothing to scroll or a thumb as long as the track there is no position to derive, and the
  // division below would be by zero.
  if (max <= 0 || height >= g.ClientHeight) return std::nullopt;
  const int64_t product = int64_t(y - grabOffset) * max;
  return int(std::nearbyint(double(product) / double(g.ClientHeight - height)));
}

QRect ListPlayButtonRect(const TListGeometry& g, int row) {
  const int w = g.ClientWidth - (ListScrollBarVisible(g) ? g.ScrollBarWidth : 0);
  // A square two pixels inside the row above and below, four from the right edge or the scroll
  // bar: rows of 20 in a width of 200 without a bar put a button of 16 at x = 180.
  const int s = g.ItemHeight - 4;
  const int top = (row - g.TopIndex) * g.ItemHeight + 2;
  return QRect(w - s - 4, top, s, s);
}

int ListItemAtPos(const TListGeometry& g, QPoint p, bool existingOnly) {
  // Integer division rounds towards zero, so without this test y = -5 would hit the top row.
  if (p.y() < 0 || g.ItemHeight < 1) return -1;
  const int row = p.y() / g.ItemHeight + g.TopIndex;
  if (existingOnly && row >= g.Count) return -1;
  return row;
}

// ---- the control -------------------------------------------------------------

TVekListBox::TVekListBox(QWidget* parent)
    : QWidget(parent), FSelectedColor(BgrColor(kSelectedColour)) {
  // Tells Qt not to clear the background first, so paintEvent must cover the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  resize(200, 200);
}

TVekListBox::~TVekListBox() = default;

TListGeometry TVekListBox::Geometry() const {
  return {width(), height(), FItemHeight, Count(), FTopIndex, FScrollBarWidth};
}

void TVekListBox::AddItem(const QString& text) {
  FItems.append(text);
  ItemsChanged();
}

void TVekListBox::DeleteItem(int row) {
  if (row < 0 || row >= Count()) return;
  FItems.removeAt(row);
  ItemsChanged();
}

void TVekListBox::Clear() {
  // Resets everything directly instead of through ItemsChanged, so clearing takes effect even
  // inside BeginUpdate and EndUpdate.
  FItems.clear();
  FItemIndex = -1;
  FTopIndex = 0;
  UpdateScrollBar();
  update();
}

void TVekListBox::BeginUpdate() { ++FUpdateCount; }

void TVekListBox::EndUpdate() {
  // Calls may be nested, and the outermost one refreshes. An EndUpdate without a matching
  // BeginUpdate is ignored.
  if (FUpdateCount > 0 && --FUpdateCount == 0) ItemsChanged();
}

void TVekListBox::ItemsChanged() {
  if (FUpdateCount > 0) return;
  // Keeps the selection inside a list that became shorter; for an empty list this gives -1, no
  // selection.
  if (FItemIndex >= Count()) FItemIndex = Count() - 1;
  UpdateScrollBar();
  update();
}

void TVekListBox::SetItemIndex(int index) {
  // In an empty list the upper limit is -1, so any index ends as no selection. Setting it from
  // code sends no OnClick.
  index = std::max(-1, std::min(index, Count() - 1));
  if (index == FItemIndex) return;
  FItemIndex = index;
  MakeRowVisible(index);
  update();
}

void TVekListBox::SetItemHeight(int height) {
  // The minimum also keeps the row height from reaching zero, by which rows are divided.
  height = std::max(height, kMinItemHeight);
  if (height == FItemHeight) return;
  FItemHeight = height;
  UpdateScrollBar();
  update();
}

void TVekListBox::SetTopIndex(int top) {
  // Callers such as the wheel and the thumb may pass values out of range and rely on this limit.
  top = std::max(0, std::min(top, ListMaxTopIndex(Geometry())));
  if (top == FTopIndex) return;
  FTopIndex = top;
  UpdateScrollBar();
  update();
}

void TVekListBox::SetSelectedColor(const QColor& c) {
  FSelectedColor = c;
  update();
}

int TVekListBox::VisibleRows() const { return ListVisibleRows(height(), FItemHeight); }

int TVekListBox::ItemAtPos(QPoint p, bool existingOnly) const {
  return ListItemAtPos(Geometry(), p, existingOnly);
}

void TVekListBox::MakeRowVisible(int row) {
  if (row < 0) return;
  // Scrolls no further than needed: a row above the view becomes the top one, a row below it the
  // last whole one. With 5 visible rows, row 12 gives top row 8.
  if (row < FTopIndex)
    SetTopIndex(row);
  else if (row >= FTopIndex + VisibleRows())
    SetTopIndex(row - VisibleRows() + 1);
}

void TVekListBox::SelectAndClick(int row) {
  if (Count() == 0) return;
  row = std::max(0, std::min(row, Count() - 1));
  // Pressing Up on the first row, for instance, reports no click because nothing changes.
  if (row == FItemIndex) return;
  SetItemIndex(row);
  Q_EMIT OnClick();
}

QRect TVekListBox::ThumbRect() const { return ListThumbRect(Geometry()); }

QRect TVekListBox::PlayButtonRect(int row) const { return ListPlayButtonRect(Geometry(), row); }

void TVekListBox::UpdateScrollBar() {
  const TListGeometry g = Geometry();
  FScrollBarVisible = ListScrollBarVisible(g);
  if (FScrollBarVisible)
    FTopIndex = std::max(0, std::min(FTopIndex, ListMaxTopIndex(g)));
  else
    FTopIndex = 0;
}

void TVekListBox::ScrollToThumb(int y) {
  if (const auto top = ListTopForThumb(Geometry(), y, FThumbGrabOffset)) SetTopIndex(*top);
}

// ---- painting ------------------------------------------------------------------

void TVekListBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor back = palette().color(QPalette::Base);
  const QColor text = palette().color(QPalette::Text);
  p.fillRect(rect(), back);
  const int w = width() - (FScrollBarVisible ? FScrollBarWidth : 0);
  p.setFont(font());
  const int textHeight = p.fontMetrics().height();
  for (int row = FTopIndex; row < Count(); ++row) {
    const int y = (row - FTopIndex) * FItemHeight;
    // A row cut by the lower edge is still drawn; the loop ends at the first one wholly below it,
    // so the cost does not grow with the list.
    if (y >= height()) break;
    QRect r(0, y, w, FItemHeight);
    const bool selected = row == FItemIndex;
    p.fillRect(r, selected ? FSelectedColor : back);
    p.setPen(selected ? BgrColor(kWhite) : text);
    // The row was filled before r is narrowed, so the selection colour runs on behind the button.
    // QRect's right edge is inclusive, hence the extra 1 for a gap of 4 pixels.
    if (selected) r.setRight(PlayButtonRect(row).left() - 4 - 1);
    const int textTop = r.top() + (FItemHeight - textHeight) / 2;
    p.save();
    p.setClipRect(r);
    p.drawText(QRect(r.left() + 6, textTop, std::max(0, r.right() + 1 - (r.left() + 6)), textHeight),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FItems[row]);
    p.restore();
    if (selected) PaintPlayButton(p, PlayButtonRect(row));
  }
  if (FScrollBarVisible) {
    p.fillRect(QRect(width() - FScrollBarWidth, 0, FScrollBarWidth, height()),
               BgrColor(kStripColour));
    p.setPen(Qt::NoPen);
    p.setBrush(BgrColor(kThumbColour));
    p.setRenderHint(QPainter::Antialiasing, true);
    // The thumb is painted smaller than ThumbRect, which stays the area that reacts to the mouse.
    p.drawRoundedRect(ThumbRect().adjusted(3, 2, -3, -2), 4, 4);
  }
}

void TVekListBox::PaintPlayButton(QPainter& p, const QRect& r) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(BgrColor(kWhite));
  p.drawRoundedRect(r, 3, 3);
  // Centre and size with the integer arithmetic of the button's corners.
  const int left = r.left(), top = r.top(), right = r.left() + r.width(),
            bottom = r.top() + r.height();
  // QRect::right() is one less than left plus width, so the corners above are computed by hand. A
  // 16-pixel button at 0, 0 has its centre at 8, 8, rad 4 and the triangle 5,3 - 5,13 - 14,8.
  const int cx = (left + right) / 2, cy = (top + bottom) / 2, rad = r.height() / 4;
  const QPoint triangle[3] = {QPoint(cx - rad + 1, cy - rad - 1), QPoint(cx - rad + 1, cy + rad + 1),
                              QPoint(cx + rad + 2, cy)};
  p.setBrush(FSelectedColor);
  p.drawPolygon(triangle, 3);
  p.restore();
}

void TVekListBox::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  UpdateScrollBar();
  update();
}

// ---- mouse, wheel and keys ------------------------------------------------------

void TVekListBox::MouseDown(QMouseEvent* e) {
  if (isEnabled() && focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  const int x = e->pos().x(), y = e->pos().y();
  // Both flags are set anew by each press, since mouseDoubleClickEvent reads them right after this
  // method.
  FPressOnScrollBar = FScrollBarVisible && x >= width() - FScrollBarWidth;
  FPlayPressed = false;
  if (FPressOnScrollBar) {
    // Other buttons on the bar do nothing, and the press does not fall through to a row.
    if (e->button() != Qt::LeftButton) return;
    const QRect thumb = ThumbRect();
    if (y >= thumb.top() && y < thumb.top() + thumb.height()) {
      // Remembers where the thumb was gripped, so it does not jump under the mouse when the drag
      // begins.
      FThumbGrabOffset = y - thumb.top();
    } else {
      FThumbGrabOffset = thumb.height() / 2;  // the thumb's centre jumps to the mouse
      ScrollToThumb(y);
    }
    FThumbDragging = true;
    return;
  }
  // A right press selects its row too, but does not reach the play button.
  if (e->button() != Qt::LeftButton && e->button() != Qt::RightButton) return;
  const int row = ItemAtPos(e->pos(), true);
  if (row < 0) return;  // below the last row nothing changes
  // The button belongs to the row that is already selected: the first press on that spot selects
  // the row, the next one plays.
  if (e->button() == Qt::LeftButton && row == FItemIndex && PlayButtonRect(row).contains(e->pos())) {
    FPlayPressed = true;
    Q_EMIT OnPlayClick();
    return;
  }
  SetItemIndex(row);
}

void TVekListBox::mousePressEvent(QMouseEvent* e) {
  FClickArmed = e->button() == Qt::LeftButton;
  MouseDown(e);
}

void TVekListBox::mouseMoveEvent(QMouseEvent* e) {
  if (FThumbDragging) ScrollToThumb(e->pos().y());
}

void TVekListBox::mouseReleaseEvent(QMouseEvent* e) {
  FThumbDragging = false;
  // Leaving the widget before letting go cancels the click.
  const bool click = FClickArmed && e->button() == Qt::LeftButton && rect().contains(e->pos());
  FClickArmed = false;
  if (click) Q_EMIT OnClick();
}

// The second press of a double click is a press like any other; the double
// click itself counts only off the scroll bar and off the play button.
void TVekListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt sends another release after a double click; disarming here keeps it from reporting a second
  // OnClick.
  FClickArmed = false;
  MouseDown(e);
  if (e->button() == Qt::LeftButton && !FPressOnScrollBar && !FPlayPressed) Q_EMIT OnDblClick();
}

void TVekListBox::wheelEvent(QWheelEvent* e) {
  // Each event moves the view by three rows whatever the size of delta, and leaves the selection
  // alone. Sideways scrolling has a delta of 0 and moves nothing.
  const int delta = e->angleDelta().y();
  if (delta > 0)
    SetTopIndex(FTopIndex - kWheelRows);
  else if (delta < 0)
    SetTopIndex(FTopIndex + kWheelRows);
  e->accept();
}

void TVekListBox::keyPressEvent(QKeyEvent* e) {
  // Key events arrive accepted. Clearing that first shows afterwards whether an OnKeyDown handler
  // took the key, and unhandled keys go on to the parent.
  e->ignore();
  Q_EMIT OnKeyDown(e);
  if (e->isAccepted()) return;
  if (e->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)) return;
  switch (e->key()) {
    case Qt::Key_PageUp: SelectAndClick(FItemIndex - VisibleRows()); break;
    case Qt::Key_PageDown: SelectAndClick(FItemIndex + VisibleRows()); break;
    case Qt::Key_End: SelectAndClick(Count() - 1); break;
    case Qt::Key_Home: SelectAndClick(0); break;
    case Qt::Key_Up: SelectAndClick(FItemIndex - 1); break;
    // With no selection the index is -1, so Down selects row 0; stepping past either end is
    // limited in SelectAndClick.
    case Qt::Key_Down: SelectAndClick(FItemIndex + 1); break;
    default: return;  // left alone
  }
  // Navigation keys count as used even when the selection could not move, so they do not reach the
  // parent.
  e->accept();
}

}  // namespace vek
