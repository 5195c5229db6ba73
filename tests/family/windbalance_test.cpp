/*
 * Builds small MIDI event arrays in memory, runs one wind or mallet pass over them, then checks
 * the pitch bends, note-on velocities and change count left behind. Channel masks tell the pass
 * which channels to treat and, where there is a second mask, which get special handling. The
 * tables put rows on either side of a threshold and build fresh tracks for each row, so no row
 * depends on another. The helpers only append events, so the lyric tests call SortEvents before
 * the pass.
 */
#include "midi/family/windbalance.h"

#include <gtest/gtest.h>

#include "tests/midi/miditestutil.h"

namespace vek {
namespace {

using vektest::Ev;
using vektest::Velocities;

// 1 tick = 1 ms at 480 ticks per quarter.
const TTempoMap kMsTempo{{0}, {480000}};

TChannelMask MaskOf(std::initializer_list<int> channels) {
  TChannelMask m{};
  for (int c : channels) m[size_t(c)] = true;
  return m;
}

// n notes on ch at one velocity, 100 ticks apart, 50 long, from start.
void AddNotes(TArrayEventi& t, int ch, int n, int velocity, int64_t start = 0, int pitch = 60) {
  for (int i = 0; i < n; ++i) {
    t.push_back(Ev(start + 100 * i, 0x90, uint8_t(ch), uint8_t(pitch), uint8_t(velocity)));
    // The note-off falls 50 ticks before the next onset, so repeated notes on one pitch never
    // overlap.
    t.push_back(Ev(start + 100 * i + 50, 0x80, uint8_t(ch), uint8_t(pitch), 0));
  }
}

// The offset from centre must lie in -8192..8191 to fit 14 bits. An offset of 1000 becomes 9192,
// sent as low part 104 and high part 71, since 71 × 128 + 104 = 9192.
TEventoMidi Bend(int64_t tick, int ch, int offset) {
  const int v = offset + 8192;
  return Ev(tick, 0xE0, uint8_t(ch), uint8_t(v & 127), uint8_t(v >> 7));
}

int BendAt(const TArrayEventi& t, size_t i) { return t[i].Data2 * 128 + t[i].Data1 - 8192; }

// Gives t.size() when there is no bend. The caller passes the result straight to BendAt, so its
// array must contain one.
size_t FindBend(const TArrayEventi& t) {
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].Status == 0xE0) return i;
  return t.size();
}

TEST(CentreWindChordBends, SingleNotesChordsAndSection) {
  struct Case {
    const char* name;
    bool section;
    int64_t secondOnset;  // -1: a single note sounds
    int offset;
    uint8_t origin;
    int want;
  };
  // With kMsTempo an onset in ticks is also its distance in ms. The 30 and 35 rows bracket the
  // chord window, and 250 and 251 bracket the smallest bend that is treated, in both directions.
  const Case cases[] = {
      {"trumpet, one note: kept", false, -1, 3000, 0, 3000},
      {"synth brass, one note: centred", true, -1, 3000, 0, 0},
      {"sax chord 25 ms apart: centred", false, 25, 400, 0, 0},
      {"sax chord 30 ms apart: centred", false, 30, 400, 0, 0},
      {"sax chord 35 ms apart: kept", false, 35, 400, 0, 400},
      {"250 is never touched", true, -1, 250, 0, 250},
      {"-250 is never touched", true, -1, -250, 0, -250},
      {"251 on the section: centred", true, -1, 251, 0, 0},
      {"-251 under a chord: centred", false, 10, -251, 0, 0},
      {"the stage's vibrato keeps its crest", true, 10, 2000, kOriginFamilyStage, 2000},
      {"a chain bend is not the stage's", true, -1, 2000, kOriginLegatoChain, 0},
  };
  for (const Case& c : cases) {
    TArrayEventi t;
    const int ch = 2;
    t.push_back(Ev(0, 0x90, ch, 60, 90));
    if (c.secondOnset >= 0) t.push_back(Ev(c.secondOnset, 0x90, ch, 64, 90));
    TEventoMidi b = Bend(100, ch, c.offset);
    // The origin decides whether a bend may be touched: 2000 marked kOriginFamilyStage survives
    // even under a chord on the section, while the same 2000 marked kOriginLegatoChain is centred.
    b.Origin = c.origin;
    t.push_back(b);
    t.push_back(Ev(500, 0x80, ch, 60, 0));
    t.push_back(Ev(500, 0x80, ch, 64, 0));
    int32_t count = 0;
    CentreWindChordBends(t, MaskOf({ch}), c.section ? MaskOf({ch}) : TChannelMask{}, kMsTempo,
                         480, count);
    EXPECT_EQ(BendAt(t, FindBend(t)), c.want) << c.name;
    EXPECT_EQ(count, c.want != c.offset ? 1 : 0) << c.name;
  }
}

