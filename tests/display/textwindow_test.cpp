// Text windows, their placement and the Mirror handlers, with a made-up
// monitor list standing in for the system's screens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "app/helputils.h"
#include "app/textview.h"
#include "app/textwindows.h"

using namespace vek;

namespace {

// Checks the text windows from the bottom up: first the pure functions for monitor choice,
// placement, edges, drags and font size, then one TTextDisplayForm, then the TTextWindows pair
// with its buttons and monitor watch. The forms read their screens from a provider whose list the
// tests fill, and replacing that list in mid-test plays the part of plugging or unplugging a
// monitor. Nothing reacts to the new list until a handler is called, so the tests call the mouse,
// button and timer handlers directly.
class FakeScreens : public TScreenProvider {
 public:
  TMonitorList list;
  TMonitorList Monitors() const override { return list; }
};

TMonitorList TwoMonitors() {
  TMonitorList l;
  l.WorkAreas = {QRect(0, 0, 1280, 770), QRect(1280, 0, 1024, 768)};
  l.Primary = 0;
  return l;
}

// Primary keeps its default here; the tests rely on index 0 being chosen for a single monitor.
TMonitorList OneMonitor() {
  TMonitorList l;
  l.WorkAreas = {QRect(0, 0, 1280, 770)};
  return l;
}

}  // namespace

TEST(Monitors, PlacementTable) {
  // The normal window is centred with halves rounded down: (1920 - 750) / 2 = 585 and (1080 - 573)
  // / 2 = 253. A compact window starts at 1920 - 375 - 24 = 1521. In the last case the size
  // shrinks to the area but the inset stays, so x becomes 300 - 300 - 24 = -24.
  struct Case {
    QRect area;
    bool compact;
    QRect want;
  } cases[] = {
      // Smaller than 750 x 573: the whole work area, at its top left corner.
      {QRect(100, 50, 600, 400), false, QRect(100, 50, 600, 400)},
      {QRect(0, 0, 1920, 1080), false, QRect(585, 253, 750, 573)},
      {QRect(1920, 0, 1280, 1024), false, QRect(2185, 225, 750, 573)},
      // Compact: top right corner, 24 pixels in.
      {QRect(0, 0, 1920, 1080), true, QRect(1521, 24, 375, 286)},
      {QRect(0, 30, 300, 200), true, QRect(-24, 54, 300, 200)},
  };
  for (const Case& c : cases) EXPECT_EQ(MonitorBounds(c.area, c.compact), c.want);
}

TEST(Monitors, SecondaryAndRightmost) {
  TMonitorList l;
  l.WorkAreas = {QRect(0, 0, 1000, 800), QRect(1000, 0, 800, 600), QRect(-800, 0, 800, 600)};
  l.Primary = 1;
  EXPECT_EQ(SecondaryMonitorIndex(l), 0);
  l.Primary = 0;
  // Both other monitors qualify, and the lower index wins even though monitor 2 lies to the left.
  EXPECT_EQ(SecondaryMonitorIndex(l), 1);
  // The right edges are at 1000, 1800 and 0, so monitor 1 wins.
  EXPECT_EQ(RightmostMonitor(l), 1);
  // A tie keeps the lower index.
  l.WorkAreas = {QRect(0, 0, 1000, 800), QRect(500, 0, 500, 600)};
  EXPECT_EQ(RightmostMonitor(l), 0);
  EXPECT_EQ(SecondaryMonitorIndex(OneMonitor()), 0);
  // An empty list gives -1, so the result must be checked before it is used as an index.
  EXPECT_EQ(RightmostMonitor(TMonitorList{}), -1);
}

