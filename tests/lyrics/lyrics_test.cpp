#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/lyrics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "tests/support/midibuilder.h"
#include "tests/support/readerwords.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::BuildSmf;
using vektest::SmfOptions;
using vektest::TrackBuilder;

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<std::string> Texts(const TLyricEvents& ev) {
  std::vector<std::string> out;
  for (const auto& e : ev) out.push_back(e.Text);
  return out;
}

std::vector<int> Times(const TLyricEvents& ev) {
  std::vector<int> out;
  for (const auto& e : ev) out.push_back(e.Time);
  return out;
}

TMidiLyricScan Scan(const std::vector<uint8_t>& smf) {
  TMidiLyricScan scan;
  EXPECT_TRUE(ScanMidiLyrics(Bytes(smf), scan));
  return scan;
}

const char* kNoLyrics = "Nessun testo sincronizzato nel file MIDI/KAR";

}  // namespace

TEST(MidiLyrics, AddLyricEventSkipsEmptyAndPercentTexts) {
  struct Case { std::string text; bool kept; } cases[] = {
      {"", false}, {"%comment", false}, {"  \t%x", false}, {"   ", true},
      {"a%", true}, {"/la", true}, {"\r", true}};
  for (const auto& c : cases) {
    TLyricEvents ev;
    AddLyricEvent(ev, 5, c.text);
    EXPECT_EQ(ev.size(), c.kept ? 1u : 0u) << "[" << c.text << "]";
  }
  TLyricEvents ev;
  AddLyricEvent(ev, -7, "a");
  AddLyricEvent(ev, int64_t(1) << 40, "b");
  EXPECT_EQ(Times(ev), (std::vector<int>{0, 2147483647}));
}

TEST(MidiLyrics, LyricEventsWinOverTextEvents) {
  TrackBuilder t;
  t.Text(0, "title").Lyric(10, "Ci").Text(0, "text").Lyric(10, "ao").EndOfTrack();
  const TMidiLyricScan both = Scan(BuildSmf({t}));
  EXPECT_TRUE(both.LyricFound);
  TLyricState st;
  TakeMidiLyricScan(TMidiLyricScan(both), nullptr, 0, st);
  EXPECT_EQ(Texts(st.LyricEvents), (std::vector<std::string>{"Ci", "ao"}));

  TrackBuilder onlyText;
  onlyText.Text(0, "uno").Text(10, "due").EndOfTrack();
  TakeMidiLyricScan(Scan(BuildSmf({onlyText})), nullptr, 0, st);
  EXPECT_EQ(Texts(st.LyricEvents), (std::vector<std::string>{"uno", "due"}));

  // MLive syllables come before text events, and their resolution wins.
  const TSillabeMLive mlive = {{0, "la "}, {5, "%no"}, {10, "ti "}};
  TakeMidiLyricScan(Scan(BuildSmf({onlyText})), &mlive, 96, st);
  EXPECT_EQ(Texts(st.LyricEvents), (std::vector<std::string>{"la ", "ti "}));
  EXPECT_EQ(st.LyricDivision, 96);

  // A skipped lyric event still marks the file as one with lyric events.
  TrackBuilder skipped;
  skipped.Lyric(0, "%skip").Text(0, "text").EndOfTrack();
  const TMidiLyricScan s = Scan(BuildSmf({skipped}));
  EXPECT_TRUE(s.LyricFound);
  TakeMidiLyricScan(TMidiLyricScan(s), &mlive, 96, st);
  EXPECT_TRUE(st.LyricEvents.empty());
}

// Damage ends the track it is in, as it ends the music there: the words
// and note-ons before it stay.
TEST(MidiLyrics, ADamagedTrackKeepsWhatComesBeforeTheDamage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> raw;  // delta and bytes after a good lyric and a note-on
  } cases[] = {
      {"system common status", {10, 0xF2, 0x00, 0x00}},
      {"meta past the track", {10, 0xFF, 0x05, 0x7F, 'x'}},
      {"SysEx past the track", {10, 0xF0, 0x7F, 0x01}},
      {"note past the track", {10, 0x90, 0x40}},
      {"delta cut off", {0x81}},
      {"meta type cut off", {10, 0xFF}},
      {"meta length cut off", {10, 0xFF, 0x05, 0x80}},
  };
  for (const auto& c : cases) {
    TrackBuilder t;
    t.Lyric(0, "la").Text(0, "text").NoteOn(0, 3, 60, 100).RawBytes(c.raw);
    const TMidiLyricScan s = Scan(BuildSmf({t}));
    EXPECT_EQ(Texts(s.Lyrics), std::vector<std::string>{"la"}) << c.what;
    EXPECT_EQ(Texts(s.TextEvents), std::vector<std::string>{"text"}) << c.what;
    EXPECT_TRUE(s.LyricFound) << c.what;
    EXPECT_EQ(s.NoteOnTicks[3], TLyricTickArr{0}) << c.what;
  }
}