TEST(CentreWindChordBends, EndedNotesAndOtherChannelsDoNotMakeAChord) {
  TArrayEventi t;
  t.push_back(Ev(0, 0x90, 2, 60, 90));
  t.push_back(Ev(5, 0x90, 2, 64, 90));
  t.push_back(Ev(50, 0x80, 2, 64, 0));  // the chord ended: one note sounds
  t.push_back(Ev(60, 0x90, 3, 67, 90)); // another channel
  t.push_back(Bend(100, 2, 1000));
  t.push_back(Bend(100, 9, 1000));      // the drum channel is never treated
  int32_t count = 0;
  // Channel 9 is in both masks and its bend still stays, so the drum exclusion outranks the
  // section mask.
  CentreWindChordBends(t, MaskOf({2, 3, 9}), MaskOf({9}), kMsTempo, 480, count);
  EXPECT_EQ(count, 0);
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].Status == 0xE0) {
      EXPECT_EQ(BendAt(t, i), 1000) << i;
    }
  }
}

// Wind channel 0 (mask), the band on channels 1 and 2.
TEST(BalanceWindSection, ComesDownToTheBand) {
  struct Case {
    const char* name;
    int windVelocity;
    int bandVelocity;  // 0: no band channel
    int want;
  };
  // The factor is reference / wind velocity, held between 0.7 and 1. For 70 / 110 = 0.636 it
  // becomes 0.7 and 110 × 0.7 = 77; 90 / 80 would make the wind louder, so it stays 1. A band at
  // 40 counts as 60, giving 60 / 80 = 0.75.
  const Case cases[] = {
      {"band 70, wind 110: factor raised to 0.7", 110, 70, 77},
      {"band 90, wind 100: 0.9", 100, 90, 90},
      {"band 90, wind 80: unchanged", 80, 90, 80},
      {"no band: reference 85", 100, 0, 85},
      {"band 40: reference clamped to 60", 80, 40, 60},
  };
  for (const Case& c : cases) {
    TTracceMidi tracks(2);
    AddNotes(tracks[0], 0, 10, c.windVelocity);
    if (c.bandVelocity > 0) {
      AddNotes(tracks[1], 1, 10, c.bandVelocity);
      // Channel 2 gets ten notes one step above and ten one step below, so its mean equals channel
      // 1's and the reference stays at bandVelocity.
      AddNotes(tracks[1], 2, 10, c.bandVelocity + 1);
      AddNotes(tracks[1], 2, 10, c.bandVelocity - 1, 2000);
    }
    int32_t count = 0;
    BalanceWindSection(tracks, MaskOf({0}), TChannelMask{}, count, 480);
    EXPECT_EQ(Velocities(tracks[0], 0), std::vector<int>(10, c.want)) << c.name;
    // Ten rewritten notes count as 1: the counter goes up per channel, not per note.
    EXPECT_EQ(count, c.want != c.windVelocity ? 1 : 0) << c.name;
  }
}

