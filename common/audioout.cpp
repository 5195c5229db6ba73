/*
 * Picks the PulseAudio sink for playback by running the pactl program and reading its text output.
 * RunPactl spawns the child, collects its output through a pipe and kills it past a time limit;
 * two parsers turn that text into a sink list and a default name. The start-up default, the chosen
 * output and the warning flag sit in one state object without a lock, so callers must share a
 * thread. InitAudioOutputs has to succeed first: until then ResolveAudioOutput answers false
 * without running pactl.
 */
#include "common/audioout.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/clock.h"
#include "common/diagnostics.h"
#include "common/i18n.h"
#include "common/text.h"

extern char** environ;

namespace vek {

namespace {

constexpr int64_t kPactlLimitMs = 3000;
constexpr size_t kMaxPactlOutput = 8u << 20;  // far above any real sink list

// Process-wide state of this run (interface thread only).
struct TAudioOutState {
  std::string StartupSinkName;
  std::string StartupSinkDescription;
  bool AudioOutputsFound = false;
  std::string ChosenOutput;
  bool OutputWarningShown = false;
  TAudioWarningHandler WarningHandler;
};

TAudioOutState& State() {
  static TAudioOutState state;
  return state;
}

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty PATH entry, which a shell takes as the current directory, is skipped.
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + program;
      // Directories can pass the X_OK test too, so the regular file check is needed as well.
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Appends whatever the pipe holds now. False once the writer side is closed.
bool DrainPipe(int fd, std::string& output) {
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Past the cap the bytes are still read but thrown away, so the child does not block on a
      // full pipe. With 10 bytes of room left, a read of 4096 appends 10.
      size_t room = kMaxPactlOutput - std::min(kMaxPactlOutput, output.size());
      output.append(buf, std::min(size_t(n), room));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return true;  // EAGAIN: nothing more for now
  }
}

// Spawns the program in its own process group with stdin from /dev/null and
// stdout+stderr into writeFd. Returns the pid, or -1.
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args,
            const std::vector<std::string>& env, int writeFd) {
  // Both arrays only point into args and env, which must stay unchanged until posix_spawn returns;
  // each ends with the null pointer that exec expects.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies, so descriptors 1 and 2 survive the exec while the
  // pipe's own descriptors close.
  posix_spawn_file_actions_adddup2(&fa, writeFd, 1);
  posix_spawn_file_actions_adddup2(&fa, writeFd, 2);
  // Blocked and ignored signals are inherited through exec; the child starts with none blocked and
  // all at their default action.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child the leader of a new group whose id is its pid, which RunPactl's
  // kill(-pid) relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// Gives the pid once the child has ended, 0 while it still runs and -1 on an error.
pid_t WaitNoHang(pid_t pid, int& status) {
  pid_t r;
  do r = ::waitpid(pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::string CleanLibraryPath(std::string_view value) {
  const char* appdirEnv = std::getenv("APPDIR");
  std::string appdir = appdirEnv ? appdirEnv : "";
  std::string out;
  while (true) {
    size_t colon = value.find(':');
    std::string_view entry = value.substr(0, colon);
    bool drop = entry.empty() || entry.find("/.mount_") != std::string_view::npos ||
                (!appdir.empty() && StartsWith(entry, appdir));
    // The colon goes in only before a second kept entry, so "/a::/b" becomes "/a:/b".
    if (!drop) {
      if (!out.empty()) out += ':';
      out += entry;
    }
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  return out;
}

std::vector<std::string> PactlEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const std::string& e : env) {
    // The old locale entries are removed, not just followed by new ones, so no name appears twice
    // in the list.
    if (StartsWith(e, "LC_ALL=") || StartsWith(e, "LANG=") || StartsWith(e, "LANGUAGE=")) continue;
    if (StartsWith(e, "LD_LIBRARY_PATH=")) {
      std::string cleaned = CleanLibraryPath(std::string_view(e).substr(16));
      if (!cleaned.empty()) out.push_back("LD_LIBRARY_PATH=" + cleaned);
      continue;
    }
    out.push_back(e);
  }
  // The C locale makes pactl print the English keywords the parsers read.
  out.push_back("LC_ALL=C");
  out.push_back("LANG=C");
  return out;
}

bool RunPactl(const std::string& first, const std::string& second, std::string& output) {
  output.clear();
  const std::string exe = FindOnPath("pactl");
  if (exe.empty()) return false;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  std::vector<std::string> args = {"pactl", first};
  if (!second.empty()) args.push_back(second);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = Spawn(exe, args, PactlEnvironment(env), fds[1]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return false;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  const int64_t start = MonotonicMillis();
  // Turns false at end of file. A closed pipe makes poll return at once, so from then on the loop
  // sleeps instead of spinning.
  bool pipeOpen = true;
  bool ok = false;
  while (true) {
    if (pipeOpen) pipeOpen = DrainPipe(fds[0], output);
    int status = 0;
    pid_t waited = WaitNoHang(pid, status);
    if (waited == pid) {
      // The child may have written between the last drain and its exit; this picks up that tail.
      DrainPipe(fds[0], output);
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    if (waited < 0) {  // reaped elsewhere (SIGCHLD ignored): the status is unknown
      DrainPipe(fds[0], output);
      ok = false;
      break;
    }
    if (MonotonicMillis() - start > kPactlLimitMs) {
      ::kill(-pid, SIGKILL);  // the whole group: nothing it started keeps running
      ::kill(pid, SIGKILL);
      // A blocking wait is fine after SIGKILL, and it reaps the child so that no zombie stays
      // behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      ok = false;
      break;
    }
    // Wait up to 10 ms, waking early when output arrives.
    if (pipeOpen) {
      pollfd p{fds[0], POLLIN, 0};
      ::poll(&p, 1, 10);
    } else {
      ::usleep(10000);
    }
  }
  ::close(fds[0]);
  return ok;
}

TAudioOutList ParseSinkList(std::string_view output) {
  TAudioOutList list;
  std::string name, description;
  // Closes the sink being read: runs at each "Sink #" header and once after the last line. A block
  // without a name adds nothing, so Index stays equal to the position in the list.
  auto endSink = [&] {
    if (!name.empty()) {
      TAudioOutDevice d;
      d.Index = uint32_t(list.size());
      d.Id = name;
      d.Name = name;
      d.Description = description.empty() ? name : description;
      list.push_back(std::move(d));
    }
    name.clear();
    description.clear();
  };
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string line = Trim(output.substr(0, nl));
    // A last line without a newline consumes the whole rest, which ends the loop.
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (StartsWith(line, "Sink #")) {
      endSink();
    } else if (name.empty() && StartsWith(line, "Name: ")) {
      // Only the first match in a sink's block counts; later lines with the same prefix are
      // ignored until the next header.
      name = Trim(std::string_view(line).substr(6));
    } else if (description.empty() && StartsWith(line, "Description: ")) {
      description = Trim(std::string_view(line).substr(13));
    }
  }
  endSink();
  return list;
}

std::string ParseDefaultSink(std::string_view output) {
  std::string result;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string line = Trim(output.substr(0, nl));
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (StartsWith(line, "Default Sink: ")) result = Trim(std::string_view(line).substr(14));
  }
  return result;
}

TAudioOutList ListAudioSinks() {
  std::string out;
  if (!RunPactl("list", "sinks", out)) return {};
  return ParseSinkList(out);
}

std::string DefaultSinkName() {
  std::string out;
  if (!RunPactl("info", "", out)) return {};
  return ParseDefaultSink(out);
}

void InitAudioOutputs() {
  TAudioOutState& s = State();
  s.StartupSinkName.clear();
  s.StartupSinkDescription.clear();
  // Cleared before pactl runs, so each early return below leaves the outputs marked as not found.
  s.AudioOutputsFound = false;
  TAudioOutList sinks = ListAudioSinks();
  if (sinks.empty()) return;
  std::string def = DefaultSinkName();
  if (def.empty()) return;
  s.StartupSinkName = def;
  // The name stands in as description when the default sink is missing from the list.
  s.StartupSinkDescription = def;
  for (const TAudioOutDevice& d : sinks)
    if (d.Name == def) {
      s.StartupSinkDescription = d.Description;
      break;
    }
  s.AudioOutputsFound = true;
}

bool AudioOutputsFound() { return State().AudioOutputsFound; }
std::string StartupOutputDescription() { return State().StartupSinkDescription; }
std::string ChosenAudioOutput() { return State().ChosenOutput; }

void SetChosenAudioOutput(const std::string& name) {
  State().ChosenOutput = name;
  State().OutputWarningShown = false;
}

void SetAudioOutputWarningHandler(TAudioWarningHandler handler) {
  State().WarningHandler = std::move(handler);
}

bool ResolveAudioOutput(TAudioOutDevice& device) {
  TAudioOutState& s = State();
  device = TAudioOutDevice{};
  if (!s.AudioOutputsFound) return false;
  // Automatic means the default recorded at start-up, even if the system default has changed
  // since.
  const std::string wanted = s.ChosenOutput.empty() ? s.StartupSinkName : s.ChosenOutput;
  if (wanted.empty()) return false;
  // The sinks are listed afresh on each call, so this costs a pactl run. An empty list, which a
  // failed run also gives, leads to the warning below.
  for (const TAudioOutDevice& d : ListAudioSinks())
    if (d.Name == wanted) {
      device = d;
      s.OutputWarningShown = false;
      return true;
    }
  if (!s.OutputWarningShown) {
    // Set before the handler runs, so a resolve made from inside the handler does not warn again.
    s.OutputWarningShown = true;
    const std::string title = Tr("Uscita audio");
    const std::string text = Tr("L'uscita audio scelta non è più collegata: uso l'uscita di sistema. ") +
                             Tr("Puoi sceglierne un'altra nelle Opzioni.");
    if (s.WarningHandler)
      s.WarningHandler(title, text);
    else
      DebugLog(text);
  }
  return false;
}

std::string ResolvedAudioOutputName() {
  TAudioOutDevice d;
  return ResolveAudioOutput(d) ? d.Name : std::string();
}

}  // namespace vek
