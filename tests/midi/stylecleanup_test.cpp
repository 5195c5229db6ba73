/*
 * These tests pin the clean-up that CleanStyledMidi makes on a song: which notes it drops, lowers,
 * lengthens or moves, and the Italian report it gives. Most of them build tracks in memory and
 * pass them to Clean, which writes a fixture, runs the pass, reads the result back and deletes it.
 * Cases sit on both sides of a limit, so a threshold that moves by one step shows. Where one rule
 * is under test, the velocities, lengths and programs are chosen to keep the other rules quiet.
 * The last test goes through MidiFix to check when the clean-up runs at all.
 */
#include <gtest/gtest.h>

#include "midi/stylecleanup.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;

// When ok is false the other fields are empty. The events are filled only if the output reads back
// as exactly one track.
struct Cleaned {
  bool ok = false;
  std::string report;
  Bytes bytes;             // the output file
  TArrayEventi events;     // its one track
};

Cleaned Clean(const std::vector<TrackBuilder>& tracks, SmfOptions opt = {}) {
  TempDir dir;
  auto in = WriteFixture(dir.File("in.mid"), BuildSmf(tracks, opt));
  // Taken before the call, so that a failed run can be shown to leave no file behind in the
  // private folder.
  const auto before = PrivateFiles();
  Cleaned c;
  // Both strings start with a wrong value, so the checks below prove that a false answer clears
  // them and does not merely leave them alone.
  std::string out = "stale";
  c.report = "stale";
  c.ok = CleanStyledMidi(in, out, c.report);
  if (!c.ok) {
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(c.report.empty());
    EXPECT_EQ(PrivateFiles(), before);
    return c;
  }
  EXPECT_NE(out.find("pulito_"), std::string::npos);
  c.bytes = ReadBytes(out);
  auto t = Tracks(out);
  EXPECT_EQ(t.size(), 1u);
  if (t.size() == 1) c.events = t[0];
  // The output lies outside dir, so it is not removed with it; delete it only after both reads
  // above.
  DeleteFileIfExists(out);
  return c;
}

// n notes of a beat's length (so no guitar note is too short) on ch.
void AddNotes(TrackBuilder& t, int ch, int note, int n, int vel, uint32_t length = 480) {
  // Times are deltas, so each note starts on the tick where the one before it ends, with the
  // note-off first. The strikes of the key therefore never overlap.
  for (int k = 0; k < n; ++k) t.NoteOn(0, ch, note, vel).NoteOff(length, ch, note);
}

// One track holding one instrument. The notes last 480 ticks each, long enough to stay clear of
// the rules on short notes.
TrackBuilder Part(int ch, int program, int notes, int vel, int note = 64) {
  TrackBuilder t;
  t.Program(0, ch, program);
  AddNotes(t, ch, note, notes, vel);
  t.EndOfTrack(0);
  return t;
}

Lines ChannelLines(const TArrayEventi& track, int ch) {
  Lines out;
  for (const auto& e : track)
    if (IsChannelMessage(e) && e.Channel == ch) out.push_back(Describe(e));
  return out;
}

}  // namespace

// A channel is silent from ten notes on with a mean velocity below 5: nine notes at 4 are too few,
// and ten at exactly 5 are too loud. The drum channel is left alone even at 4. The report numbers
// channels from 1, so channel 2 appears as 3.
TEST(StyleCleanup, SilentChannels) {
  struct Case {
    const char* name;
    int channel, notes, velocity;
    bool muted;
  } cases[] = {
      {"ten notes at 4", 2, 10, 4, true},
      {"nine notes at 4", 2, 9, 4, false},
      {"mean velocity 5", 2, 10, 5, false},
      {"drum channel", 9, 10, 4, false},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    t.Program(0, c.channel, 0).Control(0, c.channel, 7, 100);
    AddNotes(t, c.channel, 60, c.notes, c.velocity);
    t.EndOfTrack(0);
    auto r = Clean({t});
    EXPECT_EQ(r.ok, c.muted) << c.name;
    if (!r.ok) continue;
    EXPECT_EQ(r.report, "Pulizia: tolto il canale 3 (muto nel MIDI originale, velocity media "
                        "< 5).\n");
    // Its notes go; program and controllers stay.
    EXPECT_EQ(ChannelLines(r.events, c.channel), (Lines{"0 C2 0 0", "0 B2 7 100"}));
  }
}

