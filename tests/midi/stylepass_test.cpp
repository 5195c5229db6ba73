#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>

#include "common/playeroptions.h"
#include "midi/stylepass.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/timedsong.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;

TTracceMidi Styled(TStileMidi style, const std::vector<TrackBuilder>& tracks, bool keep = false,
                   SmfOptions opt = {}) {
  bool ok = false;
  auto out = RunPassOn(
      [&](const std::string& in, std::string& o) { return ApplyMidiStyle(in, style, o, keep); },
      tracks, opt, &ok);
  EXPECT_TRUE(ok);
  return out;
}

// The events of one channel (channel messages only) as Describe gives them.
Lines ChannelLines(const TArrayEventi& track, int ch) {
  Lines out;
  for (const auto& e : track)
    if (IsChannelMessage(e) && e.Channel == ch) out.push_back(Describe(e));
  return out;
}

int ProgramOf(const TArrayEventi& track, int ch) {
  for (const auto& e : track)
    if (e.Status == 0xC0 && e.Channel == ch) return e.Data1;
  return -1;
}

// Three-note chords (60, 64, 67) on ch: `longs` lasting a beat, then
// `shorts` lasting an eighth, one after another.
void AddChords(TrackBuilder& t, int ch, int longs, int shorts, int vel = 100) {
  for (int k = 0; k < longs + shorts; ++k) {
    const uint32_t len = k < longs ? 480 : 240;
    t.NoteOn(0, ch, 60, vel).NoteOn(0, ch, 64, vel).NoteOn(0, ch, 67, vel);
    t.NoteOff(len, ch, 60).NoteOff(0, ch, 64).NoteOff(0, ch, 67);
  }
}

// n single notes of the given pitch and velocity, a beat each.
void AddNotes(TrackBuilder& t, int ch, int note, int n, int vel) {
  for (int k = 0; k < n; ++k) t.NoteOn(0, ch, note, vel).NoteOff(480, ch, note);
}

}  // namespace

TEST(StyleTable, IndexConversion) {
  EXPECT_EQ(StyleCount(), 14);
  EXPECT_EQ(StyleTable.size(), size_t(StyleCount()));
  struct Case {
    int32_t index;
    TStileMidi style;
  } cases[] = {{-1, stPop}, {14, stPop}, {100, stPop}, {0, stRock}, {6, stBlues}, {13, stRnB}};
  for (const auto& c : cases) EXPECT_EQ(StyleFromIndex(c.index), c.style) << c.index;
}

TEST(StyleTable, ProgramClasses) {
  struct Case {
    int32_t program;
    int cls;
  } cases[] = {{-1, 3}, {0, 0},  {7, 0},  {8, 3},  {16, 0}, {19, 0}, {20, 3}, {24, 0},
               {31, 0}, {32, 3}, {39, 3}, {40, 1}, {55, 1}, {56, 2}, {79, 2}, {80, 3},
               {87, 3}, {88, 1}, {95, 1}, {96, 3}, {127, 3}};
  for (const auto& c : cases) EXPECT_EQ(ProgramClass(c.program), c.cls) << c.program;
}

TEST(StyleAnalysis, ChannelRoles) {
  TArrayEventi ev = {
      // 0: notes 48 and 49, mean 48.5 taken as 48: bass.
      Ev(0, 0x90, 0, 48, 90), Ev(10, 0x80, 0, 48, 0), Ev(10, 0x90, 0, 49, 90),
      Ev(20, 0x80, 0, 49, 0),
      // 1: mean 60, never more than two notes at once: melody.
      Ev(0, 0x90, 1, 58, 90), Ev(0, 0x90, 1, 62, 90), Ev(10, 0x80, 1, 58, 0),
      Ev(10, 0x90, 1, 60, 90), Ev(20, 0x80, 1, 62, 0), Ev(20, 0x80, 1, 60, 0),
      // 2: three notes at once a single time: chords.
      Ev(0, 0x90, 2, 60, 90), Ev(0, 0x90, 2, 64, 90), Ev(0, 0x90, 2, 67, 1),
      Ev(10, 0x90, 2, 60, 0), Ev(10, 0x80, 2, 64, 0), Ev(10, 0x80, 2, 67, 0),
      // 3: a program change only.
      Ev(0, 0xC0, 3, 25, 0),
      // 4: a note-off of another note still ends one sounding note, so
      // at most two sound at once.
      Ev(0, 0x90, 4, 60, 90), Ev(5, 0x80, 4, 61, 0), Ev(6, 0x90, 4, 62, 90),
      Ev(7, 0x90, 4, 64, 90),
      // 5: mean exactly 49 is not low enough for a bass.
      Ev(0, 0x90, 5, 49, 90),
      // 6: a velocity-0 note-on is no note.
      Ev(0, 0x90, 6, 30, 0),
  };
  TRuoliCanali roles;
  roles.fill(rcMelodia);
  DetectChannelRoles(ev, roles);
  const TRuoloCanale expected[16] = {rcBasso,   rcMelodia, rcAccordi, rcNessuno,
                                     rcMelodia, rcMelodia, rcNessuno, rcNessuno,
                                     rcNessuno, rcBatteria, rcNessuno, rcNessuno,
                                     rcNessuno, rcNessuno, rcNessuno, rcNessuno};
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(roles[ch], expected[ch]) << ch;
}

