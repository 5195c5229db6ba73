// The end fade: where a song's last sound ends, the tempo map and the gain
// curve.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/endfade.h"
#include "engine/fluidsynth_render.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr uint32_t kSecond = 960;  // ticks per second at 120 BPM and 480 ppq

// One note from 0 to `seconds` (at 120 BPM unless a tempo track is given).
std::vector<uint8_t> OneNote(double seconds, TrackBuilder extra = TrackBuilder()) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).NoteOff(uint32_t(seconds * kSecond), 0, 60).EndOfTrack();
  // The note and the extra events sit in separate tracks of a format 1 file, so a test can add
  // tempos or controllers without touching the note's timing in ticks.
  return BuildSmf({t, extra.EndOfTrack()}, {1, 480});
}

// Each Load overwrites the same file and reuses f_, so a later load in a test also shows that
// nothing of the one before remains.
class Finale : public ::testing::Test {
 protected:
  bool Load(const std::vector<uint8_t>& bytes) {
    return LoadFinale(WriteFixture(dir_.File("f.mid"), bytes), f_);
  }
  TempDir dir_;
  TFinaleMidi f_;
};

TEST_F(Finale, FadeLengthIsAQuarterOfTheSongAtMostTwoSeconds) {
  struct Case {
    double end, start;
  } cases[] = {{6.0, 4.5}, {100.0, 98.0}, {8.0, 6.0}, {4.0, 3.0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Load(OneNote(c.end))) << c.end;
    EXPECT_NEAR(f_.FadeEnd, c.end, 1e-6);
    EXPECT_NEAR(f_.FadeStart, c.start, 1e-6);
  }
  // Just under 4 s there is no fade. f_ still holds the 4 s song from the loop, so the checks
  // below show that a refused load clears it.
  EXPECT_FALSE(Load(OneNote(3.9)));
  EXPECT_FALSE(f_.Active);
  EXPECT_TRUE(f_.Tempos.empty());
}

TEST_F(Finale, PedalReleaseAndAllNotesOffExtendTheEnd) {
  struct Case {
    int controller, value;
    double end;
  } cases[] = {{64, 0, 7.0}, {66, 63, 7.0}, {64, 64, 6.0}, {64, 127, 6.0}, {123, 0, 7.0},
               {120, 0, 7.0}, {7, 0, 6.0}};
  for (const Case& c : cases) {
    TrackBuilder extra;
    extra.Control(7 * kSecond, 0, c.controller, c.value);
    ASSERT_TRUE(Load(OneNote(6.0, extra)));
    EXPECT_NEAR(f_.FadeEnd, c.end, 1e-6) << c.controller << "=" << c.value;
  }
}

TEST_F(Finale, TempoMapFollowsValidTempoEventsOnly) {
  TrackBuilder tempos;
  tempos.Tempo(0, 1000000).Tempo(0, 250000)                       // the later one rules
      .Meta(kSecond, 0x51, std::string("\x07\xA1", 2))             // 2 bytes: ignored
      .Meta(0, 0x51, std::string("\x00\x00\x00", 3));              // 0: ignored
  ASSERT_TRUE(Load(OneNote(8.0, tempos)));
  ASSERT_EQ(f_.Tempos.size(), 3u);
  // 960 ticks are two quarters of 250000 microseconds each. The overruled tempo would give 2 s.
  EXPECT_DOUBLE_EQ(SecondsAtTick(f_, 960), 0.5);
  // 8 * 960 = 7680 ticks, or 16 quarters of 0.25 s.
  EXPECT_NEAR(f_.FadeEnd, 4.0, 1e-6);

  TFinaleMidi plain;
  plain.Ppq = 480;
  plain.Tempos.push_back({0, 0, 500000});
  EXPECT_DOUBLE_EQ(SecondsAtTick(plain, 960), 1.0);
  // A negative tick is held at the start, and a map without tempos answers 0 instead of dividing
  // by a zero Ppq.
  EXPECT_DOUBLE_EQ(SecondsAtTick(plain, -5), 0.0);
  EXPECT_DOUBLE_EQ(SecondsAtTick(TFinaleMidi{}, 960), 0.0);
}

