// The rearrangement's track model: reading a file track by track with every
// event's bytes, ordering, and writing the song back with one new track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/rearrangement/events.h"
#include "common/files.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;
using namespace vektest;

namespace {

using Bytes = std::vector<uint8_t>;

// One file image with what reading it should give: whether the read succeeds and how many tracks
// come out, 0 when it fails.
struct HeaderCase {
  const char* name;
  Bytes file;
  bool read;
  size_t tracks;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of a dump of the file's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

TrackBuilder OneNote(int ch) {
  TrackBuilder t;
  t.NoteOn(0, ch, 60, 90).NoteOff(480, ch, 60);
  return t.EndOfTrack();
}

Bytes WithByte(Bytes f, size_t at, uint8_t value) {
  f[at] = value;
  return f;
}

// Byte 7 is the low byte of the header length. The zero inserted after the 14 header bytes makes
// the header really seven bytes long, so the file agrees with itself and is refused only because
// the length is not 6.
Bytes HeaderLength7() {
  Bytes f = BuildSmf({OneNote(0)});
  f[7] = 7;
  f.insert(f.begin() + 14, 0);
  return f;
}

Bytes ThirdChunkNotMTrk() {
  Bytes f = BuildSmf({OneNote(0), OneNote(1), OneNote(2)});
  // Past the 14-byte header lie two track chunks, each with 8 bytes of tag and length before its
  // body. The channel changes only the value of the status bytes, so one body length serves for
  // both tracks.
  const size_t third = 14 + 2 * (8 + OneNote(0).Body().size());
  f[third] = 'X';
  return f;
}

// A wrong header refuses the whole file, while trouble in the chunks only limits what is read. The
// short header has 13 of its 14 bytes. 0xE728 has its top bit set, which marks SMPTE time, so it
// gives no ticks per beat. A track count that is too high or a chunk length past the end of the
// file still yields the tracks that are there.
const HeaderCase kHeaderCases[] = {
    {"Valid", BuildSmf({OneNote(0), OneNote(1)}), true, 2},
    {"NotMThd", WithByte(BuildSmf({OneNote(0)}), 0, 'X'), false, 0},
    {"ShortHeader", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 1}, false, 0},
    {"HeaderLengthNot6", HeaderLength7(), false, 0},
    {"DivisionZero", BuildSmf({OneNote(0)}, {.division = 0}), false, 0},
    {"DivisionSmpte", BuildSmf({OneNote(0)}, {.division = 0xE728}), false, 0},
    {"NoTracksAnnounced", BuildSmf({OneNote(0)}, {.declaredTracks = 0}), false, 0},
    {"MoreTracksAnnounced", BuildSmf({OneNote(0), OneNote(1)}, {.declaredTracks = 5}), true, 2},
    {"ChunkNotMTrkEndsReading", ThirdChunkNotMTrk(), true, 2},
    {"ChunkLengthPastEnd", BuildSmf({OneNote(0)}, {.lengthAdjust = 1000}), true, 1},
};

class LeggiTracceRHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(LeggiTracceRHeader, ReadsWhatTheHeaderAllows) {
  TempDir dir;
  const std::string path = WriteFixture(dir.File("h.mid"), GetParam().file);
  uint16_t format = 0, ppq = 0;
  // Starts with three tracks so that a failed read has something to clear: the size must then be
  // 0, not 3.
  TTracceR tracks(3);
  EXPECT_EQ(LeggiTracceR(path, format, ppq, tracks), GetParam().read);
  EXPECT_EQ(tracks.size(), GetParam().tracks);
  // A note-on and a note-off: the end-of-track event is not stored as an event, it only sets
  // TickFine.
  for (const TTracciaR& t : tracks) EXPECT_EQ(t.Conteggio, 2);
}

// GoogleTest builds test names from these strings and accepts only letters, digits and
// underscores, so a case name must have no spaces.
INSTANTIATE_TEST_SUITE_P(Table, LeggiTracceRHeader, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LeggiTracceR, MissingFileAndEmptyName) {
  uint16_t format = 0, ppq = 0;
  TTracceR tracks(1);
  EXPECT_FALSE(LeggiTracceR("", format, ppq, tracks));
  EXPECT_FALSE(LeggiTracceR("/nonexistent/x.mid", format, ppq, tracks));
  EXPECT_TRUE(tracks.empty());
  // A failed read still sets both outputs, to format 1 and 480 ticks, and does not leave the zeros
  // passed in.
  EXPECT_EQ(format, 1);
  EXPECT_EQ(ppq, 480);
}

TTracceR Read(const Bytes& file, uint16_t* ppqOut = nullptr) {
  TempDir dir;
  const std::string path = WriteFixture(dir.File("r.mid"), file);
  uint16_t format = 0, ppq = 0;
  TTracceR tracks;
  // An ASSERT would return without a value, which a function that returns tracks cannot do, so the
  // failure is only recorded here and the caller goes on.
  EXPECT_TRUE(LeggiTracceR(path, format, ppq, tracks));
  if (ppqOut) *ppqOut = ppq;
  return tracks;
}

TEST(LeggiTracceR, KeepsEveryEventsBytesWithTheStatusWritten) {
  TrackBuilder t;
  t.Raw(10, {0x91, 60, 100})
      .Text(5, "ab")          // running status survives the meta event
      .Raw(5, {62, 0})        // note-on velocity 0 under running status
      .Raw(0, {0x81, 64, 77}) // note-off with a velocity
      .Raw(0, {0xC2, 7})
      .SysEx(20, {1, 2, 0xF7})
      .EndOfTrack(30);
  uint16_t ppq = 0;
  const TTracceR tracks = Read(BuildSmf({t}, {.division = 96}), &ppq);
  EXPECT_EQ(ppq, 96);
  ASSERT_EQ(tracks.size(), 1u);
  const TTracciaR& r = tracks[0];
  ASSERT_EQ(r.Conteggio, 6);
  // The deltas add up to 10 + 5 + 5 + 20 + 30 = 70. The last 30 belong to the end-of-track event
  // and are kept only here.
  EXPECT_EQ(r.TickFine, 70);
  struct Want {
    int64_t tick;
    int canale;
    int tipo;
    int nota;
    Bytes dati;
  };
  // Canale is -1 for events without a channel, and Nota is 0 for events that are not notes. The
  // third event was written without a status byte and gets the running 0x91 put in front. Its
  // velocity 0 makes it type 2, a note-off, though its bytes remain those of a note-on. The SysEx
  // length 3 includes the closing 0xF7.
  const Want want[] = {{10, 1, 1, 60, {0x91, 60, 100}},
                       {15, -1, 0, 0, {0xFF, 0x01, 2, 'a', 'b'}},
                       {20, 1, 2, 62, {0x91, 62, 0}},
                       {20, 1, 2, 64, {0x81, 64, 77}},
                       {20, 2, 0, 0, {0xC2, 7}},
                       {40, -1, 0, 0, {0xF0, 3, 1, 2, 0xF7}}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const TEvR& e = r.Eventi[size_t(k)];
    EXPECT_EQ(e.Tick, want[k].tick);
    EXPECT_EQ(e.Ordine, k);
    // Events read from a file all share one priority, so at equal ticks Ordine decides and the
    // order of the file survives a sort.
    EXPECT_EQ(e.Priorita, 1);
    EXPECT_EQ(e.Canale, want[k].canale);
    EXPECT_EQ(e.Tipo, want[k].tipo);
    EXPECT_EQ(e.Nota, want[k].nota);
    EXPECT_FALSE(e.Rimosso);
    EXPECT_EQ(e.Dati, want[k].dati);
  }
}

// A read track holds exactly its events, in order, and takes more after
// them: the generated ones a pass appends to the song's own tracks.
TEST(LeggiTracceR, ReadTracksTakeAppendedEvents) {
  TrackBuilder a, b;
  for (int k = 0; k < 200; ++k) a.NoteOn(10, 0, 40 + k % 40, 90).NoteOff(5, 0, 40 + k % 40);
  b.NoteOn(0, 1, 60, 90).EndOfTrack(100);
  a.EndOfTrack();
  TTracceR tracks = Read(BuildSmf({a, b}));
  ASSERT_EQ(tracks.size(), 2u);
  ASSERT_EQ(tracks[0].Conteggio, 400);
  for (int n = 0; n < 300; ++n) AggiungiEvR(tracks[0], 5000 + n, kPrioritaImpostazione, {0xB0, 11, 100});
  // The event goes to the end although its tick may lie before others: appending does not sort,
  // that is left to OrdinaEvR.
  AggiungiEvR(tracks[1], 7, kPrioritaImpostazione, {0xC1, 5});
  ASSERT_EQ(tracks[0].Conteggio, 700);
  for (int k = 0; k < 400; ++k) {
    const TEvR& e = tracks[0].Eventi[size_t(k)];
    // Each note adds 10 ticks before its note-on and 5 before its note-off. For k = 2, the second
    // note-on, this gives 10 * 2 + 5 * 1 = 25; for k = 3 it gives 30.
    EXPECT_EQ(e.Tick, 10 * (k / 2 + 1) + 5 * (k / 2 + k % 2)) << k;
    EXPECT_EQ(e.Nota, 40 + (k / 2) % 40) << k;
    EXPECT_EQ(e.Ordine, k);
  }
  EXPECT_EQ(tracks[0].Eventi[699].Tick, 5299);
  // Numbering goes on from the events that were read, so appended ones come after them when tick
  // and priority are equal.
  EXPECT_EQ(tracks[0].Eventi[699].Ordine, 699);
  EXPECT_EQ(tracks[1].Conteggio, 2);
  EXPECT_EQ(tracks[1].Eventi[1].Dati, (Bytes{0xC1, 5}));
}

TEST(LeggiTracceR, DamageEndsOnlyItsTrack) {
  TrackBuilder dataFirst, fine, cutMeta, midEnd;
  // A data byte with no status before it cannot be read. The track ends there without events, but
  // the delta of 25 has already been counted in TickFine.
  dataFirst.Raw(25, {60, 90}).NoteOn(0, 0, 60, 90).EndOfTrack();
  fine.NoteOn(0, 1, 60, 90).EndOfTrack(100);
  // The end-of-track event at tick 10 closes the track, so the note written after it is never
  // read.
  midEnd.NoteOn(7, 2, 60, 90).EndOfTrack(3).NoteOn(0, 2, 61, 90).EndOfTrack();
  // A meta event whose length runs past the chunk: kept, cut to the chunk.
  cutMeta.Raw(4, {0xFF, 0x01, 50, 'x', 'y'});
  const TTracceR tracks = Read(BuildSmf({dataFirst, fine, midEnd, cutMeta}));
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0].Conteggio, 0);
  EXPECT_EQ(tracks[0].TickFine, 25);
  EXPECT_EQ(tracks[1].Conteggio, 1);
  EXPECT_EQ(tracks[1].TickFine, 100);
  EXPECT_EQ(tracks[2].Conteggio, 1);
  EXPECT_EQ(tracks[2].TickFine, 10);
  ASSERT_EQ(tracks[3].Conteggio, 1);
  // The length byte is rewritten from 50 to 2 to match the bytes that are left, so the stored
  // event is whole and can be written out again.
  EXPECT_EQ(tracks[3].Eventi[0].Dati, (Bytes{0xFF, 0x01, 2, 'x', 'y'}));
  EXPECT_EQ(tracks[3].TickFine, 4);
}

