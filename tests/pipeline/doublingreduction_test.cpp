// The channel-tuning pass: the doubled-part detector's pan, program and
// gain proposals written into the song.
#include <gtest/gtest.h>

#include <algorithm>

#include "pipeline/doublingreduction.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

// count notes of ch from tick start, one every step ticks and half a step
// long, a semitone apart in turn; the builder's last event is at tick now.
void AddRiff(TrackBuilder& t, int64_t& now, int ch, int count, int64_t start, int64_t step,
             int vel = 90) {
  for (int k = 0; k < count; ++k) {
    const int64_t on = start + k * step;
    t.NoteOn(uint32_t(on - now), ch, 60 + k % 5, vel);
    t.NoteOff(uint32_t(step / 2), ch, 60 + k % 5);
    now = on + step / 2;
  }
}

struct Proposals {
  TCanaliInfoArray info;
  TPanCanaliArray pans;
  TGainCanaliArray gains;
  TProgrammiCanaliArray programs;
  std::array<bool, 16> inserted{};
  Proposals() {
    pans.fill(kPanInvariato);
    gains.fill(1.0);
    programs.fill(-1);
  }
  bool Tune(TArrayEventi& track) {
    return ApplyChannelTuning(track, info, pans, gains, programs, inserted);
  }
};

}  // namespace

TEST(ChannelTuning, PanControllerValue) {
  const std::pair<int32_t, int> cases[] = {{50, 96},  {-50, 32},   {-100, 1}, {100, 127}, {0, 64},
                                           {75, 111}, {-75, 17},   {85, 118}, {-20, 51},
                                           {500, 127}, {-500, 1}};
  for (auto [pan, value] : cases) EXPECT_EQ(PanControllerValue(pan), value) << pan;
}

TEST(ChannelTuning, OneChannelRewritten) {
  Proposals p;
  p.info[0] = {true, 25};
  p.pans[0] = 50;
  p.programs[0] = 24;
  p.gains[0] = 0.5;
  TArrayEventi track = {Meta(0, 0x03, {'G'}),      Ev(0, 0xC0, 0, 25, 0),
                        Ev(0, 0xB0, 0, 10, 30),    Ev(0, 0xB0, 1, 10, 20),
                        Ev(0, 0x90, 0, 60, 100),   Ev(240, 0x90, 0, 60, 0),
                        Ev(480, 0xB0, 0, 10, 90),  Ev(480, 0xC0, 0, 26, 0),
                        Ev(480, 0x90, 0, 62, 1),   Ev(960, 0xC0, 0, 25, 0),
                        Ev(960, 0x90, 1, 64, 100), Meta(960, 0x2F)};
  EXPECT_TRUE(p.Tune(track));
  const std::vector<std::string> expected = {
      "0 meta 3 71",
      "0 B1 10 20",   // another channel's pan stays
      "0 B0 10 96",   // the new pan and program, before the channel's first kept event
      "0 C0 24 0",
      "0 90 60 71",   // 100 x sqrt(0.5)
      "240 90 60 0",  // a note-off is no note-on
      "480 C0 26 0",  // a change to another program stays
      "480 90 62 1",  // never below 1
      "960 91 64 100",
      "960 meta 47"};
  EXPECT_EQ(Describe(track), expected);
  EXPECT_EQ(track[2].Order, -1);  // the file's sort puts them first at tick 0
  EXPECT_EQ(track[3].Order, -1);
}

TEST(ChannelTuning, GainsWithinOnePercentChangeNothing) {
  for (double gain : {1.005, 0.995}) {
    Proposals p;
    p.gains[2] = gain;
    TArrayEventi track = {Ev(0, 0x90, 2, 60, 100), Ev(10, 0x90, 2, 61, 127)};
    EXPECT_FALSE(p.Tune(track)) << gain;
    EXPECT_EQ(Velocities(track, 2), (std::vector<int>{100, 127})) << gain;
  }
  Proposals louder;
  louder.gains[2] = 1.5;
  TArrayEventi track = {Ev(0, 0x90, 2, 60, 100), Ev(10, 0x90, 2, 61, 127)};
  EXPECT_TRUE(louder.Tune(track));
  EXPECT_EQ(Velocities(track, 2), (std::vector<int>{122, 127}));
}

// Without a replacement program the channel's own program changes stay;
// without a pan its pan controllers stay.
TEST(ChannelTuning, OnlyProposedSettingsAreReplaced) {
  Proposals p;
  p.info[3] = {true, 40};
  p.pans[3] = -100;
  p.info[4] = {true, 41};
  p.programs[4] = 27;
  TArrayEventi track = {Ev(0, 0xC0, 3, 40, 0), Ev(0, 0xB0, 4, 10, 5), Ev(0, 0xC0, 4, 41, 0),
                        Ev(10, 0xB0, 3, 10, 64), Ev(10, 0xC0, 4, 41, 0)};
  EXPECT_TRUE(p.Tune(track));
  EXPECT_EQ(Describe(track), (std::vector<std::string>{"0 B3 10 1", "0 C3 40 0", "0 C4 27 0",
                                                       "0 B4 10 5"}));
}

