// Byte-level preparation: sanitising, transposition, VLQs, temporary files
// and the size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "common/files.h"
#include "common/i18n.h"
#include "engine/fluidsynth_prepare.h"
#include "midi/midicorrector.h"
#include "tests/support/midibuilder.h"
#include "tests/support/songgenerator.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string Smf(const std::vector<TrackBuilder>& tracks) { return Str(BuildSmf(tracks, {1, 480})); }

// Inserts a chunk of another kind right after the first track.
std::string WithForeignChunk(const std::string& smf) {
  const size_t firstLen = size_t(uint8_t(smf[18])) << 24 | size_t(uint8_t(smf[19])) << 16 |
                          size_t(uint8_t(smf[20])) << 8 | size_t(uint8_t(smf[21]));
  const size_t at = 14 + 8 + firstLen;
  return smf.substr(0, at) + std::string("XFIH\0\0\0\3abc", 11) + smf.substr(at);
}

TEST(SanitizeMidi, BadTempoGoesAndItsDeltaMovesOn) {
  TrackBuilder in;
  in.NoteOn(0, 0, 60, 100).Raw(100, {0xFF, 0x51, 0x02, 0x07, 0xA1}).NoteOff(20, 0, 60).EndOfTrack();
  TrackBuilder want;
  want.NoteOn(0, 0, 60, 100).NoteOff(120, 0, 60).EndOfTrack();
  std::string bytes = Smf({in});
  EXPECT_TRUE(SanitizeMidi(bytes));
  EXPECT_EQ(bytes, Smf({want}));
}

TEST(SanitizeMidi, WrongLengthsOfTheThreeCheckedMetasAreDropped) {
  struct Case {
    int type;
    std::string data;
    bool dropped;
  } cases[] = {
      {0x51, std::string("\x07\xA1\x20", 3), false}, {0x51, std::string("\x07\xA1\x20\x00", 4), true},
      // A tempo of zero is no tempo either: FluidSynth's player would play
      // everything after it at once. The slowest tempo there is stays.
      {0x51, std::string("\x00\x00\x00", 3), true},  {0x51, std::string("\x00\x00\x01", 3), false},
      {0x58, std::string("\x04\x02\x18\x08", 4), false}, {0x58, "\x04\x02", true},
      {0x59, std::string("\x00\x00", 2), false},       {0x59, std::string("\x00", 1), true},
      {0x01, "any length is fine", false},
  };
  for (const Case& c : cases) {
    TrackBuilder t;
    t.Meta(10, c.type, c.data).NoteOn(5, 0, 60, 90).EndOfTrack(10);
    std::string bytes = Smf({t});
    const std::string before = bytes;
    EXPECT_EQ(SanitizeMidi(bytes), c.dropped) << std::hex << c.type;
    if (!c.dropped) {
      EXPECT_EQ(bytes, before);
    }
  }
}

TEST(SanitizeMidi, EventsAfterEndOfTrackAreDropped) {
  TrackBuilder in;
  in.NoteOn(0, 0, 60, 100).NoteOff(10, 0, 60).EndOfTrack().NoteOn(0, 0, 62, 100);
  TrackBuilder want;
  want.NoteOn(0, 0, 60, 100).NoteOff(10, 0, 60).EndOfTrack();
  std::string bytes = Smf({in});
  EXPECT_TRUE(SanitizeMidi(bytes));
  EXPECT_EQ(bytes, Smf({want}));
}

TEST(SanitizeMidi, CleanRunningStatusFileIsLeftAlone) {
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).Raw(10, {62, 100}).Raw(10, {60, 0}).Raw(0, {62, 0}).EndOfTrack();
  std::string bytes = Smf({t});
  const std::string before = bytes;
  EXPECT_FALSE(SanitizeMidi(bytes));
  EXPECT_EQ(bytes, before);
}

TEST(SanitizeMidi, RewriteMakesStatusExplicitAndKeepsForeignChunks) {
  TrackBuilder a;
  a.Tempo(0, 500000).Meta(0, 0x58, "\x04\x02").EndOfTrack();
  TrackBuilder b;
  b.NoteOn(0, 1, 60, 100).Raw(10, {60, 0}).EndOfTrack();
  std::string bytes = WithForeignChunk(Smf({a, b}));
  EXPECT_TRUE(SanitizeMidi(bytes));
  TrackBuilder a2;
  a2.Tempo(0, 500000).EndOfTrack();
  TrackBuilder b2;
  b2.NoteOn(0, 1, 60, 100).NoteOn(10, 1, 60, 0).EndOfTrack();
  EXPECT_EQ(bytes, WithForeignChunk(Smf({a2, b2})));
}

