// The bar map: metres from time signatures, bars cut by a change in
// mid-bar, a pickup found from the low notes, and the small helpers.
#include <gtest/gtest.h>

#include "analysis/midianalysis.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Bytes = std::vector<uint8_t>;

// The denominator is given as its power of two, so 6/8 is TimeSig(6, 3). The braces build the
// string byte by byte, so a zero numerator still gives a payload of four bytes.
std::string TimeSig(int num, int power) {
  return std::string{char(num), char(power), 24, 8};
}

// One bar gathered from the map's parallel arrays, so that a whole map can be compared and printed
// at once. The power stays an exponent here too.
struct Bar {
  int64_t start, length;
  int32_t num, power;
  bool operator==(const Bar&) const = default;
};
// GoogleTest finds this by argument-dependent lookup when a comparison fails. It prints the
// exponent, so a 6/8 bar reads 6/3.
void PrintTo(const Bar& b, std::ostream* os) {
  *os << "{" << b.start << "," << b.length << "," << b.num << "/" << b.power << "}";
}

// Turns the four arrays into one list and checks two rules on the way: the arrays have one length,
// and each bar starts where the one before it ends. A test that goes through here therefore also
// checks that its map has no gaps or overlaps.
std::vector<Bar> Bars(const TMappaBattute& m) {
  EXPECT_EQ(m.Inizi.size(), m.Lunghezze.size());
  EXPECT_EQ(m.Inizi.size(), m.Numeratori.size());
  EXPECT_EQ(m.Inizi.size(), m.EspDenominatori.size());
  std::vector<Bar> bars;
  for (size_t k = 0; k < m.Inizi.size(); ++k) {
    bars.push_back({m.Inizi[k], m.Lunghezze[k], m.Numeratori[k], m.EspDenominatori[k]});
    if (k > 0) {
      EXPECT_EQ(m.Inizi[k], m.Inizi[k - 1] + m.Lunghezze[k - 1]);
    }
  }
  return bars;
}

// The temporary folder lives until the return, so the file is there while the map is built. Pass
// ok = false for a file that must be refused.
TMappaBattute Map(const Bytes& file, int64_t minEnd = 0, bool ok = true) {
  TempDir dir;
  TMappaBattute m;
  EXPECT_EQ(CostruisciMappaBattute(WriteFixture(dir.File("m.mid"), file), m, minEnd), ok);
  return m;
}

TEST(CostruisciMappaBattute, MetreChangesAndACutInMidBar) {
  // 4/4 for four bars, 3/4 from bar 4, then 6/8 two beats into a 3/4 bar.
  TrackBuilder meta;
  // Times are deltas: the 6/8 falls at 7680 + 2400 = 10080, which is 960 ticks into the 3/4 bar
  // begun at 9120. That bar is cut to 960 ticks and becomes 2/4. The track ends at 12959, one tick
  // before the second 6/8 bar does.
  meta.Meta(0, 0x58, TimeSig(4, 2))
      .Meta(7680, 0x58, TimeSig(3, 2))
      .Meta(1440 + 960, 0x58, TimeSig(6, 3))
      .EndOfTrack(2879);
  const TMappaBattute m = Map(BuildSmf({meta, PartTrack(Melody(0, 26))}));
  const std::vector<Bar> want = {{0, 1920, 4, 2},     {1920, 1920, 4, 2}, {3840, 1920, 4, 2},
                                 {5760, 1920, 4, 2},  {7680, 1440, 3, 2}, {9120, 960, 2, 2},
                                 {10080, 1440, 6, 3}, {11520, 1440, 6, 3}};
  EXPECT_EQ(Bars(m), want);
  EXPECT_EQ(m.PPQ, 480);
  EXPECT_EQ(m.Anacrusi, 0);
  EXPECT_FALSE(m.Regolare);
}

TEST(CostruisciMappaBattute, NoSignatureAndFewLowNotesGiveRegularFourFour) {
  // With 96 ticks to the quarter a 4/4 bar lasts 384. Tick 4320 lies in the twelfth bar, which
  // starts at 11 * 384 = 4224.
  const TMappaBattute m = Map(BuildSmf({PartTrack(Melody(0, 9))}, {.division = 96}));
  ASSERT_EQ(Bars(m).size(), 12u);  // the last note-off at 4320
  EXPECT_EQ(Bars(m)[11], (Bar{4224, 384, 4, 2}));
  EXPECT_EQ(m.PPQ, 96);
  EXPECT_TRUE(m.Regolare);
}

