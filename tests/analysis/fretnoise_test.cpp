// Guitar fret noise: removing the fret-noise notes a song has, and placing
// new ones before the slides, position shifts and chord shifts of its
// guitars, on a channel of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "analysis/fretnoise.h"
#include "common/files.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"
#include "tests/support/timedsong.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;

// A guitar's program, volume, expression and pan at tick 0.
Events Guitar(int ch, int program = 25, int cc7 = 100, int cc11 = 127, int pan = 64) {
  // Program 25 is a steel guitar in General MIDI, counted from 0. The tests change one argument at
  // a time, so an expected velocity of 100 stands for these defaults.
  return {Pc(0, ch, program), Cc(0, ch, 7, cc7), Cc(0, ch, 11, cc11), Cc(0, ch, 10, pan)};
}
// Controller 65 is the portamento switch and controller 5 its time. Both are sent because a slide
// needs both: the cases below get no noise with the switch at 63 or with the time left at 0.
Events Portamento(int ch) { return {Cc(0, ch, 65, 127), Cc(0, ch, 5, 20)}; }

// Notes played legato: each lasts until `overlap` ticks after the next
// one starts; the last lasts 240 ticks.
Events Legato(int ch, const std::vector<std::pair<int64_t, int>>& notes, int vel = 100,
              int64_t overlap = 20) {
  Events ev;
  for (size_t k = 0; k < notes.size(); ++k) {
    // With notes at 0 and 480 and the default overlap, the first ends at 500 and the last at 480 +
    // 240 = 720.
    const int64_t end = k + 1 < notes.size() ? notes[k + 1].first + overlap : notes[k].first + 240;
    ev.push_back(On(notes[k].first, ch, notes[k].second, vel));
    // The list is not in tick order: the note-off at 500 is pushed before the note-on at 480.
    // Whatever writes the track has to order the events by tick.
    ev.push_back(Off(end, ch, notes[k].second));
  }
  return ev;
}

// Note 60 from `first` to `firstEnd`, then `second` at `at` for 240 ticks.
Events Pair(int second, int64_t at = 480, int64_t firstEnd = 500, int vel = 100, int ch = 0) {
  // By default the first note ends at 500, 20 ticks after the second starts. A `firstEnd` below
  // `at` makes a rest instead: 360 with `at` 480 leaves 120 ticks, a sixteenth at 480 ticks a
  // beat.
  return {On(0, ch, 60, vel), Off(firstEnd, ch, 60), On(at, ch, second, vel),
          Off(at + 240, ch, second)};
}

// Chords of `length` ticks, one at each tick given.
Events ChordRun(int ch, const std::vector<std::pair<int64_t, std::vector<int>>>& chords,
                int64_t length = 480) {
  Events ev;
  for (const auto& [tick, notes] : chords) {
    // All the notes of a chord start before any of them is released, so the list holds whole
    // chords one after the other. With the default length, chords 480 ticks apart touch without a
    // rest.
    for (int n : notes) ev.push_back(On(tick, ch, n));
    for (int n : notes) ev.push_back(Off(tick + length, ch, n));
  }
  return ev;
}

// ---- Running the passes ----

struct Added {
  // The numbers start at -2, which is neither the channel -1 nor the count 0 expected when nothing
  // is added, so an output the function leaves untouched shows up as a failure.
  int32_t result = -2;
  int32_t channel = -2;
  int32_t added = -2;
  std::string report;
  bool written = false;
  Bytes bytes;
  TTracceMidi tracks;   // the output's tracks
  TArrayEventi events;  // and its events in file order
};

// Writes the song to a temporary directory, runs the pass on it and reads the output back in three
// forms. All of it is copied into the result before `dir` goes out of scope, so the callers never
// touch the files. Bit n of `mute` stands for channel n.
Added RunAdd(const Bytes& song, uint16_t mute = 0) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), song);
  const std::string out = dir.File("out.mid");
  Added a;
  a.result = AggiungiRumoreCorde(in, out, a.channel, a.added, a.report, false, mute);
  a.written = FileExists(out);
  // Without an output file the bytes, tracks and events stay empty, so `Noises` gives an empty
  // list and a refused song can be compared with `{}`.
  if (a.written) {
    a.bytes = ReadBytes(out);
    a.tracks = Tracks(out);
    uint16_t division = 0;
    ReadMidiFileEvents(out, division, a.events);
  }
  return a;
}

// The noises of a result as "start velocity": one line per fret-noise note.
Lines Noises(const Added& a) {
  // This counts on the chosen channel having had no notes in the source: every note-on found there
  // is taken for a noise.
  Lines l;
  for (const TEventoMidi& e : a.events)
    if (IsNoteOn(e) && e.Channel == a.channel)
      l.push_back(std::to_string(e.Tick) + " " + std::to_string(e.Data2));
  return l;
}