TEST(TrackModel, ReadWriteReadKeepsEventsAndRemovedOnesHandTheirTimeOn) {
  TempDir dir;
  TrackBuilder song;
  song.Tempo(0, 500000).Lyric(0, "La").NoteOn(0, 0, 60, 90).Lyric(240, "la")
      .NoteOn(0, 0, 62, 90).NoteOff(240, 0, 60).NoteOff(240, 0, 62).EndOfTrack(960);
  const std::string in = WriteFixture(dir.File("in.mid"), BuildSmf({song}, {.division = 240}));
  uint16_t format = 0, ppq = 0;
  TTracceR tracks;
  ASSERT_TRUE(LeggiTracceR(in, format, ppq, tracks));
  ASSERT_EQ(tracks[0].Conteggio, 7);
  // Indexes follow the file: tempo, lyric, note-on 60, lyric at 240, note-on 62, note-offs at 480
  // and 720. The note-on of 62 had a delta of 0 after the second lyric; with the lyric gone it has
  // to carry the 240 ticks itself, or everything after it would come too early.
  tracks[0].Eventi[2].Rimosso = true;  // the note-on of 60 at tick 0
  tracks[0].Eventi[3].Rimosso = true;  // the lyric at 240

  TTracciaR added;
  // Appended out of order on purpose. The sort must bring the program to the front and, at tick
  // 480, put the note-off before the note-on.
  AggiungiEvR(added, 480, kPrioritaNoteOn, {0x92, 36, 100});
  AggiungiEvR(added, 480, kPrioritaNoteOff, {0x82, 35, 0});
  AggiungiEvR(added, 0, kPrioritaImpostazione, {0xC2, 33});
  OrdinaEvR(added.Eventi, added.Conteggio);
  added.TickFine = 0;  // before its last event: the end follows it at once

  const std::string out = dir.File("out.mid");
  ASSERT_TRUE(ScriviMidiR(out, ppq, tracks, added));
  // The temporary file beside the destination must be gone once writing has succeeded.
  EXPECT_FALSE(FileExists(out + ".riarr.tmp"));
  TTracceR back;
  ASSERT_TRUE(LeggiTracceR(out, format, ppq, back));
  EXPECT_EQ(format, 1);
  EXPECT_EQ(ppq, 240);
  ASSERT_EQ(back.size(), 2u);

  std::vector<std::pair<int64_t, Bytes>> kept, got;
  for (int k = 0; k < tracks[0].Conteggio; ++k)
    if (!tracks[0].Eventi[size_t(k)].Rimosso)
      kept.push_back({tracks[0].Eventi[size_t(k)].Tick, tracks[0].Eventi[size_t(k)].Dati.ToVector()});
  for (int k = 0; k < back[0].Conteggio; ++k)
    got.push_back({back[0].Eventi[size_t(k)].Tick, back[0].Eventi[size_t(k)].Dati.ToVector()});
  // Ticks are compared along with bytes, so a delta lost with a removed event would show here.
  EXPECT_EQ(got, kept);
  // The last note-off at 720 plus the closing delta of 960.
  EXPECT_EQ(back[0].TickFine, 1680);

  ASSERT_EQ(back[1].Conteggio, 3);
  EXPECT_EQ(back[1].Eventi[0].Dati, (Bytes{0xC2, 33}));
  EXPECT_EQ(back[1].Eventi[1].Dati, (Bytes{0x82, 35, 0}));
  EXPECT_EQ(back[1].Eventi[2].Dati, (Bytes{0x92, 36, 100}));
  EXPECT_EQ(back[1].Eventi[2].Tick, 480);
  // TickFine was 0, but a delta cannot go backwards, so the end is written with delta 0 at the
  // last event's tick.
  EXPECT_EQ(back[1].TickFine, 480);
}

