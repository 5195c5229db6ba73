// The groove pass: which parts count as mechanical, the accents, drum
// offsets, fills, swell and bass leaps on tracks made in code, the timing
// guards, the order of the random draws, and the file pass in and out of
// the pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>

#include "common/files.h"
#include "common/text.h"
#include "midi/groove.h"
#include "midi/songrandom.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

// 480 ticks, 4/4 at 120 beats per minute, with the given parts mechanical.
TGrooveFacts Facts(std::initializer_list<int> channels, std::initializer_list<int> drums = {}) {
  TGrooveFacts f;
  for (int ch : channels) f.MechanicalChannel[size_t(ch)] = true;
  for (int note : drums) f.MechanicalDrum[size_t(note)] = true;
  return f;
}

// A grooved note-on, found by its place in the input, with the random
// parts the pass drew for it.
struct TGrooved {
  int64_t Tick = 0;
  int Velocity = 0;
  int Spread = 0;    // Random(9) - 4, added to the accented velocity
  int OffsetMs = 0;  // Random(7) - 3 of a melodic note
};

// Grooves the tracks in order from the given seed and answers every
// mechanical note-on by (track, input position). The draws are replayed in
// the pass's order: Random(7) then Random(9) for a melodic note, Random(9)
// for a drum note.
std::map<std::pair<size_t, int32_t>, TGrooved> Groove(std::vector<TArrayEventi>& tracks,
                                                      const TGrooveFacts& f, uint32_t seed) {
  // The pass scans each track in sorted order.
  std::vector<TArrayEventi> input = tracks;
  for (auto& t : input) SortEvents(t);
  std::array<int, 16> previous;
  previous.fill(-1);
  SetRandomSeed(seed);
  for (auto& t : tracks) GrooveTrack(t, f, previous);

  std::map<std::pair<size_t, int32_t>, TGrooved> result;
  SetRandomSeed(seed);
  for (size_t t = 0; t < input.size(); ++t) {
    for (const auto& e : input[t]) {
      if (!IsNoteOn(e)) continue;
      bool mechanical = e.Channel == 9 ? f.MechanicalDrum[e.Data1] : f.MechanicalChannel[e.Channel];
      if (!mechanical) continue;
      TGrooved g;
      if (e.Channel != 9) g.OffsetMs = Random(7) - 3;
      g.Spread = Random(9) - 4;
      result[{t, e.Order}] = g;
    }
    for (const auto& e : tracks[t]) {
      auto it = result.find({t, e.Order});
      if (it != result.end() && IsNoteOn(e)) {
        it->second.Tick = e.Tick;
        it->second.Velocity = e.Data2;
      }
    }
  }
  return result;
}

std::map<std::pair<size_t, int32_t>, TGrooved> Groove(TArrayEventi& track, const TGrooveFacts& f,
                                                      uint32_t seed) {
  std::vector<TArrayEventi> tracks{track};
  auto r = Groove(tracks, f, seed);
  track = tracks[0];
  return r;
}

// The input position of every note-on of a track, by its tick and note.
int32_t PositionOf(const TArrayEventi& input, int64_t tick, int note) {
  for (const auto& e : input)
    if (IsNoteOn(e) && e.Tick == tick && e.Data1 == note) return e.Order;
  ADD_FAILURE() << "no note " << note << " at " << tick;
  return -1;
}

int Clamp(int v) { return std::clamp(v, 1, 127); }

// The first seed from which Random(n) draws the wanted values in turn (-1: any).
uint32_t SeedDrawing(std::vector<std::pair<int, int>> draws) {
  for (uint32_t seed = 1;; ++seed) {
    SetRandomSeed(seed);
    bool ok = true;
    for (auto [n, wanted] : draws) {
      int r = Random(n);
      if (wanted >= 0 && r != wanted) ok = false;
    }
    if (ok) return seed;
  }
}

// n notes of 60 ticks, one per beat from tick 0, at the given velocities in turn.
TrackBuilder Notes(int ch, int note, int n, std::vector<int> velocities) {
  TrackBuilder t;
  for (int k = 0; k < n; ++k)
    t.NoteOn(k == 0 ? 0 : 420, ch, note, velocities[size_t(k) % velocities.size()])
        .NoteOff(60, ch, note);
  return t;
}

}  // namespace

// ---- Song facts ----

