// The doubled-part detector: which channels double one part, and the pan,
// gain and program it proposes for each; the coverage and piano rules that
// act on every channel; the family table it rests on.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "analysis/doubledparts.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Programs = std::vector<std::pair<int, int>>;

// The proposal for one channel; channels not listed stay unchanged.
struct Proposal {
  int ch;
  int32_t pan;
  double gain;
  int32_t program;
};

struct DoubleCase {
  const char* name;
  Part notes;
  Programs programs;
  std::vector<Proposal> expected;
};
void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.name; }

struct Results {
  bool ok = false;
  TPanCanaliArray pans;
  TGainCanaliArray gains;
  TProgrammiCanaliArray programs;
};

Results Detect(const std::string& path, uint16_t defaultDivision = 480) {
  Results r;
  TCanaliInfoArray info;
  LeggiInfoCanali(path, info);
  r.ok = RilevaPartiRaddoppiate(path, info, r.pans, r.gains, r.programs, defaultDivision);
  return r;
}

void ExpectProposals(const Results& r, const std::vector<Proposal>& expected) {
  for (int ch = 0; ch < 16; ++ch) {
    Proposal want{ch, kPanInvariato, 1.0, -1};
    for (const Proposal& p : expected)
      if (p.ch == ch) want = p;
    EXPECT_EQ(r.pans[size_t(ch)], want.pan) << "channel " << ch;
    EXPECT_NEAR(r.gains[size_t(ch)], want.gain, 1e-9) << "channel " << ch;
    EXPECT_EQ(r.programs[size_t(ch)], want.program) << "channel " << ch;
  }
}

// A riff of count notes, one every step ticks from start: consecutive
// notes are a semitone apart, so a copy shifted by a note never matches.
Part Riff(int ch, int count, int64_t start, int64_t step, int key = 60) {
  return Melody(ch, count, key, start, step / 2, step);
}

// The riff with the notes at the given indices a fifth higher.
Part Altered(Part p, std::initializer_list<int> indices) {
  for (int k : indices) p[size_t(k)].key += 7;
  return p;
}

Part WithVelocity(Part p, int vel) {
  for (PartNote& n : p) n.vel = vel;
  return p;
}

// count notes, the first `loud` of them at 100 and the rest at 60.
Part Mixed(Part p, int loud) {
  for (size_t k = 0; k < p.size(); ++k) p[k].vel = int(k) < loud ? 100 : 60;
  return p;
}

// A string part of 40 notes from key, one every 240 ticks from partStart,
// and a fuller string channel of 100 notes from 48, one every 120 ticks
// from fullStart: note k of the part lies beside note 2k of the other,
// an octave up when key is 60.
Part Covered(int64_t fullStart, int64_t partStart, int key) {
  Part p = Riff(1, 100, fullStart, 120, 48);
  for (int k = 0; k < 40; ++k)
    p.push_back({partStart + 240 * k, partStart + 240 * k + 50, 0, key + (2 * k) % 5});
  return p;
}

class DoubledParts : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubledParts, Proposals) {
  const DoubleCase& c = GetParam();
  TempDir dir;
  const Results r = Detect(WriteFixture(dir.File("song.mid"), PartSong(c.notes, c.programs)));
  EXPECT_TRUE(r.ok);
  ExpectProposals(r, c.expected);
}

// Eight notes on each of the 40 positions, entering 0, 240, 480 and 720
// ticks in: channel 0 and 1 differ on 16 positions, every other pair on 8.
const Part kChain = Altered(Riff(0, 40, 0, 240), {0, 1, 2, 3, 4, 5, 6, 7}) +
                    Riff(5, 40, 240, 240) +
                    Altered(Riff(1, 40, 480, 240), {20, 21, 22, 23, 24, 25, 26, 27}) +
                    Altered(Riff(2, 40, 720, 240), {20, 21, 22, 23, 24, 25, 26, 27});

