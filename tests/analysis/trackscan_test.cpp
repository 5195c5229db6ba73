// The analysis module's own track scan, seen through the channel facts and
// the note list it gathers; the tick scaling and the variable-length reader.
#include <gtest/gtest.h>

#include "analysis/midianalysis.h"
#include "tests/support/songparts.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Bytes = std::vector<uint8_t>;

// One file and what the scan must gather from it. When `read` is false the file is refused and
// `channels` stays empty, because the test returns before looking at any channel. A program of -1
// means that no program change was seen on that channel.
struct InfoCase {
  const char* name;
  Bytes file;
  bool read;
  // Expected facts of channels 0..3: notes present, first program.
  std::vector<std::pair<bool, int>> channels;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InfoCase. A failing case then prints its name instead of a dump of the object's bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// Pads the header with zeros after its usual 14 bytes, so a length of 8 adds two bytes and moves
// the first track chunk from 14 to 16. The length must be at least 6, since a negative difference
// would become a huge insert count. Only the low byte of the big-endian length field is written.
Bytes WithHeaderLength(Bytes file, uint8_t length) {
  file[7] = length;
  file.insert(file.begin() + 14, length - 6, 0);
  return file;
}

// Channel 2's note sits in the third chunk alone, so whether it is reported tells if the scan went
// past that chunk's id. `id` must point to at least four characters.
Bytes ThirdChunkNamed(const char* id) {
  TrackBuilder a, b, c;
  a.NoteOn(0, 0, 60, 90).EndOfTrack();
  b.Program(0, 1, 40).EndOfTrack();
  c.NoteOn(0, 2, 60, 90).EndOfTrack();
  Bytes f = BuildSmf({a, b, c});
  // Skips the 14-byte file header, two chunk headers of 8 bytes each and the first two bodies: 30
  // bytes plus the bodies.
  const size_t third = 14 + 2 * 8 + a.Body().size() + b.Body().size();
  std::copy(id, id + 4, f.begin() + long(third));
  return f;
}

// In RunningStatus the pair {62, 0} after the text still belongs to 0x90, and its zero velocity
// leaves channel 0 without notes. The lone 11 repeats 0xC2 as a second program change, so channel
// 2 keeps 9. Case names double as test names, so each must be unique and use only letters, digits
// or underscores.
const InfoCase kInfoCases[] = {
    {"VelocityZeroIsNoNote",
     BuildSmf({TrackBuilder().NoteOn(0, 0, 60, 0).Program(0, 1, 5).NoteOn(0, 2, 60, 1).EndOfTrack()}),
     true, {{false, -1}, {false, 5}, {true, -1}, {false, -1}}},
    // File order, not time: the earlier track's later change wins.
    {"FirstProgramInFileOrder",
     BuildSmf({TrackBuilder().Program(960, 3, 25).Program(0, 3, 26).EndOfTrack(),
               TrackBuilder().Program(0, 3, 73).EndOfTrack()}),
     true, {{false, -1}, {false, -1}, {false, -1}, {false, 25}}},
    {"NothingAfterEndOfTrackButNextTrackRead",
     BuildSmf({TrackBuilder().EndOfTrack().NoteOn(0, 0, 60, 90),
               TrackBuilder().NoteOn(0, 1, 60, 90).EndOfTrack()}),
     true, {{false, -1}, {true, -1}, {false, -1}, {false, -1}}},
    // Running status after a note-on, and again after a meta event in between.
    {"RunningStatus",
     BuildSmf({TrackBuilder().Raw(0, {0xC1, 7}).Raw(0, {0x90, 60, 0}).Raw(0, {61, 0})
                   .Text(0, "x").Raw(0, {62, 0}).Raw(0, {0xC2, 9}).Raw(0, {11}).EndOfTrack()}),
     true, {{false, -1}, {false, 7}, {false, 9}, {false, -1}}},
    {"RunningStatusCarriesNotes",
     BuildSmf({TrackBuilder().Raw(0, {0x93, 60, 0}).Text(0, "x").Raw(0, {62, 80}).EndOfTrack()}),
     true, {{false, -1}, {false, -1}, {false, -1}, {true, -1}}},
    {"DataBeforeAnyStatusIsSkipped",
     BuildSmf({TrackBuilder().Raw(0, {60, 80}).NoteOn(0, 1, 60, 80).EndOfTrack()}),
     true, {{false, -1}, {true, -1}, {false, -1}, {false, -1}}},
    {"SysExSkipped",
     BuildSmf({TrackBuilder().SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).NoteOn(0, 2, 60, 80)
                   .EndOfTrack()}),
     true, {{false, -1}, {false, -1}, {true, -1}, {false, -1}}},
    {"OtherChunkEndsTheScan", ThirdChunkNamed("XTrk"), true,
     {{true, -1}, {false, 40}, {false, -1}, {false, -1}}},
    {"MTrkThirdChunkIsRead", ThirdChunkNamed("MTrk"), true,
     {{true, -1}, {false, 40}, {true, -1}, {false, -1}}},
    // The first chunk is looked for at byte 14 whatever the header says.
    {"LongerHeaderFindsNoTrack",
     WithHeaderLength(BuildSmf({TrackBuilder().NoteOn(0, 0, 60, 90).EndOfTrack()}), 8), true,
     {{false, -1}, {false, -1}, {false, -1}, {false, -1}}},
    {"TrackLongerThanTheFile",
     BuildSmf({TrackBuilder().Program(0, 0, 3).NoteOn(0, 1, 60, 90)}, {1, 480, -1, 1000}), true,
     {{false, 3}, {true, -1}, {false, -1}, {false, -1}}},
    {"FewerTracksThanDeclared",
     BuildSmf({TrackBuilder().NoteOn(0, 0, 60, 90).EndOfTrack()}, {1, 480, 3}), true,
     {{true, -1}, {false, -1}, {false, -1}, {false, -1}}},
    {"CutInsideAnEvent",
     BuildSmf({TrackBuilder().NoteOn(0, 0, 60, 90).Raw(0, {0xC1})}), true,
     {{true, -1}, {false, -1}, {false, -1}, {false, -1}}},
    {"NotMThd", Bytes{'M', 'T', 'h', 'x', 0, 0, 0, 6, 0, 1, 0, 1, 1, 224}, false, {}},
    {"ShortHeader", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 1}, false, {}},
};

