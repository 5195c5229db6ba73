// The melody channel: the highest candidate with enough notes, kept only
// when it sounds one note at a time in at least 85 % of its sounding cells
// (a quarter of a beat each).
#include <gtest/gtest.h>

#include "analysis/midianalysis.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

const std::vector<int32_t> kAllButDrums = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};

// Note-ons only, one every 240 ticks, all on one key or each on its own.
Part WithoutNoteOffs(int ch, int count, bool sameKey) {
  Part p;
  for (int k = 0; k < count; ++k) p.push_back({k * 240, -1, ch, sameKey ? 72 : 60 + k});
  return p;
}

struct MelodyCase {
  const char* name;
  Part notes;
  std::vector<int32_t> candidates;
  int32_t expected;
};
void PrintTo(const MelodyCase& c, std::ostream* os) { *os << c.name; }

class MelodyChannel : public ::testing::TestWithParam<MelodyCase> {};

TEST_P(MelodyChannel, Decides) {
  const MelodyCase& c = GetParam();
  TempDir dir;
  const std::string song = WriteFixture(dir.File("song.mid"), PartSong(c.notes));
  EXPECT_EQ(RilevaCanaleMelodia(song, c.candidates), c.expected);
}

const Part kBand = Chords(0, 40) + Melody(1, 40, 36);

INSTANTIATE_TEST_SUITE_P(
    Cases, MelodyChannel,
    ::testing::Values(
        MelodyCase{"MonophonicHighMelody", kBand + Melody(4, 40), kAllButDrums, 4},
        MelodyCase{"OneCandidateOnly", kBand + Melody(4, 40), {4}, -1},
        MelodyCase{"NonCandidateIgnored", kBand + Melody(4, 40) + Melody(7, 40, 90),
                   {0, 1, 4}, 4},
        MelodyCase{"DrumsAmongCandidatesIgnored", Chords(0, 40) + Melody(9, 40, 90), {0, 9}, -1},
        MelodyCase{"OnlyOneChannelWithEightNotes", Melody(4, 40) + Melody(0, 7, 40), kAllButDrums,
                   -1},
        MelodyCase{"EightNotesMakeASecondChannel", Melody(4, 40) + Melody(0, 8, 40), kAllButDrums,
                   4},
        MelodyCase{"HighestHas31Notes", kBand + Melody(4, 31) + Melody(5, 40, 64), kAllButDrums,
                   -1},
        MelodyCase{"HighestHas32Notes", kBand + Melody(4, 32), kAllButDrums, 4},
        MelodyCase{"HighestPlaysChordsNextIsNotTried", Melody(1, 40, 36) + Melody(4, 40) +
                   Chords(6, 40, 84), kAllButDrums, -1},
        MelodyCase{"ChordsOnly", Chords(0, 40) + Chords(2, 40, 60), kAllButDrums, -1},
        MelodyCase{"TieKeepsTheLowerChannel", Melody(6, 40) + Melody(2, 40) + kBand,
                   kAllButDrums, 2},
        // 160 cells, 24 of them doubled: exactly 85 % single.
        MelodyCase{"EightyFivePercentPasses", kBand + Melody(4, 40) + GraceNotes(4, 24),
                   kAllButDrums, 4},
        MelodyCase{"JustUnderEightyFivePercentFails", kBand + Melody(4, 40) + GraceNotes(4, 25),
                   kAllButDrums, -1},
        // Each note runs 10 ticks into the next: 39 of 161 cells doubled.
        MelodyCase{"LegatoOverlapsDoubleACell", kBand + Melody(4, 40, 72, 0, 490),
                   kAllButDrums, -1},
        // A note struck again ends the one before it.
        MelodyCase{"RestruckNoteEndsTheFirst", kBand + WithoutNoteOffs(4, 60, true),
                   kAllButDrums, 4},
        // Notes without an end last a quarter: every half beat two sound.
        MelodyCase{"UnendedNotesLastAQuarter", kBand + WithoutNoteOffs(4, 60, false),
                   kAllButDrums, -1}),
    [](const ::testing::TestParamInfo<MelodyCase>& i) { return std::string(i.param.name); });

TEST(MelodyChannel, FilesThatCannotBeReadGiveNone) {
  TempDir dir;
  const std::vector<uint8_t> good = PartSong(kBand + Melody(4, 40));
  std::vector<uint8_t> notMidi = good;
  notMidi[0] = 'X';
  const std::string cases[] = {
      "",
      dir.File("missing.mid"),
      dir.path(),
      WriteFixture(dir.File("short.mid"), std::vector<uint8_t>(good.begin(), good.begin() + 13)),
      WriteFixture(dir.File("riff.mid"), notMidi),
      WriteFixture(dir.File("header.mid"), std::vector<uint8_t>(good.begin(), good.begin() + 14)),
  };
  for (const std::string& f : cases) EXPECT_EQ(RilevaCanaleMelodia(f, kAllButDrums), -1) << f;
}

// A melody track whose declared length runs past the end of the file
// counts the notes that are there.
TEST(MelodyChannel, ATrackCutByTheEndOfTheFileCountsWhatIsThere) {
  TempDir dir;
  const size_t melodyBody = PartSong(kBand).size() + 8;
  for (auto [notes, expected] : {std::pair{35, 4}, std::pair{20, -1}}) {
    std::vector<uint8_t> bytes = BuildSmf({PartTrack(kBand), PartTrack(Melody(4, 40))});
    const size_t withoutEnd = PartTrack(Melody(4, notes)).Body().size() - 4;
    bytes.resize(melodyBody + withoutEnd);
    const std::string f = WriteFixture(dir.File("cut" + std::to_string(notes) + ".mid"), bytes);
    EXPECT_EQ(RilevaCanaleMelodia(f, kAllButDrums), expected) << notes;
  }
}

}  // namespace
