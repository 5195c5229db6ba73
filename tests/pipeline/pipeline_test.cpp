// The real pipeline on karaoke-like files: the passes that exist run in
// their order, the result is the same on every run and in every folder,
// and nothing but the output is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>

#include "common/files.h"
#include "common/playeroptions.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

// A karaoke song whose accompaniment track needs every built pass: a
// note-on of velocity 0, a doubled snare, an extreme drum pan and a volume
// jump.
Bytes NeedyKaraokeSong() {
  TrackBuilder lyrics;
  lyrics.TrackName(0, "Words").Lyric(0, "\\Ci").Lyric(480, "ao ").EndOfTrack(960);
  TrackBuilder band;
  band.Program(0, 0, 48).Control(0, 0, 7, 60).NoteOn(0, 0, 60, 80);
  band.Control(240, 0, 7, 100).NoteOn(240, 0, 60, 0);
  band.Control(0, 9, 10, 5).NoteOn(0, 9, 38, 70).NoteOn(0, 9, 38, 110);
  band.NoteOff(120, 9, 38).NoteOff(10, 9, 38).EndOfTrack(200);
  return BuildSmf({lyrics, band});
}

TMidiFixOptions DefaultOptions() {
  return BuildMidiFixOptions(DefaultPlayerOptions(), 4, 0);
}

}  // namespace

TEST(Pipeline, BuiltPassesRunInOrderOnAKaraokeSong) {
  TempDir dir;
  auto in = WriteFixture(dir.File("song.kar"), NeedyKaraokeSong());
  const Bytes inBytes = ReadBytes(in);
  const auto before = PrivateFiles();
  // Humanisation would move the velocities and releases looked at here.
  auto opts = DefaultOptions();
  opts.Humanization = opts.PianoDynamics = false;
  std::string out;
  ASSERT_TRUE(MidiFix(in, in, opts, out));
  EXPECT_EQ(ReadBytes(in), inBytes);

  auto tracks = Tracks(out);
  ASSERT_EQ(tracks.size(), 2u);
  auto words = Describe(tracks[0]);
  // Cleanup: the default tempo, metre and key lead the first track.
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words[0], "0 meta 81 7 161 32");
  EXPECT_EQ(words[1], "0 meta 88 4 2 24 8");
  EXPECT_EQ(words[2], "0 meta 89 0 0");
  auto band = Describe(tracks[1]);
  auto has = [&](const std::string& line) {
    return std::find(band.begin(), band.end(), line) != band.end();
  };
  EXPECT_TRUE(has("480 80 60 0"));    // cleanup: the velocity-0 note-on is a note-off
  EXPECT_TRUE(has("480 99 38 70"));   // cleanup: the repeated snare note-on is gone...
  EXPECT_FALSE(has("480 99 38 110"));
  EXPECT_TRUE(has("600 89 38 0"));    // ...and the first note-off ends the snare
  EXPECT_FALSE(has("610 89 38 0"));
  EXPECT_TRUE(has("480 B9 10 64"));   // drums: the pan is centred
  EXPECT_TRUE(has("20 B0 7 63"));     // smoothing: the volume jump is a ramp
  EXPECT_TRUE(has("220 B0 7 97"));
  EXPECT_EQ(band.back(), "810 meta 47");

  // Without the cleanup the drum pass merges the doubled snare itself.
  auto noCleanup = opts;
  noCleanup.MidiCleanup = false;
  std::string out2;
  ASSERT_TRUE(MidiFix(in, in, noCleanup, out2));
  auto tracks2 = Tracks(out2);
  ASSERT_EQ(tracks2.size(), 2u);
  band = Describe(tracks2[1]);
  EXPECT_TRUE(has("480 99 38 110"));
  EXPECT_FALSE(has("480 99 38 70"));
  EXPECT_TRUE(has("610 89 38 0"));
  EXPECT_FALSE(has("600 89 38 0"));
  DeleteFileIfExists(out2);

  // Only the output is left in the private folder.
  auto after = PrivateFiles();
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), ExtractFileName(out)), after.end());
}

