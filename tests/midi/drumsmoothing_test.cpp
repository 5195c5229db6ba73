/*
 * Runs small hand-built MIDI tracks through the drum-channel pass and the controller-smoothing
 * pass and compares the result with expected text lines, one per event. Tracks are built from
 * delta times, but the expected lines carry absolute ticks, so the deltas must be summed when
 * reading a case. Most cases go through a pass that reads one file and writes another; the last
 * calls the smoothing routine directly on parsed events. A pass that finds nothing to change
 * answers false and leaves no file behind, and several cases rest on that.
 */
#include <gtest/gtest.h>

#include "common/files.h"
#include "midi/controllersmoothing.h"
#include "midi/drumpass.h"
#include "midi/songrandom.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;

// A pass that yields no tracks gives an empty list, so callers expecting false also check that the
// list is empty. The default options are format 0 with 480 ticks per beat.
Lines OneTrack(bool (*pass)(const std::string&, std::string&), const TrackBuilder& t,
               bool expected = true, SmfOptions opt = {0, 480}) {
  bool ok = false;
  auto tracks = RunPassOn(pass, {t}, opt, &ok);
  EXPECT_EQ(ok, expected);
  return tracks.empty() ? Lines{} : Describe(tracks[0]);
}

// Takes absolute ticks, and writes the channel as the hex digit of the status byte: channel 4,
// controller 11 at tick 20 with value 11 becomes "20 B4 11 11".
Lines Ramp(int ch, int cc, std::vector<std::pair<int, int>> tickValue) {
  Lines l;
  for (auto [tick, v] : tickValue)
    l.push_back(std::to_string(tick) + " B" + "0123456789ABCDEF"[ch] + " " + std::to_string(cc) +
                " " + std::to_string(v));
  return l;
}

}  // namespace

// ---- Drum pass ----

TEST(DrumPass, BalanceRemovedAndExtremePansCentredOnTheDrumChannelOnly) {
  TrackBuilder drums;
  // Pans 30 and 85 both come out as 64 while 50 is kept, and the controller 8 event disappears.
  drums.Control(0, 9, 10, 30).Control(0, 9, 10, 50).Control(0, 9, 8, 64).Control(0, 9, 10, 85);
  drums.EndOfTrack(0);
  EXPECT_EQ(OneTrack(FixDrumChannel, drums),
            (Lines{"0 B9 10 64", "0 B9 10 50", "0 B9 10 64", "0 meta 47"}));

  TrackBuilder melodic;
  melodic.Control(0, 0, 10, 30).Control(0, 0, 10, 50).Control(0, 0, 8, 64).EndOfTrack(0);
  EXPECT_TRUE(OneTrack(FixDrumChannel, melodic, false).empty());
}

TEST(DrumPass, DoubledHitsMerge) {
  TrackBuilder two;
  // The hits share tick 960 and the offs fall at 1000 and 1010. The louder velocity, 100, and the
  // later off survive.
  two.NoteOn(960, 9, 36, 70).NoteOn(0, 9, 36, 100).NoteOff(40, 9, 36).NoteOff(10, 9, 36);
  EXPECT_EQ(OneTrack(FixDrumChannel, two), (Lines{"960 99 36 100", "1010 89 36 0"}));

  TrackBuilder three;
  three.NoteOn(0, 9, 38, 50).NoteOn(0, 9, 38, 90).NoteOn(0, 9, 38, 60);
  three.NoteOn(0, 9, 42, 80);  // another drum note on the same tick is not a double
  // A note-on with velocity 0 counts as an off here, so the offs for note 38 fall at ticks 10, 15
  // and 20, and only the last remains.
  three.NoteOn(10, 9, 38, 0).NoteOff(5, 9, 38).NoteOff(5, 9, 38).NoteOff(0, 9, 42);
  EXPECT_EQ(OneTrack(FixDrumChannel, three),
            (Lines{"0 99 38 90", "0 99 42 80", "20 89 38 0", "20 89 42 0"}));

  TrackBuilder apart;
  // One tick between the hits is enough to keep both.
  apart.NoteOn(0, 9, 36, 70).NoteOn(1, 9, 36, 100).NoteOff(10, 9, 36).NoteOff(0, 9, 36);
  EXPECT_TRUE(OneTrack(FixDrumChannel, apart, false).empty());
}