TEST(StyleAnalysis, NoteStats) {
  TArrayEventi ev = {
      // 0: first program 25 (the later 30 does not count); one note of
      // exactly 360 ticks (long at division 480), one of 359.
      Ev(0, 0xC0, 0, 25, 0), Ev(0, 0x90, 0, 60, 90), Ev(360, 0x80, 0, 60, 0),
      Ev(400, 0xC0, 0, 30, 0), Ev(400, 0x90, 0, 62, 90), Ev(759, 0x90, 0, 62, 0),
      // 1: a repeated note-on restarts the note (100 ticks: short); the
      // note-off of a silent note is ignored.
      Ev(0, 0x90, 1, 60, 90), Ev(300, 0x90, 1, 60, 90), Ev(400, 0x80, 1, 60, 0),
      Ev(2000, 0x80, 1, 60, 0),
      // 2: a note never completed.
      Ev(0, 0x90, 2, 60, 90),
  };
  std::array<int32_t, 16> first;
  std::array<double, 16> ratio;
  ChannelNoteStats(ev, 480, first, ratio);
  EXPECT_EQ(first[0], 25);
  EXPECT_EQ(ratio[0], 0.5);
  EXPECT_EQ(first[1], -1);
  EXPECT_EQ(ratio[1], 0.0);
  EXPECT_EQ(ratio[2], 0.0);

  // Division 0 still gives a threshold of one tick: every completed note
  // of some length is long.
  ChannelNoteStats(ev, 0, first, ratio);
  EXPECT_EQ(ratio[0], 1.0);
}

TEST(StylePass, ChordChannelsByClassAndLegato) {
  // stRock: percussive chords 30, sustained chords 16, chords x 0.5.
  struct Case {
    const char* name;
    int program;  // -1: no program change
    int longs, shorts;
    int expectedProgram;
    int expectedVelocity;
  } cases[] = {
      {"piano, half the notes long", 0, 1, 1, 16, 50},
      {"piano, a third long", 0, 1, 2, 30, 50},
      {"electric piano legato", 4, 1, 0, 4, 100},
      {"electric piano detached", 4, 0, 1, 30, 50},
      {"guitar legato", 25, 2, 0, 16, 50},
      {"string ensemble", 48, 0, 2, 16, 50},
      {"choir", 52, 2, 0, 52, 100},
      {"pad", 89, 2, 0, 16, 50},
      {"brass", 61, 2, 0, 61, 100},
      {"synth effect", 100, 2, 0, 100, 100},
      {"no program change", -1, 0, 2, -1, 100},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    if (c.program >= 0) t.Program(0, 2, c.program);
    AddChords(t, 2, c.longs, c.shorts);
    t.EndOfTrack(0);
    auto out = Styled(stRock, {t});
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(ProgramOf(out[0], 2), c.expectedProgram) << c.name;
    for (int v : Velocities(out[0], 2)) EXPECT_EQ(v, c.expectedVelocity) << c.name;
  }
}

TEST(StylePass, MelodyKeepsProgramAndVelocitiesInEveryStyle) {
  for (int s = 0; s < StyleCount(); ++s) {
    TrackBuilder t;
    t.Program(0, 3, 73);
    AddNotes(t, 3, 72, 8, 77);
    t.PitchBend(0, 3, 9000).EndOfTrack(0);
    auto out = Styled(TStileMidi(s), {t});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ProgramOf(out[0], 3), 73) << s;
    EXPECT_EQ(Velocities(out[0], 3), std::vector<int>(8, 77)) << s;
  }
}

TEST(StylePass, DrumChannelTakesTheKit) {
  // Pop: kit 0 replaces any drum program, even on a track without drum notes.
  TrackBuilder programOnly;
  programOnly.Program(0, 9, 25).EndOfTrack(0);
  auto pop = Styled(stPop, {programOnly});
  ASSERT_EQ(pop.size(), 1u);
  EXPECT_EQ(ProgramOf(pop[0], 9), 0);

  // Rock: kit 16, drums x 1.3, held at 127.
  TrackBuilder drums;
  drums.Program(0, 9, 0).NoteOn(0, 9, 36, 90).NoteOff(100, 9, 36);
  drums.NoteOn(0, 9, 38, 100).NoteOff(100, 9, 38).PitchBend(0, 9, 0).EndOfTrack(0);
  auto rock = Styled(stRock, {drums});
  ASSERT_EQ(rock.size(), 1u);
  EXPECT_EQ(ChannelLines(rock[0], 9),
            (Lines{"0 C9 16 0", "0 99 36 117", "100 89 36 0", "100 99 38 127", "200 89 38 0",
                   "200 E9 0 0"}));
}

