/*
 * Draws lyric text and video frames, and gives the borderless window around them its mouse-driven
 * move, resize and full-screen behaviour. The window passes text on to the lyric display, whose
 * setters record state and request a repaint; the paint then lays that state out as positioned
 * runs and draws them. Both displays are created by SetupWindow: before it, text reaches just the
 * label and video calls do nothing. Mouse events over either display come back through the event
 * filter to the handler the window uses for its own. A resize places the children again and
 * derives a new font size from the height.
 */
#include "app/textview.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/helputils.h"
#include "app/i18n_qt.h"
#include "common/clock.h"
#include "common/i18n.h"
#include "common/qt/colour.h"

namespace vek {

// ---------------------------------------------------------------------------
// Text measuring

TQtTextMetrics::TQtTextMetrics(const QFont& face, QPaintDevice* device)
    : face_(face), device_(device) {}

// Works on a copy, so the stored face keeps its own size. Qt refuses point sizes of zero or less;
// the floor of 1 is the same as in DrawRuns, so a run is measured at the size it is drawn.
QFont TQtTextMetrics::FontAt(int size) const {
  QFont f(face_);
  f.setPointSize(std::max(size, 1));
  return f;
}

// The length is passed because a string_view need not end in a zero byte; it counts UTF-8 bytes,
// not characters. The device supplies the DPI that turns points into pixels, so widths hold for
// the widget that is painted.
int TQtTextMetrics::TextWidth(std::string_view utf8, int size) const {
  const QString text = QString::fromUtf8(utf8.data(), int(utf8.size()));
  return QFontMetrics(FontAt(size), device_).horizontalAdvance(text);
}

int TQtTextMetrics::TextHeight(int size) const {
  return QFontMetrics(FontAt(size), device_).height();
}

namespace {

// Family and weight come from the widget's font, the one Layout measures with; a run changes size
// and colour only. Drawing with another font would make the measured positions wrong.
void DrawRuns(QPainter& p, QWidget* device, const std::vector<TTextRun>& runs) {
  QFont f(device->font());
  for (const TTextRun& run : runs) {
    f.setPointSize(std::max(run.Size, 1));
    p.setFont(f);
    p.setPen(BgrColor(run.Colour));
    // Runs give the top of the text cell; Qt draws from the baseline.
    p.drawText(run.X, run.Y + p.fontMetrics().ascent(),
               QString::fromUtf8(run.Text.data(), int(run.Text.size())));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Karaoke display

TKaraokeDisplay::TKaraokeDisplay(QWidget* owner)
    : QWidget(owner), scrollTimer_(new QTimer(this)), now_([] { return uint64_t(MonotonicMillis()); }) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // every paint fills the whole control
  scrollTimer_->setInterval(kSlideTimerMillis);
  connect(scrollTimer_, &QTimer::timeout, this, [this] { ScrollTimerTick(); });
}

void TKaraokeDisplay::SetKaraoke(const std::string& text, int32_t hlStart, int32_t hlLength,
                                 bool threeLines) {
  // A repeated call ends here, so the same state may be sent again without restarting a slide or
  // repainting. In plain mode even equal text goes on, because the mode has to change.
  if (!plainMode_ && text == lyricText_ && hlStart == highlightStart_ &&
      hlLength == highlightLength_ && threeLines == threeLineMode_)
    return;
  // Compares the old text with the new, so it must stand before lyricText_ is overwritten. When
  // the text has not moved by one line, for example when just the highlight advances, a slide
  // already running keeps its start time.
  if (threeLines && threeLineMode_ && smoothScroll_ && MovedOneLine(lyricText_, text)) {
    animating_ = true;
    animationStart_ = now_();
    scrollTimer_->start();
  }
  plainMode_ = false;
  // New lyrics end the preview, so a caller that wants one calls SetPreview after setting the
  // text, not before.
  preview_ = false;
  threeLineMode_ = threeLines;
  lyricText_ = text;
  highlightStart_ = hlStart;
  highlightLength_ = hlLength;
  Changed();
}

void TKaraokeDisplay::SetPlainText(const std::string& text) {
  if (plainMode_ && text == lyricText_) return;
  plainMode_ = true;
  threeLineMode_ = false;
  animating_ = false;  // the timer stops itself at its next tick
  lyricText_ = text;
  // A start of -1 means no highlight; TranslateWindow relies on this when it tests for a start of
  // 0 or more.
  highlightStart_ = -1;
  highlightLength_ = 0;
  Changed();
}

void TKaraokeDisplay::SetSmoothScroll(bool value) {
  smoothScroll_ = value;
  if (value) return;
  const bool wasAnimating = animating_;
  animating_ = false;
  scrollTimer_->stop();
  if (wasAnimating) Changed();  // the current line jumps to its place
}

void TKaraokeDisplay::SetPreview(bool value) {
  if (value == preview_) return;
  preview_ = value;
  Changed();
}

// The cached page need not be dropped here: the fit text is part of its key, so the next page-mode
// paint sees the difference and measures again.
void TKaraokeDisplay::SetFitText(const std::string& text) {
  if (text == fitText_) return;
  fitText_ = text;
  Changed();
}

void TKaraokeDisplay::SetColours(uint32_t background, uint32_t fontColour) {
  if (background == background_ && fontColour == fontColour_) return;
  background_ = background;
  fontColour_ = fontColour;
  Changed();
}

void TKaraokeDisplay::ScrollTimerTick() {
  // Signed arithmetic keeps a clock that steps back from looking like a huge elapsed time: start
  // 1000 and now 990 give -10, and the slide goes on, where unsigned subtraction would wrap and
  // end it at once.
  if (int64_t(now_()) - int64_t(animationStart_) >= kSlideMillis) {
    animating_ = false;
    scrollTimer_->stop();
  }
  // The last tick repaints too: with animating_ now false, Layout passes -1 and the lines are
  // drawn at rest.
  update();
}

TKaraokeView TKaraokeDisplay::View() const {
  TKaraokeView v;
  v.Text = lyricText_;
  v.HighlightStart = highlightStart_;
  v.HighlightLength = highlightLength_;
  v.Preview = preview_;
  v.FitText = fitText_;
  // Relies on a font sized in points, as ApplyWindowFont sets it; Qt reports -1 for one sized in
  // pixels.
  v.FontSize = font().pointSize();
  v.FontColour = fontColour_;
  v.ClientWidth = width();
  v.ClientHeight = height();
  return v;
}

// Reuses the measured page while text, fit text, font and widget size are unchanged. Highlight,
// preview and colours are left out of the key because PageRuns applies them to the finished page,
// so a moving highlight costs no measuring. Any new input of LayoutPage has to join the key, or an
// outdated page would be drawn. The reference stays good until the next call that lays out again.
const TPageLayout& TKaraokeDisplay::PageLayout(const TTextMetrics& m) {
  TPageKey key{lyricText_, fitText_, font().key().toStdString(), font().pointSize(), width(),
               height()};
  // On the first paint pageKey_ is empty and differs from every key. The key is stored only after
  // LayoutPage has returned, so an exception there leaves the old key and page matching.
  if (pageKey_ != key) {
    page_ = LayoutPage(m, lyricText_, fitText_, key.Size, key.Width, key.Height);
    pageKey_ = std::move(key);
  }
  return page_;
}

std::vector<TTextRun> TKaraokeDisplay::Layout() {
  const TQtTextMetrics metrics(font(), this);
  const TKaraokeView view = View();
  if (plainMode_) return LayoutPlain(metrics, view);
  if (threeLineMode_) {
    // -1 says that no slide is running; 0 could not, since it is the slide's first moment.
    const int64_t elapsed = animating_ ? int64_t(now_()) - int64_t(animationStart_) : -1;
    return LayoutThreeLines(metrics, view, elapsed);
  }
  return PageRuns(PageLayout(metrics), view);
}

void TKaraokeDisplay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), BgrColor(background_));
  DrawRuns(p, this, Layout());
}

