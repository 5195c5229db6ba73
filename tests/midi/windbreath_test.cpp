// Wind breath: breath attacks on the expression controller, slurs between
// close notes of a line, and the scoop, fall and vibrato pitch curves.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/files.h"
#include "midi/songrandom.h"
#include "midi/windbreath.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;
const char* const kSong = "Volare.kar";

// One event at an absolute tick; a track is built from them in tick order
// (events of one tick keep the order given).
struct Timed {
  uint32_t tick;
  Bytes bytes;
};
Timed On(uint32_t t, int ch, int note, int vel = 100) {
  return {t, {uint8_t(0x90 | ch), uint8_t(note), uint8_t(vel)}};
}
Timed Off(uint32_t t, int ch, int note) { return {t, {uint8_t(0x80 | ch), uint8_t(note), 0}}; }
Timed Cc(uint32_t t, int ch, int cc, int v) {
  return {t, {uint8_t(0xB0 | ch), uint8_t(cc), uint8_t(v)}};
}
Timed Prog(uint32_t t, int ch, int p) { return {t, {uint8_t(0xC0 | ch), uint8_t(p)}}; }
Timed Bend(uint32_t t, int ch, int v) {
  return {t, {uint8_t(0xE0 | ch), uint8_t(v & 0x7F), uint8_t(v >> 7)}};
}
Timed TempoMeta(uint32_t t, uint32_t us) {
  return {t, {0xFF, 0x51, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}};
}

TrackBuilder Track(std::vector<Timed> events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed& a, const Timed& b) { return a.tick < b.tick; });
  TrackBuilder t;
  uint32_t at = 0;
  for (const Timed& e : events) {
    t.Raw(e.tick - at, e.bytes);
    at = e.tick;
  }
  t.EndOfTrack();
  return t;
}

// The tracks the pass wrote; empty when it answered False.
TTracceMidi Breathed(const std::vector<TrackBuilder>& tracks, bool* answered = nullptr,
                     const std::string& song = kSong) {
  return RunPassOn(
      [&song](const std::string& in, std::string& out) { return ApplyWindBreath(in, song, out); },
      tracks, {}, answered);
}

Lines Select(const TArrayEventi& track, uint8_t status, int controller = -1) {
  Lines l;
  for (const auto& e : track)
    if (e.Status == status && (controller < 0 || e.Data1 == controller)) l.push_back(Describe(e));
  return l;
}

Lines NoteOffs(const TArrayEventi& track) {
  Lines l;
  for (const auto& e : track)
    if (IsNoteOff(e)) l.push_back(Describe(e));
  return l;
}

ptrdiff_t IndexOf(const TArrayEventi& track, const std::string& line) {
  for (size_t k = 0; k < track.size(); ++k)
    if (Describe(track[k]) == line) return ptrdiff_t(k);
  return -1;
}

std::string BendLine(int64_t tick, int ch, int32_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld E%X %d %d", (long long)tick, ch, value & 0x7F, value >> 7);
  return buf;
}

}  // namespace

TEST(WindBreath, ClassesAndBendValues) {
  const std::pair<int, int> classes[] = {{55, 0}, {56, 1}, {60, 1}, {61, 0}, {63, 0}, {64, 2},
                                         {67, 2}, {68, 3}, {70, 3}, {71, 4}, {72, 5}, {75, 5},
                                         {76, 0}, {77, 5}, {79, 5}, {80, 0}, {0, 0},  {29, 0}};
  for (auto [program, cls] : classes) EXPECT_EQ(WindClass(program), cls) << program;

  struct Case {
    double cents;
    int range;
    int value;
  };
  const Case bends[] = {
      {0, 2, 8192},      {100, 2, 12288},  {-100, 2, 4096}, {-200, 2, 0},   {-300, 2, 0},
      {199.99, 2, 16383}, {250, 2, 16383}, {100, 0, 12288}, {100, -4, 12288},
      {100, 12, 8875},   // 682.67 → 683
      {-20, 12, 8055},   // -136.53 → -137
      {0.5 * 200.0 / 8192.0, 2, 8192},  // half a step rounds to even
      {1.5 * 200.0 / 8192.0, 2, 8194},
  };
  for (const Case& c : bends) EXPECT_EQ(BendValue(c.cents, c.range), c.value) << c.cents;
}