// The pans the noises are given, in order.
std::vector<int> NoisePans(const Added& a) {
  // The tick test leaves out the centre pan that the new part's set-up sends at tick 0. The pans
  // that remain are those sent just before each noise, copied from the guitar that slides.
  std::vector<int> pans;
  for (const TEventoMidi& e : a.events)
    if (e.Channel == a.channel && e.Tick > 0 && IsControlChange(e, 10) && IsChannelMessage(e))
      pans.push_back(e.Data2);
  return pans;
}

// The counts go in the order explicit slides, melodic shifts, chord changes. The bass steps are
// fixed at 0, so each comparison also checks that none were reported.
std::string Report(int slides, int shifts, int chords) {
  return std::to_string(slides) + " espliciti, " + std::to_string(shifts) +
         " spostamenti melodici, " + std::to_string(chords) + " cambi di accordo, 0 passi di basso";
}

// The bytes are taken by value, so one good song can serve several spoilt headers. The offsets
// used are 7 for the low byte of the header length, 9 for the low byte of the format and 12 for
// the high byte of the division.
Bytes WithHeaderByte(Bytes b, size_t at, uint8_t value) {
  b[at] = value;
  return b;
}

}  // namespace

// ---- Which notes get a noise ----

struct NoiseCase {
  // `mute` comes last and has a default, so that a case names it only when it mutes something.
  const char* name;
  Events song;
  Lines noises;  // "start velocity"
  uint16_t mute = 0;
};

TEST(FretNoise, SlidesGetAFullNoiseOnlyWhenEveryConditionHolds) {
  const Events g = Guitar(0) + Portamento(0);
  // At 480 ticks a beat a noise leads its note by 48 ticks, but by no more than half the gap since
  // the previous note: a slide at 480 gives 432, one at 80 gives 40, one at 60 gives 30, and one
  // at 59 gives nothing. The velocity follows the note's, scaled by volume, expression and
  // program: 100 × 50/100 × 100/127 is 39, a nylon guitar gives 70, and the loudest case stops at
  // 110.
  const std::vector<NoiseCase> cases = {
      {"step of 2 with portamento", g + Pair(62), {"432 100"}},
      {"step of 12 downwards", g + Pair(48), {"432 100"}},
      {"a semitone", g + Pair(61), {}},
      {"13 semitones after a single note", g + Pair(73), {}},
      {"no portamento", Guitar(0) + Pair(62), {}},
      {"portamento switch below 64", Guitar(0) + Events{Cc(0, 0, 65, 63), Cc(0, 0, 5, 20)} + Pair(62), {}},
      {"portamento time 0", Guitar(0) + Events{Cc(0, 0, 65, 64)} + Pair(62), {}},
      {"fine portamento time only", Guitar(0) + Events{Cc(0, 0, 65, 64), Cc(0, 0, 37, 1)} + Pair(62),
       {"432 100"}},
      {"reset controllers", g + Events{Cc(300, 0, 121, 0)} + Pair(62), {}},
      {"portamento-control note of the last note, half a beat before",
       Guitar(0) + Events{Cc(240, 0, 84, 60)} + Pair(62), {"432 100"}},
      {"portamento-control note too early", Guitar(0) + Events{Cc(239, 0, 84, 60)} + Pair(62), {}},
      {"portamento-control note of another note", Guitar(0) + Events{Cc(300, 0, 84, 61)} + Pair(62),
       {}},
      {"after a rest of a sixteenth", g + Pair(62, 480, 360), {"432 100"}},
      {"after a longer rest", g + Pair(62, 480, 359), {}},
      {"all notes off between", g + Events{Cc(470, 0, 123, 0)} + Pair(62), {}},
      {"velocity 10", g + Pair(62, 480, 500, 10), {}},
      {"velocity 11", g + Pair(62, 480, 500, 11), {"432 11"}},
      {"a 32nd after the previous note", g + Pair(62, 60, 80), {"30 100"}},
      {"less than a 32nd after", g + Pair(62, 59, 80), {}},
      {"lead of half the gap", g + Pair(62, 80, 100), {"40 100"}},
      {"nylon guitar", Guitar(0, 24) + Portamento(0) + Pair(62), {"432 70"}},
      {"clean electric", Guitar(0, 27) + Portamento(0) + Pair(62), {"432 100"}},
      {"muted electric", Guitar(0, 28) + Portamento(0) + Pair(62), {"432 50"}},
      {"acoustic bass", Guitar(0, 32) + Portamento(0) + Pair(62), {}},
      {"distortion guitar", Guitar(0, 30) + Portamento(0) + Pair(62), {}},
      {"piano", Guitar(0, 0) + Portamento(0) + Pair(62), {}},
      {"loudest", Guitar(0, 25, 127, 127) + Portamento(0) + Pair(62, 480, 500, 127), {"432 110"}},
      {"volume and expression scale", Guitar(0, 25, 50, 100) + Portamento(0) + Pair(62),
       {"432 39"}},
      {"volume 0", Guitar(0, 25, 0) + Portamento(0) + Pair(62), {}},
      {"expression 0", Guitar(0, 25, 100, 0) + Portamento(0) + Pair(62), {}},
      {"program changed before the note", g + Events{Pc(300, 0, 26)} + Pair(62), {}},
      {"the same program again", g + Events{Pc(300, 0, 25)} + Pair(62), {"432 100"}},
      {"muted channel", g + Pair(62), {}, 0x0001},
      {"another channel muted", g + Pair(62), {"432 100"}, 0x0002},
      {"drum channel", Guitar(9) + Portamento(9) + Pair(62, 480, 500, 100, 9), {}},
  };
  for (const NoiseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Added a = RunAdd(Song({c.song}), c.mute);
    EXPECT_EQ(Noises(a), c.noises);
    // An empty list means more than silence: a song without candidates must also give its own
    // result code and report, and leave no file behind.
    if (c.noises.empty()) {
      EXPECT_EQ(a.result, kRumoreNiente);
      EXPECT_EQ(a.report, "no_slide_or_position_change");
      EXPECT_FALSE(a.written);
    } else {
      EXPECT_EQ(a.result, kRumoreScritto);
      // The count and the report are fixed at one slide because no case lists more than one noise.
      // A case with two would need its own expectations here.
      EXPECT_EQ(a.added, 1);
      EXPECT_EQ(a.report, Report(1, 0, 0));
    }
  }
}