// Every step whose pass is built is reached from MidiFix: with only its
// option on, the song comes back as that step's own file (the smoothing
// step, always run, finds no jump to smooth in this song).
TEST(Pipeline, EveryBuiltStepIsReachedFromItsOption) {
  TempDir dir;
  TrackBuilder extra;
  extra.Program(0, 2, 52).Program(0, 3, 99);                           // choir, effect pad
  extra.Program(0, 4, 33).NoteOn(0, 4, 24, 90).NoteOff(480, 4, 24);    // bass below its floor
  extra.Program(0, 5, 25).NoteOn(0, 5, 64, 80).NoteOff(5, 5, 64);      // a too-short guitar
  extra.Program(0, 6, 0).NoteOn(0, 6, 72, 100).NoteOff(100, 6, 72);    // a piano falling away
  extra.NoteOn(0, 6, 74, 40).NoteOff(100, 6, 74).Control(0, 9, 10, 5);  // an extreme drum pan
  extra.Program(0, 7, 29).Program(0, 8, 29);  // a guitar riff doubled an eighth later
  for (int k = 0; k <= 8; ++k) {  // channel 8 plays channel 7's note k - 1 beside note k
    uint32_t delta = k == 0 ? 0 : 120;
    if (k < 8) extra.NoteOn(std::exchange(delta, 0), 7, 60 + k % 5, 90);
    if (k > 0) extra.NoteOn(delta, 8, 60 + (k - 1) % 5, 90);
    delta = 120;
    if (k < 8) extra.NoteOff(std::exchange(delta, 0), 7, 60 + k % 5);
    if (k > 0) extra.NoteOff(delta, 8, 60 + (k - 1) % 5);
  }
  extra.EndOfTrack(0);
  Bytes song = BuildKaraokeSong(4);
  const Bytes more = BuildSmf({extra});
  song.insert(song.end(), more.begin() + 14, more.end());
  song[11] = uint8_t(song[11] + 1);  // one more declared track
  auto in = WriteFixture(dir.File("song.kar"), song);
  const auto before = PrivateFiles();

  struct Case {
    const char* name;
    void (*set)(TMidiFixOptions&);
    const char* prefix;
  } cases[] = {
      {"octave raise", [](TMidiFixOptions& o) { o.Transpose = -12; }, "vek_oct_"},
      {"mute", [](TMidiFixOptions& o) { o.MuteMask = 1; }, "vek_mute_"},
      {"choir to strings", [](TMidiFixOptions& o) { o.ChoirToStrings = true; }, "vek_coro_"},
      {"cleanup", [](TMidiFixOptions& o) { o.MidiCleanup = true; }, "corrected_"},
      {"style", [](TMidiFixOptions& o) { o.MidiStyle = 1; }, "styled_"},
      {"style keeping instruments",
       [](TMidiFixOptions& o) { o.MidiStyle = 1, o.MidiKeepInstr = true; }, "pulito_"},
      {"drums", [](TMidiFixOptions& o) { o.DrumStereo = true; }, "batteria_"},
      {"groove", [](TMidiFixOptions& o) { o.Groove = true; }, "groove_"},
      {"humanisation", [](TMidiFixOptions& o) { o.Humanization = true; }, "vek_human_"},
      {"doubling reduction", [](TMidiFixOptions& o) { o.ReduceDoublings = true; }, "vek_tune_"},
      {"piano dynamics", [](TMidiFixOptions& o) { o.PianoDynamics = true; }, "vek_human_"},
      {"pad replacement", [](TMidiFixOptions& o) { o.InstrumentCorrections = true; }, "vek_pad_"},
  };
  for (const auto& c : cases) {
    TMidiFixOptions o;
    o.Rearrange = true;
    c.set(o);
    std::string out;
    ASSERT_TRUE(MidiFix(in, in, o, out)) << c.name;
    EXPECT_EQ(ExtractFileName(out).rfind(c.prefix, 0), 0u) << c.name << ": " << out;
    EXPECT_NE(ReadBytes(out), song) << c.name;
    DeleteFileIfExists(out);
    EXPECT_EQ(PrivateFiles(), before) << c.name;
  }
}

TEST(Pipeline, SameResultOnEveryRunAndInEveryFolder) {
  TempDir a, b;
  const Bytes song = NeedyKaraokeSong();
  auto inA = WriteFixture(a.File("Volare.kar"), song);
  auto inB = WriteFixture(b.File("Volare.kar"), song);
  auto opts = DefaultOptions();
  std::string out1, out2, out3;
  ASSERT_TRUE(MidiFix(inA, inA, opts, out1));
  ASSERT_TRUE(MidiFix(inA, inA, opts, out2));
  ASSERT_TRUE(MidiFix(inB, inB, opts, out3));
  EXPECT_NE(out1, out2);
  EXPECT_EQ(ReadBytes(out1), ReadBytes(out2));
  EXPECT_EQ(ReadBytes(out1), ReadBytes(out3));
}