// ---------------------------------------------------------------------------
// Video display

QRect LetterboxRect(int cw, int ch, int bw, int bh) {
  // An empty picture has no proportions, and its width or height would be a divisor below.
  if (bw <= 0 || bh <= 0) return QRect();
  int64_t w = cw;
  // Tries the full width first and falls back to the full height. A 1920 x 1080 picture in 1000 x
  // 1000 becomes 1000 x 562 at y = 219; in 1000 x 400 the height of 562 is too much, so it becomes
  // 711 x 400 at x = 144. The 64-bit products cannot overflow for int sizes.
  int64_t h = w * bh / bw;
  if (h > ch) {
    h = ch;
    w = h * bw / bh;
  }
  return QRect(int((cw - w) / 2), int((ch - h) / 2), int(w), int(h));
}

TVideoDisplay::TVideoDisplay(QWidget* owner) : QWidget(owner) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TVideoDisplay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  // A paint may come at any time, so the image behind the pointer must stay alive while it is set.
  // Without one the control stays black.
  if (!bitmap_ || bitmap_->width() <= 0 || bitmap_->height() <= 0) return;
  p.drawImage(LetterboxRect(width(), height(), bitmap_->width(), bitmap_->height()), *bitmap_);
}

// ---------------------------------------------------------------------------
// Window geometry helpers