TEST(TextWindowGeometry, EdgesCursorsAndDrags) {
  EXPECT_EQ(EdgesAt(0, 0, 400, 300), edLeft | edTop);
  // The edge band is 9 pixels deep on each side: 0 to 8 at the left, and 391 to 399 at the right
  // of a window 400 wide.
  EXPECT_EQ(EdgesAt(8, 150, 400, 300), edLeft);
  EXPECT_EQ(EdgesAt(9, 150, 400, 300), 0);
  EXPECT_EQ(EdgesAt(391, 291, 400, 300), edRight | edBottom);
  EXPECT_EQ(EdgesAt(390, 290, 400, 300), 0);
  EXPECT_EQ(CursorForEdges(edLeft), Qt::SizeHorCursor);
  EXPECT_EQ(CursorForEdges(edBottom), Qt::SizeVerCursor);
  EXPECT_EQ(CursorForEdges(edLeft | edTop), Qt::SizeFDiagCursor);
  EXPECT_EQ(CursorForEdges(edRight | edTop), Qt::SizeBDiagCursor);
  EXPECT_EQ(CursorForEdges(0), Qt::ArrowCursor);

  const QRect start(100, 100, 500, 300);
  EXPECT_EQ(DragBounds(kDragMove, start, 30, -20), QRect(130, 80, 500, 300));
  // Only the right edge is held, so the vertical movement of 99 is ignored.
  EXPECT_EQ(DragBounds(kDragResize + edRight, start, 40, 99), QRect(100, 100, 540, 300));
  // A resize keeps at least 260 x 130.
  EXPECT_EQ(DragBounds(kDragResize + edRight + edBottom, start, -400, -400),
            QRect(100, 100, 260, 130));
  // The opposite corner stays fixed at (600, 400), so at minimum size the origin stops at 600 -
  // 260 = 340 and 400 - 130 = 270.
  EXPECT_EQ(DragBounds(kDragResize + edLeft + edTop, start, 400, 400), QRect(340, 270, 260, 130));
  EXPECT_EQ(DragBounds(kDragResize + edLeft, start, -50, 0), QRect(50, 100, 550, 300));
}

// The size is a ninth of the height, rounded and then clamped: 540 / 9 = 60 and 286 / 9 gives 32.
// The limits seen here are 14 to 64 for the normal window and 13 to 38 for the compact one.
TEST(TextWindowGeometry, FontFollowsTheHeight) {
  EXPECT_EQ(WindowFontSize(540, false), 60);
  EXPECT_EQ(WindowFontSize(286, true), 32);
  EXPECT_EQ(WindowFontSize(1000, false), 64);
  EXPECT_EQ(WindowFontSize(1000, true), 38);
  EXPECT_EQ(WindowFontSize(100, false), 14);
  EXPECT_EQ(WindowFontSize(100, true), 13);
}

class TextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { screens.list = TwoMonitors(); }
  FakeScreens screens;
};

TEST_F(TextWindowTest, SetupCreatesDisplaysOnceAndAppliesTheFont) {
  TTextDisplayForm form(nullptr, screens);
  form.SetupWindow(false, "caption");
  TKaraokeDisplay* karaoke = form.Karaoke();
  ASSERT_NE(karaoke, nullptr);
  ASSERT_NE(form.Video(), nullptr);
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form.windowTitle(), "caption");
  EXPECT_EQ(form.minimumWidth(), 360);
  // A second setup must keep the existing displays, because callers may hold the pointer from
  // Karaoke().
  form.SetupWindow(false, "caption");
  EXPECT_EQ(form.Karaoke(), karaoke);

  // A hidden widget learns of its resize only when shown.
  form.show();
  form.resize(960, 540);
  EXPECT_EQ(karaoke->font().pointSize(), 60);
  EXPECT_EQ(karaoke->font().family(), form.TextLabel()->font().family());
  EXPECT_EQ(karaoke->Background(), kTextWindowColour);
  EXPECT_EQ(karaoke->FontColour(), kTextWindowFontColour);
  // The display keeps a margin of 16 pixels on every side: 960 - 32 = 928 and 540 - 32 = 508.
  EXPECT_EQ(karaoke->geometry(), QRect(16, 16, 928, 508));
  form.resize(960, 300);
  EXPECT_EQ(karaoke->font().pointSize(), 33);

  // The program's font was registered: the face drawn is Impact or its free
  // stand-in, not whatever symbol font fontconfig ranks first.
  EXPECT_EQ(QFontInfo(karaoke->font()).family().toStdString(), ProgramFontFamily());
  // Impact is drawn as it is; its stand-in is drawn in its bold weight.
  EXPECT_EQ(QFontInfo(karaoke->font()).bold(), ProgramFontFamily() != "Impact");

  TTextDisplayForm mirror(nullptr, screens);
  mirror.SetupWindow(true, "Mirror");
  EXPECT_EQ(mirror.minimumWidth(), 260);
  mirror.show();
  mirror.resize(375, 286);
  EXPECT_EQ(mirror.Karaoke()->font().pointSize(), 32);
}

