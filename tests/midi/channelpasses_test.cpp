// The small channel passes: mute, program substitutions and the octave
// raise after a downward transposition, on files made in code, and the
// pipeline running them from the mute mask and the transposition.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "common/files.h"
#include "common/playeroptions.h"
#include "midi/channelpasses.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Lines = std::vector<std::string>;

// The note-ons and note-offs of a track, as Describe writes them.
Lines Notes(const TArrayEventi& track) {
  Lines out;
  for (const auto& e : track)
    if (e.Status == 0x80 || e.Status == 0x90) out.push_back(Describe(e));
  return out;
}

auto Raise(int transposition) {
  return [transposition](const std::string& in, std::string& out) {
    return RaiseLowNotes(in, transposition, out);
  };
}

// The note lines of the only track RaiseLowNotes wrote; empty when it
// answered False.
Lines Raised(const TrackBuilder& t, int transposition, bool* answered = nullptr) {
  auto tracks = RunPassOn(Raise(transposition), {t}, {}, answered);
  return tracks.size() == 1 ? Notes(tracks[0]) : Lines{};
}

}  // namespace

// ---- Mute ----

TEST(MuteChannels, MaskedChannelsLoseTheirNotesInEveryTrackAndKeepTheRest) {
  TrackBuilder a, b;
  a.Program(0, 3, 40).Control(0, 3, 7, 100).NoteOn(0, 3, 60, 90).NoteOn(0, 2, 50, 80);
  a.NoteOff(100, 3, 60, 64).NoteOff(0, 2, 50).EndOfTrack(0);
  b.Lyric(0, "la").NoteOn(0, 4, 62, 70).PitchBend(10, 4, 9000).NoteOn(10, 4, 62, 0);
  b.NoteOn(0, 5, 64, 70).NoteOff(10, 5, 64).EndOfTrack(0);
  bool ok = false;
  auto tracks = RunPassOn([](const std::string& in, std::string& out) {
    return MuteChannels(in, (1u << 3) | (1u << 4), out);
  }, {a, b}, {}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(Describe(tracks[0]),
            (Lines{"0 C3 40 0", "0 B3 7 100", "0 92 50 80", "100 82 50 0", "100 meta 47"}));
  EXPECT_EQ(Describe(tracks[1]),
            (Lines{"0 meta 5 108 97", "10 E4 40 70", "20 95 64 70", "30 85 64 0", "30 meta 47"}));
}

TEST(MuteChannels, AnswersTrueWithNothingToRemoveAndFailsOnBrokenFiles) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 90).NoteOff(10, 0, 60).EndOfTrack(0);
  auto mute = [](const std::string& in, std::string& out) { return MuteChannels(in, 0x8000, out); };
  bool ok = false;
  auto tracks = RunPassOn(mute, {t}, {}, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(Notes(tracks[0]), (Lines{"0 90 60 90", "10 80 60 0"}));

  const auto before = PrivateFiles();
  RunPassOn(mute, {t}, {1, 480, 3}, &ok);  // three tracks declared, one present
  EXPECT_FALSE(ok);
  EXPECT_EQ(PrivateFiles(), before);
}

// ---- Program substitutions ----

