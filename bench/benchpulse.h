// What the benchmarks that listen to the engine share: a PulseAudio server
// with the harness's null sink "vek_null" (the environment's, or a private
// one of the same kind), child processes at the end of a pipe (pacat,
// parec, stress-ng) and full reads and writes of a pipe.
#pragma once
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/helputils.h"
#include "common/files.h"

namespace vekbench {

inline std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool SinkPresent() {
  return Shell("pactl list short sinks 2>/dev/null").find("vek_null") != std::string::npos;
}

// A PulseAudio server like the harness's: a null sink "vek_null" and an
// anonymous unix socket in a private folder.
class TPrivatePulse {
 public:
  bool Start() {
    char dirTemplate[] = "/tmp/vek-playstart-XXXXXX";
    if (!mkdtemp(dirTemplate)) return false;
    dir_ = dirTemplate;
    const std::string runtime = dir_ + "/runtime", socket = dir_ + "/pulse.socket";
    mkdir(runtime.c_str(), 0700);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      const std::string proto = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--disallow-exit", "-L", "module-null-sink sink_name=vek_null",
             "-L", proto.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return false;
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    for (int i = 0; i < 100 && !SinkPresent(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return SinkPresent();
  }
  ~TPrivatePulse() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "'");
  }

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

// A child process with one end of a pipe: its standard input (write) or
// its standard output (read). Ended by its id.
class TChild {
 public:
  TChild(const std::vector<std::string>& argv, bool writeToIt) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // no child outlives a benchmark that ends early
      dup2(writeToIt ? fds[0] : fds[1], writeToIt ? 0 : 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(writeToIt ? fds[0] : fds[1]);
    fd_ = writeToIt ? fds[1] : fds[0];
  }
  ~TChild() {
    End();
    if (fd_ >= 0) close(fd_);
  }
  // The pipe stays open until destruction, so a thread still using it
  // only sees its end.
  void End() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  int Fd() const { return fd_; }
  // False once the program has ended, or when it could not be started.
  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
};

// Reads or writes exactly n bytes; false at the end of the pipe.
inline bool FullIo(int fd, void* data, size_t n, bool write) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t k = write ? ::write(fd, p, n) : ::read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// The program's default SoundFont beside it, else the system's copy.
inline std::string BenchSoundFont() {
  const std::string beside = vek::FindDataPath("FluidR3 GM.sf2");
  return vek::FileExists(beside) ? beside : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
}

// The sink "vek_null" (the environment's server, else `server` started
// here) and the SoundFont; false when either is missing, the benchmark
// told why it skips.
inline bool ReadyToListen(benchmark::State& state, TPrivatePulse& server, std::string& soundFont) {
  if (!SinkPresent() && !server.Start()) {
    state.SkipWithError("no PulseAudio server with the sink vek_null");
    return false;
  }
  soundFont = BenchSoundFont();
  if (!vek::FileExists(soundFont)) {
    state.SkipWithError("FluidR3 GM.sf2 not found");
    return false;
  }
  return true;
}

}  // namespace vekbench