// The share is taken against the main guitar's 200 notes: 29 / 200 = 14.5 % is muted, 30 / 200 =
// 15 % is not. Ten notes are only 5 %, but with the same program the channel is kept as a shadow.
TEST(StyleCleanup, BackgroundGuitarAgainstTheMainOne) {
  struct Case {
    const char* name;
    int program, notes;
    bool muted;
  } cases[] = {
      {"29 notes: 14.5 %", 29, 29, true},
      {"30 notes: exactly 15 %", 29, 30, false},
      {"same sound as the main guitar", 27, 10, false},
  };
  for (const auto& c : cases) {
    auto r = Clean({Part(0, 27, 200, 90), Part(1, c.program, c.notes, 90)});
    if (c.program == 27) {
      // Not a background guitar, but a shadow of the main one.
      ASSERT_TRUE(r.ok) << c.name;
      EXPECT_EQ(r.report, "Pulizia: chitarra del canale 2 affianca quella del canale 1 (stesso "
                          "strumento): fa da ombra, volume al 60%.\n");
      // 60 % of 90 is 54.
      EXPECT_EQ(Velocities(r.events, 1), std::vector<int>(size_t(c.notes), 54));
      continue;
    }
    EXPECT_EQ(r.ok, c.muted) << c.name;
    if (!r.ok) continue;
    EXPECT_EQ(r.report, "Pulizia: tolta la chitarra di contorno del canale 2 (pochi accenti, in "
                        "conflitto con l'accompagnamento).\n");
    EXPECT_EQ(ChannelLines(r.events, 1), Lines{"0 C1 29 0"});
    EXPECT_EQ(Velocities(r.events, 0).size(), 200u);
  }
}

TEST(StyleCleanup, ShadowGuitarsAreLoweredOnce) {
  TrackBuilder quiet;
  quiet.Program(0, 5, 25);
  // These four and the 46 below make 50 notes, the same count as channel 2, which sets up the tie.
  for (int v : {101, 1, 45, 90}) AddNotes(quiet, 5, 64, 1, v);
  AddNotes(quiet, 5, 64, 46, 100);
  quiet.EndOfTrack(0);
  auto r = Clean({Part(2, 25, 50, 100), quiet, Part(7, 25, 30, 100)});
  ASSERT_TRUE(r.ok);
  // Channels 2 and 5 (numbers 3 and 6) are equal: the higher one shadows.
  // Channel 7 shadows channel 2, the first it meets, and is lowered once.
  EXPECT_EQ(r.report,
            "Pulizia: chitarra del canale 6 affianca quella del canale 3 (stesso strumento): fa "
            "da ombra, volume al 60%.\n"
            "Pulizia: chitarra del canale 8 affianca quella del canale 3 (stesso strumento): fa "
            "da ombra, volume al 60%.\n");
  auto v5 = Velocities(r.events, 5);
  ASSERT_EQ(v5.size(), 50u);
  // Results are rounded to the nearest: 101 gives 60.6 and so 61, and 1 gives 0.6 and stays 1. A
  // velocity of 0 would turn the note-on into a note-off.
  EXPECT_EQ(std::vector<int>(v5.begin(), v5.begin() + 5), (std::vector<int>{61, 1, 27, 54, 60}));
  EXPECT_EQ(Velocities(r.events, 2), std::vector<int>(50, 100));
  // Lowered twice, 100 would end at 36.
  EXPECT_EQ(Velocities(r.events, 7), std::vector<int>(30, 60));
}