TEST(ProgramSubstitutions, ChoirToStringsAndPadReplacement) {
  struct Case {
    int channel, program;
    int choir;  // program after ApplyChoirToStrings, -1: no file
    int pad;    // program after ReplacePadProgram, -1: no file
  } cases[] = {
      {0, 51, -1, -1}, {0, 52, 48, -1}, {3, 53, 48, -1}, {15, 54, 48, -1}, {0, 55, -1, -1},
      {9, 52, -1, -1}, {0, 99, -1, 89}, {9, 99, -1, -1}, {0, 98, -1, -1}, {0, 100, -1, -1},
  };
  const auto before = PrivateFiles();
  for (const auto& c : cases) {
    TrackBuilder t;
    t.Program(0, c.channel, c.program).NoteOn(0, c.channel, 60, 90).EndOfTrack(10);
    for (auto [pass, expected] : {std::pair{&ApplyChoirToStrings, c.choir},
                                  std::pair{&ReplacePadProgram, c.pad}}) {
      bool ok = true;
      auto tracks = RunPassOn(pass, {t}, {}, &ok);
      EXPECT_EQ(ok, expected >= 0) << c.channel << " " << c.program;
      if (expected < 0) continue;
      ASSERT_EQ(tracks.size(), 1u);
      EXPECT_EQ(Describe(tracks[0])[0],
                "0 C" + std::string(1, "0123456789ABCDEF"[c.channel]) + " " +
                    std::to_string(expected) + " 0");
    }
  }
  // An answer of False leaves no file behind.
  EXPECT_EQ(PrivateFiles(), before);
}

TEST(ProgramSubstitutions, EveryProgramChangeOfEveryTrackIsReplaced) {
  TrackBuilder a, b;
  a.Program(0, 0, 52).Program(100, 0, 0).Program(100, 0, 54).EndOfTrack(0);
  b.Program(0, 1, 53).EndOfTrack(0);
  auto tracks = RunPassOn(ApplyChoirToStrings, {a, b});
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(Describe(tracks[0]), (Lines{"0 C0 48 0", "100 C0 0 0", "200 C0 48 0", "200 meta 47"}));
  EXPECT_EQ(Describe(tracks[1]), (Lines{"0 C1 48 0", "0 meta 47"}));
}

// ---- Octave raise ----