TEST(StylePass, BassVelocityAgainstTheBand) {
  struct Case {
    const char* name;
    TStileMidi style;
    int bassVelocity, bassNotes, bandVelocity;
    int expected;
  } cases[] = {
      // Ballad (bass x 0.9); the reference is the mean of the channels'
      // means, the bass's own included.
      {"at the reference", stBallad, 80, 8, 100, 80},
      {"reference 80", stBallad, 100, 8, 60, 90},
      {"reference 95", stBallad, 100, 8, 90, 95},
      {"fewer than 8 notes", stBallad, 80, 7, 100, 72},
      // Rock (bass x 1.05) raises whatever the band does: 90 x 1.05 = 94.5.
      {"rock", stRock, 90, 8, 120, 94},
      {"rock at the reference", stRock, 100, 8, 100, 105},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    t.Program(0, 1, 33).Program(0, 4, 73);
    AddNotes(t, 1, 36, c.bassNotes, c.bassVelocity);
    AddNotes(t, 4, 72, 8, c.bandVelocity);
    t.EndOfTrack(0);
    auto out = Styled(c.style, {t});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ProgramOf(out[0], 1), StyleTable[c.style].BassProgram) << c.name;
    EXPECT_EQ(Velocities(out[0], 1), std::vector<int>(size_t(c.bassNotes), c.expected))
        << c.name;
    EXPECT_EQ(Velocities(out[0], 4), std::vector<int>(8, c.bandVelocity)) << c.name;
  }
}

TEST(StylePass, VelocitiesRoundHalvesToEvenWithinRange) {
  // Rock chords x 0.5: 101 -> 50.5 -> 50, 103 -> 51.5 -> 52, 1 -> 0.5 -> 1.
  TrackBuilder t;
  t.Program(0, 2, 0);
  t.NoteOn(0, 2, 60, 101).NoteOn(0, 2, 64, 103).NoteOn(0, 2, 67, 1);
  t.NoteOff(100, 2, 60).NoteOff(0, 2, 64).NoteOff(0, 2, 67).EndOfTrack(0);
  auto out = Styled(stRock, {t});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Velocities(out[0], 2), (std::vector<int>{50, 52, 1}));
}

TEST(StylePass, QuantisationToSixteenths) {
  struct Case {
    const char* name;
    TStileMidi style;
    int channel;
    int division;
    uint32_t on, length;
    int64_t expectedOn, expectedOff;
  } cases[] = {
      {"just below half a step", stFunk, 0, 480, 59, 100, 0, 100},
      {"half a step goes up", stFunk, 0, 480, 60, 100, 120, 220},
      {"drums too in funk", stFunk, 9, 480, 59, 100, 0, 100},
      {"on the grid", stDisco, 0, 480, 240, 10, 240, 250},
      {"rock does not quantise", stRock, 0, 480, 59, 100, 59, 159},
      {"R&B does not quantise", stRnB, 9, 480, 59, 100, 59, 159},
      {"R&B other channels neither", stRnB, 0, 480, 59, 100, 59, 159},
      {"division 0 counts as 480", stHouse, 0, 0, 61, 10, 120, 130},
      // An SMPTE division is used as it stands: grid 59176 div 4 = 14794.
      {"SMPTE division", stHouse, 0, 0xE728, 7397, 10, 14794, 14804},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    t.NoteOn(c.on, c.channel, 72, 100).NoteOff(c.length, c.channel, 72);
    // A note-off of a note that is not pending stays where it is.
    t.NoteOff(5, c.channel, 50).EndOfTrack(0);
    SmfOptions opt;
    opt.division = c.division;
    auto out = Styled(c.style, {t}, false, opt);
    ASSERT_EQ(out.size(), 1u) << c.name;
    int64_t on = -1, off = -1, stray = -1;
    for (const auto& e : out[0]) {
      if (IsNoteOn(e)) on = e.Tick;
      if (IsNoteOff(e) && e.Data1 == 72) off = e.Tick;
      if (IsNoteOff(e) && e.Data1 == 50) stray = e.Tick;
    }
    EXPECT_EQ(on, c.expectedOn) << c.name;
    EXPECT_EQ(off, c.expectedOff) << c.name;
    EXPECT_EQ(stray, int64_t(c.on + c.length + 5)) << c.name;
  }
}

TEST(StylePass, QuantisedNotesKeepTheirLengthsAndSortIntoPlace) {
  TrackBuilder t;
  t.NoteOn(0, 0, 72, 100).NoteOn(170, 0, 74, 100).NoteOff(20, 0, 72).NoteOff(50, 0, 74);
  t.EndOfTrack(0);
  auto out = Styled(stFunk, {t});
  ASSERT_EQ(out.size(), 1u);
  // 74 at 170 -> 120 (shift -50); the note-off of 72 at 190 moves by 0
  // (72 sat on the grid), the one of 74 at 240 moves to 190.
  EXPECT_EQ(ChannelLines(out[0], 0),
            (Lines{"0 90 72 100", "120 90 74 100", "190 80 72 0", "190 80 74 0"}));
}