TEST_F(TextWindowTest, LyricOperationsReachTheDisplay) {
  TTextDisplayForm form(nullptr, screens);
  form.SetupWindow(false, "t");
  // Offset 2 with length 1 marks the "b", counting the line break as one character.
  form.SetKaraokeText("a\nb\nc", 2, 1, true);
  EXPECT_TRUE(form.Karaoke()->ThreeLineMode());
  EXPECT_EQ(form.Karaoke()->HighlightStart(), 2);
  form.SetPreview(true);
  EXPECT_TRUE(form.Karaoke()->Preview());
  // Plain SetText also has to leave the three-line mode set by the call above, and it fills the
  // label as well as the karaoke display.
  form.SetText("plain");
  EXPECT_EQ(form.Karaoke()->LyricText(), "plain");
  EXPECT_FALSE(form.Karaoke()->ThreeLineMode());
  EXPECT_EQ(form.TextLabel()->text(), "plain");
  form.SetPlainText("x\ny");
  EXPECT_TRUE(form.Karaoke()->PlainMode());
  form.SetFitText("fit");
  EXPECT_EQ(form.Karaoke()->FitText(), "fit");
  form.SetSmoothScroll(false);
  EXPECT_FALSE(form.Karaoke()->SmoothScroll());
}

TEST_F(TextWindowTest, PlacementUsesTheMonitorList) {
  TTextDisplayForm form(nullptr, screens);
  form.SetupWindow(false, "t");
  form.PlaceOnMonitor(1);
  // Centred in the second work area: (1024 - 750) / 2 = 137 across and (768 - 573) / 2 = 97 down,
  // rounded down.
  EXPECT_EQ(form.geometry(), QRect(1280 + 137, 97, 750, 573));
  form.PlaceOnMonitor(7);  // out of range: monitor 0
  EXPECT_EQ(form.geometry(), QRect(265, 98, 750, 573));
  form.PlaceOnMonitor(-1);
  EXPECT_EQ(form.geometry(), QRect(265, 98, 750, 573));
  // Top right of the rightmost monitor, compact size whatever the window.
  form.PlaceTopRightOfRightmost();
  EXPECT_EQ(form.geometry(), QRect(2304 - 375 - 24, 24, 375, 286));
}

