// The owner-drawn song list: its geometry rules as tables, then the real
// control on the offscreen platform driven by mouse, wheel and key events.
#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include "app/listbox.h"

using namespace vek;

namespace {

TListGeometry Geo(int width, int height, int count, int top = 0, int itemHeight = 22) {
  return {width, height, itemHeight, count, top, 26};
}

// A list of `rows` rows, 200 x `height` pixels.
void Fill(TVekListBox& lb, int rows, int height = 100) {
  lb.resize(200, height);
  for (int i = 0; i < rows; ++i) lb.AddItem(QStringLiteral("song %1.mid").arg(i));
}

void Mouse(TVekListBox& lb, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
           Qt::MouseButtons held = Qt::NoButton) {
  QMouseEvent e(type, pos, lb.mapToGlobal(pos), button,
                held == Qt::NoButton && type != QEvent::MouseButtonRelease ? Qt::MouseButtons(button)
                                                                            : held,
                Qt::NoModifier);
  QCoreApplication::sendEvent(&lb, &e);
}

void Click(TVekListBox& lb, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  Mouse(lb, QEvent::MouseButtonPress, pos, button);
  Mouse(lb, QEvent::MouseButtonRelease, pos, button);
}

void DoubleClick(TVekListBox& lb, QPoint pos) {
  Click(lb, pos);
  Mouse(lb, QEvent::MouseButtonDblClick, pos);
  Mouse(lb, QEvent::MouseButtonRelease, pos);
}

bool Key(TVekListBox& lb, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyPress, key, mods);
  QCoreApplication::sendEvent(&lb, &e);
  return e.isAccepted();
}

void Wheel(TVekListBox& lb, int delta) {
  const QPoint p(50, 50);
  QWheelEvent e(QPointF(p), QPointF(lb.mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&lb, &e);
}

}  // namespace

// ---- geometry -----------------------------------------------------------------