TEST(WindBreath, TrumpetNoteGetsSixAttackStepsBeforeAndAfterItsNoteOn) {
  // 1000 ms at 120 BPM and 480 per quarter with CC11 100; the channel's own
  // pitch bend keeps the pitch curves away.
  auto out = Breathed({Track({Prog(0, 0, 56), Cc(0, 0, 11, 100), Bend(0, 0, 8192),
                              On(480, 0, 60), Off(1440, 0, 60)})});
  ASSERT_EQ(out.size(), 1u);
  const auto& t = out[0];
  EXPECT_EQ(Select(t, 0xB0, 11), (Lines{"0 B0 11 100", "480 B0 11 78", "557 B0 11 85",
                                        "634 B0 11 91", "710 B0 11 96", "787 B0 11 99",
                                        "864 B0 11 100"}));
  EXPECT_EQ(Select(t, 0xE0), (Lines{"0 E0 0 64"}));
  const ptrdiff_t attack = IndexOf(t, "480 B0 11 78"), note = IndexOf(t, "480 90 60 100");
  ASSERT_GE(attack, 0);
  EXPECT_EQ(note, attack + 1);
  EXPECT_EQ(NoteOffs(t), (Lines{"1440 80 60 0"}));
}

TEST(WindBreath, KeyStruckAgainWhileSoundingEndsAtItsOwnNoteOff) {
  // 60 is struck again at 960 and ends at 1920, so the 62 at 2400 stands
  // alone and gets its attack; the two overlapping strikes get none.
  auto out = Breathed({Track({Prog(0, 0, 56), Cc(0, 0, 11, 100), Bend(0, 0, 8192),
                              On(480, 0, 60), On(960, 0, 60), Off(1440, 0, 60),
                              Off(1920, 0, 60), On(2400, 0, 62), Off(3360, 0, 62)})});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Select(out[0], 0xB0, 11),
            (Lines{"0 B0 11 100", "2400 B0 11 78", "2477 B0 11 85", "2554 B0 11 91",
                   "2630 B0 11 96", "2707 B0 11 99", "2784 B0 11 100"}));
  EXPECT_EQ(SoundingAtEnd(out), 0);
}

TEST(WindBreath, ShortNotesGetAShallowerFasterAttack) {
  struct Case {
    const char* name;
    int program;
    int expression;  // -1: none set, 127 in force
    uint32_t length;
    Lines attack;  // empty: the pass answers False
  };
  const Case cases[] = {
      // 300 ms: floor 1 - 0.5 × (1 - ratio), attack over 120 ms.
      {"trumpet 300 ms", 56, 100, 288,
       {"480 B3 11 89", "503 B3 11 92", "526 B3 11 95", "549 B3 11 98", "572 B3 11 99",
        "595 B3 11 100"}},
      // The last step repeats the one before and is left out.
      {"clarinet 300 ms", 71, -1, 288,
       {"480 B3 11 117", "503 B3 11 120", "526 B3 11 123", "549 B3 11 125", "572 B3 11 127"}},
      {"under 200 ms", 56, 100, 190, {}},
      {"expression 0", 56, 0, 480, {}},
      {"not a wind", 48, 100, 960, {}},
  };
  for (const Case& c : cases) {
    std::vector<Timed> ev = {Prog(0, 3, c.program)};
    if (c.expression >= 0) ev.push_back(Cc(0, 3, 11, c.expression));
    ev.push_back(Bend(0, 3, 8192));
    ev.push_back(On(480, 3, 60));
    ev.push_back(Off(480 + c.length, 3, 60));
    bool answered = false;
    auto out = Breathed({Track(ev)}, &answered);
    EXPECT_EQ(answered, !c.attack.empty()) << c.name;
    if (out.empty()) continue;
    Lines added;
    for (const auto& l : Select(out[0], 0xB0, 11))
      if (l.rfind("0 ", 0) != 0) added.push_back(l);
    EXPECT_EQ(added, c.attack) << c.name;
  }
}

