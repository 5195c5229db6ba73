// Channel balance without a chosen guide: the engine finds the song's
// melody channel itself, so the pad of the introduction before it is
// softened in the played file.
#include <gtest/gtest.h>

#include "engine/fluidsynth.h"
#include "midi/midicorrector.h"
#include "tests/engine_fs/enginetestutil.h"
#include "tests/support/songparts.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr int kPadChannel = 5;

// Strings hold one chord-long note over an introduction of 16 beats under
// piano, bass and organ; the flute melody on channel 5 (index 4) enters at
// beat 16 and plays 32 beats.
std::vector<uint8_t> PadIntroSong() {
  const Part band = Chords(0, 48) + Melody(1, 48, 36) + Chords(2, 48, 55);
  const Part pad = {{0, 16 * 480, kPadChannel, 60, 100}};
  return PartSong(band + pad + Melody(4, 32, 72, 16 * 480),
                  {{0, 0}, {1, 33}, {2, 16}, {4, 73}, {kPadChannel, 48}});
}

int PadVelocityAtStart(const std::string& file) {
  uint16_t division = 0;
  TArrayEventi events;
  if (!ReadMidiFileEvents(file, division, events)) return -1;
  for (const TEventoMidi& e : events)
    if (IsNoteOn(e) && e.Channel == kPadChannel && e.Tick == 0) return e.Data2;
  return -1;
}

TEST(GuideBalance, TheIntroductionPadIsSoftenedBeforeTheFoundOrChosenGuide) {
  TempDir dir;
  const std::string song = WriteFixture(dir.File("pad.mid"), PadIntroSong());
  // -1: the melody on index 4 is found; 4: chosen; 0: the piano, playing
  // from the first beat, leaves no introduction.
  for (auto [guide, expected] : {std::pair{-1, 73}, std::pair{4, 73}, std::pair{0, 100}}) {
    TFluidSynthEngine engine;
    engine.SetTestHooks(ManualHooks());
    engine.MidiFixOptions.ChannelBalance = true;
    engine.MidiFixOptions.GuideChannel = guide;
    ASSERT_TRUE(engine.Play(song, TestSoundFont(), 0, false, false)) << engine.LastError();
    ASSERT_TRUE(engine.PlayedFile().ends_with("_drumctx.mid")) << engine.PlayedFile();
    EXPECT_EQ(PadVelocityAtStart(engine.PlayedFile()), expected) << "guide " << guide;
    engine.Stop();
  }
}

}  // namespace