// Two doubled guitars, the second a sixteenth's 30 ticks behind in a track
// of its own: both are panned apart, the second takes the partner program
// and is softened.
namespace {

std::vector<TrackBuilder> DoubledGuitars() {
  TrackBuilder conductor, first, second;
  conductor.Tempo(0, 500000).EndOfTrack();
  int64_t now = 0;
  first.Program(0, 0, 25).Control(0, 0, 10, 30);
  AddRiff(first, now, 0, 40, 0, 120);
  first.Control(0, 0, 10, 100).EndOfTrack();
  now = 0;
  second.Control(0, 1, 7, 100).Program(0, 1, 25);
  AddRiff(second, now, 1, 40, 30, 120);
  second.EndOfTrack();
  return {conductor, first, second};
}

}  // namespace

TEST(DoublingReduction, WritesTheProposalsIntoTheSong) {
  const auto before = PrivateFiles();
  bool answered = false;
  const TTracceMidi tracks = RunPassOn(ApplyDoublingReduction, DoubledGuitars(), {}, &answered);
  EXPECT_TRUE(answered);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(PrivateFiles(), before);

  const auto one = Describe(tracks[1]);
  ASSERT_GE(one.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(one.begin(), one.begin() + 3),
            (std::vector<std::string>{"0 B0 10 111", "0 C0 25 0", "0 90 60 90"}));
  EXPECT_EQ(std::count_if(one.begin(), one.end(),
                          [](const std::string& s) { return s.find(" B0 10 ") != s.npos; }),
            1);
  const auto two = Describe(tracks[2]);
  // The two new events share their keys: the event sort decides their order.
  ASSERT_GE(two.size(), 4u);
  std::vector<std::string> added(two.begin(), two.begin() + 2);
  std::sort(added.begin(), added.end());
  EXPECT_EQ(added, (std::vector<std::string>{"0 B1 10 17", "0 C1 24 0"}));
  EXPECT_EQ(std::vector<std::string>(two.begin() + 2, two.begin() + 4),
            (std::vector<std::string>{"0 B1 7 100", "30 91 60 60"}));
  EXPECT_EQ(Velocities(tracks[2], 1), std::vector<int>(40, 60));  // 90 x sqrt(0.45)
  EXPECT_EQ(Velocities(tracks[1], 0), std::vector<int>(40, 90));
}

TEST(DoublingReduction, NothingToChangeWritesNoFile) {
  TempDir dir;
  const auto before = PrivateFiles();
  for (const Bytes& song :
       {BuildKaraokeSong(4), Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 1, 0xE0}}) {
    const std::string in = WriteFixture(dir.File("song.mid"), song);
    std::string out = "x";
    EXPECT_FALSE(ApplyDoublingReduction(in, out));
    EXPECT_EQ(out, "");
  }
  bool answered = true;
  RunPassOn(ApplyDoublingReduction, DoubledGuitars(), {1, 480, 4}, &answered);
  EXPECT_FALSE(answered) << "a declared track is missing";
  std::string out;
  EXPECT_FALSE(ApplyDoublingReduction(dir.File("missing.mid"), out));
  EXPECT_FALSE(ApplyDoublingReduction("", out));
  EXPECT_EQ(PrivateFiles(), before);
}

TEST(DoublingReduction, ChannelGainsOnlyBehindTheirSwitch) {
  // Two parts that do not double each other, at mean velocities 100 and 50.
  TrackBuilder a, b;
  int64_t nowA = 0, nowB = 0;
  AddRiff(a, nowA, 0, 8, 0, 480, 100);
  AddRiff(b, nowB, 1, 8, 240, 960, 50);
  a.EndOfTrack();
  b.EndOfTrack();
  bool answered = true;
  RunPassOn(ApplyDoublingReduction, {a, b}, {}, &answered);
  EXPECT_FALSE(answered) << "the pipeline's step keeps the gains off";

  TChannelTuningOptions gainsOnly;
  gainsOnly.DoubledParts = false;
  gainsOnly.ChannelGains = true;
  const TTracceMidi tracks = RunPassOn(
      [&](const std::string& in, std::string& out) {
        return ApplyChannelTuningPass(in, out, gainsOnly);
      },
      {a, b}, {}, &answered);
  ASSERT_TRUE(answered);
  ASSERT_EQ(tracks.size(), 2u);
  // Factors 0.75 and 1.5 of the reference 75, applied as their square roots.
  EXPECT_EQ(Velocities(tracks[0], 0), std::vector<int>(8, 87));
  EXPECT_EQ(Velocities(tracks[1], 1), std::vector<int>(8, 61));
}