// The minimum is 180 ms. At 500000 microseconds a beat and 480 ticks a beat that is 180 / 500 x
// 480 = 172.8 ticks, rounded to 173; at 250000 it is 345.6, so 346. A file without a tempo is
// taken at 120 bpm. The new end stops one tick before the key's next note-on: with length 50 and
// gap 50 that is at 100, so the note ends at 99.
TEST(StyleCleanup, ShortNotesLengthened) {
  struct Case {
    const char* name;
    int channel, program;
    uint32_t tempo;  // 0: no tempo event
    uint32_t length, gapToNext;
    int64_t expectedOff;  // of the first note, which starts at 0
  } cases[] = {
      {"guitar at 120 bpm: 172.8 ticks", 0, 25, 500000, 50, 400, 173},
      {"next note-on earlier", 0, 25, 500000, 50, 50, 99},
      {"no tempo event", 0, 25, 0, 50, 400, 173},
      {"faster tempo: 345.6 ticks", 0, 25, 250000, 50, 400, 346},
      {"long enough already", 0, 25, 500000, 200, 400, 200},
      {"first guitar", 0, 24, 500000, 50, 400, 173},
      {"strings", 0, 40, 500000, 50, 400, 173},
      {"last pad", 0, 95, 500000, 50, 400, 173},
      {"piano", 0, 0, 500000, 50, 400, 50},
      {"bass", 0, 33, 500000, 50, 400, 50},
      {"sound effects", 0, 96, 500000, 50, 400, 50},
      {"choir is not lengthened", 0, 53, 500000, 50, 400, 50},
      {"drum channel", 9, 25, 500000, 50, 400, 50},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    if (c.tempo) t.Tempo(0, c.tempo);
    t.Program(0, c.channel, c.program);
    t.NoteOn(0, c.channel, 64, 80).NoteOff(c.length, c.channel, 64);
    // The gap counts from the first note-off. This second note lasts 400 ticks, more than either
    // minimum, so the report counts one note.
    t.NoteOn(c.gapToNext, c.channel, 64, 80).NoteOff(400, c.channel, 64).EndOfTrack(0);
    auto r = Clean({t});
    // With nothing to lengthen the pass has no change to make and answers false.
    const bool changes = c.expectedOff != c.length;
    ASSERT_EQ(r.ok, changes) << c.name;
    if (!changes) continue;
    EXPECT_EQ(r.report, "Pulizia: allungate 1 note troppo corte (minimo 180 ms) di chitarre, "
                        "archi, cori e fiati.\n")
        << c.name;
    int64_t off = -1;
    for (const auto& e : r.events)
      if (IsNoteOff(e) && off < 0) off = e.Tick;
    EXPECT_EQ(off, c.expectedOff) << c.name;
  }
}

// Moving the one note-off from 60 to 223 gives the second strike its 173 ticks and the first one
// 223, and the report counts a single note. The note-off at 300 stays where it is.
TEST(StyleCleanup, LengthsAreJudgedAsHeard) {
  // Strings, key 60, 480 a beat at 120 bpm (180 ms: 173 ticks). The
  // synthesiser ends every strike of a key at the key's next note-off.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, bool>> in;  // tick, note-on
    Lines expected;
  } cases[] = {
      // Struck at 0 and 50, note-offs at 60 and 300: the second strike is
      // heard for 10 ticks, and its note-off moves to 50 + 173.
      {"struck again before the first note-off",
       {{0, true}, {50, true}, {60, false}, {300, false}},
       {"0 90 60 80", "50 90 60 80", "223 80 60 0", "300 80 60 0"}},
      // A second note-off of the key would still cut the note at 40.
      {"two note-offs",
       {{0, true}, {20, false}, {40, false}},
       {"0 90 60 80", "173 80 60 0", "173 80 60 0"}},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    t.Tempo(0, 500000).Program(0, 0, 40);
    uint32_t now = 0;
    // The cases give absolute ticks but the builder takes deltas, so now must advance after
    // note-ons and note-offs alike.
    for (auto [tick, on] : c.in) {
      if (on) t.NoteOn(tick - now, 0, 60, 80);
      else t.NoteOff(tick - now, 0, 60);
      now = tick;
    }
    t.EndOfTrack(0);
    auto r = Clean({t});
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.report, "Pulizia: allungate 1 note troppo corte (minimo 180 ms) di chitarre, "
                        "archi, cori e fiati.\n")
        << c.name;
    Lines notes;
    for (const auto& e : r.events)
      if (IsNoteOn(e) || IsNoteOff(e)) notes.push_back(Describe(e));
    EXPECT_EQ(notes, c.expected) << c.name;
  }
}

TEST(StyleCleanup, TempoInForceAtTheNote) {
  TrackBuilder t;
  // A tempo with a 2-byte payload does not count, nor does a tempo of 0
  // (the tempo before it stands); the last tempo at or before the note-on
  // rules.
  t.Tempo(0, 250000).Meta(0, 0x51, std::string{1, 0}).Program(0, 0, 25);
  t.NoteOn(0, 0, 60, 80).NoteOff(10, 0, 60);             // 346
  t.Tempo(990, 0).NoteOn(0, 0, 62, 80).NoteOff(10, 0, 62);  // 346 (still 250000)
  t.Tempo(990, 1000000).NoteOn(0, 0, 64, 80).NoteOff(10, 0, 64).EndOfTrack(0);  // 86.4
  auto r = Clean({t});
  ASSERT_TRUE(r.ok);
  // The third note shows the rounding going down: at 1000000 a beat, 180 / 1000 x 480 = 86.4, so
  // it ends at 2086. Its tempo event sits on the same tick as the note-on and already counts.
  EXPECT_EQ(ChannelLines(r.events, 0), (Lines{"0 C0 25 0", "0 90 60 80", "346 80 60 0",
                                              "1000 90 62 80", "1346 80 62 0", "2000 90 64 80",
                                              "2086 80 64 0"}));
}