TEST(FretNoise, LegatoJumpsOutOfTheLastNotesRangeAreShifts) {
  // 60, 62, 64 within two beats, then a jump at 720: its noise starts 48
  // earlier; a jump of 7 has strength 0.5 + 0.5 × 4 / 9.
  auto run = [](int program, int jump, int64_t at = 720, std::array<int, 3> before = {60, 62, 64}) {
    // No portamento is set, so a noise can come only from the size of the jump and the range of
    // the notes before it. The legato overlap keeps the previous note sounding up to the jump, so
    // no rest rules it out.
    const Events song = Guitar(0, program) +
                        Legato(0, {{0, before[0]}, {240, before[1]}, {480, before[2]}, {at, jump}});
    return RunAdd(Song({song}));
  };
  // The jump is measured from the note before it, 64 in most cases, and gives a strength of 0.5 +
  // 0.5 × (jump − 3) / 9, at most 1. A jump of 5 gives 0.61 and velocity 61, and 12 or 14 give
  // 100. On the nylon guitar 72.2 × 0.7 rounds to 51. At tick 1460 the two beats reach back to
  // 500, after the starts of all three earlier notes.
  const struct {
    const char* name;
    Added result;
    Lines noises;
  } cases[] = {
      {"up 7 from the highest", run(25, 71), {"672 72"}},
      {"nylon guitar", run(24, 71), {"672 51"}},
      {"up 5: no further than the highest + 5", run(25, 69), {"672 61"}},
      {"up 4", run(25, 68), {}},
      {"up 12: full strength", run(25, 76), {"672 100"}},
      {"up 14", run(25, 78), {"672 100"}},
      {"up 15", run(25, 79), {}},
      {"5 up but inside the range", run(25, 69, 720, {60, 70, 64}), {}},
      {"the first notes more than two beats old", run(25, 71, 1460), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Noises(c.result), c.noises);
    if (!c.noises.empty()) {
      EXPECT_EQ(c.result.report, Report(0, 1, 0));
    }
  }

  // Down from the lowest, and a jump with only two notes before it.
  EXPECT_EQ(Noises(RunAdd(Song({Guitar(0) + Legato(0, {{0, 64}, {240, 62}, {480, 60}, {720, 53}})}))),
            (Lines{"672 72"}));
  // The jump is the same 7 semitones above the highest note that gives 72 in the first case. Only
  // the missing third note makes the difference.
  EXPECT_EQ(Noises(RunAdd(Song({Guitar(0) + Legato(0, {{240, 62}, {480, 64}, {720, 71}})}))),
            Lines{});
}

