/*
 * Forks a pulseaudio process whose runtime folder and socket lie in a temporary folder, waits
 * until it answers pactl, and points PULSE_SERVER at it. The constructor blocks for all of this
 * and reports failure only through Running, so a test asks that first.
 */
#include "tests/support/privatepulse.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vektest {

PrivatePulse::PrivatePulse() {
  const std::string runtime = dir_.File("runtime");
  const std::string socket = dir_.File("pulse.socket");
  ::mkdir(runtime.c_str(), 0700);
  const std::string sinkArg = "module-null-sink sink_name=vek_private";
  const std::string protoArg = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    // Quiet: the server warns about running as root.
    if (FILE* null = std::fopen("/dev/null", "w")) {
      ::dup2(fileno(null), 1);
      ::dup2(fileno(null), 2);
    }
    ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disallow-exit", "-L", sinkArg.c_str(), "-L", protoArg.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) return;
  // Wait for the socket and a first answer, with a generous limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const std::string probe = "PULSE_SERVER=unix:" + socket + " pactl info >/dev/null 2>&1";
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The server has ended early, for one because execlp failed. It is already reaped, so the id
      // is cleared to keep the destructor from signalling it.
      pid_ = -1;
      return;
    }
    // The file test spares a shell run while there is no socket yet; pactl then shows that the
    // server really answers.
    if (::access(socket.c_str(), F_OK) == 0 && std::system(probe.c_str()) == 0) {
      ready_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  server_ = std::make_unique<ScopedEnv>("PULSE_SERVER", ("unix:" + socket).c_str());
}

PrivatePulse::~PrivatePulse() {
  server_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Members are destroyed after this body, so the wait keeps the folder in place until the
    // server has ended.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace vektest