TEST(MidiLyrics, RunningStatusCarriesNoteOns) {
  TrackBuilder t;
  t.NoteOn(0, 2, 60, 100).Raw(10, {62, 90}).Raw(10, {64, 0}).Raw(0, {65, 80});
  t.NoteOn(0, 2, 66, 80).Program(5, 2, 10).Raw(5, {11}).Lyric(0, "ok").EndOfTrack();
  const TMidiLyricScan s = Scan(BuildSmf({t}));
  EXPECT_EQ(s.NoteOnTicks[2], (TLyricTickArr{0, 10, 20}));  // velocity 0 left out, 20 once
  EXPECT_EQ(Texts(s.Lyrics), std::vector<std::string>{"ok"});
}

// As every reader here: a lyric or a SysEx between leaves the running
// status as it was.
TEST(MidiLyrics, RunningStatusIsCarriedOverMetaAndSysExEvents) {
  TrackBuilder t;
  t.NoteOn(0, 4, 60, 100).Lyric(10, "la").Raw(10, {62, 90}).SysEx(0, {0x41, 0xF7});
  t.Raw(10, {64, 80}).Lyric(0, "ok").EndOfTrack();
  const TMidiLyricScan s = Scan(BuildSmf({t}));
  EXPECT_EQ(s.NoteOnTicks[4], (TLyricTickArr{0, 20, 30}));
  EXPECT_EQ(Texts(s.Lyrics), (std::vector<std::string>{"la", "ok"}));

  // Before any channel status there is nothing to carry over: the bytes
  // make no event, and the track reads on after them.
  TrackBuilder none;
  none.Lyric(0, "la").Raw(10, {0x40, 0x40}).Lyric(10, "ok").EndOfTrack();
  const TMidiLyricScan n = Scan(BuildSmf({none}));
  EXPECT_EQ(Texts(n.Lyrics), (std::vector<std::string>{"la", "ok"}));
  for (const TLyricTickArr& ticks : n.NoteOnTicks) EXPECT_TRUE(ticks.empty());
}

TEST(MidiLyrics, NoteOnsAreSortedAcrossTracksWithoutRepeats) {
  TrackBuilder a, b;
  a.NoteOn(100, 0, 60, 1).NoteOn(100, 0, 60, 1).EndOfTrack();
  b.NoteOn(50, 0, 61, 1).NoteOn(50, 0, 61, 1).NoteOn(0, 9, 36, 1).EndOfTrack();
  const TMidiLyricScan s = Scan(BuildSmf({a, b}));
  EXPECT_EQ(s.NoteOnTicks[0], (TLyricTickArr{50, 100, 200}));
  EXPECT_EQ(s.NoteOnTicks[9], (TLyricTickArr{100}));
}

TEST(MidiLyrics, HeaderDivisionAndLimits) {
  TrackBuilder t;
  t.Lyric(0, "la").EndOfTrack();
  EXPECT_EQ(Scan(BuildSmf({t}, SmfOptions{1, 96})).Division, 96);
  EXPECT_EQ(Scan(BuildSmf({t}, SmfOptions{1, 0xE728})).Division, 0);  // SMPTE
  // The header is 14 bytes whatever its length field says, as every reader
  // of the song takes it: the tracks start there.
  std::vector<uint8_t> longHeader = BuildSmf({t});
  longHeader[7] = 8;
  EXPECT_EQ(Texts(Scan(longHeader).Lyrics), std::vector<std::string>{"la"});
  longHeader.insert(longHeader.begin() + 14, {0, 0});
  EXPECT_TRUE(Scan(longHeader).Lyrics.empty());

  TMidiLyricScan s;
  EXPECT_FALSE(ScanMidiLyrics(std::string("MThd\0\0\0\x06\0\x01\0\x01\x01", 13), s));
  EXPECT_FALSE(ScanMidiLyrics("RIFF0000000000000000", s));
}

