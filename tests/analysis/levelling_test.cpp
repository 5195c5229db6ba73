// The levelling passes: the shared level model, peak limiting of sustained
// channels, context levelling by eight-beat windows and the global gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/levelling.h"
#include "common/files.h"
#include "midi/midicorrector.h"
#include "tests/midi/miditestutil.h"

using namespace vek;
using namespace vektest;

namespace {

// A fixture event at an absolute tick: note-on (key, velocity), control
// change (controller, value) or program change.
struct E {
  // Ticks are absolute so that tracks can be joined in whatever order reads best; Smf turns them
  // into delta times once everything is sorted.
  int64_t tick;
  char kind;  // 'N', 'C', 'P'
  int ch;
  int a;
  // A program change has a single data value, so Pc leaves this at 0 and Smf ignores it.
  int b = 0;
};
using Track = std::vector<E>;

// Appends without sorting. Order still matters for events on the same tick, because Smf keeps it:
// a Pc or Cc at tick 0 must stand before the notes it should apply to.
Track operator+(Track a, const Track& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// count note-ons on ch, one every step ticks from start.
Track Notes(int ch, int count, int vel, int64_t start = 0, int64_t step = 480, int key = 60) {
  // Keys cycle through key, key + 1 and key + 2, so neighbouring notes never share a key. No
  // note-offs are made. Notes(0, 24, 64) puts its last note at 23 * 480 = 11040, well before the
  // loud notes the cases add at 30000.
  Track t;
  for (int k = 0; k < count; ++k) t.push_back({start + k * step, 'N', ch, key + k % 3, vel});
  return t;
}
E Cc(int64_t tick, int ch, int cc, int value) { return {tick, 'C', ch, cc, value}; }
E Pc(int64_t tick, int ch, int program) { return {tick, 'P', ch, program}; }

// Takes its tracks by value because it sorts them in place. Each Track becomes one MIDI track, and
// opt lets a test ask for another format or division.
std::vector<uint8_t> Smf(std::vector<Track> tracks, SmfOptions opt = {}) {
  std::vector<TrackBuilder> built;
  for (Track& t : tracks) {
    // The sort has to be stable: with equal ticks reordered, a controller or program change at
    // tick 0 could land after the first note and the expected levels would no longer hold.
    std::stable_sort(t.begin(), t.end(), [](const E& x, const E& y) { return x.tick < y.tick; });
    TrackBuilder b;
    int64_t now = 0;
    for (const E& e : t) {
      // The sort above keeps this difference from going negative, which the unsigned cast would
      // turn into a huge delta. Fixture ticks must start at 0 or later, since now starts at 0.
      const uint32_t delta = uint32_t(e.tick - now);
      now = e.tick;
      if (e.kind == 'N') b.NoteOn(delta, e.ch, e.a, e.b);
      else if (e.kind == 'C') b.Control(delta, e.ch, e.a, e.b);
      else b.Program(delta, e.ch, e.a);
    }
    built.push_back(b.EndOfTrack());
  }
  return BuildSmf(built, opt);
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function returning void. After a failed
// read the test goes on with whatever events holds, so later mismatches may only be a consequence.
TArrayEventi Read(const std::string& path) {
  uint16_t division = 0;
  TArrayEventi events;
  EXPECT_TRUE(ReadMidiFileEvents(path, division, events));
  return events;
}

// Values come in event order, so a comparison checks both the values and their sequence, including
// controllers that a pass has added.
std::vector<int> Controls(const TArrayEventi& events, int ch, int cc) {
  std::vector<int> v;
  for (const TEventoMidi& e : events)
    if (IsControlChange(e, cc) && e.Channel == ch) v.push_back(e.Data2);
  return v;
}

// Builds expected velocity lists in runs; with the operator below, Repeat(64, 23) + {71} reads as
// 23 untouched notes and one lowered one.
std::vector<int> Repeat(int value, size_t n) { return std::vector<int>(n, value); }
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// ---- Level model ----

TEST(LevelModel, LevelsCutsAndMedian) {
  // The expected values follow 40 * log10(value / 127): 64 gives 40 * log10(0.504) = -11.905 dB.
  // Input is held to 1..127 first, so 0 and -5 give the level of 1 and 200 gives that of 127.
  const struct {
    int value;
    double db;
  } levels[] = {{127, 0.0}, {100, -4.152}, {64, -11.905}, {30, -25.067}, {1, -84.152},
                {0, -84.152}, {-5, -84.152}, {200, 0.0}};
  for (const auto& c : levels) EXPECT_NEAR(LivelloDb(c.value), c.db, 0.001) << c.value;

  // A cut scales the value by 10^(-cut / 40), rounds to nearest and stops at 1. 127 cut by 6 dB is
  // 127 * 0.708 = 89.9, hence 90. A 2 cut by 4.5 dB is 1.54 and stays 2. The floor of 1 matters
  // because a note-on with velocity 0 means note-off in MIDI.
  const struct {
    int value;
    double cut;
    int expected;
  } cuts[] = {{127, 4.5, 98}, {100, 4.5, 77}, {64, 4.5, 49}, {3, 4.5, 2},  {2, 4.5, 2},
              {1, 4.5, 1},    {127, 6, 90},   {64, 6, 45},   {1, 30, 1},   {100, 0, 100}};
  for (const auto& c : cuts)
    EXPECT_EQ(ValoreTagliato(c.value, c.cut), c.expected) << c.value << " " << c.cut;

  TArrD odd = {3, 1, 2};
  EXPECT_EQ(Mediana(odd, 3), 2);
  TArrD even = {4, 1, 3, 2};
  EXPECT_EQ(Mediana(even, 4), 3);  // the upper middle
  // The second argument limits the median to a prefix: of 9 and 8 the upper middle is 9. The
  // element just past the prefix must keep its place, which the check on prefix[2] covers.
  TArrD prefix = {9, 8, 1, 0};
  EXPECT_EQ(Mediana(prefix, 2), 9);  // only the first two count
  EXPECT_EQ(prefix[2], 1);
  TArrD none;
  // No samples give 0 rather than a read from an empty array.
  EXPECT_EQ(Mediana(none, 0), 0);
}

TEST(LevelModel, SustainedProgramsAndProgramTable) {
  // The rows sit on the edges of the ranges: 40 to 55 and 88 to 95 answer to the strings flag, 56
  // to 79 to the winds flag. Programs 39, 80 and 96 lie just outside, and a program inside a range
  // still needs its own flag.
  const struct {
    int program;
    bool strings, winds, expected;
  } cases[] = {{40, true, false, true},  {55, true, false, true},  {56, true, false, false},
               {88, true, false, true},  {95, true, false, true},  {96, true, false, false},
               {39, true, true, false},  {56, false, true, true},  {79, false, true, true},
               {80, false, true, false}, {48, false, true, false}, {60, false, false, false}};
  for (const auto& c : cases)
    EXPECT_EQ(ProgrammaSostenuto(c.program, c.strings, c.winds), c.expected) << c.program;

  EXPECT_NEAR(DbProgrammaGM[0], -27.7, 1e-5);
  EXPECT_NEAR(DbProgrammaGM[73], -19.8, 1e-5);
  EXPECT_NEAR(DbProgrammaGM[125], -49.1, 1e-5);
  EXPECT_NEAR(DbProgrammaGM[127], -33.5, 1e-5);
  // Together with the values above, the two extremes bound the whole table: no entry lies below
  // -49.1 or above -19.8.
  EXPECT_EQ(*std::min_element(DbProgrammaGM.begin(), DbProgrammaGM.end()), DbProgrammaGM[125]);
  EXPECT_EQ(*std::max_element(DbProgrammaGM.begin(), DbProgrammaGM.end()), DbProgrammaGM[73]);
}

// ---- Peak limiting ----

namespace {

// One song, the two flags handed to the pass and the outcome. When changed is false the velocities
// are not looked at, so those cases leave them empty or unused.
struct LimitCase {
  const char* name;
  Track song;
  bool strings, winds;
  bool changed;
  int ch;
  std::vector<int> velocities;  // of ch, when changed
};
// gtest finds this by argument lookup and prints the case name; otherwise a failure would show the
// parameter as raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class PeakLimiting : public ::testing::TestWithParam<LimitCase> {};

// The return value and the existence of the output must agree: a song with nothing to lower
// answers false and leaves no file behind. The source is compared byte by byte in both outcomes.
TEST_P(PeakLimiting, LowersWhatRisesAboveTheCeiling) {
  const LimitCase& c = GetParam();
  TempDir dir;
  const std::string src = WriteFixture(dir.File("in.mid"), Smf({c.song}));
  const auto before = ReadBytes(src);
  const std::string dst = dir.File("out.mid");
  // Fatal on purpose: the velocities further down are read from dst, which exists only when the
  // pass has answered true.
  ASSERT_EQ(LimitaPunte(src, dst, c.strings, c.winds), c.changed);
  EXPECT_EQ(FileExists(dst), c.changed);
  EXPECT_EQ(ReadBytes(src), before);
  if (c.changed) {
    EXPECT_EQ(Velocities(Read(dst), c.ch), c.velocities);
  }
}

// 24 samples are the least from which a channel's usual level is taken. This song reaches that
// alone, while kStrings23 needs the extra loud note to get there; that one note does not move the
// median.
const Track kStrings24 = Track{Pc(0, 0, 48)} + Notes(0, 24, 64);
const Track kStrings23 = Track{Pc(0, 0, 48)} + Notes(0, 23, 64);

// The ceiling is the channel's median level plus 1.5 dB, and a note loses its excess over it, 6 dB
// at most. 127 against a median of 64 is 11.9 dB up and 10.4 dB over the ceiling, so it loses 6
// and becomes 90. Pads need no median: six notes are enough, and each loses a flat 4.5 dB. In the
// CC11 case 127 at expression 29 lies 6.45 dB over the usual level, so 4.95 dB come off and 95 is
// left.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeakLimiting,
    ::testing::Values(
        // 100 over a usual 64 is 7.75 dB: cut by 6 at most.
        LimitCase{"LoudStringNoteCutBySixAtMost", kStrings23 + Notes(0, 1, 100, 30000), true,
                  false, true, 0, Repeat(64, 23) + std::vector<int>{71}},
        LimitCase{"ExcessOfTenCutsSix", kStrings24 + Notes(0, 1, 127, 30000), true, false, true, 0,
                  Repeat(64, 24) + std::vector<int>{90}},
        LimitCase{"TwentyThreeSamplesLeftAlone", kStrings24 + Notes(0, 1, 100, 30000) +
                      Track{Pc(0, 1, 48)} + Notes(1, 22, 64) + Notes(1, 1, 100, 30000),
                  true, false, true, 1, Repeat(64, 22) + std::vector<int>{100}},
        LimitCase{"BothFlagsOffChangeNothing", kStrings24 + Notes(0, 4, 127, 30000), false, false,
                  false, 0, {}},
        // Above the ceiling of median + 1.5 dB by 0.16 dB: one step down;
        // 109 lies just under it.
        LimitCase{"JustAboveTheCeilingDropsOneStep",
                  Track{Pc(0, 0, 41)} + Notes(0, 24, 100) + Notes(0, 1, 109, 30000) +
                      Notes(0, 1, 110, 31000),
                  true, false, true, 0, Repeat(100, 24) + std::vector<int>{109, 109}},
        LimitCase{"DrumChannelNeverTouched",
                  Track{Pc(0, 9, 48)} + Notes(9, 30, 64) + Notes(9, 2, 127, 30000), true, true,
                  false, 9, {}},
        LimitCase{"WindsOnlyWithTheirFlag", Track{Pc(0, 2, 60)} + Notes(2, 24, 64) +
                      Notes(2, 1, 127, 30000),
                  true, false, false, 2, {}},
        LimitCase{"WindsLimited", Track{Pc(0, 2, 60)} + Notes(2, 24, 64) + Notes(2, 1, 127, 30000),
                  false, true, true, 2, Repeat(64, 24) + std::vector<int>{90}},
        LimitCase{"PadsSoftenedByFourAndAHalf",
                  Track{Pc(0, 1, 90)} + Notes(1, 1, 1) + Notes(1, 1, 2, 10) + Notes(1, 1, 3, 20) +
                      Notes(1, 1, 64, 30) + Notes(1, 1, 100, 40) + Notes(1, 1, 127, 50),
                  true, false, true, 1, {1, 2, 2, 49, 77, 98}},
        LimitCase{"PadCutNeedsTheStringsFlag", Track{Pc(0, 1, 90)} + Notes(1, 3, 127), false, true,
                  false, 1, {}},
        // Notes under CC11 29 give no sample but are limited: the channel's
        // usual level is velocity 20 at full CC7 and CC11.
        LimitCase{"QuietCc11NotMeasuredButLimited",
                  Track{Pc(0, 0, 48), Cc(0, 0, 7, 127)} + Notes(0, 24, 20) +
                      Track{Cc(20000, 0, 11, 29)} + Notes(0, 30, 127, 20010, 10),
                  true, false, true, 0, Repeat(20, 24) + Repeat(95, 30)}));

}  // namespace

TEST(PeakLimitingFile, ExpressionRisesAreCutAndTheLoweredValueCounts) {
  // Strings at CC11 64, then a swell to 127 after a note, then one more note.
  Track song = Track{Pc(0, 0, 48), Cc(0, 0, 11, 64)} + Notes(0, 24, 100) +
               Track{Cc(20000, 0, 11, 127)} + Notes(0, 1, 100, 20010) +
               Track{Cc(30000, 0, 11, 0), Cc(30010, 9, 11, 127)};
  // The swell from 64 to 127 is 11.9 dB, far over the ceiling, so CC11 takes the full 6 dB cut and
  // becomes 90. Channel 9 gets the same controller value to show that drums keep theirs.
  TempDir dir;
  const std::string src = WriteFixture(dir.File("in.mid"), Smf({song}));
  const std::string dst = dir.File("out.mid");
  ASSERT_TRUE(LimitaPunte(src, dst, true, false));
  const TArrayEventi out = Read(dst);
  // A CC11 of 0 is never measured or cut.
  EXPECT_EQ(Controls(out, 0, 11), (std::vector<int>{64, 90, 0}));
  EXPECT_EQ(Controls(out, 9, 11), (std::vector<int>{127}));
  // The note after the swell is measured against the lowered CC11 (90).
  EXPECT_EQ(Velocities(out, 0), Repeat(100, 24) + std::vector<int>{78});
}

// Two source tracks are needed here: the first carries only meta, SysEx and controller events and
// ends late, the second holds the notes. Merging must lose none of them and keep the later end.
TEST(PeakLimitingFile, OutputIsOneTrackWithEveryEventAndOneEndOfTrack) {
  TrackBuilder first;
  first.Tempo(0, 500000).SysEx(10, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).Text(0, "intro");
  first.Control(0, 0, 7, 90).EndOfTrack(50000);
  TrackBuilder second;
  second.Program(0, 0, 48);
  // After the first, each note-on comes 480 ticks after the previous note-off, so they lie 720
  // apart. The loud note falls at 24 * 720 = 17280, long before the first track ends.
  for (int k = 0; k < 24; ++k) second.NoteOn(k ? 480 : 0, 0, 60, 64).NoteOff(240, 0, 60);
  second.NoteOn(480, 0, 62, 127).EndOfTrack(0);
  TempDir dir;
  const std::string src = WriteFixture(dir.File("in.mid"), BuildSmf({first, second}));
  const std::string dst = dir.File("out.mid");
  ASSERT_TRUE(LimitaPunte(src, dst, true, false));

  const auto bytes = ReadBytes(dst);
  // 14 bytes of file header plus 8 of track header; fatal because the next check copies the first
  // 14 bytes.
  ASSERT_GE(bytes.size(), 22u);
  // Header of a format 0 file with one track; 0x01E0 is the source's division of 480, carried over
  // unchanged.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 14),
            (std::vector<uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0}));
  uint16_t division = 0;
  TArrayEventi in, out;
  ASSERT_TRUE(ReadMidiFileEvents(src, division, in));
  ASSERT_TRUE(ReadMidiFileEvents(dst, division, out));
  EXPECT_EQ(out.size(), in.size() - 1);  // two ends of track become one
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(IsEndOfTrack(out.back()));
  // The first track's SysEx stands at 10 and its end 50000 ticks later. The merged end must sit
  // there, not at the last note.
  EXPECT_EQ(out.back().Tick, 50010);
  EXPECT_EQ(std::count_if(out.begin(), out.end(), IsEndOfTrack), 1);
  const auto sysex = std::find_if(out.begin(), out.end(), [](auto& e) { return e.Status == 0xF0; });
  ASSERT_NE(sysex, out.end());
  EXPECT_EQ(sysex->Tick, 10);
  // The closing 0xF7 belongs to the payload and has to survive the rewrite.
  EXPECT_EQ(sysex->Payload, (std::vector<uint8_t>{0x7E, 0x7F, 0x09, 0x01, 0xF7}));
  EXPECT_EQ(Velocities(out, 0).back(), 90);
}