TEST(ScriviMidiR, ReplacesTheDestinationAndLeavesItAloneOnFailure) {
  TempDir dir;
  const std::string dest = dir.File("song.mid");
  ASSERT_TRUE(WriteWholeFile(dest, "old"));
  TTracciaR empty;
  ASSERT_TRUE(ScriviMidiR(dest, 480, {}, empty));
  const auto bytes = ReadWholeFile(dest);
  ASSERT_TRUE(bytes);
  // The song has no tracks of its own, so the file holds only the added one: 14 bytes of header, 8
  // of tag and length, and the 4 of an immediate end of track. The length 26 must be given because
  // the text contains zero bytes and would otherwise end at the first.
  EXPECT_EQ(*bytes, std::string("MThd\0\0\0\6\0\1\0\1\1\xE0MTrk\0\0\0\4\0\xFF\x2F\0", 26));
  // A folder that does not exist: no file anywhere, False.
  EXPECT_FALSE(ScriviMidiR(dir.File("none/x.mid"), 480, {}, empty));
  EXPECT_FALSE(FileExists(dir.File("none/x.mid.riarr.tmp")));
}

// Four bytes carry 7 bits each, 28 in all, so 0x0FFFFFFF is the largest value and anything above
// is clamped to it. 128 is the first value to need two bytes: 1 in the upper seven bits, 0 in the
// lower.
TEST(CodificaVLQ, NeverLongerThanFourBytes) {
  const std::pair<uint32_t, Bytes> cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0x10000000, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& [value, bytes] : cases) EXPECT_EQ(CodificaVLQ(value), bytes) << value;
}