// Bass notes `shift` ticks after each bar line of a 4/4 grid from 0, with a
// melody note sounding at tick 0.
Bytes BassAfterBarLines(int64_t shift, int bars = 20) {
  Part bass;
  for (int k = 0; k < bars; ++k)
    bass.push_back({shift + k * 1920, shift + k * 1920 + 480, 1, k % 2 ? 40 : 43});
  return PartSong(bass + Melody(0, 4 * bars));
}

TEST(CostruisciMappaBattute, BassOneBeatAfterTheBarLinesIsAPickup) {
  // The shift of one beat becomes a bar of its own, 480 ticks of 1/4, and the full bars follow
  // from there: 480, 2400 and so on.
  const TMappaBattute m = Map(BassAfterBarLines(480));
  const std::vector<Bar> bars = Bars(m);
  ASSERT_GE(bars.size(), 3u);
  EXPECT_EQ(bars[0], (Bar{0, 480, 1, 2}));
  EXPECT_EQ(bars[1], (Bar{480, 1920, 4, 2}));
  EXPECT_EQ(bars[2], (Bar{2400, 1920, 4, 2}));
  EXPECT_EQ(m.Anacrusi, 480);
  EXPECT_FALSE(m.Regolare);
}

TEST(CostruisciMappaBattute, HalfBarShiftIsNoPickup) {
  // Bass notes on beat 3 of each bar leave the grid where it was, with the second bar still at
  // 1920.
  const TMappaBattute m = Map(BassAfterBarLines(960));
  EXPECT_EQ(m.Anacrusi, 0);
  EXPECT_TRUE(m.Regolare);
  EXPECT_EQ(Bars(m)[1], (Bar{1920, 1920, 4, 2}));
}

TEST(CostruisciMappaBattute, PickupNeedsTheSongToStartBeforeIt) {
  Part bass;
  // The same bass positions as in the pickup test, but without the melody note at tick 0.
  for (int k = 0; k < 20; ++k) bass.push_back({480 + k * 1920, 960 + k * 1920, 1, 40 + k % 2});
  EXPECT_EQ(Map(PartSong(bass)).Anacrusi, 0);  // first note-on at the candidate itself
}

TEST(CostruisciMappaBattute, SixEightNeverHasAPickup) {
  TrackBuilder meta;
  meta.Meta(0, 0x58, TimeSig(6, 3)).EndOfTrack();
  Part bass;
  // The bass comes an eighth (240 ticks) after each 1440-tick bar line. A pickup would move the
  // second bar away from 1440.
  for (int k = 0; k < 20; ++k) bass.push_back({240 + k * 1440, 480 + k * 1440, 1, 40 + k % 2});
  const TMappaBattute m = Map(BuildSmf({meta, PartTrack(bass + Melody(0, 60))}));
  EXPECT_EQ(m.Anacrusi, 0);
  EXPECT_EQ(Bars(m)[1], (Bar{1440, 1440, 6, 3}));
}

TEST(CostruisciMappaBattute, SignatureRules) {
  struct Case {
    const char* name;
    TrackBuilder meta;
    Bar second;
  };
  // Builds a track of signatures from pairs of delta time and payload. The end of track 7000 ticks
  // after the last one leaves room for the second bar that each case reads.
  auto sig = [](std::initializer_list<std::pair<uint32_t, std::string>> list) {
    TrackBuilder t;
    for (const auto& [delta, data] : list) t.Meta(delta, 0x58, data);
    return t.EndOfTrack(7000);
  };
  // The second bar shows both results at once: its start gives the first bar's length, and its own
  // length and metre give what holds after it. In the last case 1/64 at 480 ticks to the quarter
  // would make bars of only 30 ticks.
  const Case cases[] = {
      {"TwoTwoIsFourFour", sig({{0, TimeSig(2, 1)}}), {1920, 1920, 4, 2}},
      {"FourTwoIsFourFour", sig({{0, TimeSig(4, 1)}}), {1920, 1920, 4, 2}},
      {"NumeratorZeroIgnored", sig({{0, TimeSig(3, 2)}, {0, TimeSig(0, 2)}}), {1440, 1440, 3, 2}},
      {"PowerSevenIgnored", sig({{0, TimeSig(3, 2)}, {0, TimeSig(5, 7)}}), {1440, 1440, 3, 2}},
      {"LastAtOneTickWins", sig({{0, TimeSig(3, 2)}, {0, TimeSig(2, 2)}}), {960, 960, 2, 2}},
      // A signature a little after a bar line applies to the bar at the line.
      {"JustAfterTheBarLine", sig({{1920 + 50, TimeSig(3, 2)}}), {1920, 1440, 3, 2}},
      {"TooShortFallsBackToFourFour", sig({{0, TimeSig(1, 6)}}), {1920, 1920, 4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Bars(Map(BuildSmf({c.meta})))[1], c.second);
  }
}

TEST(CostruisciMappaBattute, EndTickAndTheBarCap) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 90).NoteOff(100, 0, 60).EndOfTrack();
  const Bytes file = BuildSmf({t});
  EXPECT_EQ(Bars(Map(file)).size(), 1u);
  // Five bars end at 9600, so asking for one tick more opens a sixth.
  EXPECT_EQ(Bars(Map(file, 1920 * 5 + 1)).size(), 6u);
  // 2^40 ticks would need over 500 million bars; the map stops at 20000.
  const TMappaBattute huge = Map(file, int64_t(1) << 40);
  EXPECT_EQ(huge.Inizi.size(), 20000u);
  EXPECT_EQ(huge.Inizi.back(), 19999 * 1920);
}