TEST(MidiLyrics, TicksBeyondTheInt32RangeAreClamped) {
  TrackBuilder t;
  t.Lyric(0x0FFFFFFF, "a").Lyric(0x0FFFFFFF, "b");
  for (int i = 0; i < 8; ++i) t.NoteOn(0x0FFFFFFF, 0, 60, 1);
  t.Lyric(0, "c").EndOfTrack();
  const TMidiLyricScan s = Scan(BuildSmf({t}));
  EXPECT_EQ(Times(s.Lyrics), (std::vector<int>{0x0FFFFFFF, 0x1FFFFFFE, 2147483647}));
  EXPECT_EQ(s.NoteOnTicks[0].back(), 2147483647);
}

TEST(MidiLyrics, LoadMidiLyricsBuildsLinesAndKeepsTrackOrder) {
  vektest::TempDir dir;
  TrackBuilder a, b;
  a.Lyric(0, "/Uno ").Lyric(480, "due ").Lyric(480, "tre").EndOfTrack();
  b.Lyric(480, "/Quattro").Lyric(1920, "/cinque sei sette").EndOfTrack();
  const std::string path = vektest::WriteFixture(dir.File("song.kar"), BuildSmf({a, b}));
  TLyricState st;
  st.LyricCursor = 5;
  EXPECT_EQ(LoadMidiLyrics(path, st, 0), "");
  EXPECT_EQ(st.LyricCursor, -1);
  EXPECT_EQ(st.LyricDivision, 480);
  // "due " (track 0) and "/Quattro" (track 1) share tick 480: file order.
  EXPECT_EQ(Texts(st.LyricEvents),
            (std::vector<std::string>{"/Uno ", "due ", "/Quattro", "tre", "/cinque sei sette"}));
  ASSERT_EQ(st.SrtLines.size(), 3u);
  EXPECT_EQ(st.SrtLines[0].Text, "Uno due");
  EXPECT_EQ(st.SrtLines[1].Text, "Quattrotre");
  EXPECT_EQ(st.SrtLines[2].Text, "cinque sei sette");
  EXPECT_EQ(st.FitText, "cinque sei sette");
}

TEST(MidiLyrics, LoadMidiLyricsOfTheTestSong) {
  vektest::TempDir dir;
  const std::string path = vektest::WriteFixture(dir.File("song.kar"), vektest::BuildKaraokeSong(4));
  TLyricState st;
  EXPECT_EQ(LoadMidiLyrics(path, st, 0), "");
  EXPECT_EQ(st.LyricEvents.size(), 16u);
  ASSERT_FALSE(st.SrtLines.empty());
  // The two-word line sung a beat later joins the line before it.
  EXPECT_EQ(st.SrtLines[0].Text, "Quando la notte canta piano");
  EXPECT_EQ(st.NoteOnTicks[0].size(), 16u);
  EXPECT_EQ(st.NoteOnTicks[9].size(), 16u);
}

TEST(MidiLyrics, LoadMidiLyricsWithoutLyricsShowsTheNotice) {
  vektest::TempDir dir;
  TrackBuilder t;
  t.NoteOn(0, 0, 60, 100).EndOfTrack(480);
  const std::string path = vektest::WriteFixture(dir.File("plain.mid"), BuildSmf({t}));
  TLyricState st;
  EXPECT_EQ(LoadMidiLyrics(path, st, 0), Tr(kNoLyrics));
  EXPECT_TRUE(st.LyricEvents.empty());
  EXPECT_EQ(st.NoteOnTicks[0], TLyricTickArr{0});

  // A file that breaks after its first lyric event keeps it.
  TrackBuilder broken;
  broken.Lyric(0, "la").Text(0, "text").Raw(0, {0xFF, 0x01, 0x00, 0x40, 0x40});
  const std::string bad = vektest::WriteFixture(dir.File("bad.kar"), BuildSmf({broken}));
  EXPECT_EQ(LoadMidiLyrics(bad, st, 0), "");
  EXPECT_EQ(Texts(st.LyricEvents), std::vector<std::string>{"la"});
}

TEST(MidiLyrics, UnreadableFilesResetTheStateQuietly) {
  vektest::TempDir dir;
  TrackBuilder t;
  t.Lyric(0, "/old song").EndOfTrack();
  const std::string good = vektest::WriteFixture(dir.File("good.kar"), BuildSmf({t}));
  const std::string tiny = vektest::WriteFixture(dir.File("tiny.mid"), {'M', 'T', 'h', 'd'});
  const std::string riff = vektest::WriteFixture(dir.File("riff.mid"), std::vector<uint8_t>(64, 'R'));
  for (const std::string& path : {tiny, riff, dir.File("missing.mid"), dir.path()}) {
    TLyricState st;
    ASSERT_EQ(LoadMidiLyrics(good, st, 0), "");
    ASSERT_FALSE(st.SrtLines.empty());
    EXPECT_EQ(LoadMidiLyrics(path, st, 0), "") << path;
    EXPECT_TRUE(st.LyricEvents.empty()) << path;
    EXPECT_TRUE(st.SrtLines.empty()) << path;
    EXPECT_EQ(st.FitText, "") << path;
    EXPECT_EQ(st.LyricCursor, -1);
  }
}