TEST(Groove, MechanicalNeedsSixteenNotesAndEightyFivePercentAtOneVelocity) {
  struct Case {
    int64_t count, commonest;
    bool mechanical;
  } cases[] = {{16, 16, true}, {15, 15, false}, {20, 17, true}, {20, 16, false}, {0, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsMechanicalPart(c.count, c.commonest), c.mechanical) << c.count << "/" << c.commonest;

  // Counted per channel over all tracks; on the drum channel per note.
  std::vector<int> varied = {60, 70, 80, 90, 100};
  TTracceMidi tracks(2);
  tracks[0] = ParseBody(Notes(0, 60, 10, {100}).Body());
  tracks[1] = ParseBody(Notes(0, 62, 6, {100}).Body());  // 16 in all on channel 0
  auto more = ParseBody(Notes(1, 60, 15, {100}).Body());
  auto kick = ParseBody(Notes(9, 36, 16, {90}).Body());
  auto hat = ParseBody(Notes(9, 42, 16, varied).Body());
  for (auto* t : {&more, &kick, &hat}) tracks[1].insert(tracks[1].end(), t->begin(), t->end());
  auto f = GatherGrooveFacts(tracks, 480);
  EXPECT_TRUE(f.MechanicalChannel[0]);
  EXPECT_FALSE(f.MechanicalChannel[1]);
  EXPECT_FALSE(f.MechanicalChannel[9]);
  EXPECT_TRUE(f.MechanicalDrum[36]);
  EXPECT_FALSE(f.MechanicalDrum[42]);
}

TEST(Groove, MetreTempoDivisionAndProgramsFromTheSong) {
  TrackBuilder a;
  a.Meta(0, 0x58, std::string("\x06\x03\x18\x08", 4)).Tempo(0, 1000000).Program(0, 2, 33);
  a.Meta(10, 0x58, std::string("\x03\x02\x18\x08", 4)).Tempo(0, 250000).EndOfTrack(0);
  TrackBuilder b;
  b.Meta(0, 0x58, std::string("\x00\x02", 2)).Tempo(0, 0).Program(5, 2, 40).EndOfTrack(0);
  TTracceMidi tracks = {ParseBody(a.Body()), ParseBody(b.Body())};
  auto f = GatherGrooveFacts(tracks, 480);
  EXPECT_EQ(f.BeatsPerBar, 6);  // 6/8: six beats of one division; later and zero numerators ignored
  EXPECT_DOUBLE_EQ(f.BeatsPerMinute, 60.0);
  EXPECT_DOUBLE_EQ(f.TicksPerMs, 0.48);
  EXPECT_EQ(f.Program[2], 40);  // the last program change of the song
  EXPECT_EQ(f.Program[3], 0);

  const TTracceMidi none;
  EXPECT_EQ(GatherGrooveFacts(none, 480).BeatsPerBar, 4);
  EXPECT_DOUBLE_EQ(GatherGrooveFacts(none, 480).TicksPerMs, 0.96);
  struct Case {
    uint16_t raw;
    int32_t division;
  } divisions[] = {{0, 480}, {96, 96}, {30000, 30000}, {30001, 480}, {0xE728, 480}};
  for (auto d : divisions) EXPECT_EQ(GatherGrooveFacts(none, d.raw).Division, d.division) << d.raw;
}

// ---- Accents and offsets ----

TEST(Groove, MelodicAccentsByPlaceInBarAndFourBarSwell) {
  struct Case {
    int64_t tick;
    int accented;  // velocity 100 accented, before the random spread
  } cases[] = {
      {0, 106},     // first sixteenth of the bar
      {480, 100},   // other beats
      {240, 88},    // second eighth
      {120, 78},    // sixteenths between
      {360, 78},
      {420, 100},   // a thirty-second early is on the beat
      {419, 78},
      {1860, 111},  // bar 1 (p = 1920): 1.06 × swell 1.05
      {2400, 105},
      {3840, 106},  // bar 2: no swell
      {5760, 101},  // bar 3: swell 0.95
  };
  TArrayEventi track;
  int note = 40;
  for (const auto& c : cases) {
    track.push_back(Ev(c.tick, 0x90, 0, uint8_t(note), 100, int32_t(track.size())));
    track.push_back(Ev(c.tick + 30, 0x80, 0, uint8_t(note++), 0, int32_t(track.size())));
  }
  const TArrayEventi input = track;
  auto grooved = Groove(track, Facts({0}), 12345);
  ASSERT_EQ(grooved.size(), std::size(cases));
  note = 40;
  for (const auto& c : cases) {
    const TGrooved& g = grooved[{0, PositionOf(input, c.tick, note)}];
    EXPECT_EQ(g.Velocity, Clamp(c.accented + g.Spread)) << c.tick;
    // Offsets of -3..3 ms are -3..3 ticks at 0.96 ticks per ms; never before tick 0.
    EXPECT_EQ(g.Tick, std::max<int64_t>(0, c.tick + g.OffsetMs)) << c.tick;
    for (const auto& e : track)
      if (IsNoteOff(e) && e.Data1 == note) {
        EXPECT_EQ(e.Tick, g.Tick + 30) << c.tick;
      }
    ++note;
  }
}

TEST(Groove, DrumFloorsAndOffsets) {
  struct Case {
    int64_t tick;
    int note;
    int accented;
    int moved;  // ticks at 0.96 ticks per ms
  } cases[] = {
      {0, 36, 106, 0},     // kick on the bar
      {120, 36, 94, 0},    // kick off the beat: floor 0.94
      {480, 36, 100, 0},
      {480, 38, 100, 7},   // snare: floor 0.9, 7 ms late
      {600, 40, 90, 7},
      {960, 42, 100, 0},   // closed hi-hat on the beat stays
      {1080, 42, 78, 4},   // ... off the beat 4 ms late
      {1200, 44, 88, 4},
      {1320, 46, 78, 3},   // open hi-hat 3 ms late, full on the second eighth
      {1440, 46, 100, 3},
      {1680, 46, 100, 3},
      {1560, 49, 130, 0},  // crash: floor 1.3
      {1800, 39, 78, 0},   // other drums: the place in the bar only
  };
  TArrayEventi track;
  for (const auto& c : cases) {
    track.push_back(Ev(c.tick, 0x90, 9, uint8_t(c.note), 100));
    track.push_back(Ev(c.tick + 30, 0x80, 9, uint8_t(c.note), 0));
  }
  std::stable_sort(track.begin(), track.end(),
                   [](const TEventoMidi& a, const TEventoMidi& b) { return a.Tick < b.Tick; });
  for (size_t k = 0; k < track.size(); ++k) track[k].Order = int32_t(k);
  const TArrayEventi input = track;
  auto grooved = Groove(track, Facts({}, {36, 38, 39, 40, 42, 44, 46, 49}), 777);
  ASSERT_EQ(grooved.size(), std::size(cases));
  for (const auto& c : cases) {
    const TGrooved& g = grooved[{0, PositionOf(input, c.tick, c.note)}];
    EXPECT_EQ(g.Velocity, Clamp(c.accented + g.Spread)) << c.note << "@" << c.tick;
    EXPECT_EQ(g.Tick, c.tick + c.moved) << c.note << "@" << c.tick;
  }
}

TEST(Groove, FillsRiseAcrossTheBarWithoutSwell) {
  struct Case {
    int64_t tick;
    int note;
    int accented;
    int moved;
    int velocity = 100;
  } cases[] = {
      // Bar 1 (swell 1.05 for other notes): four snare and tom hits within
      // half a beat rise from 0.95 across the bar; the snare stays 7 ms late.
      {3360, 38, 114, 7},   // first sixteenth of the last beat
      {3420, 45, 115, 0},   // second sixteenth
      {3540, 47, 117, 0},   // third sixteenth (two of them)
      {3580, 48, 117, 0},
      {2400, 45, 115, 0},   // a lone tom: 1.15
      {2880, 43, 105, 0},   // a tom beside a kick: beat accent and swell
      {3000, 36, 99, 0},    // 0.94 × 1.05
      // Bar 2: four toms spread over exactly half a beat. The outer two see
      // only three hits; the first has a kick beside it, the last none.
      {3840, 36, 106, 0},
      {3840, 41, 106, 0},
      {3920, 43, 97, 0},
      {4000, 45, 97, 0},
      {4080, 47, 115, 0},
      // Bar 3: fill accents are single precision: 10 × 0.95f is just under 9.5.
      {5760, 41, 9, 0, 10},
      {5820, 43, 10, 0, 10},
      {5880, 45, 10, 0, 10},
      {5940, 47, 10, 0, 10},
      // A tom 242 ticks after an off-beat hi-hat, which moves 4 ticks towards
      // it first: the hat is near, so the tom is no fill (0.78 × swell 0.95).
      {7320, 42, 74, 4},
      {7562, 45, 74, 0},
  };
  TArrayEventi track;
  for (const auto& c : cases) {
    track.push_back(Ev(c.tick, 0x90, 9, uint8_t(c.note), uint8_t(c.velocity)));
    track.push_back(Ev(c.tick + 20, 0x80, 9, uint8_t(c.note), 0));
  }
  std::stable_sort(track.begin(), track.end(),
                   [](const TEventoMidi& a, const TEventoMidi& b) { return a.Tick < b.Tick; });
  for (size_t k = 0; k < track.size(); ++k) track[k].Order = int32_t(k);
  const TArrayEventi input = track;
  auto grooved = Groove(track, Facts({}, {36, 38, 41, 42, 43, 45, 47, 48}), 4242);
  ASSERT_EQ(grooved.size(), std::size(cases));
  for (const auto& c : cases) {
    const TGrooved& g = grooved[{0, PositionOf(input, c.tick, c.note)}];
    EXPECT_EQ(g.Velocity, Clamp(c.accented + g.Spread)) << c.note << "@" << c.tick;
    EXPECT_EQ(g.Tick, c.tick + c.moved) << c.note << "@" << c.tick;
  }
}

TEST(Groove, BassLeapUpAnOctaveIsSoftenedAcrossTracks) {
  auto f = Facts({1, 2});
  f.Program[1] = 33;  // a bass
  // Track 0 ends on 40; track 1 goes on from there.
  std::vector<TArrayEventi> tracks(2);
  tracks[0] = {Ev(480, 0x90, 1, 40, 100, 0), Ev(540, 0x80, 1, 40, 0, 1),
               Ev(480, 0x90, 2, 40, 100, 2), Ev(540, 0x80, 2, 40, 0, 3)};
  tracks[1] = {Ev(960, 0x90, 1, 52, 100, 0),   Ev(1020, 0x80, 1, 52, 0, 1),
               Ev(1440, 0x90, 1, 40, 100, 2),  Ev(1500, 0x80, 1, 40, 0, 3),
               Ev(1560, 0x90, 1, 53, 100, 4),  Ev(1620, 0x80, 1, 53, 0, 5),
               Ev(960, 0x90, 2, 52, 100, 6),   Ev(1020, 0x80, 2, 52, 0, 7)};
  auto grooved = Groove(tracks, f, 99);
  struct Case {
    size_t track;
    int32_t position;
    int accented;
  } cases[] = {
      {0, 0, 100},
      {1, 0, 85},   // 40 -> 52, carried over from the first track
      {1, 2, 100},  // down an octave
      {1, 4, 85},   // 40 -> 53 off the beat: the bass floor 1.0, then 0.85
      {0, 2, 100},  // another instrument: no leap rule, no floor
      {1, 6, 100},
  };
  for (const auto& c : cases) {
    const TGrooved& g = grooved[{c.track, c.position}];
    EXPECT_EQ(g.Velocity, Clamp(c.accented + g.Spread)) << c.track << "/" << c.position;
  }
}

// ---- Timing guards ----

TEST(Groove, EarlyNoteAtTickOneStopsAtZeroWithItsNoteOff) {
  const uint32_t seed = SeedDrawing({{7, 0}});  // -3 ms
  TArrayEventi track = {Ev(1, 0x90, 0, 60, 100, 0), Ev(101, 0x90, 0, 60, 0, 1)};
  Groove(track, Facts({0}), seed);
  EXPECT_EQ(track[0].Tick, 0);
  EXPECT_EQ(track[1].Tick, 100);
  EXPECT_TRUE(IsNoteOff(track[1]));
}

TEST(Groove, DelayCancelledWhenTheSameNoteStartsWithinTenMsOfItsEnd) {
  // Snare 480..580, 7 ticks late; the guard is 10 ticks.
  struct Case {
    int64_t next;
    int64_t firstAt;
  } cases[] = {{596, 480}, {597, 487}};
  for (const auto& c : cases) {
    TArrayEventi track = {Ev(480, 0x90, 9, 38, 100, 0), Ev(580, 0x80, 9, 38, 0, 1),
                          Ev(c.next, 0x90, 9, 38, 100, 2), Ev(c.next + 50, 0x80, 9, 38, 0, 3)};
    Groove(track, Facts({}, {38}), 1);
    std::map<int32_t, int64_t> at;
    for (const auto& e : track) at[e.Order] = e.Tick;
    EXPECT_EQ(at[0], c.firstAt) << c.next;
    EXPECT_EQ(at[1], c.firstAt + 100) << c.next;
    EXPECT_EQ(at[2], c.next + 7) << c.next;
  }
}

TEST(Groove, AdvanceCancelledWithinTenMsOfThePreviousNoteOff) {
  // The first note keeps its place (0 ms), the second is drawn 3 ms early.
  const uint32_t seed = SeedDrawing({{7, 3}, {9, -1}, {7, 0}});
  struct Case {
    int64_t second;
    int64_t secondAt;
  } cases[] = {{112, 112}, {113, 110}};
  for (const auto& c : cases) {
    TArrayEventi track = {Ev(0, 0x90, 0, 60, 100, 0), Ev(100, 0x80, 0, 60, 0, 1),
                          Ev(c.second, 0x90, 0, 60, 100, 2), Ev(c.second + 50, 0x80, 0, 60, 0, 3)};
    Groove(track, Facts({0}), seed);
    std::map<int32_t, int64_t> at;
    for (const auto& e : track) at[e.Order] = e.Tick;
    EXPECT_EQ(at[0], 0);
    EXPECT_EQ(at[2], c.secondAt) << c.second;
    EXPECT_EQ(at[3], c.secondAt + 50) << c.second;
  }
}

TEST(Groove, EveryStrikeOfAKeyMovesItsOwnNoteOff) {
  // Both strikes drawn 3 ms (3 ticks) late.
  const uint32_t seed = SeedDrawing({{7, 6}, {9, -1}, {7, 6}, {9, -1}});
  struct Case {
    const char* name;
    int64_t on[2], off[2];
  } cases[] = {
      {"struck together", {480, 480}, {482, 482}},
      {"the second before the first ends", {0, 10}, {100, 110}},
  };
  for (const auto& c : cases) {
    TArrayEventi track = {Ev(c.on[0], 0x90, 0, 60, 100, 0), Ev(c.on[1], 0x90, 0, 60, 100, 1),
                          Ev(c.off[0], 0x80, 0, 60, 0, 2), Ev(c.off[1], 0x80, 0, 60, 0, 3)};
    Groove(track, Facts({0}), seed);
    std::map<int32_t, int64_t> at;
    for (const auto& e : track) at[e.Order] = e.Tick;
    EXPECT_EQ(at[0], c.on[0] + 3) << c.name;
    EXPECT_EQ(at[1], c.on[1] + 3) << c.name;
    EXPECT_EQ(at[2], c.off[0] + 3) << c.name;
    EXPECT_EQ(at[3], c.off[1] + 3) << c.name;
    EXPECT_EQ(SoundingAtEnd({track}), 0) << c.name;
  }
}

// ---- The file pass ----

TEST(Groove, FilePassDrawsInOrderAndNamesItsOutput) {
  TempDir dir;
  TrackBuilder melody = Notes(0, 60, 16, {100});
  TrackBuilder kick = Notes(9, 36, 16, {90});
  TrackBuilder hat = Notes(9, 42, 5, {80});  // not mechanical: no draws
  auto in = WriteFixture(dir.File("in.mid"), BuildSmf({melody, kick, hat}));
  SetRandomSeed(2024);
  std::string out;
  ASSERT_TRUE(ApplyGroove(in, out));
  const int afterPass = Random(1000000);

  // 16 melodic notes draw twice, 16 kicks once, then the name's draw.
  SetRandomSeed(2024);
  for (int k = 0; k < 16 * 2 + 16; ++k) Random(9);
  const int nameDraw = Random(100000);
  EXPECT_EQ(Random(1000000), afterPass);
  EXPECT_EQ(out.rfind(PrivateTempFolder() + "groove_", 0), 0u);
  EXPECT_TRUE(EndsWith(out, "_" + std::to_string(nameDraw) + ".mid")) << out;

  auto tracks = Tracks(out);
  ASSERT_EQ(tracks.size(), 3u);
  auto hatBefore = ParseBody(hat.Body());
  EXPECT_EQ(Describe(tracks[2]), Describe(hatBefore));
  int changed = 0;
  for (const auto& e : tracks[0]) changed += IsNoteOn(e) && e.Data2 != 100;
  EXPECT_GT(changed, 8);
  DeleteFileIfExists(out);
}

TEST(Groove, SongWithoutMechanicalPartsIsWrittenUnchangedAndAnswersTrue) {
  TempDir dir;
  TrackBuilder t = Notes(0, 60, 16, {60, 70, 80, 90});
  t.EndOfTrack(0);
  TrackBuilder named;
  named.TrackName(0, "x").EndOfTrack(0);
  // The header is copied as it stands, division 0 included.
  const Bytes song = BuildSmf({t, named}, {1, 0});
  auto in = WriteFixture(dir.File("plain.mid"), song);
  std::string out;
  ASSERT_TRUE(ApplyGroove(in, out));
  EXPECT_EQ(ReadBytes(out), song);
  DeleteFileIfExists(out);
}

TEST(Groove, BrokenFilesFailAndLeaveNothing) {
  TempDir dir;
  TrackBuilder t = Notes(0, 60, 16, {100});
  const Bytes good = BuildSmf({t});
  Bytes notMthd = good;
  notMthd[0] = 'X';
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"short header", Bytes(good.begin(), good.begin() + 13)},
      {"not MThd", notMthd},
      {"declared track missing", BuildSmf({t}, {1, 480, 2})},
      {"chunk header cut", Bytes(good.begin(), good.begin() + 20)},
  };
  const auto before = PrivateFiles();
  for (const auto& c : cases) {
    auto in = WriteFixture(dir.File("broken.mid"), c.bytes);
    std::string out = "x";
    EXPECT_FALSE(ApplyGroove(in, out)) << c.name;
    EXPECT_EQ(out, "") << c.name;
  }
  std::string out;
  EXPECT_FALSE(ApplyGroove(dir.File("missing.mid"), out));
  EXPECT_EQ(PrivateFiles(), before);

  // A chunk of another type is not a track: stepped over before the track.
  Bytes odd = good;
  const Bytes junk = {'X', 'T', 'r', 'k', 0, 0, 0, 2, 1, 2};
  odd.insert(odd.begin() + 14, junk.begin(), junk.end());
  auto in = WriteFixture(dir.File("odd.mid"), odd);
  ASSERT_TRUE(ApplyGroove(in, out));
  DeleteFileIfExists(out);
}

