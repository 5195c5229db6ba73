// Smoke test on a real X server with two screens (the harness's Xvfb): the
// windows are placed on the second screen and the Mirror docks. The test
// program runs under the offscreen platform, so the checks run in a child
// process of the same program on the xcb platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>
#include <cstdlib>

#include "app/textwindows.h"

using namespace vek;

namespace {

constexpr const char* kChildVar = "VEK_XCB_SMOKE_CHILD";

void RunChecks() {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const TQtScreenProvider screens;
  const TMonitorList monitors = screens.Monitors();
  ASSERT_EQ(monitors.WorkAreas.size(), 2u) << "the harness starts Xvfb with two screens";
  const int secondary = SecondaryMonitorIndex(monitors);
  ASSERT_NE(secondary, monitors.Primary);
  QScreen* second = QGuiApplication::screens()[secondary];

  QWidget owner;
  owner.resize(800, 600);
  auto* panel = new QWidget(&owner);
  panel->setGeometry(10, 10, 300, 400);
  auto* button = new QPushButton(&owner);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 20000));

  TTextWindows windows({&owner, button, panel}, screens);
  EXPECT_EQ(windows.MonitorCount(), 2);
  EXPECT_FALSE(windows.SingleMonitor());

  TTextDisplayForm* text = windows.TextWindow();
  windows.btnMirrorMainClick();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(text, 20000));
  EXPECT_EQ(text->screen(), second);
  EXPECT_EQ(text->size(), MonitorBounds(monitors.WorkAreas[size_t(secondary)], false).size());
  EXPECT_FALSE(button->isHidden());
  EXPECT_TRUE(windows.MirrorWindow()->IsDocked());

  windows.btnMirrorClick();
  EXPECT_TRUE(windows.MirrorWindow()->isVisible());
  EXPECT_EQ(windows.MirrorWindow()->geometry(), panel->rect());

  text->SetKaraokeText("uno\ndue tre\nquattro", 4, 3, true);
  const QImage img = text->Karaoke()->grab().toImage();
  EXPECT_FALSE(img.isNull());

  windows.MonitorWatchTimer();  // same count: the window stays
  EXPECT_TRUE(text->isVisible());
  windows.btnMirrorMainClick();
  EXPECT_TRUE(text->isHidden());
}

}  // namespace

TEST(XcbSmoke, WindowsOnTheSecondScreen) {
  if (std::getenv(kChildVar)) {
    RunChecks();
    return;
  }
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert(kChildVar, "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=XcbSmoke.WindowsOnTheSecondScreen"});
  ASSERT_TRUE(child.waitForFinished(900000));
  const QByteArray out = child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
