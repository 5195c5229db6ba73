// The window on the real X11 platform of the harness's Xvfb: started,
// switched to English and back, closed. The test program runs itself again
// as a child on the xcb platform, because a process picks its platform once.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>

#include "app/mainwindow.h"
#include "common/i18n.h"
#include "tests/app/apptest.h"
#include "tests/support/x11child.h"

using namespace vek;

TEST(OnX11, StartsSwitchesLanguageAndCloses) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  vektest::RunSelfOnX11("X11Child.WindowLifeCycle", "VEK_X11_CHILD");
}

// Runs only as the child of the test above.
TEST(X11Child, WindowLifeCycle) {
  if (!std::getenv("VEK_X11_CHILD")) GTEST_SKIP() << "runs as the child of OnX11";
  ASSERT_EQ(QGuiApplication::platformName().toStdString(), "xcb");
  auto* w = new TFMain;
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 20000));
  QTest::qWait(200);
  EXPECT_EQ(w->lblPlayerStatus->text().toStdString(),
            "Pronto · FluidSynth si inizializza alla riproduzione");
  const int screens = int(QGuiApplication::screens().size());
  EXPECT_EQ(w->btnMirrorMain->isVisible(), screens >= 2);
  EXPECT_EQ(SecondaryMonitorIndex(), screens >= 2 ? 1 : 0);
  if (const char* shot = std::getenv("VEK_SCREENSHOT"))
    w->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot));

  w->cbLanguage->setCurrentIndex(2);
  Q_EMIT w->cbLanguage->activated(2);
  EXPECT_EQ(w->lblTopStatus->text().toStdString(), "Audio engine: idle");
  if (const char* shot = std::getenv("VEK_SCREENSHOT_EN")) {
    QTest::qWait(200);
    w->screen()->grabWindow(0).save(QString::fromLocal8Bit(shot));
  }
  w->cbLanguage->setCurrentIndex(1);
  Q_EMIT w->cbLanguage->activated(1);
  EXPECT_EQ(w->lblTopStatus->text().toStdString(), "Motore audio: in attesa");

  EXPECT_TRUE(w->close());
  delete w;
  const std::string maps = vektest::MappedLibraries();
  EXPECT_EQ(maps.find("libfluidsynth"), std::string::npos);
  EXPECT_EQ(maps.find("libgstreamer"), std::string::npos);
}
