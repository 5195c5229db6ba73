// The main window's first showing under a real window manager: the whole
// frame, title bar included, is centred in the work area, and centred again
// when the manager changes the frame afterwards, unless the user moved the
// window. Each case starts its own Xvfb of the given size with openbox on it
// (the harness's display has no window manager, and other tests share it),
// then runs the window in a child process on that display.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QVector>
#include <QWindow>
#include <QtTest/QTest>

#include "app/mainwindow.h"
#include "tests/support/testenv.h"
#include "tests/support/x11child.h"

using namespace vek;

namespace {

// Every wait below ends as soon as what it waits for holds. Four displays
// starting at once on two busy cores can take many seconds, so the bound only
// stops a real hang: no verdict rests on how fast the machine is.
constexpr int kHangMs = 180000;

// Runs a short X tool on the given display; answers whether it succeeded.
bool RunX(const QString& display, const QString& program, const QStringList& args,
          QString* output = nullptr) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForFinished(kHangMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return false;
  if (output) *output = QString::fromLocal8Bit(p.readAllStandardOutput());
  return true;
}

// The output of a short X tool run on the given display ("" when it failed).
QString RunTool(const QString& display, const QString& program, const QStringList& args) {
  QString output;
  return RunX(display, program, args, &output) ? output : QString();
}

// A private X server with openbox managing it.
class TManagedDisplay {
 public:
  explicit TManagedDisplay(const QString& size) {
    // Xvfb picks a free display number itself and writes it to stdout. It
    // must not reset when its last client leaves: a check below that came
    // and went before openbox had connected reset the server under the
    // starting manager, which then died.
    xvfb_.start("Xvfb", {"-displayfd", "1", "-noreset", "-screen", "0", size + "x24", "-nolisten",
                         "tcp"});
    if (!xvfb_.waitForStarted(kHangMs)) return;
    const QDeadlineTimer hang(kHangMs);
    QString number;
    while (!number.contains('\n') && xvfb_.state() == QProcess::Running && !hang.hasExpired()) {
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
    if (!wm_.waitForStarted(kHangMs)) return;
    // The manager is ready once it names its check window on the root; the
    // pause between looks also notices a manager that died.
    while (wm_.state() == QProcess::Running && !hang.hasExpired()) {
      ready_ = RunTool(display_, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
      if (ready_ || wm_.waitForFinished(50)) break;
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

// The server's own account of a top-level window: its client area and the
// frame the manager drew around it (Qt reports a move as soon as it asks for
// it; the server and the manager apply it a moment later).
struct TServerFrame {
  QRect Client, Frame;
  QMargins Margins;
  bool Read = false;
};

TServerFrame ServerFrame(const QWidget* w) {
  const QString display = qEnvironmentVariable("DISPLAY");
  const QString id = QString::number(w->windowHandle()->winId());
  const QString info = RunTool(display, "xwininfo", {"-id", id});
  const QString extents = RunTool(display, "xprop", {"-id", id, "_NET_FRAME_EXTENTS"});
  const auto m = QRegularExpression("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)").match(extents);
  TServerFrame f;
  if (!m.hasMatch() || Field(info, "Width") == INT32_MIN) return f;
  // _NET_FRAME_EXTENTS lists left, right, top, bottom.
  f.Margins = QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
                       m.captured(4).toInt());
  f.Client = QRect(Field(info, "Absolute upper-left X"), Field(info, "Absolute upper-left Y"),
                   Field(info, "Width"), Field(info, "Height"));
  f.Frame = f.Client.marginsAdded(f.Margins);
  f.Read = true;
  return f;
}

bool Centred(const TServerFrame& f, const QRect& work) {
  return f.Read && f.Frame.topLeft() == CentredFramePos(work, f.Frame.size());
}

std::string Describe(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// Counts the exposures and configures a window receives, by the frame
// margins the window reads at each.
class TTellings : public QObject {
 public:
  explicit TTellings(QWindow* window) : window_(window) { window_->installEventFilter(this); }
  ~TTellings() override { window_->removeEventFilter(this); }
  int WithMargins(const QMargins& m) const { return int(seen_.count(m)); }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    const auto type = e->type();
    if (type == QEvent::Expose || type == QEvent::Move || type == QEvent::Resize)
      seen_.push_back(window_->frameMargins());
    return false;
  }

 private:
  QWindow* window_;
  QVector<QMargins> seen_;
};

// Shows the main window and waits for the server to show its frame centred.
TServerFrame ShowCentred(TFMain* w) {
  w->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(w, kHangMs));
  const QRect work = w->screen()->availableGeometry();
  TServerFrame f;
  (void)QTest::qWaitFor([&] { return Centred(f = ServerFrame(w), work); }, kHangMs);
  return f;  // the caller's checks say what was seen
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
    vektest::RunSelfOnX11("WindowManagerChild.FrameCentred", "VEK_WM_CHILD");
  }
}

// Runs only as the child of the test above.
TEST(WindowManagerChild, FrameCentred) {
  if (!std::getenv("VEK_WM_CHILD")) GTEST_SKIP() << "runs as the child of WindowManager";
  auto* w = new TFMain;
  const TServerFrame f = ShowCentred(w);
  const QRect work = w->screen()->availableGeometry();
  EXPECT_GT(f.Margins.top(), 0) << "the manager drew no title bar";
  EXPECT_TRUE(work.contains(f.Frame)) << Describe(f.Frame);
  EXPECT_TRUE(Centred(f, work)) << Describe(f.Frame);
  EXPECT_LE(f.Client.height(), kDesignHeight);
  delete w;
}

TEST(WindowManager, ChangedFrameIsCentredAgainUnlessTheUserMovedTheWindow) {
  TManagedDisplay display{"1280x800"};
  ASSERT_TRUE(display.Ready()) << "Xvfb with openbox did not start";
  vektest::ScopedEnv env("DISPLAY", display.Display().toLocal8Bit().constData());
  for (const char* moved : {"0", "1"}) {
    SCOPED_TRACE(std::string("moved by the user: ") + moved);
    vektest::ScopedEnv move("VEK_WM_USER_MOVE", moved);
    vektest::RunSelfOnX11("WindowManagerChild.FrameChanged", "VEK_WM_CHILD");
  }
}

// Runs only as the child of the test above. After the first showing the user
// may move the window; then the manager changes the frame.
TEST(WindowManagerChild, FrameChanged) {
  if (!std::getenv("VEK_WM_CHILD")) GTEST_SKIP() << "runs as the child of WindowManager";
  const bool moved = qEnvironmentVariable("VEK_WM_USER_MOVE") == "1";
  const QString display = qEnvironmentVariable("DISPLAY");
  auto* w = new TFMain;
  const TServerFrame first = ShowCentred(w);
  ASSERT_TRUE(first.Read && first.Margins.top() > 0) << "the manager drew no title bar";
  const QRect work = w->screen()->availableGeometry();
  const QString id = QString::number(w->windowHandle()->winId());

  TServerFrame before = first;
  if (moved) {
    // Another client moves the window, as a user does with a pager or a
    // tool; the window only sees that it stands elsewhere.
    const QPoint to = first.Client.topLeft() + QPoint(-60, 90);
    ASSERT_TRUE(RunX(display, "xdotool",
                     {"windowmove", id, QString::number(to.x()), QString::number(to.y())}));
    const bool elsewhere = QTest::qWaitFor(
        [&] {
          before = ServerFrame(w);
          return before.Read && before.Client.topLeft() != first.Client.topLeft() &&
                 w->geometry() == before.Client;
        },
        kHangMs);
    ASSERT_TRUE(elsewhere) << "the window was not moved: " << Describe(before.Client);
  }

  // The window asks the manager for no frame at all; the native
  // window stays mapped where it is, and the manager draws the new frame.
  w->windowHandle()->setFlags(w->windowHandle()->flags() | Qt::FramelessWindowHint);
  TServerFrame after;
  const auto frameChanged = [&] {
    after = ServerFrame(w);
    return after.Read && after.Margins != before.Margins;
  };
  if (!moved) {
    (void)QTest::qWaitFor([&] { return frameChanged() && Centred(after, work); }, kHangMs);
    EXPECT_NE(after.Margins, first.Margins) << "the manager kept its frame";
    EXPECT_TRUE(Centred(after, work)) << Describe(after.Frame);
  } else {
    // The window hears of a new frame through an exposure or a configure.
    // Filters run newest first: once this one has seen such an event with
    // the new frame, the window has handled it too, and a centring would
    // already have asked for another place.
    TTellings told(w->windowHandle());
    const bool seen = QTest::qWaitFor(
        [&] { return frameChanged() && told.WithMargins(after.Margins) > 0; }, kHangMs);
    ASSERT_TRUE(seen) << "the window never heard of the new frame";
    EXPECT_EQ(w->geometry().topLeft(), before.Client.topLeft());
    EXPECT_EQ(ServerFrame(w).Client.topLeft(), before.Client.topLeft());
    EXPECT_FALSE(Centred(ServerFrame(w), work));
  }
  delete w;
}