TEST(Pipeline, NothingToDoAnswersFalse) {
  TempDir dir;
  auto in = WriteFixture(dir.File("plain.mid"), BuildKaraokeSong(2));
  TMidiFixOptions none;
  none.Rearrange = true;
  const auto before = PrivateFiles();
  std::string out = "x";
  // Only the smoothing step runs, and the song has no jump to smooth.
  EXPECT_FALSE(MidiFix(in, in, none, out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(PrivateFiles(), before);
}

TEST(Pipeline, BrokenFilesNeverCrashNorLeaveFiles) {
  TempDir dir;
  std::mt19937 rng(3);
  const Bytes good = NeedyKaraokeSong();
  const auto before = PrivateFiles();
  auto opts = DefaultOptions();
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = good;
    switch (round % 3) {
      case 0: bytes.resize(rng() % bytes.size()); break;  // truncated
      case 1:
        for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = uint8_t(rng());
        break;
      default:
        for (size_t k = 14; k < bytes.size(); ++k) bytes[k] = uint8_t(rng());
        break;
    }
    auto in = WriteFixture(dir.File("broken.mid"), bytes);
    std::string out;
    if (MidiFix(in, in, opts, out)) {
      // Whatever was made of it reads back as a MIDI file.
      TMidiHeader h;
      auto written = ReadWholeFile(out).value_or("");
      EXPECT_TRUE(ReadMidiHeader(written, h));
      DeleteFileIfExists(out);
    }
    EXPECT_EQ(PrivateFiles(), before) << round;
  }
}

namespace {

// Four chord channels at velocity 80, full volume, for 24 beats; channel 6
// plays with them but at 100 in beats 8 to 15. Pads on channel 8 when asked.
Bytes BandWithALoudStretch(bool pads) {
  TrackBuilder t;
  for (int ch : {0, 1, 2, 4, 6}) t.Control(0, ch, 7, 127);
  if (pads) t.Program(0, 8, 90);
  for (int beat = 0; beat < 24; ++beat) {
    const uint32_t delta = beat ? 480 : 0;
    for (int ch : {0, 1, 2, 4, 6}) {
      const int vel = ch == 6 && beat >= 8 && beat < 16 ? 100 : 80;
      t.NoteOn(ch == 0 ? delta : 0, ch, 70 - 2 * ch, vel);
    }
    if (pads) t.NoteOn(0, 8, 50, 100);
  }
  return BuildSmf({t.EndOfTrack(480)});
}

std::vector<int> VelocitiesOf(const std::string& path, int ch) {
  uint16_t division = 0;
  TArrayEventi events;
  EXPECT_TRUE(ReadMidiFileEvents(path, division, events));
  return Velocities(events, ch);
}

}  // namespace

TEST(Pipeline, LevellingStepsFollowTheirSwitchesAndTheGuide) {
  TempDir dir;
  const auto before = PrivateFiles();
  auto in = WriteFixture(dir.File("band.mid"), BandWithALoudStretch(false));
  TMidiFixOptions balance;
  balance.ChannelBalance = true;
  std::string out;
  // The loud stretch stands out of its windows and is lowered.
  ASSERT_TRUE(MidiFix(in, in, balance, out));
  auto loud = VelocitiesOf(out, 6);
  ASSERT_EQ(loud.size(), 24u);
  EXPECT_LT(loud[12], 100);
  EXPECT_EQ(Tracks(out).size(), 1u);
  DeleteFileIfExists(out);

  // As the guide (melody) channel it keeps its notes.
  balance.GuideChannel = 6;
  EXPECT_FALSE(MidiFix(in, in, balance, out));

  // Instrument corrections alone soften the pads and level nothing.
  in = WriteFixture(dir.File("pads.mid"), BandWithALoudStretch(true));
  TMidiFixOptions corrections;
  corrections.InstrumentCorrections = true;
  ASSERT_TRUE(MidiFix(in, in, corrections, out));
  EXPECT_EQ(VelocitiesOf(out, 8), std::vector<int>(24, 77));
  EXPECT_EQ(VelocitiesOf(out, 6), VelocitiesOf(in, 6));
  DeleteFileIfExists(out);
  EXPECT_EQ(PrivateFiles(), before);
}

namespace {

// A quick, mechanical line of two-tick notes, each struck twice within a
// sixteenth with a program change before every strike, over a bass.
Bytes RepeatedStrikesWithProgramChanges() {
  TrackBuilder t;
  t.Tempo(0, 250000);
  uint32_t now = 0;
  for (int k = 0; k < 32; ++k) {
    const uint32_t beat = uint32_t(k) * 960;
    const int note = 72 + k % 3;
    for (uint32_t at : {beat + 200, beat + 260}) {
      t.Program(at - now, 0, int(at / 60 % 8)).NoteOn(0, 0, note, 100).NoteOff(2, 0, note);
      now = at + 2;
    }
    t.NoteOn(beat + 480 - now, 1, 36, 90).NoteOff(400, 1, 36);
    now = beat + 880;
  }
  SmfOptions opt;
  opt.division = 960;
  return BuildSmf({t.EndOfTrack(0)}, opt);
}

}  // namespace

// No preparation leaves a note sounding that the song itself ends: in every
// style (quantising ones bring strikes of one key together), grooved, with
// and without the rearrangement.
TEST(Pipeline, EveryNoteTheSongEndsStillEnds) {
  TempDir dir;
  auto in = WriteFixture(dir.File("strikes.mid"), RepeatedStrikesWithProgramChanges());
  const int64_t sounding = SoundingAtEnd(Tracks(in));
  for (int style = 1; style <= 14; ++style)
    for (bool rearrange : {false, true}) {
      auto opts = DefaultOptions();
      opts.MidiStyle = style;
      opts.Rearrange = rearrange;
      std::string out;
      ASSERT_TRUE(MidiFix(in, in, opts, out)) << style << " " << rearrange;
      EXPECT_LE(SoundingAtEnd(Tracks(out)), sounding) << style << " " << rearrange;
      DeleteFileIfExists(out);
    }
}