TEST(Groove, SameSongTwiceInOneMillisecondGetsTwoFiles) {
  // The name draw repeats with the seed; an existing output is never reused.
  TempDir dir;
  auto in = WriteFixture(dir.File("in.mid"), BuildSmf({Notes(0, 60, 2, {100})}));
  std::vector<std::string> outs;
  for (int k = 0; k < 20; ++k) {
    SeedSongRandom(in, 99);
    std::string out;
    ASSERT_TRUE(ApplyGroove(in, out)) << k;
    outs.push_back(out);
  }
  auto sorted = outs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const auto& o : outs) DeleteFileIfExists(o);
}

TEST(Groove, PipelineGroovesWithTheSongsSeed) {
  TempDir a, b;
  TrackBuilder melody = Notes(0, 60, 16, {100});
  melody.EndOfTrack(0);
  const Bytes song = BuildSmf({melody});
  auto inA = WriteFixture(a.File("Volare.kar"), song);
  auto inB = WriteFixture(b.File("Volare.kar"), song);
  TMidiFixOptions opts;
  opts.Rearrange = true;
  opts.Groove = true;
  std::string outA, outB;
  ASSERT_TRUE(MidiFix(inA, inA, opts, outA));
  ASSERT_TRUE(MidiFix(inB, inB, opts, outB));
  EXPECT_EQ(ExtractFileName(outA).rfind("groove_", 0), 0u);
  EXPECT_NE(ReadBytes(outA), song);
  EXPECT_EQ(ReadBytes(outA), ReadBytes(outB));

  // The pass itself, seeded as the pipeline seeds it, gives the same file.
  SeedSongRandom("/elsewhere/Volare.kar", 99);
  std::string direct;
  ASSERT_TRUE(ApplyGroove(inA, direct));
  EXPECT_EQ(ReadBytes(direct), ReadBytes(outA));

  opts.Groove = false;
  std::string none;
  EXPECT_FALSE(MidiFix(inA, inA, opts, none));
  for (const auto& o : {outA, outB, direct}) DeleteFileIfExists(o);
}