TEST(ListGeometry, VisibleRowsScrollBarAndThumb) {
  struct Case {
    const char* what;
    TListGeometry g;
    int visible, maxTop;
    bool scrollBar;
    QRect thumb;
  } cases[] = {
      {"10 rows of 22 in 100 px", Geo(200, 100, 10), 4, 6, true, QRect(174, 0, 26, 40)},
      {"same, scrolled to the end", Geo(200, 100, 10, 6), 4, 6, true, QRect(174, 60, 26, 40)},
      {"same, half way", Geo(200, 100, 10, 3), 4, 6, true, QRect(174, 30, 26, 40)},
      {"1000 rows keep the minimum thumb", Geo(200, 100, 1000, 0), 4, 996, true,
       QRect(174, 0, 26, 36)},
      {"1000 rows at the end", Geo(200, 100, 1000, 996), 4, 996, true, QRect(174, 64, 26, 36)},
      {"1000 rows near the end", Geo(200, 100, 1000, 994), 4, 996, true, QRect(174, 63, 26, 36)},
      {"list lower than the thumb", Geo(200, 30, 10), 1, 9, true, QRect(174, 0, 26, 30)},
      {"all rows fit", Geo(200, 100, 4), 4, 0, false, QRect(174, 0, 26, 100)},
      {"empty list", Geo(200, 100, 0), 4, 0, false, QRect(174, 0, 26, 100)},
      {"row higher than the list", Geo(200, 10, 3), 1, 2, true, QRect(174, 0, 26, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ListVisibleRows(c.g.ClientHeight, c.g.ItemHeight), c.visible);
    EXPECT_EQ(ListMaxTopIndex(c.g), c.maxTop);
    EXPECT_EQ(ListScrollBarVisible(c.g), c.scrollBar);
    EXPECT_EQ(ListThumbRect(c.g), c.thumb);
  }
  EXPECT_EQ(ListVisibleRows(100, 0), 1);
}

TEST(ListGeometry, ThumbPositionToFirstRowRoundsHalvesToEven) {
  // 10 rows in 100 px: 6 rows of travel over 60 px of free strip.
  const TListGeometry g = Geo(200, 100, 10);
  struct Case {
    int y, grab, top;
  } cases[] = {{0, 0, 0}, {30, 0, 3}, {25, 0, 2}, {35, 0, 4}, {45, 20, 2}, {90, 20, 7}, {-10, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    ASSERT_TRUE(ListTopForThumb(g, c.y, c.grab).has_value());
    EXPECT_EQ(*ListTopForThumb(g, c.y, c.grab), c.top);
  }
  EXPECT_FALSE(ListTopForThumb(Geo(200, 100, 4), 50, 0).has_value());   // nothing to scroll
  EXPECT_FALSE(ListTopForThumb(Geo(200, 30, 10), 20, 0).has_value());   // thumb fills the strip
}

TEST(ListGeometry, PlayButtonAndRowUnderPoint) {
  // With the scroll bar the button stands left of it.
  EXPECT_EQ(ListPlayButtonRect(Geo(200, 100, 10), 2), QRect(152, 46, 18, 18));
  EXPECT_EQ(ListPlayButtonRect(Geo(200, 100, 10, 2), 2), QRect(152, 2, 18, 18));
  EXPECT_EQ(ListPlayButtonRect(Geo(200, 100, 3), 0), QRect(178, 2, 18, 18));

  const TListGeometry g = Geo(200, 100, 3);
  EXPECT_EQ(ListItemAtPos(g, {5, -1}, false), -1);
  EXPECT_EQ(ListItemAtPos(g, {5, 0}, true), 0);
  EXPECT_EQ(ListItemAtPos(g, {5, 65}, true), 2);
  EXPECT_EQ(ListItemAtPos(g, {5, 66}, true), -1);  // below the last row
  EXPECT_EQ(ListItemAtPos(g, {5, 66}, false), 3);
  EXPECT_EQ(ListItemAtPos(Geo(200, 100, 10, 5), {5, 23}, true), 6);
}

// ---- the control ------------------------------------------------------------------

TEST(VekListBox, DefaultsAndIndexClamping) {
  TVekListBox lb;
  EXPECT_EQ(lb.ItemIndex(), -1);
  EXPECT_EQ(lb.ItemHeight(), 22);
  EXPECT_EQ(lb.ScrollBarWidth(), 26);
  EXPECT_EQ(lb.SelectedColor(), QColor(0x30, 0x60, 0xA0));
  EXPECT_EQ(lb.size(), QSize(200, 200));
  EXPECT_EQ(lb.focusPolicy(), Qt::StrongFocus);
  lb.SetItemHeight(3);
  EXPECT_EQ(lb.ItemHeight(), 8);
  lb.SetItemHeight(22);

  Fill(lb, 10);
  EXPECT_TRUE(lb.ScrollBarVisible());
  lb.SetItemIndex(20);
  EXPECT_EQ(lb.ItemIndex(), 9);
  EXPECT_EQ(lb.TopIndex(), 6);  // scrolled into view
  lb.SetItemIndex(0);
  EXPECT_EQ(lb.TopIndex(), 0);
  lb.SetItemIndex(-5);
  EXPECT_EQ(lb.ItemIndex(), -1);
  lb.SetTopIndex(100);
  EXPECT_EQ(lb.TopIndex(), 6);
  lb.SetTopIndex(-3);
  EXPECT_EQ(lb.TopIndex(), 0);
}

TEST(VekListBox, RemovingAndClearingRows) {
  TVekListBox lb;
  Fill(lb, 10);
  lb.SetItemIndex(9);
  lb.DeleteItem(9);
  lb.DeleteItem(8);
  EXPECT_EQ(lb.ItemIndex(), 7);  // the new last row
  EXPECT_EQ(lb.TopIndex(), 4);
  lb.Clear();
  EXPECT_EQ(lb.ItemIndex(), -1);
  EXPECT_EQ(lb.TopIndex(), 0);
  EXPECT_FALSE(lb.ScrollBarVisible());

  // Held updates run the change handling once, at the end.
  Fill(lb, 10);
  lb.SetItemIndex(9);
  lb.BeginUpdate();
  for (int i = 0; i < 8; ++i) lb.DeleteItem(0);
  EXPECT_EQ(lb.ItemIndex(), 9);
  lb.EndUpdate();
  EXPECT_EQ(lb.ItemIndex(), 1);
  EXPECT_FALSE(lb.ScrollBarVisible());
}

TEST(VekListBox, PlayButtonOnlyOnTheSelectedRow) {
  TVekListBox lb;
  Fill(lb, 3);
  lb.SetItemIndex(0);
  QSignalSpy play(&lb, &TVekListBox::OnPlayClick);
  QSignalSpy click(&lb, &TVekListBox::OnClick);
  QSignalSpy dbl(&lb, &TVekListBox::OnDblClick);

  // The button's place on a row that is not selected only selects it.
  const QPoint onButton1 = lb.PlayButtonRect(1).center();
  Click(lb, onButton1);
  EXPECT_EQ(lb.ItemIndex(), 1);
  EXPECT_EQ(play.count(), 0);
  EXPECT_EQ(click.count(), 1);

  // On the selected row it plays; a double press there is no double click.
  Click(lb, onButton1);
  EXPECT_EQ(play.count(), 1);
  EXPECT_EQ(lb.ItemIndex(), 1);
  DoubleClick(lb, onButton1);
  EXPECT_EQ(dbl.count(), 0);

  // A double click on the row's text is one.
  DoubleClick(lb, QPoint(20, 1 * 22 + 10));
  EXPECT_EQ(dbl.count(), 1);
  EXPECT_EQ(lb.ItemIndex(), 1);
}

TEST(VekListBox, PressesBelowTheRowsAndWithTheRightButton) {
  TVekListBox lb;
  Fill(lb, 3);
  lb.SetItemIndex(1);
  QSignalSpy click(&lb, &TVekListBox::OnClick);
  Mouse(lb, QEvent::MouseButtonPress, {20, 90}, Qt::RightButton);
  Mouse(lb, QEvent::MouseButtonRelease, {20, 90}, Qt::RightButton);
  EXPECT_EQ(lb.ItemIndex(), 1);
  Click(lb, {20, 90});
  EXPECT_EQ(lb.ItemIndex(), 1);  // a left press below the rows changes nothing either

  // The right button selects without a click event.
  click.clear();
  Mouse(lb, QEvent::MouseButtonPress, {20, 2 * 22 + 5}, Qt::RightButton);
  Mouse(lb, QEvent::MouseButtonRelease, {20, 2 * 22 + 5}, Qt::RightButton);
  EXPECT_EQ(lb.ItemIndex(), 2);
  EXPECT_EQ(click.count(), 0);
}

TEST(VekListBox, ScrollBarPressesAndDrags) {
  TVekListBox lb;
  Fill(lb, 10);
  QSignalSpy dbl(&lb, &TVekListBox::OnDblClick);
  // A press under the thumb makes its centre jump to the mouse.
  Mouse(lb, QEvent::MouseButtonPress, {190, 90});
  EXPECT_EQ(lb.TopIndex(), 6);
  Mouse(lb, QEvent::MouseMove, {190, 50}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(lb.TopIndex(), 3);
  Mouse(lb, QEvent::MouseMove, {190, 20}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(lb.TopIndex(), 0);
  Mouse(lb, QEvent::MouseButtonRelease, {190, 20});
  Mouse(lb, QEvent::MouseMove, {190, 90}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(lb.TopIndex(), 0);  // released: the thumb no longer follows

  // Grabbing the thumb keeps the grab point under the mouse.
  Mouse(lb, QEvent::MouseButtonPress, {190, 10});
  Mouse(lb, QEvent::MouseMove, {190, 40}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(lb.TopIndex(), 3);
  Mouse(lb, QEvent::MouseButtonRelease, {190, 40});
  EXPECT_EQ(lb.ItemIndex(), -1);  // the strip never selects

  DoubleClick(lb, {190, 40});
  EXPECT_EQ(dbl.count(), 0);
}

TEST(VekListBox, KeysAtTheEndsFireNoClick) {
  TVekListBox lb;
  Fill(lb, 3);  // 4 rows would fit
  QSignalSpy click(&lb, &TVekListBox::OnClick);
  lb.SetItemIndex(0);
  EXPECT_TRUE(Key(lb, Qt::Key_Home));
  EXPECT_TRUE(Key(lb, Qt::Key_Up));
  EXPECT_TRUE(Key(lb, Qt::Key_PageUp));
  EXPECT_EQ(click.count(), 0);
  EXPECT_EQ(lb.ItemIndex(), 0);

  EXPECT_TRUE(Key(lb, Qt::Key_PageDown));
  EXPECT_EQ(lb.ItemIndex(), 2);
  EXPECT_EQ(click.count(), 1);
  EXPECT_TRUE(Key(lb, Qt::Key_Down));
  EXPECT_TRUE(Key(lb, Qt::Key_End));
  EXPECT_EQ(click.count(), 1);

  EXPECT_TRUE(Key(lb, Qt::Key_Up));
  EXPECT_EQ(lb.ItemIndex(), 1);
  EXPECT_TRUE(Key(lb, Qt::Key_Home, Qt::ShiftModifier));
  EXPECT_EQ(lb.ItemIndex(), 0);
  EXPECT_EQ(click.count(), 3);

  // With Ctrl or Alt held, or for other keys, the list does nothing.
  EXPECT_FALSE(Key(lb, Qt::Key_Down, Qt::ControlModifier));
  EXPECT_FALSE(Key(lb, Qt::Key_End, Qt::AltModifier));
  EXPECT_FALSE(Key(lb, Qt::Key_A));
  EXPECT_EQ(lb.ItemIndex(), 0);
  EXPECT_EQ(click.count(), 3);

  // A key-down handler that takes the key stops the list's own handling.
  QObject::connect(&lb, &TVekListBox::OnKeyDown, [](QKeyEvent* e) {
    if (e->key() == Qt::Key_End) e->accept();
  });
  EXPECT_TRUE(Key(lb, Qt::Key_End));
  EXPECT_EQ(lb.ItemIndex(), 0);

  TVekListBox empty;
  QSignalSpy none(&empty, &TVekListBox::OnClick);
  Key(empty, Qt::Key_Down);
  Key(empty, Qt::Key_End);
  EXPECT_EQ(empty.ItemIndex(), -1);
  EXPECT_EQ(none.count(), 0);
}

TEST(VekListBox, WheelScrollsThreeRows) {
  TVekListBox fits;
  Fill(fits, 4);
  Wheel(fits, -120);
  EXPECT_EQ(fits.TopIndex(), 0);

  TVekListBox lb;
  Fill(lb, 20);
  Wheel(lb, -120);
  EXPECT_EQ(lb.TopIndex(), 3);
  Wheel(lb, -1);  // any size of turn
  EXPECT_EQ(lb.TopIndex(), 6);
  Wheel(lb, 600);
  EXPECT_EQ(lb.TopIndex(), 3);
  for (int i = 0; i < 10; ++i) Wheel(lb, -120);
  EXPECT_EQ(lb.TopIndex(), 16);
  EXPECT_EQ(lb.ItemIndex(), -1);  // the wheel never selects
}

TEST(VekListBox, PaintsRowsButtonAndScrollBarInTheirColours) {
  TVekListBox lb;
  QPalette p = lb.palette();
  p.setColor(QPalette::Base, QColor(0x1B, 0x23, 0x3C));
  p.setColor(QPalette::Text, QColor(0xF0, 0xF2, 0xF9));
  lb.setPalette(p);
  Fill(lb, 10);
  lb.SetItemIndex(1);
  const QImage img = lb.grab().toImage();
  const QColor selected(0x30, 0x60, 0xA0);
  EXPECT_EQ(img.pixelColor(1, 1), QColor(0x1B, 0x23, 0x3C));      // an ordinary row
  EXPECT_EQ(img.pixelColor(1, 22 + 1), selected);                   // the selected row
  const QRect button = lb.PlayButtonRect(1);
  EXPECT_EQ(img.pixelColor(button.left() + 2, button.center().y()), QColor(Qt::white));
  EXPECT_EQ(img.pixelColor(button.center()), selected);            // the play symbol
  EXPECT_EQ(img.pixelColor(199, 99), QColor(0x20, 0x28, 0x30));    // the strip
  EXPECT_EQ(img.pixelColor(187, 20), QColor(0x98, 0xA8, 0xB8));    // the thumb
}