TEST(DrumPass, NothingToChangeWritesNothingAndDrawsNothing) {
  TempDir dir;
  auto in = WriteFixture(dir.File("k.mid"), BuildKaraokeSong(2));
  const auto before = PrivateFiles();
  SetRandomSeed(77);
  // Starts non-empty so that the check below proves the pass clears it.
  std::string out = "x";
  EXPECT_FALSE(FixDrumChannel(in, out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(PrivateFiles(), before);
  // If the pass had drawn a random number, this value would differ from the first one drawn after
  // reseeding.
  int afterPass = Random(100000);
  SetRandomSeed(77);
  EXPECT_EQ(Random(100000), afterPass);

  // One change: the file is named in the private folder after the pass's own rule.
  TrackBuilder t;
  t.Control(0, 9, 8, 0).EndOfTrack(0);
  auto changed = WriteFixture(dir.File("c.mid"), BuildSmf({t}));
  ASSERT_TRUE(FixDrumChannel(changed, out));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind(PrivateTempFolder() + "batteria_", 0), 0u);
  EXPECT_EQ(ExtractFileExt(out), ".mid");
  // The header is copied unchanged.
  const Bytes written = ReadBytes(out), source = BuildSmf({t});
  // Header, chunk header and the four bytes of the end-of-track event: the controller 8 event is
  // gone.
  EXPECT_EQ(written.size(), 14u + 8u + 4u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 14), Bytes(source.begin(), source.begin() + 14));
}

TEST(DrumPass, BrokenFilesFail) {
  TrackBuilder t;
  t.Control(0, 9, 8, 0);
  bool ok = true;
  // The header declares two tracks but only one is present.
  RunPassOn(FixDrumChannel, {t}, {1, 480, 2}, &ok);
  EXPECT_FALSE(ok);
  std::string out;
  EXPECT_FALSE(FixDrumChannel("/nonexistent.mid", out));
}

// ---- Controller smoothing ----

TEST(SmoothControllers, VolumeJumpBecomesARamp) {
  TrackBuilder t;
  t.Control(0, 0, 7, 100).Control(480, 0, 7, 110).EndOfTrack(0);
  Lines expected = {"0 B0 7 100"};
  // A change of 10 over 480 ticks gives ten steps of 48 ticks. Nine points are new; the tenth is
  // the event already at tick 480.
  for (int k = 1; k <= 9; ++k) expected.push_back(Ramp(0, 7, {{48 * k, 100 + k}})[0]);
  expected.push_back("480 B0 7 110");
  expected.push_back("480 meta 47");
  EXPECT_EQ(OneTrack(SmoothControllers, t), expected);
}

TEST(SmoothControllers, StepsLimitTheRampAndHalvesRoundToEven) {
  TrackBuilder t;
  t.Control(0, 4, 11, 0).Control(240, 4, 11, 127);
  Lines got = OneTrack(SmoothControllers, t);
  // One step per unit would need 127 steps, but the points stay 20 ticks apart, which leaves
  // twelve. The sixth is 127 * 6 / 12 = 63.5, written as 64.
  Lines expected = Ramp(4, 11, {{0, 0}, {20, 11}, {40, 21}, {60, 32}, {80, 42}, {100, 53},
                                {120, 64}, {140, 74}, {160, 85}, {180, 95}, {200, 106},
                                {220, 116}, {240, 127}});
  EXPECT_EQ(got, expected);

  // Downwards, and a new point on the tick of an existing event comes first.
  TrackBuilder down;
  // The second volume event is at tick 120, so four steps of 30 ticks lead from 100 down to 96.
  down.Control(0, 1, 7, 100).NoteOn(60, 1, 60, 90).Control(60, 1, 7, 96);
  EXPECT_EQ(OneTrack(SmoothControllers, down, true, {0, 96}),
            (Lines{"0 B1 7 100", "30 B1 7 99", "60 B1 7 98", "60 91 60 90", "90 B1 7 97",
                   "120 B1 7 96"}));
}