// The three passes share their refusals.
TEST(LevellingPasses, RefuseWithoutWriting) {
  TempDir dir;
  // One song that gives every pass something to do. Channel 0 has a string note far over its
  // median for the limiter, channel 1 an effect for context levelling, and channels 2 to 4 play
  // quietly, which supplies reference channels and leaves room for a global gain.
  const Track loud = Track{Pc(0, 0, 48), Pc(0, 1, 122)} + Notes(0, 24, 64, 0, 100) +
                     Notes(0, 1, 127, 3000) + Notes(1, 1, 127, 8000) + Notes(2, 30, 30, 0, 300) +
                     Notes(3, 30, 30, 0, 300) + Notes(4, 30, 30, 0, 300);
  const auto good = Smf({loud});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool destinationExists;
  } cases[] = {
      {"Format2", Smf({loud}, SmfOptions{2}), false},
      {"Smpte", Smf({loud}, SmfOptions{1, 0xE728}), false},
      {"HeaderOfEightBytes",
       [&] {
         auto b = good;
         // Skipped
         b[7] = 8;
         return b;
       }(),
       false},
      {"DestinationExists", good, true},
  };
  using Pass = std::function<bool(const std::string&, const std::string&)>;
  // Wraps the passes to one signature so that a single loop can drive them. For the context pass
  // -1 means no melody channel and 0 an empty mute mask.
  const std::pair<const char*, Pass> passes[] = {
      {"limit", [](auto& s, auto& d) { return LimitaPunte(s, d, true, true); }},
      {"context", [](auto& s, auto& d) { return LivellaContesto(s, d, -1, 0); }},
      {"gain", GuadagnoGlobale},
  };
  for (const auto& [passName, pass] : passes) {
    // The good file is changed by each pass: the refusals below are the cases'.
    const std::string ok = dir.File(std::string(passName) + "_ok.mid");
    // Without this a pass that refused everything would satisfy all the checks below.
    EXPECT_TRUE(pass(WriteFixture(dir.File("good.mid"), good), ok)) << passName;
    EXPECT_FALSE(pass(dir.File("missing.mid"), dir.File("none.mid"))) << passName;
    EXPECT_FALSE(FileExists(dir.File("none.mid")));
    for (const auto& c : cases) {
      const std::string src = WriteFixture(dir.File("in.mid"), c.bytes);
      const std::string dst = dir.File("out.mid");
      // The last case leaves its one-byte file at this path. Left there for the next pass, it
      // would cause the refusal itself and hide whether the format was checked.
      DeleteFileIfExists(dst);
      if (c.destinationExists) WriteFixture(dst, {'x'});
      EXPECT_FALSE(pass(src, dst)) << passName << " " << c.name;
      EXPECT_EQ(FileExists(dst), c.destinationExists) << passName << " " << c.name;
      if (c.destinationExists) {
        // An existing destination must be left as it was, neither emptied nor replaced.
        EXPECT_EQ(ReadBytes(dst), std::vector<uint8_t>{'x'});
      }
    }
  }
}