TEST(CostruisciMappaBattute, FailureLeavesTheEmptyMap) {
  TMappaBattute m;
  // Stale values go in first, to show that a failed call resets the map and doesn't merely leave
  // it alone.
  m.Inizi = {5};
  m.Anacrusi = 9;
  EXPECT_FALSE(CostruisciMappaBattute("/nonexistent.mid", m, 0));
  EXPECT_TRUE(m.Inizi.empty());
  EXPECT_EQ(m.Anacrusi, 0);
  EXPECT_EQ(m.PPQ, 480);
  Bytes bad = BuildSmf({TrackBuilder().EndOfTrack()});
  // Spoils the first byte of the header chunk's name.
  bad[0] = 'X';
  Map(bad, 0, false);
}

TEST(LeggiPrimaFirma, TakesTheEarliestAndTheFirstReadAtOneTick) {
  TempDir dir;
  TrackBuilder a, b;
  a.Meta(100, 0x58, TimeSig(3, 2)).Meta(0, 0x58, TimeSig(6, 3)).EndOfTrack();
  b.Meta(960, 0x58, TimeSig(5, 3)).EndOfTrack();
  int32_t num = 0, power = 0;
  // Track b is read first, but its 5/8 at 960 loses to the signatures at tick 100. Of those two
  // the 3/4, read first, wins, whereas in the bar map the last one at a tick wins.
  EXPECT_TRUE(LeggiPrimaFirma(WriteFixture(dir.File("a.mid"), BuildSmf({b, a})), num, power));
  EXPECT_EQ(num, 3);
  EXPECT_EQ(power, 2);
  // Without a signature the call returns false yet still writes 4/4 over the 3/4 left from before.
  EXPECT_FALSE(LeggiPrimaFirma(WriteFixture(dir.File("b.mid"), BuildSmf({TrackBuilder()})), num,
                               power));
  EXPECT_EQ(num, 4);
  EXPECT_EQ(power, 2);
}