TEST(MidiLyrics, LoadMediaLyricsUsesMilliseconds) {
  vektest::TempDir dir;
  const std::string lyr =
      "[00:01.00]Nel blu dipinto di blu\r\n[00:04.00]felice di stare lass\xf9\r\n"
      "[00:08.00]e volavo volavo felice\r\n[00:12.00]pi\xf9 in alto del sole";
  char length[6];
  snprintf(length, sizeof length, "%05zu", lyr.size());
  const std::string fields = "LYRICSBEGINLYR" + std::string(length) + lyr;
  char size[7];
  snprintf(size, sizeof size, "%06zu", fields.size());
  const std::string path = dir.File("song.mp3");
  ASSERT_TRUE(WriteWholeFile(path, std::string(100, '\xAA') + fields + size + "LYRICS200"));
  TLyricState st;
  st.NoteOnTicks[0] = {1, 2, 3};
  EXPECT_EQ(LoadMediaLyrics(path, st, 0), "");
  EXPECT_EQ(st.LyricDivision, 0);
  EXPECT_TRUE(st.NoteOnTicks[0].empty());
  // Whole-line events are cut into words, one display line per LRC line.
  ASSERT_EQ(st.SrtLines.size(), 4u);
  EXPECT_EQ(st.SrtLines[0].Text, "Nel blu dipinto di blu");
  EXPECT_EQ(st.SrtLines[0].StartTime, 1000);
  EXPECT_EQ(st.SrtLines[1].Text, "felice di stare lass\xc3\xb9");
  EXPECT_EQ(st.SrtLines[3].StartTime, 12000);

  EXPECT_EQ(LoadMediaLyrics(dir.File("missing.mp3"), st, 0), "");
  EXPECT_TRUE(st.LyricEvents.empty());
}

namespace {

const std::vector<std::string> kSyllables = {"/Quan", "do ", "la ", "not", "te"};

// The melody of a karaoke song with its words, a syllable every quarter;
// `damage` (raw bytes, their delta included) follows syllable `after`.
TrackBuilder SungTrack(size_t after = 99, const std::vector<uint8_t>& damage = {}) {
  TrackBuilder t;
  for (size_t k = 0; k < kSyllables.size(); ++k) {
    t.Lyric(k ? 80 : 0, kSyllables[k]).NoteOn(0, 0, 60 + int(k), 100).NoteOff(400, 0, 60 + int(k));
    if (k + 1 == after) t.RawBytes(damage);
  }
  return t.EndOfTrack();
}

// Four drum beats; `head` comes first, `middle` after the second beat and
// `tail` in place of the end-of-track event when it is given.
TrackBuilder DrumTrack(const std::vector<uint8_t>& head = {},
                       const std::vector<uint8_t>& middle = {},
                       const std::vector<uint8_t>& tail = {}) {
  TrackBuilder t;
  t.RawBytes(head);
  for (int k = 0; k < 4; ++k) {
    t.NoteOn(k ? 240 : 0, 9, 36, 100).NoteOff(240, 9, 36);
    if (k == 1) t.RawBytes(middle);
  }
  if (tail.empty()) return t.EndOfTrack();
  return t.RawBytes(tail);
}

TrackBuilder TempoTrack() {
  TrackBuilder t;
  return t.Tempo(0, 500000).EndOfTrack();
}

std::vector<uint8_t> Karaoke(const TrackBuilder& sung, const TrackBuilder& drums) {
  return BuildSmf({TempoTrack(), sung, drums});
}

// A track of its own words, "fuori", as a chunk.
std::vector<uint8_t> StrayTrackChunk() {
  TrackBuilder t;
  t.Lyric(0, "fuori").NoteOn(0, 1, 70, 100).EndOfTrack(480);
  std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(t.Body().size())};
  chunk.insert(chunk.end(), t.Body().begin(), t.Body().end());
  return chunk;
}

