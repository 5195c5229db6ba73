// The once-per-start check for a newer version: curl fetches the version
// file from the update server in the background (an asynchronous process
// owned by the main window, so closing the window never waits for the
// network), and only when the server offers a newer version the user is
// asked whether to open the download page. Every failure is silent.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <string_view>

class QProcess;
class QTimer;

namespace vek {

// The update server: the version file is kUpdateServer + kVersionFilePath,
// the download page kUpdateServer + kDownloadPath.
inline constexpr const char* kUpdateServer = "https://update.vek-player.example";
inline constexpr const char* kVersionFilePath = "/download-kiv/version.txt";
inline constexpr const char* kDownloadPath = "/download-kiv/";

// The version for this system named by a version file: the value of its
// first "linux=" line (key trimmed, any case), else its first plain line;
// "" when neither. Lines are trimmed; empty and "#" lines are comments.
std::string ParseVersionFile(std::string_view text);

// 1 when a is newer than b, 0 when equal, -1 when older. Parts split at
// ".", each a decimal integer after trimming; a missing part or one that
// is not a valid integer (also one too large for 64 bits) counts as 0.
int CompareVersions(std::string_view a, std::string_view b);

// The check of one start. Created by StartVersionCheck as a child of the
// main window; it frees itself when done, and the window's destruction
// ends it (with its curl process) wherever it is.
class TThreadControlloVersione : public QObject {
 public:
  // How long curl may take for the transfer, and the most output read.
  static constexpr int kMaxTimeSeconds = 5;
  static constexpr qint64 kMaxOutputBytes = 64 * 1024;

  TThreadControlloVersione(QObject* owner, std::string installedVersion,
                           std::string server = kUpdateServer);
  ~TThreadControlloVersione() override;

  void Start();

  std::string LatestVersion;
  std::string InstalledVersion;
  // Shows the offer (latest, installed, download page address); by default
  // ShowUpdateAvailable. It runs from the event loop after the check has
  // freed itself, so the offer never holds the check (or curl) alive.
  std::function<void(const std::string&, const std::string&, const std::string&)> OnOffer;
  // Called when the check is over (offer answered or silent failure), just
  // before the object frees itself.
  std::function<void(bool offered)> OnFinished;

  std::string DownloadPageAddress() const { return Server + kDownloadPath; }
  const std::string Server;

 private:
  void ReadOutput();
  void ProcessEnded(int exitCode, bool normalExit);
  void Finish(bool offered);

  QProcess* Process = nullptr;
  QTimer* Watchdog = nullptr;
  std::string Output;
  bool Failed = false;
  bool Done = false;
};

// The main window's call, as the last step of its creation: starts the
// check and returns at once. server is the update server's address.
TThreadControlloVersione* StartVersionCheck(QObject* owner, const std::string& installedVersion,
                                           const std::string& server = kUpdateServer);

// Offers the download page (Yes/No); Yes opens address in the browser.
// Answers the pressed button's result.
int ShowUpdateAvailable(const std::string& latest, const std::string& installed,
                        const std::string& address);

}  // namespace vek