TEST_F(TextWindowTest, DragMovesAndResizesAFloatingWindow) {
  TTextDisplayForm form(nullptr, screens);
  form.SetupWindow(true, "t");
  form.setGeometry(100, 100, 500, 300);
  // Press in the middle: move.
  form.WindowMouseDown(Qt::LeftButton, QPoint(350, 250));
  EXPECT_EQ(form.DragMode(), kDragMove);
  // Mouse positions are global. The movement since the press is (30, -20), and it is added to the
  // bounds held at that moment.
  form.WindowMouseMove(QPoint(380, 230));
  EXPECT_EQ(form.geometry(), QRect(130, 80, 500, 300));
  form.WindowMouseUp();
  EXPECT_EQ(form.DragMode(), kDragNone);
  // Press on the bottom right corner: resize, no smaller than 260 x 130...
  form.WindowMouseDown(Qt::LeftButton, QPoint(130 + 495, 80 + 295));
  // The press lies 495 and 295 pixels into a window of 500 x 300, inside both edge bands, so the
  // two edge bits are added to the resize mode.
  EXPECT_EQ(form.DragMode(), kDragResize + edRight + edBottom);
  form.WindowMouseMove(QPoint(0, 0));
  // The drag geometry alone would allow a height of 130, but the widget's own minimum raises it to
  // 180.
  EXPECT_EQ(form.geometry(), QRect(130, 80, 260, 180));  // ...and the form's minimum height
  form.WindowMouseUp();
  // Only the left button drags.
  form.WindowMouseDown(Qt::RightButton, QPoint(200, 150));
  EXPECT_EQ(form.DragMode(), kDragNone);
  // Hover over an edge sets the resize cursor on the window and its displays.
  form.WindowMouseMove(QPoint(131, 150));
  // The pointer is 1 pixel inside the left edge at 130 and well away from top and bottom, so only
  // the left edge counts.
  EXPECT_EQ(form.cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(form.Karaoke()->cursor().shape(), Qt::SizeHorCursor);
}

TEST_F(TextWindowTest, DoubleClickTogglesFullScreenAndRestoresBounds) {
  TTextDisplayForm form(nullptr, screens);
  form.SetupWindow(false, "t");
  // These are the bounds that leaving full screen must bring back.
  form.setGeometry(200, 150, 640, 400);
  form.show();
  form.WindowDblClick();
  EXPECT_TRUE(form.FullScreen());
  EXPECT_TRUE(form.windowState() & Qt::WindowFullScreen);
  // No drag in full screen.
  form.WindowMouseDown(Qt::LeftButton, QPoint(300, 300));
  EXPECT_EQ(form.DragMode(), kDragNone);
  form.WindowDblClick();
  EXPECT_FALSE(form.FullScreen());
  EXPECT_EQ(form.geometry(), QRect(200, 150, 640, 400));
}

TEST_F(TextWindowTest, DockedMirrorNeitherDragsNorGoesFullScreen) {
  // The panel is declared before the mirror so that it is destroyed after it. Docking makes the
  // mirror a child of the panel, and a QWidget deletes its remaining children, which must not
  // happen to an object on the stack.
  QWidget panel;
  panel.resize(400, 300);
  panel.show();
  TTextDisplayForm mirror(nullptr, screens);
  mirror.SetupWindow(true, "Mirror");
  mirror.show();
  // Docking hides the window even though it was visible just before.
  mirror.DockMirror(&panel);
  EXPECT_TRUE(mirror.IsDocked());
  EXPECT_TRUE(mirror.isHidden());  // stays hidden until shown by the buttons
  EXPECT_EQ(mirror.parentWidget(), &panel);
  EXPECT_EQ(mirror.geometry(), QRect(0, 0, 400, 300));
  ASSERT_NE(mirror.CloseButton(), nullptr);
  EXPECT_EQ(mirror.CloseButton()->geometry(), QRect(400 - 32 - 8, 8, 32, 28));
  EXPECT_EQ(mirror.CloseButton()->toolTip(), "Chiudi il Mirror");

  // The mirror follows the panel's size without being docked again, even while hidden.
  panel.resize(500, 200);
  EXPECT_EQ(mirror.geometry(), QRect(0, 0, 500, 200));
  mirror.show();
  // Checked only after show(), since the button is moved when the mirror handles its own resize.
  EXPECT_EQ(mirror.CloseButton()->x(), 500 - 40);

  // On a floating window this point would be in the top left resize corner; when docked it must
  // give neither a resize cursor nor a drag.
  const QPoint corner = mirror.mapToGlobal(QPoint(1, 1));
  mirror.WindowMouseMove(corner);
  EXPECT_EQ(mirror.cursor().shape(), Qt::ArrowCursor);
  mirror.WindowMouseDown(Qt::LeftButton, corner);
  EXPECT_EQ(mirror.DragMode(), kDragNone);
  mirror.WindowDblClick();
  EXPECT_FALSE(mirror.FullScreen());

  QPushButton* button = mirror.CloseButton();
  mirror.DockMirror(&panel);  // already there: nothing
  // The same pointer shows that docking again on the same panel did not build a second button.
  EXPECT_EQ(mirror.CloseButton(), button);
  button->click();
  EXPECT_TRUE(mirror.isHidden());
}

TEST_F(TextWindowTest, CloseHidesVideoAlternatesWithKaraoke) {
  TTextDisplayForm form(nullptr, screens);
  form.SetupWindow(false, "t");
  form.show();
  // Closing is accepted but only hides the form, so it can be used again below.
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(form.isHidden());

  QImage frame(300, 216, QImage::Format_RGB32);
  form.ShowVideo(&frame);
  // The form keeps the caller's pointer and not a copy, so the image must stay alive while it is
  // displayed. HideVideo sets the pointer back to null.
  EXPECT_EQ(form.Video()->Bitmap(), &frame);
  EXPECT_FALSE(form.Video()->isHidden());
  EXPECT_TRUE(form.Karaoke()->isHidden());
  form.HideVideo();
  EXPECT_EQ(form.Video()->Bitmap(), nullptr);
  EXPECT_TRUE(form.Video()->isHidden());
  EXPECT_FALSE(form.Karaoke()->isHidden());
}

TEST_F(TextWindowTest, DockedMirrorKeepsItsCloseButtonAboveTheVideo) {
  // Video starts while the docked Mirror is hidden; shown later, its "X"
  // must still be the topmost thing in its corner.
  QWidget panel;
  panel.resize(400, 300);
  panel.show();
  TTextDisplayForm mirror(nullptr, screens);
  mirror.SetupWindow(true, "Mirror");
  mirror.DockMirror(&panel);
  ASSERT_TRUE(mirror.isHidden());
  QImage frame(300, 216, QImage::Format_RGB32);
  // Runs both orders: video started while the mirror is hidden, then while it is already visible.
  // HideVideo at the top clears the frame from the round before.
  for (bool shownFirst : {false, true}) {
    mirror.HideVideo();
    mirror.setVisible(shownFirst);
    mirror.ShowVideo(&frame);
    mirror.show();
    QPushButton* x = mirror.CloseButton();
    // childAt returns the topmost visible child at that point, so it would find the video widget
    // if that covered the button.
    EXPECT_EQ(mirror.childAt(x->geometry().center()), x) << shownFirst;
    mirror.hide();
  }
}

class TextWindowsTest : public ::testing::Test {
 protected:
  // May be called more than once in a test. Replacing the owner deletes the old panel and button,
  // so pointers taken before a second call must not be used.
  void Create(const TMonitorList& list) {
    screens.list = list;
    owner = std::make_unique<QWidget>();
    panel = new QWidget(owner.get());
    panel->resize(300, 400);
    button = new QPushButton(owner.get());
    windows = new TTextWindows({owner.get(), button, panel}, screens);
  }
  FakeScreens screens;
  std::unique_ptr<QWidget> owner;
  QWidget* panel = nullptr;
  QPushButton* button = nullptr;
  TTextWindows* windows = nullptr;
};

TEST_F(TextWindowsTest, CreationPlacesBothWindowsHidden) {
  Create(TwoMonitors());
  TTextDisplayForm* text = windows->TextWindow();
  TTextDisplayForm* mirror = windows->MirrorWindow();
  EXPECT_TRUE(text->isHidden());
  EXPECT_TRUE(mirror->isHidden());
  EXPECT_FALSE(text->Compact());
  EXPECT_TRUE(mirror->Compact());
  EXPECT_EQ(text->Karaoke()->LyricText(), "Pronto per mostrare i testi sincronizzati");
  // With two monitors both windows go to the secondary one, here the area that starts at x = 1280.
  EXPECT_EQ(text->geometry(), MonitorBounds(QRect(1280, 0, 1024, 768), false));
  EXPECT_EQ(mirror->geometry(), MonitorBounds(QRect(1280, 0, 1024, 768), true));
  EXPECT_EQ(windows->MonitorCount(), 2);
  EXPECT_EQ(windows->MonitorWatch()->interval(), 2000);
  EXPECT_TRUE(windows->MonitorWatch()->isActive());

  Create(OneMonitor());
  EXPECT_EQ(windows->MirrorWindow()->geometry(), QRect(1280 - 375 - 24, 24, 375, 286));
  EXPECT_EQ(windows->TextWindow()->geometry(), QRect(265, 98, 750, 573));
}

TEST_F(TextWindowsTest, AvailabilityDocksTheMirrorAndShowsTheButton) {
  Create(OneMonitor());
  windows->UpdateMirrorAvailability();
  EXPECT_TRUE(button->isHidden());
  EXPECT_TRUE(windows->MirrorWindow()->IsDocked());
  EXPECT_EQ(windows->MirrorWindow()->parentWidget(), panel);
  screens.list = TwoMonitors();
  windows->UpdateMirrorAvailability();
  // isHidden is asked instead of isVisible because the owner is never shown, which would make
  // isVisible false for all its children.
  EXPECT_FALSE(button->isHidden());
}

TEST_F(TextWindowsTest, MonitorWatchHidesTheTextWindowWhenAMonitorGoes) {
  Create(TwoMonitors());
  windows->TextWindow()->show();
  windows->MonitorWatchTimer();  // same count: nothing
  EXPECT_FALSE(windows->TextWindow()->isHidden());
  // An unchanged count leaves everything alone, so the mirror has not been docked yet.
  EXPECT_FALSE(windows->MirrorWindow()->IsDocked());

  screens.list = OneMonitor();
  windows->MonitorWatchTimer();
  EXPECT_EQ(windows->MonitorCount(), 1);
  // The window stood on the monitor that went away, so it is hidden and not moved to the remaining
  // one.
  EXPECT_TRUE(windows->TextWindow()->isHidden());
  EXPECT_TRUE(button->isHidden());
  EXPECT_TRUE(windows->MirrorWindow()->IsDocked());

  // Plugging it in again shows the button but not the window.
  screens.list = TwoMonitors();
  windows->MonitorWatchTimer();
  EXPECT_FALSE(button->isHidden());
  EXPECT_TRUE(windows->TextWindow()->isHidden());
}

TEST_F(TextWindowsTest, MirrorButtonsToggle) {
  Create(TwoMonitors());
  TTextDisplayForm* mirror = windows->MirrorWindow();
  windows->btnMirrorClick();
  EXPECT_TRUE(mirror->IsDocked());
  EXPECT_FALSE(mirror->isHidden());
  // With false a visible mirror is left as it is, unlike the button click, which hides it.
  windows->ToggleMirror(false);  // shown stays shown
  EXPECT_FALSE(mirror->isHidden());
  windows->btnMirrorClick();
  EXPECT_TRUE(mirror->isHidden());

  // Two monitors: the main-monitor button toggles the text window.
  TTextDisplayForm* text = windows->TextWindow();
  // Moves the window away from its place, so the next check proves that showing it places it
  // again.
  text->setGeometry(0, 0, 400, 300);
  windows->btnMirrorMainClick();
  EXPECT_FALSE(text->isHidden());
  EXPECT_EQ(text->geometry(), MonitorBounds(QRect(1280, 0, 1024, 768), false));
  windows->btnMirrorMainClick();
  EXPECT_TRUE(text->isHidden());

  // One monitor: it acts on the Mirror instead.
  screens.list = OneMonitor();
  // The handler looks at the current monitor list itself; the watch timer has not run since the
  // list changed.
  windows->btnMirrorMainClick();
  EXPECT_TRUE(text->isHidden());
  EXPECT_FALSE(mirror->isHidden());
  windows->btnMirrorMainClick();
  EXPECT_TRUE(mirror->isHidden());
}