TEST(RaiseLowNotes, GroupsMoveByWholeOctavesFromTheirLowestPlayableNote) {
  struct Case {
    const char* name;
    TrackBuilder track;
    int transposition;
    Lines notes;  // empty: the pass answers False
  };
  std::vector<Case> cases;
  {
    // 38 was 43: up to 50. 33 was 38, already below the guitar's floor.
    TrackBuilder t;
    t.Program(0, 0, 25).NoteOn(0, 0, 38, 90).NoteOff(100, 0, 38);
    t.NoteOn(100, 0, 33, 90).NoteOff(100, 0, 33).EndOfTrack(0);
    cases.push_back({"single notes", t, -5, {"0 90 50 90", "100 80 50 0", "200 90 33 90",
                                             "300 80 33 0"}});
  }
  {
    // A chord: the note already unplayable before the transposition
    // neither decides nor moves.
    TrackBuilder t;
    t.Program(0, 2, 27).NoteOn(0, 2, 33, 90).NoteOn(0, 2, 38, 90).NoteOn(0, 2, 45, 90);
    t.NoteOff(100, 2, 33).NoteOff(0, 2, 38).NoteOff(0, 2, 45).EndOfTrack(0);
    cases.push_back({"chord", t, -5, {"0 92 33 90", "0 92 50 90", "0 92 57 90", "100 82 33 0",
                                      "100 82 50 0", "100 82 57 0"}});
  }
  {
    // Window 30 at 480: 2 ticks apart move together; 25-tick steps chain a
    // fast figure; a note 40 ticks after the last starts a new group.
    TrackBuilder t;
    t.Program(0, 0, 29).NoteOn(0, 0, 37, 90).NoteOn(2, 0, 48, 90).NoteOn(25, 0, 50, 90);
    t.NoteOn(40, 0, 45, 90).EndOfTrack(0);
    cases.push_back({"window", t, -3, {"0 90 49 90", "2 90 60 90", "27 90 62 90",
                                       "67 90 45 90"}});
  }
  {
    // Another channel's note inside the gap does not hold the group open.
    TrackBuilder t;
    t.Program(0, 0, 25).Program(0, 1, 0).NoteOn(0, 0, 38, 90).NoteOn(20, 1, 30, 90);
    t.NoteOn(20, 0, 50, 90).EndOfTrack(0);
    cases.push_back({"other channel", t, -5, {"0 90 50 90", "20 91 30 90", "40 90 50 90"}});
  }
  {
    // Two octaves when one is not enough: 27 was 40.
    TrackBuilder t;
    t.Program(0, 0, 24).NoteOn(0, 0, 27, 90).NoteOff(10, 0, 27).EndOfTrack(0);
    cases.push_back({"two octaves", t, -13, {"0 90 51 90", "10 80 51 0"}});
  }
  {
    // A bass mostly below 36 goes up an octave everywhere, notes above
    // the floor included.
    TrackBuilder t;
    t.Program(0, 1, 33);
    for (int n : {30, 31, 32, 33, 34, 35, 40, 41, 42, 43})
      t.NoteOn(100, 1, n, 90).NoteOff(50, 1, n);
    t.EndOfTrack(0);
    Lines expected;
    int tick = 0;
    for (int n : {42, 43, 44, 45, 46, 47, 52, 53, 54, 55}) {
      expected.push_back(std::to_string(tick += 100) + " 91 " + std::to_string(n) + " 90");
      expected.push_back(std::to_string(tick += 50) + " 81 " + std::to_string(n) + " 0");
    }
    cases.push_back({"bass below 36", t, -2, expected});
  }
  {
    // Exactly half below 36 keeps the bass where it is: nothing moves.
    TrackBuilder t;
    t.Program(0, 1, 34);
    for (int n : {30, 31, 40, 41}) t.NoteOn(100, 1, n, 90).NoteOff(50, 1, n);
    t.EndOfTrack(0);
    cases.push_back({"bass half below 36", t, -2, {}});
  }
  {
    // Guitar notes high above the floor are never lowered.
    TrackBuilder t;
    t.Program(0, 0, 25).NoteOn(0, 0, 60, 90).NoteOn(0, 0, 72, 90).EndOfTrack(0);
    cases.push_back({"high guitar", t, -5, {}});
  }
  {
    // Drums, pianos and notes played before the guitar program never move.
    TrackBuilder t;
    t.Program(0, 9, 25).NoteOn(0, 9, 35, 90).NoteOn(0, 3, 30, 90).NoteOn(0, 0, 36, 90);
    t.Program(100, 0, 26).NoteOn(0, 0, 36, 90).EndOfTrack(0);
    cases.push_back({"other instruments", t, -5, {"0 99 35 90", "0 93 30 90", "0 90 36 90",
                                                  "100 90 48 90"}});
  }
  {
    // A note-off follows the shift of the note it ends: the later piano
    // note of the same number after a program change stays where it is.
    TrackBuilder t;
    t.Program(0, 0, 25).NoteOn(0, 0, 38, 90).NoteOff(100, 0, 38);
    t.Program(0, 0, 0).NoteOn(0, 0, 38, 90).NoteOn(100, 0, 38, 0).EndOfTrack(0);
    cases.push_back({"note-off pairing", t, -5, {"0 90 50 90", "100 80 50 0", "100 90 38 90",
                                                 "200 90 38 0"}});
  }
  {
    // A key struck again while it sounds: each note-off ends its own
    // strike, at the raised pitch.
    TrackBuilder t;
    t.Program(0, 0, 25).NoteOn(0, 0, 38, 90).NoteOn(10, 0, 38, 90);
    t.NoteOff(90, 0, 38).NoteOff(10, 0, 38).EndOfTrack(0);
    cases.push_back({"key struck again", t, -5, {"0 90 50 90", "10 90 50 90", "100 80 50 0",
                                                 "110 80 50 0"}});
  }
  for (const auto& c : cases) {
    bool ok = false;
    EXPECT_EQ(Raised(c.track, c.transposition, &ok), c.notes) << c.name;
    EXPECT_EQ(ok, !c.notes.empty()) << c.name;
  }
}