TEST(FretNoise, ChordsMovedInParallelAreChordShifts) {
  const std::vector<int> c = {48, 52, 55};
  // An empty `first` stands for the chord `c`, as a default argument cannot use a captured
  // variable. The chords sit at 480 and 960, away from tick 0, where the first one would not
  // count. A length of 360 ends at 840 and leaves a rest of 120 ticks; 359 leaves 121, which is
  // too long.
  auto run = [&](std::vector<int> next, int64_t length = 480, std::vector<int> first = {}) {
    if (first.empty()) first = c;
    return RunAdd(Song({Guitar(0) + ChordRun(0, {{480, first}, {960, next}}, length)}));
  };
  // The strength follows the same formula as a melodic jump, with the smallest movement of the
  // voices as the shift. Voices moving by 4, 5 and 5 count as 4 and give 0.5 + 0.5 × 1/9, so 56.
  // Voices moving by 5, 5 and 7 differ by two semitones and no longer count as parallel.
  const struct {
    const char* name;
    Added result;
    Lines noises;
  } cases[] = {
      {"up 5", run({53, 57, 60}), {"912 61"}},
      {"down 5", run({43, 47, 50}), {"912 61"}},
      {"voices by 4 and 5: shift 4", run({52, 57, 60}), {"912 56"}},
      {"voices by 5 and 7", run({53, 57, 62}), {}},
      {"up 2", run({50, 54, 57}), {}},
      {"up 14", run({62, 66, 69}), {"912 100"}},
      {"up 15", run({63, 67, 70}), {}},
      {"from two notes to three", run({53, 57, 60}, 480, {48, 55}), {}},
      {"after a rest longer than a sixteenth", run({53, 57, 60}, 359), {}},
      {"after a rest of a sixteenth", run({53, 57, 60}, 360), {"912 61"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Noises(k.result), k.noises);
    if (!k.noises.empty()) {
      EXPECT_EQ(k.result.report, Report(0, 0, 1));
    }
  }

  // The notes of a chord may start up to a 64th after its first one; the
  // first chord of a song at tick 0 is never a previous chord.
  const Events spread = {On(480, 0, 48), On(490, 0, 52), On(500, 0, 55), Off(960, 0, 48),
                         Off(960, 0, 52), Off(960, 0, 55), On(960, 0, 53), On(975, 0, 57),
                         On(990, 0, 60), Off(1440, 0, 53), Off(1440, 0, 57), Off(1440, 0, 60)};
  EXPECT_EQ(Noises(RunAdd(Song({Guitar(0) + spread}))), (Lines{"912 61"}));
  Events late = spread;
  // Element 8 is the note-on of 60, the last note of the second chord. At 991 it is 31 ticks after
  // the chord's first note, one more than a 64th at 480 ticks a beat, so this index must follow if
  // `spread` is reordered.
  late[8].tick = 991;
  EXPECT_EQ(Noises(RunAdd(Song({Guitar(0) + late}))), Lines{});
  // The movement is the one that gives 61 above. Only the place of the first chord, at tick 0,
  // takes the noise away.
  EXPECT_EQ(Noises(RunAdd(Song({Guitar(0) + ChordRun(0, {{0, c}, {480, {53, 57, 60}}})}))),
            Lines{});
}

TEST(FretNoise, TheNotesAfterANoteAreLookedForInTheReadersOrder) {
  // The slide is the last note of its track: the events after it are the
  // next tracks' from their start, looked at while within a 64th of it.
  const Events slide = Guitar(0) + Portamento(0) +
                       Events{On(0, 0, 60), On(480, 0, 62), Off(500, 0, 60), Off(505, 0, 62)};
  // These notes are on the guitar's own channel and start before the slide in time, yet on a later
  // track, so the search that runs forward from the slide still meets them.
  const Events laterNote = {On(200, 0, 67), Off(300, 0, 67)};
  // The window after the slide at 480 ends at 510. An event at 100 or 300 does not end the search,
  // which goes on into the next track; one at 600 does, and hides whatever follows it. Meeting
  // another note of channel 0 before that point costs the slide its noise.
  const struct {
    const char* name;
    std::vector<Events> tracks;
    Lines noises;
  } cases[] = {
      {"a note of its channel two tracks on", {slide, {Cc(300, 5, 7, 90)}, laterNote}, {}},
      {"an event past the window first", {slide, {Cc(600, 5, 7, 90)}, laterNote}, {"432 100"}},
      {"an event past the window later",
       {slide, {Cc(100, 5, 7, 90), Cc(600, 5, 7, 90)}, laterNote},
       {"432 100"}},
      {"a note of its channel in the next track",
       {slide, {Cc(100, 5, 7, 90), On(300, 0, 67), Cc(600, 5, 7, 90)}, {Cc(700, 5, 7, 90)}},
       {}},
      {"a note of another channel", {slide, {Cc(100, 5, 7, 90)}, {On(200, 1, 67)}}, {"432 100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Noises(RunAdd(Song(c.tracks))), c.noises);
  }
}

// ---- Placement ----

TEST(FretNoise, GuitarsSlidingTogetherTakeTurns) {
  // Channels 0 and 2 slide together three times, a second apart.
  auto slides = [](int ch) {
    return Portamento(ch) + Legato(ch, {{0, 60}, {480, 62}, {1440, 64}, {2400, 66}});
  };
  // The pans 20 and 100 are the only setting in which the two guitars differ, so the pan sent
  // before a noise tells which guitar it was given to.
  const Added a = RunAdd(Song({Guitar(0, 25, 100, 127, 20) + Guitar(2, 25, 100, 127, 100) +
                               slides(0) + slides(2)}));
  EXPECT_EQ(Noises(a), (Lines{"432 100", "1392 100", "2352 100"}));
  // The lower channel first, then the next after the previous noise's.
  EXPECT_EQ(NoisePans(a), (std::vector<int>{20, 100, 20}));
  // Channels 0 and 2 are taken by the guitars, so the lowest free one lies between them.
  EXPECT_EQ(a.channel, 1);
}

TEST(FretNoise, NoisesKeepAQuarterPerChannelAndASixteenthBetweenAny) {
  // One guitar sliding every half beat: only every other slide gets one.
  const Events everyHalfBeat =
      Guitar(0) + Portamento(0) +
      Legato(0, {{0, 60}, {240, 62}, {480, 64}, {720, 66}, {960, 68}, {1200, 70}});
  // The slides would give noises at 192, 432, 672, 912 and 1152. Those at 432 and 912 come 240
  // ticks after the one before them, less than the 480 a channel must wait, and are dropped.
  EXPECT_EQ(Noises(RunAdd(Song({everyHalfBeat}))), (Lines{"192 100", "672 100", "1152 100"}));

  // A second guitar's slide 80 ticks after the first guitar's gets none,
  // 120 ticks after it does.
  for (const auto& [second, noises] : std::vector<std::pair<int64_t, Lines>>{
           {560, {"432 100"}}, {600, {"432 100", "552 100"}}}) {
    SCOPED_TRACE(second);
    // The second guitar's noise would start at 512 or at 552. The first is 80 ticks after the
    // noise at 432 and too close; the second is exactly 120 ticks after it, which is enough.
    const Events song = Guitar(0) + Portamento(0) + Guitar(2) + Portamento(2) +
                        Legato(0, {{0, 60}, {480, 62}}) + Legato(2, {{100, 60}, {second, 62}});
    EXPECT_EQ(Noises(RunAdd(Song({song}))), noises);
  }
}

TEST(FretNoise, CandidatesAreTakenInTheOrderTheTracksGiveThem) {
  // Guitar 0 slides at 1920, guitar 1 at 960. In one track both get a
  // noise. With guitar 1 on a later track its slide is met after guitar
  // 0's: it joins that group and loses to the lower channel.
  const Events first = Guitar(0) + Portamento(0) + Legato(0, {{1440, 60}, {1920, 62}});
  const Events second = Guitar(1) + Portamento(1) + Legato(1, {{480, 60}, {960, 62}});
  // In a single track the slide at 960 is met first, and the two noises lie far enough apart for
  // both to be placed.
  EXPECT_EQ(Noises(RunAdd(Song({first + second}))), (Lines{"912 100", "1872 100"}));
  EXPECT_EQ(Noises(RunAdd(Song({first, second}))), (Lines{"1872 100"}));

  // A later track's slide within a sixteenth after the last noise placed
  // is skipped although it comes first on its own channel.
  const Events late = Guitar(1) + Portamento(1) + Legato(1, {{1500, 60}, {2000, 62}});
  // The slide at 2000 would give a noise at 1952, 80 ticks after the one at 1872. Moved to 2040 it
  // gives 1992, exactly a sixteenth after, and is kept.
  EXPECT_EQ(Noises(RunAdd(Song({first, late}))), (Lines{"1872 100"}));
  const Events later = Guitar(1) + Portamento(1) + Legato(1, {{1500, 60}, {2040, 62}});
  EXPECT_EQ(Noises(RunAdd(Song({first, later}))), (Lines{"1872 100", "1992 100"}));
}

// ---- The new part and the file written ----

TEST(FretNoise, TheNoisePartAndTheFileWritten) {
  TrackBuilder conductor;
  // The text is a meta event on a track without notes, which the merged file must keep too. The
  // track builder takes times as distances from the previous event, so this track ends at 600.
  conductor.Tempo(0, 500000).Text(600, "fine").EndOfTrack(0);
  const Bytes song =
      BuildSmf({conductor, Track(Guitar(0, 25, 100, 127, 30) + Portamento(0) + Pair(62))});
  const Added a = RunAdd(song);
  ASSERT_EQ(a.result, kRumoreScritto);
  EXPECT_EQ(a.channel, 1);
  EXPECT_EQ(a.added, 1);

  // Format 0, one track, the division kept.
  ASSERT_GE(a.bytes.size(), 22u);
  // The last two bytes are the division, 0x01E0, which is 480 ticks a beat.
  EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 14),
            (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0}));
  EXPECT_EQ(std::string(a.bytes.begin() + 14, a.bytes.begin() + 18), "MTrk");
  const TTracceMidi& tracks = a.tracks;
  ASSERT_EQ(tracks.size(), 1u);

  // In these lines the status is in hexadecimal with the channel in its low digit, and the data
  // bytes are decimal. Seven messages set up the part: bank, program 120, volume, expression, pan
  // and reverb. The tempo after them is the song's own: 7, 161, 32 is 0x07A120, or 500000.
  const Lines all = Describe(tracks[0]);
  // The new part's set-up leads the file, before the tempo at tick 0.
  const Lines setUp = {"0 B1 0 0",    "0 B1 32 0",  "0 C1 120 0", "0 B1 7 110",
                       "0 B1 11 127", "0 B1 10 64", "0 B1 91 110", "0 meta 81 7 161 32"};
  ASSERT_GE(all.size(), setUp.size());
  EXPECT_EQ(Lines(all.begin(), all.begin() + ptrdiff_t(setUp.size())), setUp);
  // The noise: the guitar's pan, a quarter of a beat long; the end of
  // track a beat after it ends, past the song's own last event.
  Lines noise;
  for (const auto& e : tracks[0])
    if (e.Channel == 1 && e.Tick > 0 && IsChannelMessage(e)) noise.push_back(Describe(e));
  EXPECT_EQ(noise, (Lines{"432 B1 10 30", "432 91 60 100", "552 81 60 0"}));
  // The noise lasts 120 ticks from 432 to 552, and one beat of 480 more gives 1032. The song's own
  // last note ends at 720.
  EXPECT_EQ(all.back(), "1032 meta 47");
  EXPECT_EQ(std::count_if(tracks[0].begin(), tracks[0].end(), IsEndOfTrack), 1);
  // Every source event is there.
  size_t sourceEvents = 0;
  uint16_t division = 0;
  TArrayEventi source;
  {
    TempDir dir;
    ASSERT_TRUE(ReadMidiFileEvents(WriteFixture(dir.File("s.mid"), song), division, source));
  }
  for (const auto& e : source) sourceEvents += !IsEndOfTrack(e);
  // The output adds seven set-up messages, three for the noise (pan, note-on, note-off) and one
  // end of track. The source's own ends of track are left out of the count because a single one
  // replaces them.
  EXPECT_EQ(tracks[0].size(), sourceEvents + 7 + 3 + 1);

  // At 96 ticks a beat: a lead of 9, a length of 24, the end a beat later.
  const Events quick = {On(0, 0, 60), Off(110, 0, 60), On(96, 0, 62), Off(120, 0, 62)};
  // A tenth of 96 is cut down to 9, so the noise starts at 87. It ends at 87 + 24 = 111, and the
  // track at 111 + 96 = 207.
  const Added small = RunAdd(Song({Guitar(0) + Portamento(0) + quick}, 96));
  EXPECT_EQ(Noises(small), (Lines{"87 100"}));
  ASSERT_FALSE(small.events.empty());
  EXPECT_EQ(Describe(small.events.back()), "207 meta 47");
}

