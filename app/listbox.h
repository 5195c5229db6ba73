// The owner-drawn song list: rows painted in the program's dark colours, its
// own scroll bar, keyboard and wheel handling, and a round play button on
// the selected row. It knows only row texts; the window keeps the paths.
#pragma once
#include <QColor>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <optional>

class QKeyEvent;

namespace vek {

// What the list's geometry depends on; plain values so the rules can be
// checked without a widget.
struct TListGeometry {
  int ClientWidth = 0;
  int ClientHeight = 0;
  int ItemHeight = 22;
  int Count = 0;
  int TopIndex = 0;
  int ScrollBarWidth = 26;
};

// Rows that fit (at least 1; 1 when the row height is below 1).
int ListVisibleRows(int clientHeight, int itemHeight);
// The largest first row that still fills the view (0 when all rows fit).
int ListMaxTopIndex(const TListGeometry& g);
bool ListScrollBarVisible(const TListGeometry& g);
// The scroll thumb: proportional height (at least 36, at most the list),
// placed by TopIndex within the strip at the right edge.
QRect ListThumbRect(const TListGeometry& g);
// The first row that puts the thumb's grab point under y; nothing when the
// thumb cannot move. Not clamped: the caller's SetTopIndex clamps.
std::optional<int> ListTopForThumb(const TListGeometry& g, int y, int grabOffset);
// The square play button at the right end of a row (left of the scroll
// bar when it is shown).
QRect ListPlayButtonRect(const TListGeometry& g, int row);
// The row under a client point; -1 above the list or, with existingOnly,
// below the last row.
int ListItemAtPos(const TListGeometry& g, QPoint p, bool existingOnly);

class TVekListBox : public QWidget {
  Q_OBJECT
 public:
  explicit TVekListBox(QWidget* parent = nullptr);
  ~TVekListBox() override;

  // ---- rows ------------------------------------------------------------
  const QStringList& Items() const { return FItems; }
  int Count() const { return int(FItems.size()); }
  QString Item(int row) const { return FItems.value(row); }
  void AddItem(const QString& text);
  void DeleteItem(int row);
  void Clear();
  // Holds the change handling while the rows are rebuilt; the outermost
  // EndUpdate runs it once.
  void BeginUpdate();
  void EndUpdate();

  // ---- state -----------------------------------------------------------
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);  // clamps, scrolls it into view; no event
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int height);
  int TopIndex() const { return FTopIndex; }
  void SetTopIndex(int top);
  QColor SelectedColor() const { return FSelectedColor; }
  void SetSelectedColor(const QColor& c);
  int ScrollBarWidth() const { return FScrollBarWidth; }
  bool ScrollBarVisible() const { return FScrollBarVisible; }

  int VisibleRows() const;
  int ItemAtPos(QPoint p, bool existingOnly) const;
  void MakeRowVisible(int row);
  // A keyboard move: selects the clamped row and fires OnClick when the
  // selection changed.
  void SelectAndClick(int row);
  QRect ThumbRect() const;
  QRect PlayButtonRect(int row) const;
  TListGeometry Geometry() const;

 Q_SIGNALS:
  void OnClick();
  void OnDblClick();
  // Fired first for every key press; a handler that accepts the event
  // consumes the key.
  void OnKeyDown(QKeyEvent* e);
  void OnPlayClick();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void ItemsChanged();
  void UpdateScrollBar();
  void ScrollToThumb(int y);
  void MouseDown(QMouseEvent* e);
  void PaintPlayButton(class QPainter& p, const QRect& r) const;

  QStringList FItems;
  int FUpdateCount = 0;
  int FItemIndex = -1;
  int FItemHeight = 22;
  int FTopIndex = 0;
  QColor FSelectedColor;
  int FScrollBarWidth = 26;
  bool FScrollBarVisible = false;
  bool FThumbDragging = false;
  bool FPressOnScrollBar = false;
  bool FPlayPressed = false;
  int FThumbGrabOffset = 0;
  bool FClickArmed = false;  // a left press inside, waiting for its release
};

}  // namespace vek