int EdgesAt(int x, int y, int cw, int ch) {
  // The bits add up at corners: in a 960 x 540 area the point (5, 3) gives edLeft + edTop = 5.
  // Both sides are nine pixels deep, x from 0 to 8 on the left and from 951 to 959 on the right.
  int e = 0;
  if (x < 9) e |= edLeft;
  if (x >= cw - 9) e |= edRight;
  if (y < 9) e |= edTop;
  if (y >= ch - 9) e |= edBottom;
  return e;
}

Qt::CursorShape CursorForEdges(int edges) {
  switch (edges) {
    case edLeft:
    case edRight:
      return Qt::SizeHorCursor;
    case edTop:
    case edBottom:
      return Qt::SizeVerCursor;
    case edLeft | edTop:
    case edRight | edBottom:
      return Qt::SizeFDiagCursor;
    case edRight | edTop:
    case edLeft | edBottom:
      return Qt::SizeBDiagCursor;
    // Takes 0, the inside of the window, and also pairs such as left with right, which EdgesAt can
    // give in an area narrower than 18 pixels.
    default:
      return Qt::ArrowCursor;
  }
}

// Works from the bounds at the press and the whole distance since then, not from the last step.
// Hitting the minimum therefore loses nothing: moving the pointer back brings the old size back.
QRect DragBounds(int dragMode, const QRect& start, int dx, int dy) {
  if (dragMode == kDragMove) return start.translated(dx, dy);
  int left = start.x(), top = start.y();
  // The width is later taken as right - left, so these must be edges one past the last pixel.
  // QRect::right() is one less and would cost a pixel on every resize.
  int right = RightEdge(start), bottom = BottomEdge(start);
  // Removes the 16 of kDragResize and leaves the edge bits: mode 21 gives 5, the left and top
  // edges.
  const int e = dragMode - kDragResize;
  // The dragged edge stops short of the opposite one, which stays put. With x = 100, width 400 and
  // dx = 300, left becomes min(400, 240) = 240, leaving a width of 260.
  if (e & edLeft) left = std::min(left + dx, right - 260);
  if (e & edRight) right = std::max(right + dx, left + 260);
  if (e & edTop) top = std::min(top + dy, bottom - 130);
  if (e & edBottom) bottom = std::max(bottom + dy, top + 130);
  return QRect(left, top, right - left, bottom - top);
}

int WindowFontSize(int clientHeight, bool compact) {
  // A client height of 540 gives 60 points, cut to 38 in a compact window; a height of 90 gives
  // 10, raised to 14, or 13 when compact.
  const int size = int(std::nearbyint(clientHeight / 9.0));
  return compact ? std::clamp(size, 13, 38) : std::clamp(size, 14, 64);
}