TEST(ScriviTracciaR, AHugeGapIsWrittenInFourByteStepsAndCaughtUp) {
  TTracciaR t;
  const int64_t far = 0x0FFFFFFFll + 1000;
  AggiungiEvR(t, 0, 1, {0x90, 60, 90});
  AggiungiEvR(t, far, 1, {0x80, 60, 0});
  AggiungiEvR(t, far + 10, 1, {0x80, 61, 0});
  t.TickFine = far + 10;
  std::string out;
  ScriviTracciaR(out, t);
  // Skips the MTrk tag and the length, 4 bytes each.
  const Bytes body(out.begin() + 8, out.end());
  // The gap is clamped to the largest quantity; the next delta catches up.
  const Bytes want = {0x00, 0x90, 60, 90, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0,
                      0x87, 0x72, 0x80, 61, 0, 0x00, 0xFF, 0x2F, 0x00};
  EXPECT_EQ(body, want);
}

TEST(LeggiVLQ, StopsAfterTheFifthByte) {
  // The fifth byte still has its continuation bit set, yet reading stops there and leaves 0x05 for
  // the next read. The leading 1 has been shifted by 7 bits four times, hence 1 << 28.
  const Bytes five = {0x81, 0x80, 0x80, 0x80, 0x80, 0x05};
  size_t pos = 0;
  uint32_t value = 0;
  ASSERT_TRUE(LeggiVLQ(five.data(), five.size(), pos, value));
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(value, 1u << 28);
  // Both bytes announce another one and the data ends, so there is no value to return.
  const Bytes cut = {0x81, 0x80};
  pos = 0;
  EXPECT_FALSE(LeggiVLQ(cut.data(), cut.size(), pos, value));
}