// Channel 5 alone must set the reference, giving 100 × 0.9 = 90. Counting either channel at 30
// would pull the wind lower, and counting channel 1 would leave it louder. The start ticks keep
// the single track in time order without sorting.
TEST(BalanceWindSection, ReferenceLeavesOutFlatLoudAndMallets) {
  TTracceMidi tracks(1);
  AddNotes(tracks[0], 0, 10, 100);          // wind
  AddNotes(tracks[0], 1, 20, 100, 5000);    // piano written at one velocity
  AddNotes(tracks[0], 3, 10, 30, 10000);    // glockenspiel: other mask
  AddNotes(tracks[0], 4, 7, 30, 15000);     // too few notes
  AddNotes(tracks[0], 5, 8, 90, 20000);     // the one reference
  int32_t count = 0;
  BalanceWindSection(tracks, MaskOf({0}), MaskOf({3}), count, 480);
  EXPECT_EQ(Velocities(tracks[0], 0), std::vector<int>(10, 90));
  EXPECT_EQ(Velocities(tracks[0], 1), std::vector<int>(20, 100));
}

TEST(BalanceWindSection, NotesAfterALyricAreSoftened) {
  // Two beats are 960 ticks; lyrics at or before tick 960 are ignored.
  struct Case {
    const char* name;
    int64_t lyric;
    int64_t note;
    int want;
  };
  // The softened span includes the syllable's own tick and ends before two beats: for a lyric at
  // 2000, a note at 2480 is inside and one at 2960 is outside.
  const Case cases[] = {
      {"one beat after a syllable", 2000, 2480, 60},   // 80 × 1 × 0.75
      {"at the syllable", 2000, 2000, 60},
      {"two beats after: untouched", 2000, 2960, 80},
      {"before the syllable: untouched", 2000, 1990, 80},
      {"syllable within the first two beats: ignored", 960, 1000, 80},
      {"syllable just past two beats", 961, 1000, 60},
  };
  for (const Case& c : cases) {
    TTracceMidi tracks(2);
    AddNotes(tracks[0], 0, 8, 80, 10000);  // keeps the factor at 1
    tracks[0].push_back(Ev(c.note, 0x90, 0, 72, 80));
    tracks[0].push_back(Ev(c.note + 10, 0x80, 0, 72, 0));
    AddNotes(tracks[1], 1, 9, 90);
    // The lyric sits on a different track from the wind notes, so syllables have to be gathered
    // across tracks.
    tracks[1].push_back(vektest::Meta(c.lyric, 0x05, {'l', 'a'}));
    SortEvents(tracks[0]);
    SortEvents(tracks[1]);
    int32_t count = 0;
    BalanceWindSection(tracks, MaskOf({0}), TChannelMask{}, count, 480);
    // After sorting, the note under test comes before the filler notes at 10000, so it is the
    // front one.
    EXPECT_EQ(Velocities(tracks[0], 0).front(), c.want) << c.name;
    // Softening after a lyric does not raise the count; only a section factor below 1 does.
    EXPECT_EQ(count, 0);
  }
}

TEST(BalanceWindSection, FactorAndLyricAreRoundedOnce) {
  // 105 × 0.7 × 0.75 = 55.125 -> 55; rounding 73.5 to 74 first would give
  // 55.5 -> 56.
  TTracceMidi tracks(1);
  AddNotes(tracks[0], 1, 10, 70, 5000);
  // The wind averages 109.5 with the 105 note, and 70 / 109.5 = 0.64 is raised to 0.7. Notes from
  // 5000 on lie beyond the syllable's two beats.
  AddNotes(tracks[0], 0, 9, 110, 5000);
  tracks[0].push_back(vektest::Meta(2000, 0x05, {'a'}));
  tracks[0].push_back(Ev(2100, 0x90, 0, 60, 105));
  SortEvents(tracks[0]);
  int32_t count = 0;
  BalanceWindSection(tracks, MaskOf({0}), TChannelMask{}, count, 480);
  EXPECT_EQ(Velocities(tracks[0], 0).front(), 55);
  EXPECT_EQ(count, 1);
}