namespace {

// The program's font is registered once per run, at the first window font.
void EnsureProgramFont() {
  // A function-local static is initialised once, so a failed load is not tried again either.
  static const bool registered = LoadBundledFont();
  (void)registered;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text window

TTextDisplayForm::TTextDisplayForm(QWidget* owner, const TScreenProvider& screens)
    : QWidget(owner, Qt::Window), screens_(screens), lblText_(new QLabel(this)) {
  setObjectName("TextDisplayForm");
  setGeometry(240, 160, 960, 540);
  setMinimumSize(360, 180);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, BgrColor(kTextWindowColour));
  setPalette(pal);
  setAutoFillBackground(true);
  // Without tracking Qt reports moves only while a button is down, and the resize cursors would
  // not appear on hovering.
  setMouseTracking(true);
  lblText_->setObjectName("lblText");
  lblText_->setAlignment(Qt::AlignCenter);
  lblText_->setWordWrap(true);
  LayoutChildren();
}

// May be called again: caption, compactness and font are applied each time, the displays are
// created once. Changing window flags makes Qt hide a visible window, so the caller shows it
// afterwards.
void TTextDisplayForm::SetupWindow(bool compact, const std::string& caption) {
  compact_ = compact;
  // Lowers the constructor's 360 to the narrowest width DragBounds allows.
  if (compact) setMinimumWidth(260);
  setWindowTitle(QString::fromStdString(caption));
  setWindowFlag(Qt::FramelessWindowHint, true);
  if (!karaoke_) {
    karaoke_ = new TKaraokeDisplay(this);
    karaoke_->setObjectName("Karaoke");
    karaoke_->setMouseTracking(true);
    karaoke_->installEventFilter(this);
    lblText_->hide();
    video_ = new TVideoDisplay(this);
    video_->setObjectName("Video");
    video_->setMouseTracking(true);
    video_->installEventFilter(this);
    video_->hide();
    LayoutChildren();
  }
  // Comes last because it also hands font and colours to the lyric display, which may just have
  // been created.
  ApplyWindowFont();
}

void TTextDisplayForm::SetText(const std::string& text) {
  lblText_->setText(QString::fromStdString(text));
  // No highlight and one-line mode are also the marks by which TranslateWindow recognises a
  // message.
  if (karaoke_) karaoke_->SetKaraoke(text, -1, 0, false);
}

void TTextDisplayForm::TranslateWindow() {
  TranslateControlTree(this);
  // A message comes with SetText: no highlight, one line, not plain text.
  if (!karaoke_ || karaoke_->PlainMode() || karaoke_->ThreeLineMode() ||
      karaoke_->HighlightStart() >= 0)
    return;
  const std::string shown = karaoke_->LyricText();
  const std::string translated = TrControlText(shown);
  // Lyrics shown without a highlight pass the test above as well; they stay as they are when
  // TrControlText returns them unchanged.
  if (translated != shown) SetText(translated);
}

void TTextDisplayForm::SetKaraokeText(const std::string& text, int32_t hlStart, int32_t hlLength,
                                      bool threeLines) {
  lblText_->setText(QString::fromStdString(text));
  if (karaoke_) karaoke_->SetKaraoke(text, hlStart, hlLength, threeLines);
}

void TTextDisplayForm::SetPlainText(const std::string& text) {
  lblText_->setText(QString::fromStdString(text));
  if (karaoke_) karaoke_->SetPlainText(text);
}

void TTextDisplayForm::SetSmoothScroll(bool value) {
  if (karaoke_) karaoke_->SetSmoothScroll(value);
}

void TTextDisplayForm::SetPreview(bool value) {
  if (karaoke_) karaoke_->SetPreview(value);
}

void TTextDisplayForm::SetFitText(const std::string& text) {
  if (karaoke_) karaoke_->SetFitText(text);
}

// Keeps only the pointer, so the image must live until HideVideo or the next ShowVideo. Testing
// video_ is enough for karaoke_ too, since SetupWindow creates both together.
void TTextDisplayForm::ShowVideo(const QImage* bitmap) {
  if (!video_) return;
  video_->SetBitmap(bitmap);
  karaoke_->hide();
  video_->show();
  video_->raise();
  // The button's own visibility: the Mirror itself may still be hidden.
  if (closeButton_ && !closeButton_->isHidden()) closeButton_->raise();
  // SetBitmap does not repaint and show() does nothing on a visible widget, so a following frame
  // appears only through this call.
  video_->update();
}

void TTextDisplayForm::HideVideo() {
  if (!video_) return;
  video_->hide();
  // Once the pointer is dropped no later paint can reach the image, and its owner may free it.
  video_->SetBitmap(nullptr);
  karaoke_->show();
}

// For new pixels in the image already set; a hidden display is skipped, as it is painted anyway
// when shown.
void TTextDisplayForm::RepaintVideo() {
  if (video_ && video_->isVisible()) video_->update();
}

void TTextDisplayForm::ApplyWindowFont() {
  EnsureProgramFont();
  QFont f(QStringLiteral("Impact"));
  // Without the program's font file and its stand-in, fontconfig may offer a
  // symbol face for "Impact"; the hint keeps any substitute a sans serif.
  f.setStyleHint(QFont::SansSerif);
  // Depends on height and compact_, so both must be set first; FormResize calls this again
  // whenever the size changes.
  f.setPointSize(WindowFontSize(height(), compact_));
  // Impact is heavy by design; its free stand-in needs the bold weight to
  // read as well from across a room.
  f.setBold(ProgramFontFamily() != "Impact");
  f.setItalic(false);
  f.setUnderline(false);
  f.setStrikeOut(false);
  lblText_->setFont(f);
  QPalette pal = lblText_->palette();
  pal.setColor(QPalette::WindowText, BgrColor(kTextWindowFontColour));
  lblText_->setPalette(pal);
  if (!karaoke_) return;
  karaoke_->SetColours(kTextWindowColour, kTextWindowFontColour);
  karaoke_->setFont(f);
  karaoke_->update();
}

void TTextDisplayForm::SetBounds(const QRect& r) { setGeometry(r); }

void TTextDisplayForm::PlaceOnMonitor(int n) {
  const TMonitorList monitors = screens_.Monitors();
  if (monitors.WorkAreas.empty()) return;
  // An index outside the current list, such as one from before a monitor was unplugged, falls back
  // to the first monitor.
  if (n < 0 || n >= int(monitors.WorkAreas.size())) n = 0;
  screens_.AssignMonitor(this, n);
  SetBounds(MonitorBounds(monitors.WorkAreas[size_t(n)], compact_));
}

void TTextDisplayForm::PlaceTopRightOfRightmost() {
  const TMonitorList monitors = screens_.Monitors();
  const int i = RightmostMonitor(monitors);
  if (i < 0) return;
  screens_.AssignMonitor(this, i);
  // Uses the compact bounds whatever compact_ says, unlike PlaceOnMonitor.
  SetBounds(MonitorBounds(monitors.WorkAreas[size_t(i)], true));
}

// Docking is read from the widget itself: DockMirror removes the window flag, so no separate field
// has to be kept in step.
bool TTextDisplayForm::IsDocked() const { return !isWindow(); }

void TTextDisplayForm::DockMirror(QWidget* parent) {
  if (!parent || (IsDocked() && parentWidget() == parent)) return;
  // A drag must end here: while a mode is set, WindowMouseMove moves the widget without asking
  // CanDrag, and would shift it inside the panel.
  dragMode_ = kDragNone;
  fullScreen_ = false;
  hide();
  setWindowState(Qt::WindowNoState);
  // A window cannot be reparented across screens that do not share one
  // desktop: bring it to the panel's screen first.
  if (QWindow* handle = windowHandle(); handle && handle->screen() != parent->screen())
    handle->setScreen(parent->screen());
  // A child widget has no border, no popup parent and no window of its own.
  setParent(parent, Qt::Widget);
  // Child geometry is relative to the parent, so the panel's own rectangle fills it. The mirror
  // remains hidden after docking until ToggleMirror shows it.
  setGeometry(parent->rect());
  // Later size changes of the panel arrive through eventFilter, as there is no layout to pass them
  // on.
  parent->installEventFilter(this);
  if (!closeButton_) {
    closeButton_ = new QPushButton(QStringLiteral("X"), this);
    closeButton_->setObjectName("CloseButton");
    closeButton_->resize(32, 28);
    closeButton_->setToolTip(QStringLiteral("Chiudi il Mirror"));
    connect(closeButton_, &QPushButton::clicked, this, [this] { hide(); });
  }
  LayoutChildren();
  // Inside the hidden mirror this only clears the button's own hidden state, which ShowVideo tests
  // before raising it above the video.
  closeButton_->show();
  closeButton_->raise();
}

void TTextDisplayForm::LayoutChildren() {
  const int w = width(), h = height();
  lblText_->setGeometry(32, 32, std::max(0, w - 64), std::max(0, h - 64));
  // The inset of 16 pixels leaves the 9-pixel resize frame on the window itself. The video below
  // covers that frame, so resizing over it works only because its mouse events are forwarded.
  if (karaoke_) karaoke_->setGeometry(16, 16, std::max(0, w - 32), std::max(0, h - 32));
  if (video_) video_->setGeometry(0, 0, w, h);
  // The close button keeps to the top right corner.
  if (closeButton_) closeButton_->move(std::max(0, w - closeButton_->width() - 8), 8);
}

void TTextDisplayForm::FormResize() {
  LayoutChildren();
  ApplyWindowFont();
}

void TTextDisplayForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TTextDisplayForm::closeEvent(QCloseEvent* event) {
  // Closing a text window only hides it.
  hide();
  event->accept();
}

bool TTextDisplayForm::CanDrag() const {
  // fullScreen_ records the double click, isFullScreen() the actual window state; the window
  // manager can change the latter without WindowDblClick.
  return !IsDocked() && !fullScreen_ && !isMaximized() && !isFullScreen();
}

void TTextDisplayForm::SetCursors(Qt::CursorShape shape) {
  setCursor(shape);
  if (karaoke_) karaoke_->setCursor(shape);
  if (video_) video_->setCursor(shape);
}

void TTextDisplayForm::WindowMouseDown(Qt::MouseButton button, const QPoint& globalPos) {
  if (button != Qt::LeftButton || !CanDrag()) return;
  // Events may come from a child with its own origin, so the edge test starts from the screen
  // point and maps it to this window.
  const QPoint p = mapFromGlobal(globalPos);
  const int edges = EdgesAt(p.x(), p.y(), width(), height());
  // Pressing the top left corner gives 16 + 5 = 21, the inside of the window gives kDragMove.
  dragMode_ = edges ? kDragResize + edges : kDragMove;
  dragStartMouse_ = globalPos;
  dragStartBounds_ = geometry();
}

void TTextDisplayForm::WindowMouseMove(const QPoint& globalPos) {
  if (dragMode_ == kDragNone) {
    const QPoint p = mapFromGlobal(globalPos);
    SetCursors(CursorForEdges(CanDrag() ? EdgesAt(p.x(), p.y(), width(), height()) : 0));
    return;
  }
  // Measured on the screen, because the window moves under the pointer and local coordinates would
  // shift with it.
  const QPoint d = globalPos - dragStartMouse_;
  SetBounds(DragBounds(dragMode_, dragStartBounds_, d.x(), d.y()));
}

void TTextDisplayForm::WindowMouseUp() { dragMode_ = kDragNone; }

void TTextDisplayForm::WindowDblClick() {
  dragMode_ = kDragNone;
  if (IsDocked()) return;
  if (fullScreen_) {
    fullScreen_ = false;
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    SetBounds(savedBounds_);
  } else {
    // Must come before the state change; afterwards geometry() could already be the full-screen
    // rectangle, and leaving would restore that.
    savedBounds_ = geometry();
    fullScreen_ = true;
    setWindowState(windowState() | Qt::WindowFullScreen);
  }
}

bool TTextDisplayForm::HandleMouse(QEvent* event) {
  auto* me = static_cast<QMouseEvent*>(event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      WindowMouseDown(me->button(), me->globalPos());
      return true;
    case QEvent::MouseMove:
      WindowMouseMove(me->globalPos());
      return true;
    case QEvent::MouseButtonRelease:
      WindowMouseUp();
      return true;
    case QEvent::MouseButtonDblClick:
      WindowDblClick();
      return true;
    default:
      // Lets paint, resize and other events reach the displays; answering true here would make the
      // filter swallow them.
      return false;
  }
}

void TTextDisplayForm::mousePressEvent(QMouseEvent* event) { HandleMouse(event); }
void TTextDisplayForm::mouseMoveEvent(QMouseEvent* event) { HandleMouse(event); }
void TTextDisplayForm::mouseReleaseEvent(QMouseEvent* event) { HandleMouse(event); }
void TTextDisplayForm::mouseDoubleClickEvent(QMouseEvent* event) { HandleMouse(event); }

bool TTextDisplayForm::eventFilter(QObject* watched, QEvent* event) {
  // A panel docked to earlier keeps its filter, so its resizes are told apart by comparing with
  // the current parent. False lets the panel handle the event itself as well.
  if (watched == parentWidget() && event->type() == QEvent::Resize && IsDocked()) {
    setGeometry(parentWidget()->rect());
    return false;
  }
  if (watched == karaoke_ || watched == video_) return HandleMouse(event);
  return false;
}

}  // namespace vek