TEST(BarHelpers, MetreLengthBeatsAndIndex) {
  EXPECT_EQ(DurataBattuta(480, 4, 2), 1920);
  EXPECT_EQ(DurataBattuta(480, 6, 3), 1440);
  EXPECT_EQ(DurataBattuta(0, 4, 2), 0);
  // Exponents outside the accepted range give length 0, as does a zero resolution.
  EXPECT_EQ(DurataBattuta(480, 4, 7), 0);
  EXPECT_EQ(DurataBattuta(480, 4, -1), 0);

  struct Fit {
    int64_t length;
    int32_t num, power, wantNum, wantPower;
  };
  // 720 ticks are one and a half quarters, so the metre moves to eighths and becomes 3/8; 30 ticks
  // need 1/64. 7 ticks fit no such unit and give 1/4, and 200000 ticks stop at the numerator limit
  // of 255.
  const Fit fits[] = {{480, 4, 2, 1, 2},  {720, 4, 2, 3, 3},   {1920, 4, 2, 4, 2},
                      {1440, 6, 3, 6, 3}, {7, 4, 2, 1, 2},     {200000, 4, 2, 255, 2},
                      {30, 4, 2, 1, 6}};
  for (const Fit& f : fits) {
    int32_t n = 0, p = 0;
    AdattaMetro(480, f.length, f.num, f.power, n, p);
    EXPECT_EQ(std::make_pair(n, p), std::make_pair(f.wantNum, f.wantPower)) << f.length;
  }

  // Eighth metres of 6, 9 and 12 count dotted quarters, three eighths to a beat. 6/4, 5/8 and 7/8
  // count each unit of the denominator.
  EXPECT_EQ(MovimentiBattuta(480, 1440, 6, 3), 2);
  EXPECT_EQ(MovimentiBattuta(480, 2160, 9, 3), 3);
  EXPECT_EQ(MovimentiBattuta(480, 2880, 12, 3), 4);
  EXPECT_EQ(MovimentiBattuta(480, 1440, 3, 2), 3);
  EXPECT_EQ(MovimentiBattuta(480, 2880, 6, 2), 6);
  EXPECT_EQ(MovimentiBattuta(480, 1200, 5, 3), 5);
  EXPECT_EQ(MovimentiBattuta(480, 1680, 7, 3), 7);

  const std::vector<int64_t> starts = {100, 200, 400};
  // The answer is the last start at or before the tick, or -1 if there is none. The last bar has
  // no end here, so even a far tick gives index 2.
  EXPECT_EQ(IndiceBattuta(starts, 99), -1);
  EXPECT_EQ(IndiceBattuta(starts, 100), 0);
  EXPECT_EQ(IndiceBattuta(starts, 399), 1);
  EXPECT_EQ(IndiceBattuta(starts, 1 << 30), 2);
  EXPECT_EQ(IndiceBattuta({}, 5), -1);

  EXPECT_TRUE(CanaleInElenco(3, {1, 3}));
  EXPECT_FALSE(CanaleInElenco(2, {1, 3}));
  EXPECT_FALSE(CanaleInElenco(0, {}));
}

TEST(GuadagniCanali, BringsChannelMeansTowardsTheirMean) {
  struct Case {
    const char* name;
    Part notes;
    std::vector<std::pair<int, double>> gains;
  };
  auto at = [](int ch, int vel, int count) {
    Part p;
    for (int k = 0; k < count; ++k) p.push_back({k * 480, k * 480 + 240, ch, 60, vel});
    return p;
  };
  // Each gain is the mean of the channel means divided by the channel's own: 75 / 100 = 0.75 and
  // 75 / 50 = 1.5. The drums would get 70 / 40 = 1.75 but are held to 1.3. A note-on with velocity
  // 0 counts as a note-off, which leaves a single channel and nothing to balance.
  const Case cases[] = {
      {"TwoChannels", at(0, 100, 4) + at(1, 50, 4), {{0, 0.75}, {1, 1.5}, {2, 1.0}}},
      {"DrumsClampedTighter", at(9, 40, 4) + at(2, 100, 4), {{9, 1.3}, {2, 0.7}}},
      {"SingleChannel", at(4, 30, 4), {{4, 1.0}}},
      {"VelocityZeroIsNoNote", at(0, 100, 4) + at(1, 0, 4), {{0, 1.0}, {1, 1.0}}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFixture(dir.File("g.mid"), PartSong(c.notes));
    TCanaliInfoArray info;
    ASSERT_TRUE(LeggiInfoCanali(path, info));
    const TGainCanaliArray g = GuadagniCanali(path, info);
    for (auto [ch, want] : c.gains) EXPECT_DOUBLE_EQ(g[size_t(ch)], want) << ch;
  }
  TCanaliInfoArray info;
  for (double g : GuadagniCanali("/nonexistent.mid", info)) EXPECT_EQ(g, 1.0);
}

}  // namespace

TEST(CostruisciMappaBattute, DataBeforeAnyStatusEndsTheTrackForTheBarMap) {
  // The channel facts skip the stray byte and read on; the bar map ends
  // the track there and never sees the events after it.
  TrackBuilder t;
  // The two data bytes come with no status before them, so there is no running status to read them
  // under.
  t.Raw(0, {60, 90}).NoteOn(0, 0, 60, 90).Meta(4000, 0x58, TimeSig(3, 2)).EndOfTrack();
  TempDir dir;
  const std::string path = WriteFixture(dir.File("d.mid"), BuildSmf({t}));
  TCanaliInfoArray info;
  ASSERT_TRUE(LeggiInfoCanali(path, info));
  EXPECT_TRUE(info[0].HasNotes);
  TMappaBattute m;
  ASSERT_TRUE(CostruisciMappaBattute(path, m, 0));
  // One 4/4 bar is left: had the reading gone on, the signature at tick 4000 would have made the
  // map longer.
  EXPECT_EQ(Bars(m), (std::vector<Bar>{{0, 1920, 4, 2}}));
}