TEST(StylePass, QuantisationNeverStrikesAKeyTwiceAtOneTick) {
  // Key 72 on channel 0 in Hip Hop (grid 120), a program change before each
  // note; every note listed as (on, off) in input order.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> notes;
    Lines expected;
  } cases[] = {
      // Both land on tick 120 and are one strike there.
      {"two-tick notes within a sixteenth",
       {{100, 102}, {130, 132}},
       {"120 90 72 100", "122 80 72 0"}},
      {"overlapping within a sixteenth",
       {{100, 102}, {101, 103}},
       {"120 90 72 100", "122 80 72 0"}},
      // The later strike already stands on the tick the earlier moves to.
      {"the later already on the grid",
       {{115, 200}, {120, 300}},
       {"120 90 72 100", "300 80 72 0"}},
      // As played, the first sounds until the second (90 ticks) and the
      // second until the first's note-off (10 ticks); so they come out.
      {"overlapping a sixteenth apart",
       {{100, 200}, {190, 290}},
       {"120 90 72 100", "240 90 72 100", "250 80 72 0", "340 80 72 0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<uint32_t, bool>> events;  // tick, note-on
    for (auto [on, off] : c.notes) events.push_back({on, true}), events.push_back({off, false});
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    TrackBuilder t;
    uint32_t now = 0;
    for (auto [tick, on] : events) {
      if (on) t.Program(tick - now, 0, int(tick % 8)).NoteOn(0, 0, 72, 100);
      else t.NoteOff(tick - now, 0, 72);
      now = tick;
    }
    t.EndOfTrack(0);
    auto out = Styled(stHipHop, {t});
    ASSERT_EQ(out.size(), 1u) << c.name;
    Lines notes;
    for (const auto& e : out[0])
      if (IsNoteOn(e) || IsNoteOff(e)) notes.push_back(Describe(e));
    EXPECT_EQ(notes, c.expected) << c.name;
    EXPECT_EQ(SoundingAtEnd(out), 0) << c.name;
  }
}

TEST(StylePass, StrikesOfOneKeyOnOneGridTickBecomeOne) {
  // Notes of one key as (on, off, velocity), in time order; Elettronica
  // quantises every channel and keeps velocities.
  struct Note {
    uint32_t on, off;
    int vel;
  };
  struct Case {
    const char* name;
    int division, channel, key;
    std::vector<Note> in, expected;
  };
  // A hi-hat roll of 64ths over four beats at 192 a beat, accented every
  // fourth: even sixteenths (grid 48), each with the loudest of its strikes.
  std::vector<Note> roll, sixteenths = {{0, 6, 80}};
  for (uint32_t k = 0; k < 64; ++k) roll.push_back({12 * k, 12 * k + 6, 70 + 10 * int(k % 4)});
  for (uint32_t k = 1; k <= 16; ++k) sixteenths.push_back({48 * k, 48 * k + 6, 100});
  const Case cases[] = {
      {"a roll comes out even", 192, 9, 42, roll, sixteenths},
      // One audible strike written as a strike with no length and another
      // at its tick: the two land on 120 as one note.
      {"a strike with no length and another at its tick", 480, 0, 62,
       {{100, 100, 100}, {100, 900, 60}}, {{120, 920, 100}}},
      // A moves from 115 to 120, where B of the same key already stands.
      {"a strike meets one already on the grid", 480, 0, 62,
       {{115, 200, 70}, {120, 300, 90}}, {{120, 300, 90}}},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<uint32_t, bool, int>> events;  // tick, note-on, velocity
    for (const Note& n : c.in) events.push_back({n.on, true, n.vel}), events.push_back({n.off, false, 0});
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    TrackBuilder t;
    uint32_t now = 0;
    for (auto [tick, on, vel] : events) {
      if (on) t.NoteOn(tick - now, c.channel, c.key, vel);
      else t.NoteOff(tick - now, c.channel, c.key);
      now = tick;
    }
    t.EndOfTrack(0);
    SmfOptions opt;
    opt.division = c.division;
    auto out = Styled(stElettronica, {t}, false, opt);
    ASSERT_EQ(out.size(), 1u) << c.name;
    Lines expected;
    for (const Note& n : c.expected) {
      expected.push_back(Describe(Ev(n.on, 0x90, uint8_t(c.channel), uint8_t(c.key), uint8_t(n.vel))));
      expected.push_back(Describe(Ev(n.off, 0x80, uint8_t(c.channel), uint8_t(c.key), 0)));
    }
    EXPECT_EQ(ChannelLines(out[0], c.channel), expected) << c.name;
    EXPECT_EQ(SoundingAtEnd(out), 0) << c.name;
  }
}

namespace {

// One note of a key: note-on, note-off, velocity.
struct TNoteIn {
  uint32_t on, off;
  int vel;
};

// A tempo (microseconds a beat) from a tick.
struct TTempoIn {
  uint32_t tick, us;
};

// The notes of one key on ch among tempo changes, their events in time
// order and, at one tick, tempi first, then in the order the notes are
// listed (each note-on before its own note-off).
TrackBuilder KeyTrack(const std::vector<TTempoIn>& tempi, int ch, int key,
                      const std::vector<TNoteIn>& notes) {
  std::vector<std::tuple<uint32_t, int, int>> events;  // tick, what, value
  enum { kTempo, kOn, kOff };
  for (const TTempoIn& t : tempi) events.push_back({t.tick, kTempo, int(t.us)});
  for (const TNoteIn& n : notes) events.push_back({n.on, kOn, n.vel}), events.push_back({n.off, kOff, 0});
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  TrackBuilder t;
  uint32_t now = 0;
  for (auto [tick, what, value] : events) {
    if (what == kTempo) t.Tempo(tick - now, uint32_t(value));
    else if (what == kOn) t.NoteOn(tick - now, ch, key, value);
    else t.NoteOff(tick - now, ch, key);
    now = tick;
  }
  return t.EndOfTrack(0);
}

// How many strikes of the track no listener hears: the synthesiser plays a
// strike until its key's next note-on or note-off, and one that comes at
// the strike's own tick, after it, leaves it no length.
int SilentStrikes(const TArrayEventi& track) {
  std::map<int, int64_t> next;  // per channel and key, the tick of its next note event
  int silent = 0;
  for (size_t k = track.size(); k-- > 0;) {
    const TEventoMidi& e = track[k];
    if (!IsNoteOn(e) && !IsNoteOff(e)) continue;
    const int key = (e.Channel & 15) * 128 + (e.Data1 & 127);
    const auto it = next.find(key);
    if (IsNoteOn(e) && it != next.end() && it->second == e.Tick) ++silent;
    next[key] = e.Tick;
  }
  return silent;
}

}  // namespace

TEST(StylePass, QuantisingKeepsEveryStrikeAListenerHearsApart) {
  // Notes of one key in Elettronica (every channel quantised, velocities
  // kept); the output's notes of the channel as Describe gives them.
  struct Case {
    const char* name;
    int division;
    std::vector<TTempoIn> tempi;
    int channel, key;
    std::vector<TNoteIn> notes;
    Lines expected;
  };
  // A hi-hat roll of 64ths over four beats at 192 a beat, each strike held
  // a sixteenth as drum parts are often written, so that the synthesiser
  // cuts each at the next; accented every fourth. Even sixteenths (grid
  // 48), each with the loudest of its strikes and sounding as its last
  // strike did; the last as long as the latest note-off it holds.
  std::vector<TNoteIn> roll;
  for (uint32_t k = 0; k < 64; ++k) roll.push_back({12 * k, 12 * k + 48, 70 + 10 * int(k % 4)});
  Lines even = {"0 99 42 80"};
  for (int n = 1; n <= 15; ++n) {
    even.push_back(std::to_string(48 * n) + " 99 42 100");
    even.push_back(std::to_string(48 * n + 12) + " 89 42 0");
  }
  even.insert(even.end(), {"768 99 42 100", "816 89 42 0"});
  const Case cases[] = {
      // 64 beats a minute, 256 ticks a beat: a sixteenth is 64 ticks, 234 ms.
      // The two are 216 ms apart and both nearest to 9600; as their middle
      // lies before it, the first takes the tick before.
      {"two notes of a melody round to one tick", 256, {{0, 937500}}, 0, 55,
       {{9569, 9620, 90}, {9628, 9700, 90}},
       {"9536 90 55 90", "9587 80 55 0", "9600 90 55 90", "9672 80 55 0"}},
      // 62 ms apart with their middle after 120: the later takes 240.
      {"the later takes the tick after", 480, {{0, 500000}}, 0, 60,
       {{110, 150, 80}, {170, 200, 90}},
       {"120 90 60 80", "160 80 60 0", "240 90 60 90", "270 80 60 0"}},
      {"a roll denser than the grid comes out even", 192, {{0, 500000}}, 9, 42, roll, even},
      // 10 ms apart across the grid's halfway, the grace note nearer 0 and
      // the stroke nearer 120: one strike, where the flam begins.
      {"a flam across the halfway is one strike", 480, {{0, 500000}}, 0, 62,
       {{55, 60, 70}, {65, 300, 100}},
       {"0 90 62 100", "235 80 62 0"}},
      // As played, the first sounds until the second strikes (90 ticks) and
      // the second until the first's note-off (30 ticks): so they come out,
      // not with that note-off on the second's new tick.
      {"overlapping strikes both sound", 480, {{0, 500000}}, 0, 64,
       {{100, 220, 90}, {190, 400, 90}},
       {"120 90 64 90", "240 90 64 90", "270 80 64 0", "450 80 64 0"}},
      // Two strikes 40 ticks apart: 42 ms at 120 beats a minute, one stroke
      // sounding as the second did; 83 ms at 60, two notes; and 37 ms
      // where the tempo turns fast between them.
      {"40 ticks at 120 a minute are one stroke", 480, {{0, 500000}}, 0, 60,
       {{100, 130, 90}, {140, 200, 70}},
       {"120 90 60 90", "180 80 60 0"}},
      {"40 ticks at 60 a minute are two notes", 480, {{0, 1000000}}, 0, 60,
       {{100, 130, 90}, {140, 200, 70}},
       {"120 90 60 90", "150 80 60 0", "240 90 60 70", "300 80 60 0"}},
      {"the tempo between them decides", 480, {{0, 1000000}, {110, 250000}}, 0, 60,
       {{100, 130, 90}, {140, 200, 70}},
       {"120 90 60 90", "180 80 60 0"}},
  };
  for (const Case& c : cases) {
    SmfOptions opt;
    opt.division = c.division;
    auto out = Styled(stElettronica, {KeyTrack(c.tempi, c.channel, c.key, c.notes)}, false, opt);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(ChannelLines(out[0], c.channel), c.expected) << c.name;
    EXPECT_EQ(SilentStrikes(out[0]), 0) << c.name;
  }
}

TEST(StylePass, QuantisingSilencesNoStrikeTheSongLetSound) {
  // Random songs of two tracks, each a few keys struck close together,
  // overlapping and not, with now and then a note-off of a key that does
  // not sound, at various resolutions and tempi, under every quantising
  // style.
  std::mt19937 rng(20261213);
  const TStileMidi styles[] = {stFunk, stElettronica, stDisco, stHouse, stHipHop};
  const int divisions[] = {96, 192, 480, 960};
  auto randomTrack = [&rng](uint32_t grid) {
    std::vector<std::tuple<uint32_t, int, int, bool, int>> events;  // tick, ch, key, on, vel
    const int notes = 2 + int(rng() % 10);
    for (int n = 0; n < notes; ++n) {
      const int ch = rng() % 3 == 0 ? 9 : 0;
      const int key = 60 + int(rng() % 2);
      const uint32_t on = uint32_t(rng() % (6 * grid));
      const uint32_t off = on + uint32_t(rng() % (2 * grid));
      if (rng() % 4 != 0) events.push_back({on, ch, key, true, 1 + int(rng() % 127)});
      events.push_back({off, ch, key, false, 0});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    TrackBuilder t;
    uint32_t now = 0;
    for (auto [tick, ch, key, on, vel] : events) {
      if (on) t.NoteOn(tick - now, ch, key, vel);
      else t.NoteOff(tick - now, ch, key);
      now = tick;
    }
    return t.EndOfTrack(0);
  };
  int failures = 0;
  std::string first;
  for (int run = 0; run < 3000; ++run) {
    SmfOptions opt;
    opt.division = divisions[rng() % 4];
    const uint32_t grid = uint32_t(opt.division / 4);
    TrackBuilder conductor;
    conductor.Tempo(0, 300000 + uint32_t(rng() % 900000)).EndOfTrack(0);
    const std::vector<TrackBuilder> song = {conductor, randomTrack(grid), randomTrack(grid)};
    const TStileMidi style = styles[run % 5];
    const auto out = Styled(style, song, false, opt);
    ASSERT_EQ(out.size(), 3u);
    for (size_t t = 1; t < 3; ++t) {
      const TArrayEventi in = ParseBody(song[t].Body());
      const int before = SilentStrikes(in), after = SilentStrikes(out[t]);
      if (after <= before || failures++ > 0) continue;
      first = "run " + std::to_string(run) + " style " + std::to_string(style) + " track " +
              std::to_string(t) + ": " + std::to_string(after) + " silent strikes, " +
              std::to_string(before) + " in\n";
      for (const std::string& line : Describe(in)) first += "  in  " + line + "\n";
      for (const std::string& line : Describe(out[t])) first += "  out " + line + "\n";
    }
  }
  EXPECT_EQ(failures, 0) << first;
}

TEST(StylePass, KeepInstrumentsMode) {
  TrackBuilder t;
  t.Program(0, 1, 38).Program(0, 2, 38).Program(0, 9, 25).Program(0, 3, 25);
  t.NoteOn(59, 1, 36, 100).PitchBend(0, 1, 9000).NoteOff(100, 1, 36);
  AddChords(t, 2, 0, 1);
  t.NoteOn(0, 9, 36, 100).NoteOff(10, 9, 36);
  t.NoteOn(0, 3, 72, 100).PitchBend(5, 3, 9000).NoteOff(10, 3, 72).EndOfTrack(0);
  auto out = Styled(stFunk, {t}, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ProgramOf(out[0], 1), 33);  // a synth bass becomes the finger bass
  EXPECT_EQ(ProgramOf(out[0], 2), 38);  // on a chord channel it stays
  EXPECT_EQ(ProgramOf(out[0], 9), 25);
  EXPECT_EQ(ProgramOf(out[0], 3), 25);
  // Timing and velocities as they were; the bass bend is centred (33 does
  // not bend), the guitar's stays.
  EXPECT_EQ(ChannelLines(out[0], 1), (Lines{"0 C1 33 0", "59 91 36 100", "59 E1 0 64",
                                            "159 81 36 0"}));
  EXPECT_EQ(Velocities(out[0], 2), (std::vector<int>{100, 100, 100}));
  EXPECT_EQ(ChannelLines(out[0], 3), (Lines{"0 C3 25 0", "409 93 72 100", "414 E3 40 70",
                                            "424 83 72 0"}));
}

TEST(StylePass, BendsFollowTheChannelsProgram) {
  TrackBuilder first, second;
  // Track 1: channel 5 is set to a guitar but plays nothing here.
  first.Program(0, 5, 27).EndOfTrack(0);
  // Track 2: a guitar melody keeps its bends until it turns piano, and
  // again when it returns; a guitar chord part that rock turns into an
  // organ loses them; channel 5 bends on the guitar carried over from the
  // first track; channel 6 never had a program (piano); drums never change.
  second.Program(0, 3, 25).NoteOn(0, 3, 72, 90).PitchBend(10, 3, 9000).NoteOff(10, 3, 72);
  second.Program(0, 3, 0).PitchBend(0, 3, 9000).Program(0, 3, 25).PitchBend(0, 3, 9001);
  second.Program(0, 2, 25);
  AddChords(second, 2, 2, 0);
  second.PitchBend(0, 2, 9000);
  second.PitchBend(0, 5, 9000).NoteOn(0, 5, 72, 90).NoteOff(10, 5, 72);
  second.PitchBend(0, 6, 9000).NoteOn(0, 6, 72, 90).NoteOff(10, 6, 72);
  second.PitchBend(0, 9, 9000).EndOfTrack(0);
  auto out = Styled(stRock, {first, second});
  ASSERT_EQ(out.size(), 2u);
  const auto& t = out[1];
  EXPECT_EQ(ChannelLines(t, 3), (Lines{"0 C3 25 0", "0 93 72 90", "10 E3 40 70", "20 83 72 0",
                                       "20 C3 0 0", "20 E3 0 64", "20 C3 25 0",
                                       "20 E3 41 70"}));
  EXPECT_EQ(ProgramOf(t, 2), 16);
  auto bendOf = [&](int ch) {
    for (const auto& e : t)
      if (e.Status == 0xE0 && e.Channel == ch) return Describe(e);
    return std::string();
  };
  EXPECT_EQ(bendOf(2), "980 E2 0 64");
  EXPECT_EQ(bendOf(5), "980 E5 40 70");
  EXPECT_EQ(bendOf(6), "990 E6 0 64");
  EXPECT_EQ(bendOf(9), "1000 E9 40 70");
}

TEST(StylePass, CopiesOtherEventsAndTracksUnchanged) {
  TrackBuilder conductor, band;
  conductor.Tempo(0, 400000).TrackName(0, "Titolo").EndOfTrack(960);
  band.SysEx(0, {0x41, 0x10, 0xF7}).Control(0, 4, 7, 90).Program(0, 4, 73);
  band.NoteOn(0, 4, 72, 90).NoteOff(480, 4, 72).EndOfTrack(0);
  TempDir dir;
  auto in = WriteFixture(dir.File("in.mid"), BuildSmf({conductor, band}));
  std::string out;
  ASSERT_TRUE(ApplyMidiStyle(in, stJazz, out, false));
  EXPECT_NE(out.find("styled_"), std::string::npos);
  // Nothing here belongs to a bass, chord or drum part: the file comes
  // out byte for byte.
  EXPECT_EQ(ReadBytes(out), ReadBytes(in));
  DeleteFileIfExists(out);
}

TEST(StylePass, UnreadableInputsLeaveNoFile) {
  TempDir dir;
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).NoteOff(10, 0, 60).EndOfTrack(0);
  SmfOptions twoDeclared;
  twoDeclared.declaredTracks = 2;
  Bytes notMidi = {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 1, 0, 1, 1, 0xE0};
  Bytes shortHeader = {'M', 'T', 'h', 'd', 0, 0};
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"not a MIDI file", notMidi},
      {"header too short", shortHeader},
      {"a declared track missing", BuildSmf({t}, twoDeclared)},
  };
  const auto before = PrivateFiles();
  for (const auto& c : cases) {
    auto in = WriteFixture(dir.File("bad.mid"), c.bytes);
    std::string out = "stale";
    EXPECT_FALSE(ApplyMidiStyle(in, stRock, out, false)) << c.name;
    EXPECT_EQ(PrivateFiles(), before) << c.name;
  }
  std::string out;
  EXPECT_FALSE(ApplyMidiStyle(dir.File("missing.mid"), stRock, out, false));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(PrivateFiles(), before);

  // A chunk of another type is not a track: stepped over before the track.
  Bytes odd = BuildSmf({t});
  const Bytes junk = {'X', 'T', 'r', 'k', 0, 0, 0, 2, 1, 2};
  odd.insert(odd.begin() + 14, junk.begin(), junk.end());
  auto in = WriteFixture(dir.File("odd.mid"), odd);
  ASSERT_TRUE(ApplyMidiStyle(in, stRock, out, false));
  EXPECT_EQ(Tracks(out).size(), 1u);
  DeleteFileIfExists(out);
}

