// The doubling synthesiser follows the song through the playback callback:
// which channels are doubled, the choir replacement, the instrument report,
// and that the doubling is heard.
#include <gtest/gtest.h>

#include <set>

#include "common/i18n.h"
#include "engine/fluidsynth_events.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

struct ChannelProgram {
  int channel, program;
};

// Each channel sets its program and plays a long chord.
std::vector<uint8_t> SongWithPrograms(const std::vector<ChannelProgram>& parts) {
  TrackBuilder t;
  for (const auto& p : parts) t.Program(0, p.channel, p.program);
  for (const auto& p : parts) t.NoteOn(0, p.channel, 60, 100);
  t.NoteOff(1920, parts[0].channel, 60);
  for (size_t i = 1; i < parts.size(); ++i) t.NoteOff(0, parts[i].channel, 60);
  return BuildSmf({t.EndOfTrack(480)}, {0, 480});
}

class Doubling : public ::testing::Test {
 protected:
  std::string Report(const std::vector<ChannelProgram>& parts) {
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.DoubleMelodic = true;
    const std::string song = WriteFixture(dir_.File("d.mid"), SongWithPrograms(parts));
    EXPECT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    EXPECT_TRUE(e.DoublingActive());
    Pump(e, 4);
    return e.DoublingReport();
  }
  TempDir dir_;
};

std::string EnsembleReport(const std::string& lines) {
  return Tr("Raddoppio d'insieme (archi, organi, pad...): lo stesso") + "\n" +
         Tr("strumento, leggermente scordato e sull'altro lato stereo.") + "\n" + lines + "\n" +
         Tr("Si disattiva con l'opzione Raddoppio nelle Opzioni MIDI.");
}

TEST_F(Doubling, OneReinforcedGuitar) {
  EXPECT_EQ(Report({{3, 25}}),
            Tr("Rinforzo timbrico (chitarre, fiati e cori): sotto lo strumento") + "\n" +
                Tr("originale suona, piu' piano e al centro, uno strumento complementare per") +
                "\n" + Tr("dare corpo al suono. Il volume dell'originale non cambia.") + "\n" +
                "  Canale 4: " + Tr("chitarra acciaio") + " + " + Tr("chitarra nylon") + "\n\n" +
                Tr("Si disattiva con l'opzione Raddoppio nelle Opzioni MIDI."));
}

TEST_F(Doubling, OnlyTheFirstChannelOfAFamilyGetsTheEnsemble) {
  EXPECT_EQ(Report({{0, 48}, {1, 49}}), EnsembleReport("  Canale 1: " + Tr("archi") + "\n"));
  EXPECT_EQ(Report({{0, 90}, {4, 17}}),
            EnsembleReport("  Canale 1: pad\n  Canale 5: " + Tr("organo") + "\n"));
}

TEST_F(Doubling, ChoirsBecomeStrings) {
  EXPECT_EQ(Report({{2, 52}}), EnsembleReport("  Canale 3: " + Tr("archi") + "\n"));
  EXPECT_EQ(Report({{0, 50}, {2, 53}}), EnsembleReport("  Canale 1: " + Tr("archi") + "\n"));
}

TEST_F(Doubling, AtMostSixTimbreReinforcements) {
  std::vector<ChannelProgram> parts;
  for (int ch : {0, 1, 2, 3, 4, 5, 6}) parts.push_back({ch, 24 + ch % 3});
  const std::string report = Report(parts);
  EXPECT_NE(report.find("  Canale 6: "), std::string::npos);
  EXPECT_EQ(report.find("  Canale 7: "), std::string::npos);
}

TEST_F(Doubling, UndoubledProgramsAndDrumsGiveNoReport) {
  EXPECT_EQ(Report({{0, 0}, {9, 0}, {1, 33}}), "");
}