TEST(FretNoise, TheNoiseChannelIsTheLowestFreeOneButTheDrums) {
  const Events slide = Guitar(0) + Portamento(0) + Pair(62);
  auto using_ = [&](std::vector<int> channels) {
    Events ev = slide;
    // One controller without any note is enough to make a channel count as used. Channel 0 is
    // already taken by the slide itself.
    for (int c : channels) ev.push_back(Cc(0, c, 7, 100));  // any channel message counts
    return RunAdd(Song({ev}));
  };
  EXPECT_EQ(using_({1, 2, 9}).channel, 3);
  EXPECT_EQ(using_({1, 2, 3, 4, 5, 6, 7, 8}).channel, 10);
  EXPECT_EQ(using_({1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}).channel, 15);

  // Channel 9 is still unused here, but as the drum channel it is not offered, so the song counts
  // as full.
  const Added full = using_({1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15});
  EXPECT_EQ(full.result, kRumoreNiente);
  EXPECT_EQ(full.report, "full");
  EXPECT_EQ(full.channel, -1);
  EXPECT_EQ(full.added, 0);
  EXPECT_FALSE(full.written);
}

TEST(FretNoise, UnusableSourcesAndDestinations) {
  const Bytes song = Song({Guitar(0) + Portamento(0) + Pair(62)});
  const struct {
    const char* name;
    Bytes bytes;  // empty: no source file
    const char* report;
  } cases[] = {
      {"no source", {}, "read"},
      {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 1, 0xE0}, "read"},
      {"header length 7", WithHeaderByte(song, 7, 7), "format"},
      {"format 2", WithHeaderByte(song, 9, 2), "format"},
      {"SMPTE division", WithHeaderByte(song, 12, 0xE7), "format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.File("in.mid"), out = dir.File("out.mid");
    if (!c.bytes.empty()) WriteFixture(in, c.bytes);
    // The outputs start with values that no failure gives, so the checks below show that the
    // function resets them even when it stops early.
    int32_t channel = 5, added = 5;
    std::string report = "x";
    EXPECT_EQ(AggiungiRumoreCorde(in, out, channel, added, report, false, 0), kRumoreInusabile);
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(channel, -1);
    EXPECT_EQ(added, 0);
    EXPECT_FALSE(FileExists(out));
  }

  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), song);
  const std::string out = WriteFixture(dir.File("out.mid"), {1, 2, 3});
  int32_t channel = 0, added = 0;
  std::string report;
  EXPECT_EQ(AggiungiRumoreCorde(in, out, channel, added, report, false, 0), kRumoreInusabile);
  EXPECT_EQ(report, "exists");
  EXPECT_EQ(ReadBytes(out), (Bytes{1, 2, 3}));
  // This is the source file under another spelling of its path. Comparing the two strings would
  // not reveal it, but the file exists, so the call must refuse and leave the source as it was.
  const std::string sameName = dir.path() + "/./in.mid";
  EXPECT_EQ(AggiungiRumoreCorde(in, sameName, channel, added, report, false, 0), kRumoreInusabile);
  EXPECT_EQ(report, "exists");
  EXPECT_EQ(ReadBytes(in), song);
}

