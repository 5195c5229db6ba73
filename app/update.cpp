/*
 * Runs curl as a child process, collects its output, takes a version from it and offers the
 * download page if that version is newer than the installed one. Start wires up the process and a
 * watchdog; an ended process goes through ProcessEnded, a failed launch goes straight to Finish.
 * Failed, once set during a check, stays set and rules out an offer, while Done lets Finish act
 * once. The offer is queued with copies of its data, because the check deletes itself.
 */
#include "app/update.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>

#include "app/helputils.h"
#include "app/popup.h"
#include "common/diagnostics.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

namespace {

// A decimal integer (optional sign) within 32 bits after trimming; 0 for
// anything else.
int64_t VersionPart(std::string_view part) {
  const std::string t = Trim(part);
  std::string_view digits = t;
  // from_chars accepts a minus but not a plus, so the plus is removed by hand. A digit must follow
  // it, otherwise "+-5" would be read as -5.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole part must be used up: "3beta" counts as 0, not 3.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    return 0;
  return value;
}

// Yields at least one part, and empty ones are kept: "1..2" gives "1", "" and "2". The views point
// into the caller's text.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string ParseVersionFile(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark
  std::string fallback;
  while (!text.empty()) {
    const size_t eol = text.find_first_of("\r\n");
    const std::string line = Trim(text.substr(0, eol));
    if (eol == std::string_view::npos) {
      text = {};
    } else {
      const bool crlf = text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n';
      text.remove_prefix(eol + (crlf ? 2 : 1));
    }
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    // A line with "=" and another key is never the fallback. "windows=2.0", "1.9", "linux=1.8"
    // gives "1.8"; without the last line it gives "1.9". An empty "linux=" value is returned as it
    // is and leads to no offer.
    if (eq != std::string::npos) {
      if (AsciiLower(Trim(line.substr(0, eq))) == "linux") return Trim(line.substr(eq + 1));
    } else if (fallback.empty()) {
      fallback = line;
    }
  }
  return fallback;
}

int CompareVersions(std::string_view a, std::string_view b) {
  const auto pa = SplitDots(a), pb = SplitDots(b);
  // Parts compare as numbers and missing ones as 0, so "1.10" is newer than "1.9" and "1.2" equals
  // "1.2.0".
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const int64_t x = i < pa.size() ? VersionPart(pa[i]) : 0;
    const int64_t y = i < pb.size() ? VersionPart(pb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;  // the sign only: parts come from the network
  }
  return 0;
}

TThreadControlloVersione::TThreadControlloVersione(QObject* owner, std::string installedVersion,
                                                   std::string server)
    : QObject(owner), InstalledVersion(std::move(installedVersion)), Server(std::move(server)) {}

// Freeing the check (the window going away) kills curl; nothing waits for
// the network.
TThreadControlloVersione::~TThreadControlloVersione() {
  if (Process) {
    // Disconnected before the kill, so that the resulting finished signal does not call into an
    // object being destroyed. The wait for the killed process is at most one second.
    Process->disconnect(this);
    Process->kill();
    Process->waitForFinished(1000);
  }
}

void TThreadControlloVersione::Start() {
  LatestVersion.clear();
  Failed = false;
  Process = new QProcess(this);
  Process->setProcessChannelMode(QProcess::SeparateChannels);
  Process->setStandardInputFile(QProcess::nullDevice());
  Process->setStandardErrorFile(QProcess::nullDevice());
  // All handlers are connected before the process starts, because a failed launch may be signalled
  // while start is still running.
  connect(Process, &QProcess::readyReadStandardOutput, this, [this] { ReadOutput(); });
  connect(Process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          [this](int code, QProcess::ExitStatus status) {
            ProcessEnded(code, status == QProcess::NormalExit);
          });
  connect(Process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    // The one process error that no finished signal follows, so the check has to be ended here.
    // The others reach ProcessEnded.
    if (e == QProcess::FailedToStart) {
      Failed = true;
      Finish(false);
    }
  });
  // curl ends itself after --max-time; this only guards against a curl that
  // does not.
  Watchdog = new QTimer(this);
  Watchdog->setSingleShot(true);
  connect(Watchdog, &QTimer::timeout, this, [this] {
    // Set before the kill, so the output is ignored when the finished signal arrives and ends the
    // check.
    Failed = true;
    if (Process) Process->kill();
  });
  // 5 s for curl plus 10 s of grace: 15000 ms.
  Watchdog->start((kMaxTimeSeconds + 10) * 1000);
  const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  if (curl.isEmpty()) {
    // Not on PATH: silent, but from the event loop like every other ending.
    QTimer::singleShot(0, this, [this] {
      Failed = true;
      Finish(false);
    });
    return;
  }
  // The arguments go to curl as a list, without a shell. With --fail an HTTP error becomes a
  // non-zero exit code instead of an error page that would be parsed as a version file.
  Process->start(curl, {QStringLiteral("--silent"), QStringLiteral("--fail"),
                        QStringLiteral("--max-time"), QString::number(kMaxTimeSeconds),
                        QString::fromStdString(Server + kVersionFilePath)});
}