// ---- Context levelling ----

namespace {

// Eight beats at the fixtures' 480 ticks per beat: 3840 ticks.
constexpr int64_t kWindow = 8 * 480;
// Three note-ons at the centre of each of six windows.
Track Steady(int ch, int vel) {
  // Notes sit mid-window, at ticks 1920, 5760 and so on, so none falls on a window boundary. The
  // result is 18 velocities in window order, three per window, which is how the expected lists are
  // grouped.
  Track t;
  for (int w = 0; w < 6; ++w)
    for (int k = 0; k < 3; ++k) t.push_back({w * kWindow + kWindow / 2, 'N', ch, 60 + k, vel});
  return t;
}
// ch plays at vel everywhere but window 2, where it plays at loud.
Track LoudInWindowTwo(int ch, int vel, int loud) {
  // Window 2 covers ticks 7680 to 11519, and the integer division picks its three notes at 9600.
  // It has two neighbours on either side or more, so the smoothing is visible in full.
  Track t = Steady(ch, vel);
  for (E& e : t)
    if (e.tick / kWindow == 2) e.b = loud;
  return t;
}

struct ContextCase {
  const char* name;
  Track song;
  // Channel of the melody, which the pass leaves alone; -1 for none.
  int32_t melody;
  // One bit per channel: 1 << 5 mutes channel 5.
  uint16_t mute;
  int ch;
  std::vector<int> velocities;  // of ch; empty: the pass answers False
};
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }

class ContextLevelling : public ::testing::TestWithParam<ContextCase> {};

TEST_P(ContextLevelling, LowersWindowsThatStandOut) {
  const ContextCase& c = GetParam();
  TempDir dir;
  const std::string src = WriteFixture(dir.File("in.mid"), Smf({c.song}));
  const std::string dst = dir.File("out.mid");
  // The expected list doubles as the expected answer: an empty one means false and no output file.
  ASSERT_EQ(LivellaContesto(src, dst, c.melody, c.mute), !c.velocities.empty());
  EXPECT_EQ(FileExists(dst), !c.velocities.empty());
  if (c.velocities.empty()) return;
  const TArrayEventi out = Read(dst);
  EXPECT_EQ(Velocities(out, c.ch), c.velocities);
  // Lowering one channel must not touch the others, so the remaining fifteen are compared with the
  // source.
  for (int other = 0; other < 16; ++other)
    if (other != c.ch) {
      EXPECT_EQ(Velocities(out, other), Velocities(Read(src), other)) << other;
    }
}

// Four steady channels, so that with the one under test the song has five and counts as balanced.
const Track kFour = Steady(0, 80) + Steady(1, 80) + Steady(2, 80) + Steady(4, 80);
// With the channel under test this makes only three, too few for ordinary channels to be levelled.
const Track kTwo = Steady(0, 80) + Steady(1, 80);
// 100 over 80 is 3.88 dB: over a window spread of 1 dB the cut is 2.88 dB,
// half of it in its own window and a quarter in each neighbour.
const std::vector<int> kSmoothed = Repeat(80, 3) + Repeat(77, 3) + Repeat(92, 3) +
                                   Repeat(77, 3) + Repeat(80, 6);