TEST(RaiseLowNotes, OnlyDownwardTranspositionsAndReadableFiles) {
  TrackBuilder t;
  t.Program(0, 0, 25).NoteOn(0, 0, 30, 90).EndOfTrack(0);
  const auto before = PrivateFiles();
  for (int transposition : {0, 3}) {
    bool ok = true;
    RunPassOn(Raise(transposition), {t}, {}, &ok);
    EXPECT_FALSE(ok) << transposition;
  }
  bool ok = true;
  RunPassOn(Raise(-5), {t}, {1, 480, 2}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(PrivateFiles(), before);

  // The window follows the resolution: 2 ticks apart at 24 per quarter is
  // a new group (window 1).
  TrackBuilder slow;
  slow.Program(0, 0, 25).NoteOn(0, 0, 38, 90).NoteOn(2, 0, 48, 90).EndOfTrack(0);
  auto tracks = RunPassOn(Raise(-5), {slow}, {1, 24});
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(Notes(tracks[0]), (Lines{"0 90 50 90", "2 90 48 90"}));
}

// ---- Through the pipeline ----

TEST(ChannelPassesInThePipeline, MuteSliderAndDownwardKeyChangeThePreparedFile) {
  TempDir dir;
  TrackBuilder melody, guitar;
  melody.Program(0, 0, 0).NoteOn(0, 0, 55, 96).NoteOff(480, 0, 55).EndOfTrack(0);
  guitar.Program(0, 2, 25).NoteOn(0, 2, 38, 80).NoteOn(0, 2, 45, 80);
  guitar.NoteOff(480, 2, 38).NoteOff(0, 2, 45).EndOfTrack(0);
  auto in = WriteFixture(dir.File("song.mid"), BuildSmf({melody, guitar}));

  // The notes of the prepared file with the user's default options, the
  // guide slider on channel 1 and the given key.
  auto prepared = [&](int guideSlider, int transpose) {
    TMidiFixOptions opts = BuildMidiFixOptions(DefaultPlayerOptions(), guideSlider, 0);
    opts.Humanization = opts.PianoDynamics = false;  // keeps the velocities as written
    opts.Transpose = transpose;
    std::string out;
    EXPECT_TRUE(MidiFix(in, in, opts, out));
    Lines notes;
    for (const auto& track : Tracks(out))
      for (const auto& e : track)
        if (IsNoteOn(e)) notes.push_back(Describe(e));
    DeleteFileIfExists(out);
    return notes;
  };
  EXPECT_EQ(prepared(0, 0), (Lines{"0 90 55 96", "0 92 38 80", "0 92 45 80"}));
  EXPECT_EQ(prepared(1, 0), (Lines{"0 92 38 80", "0 92 45 80"}));
  EXPECT_EQ(prepared(1, -5), (Lines{"0 92 50 80", "0 92 57 80"}));

  // With the mute applied live and the key unchanged the pipeline has
  // nothing to do.
  TMidiFixOptions live;
  live.MuteMask = 1;
  live.MuteLive = true;
  EXPECT_FALSE(NeedsMidiFix(live));
}

TEST(ChannelPasses, OutputsAreNamedByTheirPrefixes) {
  TempDir dir;
  TrackBuilder t;
  t.Program(0, 0, 52).Program(0, 1, 99).Program(0, 2, 25).NoteOn(0, 2, 38, 90).EndOfTrack(0);
  auto in = WriteFixture(dir.File("in.mid"), BuildSmf({t}));
  struct Case {
    const char* prefix;
    std::function<bool(const std::string&, std::string&)> pass;
  } cases[] = {
      {"vek_mute_", [](auto& i, auto& o) { return MuteChannels(i, 1, o); }},
      {"vek_coro_", ApplyChoirToStrings},
      {"vek_pad_", ReplacePadProgram},
      {"vek_oct_", Raise(-5)},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(c.pass(in, out)) << c.prefix;
    EXPECT_EQ(out.rfind(PrivateTempFolder() + c.prefix, 0), 0u) << out;
    EXPECT_EQ(ExtractFileExt(out), ".mid");
    DeleteFileIfExists(out);
  }
}
