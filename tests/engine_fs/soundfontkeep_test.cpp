// The SoundFont's samples stay loaded from one play to the next (FluidSynth
// shares them between synthesisers, so the next play's load is cheap), as
// one copy, and go when the SoundFont changes and with the engine. Seen in
// the resident memory with the large default SoundFont, whose samples
// (about 140 MB) stand out from anything else the process holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/files.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr const char* kLargeSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

long ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

TEST(EngineSoundFont, SamplesStayLoadedAcrossPlaysAsOneCopyAndGoWithTheSoundFont) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory is resident memory too";
#endif
  if (!FileExists(kLargeSoundFont)) GTEST_SKIP() << "no " << kLargeSoundFont;
  TempDir dir;
  const std::string song = WriteFixture(dir.File("song.kar"), BuildKaraokeSong(4));
  const long base = ResidentMb();
  auto e = std::make_unique<TFluidSynthEngine>();
  e->SetTestHooks(ManualHooks());
  auto play = [&](const char* soundFont, int32_t startTick) {
    e->StartTick = startTick;
    ASSERT_TRUE(e->Play(song, soundFont, 0, true, true)) << e->LastError();
    Pump(*e, 2);
  };

  play(kLargeSoundFont, 0);
  const long loaded = ResidentMb() - base;
  ASSERT_GT(loaded, 100);
  e->Stop();
  EXPECT_GT(ResidentMb() - base, 100) << "the samples went with the song";
  play(kLargeSoundFont, 480);  // a restart, with doubling and dry drums
  e->DoubleMelodic = e->DryDrums = true;
  play(kLargeSoundFont, 960);
  EXPECT_TRUE(e->DoublingActive());
  EXPECT_LT(ResidentMb() - base, loaded + 40) << "a second copy of the samples";

  const long held = ResidentMb();
  play(TestSoundFont(), 0);
  EXPECT_LT(ResidentMb(), held - 100) << "the previous SoundFont stayed";
  // The same path holding another file since the last play is another
  // SoundFont.
  const std::string link = dir.File("default.sf2");
  std::filesystem::create_symlink(kLargeSoundFont, link);
  play(link.c_str(), 0);
  EXPECT_GT(ResidentMb(), held - 40);
  std::filesystem::remove(link);
  std::filesystem::create_symlink(TestSoundFont(), link);
  play(link.c_str(), 0);
  EXPECT_LT(ResidentMb(), held - 100) << "the file the path held before stayed";

  play(kLargeSoundFont, 0);
  const long again = ResidentMb();
  EXPECT_GT(again, held - 40);
  e.reset();
  EXPECT_LT(ResidentMb(), again - 100) << "the engine left the samples behind";
}

}  // namespace