TEST(SmoothControllers, NothingToSmooth) {
  struct Case {
    const char* name;
    TrackBuilder track;
    SmfOptions opt;
  };
  std::vector<Case> cases(6);
  cases[0] = {"change of 1", {}, {0, 480}};
  cases[0].track.Control(0, 0, 7, 100).Control(480, 0, 7, 101);
  cases[1] = {"same tick", {}, {0, 480}};
  cases[1].track.Control(0, 0, 7, 10).Control(0, 0, 7, 100);
  cases[2] = {"more than three beats", {}, {0, 480}};
  // Three beats are 1440 ticks at this division, so the gap is one tick too long.
  cases[2].track.Control(0, 0, 11, 10).Control(1441, 0, 11, 100);
  cases[3] = {"drum channel", {}, {0, 480}};
  cases[3].track.Control(0, 9, 7, 10).Control(480, 9, 7, 100);
  cases[4] = {"division 0", {}, {0, 0}};
  cases[4].track.Control(0, 0, 7, 10).Control(480, 0, 7, 100);
  // The top bit of the division is set, which marks SMPTE time rather than ticks per beat.
  cases[5] = {"SMPTE division", {}, {0, 0xE728}};
  cases[5].track.Control(0, 0, 7, 10).Control(480, 0, 7, 100);
  const auto before = PrivateFiles();
  for (auto& c : cases) EXPECT_TRUE(OneTrack(SmoothControllers, c.track, false, c.opt).empty())
      << c.name;
  EXPECT_EQ(PrivateFiles(), before);
}

TEST(SmoothControllers, ControllersAndChannelsAreIndependent) {
  TrackBuilder t;
  // Volume 100 -> 104 on channel 0 with expression and another channel's
  // volume in between: only the volume ramp of channel 0 appears.
  t.Control(0, 0, 7, 100).Control(0, 0, 11, 50).Control(0, 1, 7, 20);
  // Expression and the other channel change by only 1, too little for a ramp. A previous value
  // shared between them would start the volume ramp from the wrong number.
  t.Control(480, 0, 7, 104).Control(0, 0, 11, 51).Control(0, 1, 7, 21);
  Lines got = OneTrack(SmoothControllers, t);
  EXPECT_EQ(got, (Lines{"0 B0 7 100", "0 B0 11 50", "0 B1 7 20", "120 B0 7 101", "240 B0 7 102",
                        "360 B0 7 103", "480 B0 7 104", "480 B0 11 51", "480 B1 7 21"}));
}

TEST(SmoothControllers, RampsThatWouldOverfillTheFileAreRefused) {
  // The volume ramp needs nine points and the expression ramp eleven; with
  // room for nineteen the track is left as it was.
  TrackBuilder t;
  t.Control(0, 0, 7, 100).Control(480, 0, 7, 110);
  t.Control(480, 0, 11, 0).Control(240, 0, 11, 127);
  const TArrayEventi source = ParseBody(t.Body());
  TArrayEventi track = source;
  // A refusal answers -1 and must leave the array untouched, with not even the first ramp added.
  // When there is room, the answer is the number of points added.
  EXPECT_EQ(SmoothTrackControllers(track, 480, 19), -1);
  EXPECT_EQ(Describe(track), Describe(source));
  EXPECT_EQ(SmoothTrackControllers(track, 480, 20), 20);
  EXPECT_EQ(track.size(), source.size() + 20);
}