TEST(WindBreath, TempoOfAnyTrackSetsTheMilliseconds) {
  // 60 BPM in the first track: 480 ticks are 1000 ms, 0.48 ticks per ms.
  TrackBuilder conductor = Track({TempoMeta(0, 1000000)});
  auto out = Breathed({conductor, Track({Prog(0, 1, 71), Cc(0, 1, 11, 100), On(480, 1, 60),
                                         Off(960, 1, 60)})});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Select(out[1], 0xB0, 11), (Lines{"0 B1 11 100", "480 B1 11 85", "518 B1 11 90",
                                             "557 B1 11 94", "595 B1 11 97", "634 B1 11 99",
                                             "672 B1 11 100"}));
}

TEST(WindBreath, ExpressionCurveInsideANoteKeepsItsAttackAway) {
  struct Case {
    uint32_t curveTick;
    bool attacked;
  };
  for (Case c : {Case{481, false}, Case{1439, false}, Case{1440, true}, Case{480, true}}) {
    bool answered = false;
    auto out = Breathed({Track({Prog(0, 0, 71), On(480, 0, 60), Cc(c.curveTick, 0, 11, 90),
                                Off(1440, 0, 60)})},
                        &answered);
    EXPECT_EQ(answered, c.attacked) << c.curveTick;
    if (answered) {
      EXPECT_EQ(Select(out[0], 0xB0, 11).size(), 7u) << c.curveTick;
    }
  }
}

TEST(WindBreath, CloseNotesOfALineAreSlurred) {
  // Flute notes of 500 ms; the first note's release moves 18 ms (17 ticks)
  // past the second note's start when the gap is at most 90 ms, the pitches
  // differ and the second note is long enough.
  struct Case {
    const char* name;
    uint32_t gap;
    int secondNote;
    uint32_t secondLength;
    uint32_t firstOff;
  };
  const Case cases[] = {
      {"50 ms", 48, 62, 480, 528 + 17},
      {"legato", 0, 62, 480, 480 + 17},
      {"89.6 ms", 86, 62, 480, 566 + 17},
      {"90.6 ms", 87, 62, 480, 480},
      {"same pitch", 48, 60, 480, 480},
      {"second note too short", 48, 62, 51, 480},
      {"second note just long enough", 48, 62, 52, 528 + 17},
  };
  for (const Case& c : cases) {
    const uint32_t second = 480 + c.gap;
    auto out = Breathed({Track({Prog(0, 2, 73), On(0, 2, 60), Off(480, 2, 60),
                                On(second, 2, c.secondNote),
                                Off(second + c.secondLength, 2, c.secondNote)})});
    ASSERT_EQ(out.size(), 1u) << c.name;
    const Lines offs = NoteOffs(out[0]);
    EXPECT_NE(std::find(offs.begin(), offs.end(), std::to_string(c.firstOff) + " 82 60 0"),
              offs.end())
        << c.name;
    // Slurred or not, neither note rings elsewhere.
    EXPECT_EQ(offs.size(), 2u) << c.name;
  }
}

