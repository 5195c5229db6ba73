#include <gtest/gtest.h>

#include "midi/midicleanup.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;

// A first track that already states tempo, metre and key.
TrackBuilder Conductor() {
  TrackBuilder t;
  t.Tempo(0, 500000).Meta(0, 0x58, std::string{4, 2, 24, 8}).Meta(0, 0x59, std::string{0, 0});
  t.EndOfTrack(0);
  return t;
}

// The second track of a cleaned two-track file.
Lines CleanSecondTrack(const TrackBuilder& t) {
  auto tracks = RunPassOn(ApplyMidiCleanup, {Conductor(), t});
  EXPECT_EQ(tracks.size(), 2u);
  return tracks.size() == 2 ? Describe(tracks[1]) : Lines{};
}

std::vector<int> NoteOnVelocities(const TArrayEventi& t) {
  std::vector<int> v;
  for (auto& e : t)
    if (IsNoteOn(e)) v.push_back(e.Data2);
  return v;
}

}  // namespace

TEST(MidiCleanup, NoteBookkeeping) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100)
      .NoteOn(10, 0, 60, 90)  // already sounding: removed
      .NoteOff(10, 0, 60)     // ends the first note
      .NoteOff(10, 0, 60)     // nothing sounds: removed
      .NoteOn(10, 0, 62, 0)   // a note-off of a silent note: removed
      .NoteOn(10, 0, 64, 100)
      .NoteOn(10, 0, 64, 0)  // written as a real note-off
      .EndOfTrack(10);
  EXPECT_EQ(CleanSecondTrack(t),
            (Lines{"0 90 60 100", "20 80 60 0", "50 90 64 100", "60 80 64 0", "70 B0 123 0",
                   "70 meta 47"}));
}

TEST(MidiCleanup, TrackEndsWithNotesPedalsAndChannelsClosed) {
  TrackBuilder t;
  t.NoteOn(0, 2, 60, 100)
      .Control(0, 2, 64, 127)
      .PitchBend(100, 5, 8192)  // channel 5 used only by a bend
      .Program(0, 6, 10)        // channel 6 used only by a program change
      .Control(0, 3, 64, 0)     // sustain last at 0: no release
      .EndOfTrack(1820);
  EXPECT_EQ(CleanSecondTrack(t),
            (Lines{"0 92 60 100", "0 B2 64 127", "100 E5 0 64", "100 C6 10 0", "100 B3 64 0",
                   "1920 82 60 0", "1920 B2 64 0", "1920 B2 123 0", "1920 B3 123 0",
                   "1920 B5 123 0", "1920 B6 123 0", "1920 meta 47"}));
}

TEST(MidiCleanup, DefaultMetasOnlyInTheFirstTrack) {
  TrackBuilder first, second;
  first.NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack(0);
  second.Tempo(0, 400000).EndOfTrack(0);
  auto tracks = RunPassOn(ApplyMidiCleanup, {first, second});
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(Describe(tracks[0]),
            (Lines{"0 meta 81 7 161 32", "0 meta 88 4 2 24 8", "0 meta 89 0 0", "0 90 60 100",
                   "480 80 60 0", "480 B0 123 0", "480 meta 47"}));
  EXPECT_EQ(Describe(tracks[1]), (Lines{"0 meta 81 6 26 128", "0 meta 47"}));

  // A first track holding a time signature gets only the two missing metas.
  TrackBuilder metre;
  metre.Meta(0, 0x58, std::string{3, 2, 24, 8}).EndOfTrack(0);
  tracks = RunPassOn(ApplyMidiCleanup, {metre});
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(Describe(tracks[0]), (Lines{"0 meta 81 7 161 32", "0 meta 89 0 0",
                                        "0 meta 88 3 2 24 8", "0 meta 47"}));
}