// ---- Removing the song's own fret noise ----

TEST(FretNoiseRemoval, RemovesOnlyNotesPlayedAsFretNoise) {
  // Times are distances from the previous event: on the first track note 50 of channel 4 runs from
  // 100 to 150 and note 52 of channel 3 from 150 to 160, its end written as a note-on with
  // velocity 0.
  TrackBuilder first;
  first.Program(0, 3, 120).Control(0, 3, 7, 90).NoteOn(0, 3, 50, 80).NoteOff(100, 3, 50);
  first.NoteOn(0, 4, 50, 70);  // another channel
  first.Program(0, 4, 120).NoteOff(50, 4, 50);  // began before program 120: stays
  first.NoteOn(0, 3, 52, 60).NoteOn(10, 3, 52, 0).EndOfTrack(500);
  TrackBuilder second;
  second.Program(0, 9, 120).NoteOn(0, 9, 36, 100).NoteOff(60, 9, 36);  // drums stay
  // This sets channel 3 to program 0 at tick 60. Note 52 of the first track, at 150, is still
  // removed: its program is the one met before it in file order, not in time.
  second.Program(0, 3, 0).NoteOn(0, 3, 55, 90).NoteOff(60, 3, 55).EndOfTrack(900);
  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), BuildSmf({first, second}));
  const std::string out = dir.File("out.mid");
  int32_t removed = -1;
  ASSERT_TRUE(TogliRumoreCorde(in, out, removed));
  EXPECT_EQ(removed, 2);

  const Bytes bytes = ReadBytes(out);
  ASSERT_GE(bytes.size(), 14u);
  EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 14), (Bytes{0, 0, 0, 1, 0x01, 0xE0}));
  const auto tracks = Tracks(out);
  ASSERT_EQ(tracks.size(), 1u);
  // The programs and the volume of channel 3 stay; only notes and their ends are taken out. The
  // single end of track falls at 1020, the later of the two tracks' ends, 660 and 1020.
  EXPECT_EQ(Describe(tracks[0]),
            (Lines{"0 C3 120 0", "0 B3 7 90", "0 C9 120 0", "0 99 36 100", "60 89 36 0",
                   "60 C3 0 0", "60 93 55 90", "100 94 50 70", "100 C4 120 0", "120 83 55 0",
                   "150 84 50 0", "1020 meta 47"}));
}