TEST(BalanceChromaticPercussion, MalletsComeDownToSixTenths) {
  struct Case {
    const char* name;
    int notes;
    int velocity;
    int band;  // 0: no reference
    int want;
  };
  // The target is 0.6 of the reference: 0.6 × 80 = 48, so 100 gets factor 0.48 and 40 is already
  // below. Against 50 the target 30 would need 0.24; the floor of 0.4 gives 127 × 0.4 = 50.8,
  // rounded to 51.
  const Case cases[] = {
      {"three notes are never scaled", 3, 100, 80, 100},
      {"four notes at 100 against 80: 0.48", 4, 100, 80, 48},
      {"below 0.6 of the band: kept", 4, 40, 80, 40},
      {"factor at least 0.4", 4, 127, 50, 51},
      {"no reference: nothing", 4, 100, 0, 100},
  };
  for (const Case& c : cases) {
    TTracceMidi tracks(2);
    AddNotes(tracks[0], 3, c.notes, c.velocity);
    if (c.band > 0) AddNotes(tracks[1], 0, 8, c.band);
    int32_t count = 0;
    BalanceChromaticPercussion(tracks, MaskOf({3}), count);
    EXPECT_EQ(Velocities(tracks[0], 3), std::vector<int>(size_t(c.notes), c.want)) << c.name;
    EXPECT_EQ(count, c.want != c.velocity ? 1 : 0) << c.name;
  }
}

TEST(CompressWindSection, SoftensCrowdedSections) {
  struct Case {
    int channels;
    int velocity;
    int want;
    int count;
  };
  // Loud velocities are first eased down (127 to 116, while 100 stays), then divided. The divisors
  // 1.12 for five channels and 1.3 for eight fit 0.06 per channel beyond three; eleven would give
  // 1 / 1.48 = 0.68, held at 0.7. The last row counts 5 although no velocity changes.
  const Case cases[] = {
      {3, 127, 127, 0},   // three or fewer: nothing
      {5, 127, 104, 5},   // 127 -> 116 -> 103.57
      {5, 100, 89, 5},    // 100 / 1.12 = 89.29
      {8, 127, 89, 8},    // 116 / 1.3 = 89.2
      {11, 127, 81, 11},  // factor 0.7: 81.2
      {5, 1, 1, 5},       // never below 1
  };
  for (const Case& c : cases) {
    TTracceMidi tracks(1);
    // Channel 9 is skipped because it carries drums: eleven channels become 0 to 8, 10 and 11.
    for (int ch = 0; ch < c.channels; ++ch)
      AddNotes(tracks[0], ch >= 9 ? ch + 1 : ch, 8, c.velocity);
    AddNotes(tracks[0], 15, 7, c.velocity);  // too few notes to count, still softened
    TChannelMask mask{};
    mask.fill(true);
    int32_t count = 0;
    CompressWindSection(tracks, mask, count);
    EXPECT_EQ(count, c.count) << c.channels;
    EXPECT_EQ(Velocities(tracks[0], 0), std::vector<int>(8, c.want)) << c.channels;
    EXPECT_EQ(Velocities(tracks[0], 15), std::vector<int>(7, c.want)) << c.channels;
  }
}

TEST(FindFlatLoudChannels, OneLoudVelocityOnly) {
  struct Case {
    int notes, low, high, want;
  };
  // A channel qualifies with at least 20 notes, a spread of at most 3 and a loud enough level: 97
  // to 100 passes and 96 to 100 fails, 95 passes and 94 fails.
  for (const Case& c : {Case{20, 100, 100, 1}, Case{19, 100, 100, 0}, Case{20, 97, 100, 1},
                        Case{20, 96, 100, 0}, Case{20, 94, 94, 0}, Case{20, 95, 95, 1}}) {
    TTracceMidi tracks(1);
    // The one low note brings the total to c.notes and alone sets the spread.
    AddNotes(tracks[0], 4, c.notes - 1, c.high);
    AddNotes(tracks[0], 4, 1, c.low, 9000);
    AddNotes(tracks[0], 9, 30, 100, 20000);  // drums are never flat loud
    const TChannelMask flat = FindFlatLoudChannels(ChannelNoteStats(tracks));
    EXPECT_EQ(flat[4], c.want == 1) << c.notes << " " << c.low << " " << c.high;
    EXPECT_FALSE(flat[9]);
  }
}

}  // namespace
}  // namespace vek