TEST(WindBreath, ChordsDrumsAndOtherInstrumentsAreLeftAlone) {
  const std::vector<std::pair<const char*, std::vector<Timed>>> cases = {
      {"two notes at once", {Prog(0, 0, 56), On(0, 0, 60), On(0, 0, 64), Off(960, 0, 60),
                             Off(960, 0, 64)}},
      {"overlapping notes", {Prog(0, 0, 65), On(0, 0, 60), On(480, 0, 64), Off(960, 0, 60),
                             Off(1440, 0, 64)}},
      {"note without release", {Prog(0, 0, 56), On(0, 0, 60)}},
      {"drum channel", {Prog(0, 9, 56), On(0, 9, 60), Off(960, 9, 60)}},
      {"piano", {Prog(0, 0, 0), On(0, 0, 60), Off(960, 0, 60)}},
      {"no program", {On(0, 0, 60), Off(960, 0, 60)}},
  };
  for (const auto& [name, ev] : cases) {
    TempDir dir;
    const auto before = PrivateFiles();
    auto in = WriteFixture(dir.File("in.mid"), BuildSmf({Track(ev)}));
    std::string out = "stale";
    EXPECT_FALSE(ApplyWindBreath(in, kSong, out)) << name;
    EXPECT_TRUE(out.empty()) << name;
    EXPECT_EQ(PrivateFiles(), before) << name;
  }
}

TEST(WindBreath, PitchCurvesDependOnClassLengthBendsAndModulation) {
  struct Case {
    const char* name;
    int program;
    uint32_t length;  // ticks at 0.96 per ms
    bool modulation;
    bool ownBend;
    bool bends;
  };
  const Case cases[] = {
      {"clarinet: attacks only", 71, 1920, false, false, false},
      {"oboe 650 ms: no vibrato yet", 68, 624, false, false, false},
      {"oboe 800 ms: vibrato", 68, 768, false, false, true},
      {"oboe with modulation", 68, 768, true, false, false},
      {"trumpet 340 ms: no scoop", 56, 326, false, false, false},
      {"trumpet 400 ms: scoop", 56, 384, false, false, true},
      {"trumpet with a bend of its own", 56, 1920, false, true, false},
      // Modulation stops the vibrato only: the scoop and fall remain.
      {"trumpet with modulation", 56, 1920, true, false, true},
      // A note held for more than a minute keeps its attack but gets no curves.
      {"trumpet held 70 s", 56, 67200, false, false, false},
  };
  for (const Case& c : cases) {
    std::vector<Timed> ev = {Prog(0, 4, c.program)};
    if (c.modulation) ev.push_back(Cc(0, 4, 1, 40));
    if (c.ownBend) ev.push_back(Bend(0, 4, 8192));
    ev.push_back(On(480, 4, 70));
    ev.push_back(Off(480 + c.length, 4, 70));
    auto out = Breathed({Track(ev)});
    ASSERT_EQ(out.size(), 1u) << c.name;
    const Lines bends = Select(out[0], 0xE0);
    EXPECT_EQ(bends.size() > (c.ownBend ? 1u : 0u), c.bends) << c.name;
    // Every bend lies inside the note, but the one that centres the wheel
    // as the note ends.
    for (const auto& e : out[0])
      if (e.Status == 0xE0 && !(c.ownBend && e.Tick == 0)) {
        EXPECT_GE(e.Tick, 480) << c.name;
        EXPECT_LE(e.Tick, int64_t(480 + c.length)) << c.name;
        if (e.Tick == int64_t(480 + c.length)) {
          EXPECT_EQ(Describe(e), BendLine(e.Tick, 4, 8192)) << c.name;
        }
      }
  }
}

TEST(WindBreath, ScoopStartsAtTheDrawnDepthInTheChannelsBendRange) {
  // A 500 ms trumpet note: a scoop only. Its first bend is the whole
  // drawn depth below the note, at the note-on and before it.
  SeedSongRandom(kSong, 31);
  const double scoop = 20.0 * (0.7 + 0.6 * RandomReal());
  for (int range : {2, 12}) {
    std::vector<Timed> ev = {Prog(0, 5, 57)};
    if (range != 2) {
      ev.push_back(Cc(0, 5, 101, 0));
      ev.push_back(Cc(0, 5, 100, 0));
      ev.push_back(Cc(0, 5, 6, range));
    }
    ev.push_back(On(960, 5, 64));
    ev.push_back(Off(1440, 5, 64));
    auto out = Breathed({Track(ev)});
    ASSERT_EQ(out.size(), 1u);
    const auto& t = out[0];
    const std::string first = BendLine(960, 5, BendValue(-scoop, range));
    const Lines bends = Select(t, 0xE0);
    ASSERT_FALSE(bends.empty());
    EXPECT_EQ(bends.front(), first) << range;
    EXPECT_LT(IndexOf(t, first), IndexOf(t, "960 95 64 100")) << range;
    // The scoop is over within 85 ms (82 ticks); its last step is not
    // quite the centre, so the wheel is centred as the note ends.
    for (size_t k = 0; k + 1 < bends.size(); ++k)
      EXPECT_LT(std::stoll(bends[k]), 960 + 82) << range;
    EXPECT_EQ(bends.back(), BendLine(1440, 5, 8192)) << range;
    EXPECT_GT(IndexOf(t, bends.back()), IndexOf(t, "1440 85 64 0")) << range;
  }
}