INSTANTIATE_TEST_SUITE_P(
    Cases, ContextLevelling,
    ::testing::Values(
        ContextCase{"LoudWindowSmoothed", kFour + LoudInWindowTwo(5, 80, 100), -1, 0, 5,
                    kSmoothed},
        ContextCase{"MelodyKept", kFour + LoudInWindowTwo(5, 80, 100), 5, 0, 5, {}},
        ContextCase{"MutedKept", kFour + LoudInWindowTwo(5, 80, 100), -1, 1 << 5, 5, {}},
        ContextCase{"OtherMelodyExcludesOnlyItself", kFour + LoudInWindowTwo(5, 80, 100), 3, 0, 5,
                    kSmoothed},
        ContextCase{"BassKept",
                    kFour + Track{Pc(0, 5, 33)} + LoudInWindowTwo(5, 80, 100), -1, 0, 5, {}},
        ContextCase{"DrumsKept", kFour + LoudInWindowTwo(9, 80, 100), -1, 0, 9, {}},
        // Three reference channels in all: the song is not balanced.
        ContextCase{"UnbalancedSongKeepsOrdinaryChannels", kTwo + LoudInWindowTwo(5, 80, 100), -1,
                    0, 5, {}},
        // Effects are pulled to 3 dB under the window reference, 12 dB at
        // most, in their own window only, balanced or not.
        ContextCase{"EffectsCutInTheirWindow",
                    Steady(0, 80) + Steady(1, 80) + Steady(2, 80) + Track{Pc(0, 6, 122)} +
                        Notes(6, 1, 127, 3 * kWindow + 100) + Notes(6, 1, 127, 5 * kWindow + 100),
                    -1, 0, 6, {77, 77}},
        ContextCase{"EffectsCutTwelveAtMost",
                    Steady(0, 30) + Steady(1, 30) + Steady(2, 30) + Track{Pc(0, 6, 122)} +
                        Notes(6, 1, 127, 3 * kWindow + 100),
                    -1, 0, 6, {64}},
        ContextCase{"MutedEffectsKept",
                    Steady(0, 30) + Steady(1, 30) + Steady(2, 30) + Track{Pc(0, 6, 122)} +
                        Notes(6, 1, 127, 3 * kWindow + 100),
                    -1, 1 << 6, 6, {}},
        ContextCase{"ShorterThanTwoWindows",
                    Notes(0, 4, 80) + Notes(1, 4, 80) + Notes(2, 4, 80) + Track{Pc(0, 6, 122)} +
                        Notes(6, 2, 127, 100, 100),
                    -1, 0, 6, {}}));

}  // namespace