TEST(DoublingTable, SpecsAndNames) {
  TDoubleSpec s;
  ASSERT_TRUE(DoublingSpecFor(48, s));
  EXPECT_EQ(s.Detune, 8);
  EXPECT_EQ(s.Level, 56);
  EXPECT_FALSE(s.Complement);
  ASSERT_TRUE(DoublingSpecFor(54, s));
  EXPECT_EQ(s.Partner, 89);
  EXPECT_TRUE(s.Complement);
  for (int p : {0, 22, 23, 28, 31, 39, 41, 47, 55, 58, 59, 76, 87, 96, 127})
    EXPECT_FALSE(DoublingSpecFor(p, s)) << p;
  EXPECT_EQ(DoublingInstrumentName(62), "synth brass");
  EXPECT_EQ(DoublingInstrumentName(0), Tr("programma ") + "1");
  // The names that go through Tr are dictionary keys, so English shows them.
  std::set<std::string> keys;
  for (const auto& pair : DictionaryPairs()) keys.insert(pair.first);
  for (int p = 0; p < 128; ++p) {
    const std::string name = DoublingInstrumentName(p);
    if (DoublingSpecFor(p, s) && name != "synth brass" && name != "pad") {
      EXPECT_TRUE(keys.count(name)) << p << " " << name;
    }
  }
}

// An organ in the centre: alone, left and right are equal (effects off);
// doubled, the main part moves left and the detuned copy right.
TEST(DoublingSound, EnsembleSpreadsTheChannel) {
  TempDir dir;
  const std::string song = WriteFixture(dir.File("s.mid"), SongWithPrograms({{0, 16}}));
  auto sideShare = [&](bool doubling) {
    TFluidSynthEngine e;
    e.SetTestHooks(ManualHooks());
    e.DoubleMelodic = doubling;
    EXPECT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
    std::vector<float> s;
    Pump(e, BlocksFor(1.5), &s);
    double side = 0, mid = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      side += double(s[i] - s[i + 1]) * (s[i] - s[i + 1]);
      mid += double(s[i] + s[i + 1]) * (s[i] + s[i + 1]);
    }
    return side / std::max(mid, 1e-12);
  };
  const double alone = sideShare(false), doubled = sideShare(true);
  EXPECT_LT(alone, 0.01);
  EXPECT_GT(doubled, 0.05);
}

}  // namespace

namespace {

constexpr int kBeat = 480;

// The organs of OrgansHardLeft with their second chord, in a song of 16
// beats at 120 BPM.
std::string OrgansOnThreeChannels(const TempDir& dir) {
  TrackBuilder conductor, t;
  conductor.Tempo(0, 500000).EndOfTrack(kBeat * 16);
  OrgansHardLeft(t, true);
  return WriteFixture(dir.File("organs.mid"), BuildSmf({conductor, t.EndOfTrack(0)}, {1, 480}));
}

// Sent to a tick, FluidSynth's player replays the song's events there
// track after track: an organ on channel 2 set at beat 2 in the first
// track comes before one on channel 1 set at the start in the second, and
// takes the ensemble, which it does not get when the song plays through
// beat 2. Both held to beat 12, panned hard left; channel 1 soft, channel
// 2 loud, so the right side tells which one is doubled.
std::string OrgansOnTwoTracks(const TempDir& dir) {
  TrackBuilder conductor, first, second;
  conductor.Tempo(0, 500000).EndOfTrack(kBeat * 16);
  first.Program(kBeat * 2, 1, 16).Control(0, 1, 10, 0).NoteOn(0, 1, 64, 120);
  first.NoteOff(kBeat * 10, 1, 64).EndOfTrack(0);
  second.Program(0, 0, 16).Control(0, 0, 10, 0).NoteOn(0, 0, 60, 40);
  second.NoteOff(kBeat * 12, 0, 60).EndOfTrack(0);
  return WriteFixture(dir.File("tracks.mid"), BuildSmf({conductor, first, second}, {1, 480}));
}

}  // namespace