TEST(StylePass, RunsInThePipelineWithTheUsersStyle) {
  TrackBuilder t;
  t.Program(0, 1, 38);
  AddNotes(t, 1, 36, 2, 100);
  t.EndOfTrack(0);
  TempDir dir;
  auto in = WriteFixture(dir.File("song.mid"), BuildSmf({t}));
  struct Case {
    int32_t style;
    bool keep;
    int bassProgram;
  } cases[] = {
      {1, false, 34},   // Rock
      {14, false, 39},  // R&B
      {15, false, 33},  // beyond the table: Pop
      {1, true, 33},    // instruments kept: the synth bass only is replaced
  };
  for (const auto& c : cases) {
    TMidiFixOptions o;
    o.MidiStyle = c.style;
    o.MidiKeepInstr = c.keep;
    std::string out;
    ASSERT_TRUE(MidiFix(in, in, o, out)) << c.style;
    auto tracks = Tracks(out);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(ProgramOf(tracks[0], 1), c.bassProgram) << c.style;
    DeleteFileIfExists(out);
  }
}

namespace {

// A karaoke song in one track (format 0), as many are written: at 90 beats
// a minute in 3/4, its name, key, port and words beside the notes, and a
// bass key and a drum struck twice within a sixteenth near the start, so
// that the quantiser joins strikes after the song's first
// meta events and before its last (the cleanup before the style leaves
// both, as they do not overlap).
std::vector<uint8_t> OneTrackSong() {
  const std::string tempo90 = {0x0A, 0x2C, 0x2B}, tempo100 = {0x09, 0x27, (char)0xC0};
  Events e = {MetaAt(0, 0x03, "Canzone"), MetaAt(0, 0x21, std::string(1, '\0')),
              MetaAt(0, 0x51, tempo90),   MetaAt(0, 0x58, std::string{3, 2, 24, 8}),
              MetaAt(0, 0x59, std::string{(char)0xFE, 0}), MetaAt(0, 0x01, "@T Canzone"),
              Pc(0, 0, 73), Pc(0, 1, 33)};
  static const char* words[] = {"\\Can", "ta ", "con ", "me ", "/se", "ra "};
  for (int k = 0; k < 12; ++k) {
    const int64_t t = 480 * k + (k % 3 == 1 ? 37 : 0);  // some words off the grid
    e.push_back(MetaAt(t, 0x05, words[k % 6]));
    e.push_back(On(t, 0, 72 + k % 5, 90));
    e.push_back(Off(t + 400, 0, 72 + k % 5));
  }
  // A key struck twice inside one sixteenth, on the bass and the drums.
  e = e + Events{On(100, 1, 36, 90), Off(110, 1, 36), On(130, 1, 36, 90), Off(400, 1, 36),
                 On(950, 9, 38, 100), Off(955, 9, 38), On(962, 9, 38, 110), Off(1000, 9, 38)};
  e.push_back(MetaAt(2880, 0x51, tempo100));
  e.push_back(MetaAt(4000, 0x01, "fine"));
  SmfOptions format0;
  format0.format = 0;
  return BuildSmf({Track(e)}, format0);
}

// Every meta event but the end of track, with its tick and data, in the
// order a player meets them.
Lines MetaLines(const TTracceMidi& tracks) {
  TArrayEventi all;
  for (const TArrayEventi& t : tracks)
    for (const TEventoMidi& e : t)
      if (e.Status == 0xFF && !IsEndOfTrack(e)) {
        all.push_back(e);
        all.back().Order = int32_t(all.size());
      }
  SortEvents(all);
  return Describe(all);
}

}  // namespace

TEST(StylePass, QuantisingStylesKeepTheSongsMetaEvents) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("onetrack.mid"), OneTrackSong());
  const Lines metas = MetaLines(Tracks(in));
  ASSERT_EQ(metas.size(), 20u);
  for (int style : {2, 6, 8, 12, 13}) {
    ASSERT_TRUE(StyleTable[size_t(StyleFromIndex(style - 1))].Quantize) << style;
    for (bool rearrange : {false, true}) {
      TMidiFixOptions o = BuildMidiFixOptions(DefaultPlayerOptions(), 0, 0);
      o.MidiStyle = style;
      o.Rearrange = rearrange;
      std::string out;
      ASSERT_TRUE(MidiFix(in, in, o, out)) << style;
      EXPECT_EQ(MetaLines(Tracks(out)), metas) << "style " << style << (rearrange ? " rearranged" : "");
      DeleteFileIfExists(out);
    }
  }
}

