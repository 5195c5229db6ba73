// A song ends after its last event within a bounded ring-out, whatever it
// leaves sounding. Rendered block by block with FluidSynth and TimGM6mb on
// manual audio, with our own callback and with FluidSynth's own driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/playeroptions.h"
#include "engine/fluidsynth_binding.h"
#include "engine/fluidsynth_ringout.h"
#include "pipeline/midifix.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

// The player's tail counts from the step where it finds its voices gone,
// and the ends are seen at the ends of blocks.
constexpr double kSlack = 0.1;

// The organ (program 19) holds key 60 from the first tick and never lets
// it go; a piano note ends after an eighth; the song's end of track is at
// the first quarter (0.75 s at 80 BPM, 96 ticks a quarter: the ring-out is
// counted at the song's own tempo and division). With a long release,
// TimGM6mb's "FX 1" (program 96, whose release FluidSynth plays for about
// 9 s) holds the key instead.
std::string RingingSong(TempDir& dir, bool longRelease) {
  constexpr int kDivision = 96;
  TrackBuilder t;
  t.Tempo(0, 750000).Program(0, 0, longRelease ? 96 : 19).Program(0, 1, 0);
  t.NoteOn(0, 0, 60, 100).NoteOn(0, 1, 64, 100).NoteOff(kDivision / 2, 1, 64);
  return WriteFixture(dir.File(longRelease ? "long.mid" : "ringing.mid"),
                      BuildSmf({t.EndOfTrack(kDivision / 2)}, {0, kDivision}));
}

