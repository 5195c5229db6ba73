// The first showing fits the 764-pixel design into the monitor's work area.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <map>

#include "app/anchors.h"
#include "app/mainwindow.h"
#include "common/i18n.h"
#include "tests/support/testenv.h"

using namespace vek;

TEST(HeightFit, FittedHeightAndProportionalTops) {
  // D = 764, frame 40, margin 12.
  EXPECT_EQ(FittedClientHeight(764, 1040, 40, 12), 764);  // tall screen: the design height
  EXPECT_EQ(FittedClientHeight(764, 700, 40, 12), 648);
  struct Case {
    int top, fitted, expected;
  } cases[] = {
      {100, 648, 74},  // 100 * (476 - 116 - 36) / 440 = 73.64
      {0, 648, 0},
      {440, 648, 324},
      {55, 720, 50},   // 55 * 396 / 440 = 49.5: halves to even
      {165, 720, 148}, // 165 * 396 / 440 = 148.5: halves to even
      {52, 764, 52},   // no shrink: unchanged
      {300, 360, 25},  // factor 476 - 404 - 36 = 36: 300 * 36 / 440 = 24.55
      {300, 300, 0},   // factor would be negative: kept at 0, not above the panel
      {300, 100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProportionalTop(c.top, 476, 764, c.fitted, 36), c.expected)
        << c.top << " at " << c.fitted;
}

TEST(HeightFit, ShortWorkAreaShrinksTheWindowOnceAndMovesTheAudioControls) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect work = screen->availableGeometry();
  if (work.height() - 40 - 12 >= kDesignHeight) GTEST_SKIP() << "the work area holds the design";
  vektest::ScopedEnv lang("LC_ALL", "it_IT.UTF-8");
  TFMain w;
  std::map<QWidget*, int> tops;
  for (QWidget* c : w.pnlAudio->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    tops[c] = c->y();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const int frame = std::max(w.frameGeometry().height() - w.height(), 40);
  const int f = FittedClientHeight(kDesignHeight, work.height(), frame, 12);
  EXPECT_EQ(w.height(), f);
  EXPECT_EQ(w.minimumHeight(), f);
  for (auto [c, top] : tops)
    EXPECT_EQ(c->y(), ProportionalTop(top, 476, 764, f, 36)) << c->objectName().toStdString();
  // The anchors carried the panels along with the shorter window.
  EXPECT_EQ(w.pnlAudio->height(), 476 - (764 - f));
  EXPECT_EQ(w.pnlPlayer->y(), 664 - (764 - f));
  EXPECT_EQ(w.pnlHeader->y(), 10);
  // A second showing with the changed height fits nothing again.
  std::map<QWidget*, int> fitted;
  for (auto [c, top] : tops) fitted[c] = c->y();
  w.hide();
  w.show();
  EXPECT_EQ(w.height(), f);
  for (auto [c, y] : fitted) EXPECT_EQ(c->y(), y);
  SetUiLanguage(ulIT);
}

TEST(Anchors, BoundsFollowTheAnchoredSides) {
  const QRect r(10, 20, 100, 50);
  const QSize from(400, 300), to(500, 260);  // 100 wider, 40 shorter
  struct Case {
    unsigned anchors;
    QRect expected;
  } cases[] = {
      {akTopLeft, {10, 20, 100, 50}},
      {akLeftTopRight, {10, 20, 200, 50}},
      {akTopRight, {110, 20, 100, 50}},
      {akAll, {10, 20, 200, 10}},
      {akTopRightBottom, {110, 20, 100, 10}},
      {akLeftRightBottom, {10, -20, 200, 50}},
      {0, {60, 0, 100, 50}},  // no anchors: centred
  };
  for (const Case& c : cases)
    EXPECT_EQ(AnchoredBounds(r, from, to, c.anchors), c.expected) << c.anchors;
  // A stretched control never gets a negative size.
  EXPECT_EQ(AnchoredBounds(r, from, QSize(400, 200), akAll).height(), 0);
}

TEST(Anchors, CodeMovingAControlRebasesIt) {
  QWidget parent;
  parent.resize(400, 300);
  QWidget child(&parent);
  SetAnchoredBounds(&child, 10, 20, 100, 50, akTopRight);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  child.move(30, 40);  // moved by code: the new place is anchored
  parent.resize(450, 300);
  EXPECT_EQ(child.geometry(), QRect(80, 40, 100, 50));
}

TEST(SecondaryMonitor, FirstMonitorThatIsNotThePrimary) {
  struct Case {
    int count, primary, expected;
  } cases[] = {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {3, 1, 0}, {3, 0, 1}, {0, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(SecondaryMonitorIndex(c.count, c.primary), c.expected) << c.count << "/" << c.primary;
}