std::vector<std::string> FirstSyllables(size_t n) {
  return std::vector<std::string>(kSyllables.begin(), kSyllables.begin() + ptrdiff_t(n));
}

}  // namespace

// A karaoke file with one damage: the words the window takes are the lyric
// events of the tracks that play, read as our reader reads them for the
// music. Damage ends only the track it is in; a track cut by the end of the
// file keeps what it holds; a number over four bytes and an end-of-track
// event end their track; chunks the players do not read give no words.
TEST(MidiLyrics, TheWordsAreThoseOfTheTracksThatPlay) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> words;
  };
  std::vector<Case> cases;
  cases.push_back({"a stray system byte in the drums",
                   Karaoke(SungTrack(), DrumTrack({}, {10, 0xF4})), kSyllables});
  cases.push_back({"the drums start with a data byte",
                   Karaoke(SungTrack(), DrumTrack({0, 36, 100})), kSyllables});
  cases.push_back({"a meta cut at the drums' end",
                   Karaoke(SungTrack(), DrumTrack({}, {}, {10, 0xFF, 0x01, 0x7F, 'x'})), kSyllables});
  cases.push_back({"a SysEx cut at the drums' end",
                   Karaoke(SungTrack(), DrumTrack({}, {}, {10, 0xF0, 0x7F, 0x01})), kSyllables});
  cases.push_back({"a note cut at the drums' end",
                   Karaoke(SungTrack(), DrumTrack({}, {}, {10, 0x99, 0x24})), kSyllables});
  cases.push_back({"a lyric running past the end of its own track",
                   Karaoke(SungTrack(3, {10, 0xFF, 0x05, 0x7F, 'x'}), DrumTrack()),
                   FirstSyllables(3)});
  {
    // The sung track last, the file cut inside its last note.
    std::vector<uint8_t> cut = BuildSmf({TempoTrack(), DrumTrack(), SungTrack()});
    cut.resize(cut.size() - 12);
    cases.push_back({"the last, sung track cut by the file's end", cut, kSyllables});
  }
  {
    std::vector<uint8_t> after = Karaoke(SungTrack(), DrumTrack());
    const std::vector<uint8_t> stray = StrayTrackChunk();
    after.insert(after.end(), stray.begin(), stray.end());
    cases.push_back({"a track after the declared ones", after, kSyllables});
    std::vector<uint8_t> alone = BuildSmf({TempoTrack(), DrumTrack()});
    alone.insert(alone.end(), stray.begin(), stray.end());
    cases.push_back({"the only words after the declared tracks", alone, {}});
  }
  {
    // A chunk of another kind holding a whole track chunk, between the
    // tempo track and the sung one.
    const std::vector<uint8_t> stray = StrayTrackChunk();
    std::vector<uint8_t> foreign = {'J', 'U', 'N', 'K', 0, 0, 0, uint8_t(stray.size())};
    foreign.insert(foreign.end(), stray.begin(), stray.end());
    std::vector<uint8_t> hidden = Karaoke(SungTrack(), DrumTrack());
    hidden.insert(hidden.begin() + ptrdiff_t(14 + 8 + TempoTrack().Body().size()), foreign.begin(),
                  foreign.end());
    cases.push_back({"a track inside a foreign chunk", hidden, kSyllables});
  }
  cases.push_back({"a number of five bytes",
                   Karaoke(SungTrack(3, {0x80, 0x80, 0x80, 0x80, 0x00, 0xFF, 0x01, 0x01, 'x'}),
                           DrumTrack()),
                   FirstSyllables(3)});
  cases.push_back({"words after an end of track",
                   Karaoke(SungTrack(3, {0, 0xFF, 0x2F, 0x00}), DrumTrack()), FirstSyllables(3)});

  vektest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TMidiLyricScan s = Scan(c.bytes);
    EXPECT_EQ(Texts(s.Lyrics), c.words);
    const vektest::TReaderWords reader = vektest::ReadWordsAsOurReader(Bytes(c.bytes));
    EXPECT_EQ(Texts(s.Lyrics), Texts(reader.Lyrics));
    EXPECT_EQ(Times(s.Lyrics), Times(reader.Lyrics));
    EXPECT_EQ(s.NoteOnTicks, reader.NoteOnTicks);
    TLyricState st;
    const std::string path = vektest::WriteFixture(dir.File("song.kar"), c.bytes);
    EXPECT_EQ(LoadMidiLyrics(path, st, 0), c.words.empty() ? Tr(kNoLyrics) : "");
    DeleteFileIfExists(path);
  }
}