TEST(SanitizeMidi, DamageItCannotWalkLeavesTheFileAsItIs) {
  const std::vector<std::vector<uint8_t>> tails = {
      {0x90, 0x3C},              // channel data cut by the chunk end
      {0x3C, 0x40},              // data byte without any status
      {0xFF, 0x01, 0x05, 'a'},   // meta data beyond the chunk
      {0xF0, 0x81},              // length never ends
      {0xFF},                    // meta without type
      // a number longer than FluidSynth's reader reads, before a note
      {0xFF, 0x01, 0x00, 0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x40},
  };
  for (const auto& tail : tails) {
    TrackBuilder t;
    t.Meta(0, 0x51, "\x07\xA1").RawBytes({0x00}).RawBytes(tail);
    std::string bytes = Smf({t});
    const std::string before = bytes;
    EXPECT_FALSE(SanitizeMidi(bytes));
    EXPECT_EQ(bytes, before);
  }
  std::string tiny = "MThd\0\0\0\6\0\0\0\1\1";
  EXPECT_FALSE(SanitizeMidi(tiny));
}

// The walk reads what FluidSynth's reader reads, so that no zero tempo
// reaches its player from a damaged file it still plays: an event that
// starts within a track is read whole, past the track's stated end too,
// and the next track starts after it; a data byte where the status stands
// takes, while the track holds no channel status, the status of the event
// before it (a meta's, or that of the track before). Such a file is
// written again with every track's true length and every status byte,
// and without the zero tempo.
TEST(SanitizeMidi, WalksWhatFluidSynthsReaderReads) {
  const std::string zero("\0\0\0", 3);
  TrackBuilder conductor, conductorWithoutEnd, notes, notesOnAMetasStatus, notesOnAChannelStatus;
  conductor.Tempo(0, 500000).Meta(1920, 0x51, zero).EndOfTrack();
  conductorWithoutEnd.Tempo(0, 500000).Meta(1920, 0x51, zero).Program(0, 0, 19);
  notes.NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack();
  notesOnAMetasStatus.Raw(0, {0x03, 0x02, 'l', 'a'}).NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60);
  notesOnAMetasStatus.EndOfTrack();
  notesOnAChannelStatus.Raw(0, {20}).NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack();
  TrackBuilder tempoAlone, named, tempoAndProgram, program20;
  tempoAlone.Tempo(0, 500000).EndOfTrack(1920);
  named.TrackName(0, "la").NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack();
  tempoAndProgram.Tempo(0, 500000).Program(1920, 0, 19);
  program20.Program(0, 0, 20).NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack();
  TrackBuilder zeroOnAMetasStatus, zeroGone, damaged;
  zeroOnAMetasStatus.Tempo(0, 500000).Raw(1920, {0x51, 0x03, 0, 0, 0}).NoteOn(0, 0, 60, 100);
  zeroOnAMetasStatus.NoteOff(480, 0, 60).EndOfTrack();
  zeroGone.Tempo(0, 500000).NoteOn(1920, 0, 60, 100).NoteOff(480, 0, 60).EndOfTrack();
  damaged.RawBytes({0x00, 0x3C, 0x40});
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {"the last track a byte short", BuildSmf({conductor, notes}, {1, 480, -1, 0, -1}),
       BuildSmf({tempoAlone, notes})},
      {"every track a byte short", BuildSmf({conductor, notes}, {1, 480, -1, -1}),
       BuildSmf({tempoAlone, notes})},
      {"a track on the status of the end of the track before",
       BuildSmf({conductor, notesOnAMetasStatus}), BuildSmf({tempoAlone, named})},
      {"a track on the channel status of the track before",
       BuildSmf({conductorWithoutEnd, notesOnAChannelStatus}),
       BuildSmf({tempoAndProgram, program20})},
      {"a zero tempo on the status of the meta before it", BuildSmf({zeroOnAMetasStatus}),
       BuildSmf({zeroGone})},
      // Read by no one, damage there is copied as it stands.
      {"a damaged chunk past the tracks the header declares",
       BuildSmf({conductor, damaged}, {1, 480, 1}), BuildSmf({tempoAlone, damaged}, {1, 480, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = Str(c.in);
    EXPECT_TRUE(SanitizeMidi(bytes));
    EXPECT_EQ(bytes, Str(c.want));
  }
}

TEST(TransposeMidi, ShiftsNotesOutsideTheDrumChannel) {
  TrackBuilder t;
  t.NoteOn(0, 0, 126, 100).NoteOn(0, 9, 60, 100).Raw(0, {0x81, 64, 70}).Raw(0, {65, 71});
  t.Raw(0, {0xA0, 60, 50}).NoteOn(0, 3, 2, 0).EndOfTrack();
  TrackBuilder want;
  want.NoteOn(0, 0, 127, 100).NoteOn(0, 9, 60, 100).Raw(0, {0x81, 67, 70}).Raw(0, {0x81, 68, 71});
  want.Raw(0, {0xA0, 60, 50}).NoteOn(0, 3, 5, 0).EndOfTrack();
  std::string bytes = WithForeignChunk(Smf({t, t}));
  TransposeMidi(bytes, 3);
  EXPECT_EQ(bytes, WithForeignChunk(Smf({want, want})));

  TrackBuilder low;
  low.NoteOn(0, 0, 2, 100).EndOfTrack();
  TrackBuilder lowWant;
  lowWant.NoteOn(0, 0, 0, 100).EndOfTrack();
  bytes = Smf({low});
  TransposeMidi(bytes, -5);
  EXPECT_EQ(bytes, Smf({lowWant}));
}

TEST(TransposeMidi, MalformedFilesRaiseTheirTexts) {
  auto track = [](std::vector<uint8_t> body) {
    TrackBuilder t;
    t.RawBytes(body);
    return Smf({t});
  };
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"MThd\0\0\0\6\0", "File MIDI non valido"},
      {"RIFF" + Smf({TrackBuilder()}).substr(4), "Intestazione MIDI non valida"},
      {Str(BuildSmf({TrackBuilder().NoteOn(0, 0, 60, 1)}, {1, 480, -1, 5})), "Traccia MIDI troncata"},
      {track({0x00}), "Evento MIDI troncato"},
      {track({0x81}), "File MIDI troncato"},
      {track({0x00, 0x3C, 0x40}), "Evento MIDI senza stato"},
      {track({0x00, 0xFF}), "Meta-evento MIDI troncato"},
      {track({0x00, 0xFF, 0x01, 0x7F, 'a'}), "Evento MIDI oltre la traccia"},
      {track({0x00, 0xF0, 0x85, 0x00}), "Evento MIDI oltre la traccia"},
      {track({0x00, 0xF1, 0x00}), "Evento di sistema MIDI non supportato"},
      {track({0x00, 0xC0}), "Dati MIDI troncati"},
      {track({0x00, 0xFF, 0x05, 0x01, 'a', 0x00, 0x40, 0x40}), "Evento MIDI senza stato"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    try {
      TransposeMidi(bytes, 1);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const TMidiPrepareError& e) {
      EXPECT_EQ(e.what(), Tr(c.error));
    }
  }
}

