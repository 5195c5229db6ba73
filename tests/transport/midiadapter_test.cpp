// The window's adapter over the FluidSynth engine, with FluidSynth and
// TimGM6mb rendered block by block by the test: the song's length it keeps
// for the interface tick is the loaded song's, and follows the next play.
#include <gtest/gtest.h>

#include "app/transportengines.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

// Renders blocks until the player has loaded its song (a bounded number).
int32_t LoadedTotal(TFluidSynthEngine& engine, TFluidSynthMidiEngine& adapter) {
  for (int i = 0; i < 200 && adapter.TotalTicks() <= 0; ++i) Pump(engine, 1);
  return adapter.TotalTicks();
}

}  // namespace

TEST(MidiAdapter, SongLengthIsTheLoadedSongsAndFollowsTheNextPlay) {
  TempDir dir;
  const std::string shortSong = WriteFixture(dir.File("short.kar"), BuildKaraokeSong(4));
  const std::string longSong = WriteFixture(dir.File("long.kar"), BuildKaraokeSong(12));
  TFluidSynthEngine engine;
  engine.SetTestHooks(ManualHooks());
  TFluidSynthMidiEngine adapter(engine);
  EXPECT_EQ(adapter.TotalTicks(), 0) << "nothing loaded";

  ASSERT_TRUE(adapter.Play(shortSong, TestSoundFont(), 0, false, false)) << engine.LastError();
  const int32_t shortTotal = LoadedTotal(engine, adapter);
  EXPECT_GT(shortTotal, 0);
  EXPECT_EQ(shortTotal, engine.TotalTicks());

  ASSERT_TRUE(adapter.Play(longSong, TestSoundFont(), 0, false, false)) << engine.LastError();
  const int32_t longTotal = LoadedTotal(engine, adapter);
  EXPECT_EQ(longTotal, engine.TotalTicks());
  EXPECT_GT(longTotal, shortTotal);

  adapter.Stop();
  EXPECT_EQ(adapter.TotalTicks(), 0) << "stopped: no song";
}