// A note never ended, every pass off: the song rings out with the note
// held, then the note is released on every synthesiser (the doubling one
// too) and the song ends as at any end, within the bound, at its end, in
// silence. A release longer than the rest of the bound is heard until the
// bound silences it. A seek back into the song in the ring-out counts it
// anew from the song's end. With the default passes the note ends with
// the song.
TEST(RingOut, ANoteNeverEndedIsReleasedAndTheSongEnds) {
  TempDir dir;
  const struct {
    const char* name;
    bool nodsp;
    bool doubling;
    bool passes;
    double seekBackAt;
    bool longRelease = false;
  } cases[] = {
      {"bare, our own callback", false, false, false, -1},
      {"bare, FluidSynth's own driver", true, false, false, -1},
      {"bare, doubled", false, true, false, -1},
      {"bare, a seek back 4 s into the ring-out", false, false, false, 4},
      {"bare, FluidSynth's own driver, a seek back 4 s into the ring-out", true, false, false, 4},
      {"default passes", false, false, true, -1},
      {"default passes, FluidSynth's own driver", true, false, true, -1},
      {"bare, a release longer than the ring-out", false, false, false, -1, true},
      {"bare, FluidSynth's own driver, a release longer than the ring-out", true, false, false, -1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("VEK_NODSP", c.nodsp ? "1" : nullptr);
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.DoubleMelodic = c.doubling;
    if (c.passes) e.MidiFixOptions = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
    const std::string song = RingingSong(dir, c.longRelease);
    ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    ASSERT_EQ(e.DoublingActive(), c.doubling);
    const TEnding end = PlayToTheEnd(e, 30, c.seekBackAt);
    ASSERT_GE(end.reached, 0) << "the song never reached its last event";
    if (end.ended < 0) {
      ADD_FAILURE() << "still playing 30 s after the song's last event, at tick " << end.tick
                    << " of " << end.total << ", the output's peak " << end.afterPeak;
      continue;
    }
    const double ringOut = (end.ended - end.reached) * kBlockSeconds;
    EXPECT_LE(ringOut, kRingOutLongestSeconds + kSlack);
    if (!c.passes) {
      EXPECT_GE(ringOut, kRingOutReleaseSeconds);
      EXPECT_GT(end.heldRms, 0.01) << "the held note went before its release";
      EXPECT_GT(end.releaseRms, 0.1 * end.heldRms) << "the held note was cut, not released";
    }
    if (c.longRelease) {
      EXPECT_GT(end.releasedPeak, 1e-3) << "the release was cut short";
      EXPECT_GE(ringOut, kRingOutLongestSeconds - kSlack) << "the release was cut short";
    } else if (!c.passes) {
      EXPECT_LT(end.releasedPeak, 1e-3) << "a note still sounds a second after the release";
    }
    EXPECT_EQ(end.tick, end.total);
    EXPECT_EQ(end.heardTick, end.total);
    EXPECT_FALSE(end.paused);
    EXPECT_LT(end.afterPeak, 1e-3) << "a note still sounds after the end";
  }
}

// Blocks FluidSynth's own player, alone on a synthesiser of its own with
// TimGM6mb, takes from the song's last event to its end.
int PlayerAloneRingOut(const std::string& path) {
  const TFluidApi& api = FluidApi();
  TFluidSettings* settings = api.new_fluid_settings();
  TFluidSynth* synth = api.new_fluid_synth(settings);
  TFluidPlayer* player = api.new_fluid_player(synth);
  int reached = -1, ended = -1;
  if (api.fluid_synth_sfload(synth, TestSoundFont(), 1) >= 0 &&
      api.fluid_player_add(player, path.c_str()) == kFluidOk &&
      api.fluid_player_play(player) == kFluidOk) {
    std::vector<float> l(kBlock), r(kBlock);
    float* out[2] = {l.data(), r.data()};
    for (int b = 0; b < BlocksFor(60) && ended < 0; ++b) {
      api.fluid_synth_process(synth, kBlock, 0, nullptr, 2, out);
      const int total = api.fluid_player_get_total_ticks(player);
      if (reached < 0 && total > 0 && api.fluid_player_get_current_tick(player) >= total)
        reached = b;
      if (api.fluid_player_get_status(player) != kFluidPlayerPlaying) ended = b;
    }
  }
  api.delete_fluid_player(player);
  api.delete_fluid_synth(synth);
  api.delete_fluid_settings(settings);
  return reached >= 0 && ended >= 0 ? ended - reached : -1;
}

// A song whose last notes end within the bound rings out and ends as
// FluidSynth's player alone plays it: the releases and the player's tail
// are heard whole, a voice that sounds on past the moment held notes are
// released too.
TEST(RingOut, ASongWhoseNotesEndEndsAsFluidSynthsPlayerEndsIt) {
  TempDir dir;
  const struct {
    const char* name;
    int program;
  } songs[] = {{"the organ", 19}, {"the taiko drum, a voice past the release of held notes", 116}};
  for (const auto& song : songs) {
    TrackBuilder t;
    t.Tempo(0, 500000).Program(0, 0, song.program).Program(0, 1, 0);
    t.NoteOn(0, 0, 60, 100).NoteOn(0, 1, 64, 100).NoteOff(240, 1, 64).NoteOff(240, 0, 60);
    const std::string path = WriteFixture(dir.File("ending.mid"), BuildSmf({t.EndOfTrack(0)}));
    for (const bool nodsp : {false, true}) {
      SCOPED_TRACE(std::string(song.name) + (nodsp ? ", FluidSynth's own driver" : ""));
      ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      ASSERT_TRUE(e.Play(path, TestSoundFont(), 0, true, true)) << e.LastError();
      const int alone = PlayerAloneRingOut(e.PlayedFile());
      ASSERT_GT(alone, BlocksFor(kPlayerTailSeconds) - 2);
      ASSERT_LT(alone, BlocksFor(kRingOutLongestSeconds));
      if (song.program == 116) {
        ASSERT_GT(alone, BlocksFor(kRingOutReleaseSeconds + kPlayerTailSeconds));
      }
      int reached = -1, ended = -1;
      for (int b = 0; b < BlocksFor(60) && e.IsPlaying(); ++b) {
        Pump(e, 1);
        if (reached < 0 && e.CurrentTick() >= e.TotalTicks()) reached = b;
        if (!e.IsPlaying()) ended = b;
      }
      ASSERT_GE(reached, 0);
      ASSERT_GE(ended, 0) << "still playing";
      // The engine's player runs one step ahead of the one alone.
      EXPECT_NEAR(ended - reached, alone, 1);
      EXPECT_EQ(e.CurrentTick(), e.TotalTicks());
    }
  }
}

}  // namespace