// A channel event written without its status byte after a lyric or a
// SysEx continues the channel status before it, for the sanitiser and the
// transposer alike, and both write the status out: FluidSynth would read
// the data byte as part of the system event.
TEST(RunningStatus, IsCarriedOverMetaAndSysExAndWrittenOut) {
  struct Case {
    const char* what;
    std::function<void(TrackBuilder&)> between;
  };
  const Case cases[] = {
      {"lyric", [](TrackBuilder& t) { t.Lyric(240, "la"); }},
      {"SysEx", [](TrackBuilder& t) { t.SysEx(240, {0x7E, 0x7F, 0x09, 0x01, 0xF7}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto song = [&c](int key, bool explicitStatus) {
      TrackBuilder t;
      t.NoteOn(0, 2, key, 100);
      c.between(t);
      if (explicitStatus)
        t.NoteOn(240, 2, key, 0);
      else
        t.Raw(240, {uint8_t(key), 0});
      return Smf({t.EndOfTrack()});
    };
    std::string bytes = song(60, false);
    EXPECT_TRUE(SanitizeMidi(bytes));
    EXPECT_EQ(bytes, song(60, true));
    for (int shift : {-2, 3}) {
      bytes = song(60, false);
      TransposeMidi(bytes, shift);
      EXPECT_EQ(bytes, song(60 + shift, true)) << shift;
    }
  }
}

TEST(Vlq, ReadWriteAndLimits) {
  struct Case {
    uint64_t value;
    std::string bytes;
  } cases[] = {{0, std::string(1, '\0')},
               {0x7F, "\x7F"},
               {0x80, std::string("\x81\x00", 2)},
               {0x0FFFFFFF, "\xFF\xFF\xFF\x7F"},
               {0x10000000, std::string("\x81\x80\x80\x80\x00", 5)}};
  for (const Case& c : cases) {
    std::string out;
    WriteVlq(out, c.value);
    EXPECT_EQ(out, c.bytes);
    size_t pos = 0;
    EXPECT_EQ(uint64_t(ReadVlqChecked(out, pos, out.size())), c.value);
    EXPECT_EQ(pos, out.size());
    pos = 0;
    if (out.size() <= 4) {
      EXPECT_EQ(uint64_t(ReadVlqLimited(out, pos, out.size())), c.value);
    } else {
      EXPECT_THROW(ReadVlqLimited(out, pos, out.size()), TMidiPrepareError);
    }
  }
  // Limited reads four bytes at most, as FluidSynth's reader and ours do:
  // a longer number is damage. Checked reads on and saturates.
  const std::string longer(12, '\xFF');
  size_t pos = 0;
  try {
    ReadVlqLimited(longer + "x", pos, 13);
    ADD_FAILURE() << "a 12-byte number read";
  } catch (const TMidiPrepareError& e) {
    EXPECT_EQ(e.what(), Tr("Numero MIDI più lungo di quattro byte"));
  }
  pos = 0;
  EXPECT_EQ(ReadVlqChecked(longer + std::string(1, '\0'), pos, 13),
            std::numeric_limits<int64_t>::max());
  pos = 0;
  EXPECT_THROW(ReadVlqChecked(longer, pos, 12), TMidiPrepareError);
  pos = 0;
  EXPECT_THROW(ReadVlqLimited("\x81\x81", pos, 2), TMidiPrepareError);
}

// A sound song is within FluidSynth's reader and goes on as it stands: the
// same events at the same times reach FluidSynth as before the check.
TEST(PrepareMidiBytes, ASoundSongIsHandedOnAsItStands) {
  const std::string songs[] = {Str(BuildKaraokeSong(4)), Str(BuildKaraokeSong(2, 96)),
                               GenerateSong(1, 30000), GenerateSong(7, 3000, {19, 33}),
                               GenerateBandSong(3, 5000)};
  for (const std::string& song : songs) {
    std::string bytes = song;
    EXPECT_TRUE(WithinFluidSynthReader(bytes));
    EXPECT_FALSE(PrepareMidiBytes(bytes, 0));
    EXPECT_EQ(bytes, song);
  }
}

// The notes of a song as our reader reads its declared tracks: channel,
// key, tick and whether the note starts, in order.
std::vector<std::tuple<int, int, int64_t, bool>> NotesRead(const std::string& bytes) {
  TMidiHeader header;
  TTracceMidi tracks;
  std::vector<std::tuple<int, int, int64_t, bool>> notes;
  if (!ReadMidiHeader(bytes, header) || !ReadTracksPresent(bytes, 14, header.TrackCount, tracks))
    return notes;
  for (const TArrayEventi& t : tracks)
    for (const TEventoMidi& e : t)
      if (IsNoteOn(e) || IsNoteOff(e)) notes.emplace_back(e.Channel, e.Data1, e.Tick, IsNoteOn(e));
  std::sort(notes.begin(), notes.end());
  return notes;
}

// A number longer than four bytes is read alike by the preparation and by
// our reader of the song: its track ends there, as at a cut; the notes
// before it stay at their times, and none after it is played shifted.
TEST(PrepareMidiBytes, ANumberLongerThanFourBytesEndsItsTrack) {
  const std::vector<std::vector<uint8_t>> numbers = {
      {0x80, 0x80, 0x80, 0x80, 0x05},
      {0x81, 0x80, 0x80, 0x80, 0x80, 0x00},
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
  };
  const std::vector<std::tuple<int, int, int64_t, bool>> before = {
      {0, 60, 0, true}, {0, 60, 400, false}, {1, 64, 960, true}, {1, 64, 1360, false}};
  for (const auto& number : numbers) {
    TrackBuilder first, second;
    first.Tempo(0, 500000).NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60).EndOfTrack();
    second.NoteOn(960, 1, 64, 100).NoteOff(400, 1, 64).RawBytes(number);
    second.RawBytes({0x91, 65, 100}).NoteOff(400, 1, 65).EndOfTrack();
    const std::string song = Smf({first, second});
    std::string bytes = song;
    SCOPED_TRACE(number.size());
    EXPECT_EQ(NotesRead(song), before);
    EXPECT_TRUE(PrepareMidiBytes(bytes, 0));
    EXPECT_TRUE(WithinFluidSynthReader(bytes));
    EXPECT_EQ(NotesRead(bytes), before);
  }
}

// A dropped event's time joins the next event's: where the two would
// outgrow the four bytes every reader takes, the sanitiser writes nothing,
// and the song is written from our own reading, its note ended.
TEST(PrepareMidiBytes, DeltasJoinedPastFourBytesAreNotWrittenAsALongNumber) {
  TrackBuilder t;
  t.Tempo(0, 500000).NoteOn(0, 0, 60, 100).Raw(0x0FFFFFF0, {0xFF, 0x51, 0x02, 0x07, 0xA1});
  t.NoteOff(0x20, 0, 60).EndOfTrack();
  std::string bytes = Smf({t});
  const std::string before = bytes;
  EXPECT_FALSE(SanitizeMidi(bytes));
  EXPECT_EQ(bytes, before);
  EXPECT_TRUE(PrepareMidiBytes(bytes, 0));
  EXPECT_TRUE(WithinFluidSynthReader(bytes));
  const auto notes = NotesRead(bytes);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_FALSE(std::get<3>(notes[1])) << "the note is never ended";
}

// What follows the declared tracks no reader plays; the transposition
// leaves it as it stands, so a song that plays at its own key plays at
// every key.
TEST(PrepareMidiBytes, ChunksAfterTheDeclaredTracksStayAsTheyStandAtEveryKey) {
  TrackBuilder first, second;
  first.Tempo(0, 500000).NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60).EndOfTrack();
  second.NoteOn(480, 9, 36, 100).NoteOn(0, 1, 64, 100).NoteOff(400, 1, 64).EndOfTrack();
  const std::string song = Smf({first, second});
  const std::string after[] = {
      std::string("MTrk\0\0\0\4\0\xF5\0\0", 12),  // a system byte
      std::string("MTrk\0\0\0\x40\0\x90\x3C", 11),  // its length past the end
      std::string("MTrk\0\0\0\3\0\x3C\x40", 11),    // data without a status
      std::string("MTrk\0\0\0\2\x81\x81", 10),       // a number never ended
  };
  for (const std::string& chunk : after) {
    for (int key : {0, 2, -5}) {
      SCOPED_TRACE(testing::Message() << chunk.size() << " bytes after, key " << key);
      std::string want = song;
      if (key != 0) TransposeMidi(want, key);
      std::string bytes = song + chunk;
      try {
        EXPECT_EQ(PrepareMidiBytes(bytes, key), key != 0);
        EXPECT_EQ(bytes, want + chunk);
      } catch (const TMidiPrepareError& e) {
        ADD_FAILURE() << e.what();
      }
    }
  }
}

// The song handed on is judged by one rule, rewritten or not: no note to
// play, or every note at its first tick, and it is refused as damaged;
// where the damage leaves a note to play, it plays.
TEST(PrepareMidiBytes, ASongWithNothingToPlayIsRefusedAsDamaged) {
  struct Case {
    const char* what;
    std::function<void(TrackBuilder&)> build;
    bool refused;
  } cases[] = {
      {"an end of track at tick 0 before the notes",
       [](TrackBuilder& t) { t.EndOfTrack().NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60).EndOfTrack(); },
       true},
      {"no note at all", [](TrackBuilder& t) { t.Lyric(0, "la").Program(480, 0, 19).EndOfTrack(); },
       true},
      {"one note at the first tick, never ended",
       [](TrackBuilder& t) { t.NoteOn(0, 0, 60, 100).EndOfTrack(); }, true},
      {"a note, then an end of track before the others",
       [](TrackBuilder& t) {
         t.NoteOn(0, 0, 60, 100).NoteOff(400, 0, 60).EndOfTrack().NoteOn(0, 0, 62, 100);
       },
       false},
      {"a note never ended, the track ending later",
       [](TrackBuilder& t) { t.NoteOn(0, 0, 60, 100).EndOfTrack(480); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackBuilder t;
    t.Tempo(0, 500000);
    c.build(t);
    for (int key : {0, 3}) {
      std::string bytes = Smf({t});
      try {
        PrepareMidiBytes(bytes, key);
        EXPECT_FALSE(c.refused) << "handed on";
      } catch (const TMidiPrepareError& e) {
        EXPECT_TRUE(c.refused) << e.what();
        EXPECT_EQ(e.what(), Tr("Il file MIDI è danneggiato e non si può suonare"));
      }
    }
  }
}

class PrepareMidiFiles : public ::testing::Test {
 protected:
  // What a test puts in the private folder goes with it: the engine tests
  // that run after it in the same process take their names there too.
  void SetUp() override { before_ = Entries(); }
  void TearDown() override {
    for (const std::string& name : Entries())
      if (!before_.count(name)) std::filesystem::remove_all(PrivateTempFolder() + name);
  }
  std::set<std::string> Entries() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(PrivateTempFolder()))
      names.insert(e.path().filename());
    return names;
  }
  TempDir dir_;
  std::set<std::string> before_;
};