// ---- Global gain ----

TEST(GlobalGain, CappedGainGoesIntoVolumeThenVelocity) {
  // Quiet notes (-24 dB): the gain is the 6 dB cap, f = 1.4125.
  Track song = Track{Cc(0, 0, 7, 100)} + Notes(0, 24, 40) +            // CC7 ×1.27, vel ×1.1122
               Track{Cc(0, 1, 7, 64)} + Notes(1, 24, 40) +             // the whole gain in CC7
               Notes(2, 24, 40) +                                      // no CC7: counts 100
               Notes(9, 4, 40) +                                       // raised, never measured
               Track{Cc(100, 3, 7, 100), Cc(200, 3, 7, 0)};            // no notes
  TempDir dir;
  const std::string src = WriteFixture(dir.File("in.mid"), Smf({song}));
  const std::string dst = dir.File("out.mid");
  ASSERT_TRUE(GuadagnoGlobale(src, dst));
  const TArrayEventi out = Read(dst);
  // Added CC7 first, in channel order, then the file's own at tick 0.
  std::vector<std::pair<int, int>> atZero;
  // Limited to tick 0 because the order there matters: the file's own CC7 has to follow the added
  // one, or the added value would override it for the notes.
  for (const TEventoMidi& e : out)
    if (e.Tick == 0 && IsControlChange(e, 7)) atZero.push_back({e.Channel, e.Data2});
  // An added CC7 starts from 100, and 100 * 1.4125 is held at 127. Channel 1's own 64 becomes 90.
  // Channel 3 has no notes and gets no added controller.
  EXPECT_EQ(atZero, (std::vector<std::pair<int, int>>{
                        {0, 127}, {1, 127}, {2, 127}, {9, 127}, {0, 127}, {1, 90}}));
  // Existing volumes are raised even on a channel without notes, and a CC7 of 0 stays 0, so a
  // silenced channel remains silent.
  EXPECT_EQ(Controls(out, 3, 7), (std::vector<int>{127, 0}));
  // CC7 can only go from 100 to 127, a factor of 1.27. The remaining 1.4125 / 1.27 = 1.1122 goes
  // to velocity: 40 becomes 44.5, just under the half, and rounds to 44.
  EXPECT_EQ(Velocities(out, 0), Repeat(44, 24));
  // 64 * 1.4125 = 90.4 fits under 127, so CC7 takes the whole gain and velocity stays put.
  EXPECT_EQ(Velocities(out, 1), Repeat(40, 24));
  EXPECT_EQ(Velocities(out, 2), Repeat(44, 24));
  EXPECT_EQ(Velocities(out, 9), Repeat(44, 4));
}

