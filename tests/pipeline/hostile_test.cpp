// Hostile inputs: what the generating steps add stays within a multiple of
// what the song holds, the driver never hands a later step a file a reader
// refuses, and the committed hostile files of the bench are the generator's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/files.h"
#include "common/i18n.h"
#include "common/playeroptions.h"
#include "midi/family/corrections.h"
#include "midi/windbreath.h"
#include "pipeline/midifix.h"
#include "pipeline/midifixsteps.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/hostilesongs.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

// A song of one track of program changes under running status, two bytes
// each: a reader refuses it from kMaxMidiEvents + 1 events on.
std::string OversizedSong(size_t events) {
  std::string file = "MThd";
  file += std::string{0, 0, 0, 6, 0, 0, 0, 1, 0x01, char(0xE0)};
  std::string body(2 * events + 1, '\x05');
  body[0] = 0, body[1] = char(0xC0), body[2] = 0;
  for (size_t k = 3; k < body.size(); k += 2) body[k] = 0;
  file += "MTrk";
  for (int s = 24; s >= 0; s -= 8) file.push_back(char((body.size() >> s) & 0xFF));
  return file + body;
}

size_t EventsIn(const std::string& path) {
  TMidiHeader header;
  TTracceMidi tracks;
  if (!ReadTrackFile(path, header, tracks)) return 0;
  size_t n = 0;
  for (const TArrayEventi& t : tracks) n += t.size();
  return n;
}

// The events a pass added to the file at `in`, run on its own.
struct TGrowth {
  size_t Held = 0, Written = 0;
  int64_t Added() const { return int64_t(Written) - int64_t(Held); }
};

template <class Pass>
TGrowth Grow(const std::string& in, Pass pass) {
  TGrowth g;
  g.Held = EventsIn(in);
  std::string out;
  EXPECT_TRUE(pass(in, out));
  g.Written = EventsIn(out);
  DeleteFileIfExists(out);
  return g;
}

}  // namespace

TEST(HostileSongs, CommittedFilesAreTheGeneratorsOwn) {
  const bool rewrite = std::getenv("VEK_HOSTILE_WRITE") != nullptr;
  for (const THostileSong& song : HostileSongs()) {
    const std::string path = HostileFolder() + "/" + song.Name + ".mid";
    if (rewrite) WriteFixture(path, song.Bytes);
    EXPECT_EQ(ReadBytes(path), song.Bytes) << song.Name << ": VEK_HOSTILE_WRITE=1 rewrites it";
  }
}

// Twelve flute channels of lone notes of almost a minute at the slowest
// tempo: each note asks for thousands of curve bends. Before the bound a
// file like this 42 KB one came out at 40 MB.
TEST(HostileSongs, WindBreathAddsWithinTheAllowanceOfTheSong) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("winds.mid"), LongWindNotes(42500));
  const TGrowth g = Grow(in, [&in](const std::string& src, std::string& out) {
    return ApplyWindBreath(src, in, out);
  });
  ASSERT_GT(g.Held, 9000u);
  EXPECT_GT(g.Added(), 0);
  EXPECT_LE(g.Added(), GeneratedEventAllowance(g.Held));
  EXPECT_LE(g.Added(), kGeneratedPerHeldEvent * int64_t(g.Held) + kGeneratedFloor);
}

// Long notes with a wheel vibrato on every string, wind and pad channel:
// the vibrato regularisation and the pad rendering each ask for up to
// 4,096 bends a note.
TEST(HostileSongs, FamilyStepsAddWithinTheAllowanceOfTheSong) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("wheel.mid"), LongWheelVibratoNotes(40000));
  const TGrowth g = Grow(in, ApplyFamilyCorrections);
  ASSERT_GT(g.Held, 5000u);
  EXPECT_GT(g.Added(), int64_t(g.Held));  // the bound, not the file, stops it
  EXPECT_LE(g.Added(), GeneratedEventAllowance(g.Held));
}

// The whole default chain on both: a small multiple of the song's events.
TEST(HostileSongs, TheDefaultChainKeepsTheOutputInProportion) {
  TempDir dir;
  const TPlayerOptions defaults = DefaultPlayerOptions();
  const TMidiFixOptions opts = BuildMidiFixOptions(defaults, 4, 0);
  ASSERT_TRUE(opts.WindBreath && opts.InstrumentCorrections);
  for (const auto& bytes : {LongWindNotes(42500), LongWheelVibratoNotes(40000)}) {
    const std::string in = WriteFixture(dir.File("song.mid"), bytes);
    const size_t held = EventsIn(in);
    std::string out;
    ASSERT_TRUE(MidiFix(in, in, opts, out));
    // Two generating steps, each within its allowance of what it reads.
    const int64_t afterFamily = int64_t(held) + GeneratedEventAllowance(held);
    const int64_t bound = afterFamily + GeneratedEventAllowance(size_t(afterFamily));
    EXPECT_LE(int64_t(EventsIn(out)), bound);
    EXPECT_LT(FileSize(out), 2 << 20);  // the flutes came out at 40 MB before the bound
    DeleteFileIfExists(out);
  }
}