// At the default tempo 260 ms are 249.6 ticks, so 240 falls short and 250 does not. The eight long
// notes bring the channel to ten, the number from which it is treated as a choir.
TEST(StyleCleanup, ShortChoirNotesDropped) {
  TrackBuilder t;
  t.Program(0, 4, 52);
  t.NoteOn(0, 4, 60, 80).NoteOff(240, 4, 60);  // below 250 ticks: dropped
  t.NoteOn(0, 4, 62, 80).NoteOff(250, 4, 62);  // 250: stays
  AddNotes(t, 4, 64, 8, 80);
  t.EndOfTrack(0);
  auto r = Clean({t});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.report, "Pulizia: tolte 1 note brevi dei cori (sotto 260 ms: passaggi da "
                      "tastiera, non cantabili).\n");
  auto lines = ChannelLines(r.events, 4);
  ASSERT_GE(lines.size(), 3u);
  // Dropping the first note does not pull the rest forward: the second still starts at tick 240.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"0 C4 52 0", "240 94 62 80", "490 84 62 0"}));

  // Nine notes are no choir: nothing is dropped.
  TrackBuilder few;
  few.Program(0, 4, 52).NoteOn(0, 4, 60, 80).NoteOff(240, 4, 60);
  AddNotes(few, 4, 64, 8, 80);
  few.EndOfTrack(0);
  EXPECT_FALSE(Clean({few}).ok);
}

TEST(StyleCleanup, ChoirStrikesOfOneKeyAtOneTickAreDroppedTogether) {
  // Each strike ends at its own note-off, so both short strikes go.
  TrackBuilder t;
  t.Program(0, 4, 52);
  t.NoteOn(0, 4, 60, 80).NoteOn(0, 4, 60, 80).NoteOff(240, 4, 60).NoteOff(0, 4, 60);
  AddNotes(t, 4, 64, 8, 80);
  t.EndOfTrack(0);
  auto r = Clean({t});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.report, "Pulizia: tolte 2 note brevi dei cori (sotto 260 ms: passaggi da "
                      "tastiera, non cantabili).\n");
  // The note-offs must go along with their strikes, so no event of key 60 may remain.
  for (const auto& e : r.events) EXPECT_FALSE((IsNoteOn(e) || IsNoteOff(e)) && e.Data1 == 60);
}

// Ten notes of one velocity are flat; 100 is loud enough to be lowered, to 75, and 99 is not.
TEST(StyleCleanup, LoudFlatChoirLowered) {
  for (int velocity : {100, 99}) {
    auto r = Clean({Part(3, 54, 10, velocity)});
    ASSERT_EQ(r.ok, velocity == 100) << velocity;
    if (!r.ok) continue;
    EXPECT_EQ(r.report, "Pulizia: coro del canale 4 con velocity piatta e alta: volume al 75%.\n");
    EXPECT_EQ(Velocities(r.events, 3), std::vector<int>(10, 75));
  }
}

// The four events in the report are the two pedal messages and the note-on and note-off of key 84,
// which moves to 72. Key 79 is the highest that stays.
TEST(StyleCleanup, ChoirLeavesThePedalAndTheTopRegister) {
  TrackBuilder t;
  t.Program(0, 6, 53).Control(0, 6, 64, 127);
  t.NoteOn(0, 6, 84, 80).NoteOff(480, 6, 84).NoteOn(0, 6, 79, 80).NoteOff(480, 6, 79);
  AddNotes(t, 6, 60, 8, 80);
  t.Control(0, 6, 64, 0).Control(0, 2, 64, 127).EndOfTrack(0);
  auto r = Clean({t});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.report, "Pulizia: cori senza pedale di sustain e note acute oltre il Sol5 "
                      "riportate un'ottava sotto (4 eventi).\n");
  auto lines = ChannelLines(r.events, 6);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 5),
            (Lines{"0 C6 53 0", "0 96 72 80", "480 86 72 0", "480 96 79 80", "960 86 79 0"}));
  // Describe writes the controller number after the status, so this pattern finds a pedal message
  // of channel 6 whatever its value.
  for (const auto& l : lines) EXPECT_EQ(l.find(" B6 64 "), std::string::npos) << l;
  // Other channels keep their pedal.
  EXPECT_EQ(ChannelLines(r.events, 2), Lines{"4800 B2 64 127"});
}