TEST(FretNoiseRemoval, EveryRemovedStrikeTakesItsOwnNoteOff) {
  TrackBuilder t;
  // The same key is struck twice before it is released. If both strikes were matched to one
  // note-off, the other would be left behind as a line at tick 100.
  t.Program(0, 3, 120).NoteOn(0, 3, 50, 80).NoteOn(0, 3, 50, 80);
  t.NoteOff(100, 3, 50).NoteOff(0, 3, 50).EndOfTrack(0);
  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), BuildSmf({t}));
  const std::string out = dir.File("out.mid");
  int32_t removed = -1;
  ASSERT_TRUE(TogliRumoreCorde(in, out, removed));
  EXPECT_EQ(removed, 2);
  const auto tracks = Tracks(out);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(Describe(tracks[0]), (Lines{"0 C3 120 0", "100 meta 47"}));
}

TEST(FretNoiseRemoval, AnswersFalseAndWritesNothingWhenItCannotOrNeedNot) {
  TrackBuilder clean;
  clean.Program(0, 0, 25).NoteOn(0, 0, 60, 90).NoteOff(100, 0, 60).EndOfTrack();
  TrackBuilder noisy;
  noisy.Program(0, 1, 120).NoteOn(0, 1, 60, 90).NoteOff(100, 1, 60).EndOfTrack();
  const Bytes withNoise = BuildSmf({noisy});
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"no source", {}},
      {"no fret-noise note", BuildSmf({clean})},
      {"only a fret-noise program", BuildSmf({TrackBuilder().Program(0, 1, 120).EndOfTrack()})},
      {"header length 7", WithHeaderByte(withNoise, 7, 7)},
      {"format 2", WithHeaderByte(withNoise, 9, 2)},
      {"SMPTE division", WithHeaderByte(withNoise, 12, 0xE7)},
      {"not a MIDI file", Bytes(40, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.File("in.mid"), out = dir.File("out.mid");
    if (!c.bytes.empty()) WriteFixture(in, c.bytes);
    int32_t removed = 7;
    EXPECT_FALSE(TogliRumoreCorde(in, out, removed));
    EXPECT_EQ(removed, 0);
    EXPECT_FALSE(FileExists(out));
  }

  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), withNoise);
  const std::string out = WriteFixture(dir.File("out.mid"), {9});
  int32_t removed = 7;
  EXPECT_FALSE(TogliRumoreCorde(in, out, removed));
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(ReadBytes(out), Bytes{9});
}