TEST(OrdinaEvR, OrdersByTickThenPriorityThenAppendOrderAndLeavesTheRest) {
  TTracciaR t;
  AggiungiEvR(t, 10, kPrioritaNoteOn, {1});
  AggiungiEvR(t, 10, kPrioritaNoteOff, {2});
  AggiungiEvR(t, 5, kPrioritaNoteOn, {3});
  AggiungiEvR(t, 10, kPrioritaNoteOff, {4});
  AggiungiEvR(t, 10, kPrioritaImpostazione, {5});
  AggiungiEvR(t, 0, 0, {6});
  // Six events, yet 64 slots: storage grows ahead of use. Conteggio, not Eventi.size(), says how
  // many events are real.
  EXPECT_EQ(t.Eventi.size(), 64u);
  // Sorts only the first five. The sixth has tick 0 and would come first, so its place at the end
  // shows that the count is respected. At tick 10 the note-offs 2 and 4 keep their append order,
  // then come the set-up 5 and the note-on 1.
  OrdinaEvR(t.Eventi, 5);
  Bytes order;
  for (int k = 0; k < 6; ++k) order.push_back(t.Eventi[size_t(k)].Dati[0]);
  EXPECT_EQ(order, (Bytes{3, 2, 4, 5, 1, 6}));
  EXPECT_EQ(t.Eventi[0].Ordine, 2);  // never renumbered
}