void TThreadControlloVersione::ReadOutput() {
  // Read even after a failure, so that output still arriving is drained and dropped.
  const QByteArray chunk = Process->readAllStandardOutput();
  if (Failed) return;
  if (qint64(Output.size()) + chunk.size() > kMaxOutputBytes) {
    Failed = true;  // no version file is this long
    Process->kill();
    return;
  }
  Output.append(chunk.constData(), size_t(chunk.size()));
}

void TThreadControlloVersione::ProcessEnded(int exitCode, bool normalExit) {
  if (Done) return;
  try {
    // Picks up what arrived after the last read signal. It comes before the test of Failed because
    // this read can itself exceed the limit.
    ReadOutput();
    if (!normalExit || exitCode != 0) Failed = true;
    if (!Failed) LatestVersion = ParseVersionFile(Output);
  } catch (const std::exception& e) {
    DebugLog(std::string("controllo versione: eccezione ") + e.what());
    Failed = true;
  }
  Finish(!Failed && !LatestVersion.empty() && CompareVersions(LatestVersion, InstalledVersion) > 0);
}

void TThreadControlloVersione::Finish(bool offered) {
  if (Done) return;
  Done = true;
  if (Watchdog) Watchdog->stop();
  if (offered) {
    // Copied into a local, since the queued call must not reach back into this object.
    auto offer = OnOffer ? OnOffer : [](const std::string& l, const std::string& i,
                                        const std::string& a) { ShowUpdateAvailable(l, i, a); };
    // Context: the owner window. If it goes away first, the offer is dropped.
    QTimer::singleShot(0, parent() ? parent() : this,
                       [offer, latest = LatestVersion, installed = InstalledVersion,
                        address = DownloadPageAddress()] {
                         // An exception must not escape into Qt's event loop.
                         try {
                           offer(latest, installed, address);
                         } catch (const std::exception& e) {
                           DebugLog(std::string("offerta aggiornamento: eccezione ") + e.what());
                         }
                       });
  }
  // The offer is only queued at this point, so true means that one was scheduled, not that the
  // user has answered it.
  if (OnFinished) OnFinished(offered);
  // Deferred, because this can run inside a signal of Process, which is a child of this object.
  deleteLater();
}

TThreadControlloVersione* StartVersionCheck(QObject* owner, const std::string& installedVersion,
                                           const std::string& server) {
  // The pointer is still valid on return, even if the launch failed at once, because deletion
  // waits for the event loop. After that the check frees itself, so the caller must not delete it
  // or rely on it staying alive.
  auto* check = new TThreadControlloVersione(owner, installedVersion, server);
  check->Start();
  return check;
}

int ShowUpdateAvailable(const std::string& latest, const std::string& installed,
                        const std::string& address) {
  // The server's text is an argument of the format, never the format.
  const std::string text =
      Format(Tr("È disponibile la versione %s di vek-player (la versione installata è la %s)."),
             {latest, installed}) +
      "\n\n" + Tr("Vuoi aprire ora la pagina di download?");
  const int answer =
      ShowDialog(Tr("Aggiornamento disponibile"), text, mtInformation, {mbYes, mbNo});
  if (answer == mrYes) {
    OpenWithDesktop(address, QCoreApplication::instance(), nullptr);  // how it ends is not examined
  }
  return answer;
}

}  // namespace vek