TEST(WindBreath, CurveStepsOnOneTickKeepTheOrderDrawn) {
  // At 24 ticks per quarter a tick lasts 21 ms: the scoop (85 ms) and the
  // fall (110 ms) of a 646 ms trumpet note put two or three of their 8 ms
  // steps on each tick. The scoop only rises and the fall only drops, so
  // in the order drawn the wheel climbs, then sinks, then is centred as the
  // note ends; a tick's last step is where the wheel stays.
  SmfOptions opt;
  opt.division = 24;
  const auto out = RunPassOn(
      [](const std::string& in, std::string& o) { return ApplyWindBreath(in, kSong, o); },
      {Track({Prog(0, 0, 56), On(48, 0, 60), Off(79, 0, 60)})}, opt);
  ASSERT_EQ(out.size(), 1u);
  std::vector<int32_t> wheel;
  int64_t lastTick = 0;
  for (const auto& e : out[0])
    if (e.Status == 0xE0) wheel.push_back(e.Data1 | e.Data2 << 7), lastTick = e.Tick;
  ASSERT_GT(wheel.size(), 10u);
  EXPECT_EQ(wheel.back(), 8192);
  EXPECT_EQ(lastTick, 79);
  wheel.pop_back();
  const auto top = std::max_element(wheel.begin(), wheel.end());
  EXPECT_TRUE(std::is_sorted(wheel.begin(), top + 1));
  EXPECT_TRUE(std::is_sorted(top, wheel.end(), std::greater<int32_t>()));
  EXPECT_LT(wheel.front(), 8192);
  EXPECT_LT(wheel.back(), 8192);
}

TEST(WindBreath, NoteAfterABendLeftOffCentreStartsCentred) {
  // A 1000 ms trumpet note ends in a fall; the next note, 300 ms later,
  // starts with the bend back at the centre before anything else.
  auto out = Breathed({Track({Prog(0, 0, 56), On(0, 0, 60), Off(960, 0, 60), On(1248, 0, 62),
                              Off(1728, 0, 62)})});
  ASSERT_EQ(out.size(), 1u);
  const auto& t = out[0];
  const ptrdiff_t centre = IndexOf(t, "1248 E0 0 64");
  ASSERT_GE(centre, 0);
  for (size_t k = 0; k < t.size(); ++k)
    if (t[k].Tick == 1248) {
      EXPECT_EQ(ptrdiff_t(k), centre);
      break;
    }
  // The fall: the last bend of the first note lies well below the centre.
  int32_t lastOfFirst = 8192;
  for (const auto& e : t)
    if (e.Status == 0xE0 && e.Tick < 960) lastOfFirst = e.Data1 | e.Data2 << 7;
  EXPECT_LT(lastOfFirst, 8192 - 500);
}