// A generated track: note-offs, set-ups and note-ons of many bars appended
// out of order, with events of equal tick and priority; every event keeps
// its own bytes wherever it lands.
TEST(OrdinaEvR, LongTrackOutOfOrderKeepsEachEventWithItsBytes) {
  TTracciaR t;
  const int n = 3000;
  for (int i = 0; i < n; ++i) {
    // 7919 and 500 share no factor, so every 500 events visit each tick once. The 3000 events put
    // six on each tick, two of each priority, so append order has to settle ties everywhere:
    // events 0 and 1500 agree in both tick and priority.
    const int64_t tick = (int64_t(i) * 7919) % 500;  // many cycles, ties
    // The two bytes hold the append number, low byte first, so after the sort each event can be
    // checked against its own Ordine.
    AggiungiEvR(t, tick, i % 3, {uint8_t(i & 0xFF), uint8_t(i >> 8)});
  }
  OrdinaEvR(t.Eventi, t.Conteggio);
  for (int k = 0; k < n; ++k) {
    const TEvR& e = t.Eventi[size_t(k)];
    EXPECT_EQ(e.Ordine, e.Dati[0] | (e.Dati[1] << 8));
    EXPECT_EQ(e.Tick, (int64_t(e.Ordine) * 7919) % 500);
    EXPECT_EQ(e.Priorita, e.Ordine % 3);
    if (k > 0) {
      EXPECT_TRUE(PrecedeEvR(t.Eventi[size_t(k - 1)], e)) << k;
    }
  }
}

// Event bytes of every length, short ones kept inside the event, copied,
// moved and reassigned (also from their own bytes) without loss.
TEST(TDatiEvR, ShortAndLongBytesSurviveCopyMoveAndReassignment) {
  for (size_t n : {size_t(0), size_t(3), size_t(16), size_t(17), size_t(300)}) {
    Bytes want(n);
    for (size_t i = 0; i < n; ++i) want[i] = uint8_t(i * 7 + 1);
    TDatiEvR a;
    a.assign(want.data(), want.data() + n);
    EXPECT_TRUE(a == want) << n;
    TDatiEvR copy = a;
    TDatiEvR moved = std::move(a);
    // The standard promises no particular content after a move, but this type leaves the source
    // empty, and it can be assigned again as done below.
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(copy == want && moved == want) << n;
    a = moved;
    moved = std::move(copy);
    EXPECT_TRUE(a == want && moved == want) << n;
    // With no bytes, begin() + 1 would lie past the end.
    if (n > 1) {
      // Source and destination overlap, so the bytes must not be released or overwritten before
      // they have been copied.
      a.assign(a.begin() + 1, a.end());  // from its own bytes
      EXPECT_TRUE(a == Bytes(want.begin() + 1, want.end())) << n;
    }
    TEvArr events(3);
    events[1].Dati = moved;
    events.resize(100);  // the events move to a new block
    EXPECT_TRUE(events[1].Dati == want) << n;
  }
}

// Ticks from one end of the range to the other, with ties of tick and
// priority that the append order breaks.
TEST(OrdinaEvR, TicksAcrossTheWholeRange) {
  TTracciaR t;
  // Half the maximum keeps the distance from -far to far at INT64_MAX - 1, which still fits in 64
  // bits.
  const int64_t far = INT64_MAX / 2;
  const int64_t ticks[] = {far, -far, 0, 5, -far, far, 5, 0};
  for (int i = 0; i < 8; ++i) AggiungiEvR(t, ticks[i], i % 2, {uint8_t(i)});
  OrdinaEvR(t.Eventi, t.Conteggio);
  Bytes order;
  for (int k = 0; k < 8; ++k) order.push_back(t.Eventi[size_t(k)].Dati[0]);
  // Each tick occurs twice, once with priority 0 (even i) and once with 1 (odd i). At -far event 4
  // therefore precedes event 1 though it was appended later, and at 5 event 6 precedes event 3.
  EXPECT_EQ(order, (Bytes{4, 1, 2, 7, 6, 3, 0, 5}));
}

TEST(OrdinaI64, SortsTheFirstCount) {
  TI64Arr v = {5, -1, 3, 3, 0, -7};
  OrdinaI64(v, 5);
  // The sixth value, -7, is outside the count and stays last although it is the smallest.
  EXPECT_EQ(v, (TI64Arr{-1, 0, 3, 3, 5, -7}));
}

TEST(ContaBit, CountsTheUnsignedBits) {
  EXPECT_EQ(ContaBit(-1), 32);
  EXPECT_EQ(ContaBit(0), 0);
  EXPECT_EQ(ContaBit(0x80000001), 2);
}

}  // namespace

