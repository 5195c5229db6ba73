// The update check: the version file, the comparison, and the whole check
// with the real curl against a local server (no test reaches the network).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "app/popup.h"
#include "app/update.h"
#include "tests/support/qtwait.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;
using vektest::TempDir;

// The rows fix the order of choice: a linux key, in upper or lower case, wins over a bare version
// line wherever it stands, even with an empty value; without that key the first bare line answers.
// Lines end at LF, CRLF or a lone CR, a leading byte order mark is dropped, and the key ends at
// the first equals sign, so " Linux=1.9=2" gives "1.9=2".
TEST(ParseVersionFile, Table) {
  struct Case {
    const char* text;
    // Empty when the file names no version for this platform, as with the mac and windows keys
    // alone.
    const char* expected;
  } cases[] = {
      {"# versions\nwindows=2.0.0.0\nlinux = 1.2.0.0\n", "1.2.0.0"},
      {"1.3", "1.3"},
      {"linux=\n9.9\n", ""},  // an empty value answers at once, without fallback
      {"9.9\nlinux=\n", ""},
      {"# versions\r\nwindows=2.0.0.0\r\nLINUX = 1.4.0.0\r\n", "1.4.0.0"},
      {"\xEF\xBB\xBF" "1.5.0.0\n", "1.5.0.0"},
      {"\xEF\xBB\xBFlinux=1.6\n", "1.6"},
      {"1.7\rlinux=1.8\r", "1.8"},
      {"\n\n   \n# only comments\n", ""},
      {"", ""},
      {"  1.0.2  \nlinux2=3.0\n", "1.0.2"},
      {"mac=4.0\nwindows=3.0\n", ""},
      {" Linux=1.9=2\n", "1.9=2"},
      {"#linux=5.0\n2.0\n", "2.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionFile(c.text), c.expected) << c.text;
}

// Parts are compared as numbers from the left, and a missing or empty part counts as 0: "1.10"
// beats "1.9" because 10 > 9, and "1..2" equals "1.0.2".
TEST(CompareVersions, Table) {
  struct Case {
    const char *a, *b;
    // The exact result, not just its sign: 1, 0 or -1.
    int expected;
  } cases[] = {
      {"1.10", "1.9", 1},
      {"2", "1.9.9.9", 1},
      {"1.0", "1.0.0.0", 0},
      {"1.3b", "1.0", 0},  // a part that is not a number counts as 0
      {"1.0.1.1", "1.0.1.1", 0},
      {"1.0.1", "1.0.1.1", -1},
      {"1.0.2", "1.0.1.1", 1},
      {" 1 . 2 ", "1.2", 0},
      {"1..2", "1.0.2", 0},
      {"", "0", 0},
      {"+3", "3", 0},
      {"-1", "0", -1},
      {"++3", "0", 0},
      {"0x10", "0", 0},
      // Parts from the network never overflow the answer.
      {"2147483647", "-2147483648", 1},
      {"-2147483648", "2147483647", -1},
      {"2147483648", "0", 0},  // beyond 32 bits: not a valid number
      {"99999999999999999999999", "1", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the answer, so a row also covers the opposite order.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

namespace {

// A local HTTP server that answers the version file as told, or never.
class TVersionServer {
 public:
  // Silent accepts the connection and reads the request but leaves the socket open without a
  // reply, so the client has to time out by itself.
  enum TMode { Serve, NotFound, Silent };
  TVersionServer(TMode mode, std::string body = {}) : mode_(mode), body_(std::move(body)) {
    // Port 0 lets the system pick a free port, which Address() reads back, so tests running side
    // by side do not collide.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      // The sockets are children of server_ and go away with it.
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        sockets_.emplace_back(s);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Answer(s); });
      }
    });
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
  // The raw bytes of the requests, gathered over all connections; the tests make a new server for
  // each check so that one request does not mix with the next.
  std::string Requested;

 private:
  void Answer(QTcpSocket* s) {
    Requested += s->readAll().toStdString();
    // A request may arrive in several pieces; the blank line marks the end of its headers, and
    // until then nothing is answered.
    if (mode_ == Silent || Requested.find("\r\n\r\n") == std::string::npos) return;
    const std::string status = mode_ == Serve ? "200 OK" : "404 Not Found";
    const std::string body = mode_ == Serve ? body_ : "not here";
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\n" +
                              "Content-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    s->write(reply.data(), qint64(reply.size()));
    // Closes only after the pending reply has been written, so the client gets the full body.
    s->disconnectFromHost();
  }
  TMode mode_;
  std::string body_;
  QTcpServer server_;
  std::vector<QPointer<QTcpSocket>> sockets_;
};

// The real curl first on PATH (the harness puts a failing stub there).
std::string RealCurlPath() {
  const char* old = std::getenv("PATH");
  // The colon is added only with an old PATH behind it, because an empty entry at the end would
  // mean the current directory.
  return std::string("/usr/bin:/bin") + (old ? ":" + std::string(old) : "");
}

// Offered is what OnFinished reports and Offer is what OnOffer received, so a test can check that
// the two agree.
struct TCheckResult {
  bool Finished = false;
  bool Offered = false;
  std::vector<std::string> Offer;  // latest, installed, address
};

// Runs one check; offers are recorded, not shown.
void RunCheck(const std::string& server, const std::string& installed, TCheckResult& r) {
  QObject owner;
  auto* check = new TThreadControlloVersione(&owner, installed, server);
  check->OnOffer = [&r](const std::string& l, const std::string& i, const std::string& a) {
    r.Offer = {l, i, a};
  };
  check->OnFinished = [&r](bool offered) {
    r.Finished = true;
    r.Offered = offered;
  };
  check->Start();
  // On a timeout the ASSERT records the failure but leaves only this helper; the calling test goes
  // on with r as it stands.
  ASSERT_TRUE(vektest::WaitUntil([&] { return r.Finished; }, 60000));
  QTest::qWait(50);  // lets the queued offer run
}

void WriteScript(const std::string& path, const std::string& body) {
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // it is made executable and run. An existing script is overwritten.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

}  // namespace

TEST(UpdateCheck, NewerVersionIsOfferedWithTheDownloadPage) {
  ScopedEnv path("PATH", RealCurlPath().c_str());
  TVersionServer server(TVersionServer::Serve, "# vek\r\nwindows=7.0\r\nlinux=1.2.0.0\r\n");
  TCheckResult r;
  RunCheck(server.Address(), "1.0.0.0", r);
  EXPECT_TRUE(r.Offered);
  EXPECT_EQ(r.Offer, (std::vector<std::string>{"1.2.0.0", "1.0.0.0",
                                               server.Address() + "/download-kiv/"}));
  // The space after the path belongs to the request line and proves that nothing, such as a query,
  // follows the file name.
  EXPECT_NE(server.Requested.find("GET /download-kiv/version.txt "), std::string::npos);
}

TEST(UpdateCheck, SameOrOlderVersionAndServerErrorsStaySilent) {
  ScopedEnv path("PATH", RealCurlPath().c_str());
  struct Case {
    TVersionServer::TMode mode;
    const char* body;
  } cases[] = {{TVersionServer::Serve, "linux=1.0.1.1\n"},
               {TVersionServer::Serve, "1.0.1\n"},
               {TVersionServer::Serve, "linux=\n9.9\n"},
               {TVersionServer::Serve, ""},
               {TVersionServer::NotFound, ""}};
  for (const Case& c : cases) {
    TVersionServer server(c.mode, c.body);
    TCheckResult r;
    RunCheck(server.Address(), "1.0.1.1", r);
    EXPECT_FALSE(r.Offered) << c.body;
    EXPECT_TRUE(r.Offer.empty()) << c.body;
  }
}

TEST(UpdateCheck, ServerThatNeverAnswersEndsSilently) {
  ScopedEnv path("PATH", RealCurlPath().c_str());
  TVersionServer server(TVersionServer::Silent);
  TCheckResult r;
  RunCheck(server.Address(), "1.0.0.0", r);  // curl gives up after its 5 seconds
  EXPECT_FALSE(r.Offered);
  // Shows that curl did reach the server, so the silence comes from the missing answer and not
  // from a curl that never started.
  EXPECT_FALSE(server.Requested.empty());
}

TEST(UpdateCheck, NoCurlOnPathOrAFailingCurlStaysSilent) {
  TempDir dir;
  {
    // The directory is still empty, so no curl can be found.
    ScopedEnv path("PATH", dir.path().c_str());
    TCheckResult r;
    RunCheck("http://127.0.0.1:9", "1.0.0.0", r);
    EXPECT_FALSE(r.Offered);
  }
  // A curl that prints a newer version but fails.
  WriteScript(dir.File("curl"), "echo 9.0\nexit 22\n");
  ScopedEnv path("PATH", dir.path().c_str());
  TCheckResult r;
  RunCheck("http://127.0.0.1:9", "1.0.0.0", r);
  EXPECT_FALSE(r.Offered);
}

TEST(UpdateCheck, CurlGetsTheDesignedArgumentsAndOutputIsCapped) {
  TempDir dir;
  const std::string args = dir.File("args.txt");
  // Writes the arguments one per line. With PATH cut down to this directory, a script can use just
  // shell builtins and absolute paths.
  WriteScript(dir.File("curl"), "printf '%s\\n' \"$@\" > '" + args + "'\necho 3.0\n");
  {
    ScopedEnv path("PATH", dir.path().c_str());
    TCheckResult r;
    RunCheck("https://update.test", "2.0", r);
    EXPECT_TRUE(r.Offered);
  }
  std::ifstream in(args);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "--silent\n--fail\n--max-time\n5\nhttps://update.test/download-kiv/version.txt\n");

  // A server that sends far more than any version file is not believed.
  ScopedEnv path("PATH", dir.path().c_str());
  for (int bytes : {1000, 300000}) {
    // The version stands on a line of its own before the filler, so it would be offered at either
    // size; the amount of output alone makes the difference.
    WriteScript(dir.File("curl"), "echo 3.0\n/usr/bin/head -c " + std::to_string(bytes) +
                                      " /dev/zero | /usr/bin/tr '\\0' 'x'\n");
    TCheckResult r;
    RunCheck("https://update.test", "2.0", r);
    EXPECT_EQ(r.Offered, bytes < TThreadControlloVersione::kMaxOutputBytes) << bytes;
  }
}

// The owner going away ends the check with its curl; nothing is shown.
TEST(UpdateCheck, OwnerDestroyedWhileCurlRuns) {
  TempDir dir;
  const std::string pidFile = dir.File("pid");
  // exec puts sleep in the shell's place under the same process id, so the id in the file is that
  // of the process the check has to end.
  WriteScript(dir.File("curl"), "echo $$ > '" + pidFile + "'\nexec /bin/sleep 30\n");
  ScopedEnv path("PATH", dir.path().c_str());
  // Declared before owner because the callbacks hold references to them.
  bool finished = false, offered = false;
  auto owner = std::make_unique<QObject>();
  auto* check = new TThreadControlloVersione(owner.get(), "1.0", "https://update.test");
  QPointer<TThreadControlloVersione> alive = check;
  check->OnOffer = [&offered](const std::string&, const std::string&, const std::string&) {
    offered = true;
  };
  check->OnFinished = [&finished](bool) { finished = true; };
  check->Start();
  // The redirection creates the file before the id is written, so the wait also needs a first
  // character to be readable.
  ASSERT_TRUE(vektest::WaitUntil(
      [&] { return std::ifstream(pidFile).good() && std::ifstream(pidFile).peek() != EOF; }, 30000));
  int pid = 0;
  std::ifstream(pidFile) >> pid;
  // A pid of 0 would make the later kill address the test's own process group and succeed. Signal
  // 0 sends nothing and just tells whether the process exists.
  ASSERT_GT(pid, 0);
  // The check is destroyed within this call, which is why alive is tested before the event loop
  // runs again.
  owner.reset();
  EXPECT_TRUE(alive.isNull());
  // Gives callbacks still in the queue a chance to arrive, so that the two flags prove something.
  QTest::qWait(100);
  EXPECT_FALSE(finished);
  EXPECT_FALSE(offered);
  // The process is gone (reaped by its QProcess, so no zombie either).
  EXPECT_NE(kill(pid, 0), 0);
}

// The offer as the user sees it: the server's text is shown as plain text
// and never read as a format; No opens nothing.
TEST(UpdateCheck, OfferShowsServerTextLiterallyAndAnswersNo) {
  std::string shown;
  bool clicked = false;
  // ShowUpdateAvailable blocks until the dialog is answered, so the click has to come from a timer
  // that fires while the dialog is open.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || clicked) return;
    if (auto* body = dlg->findChild<QPlainTextEdit*>("memDialogText"))
      shown = body->toPlainText().toStdString();
    if (auto* no = dlg->findChild<QPushButton*>("btnNo")) {
      // Set before the click, so a later tick does not press the button again. The text was read
      // above, while the dialog was still open.
      clicked = true;
      no->click();
    }
  });
  poll.start(20);
  // Read as a format, "%%" would shrink to "%"; read as rich text, the b tags would vanish from
  // the plain text.
  const int answer = ShowUpdateAvailable("2.0 %s%d%% <b>x</b>", "1.0.0.0", "http://127.0.0.1:9/");
  EXPECT_TRUE(clicked);
  EXPECT_EQ(answer, mrNo);
  EXPECT_EQ(shown,
            "È disponibile la versione 2.0 %s%d%% <b>x</b> di vek-player (la versione installata "
            "è la 1.0.0.0).\n\nVuoi aprire ora la pagina di download?");
}

// The whole road with the offer's own dialog, answered No by a timer.
TEST(UpdateCheck, StartVersionCheckOffersThroughTheDialog) {
  ScopedEnv path("PATH", RealCurlPath().c_str());
  TVersionServer server(TVersionServer::Serve, "linux=1.2.0.0\n");
  QWidget window;
  SetDialogOwner(&window);
  bool clicked = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    auto* no = dlg ? dlg->findChild<QPushButton*>("btnNo") : nullptr;
    if (no && !clicked) {
      clicked = true;
      no->click();
    }
  });
  poll.start(20);
  // Returns before the answer is in, so the test has to wait for the dialog.
  StartVersionCheck(&window, "1.0.0.0", server.Address());
  ASSERT_TRUE(vektest::WaitUntil([&] { return clicked; }, 60000));
  // The click alone is not the end: the dialog must have closed before window and the timer's
  // captured variables go out of scope.
  ASSERT_TRUE(vektest::WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }, 30000));
  // window is a local, so the dialogs must not keep it as their owner after the test.
  SetDialogOwner(nullptr);
}