// A lone guitar has no main one to be measured against, and the choir's notes are long, below
// velocity 100, low enough and without pedal.
TEST(StyleCleanup, NothingToChange) {
  TrackBuilder t;
  t.Tempo(0, 500000).Program(0, 0, 25);
  AddNotes(t, 0, 64, 20, 90);
  t.Program(0, 1, 52);
  AddNotes(t, 1, 60, 20, 90);
  t.EndOfTrack(0);
  EXPECT_FALSE(Clean({t}).ok);

  TempDir dir;
  std::string out = "stale", report = "stale";
  EXPECT_FALSE(CleanStyledMidi(dir.File("missing.mid"), out, report));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(report.empty());
  // Only the first four bytes are wrong: the rest is a valid header for format 0, one track and
  // 480 ticks a beat.
  auto bad = WriteFixture(dir.File("bad.mid"), Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1,
                                                     1, 0xE0});
  EXPECT_FALSE(CleanStyledMidi(bad, out, report));
}

// At equal ticks the events keep the order of their tracks: conductor, guitars, then the silent
// channel's program. The division of 96 is carried over. The end-of-track moves to the last event
// left, at 960, although the conductor ended at 5000 and the guitars at 1060.
TEST(StyleCleanup, SeveralTracksBecomeOneFormat0Track) {
  TrackBuilder conductor, guitars, silent;
  conductor.Tempo(0, 500000).TrackName(0, "Titolo").EndOfTrack(5000);
  guitars.Program(0, 0, 25);
  AddNotes(guitars, 0, 64, 2, 90);
  guitars.EndOfTrack(100);
  silent.Program(0, 2, 0);
  AddNotes(silent, 2, 60, 10, 2, 96);
  silent.EndOfTrack(0);
  SmfOptions opt;
  opt.division = 96;
  auto r = Clean({conductor, guitars, silent}, opt);
  ASSERT_TRUE(r.ok);
  ASSERT_GE(r.bytes.size(), 14u);
  EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.begin() + 14),
            (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}));
  EXPECT_EQ(Describe(r.events),
            (Lines{"0 meta 81 7 161 32", "0 meta 3 84 105 116 111 108 111", "0 C0 25 0",
                   "0 90 64 90", "0 C2 0 0", "480 80 64 0", "480 90 64 90", "960 80 64 0",
                   "960 meta 47"}));
}

TEST(StyleCleanup, RunsAfterTheStylePassWhenInstrumentsAreKept) {
  TrackBuilder t;
  t.Program(0, 1, 38).Program(0, 2, 0);
  AddNotes(t, 1, 36, 4, 100);
  AddNotes(t, 2, 60, 10, 3);
  t.EndOfTrack(0);
  TempDir dir;
  // The empty second track makes the outcome visible in the track count: the clean-up merges to
  // one, while the style pass alone leaves two.
  auto in = WriteFixture(dir.File("song.mid"), BuildSmf({t, TrackBuilder().EndOfTrack(0)}));
  struct Case {
    bool keep;
    bool cleaned;
  } cases[] = {{true, true}, {false, false}};
  // Channel 2 has ten notes at velocity 3, enough to count as silent, so its notes vanish only
  // when the clean-up runs. MidiFix must answer true in both cases.
  for (const auto& c : cases) {
    TMidiFixOptions o;
    o.MidiStyle = 3;
    o.MidiKeepInstr = c.keep;
    std::string out;
    ASSERT_TRUE(MidiFix(in, in, o, out));
    auto tracks = Tracks(out);
    // Cleaned: one track, the silent channel's notes gone.
    ASSERT_EQ(tracks.size(), c.cleaned ? 1u : 2u) << c.keep;
    EXPECT_EQ(Velocities(tracks[0], 2).size(), c.cleaned ? 0u : 10u) << c.keep;
    DeleteFileIfExists(out);
  }
}