// Whatever the allowance leaves for the curves, a note never starts under
// the fall of the note before it, and the last fall is centred as its note
// ends: the centring is taken from the allowance with the curve it follows,
// before the attacks of the clarinets between the two can use it up.
TEST(WindBreath, AFallIsCentredWhateverTheAllowance) {
  std::vector<Timed> ev = {Prog(0, 0, 56), On(0, 0, 60), Off(960, 0, 60), On(1248, 0, 62),
                           Off(2208, 0, 62)};
  for (int ch = 1; ch <= 13; ++ch)
    if (ch != 9) {
      ev.push_back(Prog(0, ch, 71));
      ev.push_back(On(uint32_t(1000 + ch), ch, 67));
      ev.push_back(Off(uint32_t(1700 + ch), ch, 67));
    }
  TempDir dir;
  auto in = WriteFixture(dir.File("in.mid"), BuildSmf({Track(ev)}));
  // The track the pass writes with that many events to add (none when it
  // writes nothing).
  auto run = [&in](int64_t allowed) {
    std::string out;
    if (!ApplyWindBreath(in, kSong, out, allowed)) return TArrayEventi{};
    auto tracks = Tracks(out);
    DeleteFileIfExists(out);
    return tracks.size() == 1 ? tracks[0] : TArrayEventi{};
  };
  // Each allowance from none up to one that holds everything the pass adds.
  const Lines all = Describe(run(-1));
  ASSERT_GT(all.size(), 30u);
  for (int64_t allowed = 0;; ++allowed) {
    const TArrayEventi t = run(allowed);
    int32_t wheel = 8192;
    int64_t setAt = 0;
    for (const auto& e : t) {
      if (e.Status == 0xE0 && e.Channel == 0) wheel = e.Data1 | e.Data2 << 7, setAt = e.Tick;
      if (IsNoteOn(e) && e.Channel == 0 && e.Tick == 1248) {
        EXPECT_TRUE(wheel == 8192 || setAt == 1248) << allowed << ": " << wheel;
      }
    }
    EXPECT_EQ(wheel, 8192) << allowed;
    if (Describe(t) == all) break;
    ASSERT_LT(allowed, 1000);
  }
}

TEST(WindBreath, SameSongGivesTheSameFile) {
  TempDir dir;
  auto in = WriteFixture(
      dir.File("in.mid"),
      BuildSmf({Track({Prog(0, 0, 65), On(0, 0, 60), Off(1920, 0, 60), On(2400, 0, 62),
                       Off(4800, 0, 62)})}));
  auto run = [&in](const std::string& song) {
    std::string out;
    EXPECT_TRUE(ApplyWindBreath(in, song, out));
    Bytes b = ReadBytes(out);
    DeleteFileIfExists(out);
    return b;
  };
  const Bytes first = run("/a/Volare.kar");
  EXPECT_EQ(run("/b/Volare.kar"), first);
  EXPECT_NE(run("/a/Azzurro.kar"), first);
}

TEST(WindBreath, UnreadableInputGivesNoFile) {
  TempDir dir;
  const auto before = PrivateFiles();
  std::string out = "stale";
  EXPECT_FALSE(ApplyWindBreath(dir.File("missing.mid"), kSong, out));
  EXPECT_TRUE(out.empty());
  auto notMidi = WriteFixture(dir.File("x.mid"), Bytes(40, 'x'));
  EXPECT_FALSE(ApplyWindBreath(notMidi, kSong, out));
  // A declared second track that is missing.
  auto track = Track({Prog(0, 0, 56), On(0, 0, 60), Off(960, 0, 60)});
  auto missing = WriteFixture(dir.File("m.mid"), BuildSmf({track}, {1, 480, 2}));
  EXPECT_FALSE(ApplyWindBreath(missing, kSong, out));
  EXPECT_EQ(PrivateFiles(), before);
}

TEST(WindBreath, PipelineBreathesWhenSwitchedOn) {
  TempDir dir;
  auto in = WriteFixture(dir.File("song.mid"),
                         BuildSmf({Track({Prog(0, 0, 71), On(0, 0, 60), Off(960, 0, 60)})}));
  TMidiFixOptions o;
  o.WindBreath = true;
  std::string out;
  ASSERT_TRUE(MidiFix(in, in, o, out));
  auto tracks = Tracks(out);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_FALSE(Select(tracks[0], 0xB0, 11).empty());
  DeleteFileIfExists(out);
}