TEST(FretNoiseRemoval, TheOldNoiseChannelIsNotChosenAgain) {
  const Events guitar = Guitar(0) + Portamento(0) + Pair(62);
  const Events oldNoise = {Pc(0, 1, 120), Cc(0, 1, 7, 110), On(400, 1, 60, 90), Off(500, 1, 60)};
  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), Song({guitar, oldNoise}));
  const std::string without = dir.File("without.mid"), with = dir.File("with.mid");
  int32_t removed = 0;
  // The removal has to run first, on its own file, which the second pass then reads. It takes out
  // the old note but leaves the program and volume of channel 1, so that channel still counts as
  // used and channel 2 is chosen.
  ASSERT_TRUE(TogliRumoreCorde(in, without, removed));
  int32_t channel = -1, added = 0;
  std::string report;
  ASSERT_EQ(AggiungiRumoreCorde(without, with, channel, added, report, false, 0), kRumoreScritto);
  EXPECT_EQ(channel, 2);
  uint16_t division = 0;
  TArrayEventi events;
  ASSERT_TRUE(ReadMidiFileEvents(with, division, events));
  Lines notes;
  // Leaving out just the guitar's channel shows two things at once: the old note on channel 1 is
  // gone and the new one is on channel 2.
  for (const auto& e : events)
    if (IsNoteOn(e) && e.Channel != 0) notes.push_back(Describe(e));
  EXPECT_EQ(notes, (Lines{"432 92 60 100"}));
}

// ---- In the pipeline ----

TEST(FretNoisePipeline, HumanisationReplacesTheSongsFretNoise) {
  // The guitar's notes overlap by a beat, so the humanised timing keeps
  // them legato.
  const Events guitar = Guitar(0) + Portamento(0) +
                        Legato(0, {{0, 60}, {960, 62}, {1920, 64}, {2880, 66}}, 100, 480);
  const Events oldNoise = {Pc(0, 1, 120), On(400, 1, 60, 90), Off(500, 1, 60)};
  TempDir dir;
  const std::string in = WriteFixture(dir.File("song.mid"), Song({guitar, oldNoise}));

  for (bool humanise : {true, false}) {
    SCOPED_TRACE(humanise);
    TMidiFixOptions opts;
    opts.Humanization = humanise;
    opts.MidiCleanup = !humanise;  // so the pipeline writes a file either way
    std::string out;
    ASSERT_TRUE(MidiFix(in, in, opts, out));
    TArrayEventi events;
    uint16_t division = 0;
    ASSERT_TRUE(ReadMidiFileEvents(out, division, events));
    // The output's path is chosen by `MidiFix`, so the file is deleted once its events are read,
    // before the next round runs on the same input.
    DeleteFileIfExists(out);
    std::array<int, 16> notes{}, program{};
    // A program of -1 means that the channel never had a program change; otherwise the last one
    // read is kept.
    program.fill(-1);
    for (const auto& e : events) {
      if (IsNoteOn(e)) ++notes[e.Channel];
      if (e.Status == 0xC0) program[e.Channel] = e.Data1;
    }
    EXPECT_EQ(notes[0], 4);
    // The program change of the old noise part stays in both rounds, since removal takes only
    // notes. That is why the new part goes to channel 2.
    EXPECT_EQ(program[1], 120);
    EXPECT_EQ(notes[1], humanise ? 0 : 1);
    EXPECT_EQ(program[2], humanise ? 120 : -1);
    // Four notes make three slides, 960 ticks apart, which is far enough for each to have its
    // noise.
    EXPECT_EQ(notes[2], humanise ? 3 : 0);
  }
}
