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
