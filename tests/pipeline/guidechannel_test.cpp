// The guide channel of a song: the melody analysis over every channel but
// the drums, guitars and basses, with channel 4 (index 3) as the fallback.
#include <gtest/gtest.h>

#include <tuple>

#include "pipeline/guidechannel.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Programs = std::vector<std::pair<int, int>>;

struct GuideCase {
  const char* name;
  Part notes;
  Programs programs;
  int32_t expected;
};
void PrintTo(const GuideCase& c, std::ostream* os) { *os << c.name; }

class GuideChannel : public ::testing::TestWithParam<GuideCase> {};

TEST_P(GuideChannel, IsFound) {
  const GuideCase& c = GetParam();
  TempDir dir;
  EXPECT_EQ(DetectGuideChannel(WriteFixture(dir.File("song.mid"), PartSong(c.notes, c.programs))),
            c.expected);
}

// Piano chords and a bass guitar.
const Part kBand = Chords(0, 40) + Melody(1, 40, 36);
const Programs kBandPrograms = {{0, 0}, {1, 33}};

Programs With(Programs p, std::initializer_list<std::pair<int, int>> more) {
  p.insert(p.end(), more);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuideChannel,
    ::testing::Values(
        GuideCase{"FluteAboveChordsAndBass", kBand + Melody(5, 40), With(kBandPrograms, {{5, 73}}),
                  5},
        GuideCase{"MelodyWithoutProgramChange", kBand + Melody(6, 40), kBandPrograms, 6},
        // The bass is no candidate: the chords stand alone and q is 1.
        GuideCase{"ChordsAndBassOnly", kBand, kBandPrograms, -1},
        GuideCase{"ChordsOnly", Chords(0, 40) + Chords(2, 40, 60), {{0, 0}, {2, 48}}, -1},
        GuideCase{"HighDrumsNeverChosen", Chords(0, 40) + Chords(2, 40, 60) + Melody(9, 40, 81),
                  {}, -1},
        GuideCase{"MelodyBelowHighDrums", kBand + Melody(5, 40, 64) + Melody(9, 40, 81),
                  kBandPrograms, 5},
        GuideCase{"GuitarMelodyIsNoGuide", Chords(0, 40) + Chords(2, 40, 50) + Melody(5, 40),
                  {{0, 0}, {2, 48}, {5, 27}}, -1},
        // A melody beside a guitar solo higher up: the guitar is left out.
        GuideCase{"GuitarAboveTheMelodyLeftOut", kBand + Melody(5, 40) + Melody(7, 40, 84),
                  With(kBandPrograms, {{7, 30}}), 5},
        // Nothing monophonic: channel 4 (index 3) with 40 notes is the guide.
        GuideCase{"ChannelFourFallback", Chords(0, 40, 72) + Chords(2, 40, 60) + Melody(3, 40, 40),
                  {{0, 0}, {2, 48}}, 3},
        GuideCase{"ChannelFourWith31Notes",
                  Chords(0, 40, 72) + Chords(2, 40, 60) + Melody(3, 31, 40), {{0, 0}, {2, 48}},
                  -1},
        GuideCase{"ChannelFourWith32Notes",
                  Chords(0, 40, 72) + Chords(2, 40, 60) + Melody(3, 32, 40), {{0, 0}, {2, 48}},
                  3},
        GuideCase{"ChannelFourAsGuitar", Chords(0, 40, 72) + Chords(2, 40, 60) + Melody(3, 40, 40),
                  {{0, 0}, {2, 48}, {3, 25}}, -1},
        // Chords on channel 4 count their notes too.
        GuideCase{"ChannelFourChords", Chords(0, 40, 72) + Chords(3, 12, 40), {{0, 0}}, 3},
        // 85 % single cells at the edge: 24 or 25 of 160 cells doubled.
        GuideCase{"EightyFivePercent", kBand + Melody(5, 40) + GraceNotes(5, 24),
                  kBandPrograms, 5},
        GuideCase{"UnderEightyFivePercent", kBand + Melody(5, 40) + GraceNotes(5, 25),
                  kBandPrograms, -1}),
    [](const ::testing::TestParamInfo<GuideCase>& i) { return std::string(i.param.name); });

// The first program change met in file order decides, not the earliest.
TEST(GuideChannel, FirstProgramInFileOrderDecides) {
  TempDir dir;
  for (auto [first, second, expected] : {std::tuple{27, 73, -1}, std::tuple{73, 27, 5}}) {
    TrackBuilder early;
    early.Program(960, 5, first).EndOfTrack();
    const std::vector<uint8_t> song =
        BuildSmf({early, PartTrack(kBand + Melody(5, 40), With(kBandPrograms, {{5, second}}))});
    EXPECT_EQ(DetectGuideChannel(WriteFixture(dir.File("song.mid"), song)), expected) << first;
  }
}

TEST(GuideChannel, FilesThatCannotBeReadGiveNone) {
  TempDir dir;
  const std::vector<uint8_t> good = PartSong(kBand + Melody(5, 40), kBandPrograms);
  std::vector<uint8_t> notMidi = good;
  notMidi[3] = 'x';
  std::vector<uint8_t> garbage(good.begin(), good.begin() + 14);
  for (int k = 0; k < 4000; ++k) garbage.push_back(uint8_t(k * 37 + 11));
  const std::vector<uint8_t> twoTracks =
      BuildSmf({PartTrack(kBand, kBandPrograms), PartTrack(Melody(5, 40), {{5, 73}})});
  const size_t cutAt = PartSong(kBand, kBandPrograms).size() + 8 +
                       PartTrack(Melody(5, 10), {{5, 73}}).Body().size() - 4;
  const std::string cases[] = {
      "",
      dir.File("missing.mid"),
      dir.path(),
      WriteFixture(dir.File("empty.mid"), {}),
      WriteFixture(dir.File("short.mid"), std::vector<uint8_t>(good.begin(), good.begin() + 10)),
      WriteFixture(dir.File("notmidi.mid"), notMidi),
      WriteFixture(dir.File("header.mid"), std::vector<uint8_t>(good.begin(), good.begin() + 14)),
      WriteFixture(dir.File("garbage.mid"), garbage),
      // The melody's track cut after its tenth note, its length left as it was.
      WriteFixture(dir.File("cut.mid"), std::vector<uint8_t>(twoTracks.begin(),
                                                              twoTracks.begin() + long(cutAt))),
  };
  for (const std::string& f : cases) EXPECT_EQ(DetectGuideChannel(f), -1) << f;
}

}  // namespace