// The song at a tick sounds as it does when played from there, however the
// player got there: the same instruments doubled, for the notes the song
// holds at the tick (struck again by the engine) and for the ones the
// player strikes after it. Each row makes its moves from the song's start,
// seeks to the tick, skips the notes' attack and listens; the same song
// played from that tick is heard over the same stretch. FluidSynth's own
// driver has no doubling synthesiser: there the right side holds only what
// the organs' own samples leave on it, the same both ways.
TEST(DoublingSound, ASeekGoesOnWithTheDoublingOfItsTick) {
  struct Case {
    const char* name;
    std::vector<int> seeks;  // beats, the last one the tick listened at
    double skip;             // seconds after the last seek before listening
    bool whilePaused = false;  // the last seek made while paused, then Resume
    bool twoTracks = false;    // OrgansOnTwoTracks, else OrgansOnThreeChannels
  };
  const Case cases[] = {
      {"held organs, after a seek forward and back", {14, 4}, 0.3},
      {"organs struck after a seek forward and back", {14, 9}, 0.8},
      {"held organs, after a seek forward, then back while paused", {14, 4}, 0.3, true},
      {"organs struck after a seek forward, then back while paused", {14, 9}, 0.8, true},
      {"held organs, after a seek back", {6, 2}, 0.3},
      {"held organs, after a seek forward", {4}, 0.3},
      {"organs on two tracks, after a seek forward past the second one's start", {4}, 0.3, false,
       true},
  };
  TempDir dir;
  const std::string organs = OrgansOnThreeChannels(dir), tracks = OrgansOnTwoTracks(dir);
  for (const bool nodsp : {false, true}) {
    ScopedEnv env("VEK_NODSP", nodsp ? "1" : nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (nodsp ? ", FluidSynth's own driver" : ""));
      const int tick = kBeat * c.seeks.back();
      const std::string& song = c.twoTracks ? tracks : organs;
      TFluidSynthEngine played;
      played.SetTestHooks(ManualHooks());
      played.DoubleMelodic = true;
      played.StartTick = tick;
      ASSERT_TRUE(played.Play(song, TestSoundFont(), 0, false, false)) << played.LastError();
      EXPECT_EQ(played.DoublingActive(), !nodsp);
      Hear(played, c.skip);
      const Heard there = Hear(played, 0.3);

      TFluidSynthEngine e;
      e.SetTestHooks(ManualHooks());
      e.DoubleMelodic = true;
      ASSERT_TRUE(e.Play(song, TestSoundFont(), 0, false, false)) << e.LastError();
      Hear(e, 0.5);
      for (int beat : c.seeks) {
        if (c.whilePaused && beat == c.seeks.back()) {
          ASSERT_TRUE(e.Pause());
        }
        ASSERT_TRUE(e.Seek(kBeat * beat)) << e.LastError();
        if (beat != c.seeks.back()) Hear(e, 0.5);
      }
      if (c.whilePaused) {
        Hear(e, 0.2);
        ASSERT_TRUE(e.Resume()) << e.LastError();
      }
      Hear(e, c.skip);
      const Heard moved = Hear(e, 0.3);
      const std::string levels = "left " + std::to_string(moved.left) + " against " +
                                 std::to_string(there.left) + ", right " +
                                 std::to_string(moved.right) + " against " +
                                 std::to_string(there.right);
      SCOPED_TRACE(levels);
      // The doubling brings the right side to a fifth of the left or more;
      // without it the organs leave a fortieth at most there. Struck at the
      // same tick with the same channels, the levels agree within 1 %
      // (where the stretch falls in the samples' loops): 10 % leaves room
      // and is far from a doubling gone astray (the right side 7 to 9
      // times lower, the left an eighth to two fifths higher).
      EXPECT_GT(there.left, 0.05);
      if (nodsp)
        EXPECT_LT(there.right, there.left / 20);
      else
        EXPECT_GT(there.right, there.left / 10);
      for (auto [a, b] : {std::pair{moved.left, there.left}, {moved.right, there.right}}) {
        EXPECT_GE(a, b / 1.1);
        EXPECT_LE(a, b * 1.1);
      }
    }
  }
}