// Generated notes that strike a key still sounding on their channel: the
// earlier note ends at the new strike, so the first note-off no longer
// cuts the later note short. Notes are appended as the rearrangement
// appends them (note-on, then its note-off) and the track sorted first.
TEST(ChiudiNoteRibattute, ANewStrikeEndsTheSoundingNoteOfItsKey) {
  struct Nota {
    int ch, key, vel;
    int64_t on, off;
  };
  struct Case {
    const char* name;
    std::vector<Nota> notes;
    // The expected return value: true when a note-off was moved. A note that already ends exactly
    // at the next strike needs no move and gives false.
    bool moved;
    std::vector<std::string> after;  // "tick on|off channel key velocity"
  } cases[] = {
      {"held into the next strike",
       {{1, 60, 90, 0, 600}, {1, 60, 80, 480, 900}},
       true,
       {"0 on 1 60 90", "480 off 1 60 0", "480 on 1 60 80", "900 off 1 60 0"}},
      {"ending at the next strike",
       {{1, 60, 90, 0, 480}, {1, 60, 80, 480, 900}},
       false,
       {"0 on 1 60 90", "480 off 1 60 0", "480 on 1 60 80", "900 off 1 60 0"}},
      {"other key, other channel",
       {{1, 60, 90, 0, 600}, {1, 62, 80, 480, 900}, {2, 60, 70, 480, 900}},
       false,
       {"0 on 1 60 90", "480 on 1 62 80", "480 on 2 60 70", "600 off 1 60 0", "900 off 1 62 0",
        "900 off 2 60 0"}},
      {"struck twice at one tick",
       {{1, 60, 90, 0, 600}, {1, 60, 80, 0, 200}},
       true,
       {"0 on 1 60 90", "0 off 1 60 0", "0 on 1 60 80", "200 off 1 60 0"}},
      {"only the latest strike ends",
       {{9, 42, 90, 0, 2000}, {9, 42, 80, 480, 900}, {9, 42, 70, 960, 1500}},
       true,
       {"0 on 9 42 90", "480 off 9 42 0", "480 on 9 42 80", "900 off 9 42 0", "960 on 9 42 70",
        "1500 off 9 42 0"}},
  };
  for (const Case& c : cases) {
    TTracciaR t;
    // A program change that must pass through unharmed. It has two bytes, so the filter on
    // three-byte events below leaves it out of the comparison.
    AggiungiEvR(t, 0, kPrioritaImpostazione, {0xC1, 5});
    for (const Nota& n : c.notes) {
      AggiungiEvR(t, n.on, kPrioritaNoteOn,
                  {uint8_t(0x90 | n.ch), uint8_t(n.key), uint8_t(n.vel)});
      AggiungiEvR(t, n.off, kPrioritaNoteOff, {uint8_t(0x80 | n.ch), uint8_t(n.key), 0});
    }
    // ChiudiNoteRibattute expects a sorted track, while the notes were appended one by one with
    // their ends.
    OrdinaEvR(t.Eventi, t.Conteggio);
    EXPECT_EQ(ChiudiNoteRibattute(t), c.moved) << c.name;
    // A moved note-off has a new tick but its old place, so the track has to be sorted again. In
    // the case of two strikes at tick 0 the moved end must land between them: before both it would
    // come ahead of its own note-on, after both it would cut the second note.
    OrdinaEvR(t.Eventi, t.Conteggio);
    std::vector<std::string> after;
    for (int32_t i = 0; i < t.Conteggio; ++i) {
      const TEvR& e = t.Eventi[size_t(i)];
      if (e.Dati.size() != 3) continue;
      // The upper half of the status byte is the kind of event, the lower half the channel: 0x99
      // is a note-on of channel 9.
      after.push_back(std::to_string(e.Tick) + ((e.Dati[0] & 0xF0) == 0x90 ? " on " : " off ") +
                      std::to_string(e.Dati[0] & 0x0F) + " " + std::to_string(e.Dati[1]) + " " +
                      std::to_string(e.Dati[2]));
    }
    EXPECT_EQ(after, c.after) << c.name;
  }
}