TEST_F(PrepareMidiFiles, CleanSongWithoutTranspositionIsPlayedAsItIs) {
  const std::string song = WriteFixture(dir_.File("a.mid"), BuildKaraokeSong(1));
  std::string current, temp;
  PrepareMidi(current, song, 0, temp);
  EXPECT_EQ(current, song);
  EXPECT_TRUE(temp.empty());
}

TEST_F(PrepareMidiFiles, TemporaryNamesTakeTheNextFreeNumber) {
  const std::string song = WriteFixture(dir_.File("a.mid"), BuildKaraokeSong(1));
  const std::string folder = PrivateTempFolder();
  WriteFixture(folder + "vek00000.tmp", {'x'});
  ASSERT_EQ(mkdir((folder + "vek00001.tmp").c_str(), 0700), 0);
  const std::string victim = WriteFixture(dir_.File("victim"), {'v'});
  ASSERT_EQ(symlink(victim.c_str(), (folder + "vek00002.tmp").c_str()), 0);
  // A link to nothing takes its number as well: the file is never written
  // through it.
  ASSERT_EQ(symlink(dir_.File("nothing").c_str(), (folder + "vek00003.tmp").c_str()), 0);
  std::string current, temp;
  PrepareMidi(current, song, 2, temp);
  EXPECT_EQ(temp, folder + "vek00004.tmp");
  EXPECT_FALSE(FileExists(dir_.File("nothing")));
  EXPECT_EQ(current, temp);
  EXPECT_EQ(*ReadWholeFile(victim), "v");
  EXPECT_EQ(*ReadWholeFile(folder + "vek00000.tmp"), "x");
  std::string bytes = Str(BuildKaraokeSong(1));
  TransposeMidi(bytes, 2);
  EXPECT_EQ(*ReadWholeFile(temp), bytes);
}

TEST_F(PrepareMidiFiles, OversizedSongIsRefusedBeforeReading) {
  const std::string big = dir_.File("big.mid");
  WriteFixture(big, BuildKaraokeSong(1));
  ASSERT_EQ(truncate(big.c_str(), off_t(600) << 20), 0);  // sparse: no disk used
  const auto before = Entries();
  std::string current, temp;
  try {
    PrepareMidi(current, big, 3, temp);
    ADD_FAILURE() << "600 MB accepted";
  } catch (const TMidiPrepareError& e) {
    EXPECT_EQ(e.what(), Tr("File MIDI troppo grande (limite 512 MB)"));
  }
  EXPECT_TRUE(temp.empty());
  EXPECT_EQ(Entries(), before);
}

}  // namespace
