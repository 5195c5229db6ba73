/*
 * Checks how PulseAudio sinks are found through the pactl command and how one of them is picked
 * for playback. The parsers and the environment builders get literal input first; RunPactl and the
 * functions resting on it then run against a shell script standing in for pactl, and finally
 * against a private server with null sinks. InitAudioOutputs must run before an output is
 * resolved, because it records the start-up default that applies when no sink is chosen. The
 * chosen name and the warning handler outlive a single test, so the server fixture sets both
 * afresh.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <QDialog>

#include "app/popup.h"
#include "common/audioout.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "tests/support/privatepulse.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

// The doubly indented Name and Description lines are sink properties and must not replace the real
// ones above them. The second sink has trailing blanks and no description. The final newline
// matters too: the stub scripts below put their here-document terminator right after this text.
const char* kTwoSinks =
    "Sink #0\n"
    "\tState: SUSPENDED\n"
    "\tName: alsa_output.pci.analog-stereo\n"
    "\tDescription: Built-in Audio Analog Stereo\n"
    "\tDriver: module-alsa-card.c\n"
    "\tProperties:\n"
    "\t\tdevice.description = \"Built-in\"\n"
    "\t\tName: not-the-name\n"
    "\t\tDescription: not the description\n"
    "\n"
    "Sink #7\n"
    "\tName: hdmi_out  \n"
    "\tDriver: module-null-sink.c\n";

// A pactl stand-in script, first on PATH for the scope.
class PactlStub {
 public:
  // The old PATH stays behind the stub's directory, so the script bodies can still find tools such
  // as cat and sleep.
  explicit PactlStub(const std::string& body)
      : path_(std::string(dir_.path()) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")),
        env_("PATH", path_.c_str()) {
    std::string file = dir_.File("pactl");
    WriteWholeFile(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
  }

 private:
  // The order of these members matters: path_ is built from dir_, and env_ from path_. Destruction
  // runs backwards, so PATH stops naming the directory before the directory object goes.
  vektest::TempDir dir_;
  std::string path_;
  vektest::ScopedEnv env_;
};

}  // namespace

TEST(AudioOutParse, SinksWithAndWithoutDescription) {
  TAudioOutList list = ParseSinkList(kTwoSinks);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (TAudioOutDevice{0, "alsa_output.pci.analog-stereo", "alsa_output.pci.analog-stereo",
                                      "Built-in Audio Analog Stereo"}));
  // The index is the position in the list, so "Sink #7" becomes 1. Without a description the name,
  // already trimmed, stands in for it.
  EXPECT_EQ(list[1], (TAudioOutDevice{1, "hdmi_out", "hdmi_out", "hdmi_out"}));
  EXPECT_TRUE(ParseSinkList("").empty());
  // A sink without a name cannot be addressed, so it is left out of the list.
  EXPECT_TRUE(ParseSinkList("Sink #0\n\tDescription: no name\n").empty());
  // Without a trailing newline and with CRLF line ends.
  EXPECT_EQ(ParseSinkList("Sink #1\r\n Name: a\r\nDescription: A").at(0).Description, "A");
}

TEST(AudioOutParse, DefaultSinkLastLineWins) {
  EXPECT_EQ(ParseDefaultSink("Server Name: pulseaudio\nDefault Sink: first\n  Default Sink: second  \n"),
            "second");
  EXPECT_EQ(ParseDefaultSink("Default Source: mic\n"), "");
  EXPECT_EQ(ParseDefaultSink("Default Sink:x\n"), "");  // the keyword needs its space
}

// Entries under APPDIR are dropped, and so are empty ones. A /tmp/.mount_ entry goes even when
// APPDIR is null, while an empty APPDIR removes nothing: otherwise, taken as a prefix, it would
// match every path.
TEST(AudioOutEnv, CleanLibraryPathTable) {
  struct Case { const char* appdir; const char* in; const char* out; } cases[] = {
      {nullptr, "/usr/lib:/opt/x/lib", "/usr/lib:/opt/x/lib"},
      {nullptr, "::/usr/lib::", "/usr/lib"},
      {nullptr, "/tmp/.mount_vekAbc/usr/lib:/usr/lib", "/usr/lib"},
      {"/opt/app", "/opt/app/usr/lib:/opt/app/lib", ""},
      {"/opt/app", "/usr/lib:/opt/app/lib:/usr/local/lib", "/usr/lib:/usr/local/lib"},
      {"", "/opt/app/lib", "/opt/app/lib"},
  };
  for (const Case& c : cases) {
    vektest::ScopedEnv appdir("APPDIR", c.appdir);
    EXPECT_EQ(CleanLibraryPath(c.in), c.out) << c.in;
  }
}

// The parsers look for English words such as "Default Sink:", so pactl must not translate its
// output. LC_MESSAGES may stay because LC_ALL overrides it, and LANGX shows that variable names
// are compared whole. A library path with no entries left is removed altogether.
TEST(AudioOutEnv, ChildEnvironmentForcesTheCLocale) {
  vektest::ScopedEnv appdir("APPDIR", "/opt/app");
  std::vector<std::string> env = {"HOME=/h", "LC_ALL=it_IT.UTF-8", "LANG=it_IT.UTF-8",
                                  "LANGUAGE=it:en", "LC_MESSAGES=it_IT", "LD_LIBRARY_PATH=/opt/app/lib",
                                  "PATH=/bin", "LANGX=keep"};
  std::vector<std::string> expect = {"HOME=/h", "LC_MESSAGES=it_IT", "PATH=/bin", "LANGX=keep",
                                     "LC_ALL=C", "LANG=C"};
  EXPECT_EQ(PactlEnvironment(env), expect);
  env[5] = "LD_LIBRARY_PATH=/opt/app/lib:/usr/lib/x";
  // With LC_ALL, LANG and LANGUAGE taken out, the library path moves from index 5 to index 2,
  // after HOME and LC_MESSAGES.
  EXPECT_EQ(PactlEnvironment(env)[2], "LD_LIBRARY_PATH=/usr/lib/x");
}

TEST(RunPactl, MergesOutputPassesArgumentsAndCleansEnvironment) {
  // The script reports what it received. The form ${LANGUAGE-unset} prints "unset" only for a
  // missing variable, so one that was merely emptied would fail the check.
  PactlStub stub(
      "echo \"args:$#:$1:$2\"\n"
      "echo \"err-line\" >&2\n"
      "echo \"env:LC_ALL=$LC_ALL LANG=$LANG LANGUAGE=${LANGUAGE-unset} LD=${LD_LIBRARY_PATH-unset}\"");
  vektest::ScopedEnv appdir("APPDIR", "/opt/app");
  vektest::ScopedEnv ld("LD_LIBRARY_PATH", "/opt/app/lib");
  vektest::ScopedEnv lang("LANGUAGE", "it");
  vektest::ScopedEnv lcall("LC_ALL", "it_IT.UTF-8");
  std::string out;
  ASSERT_TRUE(RunPactl("list", "sinks", out));
  EXPECT_NE(out.find("args:2:list:sinks\n"), std::string::npos) << out;
  EXPECT_NE(out.find("err-line\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env:LC_ALL=C LANG=C LANGUAGE=unset LD=unset\n"), std::string::npos) << out;
  ASSERT_TRUE(RunPactl("info", "", out));
  // An empty second argument is left off the command line, so the script counts one argument, not
  // two.
  EXPECT_NE(out.find("args:1:info:\n"), std::string::npos) << out;
}

TEST(RunPactl, NonZeroExitIsFailure) {
  PactlStub stub("echo 'Connection failure: Connection refused'\nexit 3");
  std::string out;
  EXPECT_FALSE(RunPactl("info", "", out));
  // The output is kept on failure, but the two helpers below ignore it and answer with an empty
  // list and an empty name.
  EXPECT_EQ(out, "Connection failure: Connection refused\n");
  EXPECT_TRUE(ListAudioSinks().empty());
  EXPECT_EQ(DefaultSinkName(), "");
}

TEST(RunPactl, MissingProgramIsFailure) {
  vektest::TempDir empty;
  vektest::ScopedEnv path("PATH", empty.path().c_str());
  // The old text shows that the output is cleared even when no program could be started.
  std::string out = "stale";
  EXPECT_FALSE(RunPactl("info", "", out));
  EXPECT_EQ(out, "");
  // A file that is not executable is not a program either.
  WriteWholeFile(empty.File("pactl"), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(RunPactl("info", "", out));
}

TEST(RunPactl, HangingProgramIsKilledAfterTheLimit) {
  // With exec the shell turns into sleep instead of starting it as a child, so killing the one
  // process leaves no sleeper behind.
  PactlStub stub("echo started\nexec sleep 60");
  std::string out;
  int64_t t0 = MonotonicMillis();
  EXPECT_FALSE(RunPactl("info", "", out));
  int64_t elapsed = MonotonicMillis() - t0;
  // The lower bound shows that a slow pactl gets at least three seconds before it is given up.
  EXPECT_GE(elapsed, 3000);
  EXPECT_LT(elapsed, 50000);  // far below the sleep: the child was killed
  // What was printed before the kill is still delivered.
  EXPECT_EQ(out, "started\n");
  // With no outputs the engines get the system's default.
  InitAudioOutputs();
  EXPECT_FALSE(AudioOutputsFound());
  EXPECT_EQ(ResolvedAudioOutputName(), "");
}

TEST(RunPactl, BackgroundChildHoldingThePipeDoesNotDelayTheResult) {
  // The background sleep inherits the script's output pipe and holds it open for 60 seconds.
  // Waiting for end of file would take that long, so the result has to come once the script itself
  // has exited.
  PactlStub stub("sleep 60 &\necho 'Default Sink: x'\nexit 0");
  int64_t t0 = MonotonicMillis();
  EXPECT_EQ(DefaultSinkName(), "x");
  EXPECT_LT(MonotonicMillis() - t0, 50000);
}

TEST(AudioOutState, StubServerWithoutDefaultSinkGivesNoOutputs) {
  // The stub lists both sinks but prints nothing for "info", so there is no default sink. That
  // alone makes the outputs count as not found, and even hdmi_out, which is in the list, does not
  // resolve.
  PactlStub stub(std::string("if [ \"$1\" = list ]; then cat <<'X'\n") + kTwoSinks + "X\nfi\nexit 0");
  InitAudioOutputs();
  EXPECT_FALSE(AudioOutputsFound());
  TAudioOutDevice d;
  SetChosenAudioOutput("hdmi_out");
  EXPECT_FALSE(ResolveAudioOutput(d));
}

TEST(AudioOutState, WarningReachesTheUserThroughTheProgramsDialog) {
  PactlStub stub(std::string("if [ \"$1\" = list ]; then cat <<'X'\n") + kTwoSinks +
                 "X\nelse echo 'Default Sink: hdmi_out'; fi\nexit 0");
  InstallAudioOutputWarningDialog();
  InitAudioOutputs();
  ASSERT_TRUE(AudioOutputsFound());
  EXPECT_EQ(StartupOutputDescription(), "hdmi_out");  // listed without a description
  EXPECT_EQ(ResolvedAudioOutputName(), "hdmi_out");
  SetChosenAudioOutput("unplugged_sink");
  // The chosen sink is missing from the list, so the empty name stands for the system's output,
  // and this lookup is what raises the dialog.
  EXPECT_EQ(ResolvedAudioOutputName(), "");
  QDialog* d = CurrentInfoDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Uscita audio");
  // The dialog must not be modal, since the lookup has to return while it is still open.
  EXPECT_FALSE(d->isModal());
  d->close();
  // The handler is shared by the whole process; left in place, it would open dialogs during later
  // tests.
  SetAudioOutputWarningHandler(nullptr);
}

// ---- Against the harness's PulseAudio server ----

namespace {

// The exit status is ignored, so callers judge by the text alone. Trimming removes the final
// newline, which lets a module number be put straight into another command.
std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return Trim(out);
}

// A null sink loaded for the test and unloaded at the end.
class NullSink {
 public:
  NullSink(std::string name, std::string description)
      : name_(std::move(name)), description_(std::move(description)) {
    Load();
  }
  ~NullSink() { Unload(); }
  void Load() {
    // On success pactl prints the module's number. Errors are discarded, so a failed load leaves
    // module_ empty, which is what Loaded() tests. The description goes to the shell unquoted and
    // must therefore be a single plain word.
    module_ = Shell("pactl load-module module-null-sink sink_name=" + name_ +
                    " sink_properties=device.description=" + description_ + " 2>/dev/null");
  }
  void Unload() {
    if (!module_.empty()) Shell("pactl unload-module " + module_);
    // Forgetting the number makes a second Unload do nothing, so the destructor can follow an
    // explicit call, and Load can bring the sink back under the same name.
    module_.clear();
  }
  bool Loaded() const { return !module_.empty(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_, description_, module_;
};

// Each test talks to a server of its own: some change the server's default
// sink, which would disturb other tests playing on the shared one.
class RealPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    pulse_ = std::make_unique<vektest::PrivatePulse>();
    if (!pulse_->Running()) GTEST_SKIP() << "pulseaudio could not be started";
    std::string out;
    // A skip here also skips the test body, but TearDown still runs.
    if (!RunPactl("info", "", out) || ParseDefaultSink(out).empty())
      GTEST_SKIP() << "no PulseAudio server (run through scripts/test)";
    tag_ = std::to_string(::getpid());
    // Earlier tests leave a chosen name behind, such as "unplugged_sink"; the empty name means
    // automatic.
    SetChosenAudioOutput("");
    SetAudioOutputWarningHandler([this](const std::string& title, const std::string& text) {
      ++warnings_;
      lastTitle_ = title;
      lastText_ = text;
    });
  }
  // The handler captures this fixture, so it must be removed before the fixture is destroyed.
  void TearDown() override { SetAudioOutputWarningHandler(nullptr); }

  static bool Listed(const std::string& name) {
    auto list = ListAudioSinks();
    return std::any_of(list.begin(), list.end(), [&](auto& d) { return d.Name == name; });
  }

  // The server belongs to the fixture and so outlives the NullSink objects local to a test body,
  // which still need it to unload.
  std::unique_ptr<vektest::PrivatePulse> pulse_;
  std::string tag_;
  int warnings_ = 0;
  std::string lastTitle_, lastText_;
};

}  // namespace

TEST_F(RealPulse, ListsLoadedSinksAndTheStartupDefault) {
  NullSink a("vektest_a_" + tag_, "VekTestA");
  NullSink b("vektest_b_" + tag_, "VekTestB");
  ASSERT_TRUE(a.Loaded() && b.Loaded());
  TAudioOutList list = ListAudioSinks();
  auto find = [&](const std::string& n) {
    return std::find_if(list.begin(), list.end(), [&](auto& d) { return d.Name == n; });
  };
  ASSERT_NE(find(a.name()), list.end());
  EXPECT_EQ(find(a.name())->Description, "VekTestA");
  EXPECT_EQ(find(b.name())->Description, "VekTestB");
  // The indexes run from 0 without gaps, whatever numbers the server gave its sinks.
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Index, i);

  InitAudioOutputs();
  ASSERT_TRUE(AudioOutputsFound());
  std::string def = DefaultSinkName();
  auto d = find(def);
  // The default is looked up in the list read earlier; if it is not there, its plain name is
  // expected as the description.
  EXPECT_EQ(StartupOutputDescription(), d == list.end() ? def : d->Description);
  // Automatic: the start-up default.
  EXPECT_EQ(ResolvedAudioOutputName(), def);
}

TEST_F(RealPulse, ChosenOutputUnpluggedWarnsOnceAndResolvesAgainWhenBack) {
  NullSink a("vektest_a_" + tag_, "VekTestA");
  NullSink b("vektest_b_" + tag_, "VekTestB");
  ASSERT_TRUE(a.Loaded() && b.Loaded());
  InitAudioOutputs();
  ASSERT_TRUE(AudioOutputsFound());
  SetChosenAudioOutput(a.name());
  EXPECT_EQ(ChosenAudioOutput(), a.name());
  EXPECT_EQ(ResolvedAudioOutputName(), a.name());  // whatever the server's default is

  a.Unload();
  ASSERT_FALSE(Listed(a.name()));
  // The choice itself is not forgotten when the sink goes; only the answer falls back to the
  // system's output. That is why loading the sink again below makes it resolve without a new
  // choice.
  EXPECT_EQ(ResolvedAudioOutputName(), "");
  EXPECT_EQ(warnings_, 1);
  EXPECT_EQ(lastTitle_, "Uscita audio");
  EXPECT_EQ(lastText_,
            "L'uscita audio scelta non è più collegata: uso l'uscita di sistema. "
            "Puoi sceglierne un'altra nelle Opzioni.");
  EXPECT_EQ(ResolvedAudioOutputName(), "");
  EXPECT_EQ(warnings_, 1);  // once only

  a.Load();
  ASSERT_TRUE(a.Loaded());
  EXPECT_EQ(ResolvedAudioOutputName(), a.name());
  a.Unload();
  EXPECT_EQ(ResolvedAudioOutputName(), "");
  EXPECT_EQ(warnings_, 2);  // finding it again re-armed the warning

  // Choosing again re-arms it as well; choosing a present sink resolves it.
  SetChosenAudioOutput(a.name());
  // The sink is still unloaded here, so choosing it anew counts as a fresh loss and brings the
  // third warning.
  EXPECT_EQ(ResolvedAudioOutputName(), "");
  EXPECT_EQ(warnings_, 3);
  SetChosenAudioOutput(b.name());
  TAudioOutDevice dev;
  EXPECT_TRUE(ResolveAudioOutput(dev));
  EXPECT_EQ(dev.Description, "VekTestB");
}

TEST_F(RealPulse, AutomaticFollowsTheStartupDefaultNotTheLaterOne) {
  NullSink b("vektest_b_" + tag_, "VekTestB");
  ASSERT_TRUE(b.Loaded());
  // The start-up default is made our sink for the moment InitAudioOutputs
  // looks, then given back: the later default must not matter.
  std::string previous = DefaultSinkName();
  Shell("pactl set-default-sink " + b.name());
  InitAudioOutputs();
  // From here on the server's default differs from the recorded one, so resolving to our sink
  // proves that the record is used.
  Shell("pactl set-default-sink " + previous);
  ASSERT_TRUE(AudioOutputsFound());
  EXPECT_EQ(StartupOutputDescription(), "VekTestB");
  EXPECT_EQ(ResolvedAudioOutputName(), b.name());

  b.Unload();
  EXPECT_EQ(ResolvedAudioOutputName(), "");
  EXPECT_EQ(ResolvedAudioOutputName(), "");
  // Losing the start-up default warns as well, though nothing was chosen, and two lookups still
  // give one warning.
  EXPECT_EQ(warnings_, 1);
  b.Load();
  EXPECT_EQ(ResolvedAudioOutputName(), b.name());
}