class ChannelFacts : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ChannelFacts, AreGathered) {
  const InfoCase& c = GetParam();
  TempDir dir;
  TCanaliInfoArray info;
  info[5].FirstProgram = 99;  // reset before reading
  ASSERT_EQ(LeggiInfoCanali(WriteFixture(dir.File("f.mid"), c.file), info), c.read);
  if (!c.read) return;
  // No case touches channel 5, so only a reset inside the call can turn the 99 into -1.
  EXPECT_EQ(info[5].FirstProgram, -1);
  for (size_t ch = 0; ch < c.channels.size(); ++ch) {
    EXPECT_EQ(info[ch].HasNotes, c.channels[ch].first) << "channel " << ch;
    EXPECT_EQ(info[ch].FirstProgram, c.channels[ch].second) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelFacts, ::testing::ValuesIn(kInfoCases),
                         [](const ::testing::TestParamInfo<InfoCase>& i) {
                           return std::string(i.param.name);
                         });

// A plain TEST is registered under ChannelFacts, while the table runs as Cases/ChannelFacts, so
// the filter ChannelFacts.* selects only this one.
TEST(ChannelFacts, NamesThatAreNoFileFail) {
  TempDir dir;
  TCanaliInfoArray info;
  EXPECT_FALSE(LeggiInfoCanali("", info));
  EXPECT_FALSE(LeggiInfoCanali(dir.File("missing.mid"), info));
  EXPECT_FALSE(LeggiInfoCanali(dir.path(), info));
}

TEST(NoteList, NotesEndAtTheirNoteOffOrAtTheSameNoteStruckAgain) {
  TempDir dir;
  TrackBuilder a, b;
  // Channel 2: 60 struck again at 100 before its note-off; 64 never ends.
  a.NoteOn(0, 2, 60, 80).NoteOn(100, 2, 60, 70).NoteOn(0, 2, 64, 50).NoteOff(50, 2, 60)
      .NoteOff(10, 2, 61).EndOfTrack();
  // The second track starts again at tick 0; velocity 0 ends a note; the
  // note number's top bit is dropped.
  b.NoteOn(30, 5, 67, 90).NoteOn(20, 5, 67, 0).Raw(0, {0x95, 0xC8, 40}).EndOfTrack();
  TNoteMidiIntArray notes;
  uint16_t division = 0;
  ASSERT_TRUE(LeggiNoteMidi(WriteFixture(dir.File("n.mid"), BuildSmf({a, b}, {1, 96})), notes,
                            division));
  EXPECT_EQ(division, 96);
  struct Expected {
    int64_t on, off;
    int ch, key, vel;
  };
  // Notes stand in file order, track by track, not by time: the second track's 30 follows the
  // first track's 100. An end of -1 marks a note that never got its note-off. The note-off for 61,
  // which was never struck, adds nothing. 0xC8 without its top bit is 0x48.
  const Expected expected[] = {{0, 100, 2, 60, 80}, {100, 150, 2, 60, 70}, {100, -1, 2, 64, 50},
                               {30, 50, 5, 67, 90}, {50, -1, 5, 0x48, 40}};
  // Has to be an ASSERT, because the loop below indexes `expected` by the size of `notes`.
  ASSERT_EQ(notes.size(), std::size(expected));
  for (size_t k = 0; k < notes.size(); ++k) {
    EXPECT_EQ(notes[k].Inizio, expected[k].on) << k;
    EXPECT_EQ(notes[k].Fine, expected[k].off) << k;
    EXPECT_EQ(notes[k].Canale, expected[k].ch) << k;
    EXPECT_EQ(notes[k].Nota, expected[k].key) << k;
    EXPECT_EQ(notes[k].Velocita, expected[k].vel) << k;
  }
}

TEST(NoteList, DivisionZeroOrSmpteReadsAs480AndAFailureLeavesNothing) {
  TempDir dir;
  TNoteMidiIntArray notes;
  uint16_t division = 0;
  // 0xE728 has its top bit set, which marks an SMPTE division rather than ticks per quarter. The
  // same array serves both rounds, so a count of 1 in the second shows that the call clears old
  // notes instead of appending.
  for (int raw : {0, 0xE728}) {
    const Bytes f = BuildSmf({TrackBuilder().NoteOn(0, 0, 60, 90).EndOfTrack()}, {1, raw});
    ASSERT_TRUE(LeggiNoteMidi(WriteFixture(dir.File("d.mid"), f), notes, division));
    EXPECT_EQ(division, 480) << raw;
    EXPECT_EQ(notes.size(), 1u);
  }
  // Set to something other than 480, so the check below proves that the failing call writes the
  // default itself. The array likewise still holds the note from the loop.
  division = 96;
  EXPECT_FALSE(LeggiNoteMidi(dir.File("missing.mid"), notes, division));
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(division, 480);
}

// The result is ticks * division / 480, with division 0 taken as 480 and nothing below 1 returned.
// 60 at 100 gives 12.5 and goes down to 12, while 15 at 48 gives 1.5 and goes up to 2. 1 at 48
// rounds to 0 and is raised to 1, as is the negative input.
TEST(ScalaTick, ScalesFrom480WithHalvesToEven) {
  struct Case {
    int64_t ticks;
    uint16_t division;
    int64_t expected;
  };
  const Case cases[] = {{15, 96, 3},  {20, 96, 4},  {60, 96, 12}, {60, 100, 12}, {15, 48, 2},
                        {60, 0, 60},  {0, 0, 1},    {1, 0, 1},    {480, 960, 960}, {-50, 480, 1},
                        {1, 48, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(ScalaTick(c.ticks, c.division), c.expected) << c.ticks << " at " << c.division;
}

// Each byte adds seven bits, and one with its top bit clear ends the number: 0x81 0x00 is 1 * 128
// + 0, and the 0x55 after it stays unread. In the six-byte case the leading 1 would land on bit 35
// and is lost, leaving the final 1.
TEST(LeggiVarLen, KeepsThirtyTwoBitsAndNeedsAnEnd) {
  struct Case {
    Bytes bytes;
    bool complete;
    uint32_t value;
    size_t end;
  };
  const Case cases[] = {
      {{0x00}, true, 0, 1},
      {{0x81, 0x00, 0x55}, true, 128, 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF, 4},
      // A sixth byte pushes the highest bits out.
      {{0x81, 0x80, 0x80, 0x80, 0x80, 0x01}, true, 1, 6},
      {{0x81, 0x80}, false, 0, 2},
      {{}, false, 0, 0},
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    // Starts nonzero, so a reader that added to the old value instead of starting from zero would
    // fail.
    uint32_t value = 7;
    EXPECT_EQ(LeggiVarLen(c.bytes.data(), c.bytes.size(), pos, value), c.complete);
    if (c.complete) {
      EXPECT_EQ(value, c.value);
    }
    // Checked for incomplete input too: the position still moves past the bytes consumed, up to
    // the end of the data, while the value is left unchecked there.
    EXPECT_EQ(pos, c.end);
  }
}

}  // namespace
