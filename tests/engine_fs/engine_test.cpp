// The engine's play road with FluidSynth and TimGM6mb, rendered block by
// block by the test itself (FluidSynth's player runs on sample time, so
// this is a deterministic render faster than real time).
#include <gtest/gtest.h>

#include <filesystem>

#include "common/files.h"
#include "common/i18n.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

class EnginePump : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = WriteFixture(dir_.File("song.kar"), BuildKaraokeSong(4));
    engine_.SetTestHooks(ManualHooks());
  }
  bool PlaySong(int transpose = 0, bool reverb = true, bool chorus = true) {
    return engine_.Play(song_, TestSoundFont(), transpose, reverb, chorus);
  }
  TempDir dir_;
  std::string song_;
  TFluidSynthEngine engine_;
};

TEST_F(EnginePump, PlaysThroughOwnCallbackWithSound) {
  ASSERT_TRUE(PlaySong()) << engine_.LastError();
  EXPECT_TRUE(engine_.OwnCallbackActive());
  EXPECT_TRUE(engine_.LastError().empty());
  EXPECT_TRUE(engine_.IsPlaying());
  Level lv = Pump(engine_, BlocksFor(2));
  EXPECT_GT(lv.rms, 0.005);
  EXPECT_LE(lv.peak, 1.5);
  EXPECT_GT(engine_.CurrentTick(), 480 * 3);
  EXPECT_EQ(engine_.Division(), 480);
  EXPECT_DOUBLE_EQ(engine_.Bpm(), 120);
  EXPECT_EQ(engine_.TotalTicks(), 480 * 16);
}

}  // namespace
