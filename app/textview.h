// The text windows and what they show: the karaoke display (owner-drawn
// lyrics in the page, three-line and plain layouts), the video display
// (letterboxed frames) and the borderless window that holds both.
#pragma once
#include <QFont>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/karaokelayout.h"
#include "app/lyricwindow.h"
#include "app/monitors.h"

class QImage;
class QLabel;
class QPushButton;
class QTimer;

namespace vek {

// Background of the text windows and colour of their lyric font ($00BBGGRR).
constexpr uint32_t kTextWindowColour = 0x2C1510;
constexpr uint32_t kTextWindowFontColour = 0xE5F4F5;

// Millisecond clock of the slide; tests give their own.
using TMillisClock = std::function<uint64_t()>;

// Measures text with a face at the sizes the layouts ask for.
class TQtTextMetrics : public TTextMetrics {
 public:
  TQtTextMetrics(const QFont& face, QPaintDevice* device);
  int TextWidth(std::string_view utf8, int size) const override;
  int TextHeight(int size) const override;

 private:
  QFont FontAt(int size) const;
  QFont face_;
  QPaintDevice* device_;
};

class TKaraokeDisplay : public QWidget {
 public:
  explicit TKaraokeDisplay(QWidget* owner);

  void SetKaraoke(const std::string& text, int32_t hlStart, int32_t hlLength, bool threeLines);
  void SetPlainText(const std::string& text);
  void SetSmoothScroll(bool value);
  void SetPreview(bool value);
  void SetFitText(const std::string& text);
  // The font's colour and the background ($00BBGGRR); the face and size are
  // the widget's font.
  void SetColours(uint32_t background, uint32_t fontColour);
  void SetClock(TMillisClock now) { now_ = std::move(now); }

  const std::string& LyricText() const { return lyricText_; }
  int32_t HighlightStart() const { return highlightStart_; }
  int32_t HighlightLength() const { return highlightLength_; }
  bool ThreeLineMode() const { return threeLineMode_; }
  bool Preview() const { return preview_; }
  bool PlainMode() const { return plainMode_; }
  bool SmoothScroll() const { return smoothScroll_; }
  const std::string& FitText() const { return fitText_; }
  bool Animating() const { return animating_; }
  uint32_t Background() const { return background_; }
  uint32_t FontColour() const { return fontColour_; }

  // The runs a paint would draw now, in drawing order.
  std::vector<TTextRun> Layout();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ScrollTimerTick();
  void Changed() { update(); }
  TKaraokeView View() const;
  const TPageLayout& PageLayout(const TTextMetrics& m);

  std::string lyricText_;
  int32_t highlightStart_ = -1;
  int32_t highlightLength_ = 0;
  bool threeLineMode_ = false;
  bool preview_ = false;
  bool plainMode_ = false;
  bool smoothScroll_ = true;
  std::string fitText_;
  bool animating_ = false;
  uint64_t animationStart_ = 0;
  uint32_t background_ = 0;
  uint32_t fontColour_ = 0;
  QTimer* scrollTimer_;
  TMillisClock now_;

  // The page layout of the last paint and what it was made from: a paint of
  // unchanged text costs no measuring.
  struct TPageKey {
    std::string Text, FitText, Font;
    int Size = 0, Width = 0, Height = 0;
    bool operator==(const TPageKey&) const = default;
  };
  std::optional<TPageKey> pageKey_;
  TPageLayout page_;
};

// Letterbox or pillarbox rectangle of a bw x bh picture in a cw x ch area.
QRect LetterboxRect(int cw, int ch, int bw, int bh);

class TVideoDisplay : public QWidget {
 public:
  explicit TVideoDisplay(QWidget* owner);
  // The frame to show; not owned, nullptr for none.
  void SetBitmap(const QImage* bitmap) { bitmap_ = bitmap; }
  const QImage* Bitmap() const { return bitmap_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const QImage* bitmap_ = nullptr;
};

// Edge bits of the borderless windows' resize frame.
enum : int { edLeft = 1, edRight = 2, edTop = 4, edBottom = 8 };
constexpr int kDragNone = 0;
constexpr int kDragMove = 1;
constexpr int kDragResize = 16;  // + edge bits

// Edges within 9 pixels of a point of a cw x ch client area.
int EdgesAt(int x, int y, int cw, int ch);
Qt::CursorShape CursorForEdges(int edges);
// Bounds after dragging by (dx, dy) in a drag mode, from the bounds at the
// press; a resize keeps at least 260 x 130.
QRect DragBounds(int dragMode, const QRect& start, int dx, int dy);
// Lyric font size of a window of the given client height.
int WindowFontSize(int clientHeight, bool compact);

class TTextDisplayForm : public QWidget, public TLyricWindow {
 public:
  // A floating window owned by owner (and kept above it). Monitors come from
  // screens, which must outlive the window.
  TTextDisplayForm(QWidget* owner, const TScreenProvider& screens);

  void SetupWindow(bool compact, const std::string& caption);

  void SetText(const std::string& text) override;
  void SetKaraokeText(const std::string& text, int32_t hlStart, int32_t hlLength,
                      bool threeLines) override;
  void SetPlainText(const std::string& text) override;
  void SetSmoothScroll(bool value) override;
  void SetPreview(bool value) override;
  void SetFitText(const std::string& text) override;

  // Re-captions the window in the current language (TranslateControlTree)
  // and re-shows a program message it displays (not lyrics) translated.
  void TranslateWindow();

  void ShowVideo(const QImage* bitmap);
  void HideVideo();
  void RepaintVideo();
  void ApplyWindowFont();
  void PlaceOnMonitor(int n);
  void PlaceTopRightOfRightmost();
  void DockMirror(QWidget* parent);
  bool IsDocked() const;

  bool Compact() const { return compact_; }
  bool FullScreen() const { return fullScreen_; }
  int DragMode() const { return dragMode_; }
  TKaraokeDisplay* Karaoke() const { return karaoke_; }
  TVideoDisplay* Video() const { return video_; }
  QLabel* TextLabel() const { return lblText_; }
  QPushButton* CloseButton() const { return closeButton_; }

  // Mouse handling of the borderless window; points on the screen.
  void WindowMouseDown(Qt::MouseButton button, const QPoint& globalPos);
  void WindowMouseMove(const QPoint& globalPos);
  void WindowMouseUp();
  void WindowDblClick();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormResize();
  void LayoutChildren();
  void SetCursors(Qt::CursorShape shape);
  bool CanDrag() const;
  void SetBounds(const QRect& r);
  bool HandleMouse(QEvent* event);

  const TScreenProvider& screens_;
  bool compact_ = false;
  QLabel* lblText_;
  TKaraokeDisplay* karaoke_ = nullptr;
  TVideoDisplay* video_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  int dragMode_ = kDragNone;
  QPoint dragStartMouse_;
  QRect dragStartBounds_;
  bool fullScreen_ = false;
  QRect savedBounds_;
};

}  // namespace vek
