// The main window's first showing under a real window manager: the whole
// frame, title bar included, is centred in the work area. Each case starts
// its own Xvfb of the given size with openbox on it (the harness's display
// has no window manager, and other tests share it), then runs the window in
// a child process on that display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QtTest/QTest>

#include "app/mainwindow.h"
#include "tests/support/testenv.h"
#include "tests/support/x11child.h"

using namespace vek;

namespace {

// The output of a short X tool run on the given display ("" when it failed).
QString RunTool(const QString& display, const QString& program, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// A private X server with openbox managing it.
class TManagedDisplay {
 public:
  explicit TManagedDisplay(const QString& size) {
    // Xvfb picks a free display number itself and writes it to stdout.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"});
    if (!xvfb_.waitForStarted(10000)) return;
    QString number;
    for (int i = 0; i < 200 && !number.contains('\n'); ++i) {
      xvfb_.waitForReadyRead(100);
      number += QString::fromLocal8Bit(xvfb_.readAllStandardOutput());
    }
    if (!number.contains('\n')) return;
    display_ = ":" + number.trimmed();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    wm_.setProcessEnvironment(env);
    wm_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm_.start("openbox", QStringList());
    if (!wm_.waitForStarted(10000)) return;
    // The manager is ready once it names its check window on the root.
    for (int i = 0; i < 200 && !ready_; ++i) {
      ready_ = RunTool(display_, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                   .contains("window id");
      if (!ready_) QThread::msleep(50);
    }
  }
  ~TManagedDisplay() {
    for (QProcess* p : {&wm_, &xvfb_}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
      p->waitForFinished(5000);
    }
  }
  bool Ready() const { return ready_; }
  const QString& Display() const { return display_; }

 private:
  QProcess xvfb_, wm_;
  QString display_;
  bool ready_ = false;
};

int Field(const QString& text, const QString& name) {
  const auto m = QRegularExpression(QRegularExpression::escape(name) + ":\\s*(-?\\d+)").match(text);
  return m.hasMatch() ? m.captured(1).toInt() : INT32_MIN;
}

}  // namespace

TEST(CentredFrame, CentresTheFrameAndKeepsTheTitleBarOnTheWorkArea) {
  struct Case {
    QRect work;
    QSize frame;
    QPoint expected;
  } cases[] = {
      {{0, 0, 1280, 800}, {1002, 773}, {139, 13}},
      {{0, 0, 1366, 768}, {1002, 741}, {182, 13}},
      {{0, 24, 1280, 776}, {1002, 789}, {139, 24}},  // taller than the work area: top stays
      {{1280, 0, 1024, 768}, {1002, 789}, {1291, 0}},
      {{0, 0, 800, 600}, {1002, 773}, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CentredFramePos(c.work, c.frame), c.expected) << c.work.width() << "x" << c.work.height();
}

TEST(WindowManager, FirstShowingCentresTheWholeFrame) {
  // 1280x800 is shorter than the design height and its frame: the window is
  // fitted; 1280x1024 holds it as designed.
  for (const char* size : {"1280x800", "1280x1024"}) {
    SCOPED_TRACE(size);
    TManagedDisplay display{QString::fromLatin1(size)};
    ASSERT_TRUE(display.Ready()) << "Xvfb with openbox did not start";
    vektest::ScopedEnv env("DISPLAY", display.Display().toLocal8Bit().constData());
    vektest::RunSelfOnX11("WindowManagerChild.FrameCentred", "VEK_WM_CHILD", 120000);
  }
}

// Runs only as the child of the test above.
TEST(WindowManagerChild, FrameCentred) {
  if (!std::getenv("VEK_WM_CHILD")) GTEST_SKIP() << "runs as the child of WindowManager";
  auto* w = new TFMain;
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w, 20000));
  const QRect work = w->screen()->availableGeometry();
  // The move after the manager framed the window arrives as a configure.
  const bool placed = QTest::qWaitFor(
      [&] { return w->frameGeometry().topLeft() == CentredFramePos(work, w->frameGeometry().size()); },
      60000);
  EXPECT_TRUE(placed);

  // The server's own account: the client area and the frame the manager drew.
  // Qt reports a move as soon as it asks for it; the server and the manager
  // apply it a moment later (longer on a loaded machine), so the test waits
  // for their account to show the window placed, bounded only against a hang.
  const QString id = QString::number(w->windowHandle()->winId());
  QRect client, frame;
  int top = 0;
  const auto serverFrame = [&] {
    const QString info = RunTool(qEnvironmentVariable("DISPLAY"), "xwininfo", {"-id", id});
    const QString extents =
        RunTool(qEnvironmentVariable("DISPLAY"), "xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
    const auto m = QRegularExpression("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)").match(extents);
    if (!m.hasMatch()) return false;
    const int left = m.captured(1).toInt(), right = m.captured(2).toInt(),
              bottom = m.captured(4).toInt();
    top = m.captured(3).toInt();
    client = QRect(Field(info, "Absolute upper-left X"), Field(info, "Absolute upper-left Y"),
                   Field(info, "Width"), Field(info, "Height"));
    frame = client.adjusted(-left, -top, right, bottom);
    return frame.topLeft() == CentredFramePos(work, frame.size());
  };
  (void)QTest::qWaitFor(serverFrame, 60000);  // the checks below say what was seen
  EXPECT_GT(top, 0) << "the manager drew no title bar";
  EXPECT_TRUE(work.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                    << frame.height();
  EXPECT_EQ(frame.topLeft(), CentredFramePos(work, frame.size()));
  EXPECT_LE(client.height(), kDesignHeight);
  delete w;
}