TEST(GlobalGain, SmallGainSplitByLoudestVolume) {
  // Three channels at velocity 64 and full volume (-11.9 dB): gain 1.9 dB.
  Track song = Track{Cc(0, 0, 7, 127), Cc(0, 1, 7, 127), Cc(0, 2, 7, 127)} + Notes(0, 24, 64) +
               Notes(1, 24, 64) + Notes(2, 24, 64) +
               // Unmeasured (CC11 under 30); its loudest CC7 is 100.
               Track{Cc(0, 3, 7, 100), Cc(0, 3, 11, 20)} + Notes(3, 30, 127);
  TempDir dir;
  const std::string src = WriteFixture(dir.File("in.mid"), Smf({song}));
  const std::string dst = dir.File("out.mid");
  ASSERT_TRUE(GuadagnoGlobale(src, dst));
  const TArrayEventi out = Read(dst);
  // The file's CC7 is already 127, so volume has no headroom and its factor is 1: the added
  // controller keeps the default 100.
  EXPECT_EQ(Controls(out, 0, 7), (std::vector<int>{100, 127}));
  // The whole gain of 1.9 dB, a factor of 1.116, falls on velocity: 64 * 1.116 = 71.4.
  EXPECT_EQ(Velocities(out, 0), Repeat(71, 24));
  // The loudest CC7 of 100 leaves room for the full factor: 100 * 1.116 = 111.6 gives 112, for
  // both the added and the original controller.
  EXPECT_EQ(Controls(out, 3, 7), (std::vector<int>{112, 112}));
  EXPECT_EQ(Velocities(out, 3), Repeat(127, 30));
}