TEST(MidiCleanup, VelocityNormalisation) {
  struct Case {
    const char* name;
    std::vector<int> in, out;
  } cases[] = {
      {"mean 120", {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127,
                    127, 127, 1},
       {116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 116, 1}},
      {"mean 20", {110, 2, 2, 2, 2, 2}, {127, 2, 2, 2, 2, 2}},
      {"mean exactly 110", {100, 120}, {100, 120}},
      {"mean exactly 25", {20, 30}, {20, 30}},
      {"ordinary", {64, 90, 100}, {64, 90, 100}},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    int note = 30;
    for (int v : c.in) t.NoteOn(10, 0, note, v).NoteOff(10, 0, note), ++note;
    t.EndOfTrack(0);
    TArrayEventi ev = ParseBody(t.Body());
    CleanupTrack(ev, false);
    EXPECT_EQ(NoteOnVelocities(ev), c.out) << c.name;
  }

  // A removed repeat still counts in the mean: 127 + 127 (repeat) + 1 + 1 +
  // 1 + 1 + 1 + 1 has mean 32.5, no scaling; without it the mean would be 19.
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 127).NoteOn(0, 0, 60, 127);
  for (int n = 61; n < 67; ++n) t.NoteOn(0, 0, n, 1);
  TArrayEventi ev = ParseBody(t.Body());
  CleanupTrack(ev, false);
  EXPECT_EQ(NoteOnVelocities(ev), (std::vector<int>{127, 1, 1, 1, 1, 1, 1}));
}

TEST(MidiCleanup, BendsCentredOnInstrumentsThatCannotBend) {
  TrackBuilder t;
  t.PitchBend(0, 1, 8292)  // program 0 before any change: centred
      .Program(0, 1, 25)
      .PitchBend(10, 1, 9000)  // steel guitar: kept
      .Program(10, 1, 0)
      .PitchBend(10, 1, 9000)   // piano again: centred
      .PitchBend(0, 9, 9000)    // drums: never changed
      .Program(0, 2, 57)
      .PitchBend(0, 2, 100);  // trombone: kept
  TArrayEventi ev = ParseBody(t.Body());
  CleanupTrack(ev, false);
  Lines bends;
  for (auto& e : ev)
    if (e.Status == 0xE0) bends.push_back(Describe(e));
  EXPECT_EQ(bends, (Lines{"0 E1 0 64", "10 E1 40 70", "30 E1 0 64", "30 E9 40 70", "30 E2 100 0"}));
}

TEST(MidiCleanup, FrameCases) {
  TempDir dir;
  // No tracks: the header alone.
  auto none = WriteFixture(dir.File("none.mid"), BuildSmf({}));
  std::string out;
  ASSERT_TRUE(ApplyMidiCleanup(none, out));
  EXPECT_EQ(ReadBytes(out), BuildSmf({}));
  DeleteFileIfExists(out);

  // A chunk of another type is not a track: stepped over, the declared
  // track is still read.
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).EndOfTrack(5);
  Bytes odd = BuildSmf({t});
  const Bytes other = {'J', 'u', 'n', 'k', 0, 0, 0, 2, 1, 2};
  odd.insert(odd.begin() + 14, other.begin(), other.end());
  auto oddIn = WriteFixture(dir.File("odd.mid"), odd);
  ASSERT_TRUE(ApplyMidiCleanup(oddIn, out));
  auto tracks = Tracks(out);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(Describe(tracks[0]).back(), "5 meta 47");
  DeleteFileIfExists(out);

  // Fewer tracks than declared, or not a MIDI file: False and no file.
  const auto before = PrivateFiles();
  auto shortFile = WriteFixture(dir.File("short.mid"), BuildSmf({t}, {1, 480, 2}));
  EXPECT_FALSE(ApplyMidiCleanup(shortFile, out));
  auto junk = WriteFixture(dir.File("junk.mid"), {'M', 'T', 'h', 'x', 0, 0, 0, 6, 0, 0, 0, 0, 1, 0});
  EXPECT_FALSE(ApplyMidiCleanup(junk, out));
  EXPECT_FALSE(ApplyMidiCleanup(dir.File("missing.mid"), out));
  EXPECT_EQ(PrivateFiles(), before);
}