// A ballad whose four wind lines hold long notes for four minutes: the
// breath adds more events than the song holds, and every one of them is
// kept, exactly as with no bound at all.
TEST(HostileSongs, ARealSongsCurvesAreLeftWhole) {
  TrackBuilder conductor;
  conductor.Tempo(0, 1000000).Meta(0, 0x58, std::string{4, 2, 24, 8}).EndOfTrack();
  std::vector<TrackBuilder> tracks = {conductor};
  const int programs[] = {56, 65, 68, 73};
  for (int ch = 0; ch < 4; ++ch) {
    TrackBuilder t;
    t.Program(0, ch, programs[ch]).Control(0, ch, 11, 100);
    uint32_t gap = 0;
    for (int k = 0; k < 60; ++k) {
      const uint32_t length = 480 * uint32_t(1 + (k + ch) % 4) - 120;  // 0.75 s to 3.75 s
      t.NoteOn(gap, ch, 60 + ch * 4 + k % 5, 90).NoteOff(length, ch, 60 + ch * 4 + k % 5);
      gap = 480 * uint32_t(1 + (k + ch) % 4) - length;
    }
    tracks.push_back(t.EndOfTrack());
  }
  TempDir dir;
  const std::string in = WriteFixture(dir.File("ballad.mid"), BuildSmf(tracks));
  std::string bounded, unbounded;
  ASSERT_TRUE(ApplyWindBreath(in, in, bounded));
  ASSERT_TRUE(ApplyWindBreath(in, in, unbounded, int64_t(kMaxMidiEvents)));
  const size_t held = EventsIn(in);
  EXPECT_GT(EventsIn(bounded), 2 * held);
  EXPECT_EQ(ReadBytes(bounded), ReadBytes(unbounded));
  DeleteFileIfExists(bounded);
  DeleteFileIfExists(unbounded);
}

// A step whose output holds more events than a reader accepts counts as
// failed: the previous file stays in force, the next step reads it, and the
// oversized file is gone. A file as large that holds few events passes.
TEST(HostileSongs, TheDriverNeverHandsOnAFileAReaderRefuses) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("song.mid"), BuildKaraokeSong(2));
  // One SysEx of 17 MB: as large, a single event.
  std::string sysex = "MThd";
  sysex += std::string{0, 0, 0, 6, 0, 0, 0, 1, 0x01, char(0xE0)};
  const size_t payload = 17u << 20;
  std::string body = {0, char(0xF0), char(0x80 | ((payload >> 21) & 0x7F)),
                      char(0x80 | ((payload >> 14) & 0x7F)), char(0x80 | ((payload >> 7) & 0x7F)),
                      char(payload & 0x7F)};
  body += std::string(payload, '\x01');
  sysex += "MTrk";
  for (int s = 24; s >= 0; s -= 8) sysex.push_back(char((body.size() >> s) & 0xFF));
  sysex += body;

  const struct {
    std::string Bytes;
    bool Kept;
  } cases[] = {
      {OversizedSong(kMaxMidiEvents + 1), false},
      {OversizedSong(kMaxMidiEvents), true},
      {sysex, true},
  };
  for (const auto& c : cases) {
    std::string written, seenByNext;
    std::vector<TMidiFixStep> steps = {
        {1, "big_", [](const TMidiFixOptions&) { return true; },
         [&](TMidiFixRun& r) {
           EXPECT_EQ(r.RunPass([&](const std::string&, std::string& out) {
             out = MakeTempMidiName("big_", ".mid");
             written = out;
             return WriteNewMidiFile(out, c.Bytes);
           }), c.Kept);
         }},
        {2, "next_", [](const TMidiFixOptions&) { return true; },
         [&](TMidiFixRun& r) { seenByNext = r.Current(); }},
    };
    std::string out;
    EXPECT_EQ(RunMidiFixSteps(steps, in, in, TMidiFixOptions{}, out), c.Kept);
    EXPECT_EQ(seenByNext, c.Kept ? written : in);
    EXPECT_EQ(FileExists(written), c.Kept);
    EXPECT_TRUE(FileExists(in));
    if (c.Kept) DeleteFileIfExists(out);
  }
}

// A rearrangement or touch-up whose file a reader would refuse changes
// nothing in the song, and the status line says so in the user's language:
// neither silence nor "nothing to change in this song".
TEST(HostileSongs, ARefusedRearrangementOrTouchUpIsReportedAsOne) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("song.mid"), BuildKaraokeSong(2));
  const std::string big = OversizedSong(kMaxMidiEvents + 1);
  const std::vector<TMidiFixStep> steps = {
      {12, "vek_rearr_", [](const TMidiFixOptions&) { return true; },
       [&](TMidiFixRun& r) {
         RunRearrangement(r, [&](const std::string&, const std::string& working, std::string& rep) {
           rep = "Riarrangiato";
           return WriteWholeFile(working, big);
         });
       }},
      {13, "vek_ritocco_", [](const TMidiFixOptions&) { return true; },
       [&](TMidiFixRun& r) {
         RunRitocco(r, [&](const std::string&, const std::string& dest, std::string& rep) {
           rep = "Ritocco: 3 crash, 2 fill";
           return WriteNewMidiFile(dest, big);
         });
       }},
  };
  const struct {
    TUiLang Lang;
    std::string Rearrangement, TouchUp;
  } cases[] = {
      {ulIT,
       "Riarrangiamento non applicato: il MIDI riarrangiato sarebbe troppo grande da leggere.",
       "Ritocco: non applicato, il MIDI ritoccato sarebbe troppo grande da leggere."},
      {ulEN, "Rearrangement not applied: the rearranged MIDI would be too large to read.",
       "Touch-up: not applied, the touched-up MIDI would be too large to read."},
  };
  for (const auto& c : cases) {
    SetUiLanguage(c.Lang);
    const auto before = PrivateFiles();
    std::string out;
    EXPECT_FALSE(RunMidiFixSteps(steps, in, in, TMidiFixOptions{}, out));
    EXPECT_EQ(RearrangeMessage(), c.Rearrangement);
    EXPECT_EQ(RitoccoMessage(), c.TouchUp);
    EXPECT_EQ(PrivateFiles(), before);
  }
  SetUiLanguage(ulIT);
}
