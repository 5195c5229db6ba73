// Loading FluidSynth: a copy beside the executable is preferred, and an
// incomplete library is refused. The function table is process-wide, so
// each case runs in a child process: a copy of this test program in a
// folder of its own, with the library to try in "runtime/linux-x86_64/".
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/files.h"
#include "common/i18n.h"
#include "engine/fluidsynth.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace fs = std::filesystem;

namespace {

const char* ChildCase() { return std::getenv("VEK_TEST_BINDING_CASE"); }

// Runs the named child case from a copy of this program with `library`
// bundled beside it; answers whether the child passed.
bool RunChild(const std::string& caseName, const std::string& library, std::string& output) {
  TempDir dir;
  const fs::path exe = fs::path(dir.path()) / "test_engine_fs";
  fs::copy_file(ExecutableFolder() + "test_engine_fs", exe);
  fs::create_directories(fs::path(dir.path()) / "runtime/linux-x86_64");
  fs::copy_file(library, fs::path(dir.path()) / "runtime/linux-x86_64/libfluidsynth.so.3");
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VEK_TEST_BINDING_CASE", QString::fromStdString(caseName));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QString::fromStdString(exe.string()),
          {QString::fromStdString("--gtest_filter=BindingChild." + caseName)});
  const bool finished = p.waitForFinished(120000);
  output = p.readAll().toStdString();
  return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
         output.find("[  PASSED  ] 1 test") != std::string::npos;
}

// The file of a system library, found through one of its own symbols.
std::string SystemLibrary(const char* name, const char* symbol) {
  void* h = dlopen(name, RTLD_NOW);
  if (!h) return {};
  void* sym = dlsym(h, symbol);
  Dl_info info{};
  return sym && dladdr(sym, &info) && info.dli_fname ? fs::canonical(info.dli_fname).string() : "";
}

TEST(Binding, IncompleteLibraryIsRefused) {
  const std::string libm = SystemLibrary("libm.so.6", "cos");
  ASSERT_FALSE(libm.empty());
  std::string out;
  EXPECT_TRUE(RunChild("Incomplete", libm, out)) << out;
}

TEST(Binding, BundledCopyIsPreferred) {
  const std::string fluid = SystemLibrary("libfluidsynth.so.3", "new_fluid_settings");
  if (fluid.empty()) GTEST_SKIP() << "no FluidSynth on this system";
  std::string out;
  EXPECT_TRUE(RunChild("Bundled", fluid, out)) << out;
}

// The child cases run only inside the copies started above.
TEST(BindingChild, Incomplete) {
  if (!ChildCase()) GTEST_SKIP() << "runs as a child of Binding.IncompleteLibraryIsRefused";
  TempDir dir;
  const std::string song = WriteFixture(dir.File("s.mid"), BuildKaraokeSong(1));
  TFluidSynthEngine e;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(e.Play(song, TestSoundFont(), 0, true, true));
    EXPECT_EQ(e.LastError(), Tr("API FluidSynth incompleta o non compatibile"));
  }
  EXPECT_EQ(FluidLibHandle(), nullptr);
  EXPECT_FALSE(e.IsPlaying());
}

TEST(BindingChild, Bundled) {
  if (!ChildCase()) GTEST_SKIP() << "runs as a child of Binding.BundledCopyIsPreferred";
  TFluidSynthEngine e;
  ASSERT_TRUE(e.LoadFluidSynth()) << e.LastError();
  Dl_info info{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(FluidApi().new_fluid_settings), &info));
  EXPECT_EQ(fs::path(info.dli_fname).lexically_normal().string(),
            ExecutableFolder() + "runtime/linux-x86_64/libfluidsynth.so.3");
  EXPECT_TRUE(FluidEventInterface());
  EXPECT_EQ(FluidApi().fluid_player_get_division == nullptr,
            GetFluidProc(FluidLibHandle(), "fluid_player_get_division") == nullptr);
}

}  // namespace

namespace {

// FluidSynth says why it fails only in its log: what it reports on a thread
// while that thread captures is kept, reports of other threads are not (the
// audio thread's, among them, go on to FluidSynth's own log untouched).
TEST(Binding, ErrorsAreCapturedOnTheCapturingThreadOnly) {
  std::string error;
  ASSERT_TRUE(LoadFluidLibrary(error)) << error;
  const TFluidApi& api = FluidApi();
  TFluidSettings* settings = api.new_fluid_settings();
  TFluidSynth* synth = api.new_fluid_synth(settings);
  ASSERT_TRUE(synth);
  auto failToLoad = [&] { return api.fluid_synth_sfload(synth, "/nonexistent/none.sf2", 1); };
  {
    TFluidErrorCapture capture;
    std::thread other([&] { EXPECT_LT(failToLoad(), 0); });
    other.join();
    EXPECT_EQ(capture.FirstError(), "");
    EXPECT_LT(failToLoad(), 0);
    EXPECT_NE(capture.FirstError(), "");
    const std::string first = capture.FirstError();
    EXPECT_LT(failToLoad(), 0);
    EXPECT_EQ(capture.FirstError(), first) << "the first report stays";
  }
  TFluidErrorCapture later;
  EXPECT_EQ(later.FirstError(), "");
  api.delete_fluid_synth(synth);
  api.delete_fluid_settings(settings);
}

}  // namespace