TEST(GlobalGain, NeverLowersNorRaisesByLittle) {
  // The target median is -10 dB. At the default CC7 of 100, velocity 100 already gives -8.3 dB, so
  // LoudSong would need lowering. In the last case the third channel has 23 notes, one short of
  // being measured.
  const struct {
    const char* name;
    Track song;
  } cases[] = {
      {"LoudSong", Notes(0, 24, 100) + Notes(1, 24, 100) + Notes(2, 24, 100)},
      // Median -10.13 dB: a gain of 0.13 dB is not applied.
      {"GainUnderHalfADecibel", Notes(0, 24, 90) + Notes(1, 24, 90) + Notes(2, 24, 90)},
      // Quiet median, but more than a tenth of the notes at 0 dB.
      {"LoudTenthPercentile",
       Track{Cc(0, 0, 7, 127), Cc(0, 1, 7, 127), Cc(0, 2, 7, 127)} + Notes(0, 24, 30) +
           Notes(1, 24, 30) + Notes(2, 24, 127)},
      {"TwoMeasuredChannels", Notes(0, 24, 30) + Notes(1, 24, 30) + Notes(2, 23, 30)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string src = WriteFixture(dir.File("in.mid"), Smf({c.song}));
    const std::string dst = dir.File("out.mid");
    // A refused gain must leave no output either, so a caller can take false to mean that the
    // source still stands.
    EXPECT_FALSE(GuadagnoGlobale(src, dst)) << c.name;
    EXPECT_FALSE(FileExists(dst)) << c.name;
  }
}