TEST_F(Finale, SecondTempoContinuesFromTheFirst) {
  TrackBuilder tempos;
  tempos.Tempo(960, 1000000);  // one second at 120 BPM, then 60 BPM
  ASSERT_TRUE(Load(OneNote(8.0, tempos)));
  EXPECT_DOUBLE_EQ(SecondsAtTick(f_, 960), 1.0);
  EXPECT_DOUBLE_EQ(SecondsAtTick(f_, 960 + 480), 2.0);
  // Of the note's 7680 ticks the first 960 take 1 s; the other 6720 are 14 quarters of 1 s, so the
  // end is at 15 s.
  EXPECT_NEAR(f_.FadeEnd, 1.0 + 7.0 * 2, 1e-6);
}

TEST_F(Finale, FilesWithoutAFade) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).NoteOff(8 * kSecond, 0, 60).EndOfTrack();
  TrackBuilder hanging;
  hanging.NoteOn(0, 0, 60, 100).NoteOff(8 * kSecond, 0, 60).NoteOn(10, 0, 62, 90).EndOfTrack();
  TrackBuilder silent;
  silent.Control(8 * kSecond, 0, 7, 100).EndOfTrack();
  // The first two files hold a complete 8 s note, long enough for a fade, so the header alone gets
  // them refused. In 0xE728 the set top bit marks SMPTE timing.
  const std::vector<std::vector<uint8_t>> files = {
      BuildSmf({t}, {2, 480}),            // format 2
      BuildSmf({t}, {1, 0xE728}),         // SMPTE division
      BuildSmf({hanging}, {0, 480}),      // the last note never ends
      BuildSmf({silent}, {0, 480}),       // no note at all
      {'M', 'T', 'h', 'd', 0, 0, 0, 6},   // too short
  };
  for (const auto& bytes : files) {
    EXPECT_FALSE(Load(bytes));
    EXPECT_FALSE(f_.Active);
  }
  EXPECT_FALSE(LoadFinale(dir_.File("missing.mid"), f_));
}

TEST(FinaleGain, QuarterSineFromStartToEnd) {
  TFinaleMidi f;
  f.Active = true;
  f.FadeStart = 98;
  f.FadeEnd = 100;
  EXPECT_EQ(FinaleGainAt(f, 50), 1.0);
  EXPECT_EQ(FinaleGainAt(f, 98), 1.0);
  // The gain is the sine of a quarter turn times the share of the fade still left: half left at 99
  // s gives about 0.707, a quarter left at 99.5 s about 0.383.
  EXPECT_NEAR(FinaleGainAt(f, 99), std::sin(M_PI / 4), 1e-12);
  EXPECT_NEAR(FinaleGainAt(f, 99.5), std::sin(M_PI / 8), 1e-12);
  EXPECT_EQ(FinaleGainAt(f, 100), 0.0);
  EXPECT_EQ(FinaleGainAt(f, 200), 0.0);
  // Without an active fade the gain stays 1, even at a time where the fade would have reached 0.
  f.Active = false;
  EXPECT_EQ(FinaleGainAt(f, 100), 1.0);
}

TEST(ContextualBalanceTest, KeepsTheOriginalMix) {
  TBalanceGains gains;
  // Gains and message start with values the call must overwrite. It must succeed although cancel
  // is already set and the song and SoundFont paths do not exist, without once calling the
  // progress function.
  gains.fill(-7);
  std::string message = "old";
  int calls = 0;
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(ContextualBalance(nullptr, "/no/file.mid", "/no/sf.sf2", 3, 25, gains, message, 0xFFFF,
                                "", "", [&](int) { ++calls; }, true, &cancel));
  for (double g : gains) EXPECT_EQ(g, 0.0);
  EXPECT_EQ(message, " mix originale rispettato (nessun taglio per contesto)");
  EXPECT_EQ(calls, 0);
}

}  // namespace

namespace {

TEST(FadeRamp, RunsFromTheFirstGainTowardsTheNext) {
  std::vector<float> l(1024, 0.8f), r(1024, -0.4f);
  vek::ApplyFadeRamp(l.data(), r.data(), 1024, 1.0, 0.5);
  EXPECT_EQ(l[0], 0.8f);
  EXPECT_EQ(r[0], -0.4f);
  // Sample i gets the gain 1 - 0.5 * i / 1024, so the last one stops just short of 0.5. A next
  // block starting at 0.5 then continues the line without repeating a step.
  EXPECT_EQ(l[1023], float(0.8f * (1 - 0.5 * 1023 / 1024.0)));
  EXPECT_EQ(r[1023], float(-0.4f * (1 - 0.5 * 1023 / 1024.0)));
  EXPECT_EQ(l[512], float(0.8f * 0.75));
}

}  // namespace