INSTANTIATE_TEST_SUITE_P(
    Cases, DoubledParts,
    ::testing::Values(
        // No entry offset: no group, but the copy is covered note for note
        // by the lower channel and is softened.
        DoubleCase{"SameTicksAreNoDoubling", Riff(0, 40, 0, 240) + Riff(1, 40, 0, 240),
                   {{0, 25}, {1, 25}}, {{1, kPanInvariato, 0.45, -1}}},
        DoubleCase{"GuitarsAnEighthApart", Riff(0, 40, 0, 240) + Riff(1, 40, 240, 240),
                   {{0, 25}, {1, 25}}, {{0, 75, 1.0, -1}, {1, -75, 1.0, 24}}},
        // Sixteenths: the mean interval 120 gives a limit of 20 ticks.
        DoubleCase{"CloseSixteenthsSoftened", Riff(0, 40, 0, 120) + Riff(1, 40, 30, 120),
                   {{0, 25}, {1, 25}}, {{0, 75, 1.0, -1}, {1, -75, 0.45, 24}}},
        // Eighths: the limit is 40 ticks.
        DoubleCase{"CloseEighthsAreNoDoubling", Riff(0, 40, 0, 240) + Riff(1, 40, 30, 240),
                   {{0, 25}, {1, 25}}, {}},
        DoubleCase{"LaterEntryComesFirstInGroup", Riff(3, 40, 0, 240) + Riff(1, 40, 240, 240),
                   {{3, 24}, {1, 25}}, {{3, 75, 1.0, -1}, {1, -75, 1.0, 25}}},
        DoubleCase{"SevenNotesNeverPair", Riff(0, 7, 0, 240) + Riff(1, 7, 240, 240),
                   {{0, 25}, {1, 25}}, {}},
        DoubleCase{"EightNotesPair", Riff(0, 8, 0, 240) + Riff(1, 8, 240, 240),
                   {{0, 25}, {1, 25}}, {{0, 75, 1.0, -1}, {1, -75, 1.0, 24}}},
        DoubleCase{"DrumsNeverPair", Riff(0, 40, 0, 240) + Riff(9, 40, 240, 240),
                   {{0, 0}, {9, 0}}, {}},
        DoubleCase{"NoProgramNeverPairs", Riff(0, 40, 0, 240) + Riff(1, 40, 240, 240), {{0, 25}},
                   {}},
        DoubleCase{"OtherFamiliesNeverPair", Riff(0, 40, 0, 240) + Riff(1, 40, 240, 240),
                   {{0, 48}, {1, 61}}, {}},
        // Reeds and pipes are one family; a wind group leads from the centre.
        DoubleCase{"ReedAndPipePair", Riff(0, 40, 0, 240) + Riff(1, 40, 240, 240),
                   {{0, 66}, {1, 73}}, {{0, -20, 1.0, -1}, {1, 75, 1.0, -1}}},
        DoubleCase{"ThreeBrassByEntry",
                   Riff(2, 40, 0, 240) + Riff(0, 40, 240, 240) + Riff(1, 40, 480, 240),
                   {{0, 61}, {1, 61}, {2, 61}},
                   {{2, -20, 1.0, -1}, {0, 85, 1.0, -1}, {1, -85, 1.0, -1}}},
        DoubleCase{"FivePianosSpreadHalvesToEven",
                   Riff(0, 40, 0, 240) + Riff(1, 40, 240, 240) + Riff(2, 40, 480, 240) +
                       Riff(3, 40, 720, 240) + Riff(4, 40, 960, 240),
                   {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
                   {{0, -85, 1.0, -1}, {1, -42, 1.0, -1}, {2, 0, 1.0, -1}, {3, 42, 1.0, -1},
                    {4, 85, 1.0, -1}}},
        DoubleCase{"PartnerOfTheFirstMember", Riff(0, 40, 240, 240) + Riff(1, 40, 0, 240),
                   {{0, 26}, {1, 28}}, {{1, 75, 1.0, -1}, {0, -75, 1.0, 27}}},
        // 0+5 make group 0, 1+2 group 1, then 1+5 merges group 0 into 1:
        // one group of four spread from -85 to +85.
        DoubleCase{"GroupsMerge", kChain, {{0, 48}, {1, 48}, {2, 48}, {5, 48}},
                   {{0, -85, 1.0, -1}, {5, -28, 1.0, -1}, {1, 28, 1.0, -1}, {2, 85, 1.0, -1}}},
        // Every note of the part lies 10 ticks after a note of the fuller
        // channel an octave lower.
        DoubleCase{"CoveredPartSoftened",
                   Covered(0, 10, 60),
                   {{0, 49}, {1, 48}}, {{0, kPanInvariato, 0.45, -1}}},
        DoubleCase{"CoverWindowIsInclusive",
                   Covered(0, 20, 60),
                   {{0, 49}, {1, 48}}, {{0, kPanInvariato, 0.45, -1}}},
        DoubleCase{"CoverWindowIsInclusiveAfter",
                   Covered(120, 100, 60),
                   {{0, 49}, {1, 48}}, {{0, kPanInvariato, 0.45, -1}}},
        DoubleCase{"OutsideTheCoverWindow",
                   Covered(0, 21, 60),
                   {{0, 49}, {1, 48}}, {}},
        // Notes a fifth away are no cover.
        DoubleCase{"FifthsAreNoCover",
                   Covered(0, 10, 55),
                   {{0, 49}, {1, 48}}, {}},
        DoubleCase{"LoudSecondPianoComesDown",
                   WithVelocity(Riff(0, 60, 0, 240, 48), 60) +
                       WithVelocity(Riff(1, 40, 100, 240, 80), 90),
                   {{0, 0}, {1, 1}}, {{1, kPanInvariato, 60.0 * 60.0 / (90.0 * 90.0), -1}}},
        DoubleCase{"SecondPianoWithinTenStays",
                   WithVelocity(Riff(0, 60, 0, 240, 48), 60) +
                       WithVelocity(Riff(1, 40, 100, 240, 80), 70),
                   {{0, 0}, {1, 1}}, {}},
        DoubleCase{"PianoCutFloor",
                   WithVelocity(Riff(0, 60, 0, 240, 48), 30) +
                       WithVelocity(Riff(1, 40, 100, 240, 80), 127),
                   {{0, 0}, {1, 1}}, {{1, kPanInvariato, 0.3, -1}}},
        // The lower median of 20 loud and 20 soft notes is the soft one.
        DoubleCase{"LowerMedianOfAnEvenCount",
                   WithVelocity(Riff(0, 60, 0, 240, 48), 60) + Mixed(Riff(1, 40, 100, 240, 80), 20),
                   {{0, 0}, {1, 1}}, {}},
        DoubleCase{"MedianOfMostlyLoudNotes",
                   WithVelocity(Riff(0, 60, 0, 240, 48), 60) + Mixed(Riff(1, 40, 100, 240, 80), 21),
                   {{0, 0}, {1, 1}}, {{1, kPanInvariato, 0.36, -1}}},
        // Fifteen notes are too few for a piano to be weighed.
        DoubleCase{"ShortPianoNotWeighed",
                   WithVelocity(Riff(0, 60, 0, 240, 48), 30) +
                       WithVelocity(Riff(1, 15, 100, 240, 80), 127),
                   {{0, 0}, {1, 1}}, {}}));

TEST(DoubledPartsFile, UnreadableFilesLeaveEveryProposalUnchanged) {
  TempDir dir;
  TCanaliInfoArray info;
  for (TCanaleInfo& c : info) c = {true, 25};
  const std::string notMidi = WriteFixture(dir.File("x.mid"), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  for (const std::string& path : {std::string(), dir.File("missing.mid"), notMidi}) {
    Results r;
    r.pans.fill(5);
    r.gains.fill(2.0);
    r.programs.fill(7);
    EXPECT_FALSE(RilevaPartiRaddoppiate(path, info, r.pans, r.gains, r.programs, 480)) << path;
    ExpectProposals(r, {});
  }
}

// An SMPTE division takes the caller's resolution for the tick limits: at
// 480 the close sixteenths pair; at 960 the entry limit is 40 ticks, too
// much for a doubling, and the copy 30 ticks behind falls inside the
// 40-tick cover window instead.
TEST(DoubledPartsFile, SmpteDivisionUsesTheDefault) {
  TempDir dir;
  const Part song = Riff(0, 40, 0, 120) + Riff(1, 40, 30, 120);
  const std::string path = WriteFixture(
      dir.File("smpte.mid"), BuildSmf({PartTrack(song, {{0, 25}, {1, 25}})}, {1, 0xE728}));
  const Results at480 = Detect(path, 480);
  EXPECT_TRUE(at480.ok);
  ExpectProposals(at480, {{0, 75, 1.0, -1}, {1, -75, 0.45, 24}});
  const Results at960 = Detect(path, 960);
  EXPECT_TRUE(at960.ok);
  ExpectProposals(at960, {{1, kPanInvariato, 0.45, -1}});
}

// A pair found across two tracks: the lists follow the tracks, so the
// channel's notes are gathered from both.
TEST(DoubledPartsFile, NotesGatheredTrackAfterTrack) {
  TempDir dir;
  const Part copy = Riff(1, 40, 240, 240);
  const std::string path = WriteFixture(
      dir.File("tracks.mid"),
      BuildSmf({PartTrack(Riff(0, 40, 0, 240), {{0, 29}}),
                PartTrack(Part(copy.begin(), copy.begin() + 20), {{1, 29}}),
                PartTrack(Part(copy.begin() + 20, copy.end()))}));
  ExpectProposals(Detect(path), {{0, 75, 1.0, -1}, {1, -75, 1.0, 30}});
}

TEST(GmFamily, Table) {
  const std::pair<int32_t, int32_t> cases[] = {{0, 0},   {7, 0},   {8, 1},   {63, 7},  {64, 8},
                                               {70, 8},  {73, 8},  {79, 8},  {80, 9},  {87, 9},
                                               {120, 14}, {127, 14}, {-1, -1}, {128, -1}};
  for (auto [program, family] : cases) EXPECT_EQ(FamigliaGM(program), family) << program;
}

TEST(GmFamily, GuitarPartners) {
  const std::pair<int32_t, int32_t> cases[] = {{24, 25}, {25, 24}, {26, 27}, {27, 26}, {28, 27},
                                               {29, 30}, {30, 29}, {31, -1}, {23, -1}, {-1, -1}};
  for (auto [program, partner] : cases) EXPECT_EQ(ProgrammaGemello(program), partner) << program;
}

}  // namespace
