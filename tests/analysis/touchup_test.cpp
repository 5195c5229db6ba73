// The touch-up: crashes where a section begins, fills in the bar before,
// bass passing notes into a change of harmony and answers in the pauses of
// the sung line, all in one new track; the song's own tracks unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/touchup.h"
#include "common/files.h"
#include "pipeline/midifix.h"
#include "tests/midi/miditestutil.h"
#include "tests/support/testenv.h"
#include "tests/support/timedsong.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr int64_t kBar = 1920;  // 4/4 at 480 ticks per quarter

// ---- Songs ----

// A note of `length` ticks.
Events Note(int64_t tick, int ch, int key, int vel, int64_t length = 240) {
  return {On(tick, ch, key, vel), Off(tick + length, ch, key)};
}

Events Meter(int num, int pow) { return {MetaAt(0, 0x58, std::string{char(num), char(pow), 24, 8})}; }

Events Lyrics(const std::vector<int64_t>& ticks, const std::string& text = "la") {
  Events ev;
  for (int64_t t : ticks) ev.push_back(MetaAt(t, 0x05, text));
  return ev;
}

// count syllables one beat apart from `from`.
std::vector<int64_t> Phrase(int64_t from, int count = 8) {
  std::vector<int64_t> t;
  for (int k = 0; k < count; ++k) t.push_back(from + k * 480);
  return t;
}

std::vector<int64_t> operator+(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A kick on every beat of bars [from, to) of length `bar`.
Events Drums(int from, int to, int vel = 100, int64_t bar = kBar, int key = 36) {
  Events ev;
  for (int64_t t = from * bar; t < to * bar; t += 480) ev = ev + Note(t, 9, key, vel, 60);
  return ev;
}

// Two bass notes in the first half of each bar of [from, to) on channel
// ch, the key of bar b given by keyOf(b).
template <class KeyOf>
Events Bass(int from, int to, KeyOf keyOf, int ch = 1, int vel = 90, int64_t bar = kBar) {
  Events ev;
  for (int b = from; b < to; ++b)
    for (int64_t off : {int64_t(0), bar / 4}) ev = ev + Note(b * bar + off, ch, keyOf(b), vel, bar / 4);
  return ev;
}
Events SteadyBass(int from, int to, int key = 36) {
  return Bass(from, to, [key](int) { return key; });
}

// ---- Reading the result ----

struct Touched {
  bool ok = false;
  std::string report;
  TTracceMidi tracks;  // empty unless written
  Bytes bytes;
};

Touched Touch(const Bytes& song, bool shuffle = false, bool latin = false, uint16_t mask = 0) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("in.mid"), song);
  const std::string out = dir.File("out.mid");
  Touched r;
  r.ok = RitoccoMidi(in, out, shuffle, latin, mask, r.report);
  EXPECT_EQ(r.ok, FileExists(out)) << r.report;
  if (FileExists(out)) {
    r.tracks = Tracks(out);
    r.bytes = ReadBytes(out);
  }
  EXPECT_EQ(ReadBytes(in), song);
  return r;
}

struct Added {
  int ch, key, vel;
  int64_t on, off;
  bool operator==(const Added& o) const {
    return std::tie(ch, key, vel, on, off) == std::tie(o.ch, o.key, o.vel, o.on, o.off);
  }
};
std::ostream& operator<<(std::ostream& os, const Added& a) {
  return os << "{ch " << a.ch << " key " << a.key << " vel " << a.vel << " " << a.on << ".."
            << a.off << "}";
}

// The notes of a track, each note-on paired with the next note-off of its
// channel and key; a note-on without one fails the test.
std::vector<Added> NotesOf(const TArrayEventi& track, int ch = -1) {
  std::vector<Added> notes;
  for (size_t i = 0; i < track.size(); ++i) {
    const TEventoMidi& e = track[i];
    if (!IsNoteOn(e) || (ch >= 0 && e.Channel != ch)) continue;
    int64_t off = -1;
    for (size_t k = i + 1; k < track.size() && off < 0; ++k)
      if (IsNoteOff(track[k]) && track[k].Channel == e.Channel && track[k].Data1 == e.Data1)
        off = track[k].Tick;
    EXPECT_GE(off, 0) << "note left sounding at " << e.Tick;
    notes.push_back({e.Channel, e.Data1, e.Data2, e.Tick, off});
  }
  return notes;
}

std::string Report(int crashes, int fills, int passing, int answers) {
  return "Ritocco: " + std::to_string(crashes) + " crash, " + std::to_string(fills) + " rullate, " +
         std::to_string(passing) + " note di passaggio del basso, " + std::to_string(answers) +
         " risposte al canto.";
}

const std::string kNoText =
    "Ritocco: nel brano non c'e' un testo sufficiente per capire le sezioni.";

}  // namespace

// ---- Failures ----

TEST(Ritocco, FailuresReportWhyAndWriteNothing) {
  Bytes division0 = Song({Lyrics(Phrase(3840)) + Drums(0, 20)});
  division0[12] = division0[13] = 0;  // the bar map counts it as 480, the reader refuses it
  struct Case {
    const char* name;
    Bytes song;
    std::string report;
  } cases[] = {
      {"not a MIDI file", Bytes{'h', 'e', 'l', 'l', 'o'},
       "Ritocco: non riesco a leggere le battute del brano."},
      {"division 0", division0, "Ritocco: non riesco a leggere il MIDI."},
      {"no lyrics", Song({Drums(0, 20) + SteadyBass(0, 20)}), kNoText},
      {"nothing to add: no drums, no bass", Song({Lyrics(Phrase(3840)), Note(0, 0, 72, 90)}),
       "Ritocco: nessun punto adatto trovato in questo brano."},
  };
  for (const Case& c : cases) {
    const Touched r = Touch(c.song);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.report, c.report) << c.name;
  }
}

// Which text events count as lyric times: at least 8 distinct ones after
// tick 0 and after any web-address credit in the first fifth of the song.
TEST(Ritocco, LyricTimesThatCount) {
  const Events drums = Drums(0, 40);
  auto text = [](int64_t t, const std::string& s) { return Events{MetaAt(t, 0x01, s)}; };
  struct Case {
    const char* name;
    Events words;
    bool ok;
  } cases[] = {
      {"eight syllables", Lyrics(Phrase(3840)), true},
      {"seven syllables", Lyrics(Phrase(3840, 7)), false},
      {"one of eight at tick 0", Lyrics(Phrase(3840, 7) + std::vector<int64_t>{0}), false},
      {"two of eight at one tick", Lyrics(Phrase(3840, 7) + std::vector<int64_t>{4320}), false},
      {"seven and a tag", Lyrics(Phrase(3840, 7)) + text(9000, "@KMIDI KARAOKE FILE"), false},
      {"seven and slashes only", Lyrics(Phrase(3840, 7)) + text(9000, " /\\\r\n "), false},
      {"seven and a text event", Lyrics(Phrase(3840, 7)) + text(9000, "/oh"), true},
      {"ten after a credit", Lyrics(Phrase(3840, 10)) + text(4800, "Karaoke by Mario"), true},
      // The credit's tick and every time before it go: seven are left.
      {"ten after a web credit", Lyrics(Phrase(3840, 10)) + text(4800, "Visit WwW.Karaoke.IT"),
       false},
      {"web address past a fifth of the song", Lyrics(Phrase(3840, 10)) + text(20000, "www.x.it"),
       true},
  };
  for (const Case& c : cases) {
    const Touched r = Touch(Song({c.words, drums}));
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.report;
    if (!c.ok) {
      EXPECT_EQ(r.report, kNoText) << c.name;
    }
  }
}

// ---- Crashes and fills ----

// Sections begin after a pause of a bar and a beat, at least 11 bars
// apart; each gets a crash and a fill in the bar before.
TEST(Ritocco, CrashAndFillAtSectionsElevenBarsApart) {
  const auto words = Phrase(2 * kBar) + Phrase(8 * kBar) + Phrase(14 * kBar) +
                     Phrase(25 * kBar) + Phrase(35 * kBar);
  const Touched r = Touch(Song({Lyrics(words), Drums(0, 40)}));
  ASSERT_TRUE(r.ok) << r.report;
  EXPECT_EQ(r.report, Report(3, 3, 0, 0));
  ASSERT_EQ(r.tracks.size(), 3u);
  std::vector<Added> crashes, fills;
  for (const Added& n : NotesOf(r.tracks.back())) (n.key == 49 ? crashes : fills).push_back(n);
  // Bar 8 is 6 bars after bar 2, bar 35 ten after bar 25: no sections.
  EXPECT_EQ(crashes, (std::vector<Added>{{9, 49, 47, 2 * kBar, 2 * kBar + 480},
                                         {9, 49, 47, 14 * kBar, 14 * kBar + 480},
                                         {9, 49, 47, 25 * kBar, 25 * kBar + 480}}));
  ASSERT_EQ(fills.size(), 18u);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(fills[size_t(s) * 6].on, std::vector<int64_t>({2, 14, 25})[size_t(s)] * kBar - 480);
}

// The fill fills the last beat of the bar before a section: a quarter in
// 4/4, a dotted quarter in 12/8.
TEST(Ritocco, FillTicksIn44And128) {
  struct Case {
    const char* name;
    int num, pow;
    int64_t bar, start, step, length;
  } cases[] = {
      {"4/4", 4, 2, 1920, 2 * 1920 - 480, 80, 60},
      {"12/8", 12, 3, 2880, 2 * 2880 - 720, 120, 90},
  };
  const int keys[] = {38, 38, 45, 45, 43, 41}, vels[] = {40, 46, 56, 62, 72, 84};
  for (const Case& c : cases) {
    const Events head = Meter(c.num, c.pow);
    const Touched r = Touch(Song({head + Lyrics(Phrase(2 * c.bar)), Drums(0, 20, 100, c.bar)}));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.report;
    EXPECT_EQ(r.report, Report(1, 1, 0, 0)) << c.name;
    std::vector<Added> expected = {{9, 49, 47, 2 * c.bar, 2 * c.bar + 480}};
    for (int i = 0; i < 6; ++i)
      expected.push_back({9, keys[i], vels[i], c.start + i * c.step, c.start + i * c.step + c.length});
    auto got = NotesOf(r.tracks.back());
    std::sort(got.begin(), got.end(), [](const Added& a, const Added& b) { return a.on < b.on; });
    std::sort(expected.begin(), expected.end(), [](const Added& a, const Added& b) { return a.on < b.on; });
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST(Ritocco, CrashVelocityFromTheDrums) {
  struct Case {
    const char* name;
    Events drums;
    int velocity;
  } cases[] = {
      {"fewer than 8 hits", Drums(1, 2, 100) + Note(0, 9, 36, 100), 38},
      {"mean 100", Drums(0, 20, 100), 47},
      {"mean 30, raised to 20", Drums(0, 20, 30), 20},
      {"mean 127", Drums(0, 20, 127), 60},
  };
  for (const Case& c : cases) {
    const Touched r = Touch(Song({Lyrics(Phrase(2 * kBar)), c.drums}));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.report;
    const auto notes = NotesOf(r.tracks.back());
    const auto crash = std::find_if(notes.begin(), notes.end(), [](const Added& n) { return n.key == 49; });
    ASSERT_NE(crash, notes.end()) << c.name;
    EXPECT_EQ(crash->vel, c.velocity) << c.name;
  }
}

// A crash or tom the song already plays where the touch-up would add one.
TEST(Ritocco, ExistingCrashesAndTomsAreKept) {
  struct Case {
    const char* name;
    Events extra;
    int crashes, fills;
  } cases[] = {
      {"crash 57 at the section", Note(2 * kBar, 9, 57, 90), 0, 1},
      {"crash 49 in the bar before", Note(kBar + 960, 9, 49, 90), 1, 0},
      {"tom in the bar before", Note(kBar + 960, 9, 47, 90), 1, 0},
      {"no drums in the bar before", {}, 1, 0},
  };
  for (const Case& c : cases) {
    const Events drums = std::string(c.name).find("no drums") == 0 ? Drums(2, 20) : Drums(0, 20);
    const Touched r = Touch(Song({Lyrics(Phrase(2 * kBar)), drums + c.extra}));
    ASSERT_TRUE(r.ok) << c.name << ": " << r.report;
    EXPECT_EQ(r.report, Report(c.crashes, c.fills, 0, 0)) << c.name;
  }
}

// ---- Bass passing notes ----

TEST(Ritocco, PassingNotesLeadIntoTheNextBarsHarmony) {
  struct Case {
    const char* name;
    int evenKey, oddKey;  // bass keys of even and odd bars
    int fromEven, fromOdd;  // passing keys expected
    bool shuffle;
    int64_t before;  // ticks before the bar end
  } cases[] = {
      // Last note 40, next bar on C: target 36, passing 35; back to E: 39.
      {"E to C", 40, 36, 35, 39, false, 240},
      {"E to C, shuffle", 40, 36, 35, 39, true, 160},
      // Last note 26, next bar on C: target 24, passing 25 (23 is too low).
      {"D to C", 26, 36, 25, 37, false, 240},
  };
  for (const Case& c : cases) {
    const Events bass = Bass(0, 12, [&](int b) { return b % 2 ? c.oddKey : c.evenKey; });
    const Touched r = Touch(Song({Lyrics(Phrase(2 * kBar)), bass}), c.shuffle);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.report;
    // From the first lyric bar (2) to the last but one (10).
    EXPECT_EQ(r.report, Report(0, 0, 9, 0)) << c.name;
    std::vector<Added> expected;
    for (int k = 2; k <= 10; ++k) {
      const int64_t on = (k + 1) * kBar - c.before;
      expected.push_back({1, k % 2 ? c.fromOdd : c.fromEven, 76, on, on + 110});
    }
    EXPECT_EQ(NotesOf(r.tracks.back()), expected) << c.name;
  }
}

TEST(Ritocco, PassingNotesOnlyWhereTheBassLeavesRoom) {
  const auto alternate = [](int b) { return b % 2 ? 36 : 40; };
  // A note in the last eighth of bar 3 blocks its passing note.
  const Events late = Note(4 * kBar - 240, 1, 36, 90, 100);
  const Touched r = Touch(Song({Lyrics(Phrase(2 * kBar)), Bass(0, 12, alternate) + late}));
  ASSERT_TRUE(r.ok) << r.report;
  std::vector<int64_t> bars;
  for (const Added& n : NotesOf(r.tracks.back())) bars.push_back(n.on / kBar);
  EXPECT_EQ(bars, (std::vector<int64_t>{2, 4, 5, 6, 7, 8, 9, 10}));

  // The lowest unmasked channel of at least 20 notes is the bass; a muted
  // channel never is, a channel of fewer than 20 notes neither.
  const Events muted = Bass(0, 12, [](int) { return 30; }, 2);
  const Events few = Bass(0, 4, [](int) { return 28; }, 3);
  const Touched m = Touch(Song({Lyrics(Phrase(2 * kBar)), Bass(0, 12, alternate), muted, few}), false,
                      false, uint16_t(1u << 2));
  ASSERT_TRUE(m.ok) << m.report;
  for (const Added& n : NotesOf(m.tracks.back())) EXPECT_EQ(n.ch, 1);
}

// ---- Answers to the vocal ----

namespace {

// Ten syllables two bars apart from bar 2: nine pauses long enough for an
// answer, over a bass on C (answers based on G#/Ab: 60).
std::vector<Events> AnswerSong(Events extra = {}) {
  std::vector<int64_t> words;
  for (int k = 0; k < 10; ++k) words.push_back((2 + 2 * k) * kBar);
  return {Lyrics(words), SteadyBass(0, 24) + extra};
}

std::vector<Added> Phrase0(int ch, int64_t a, int first = 116, int other = 108) {
  return {{ch, 67, first, a, a + 300},         {ch, 70, other, a + 320, a + 460},
          {ch, 72, other, a + 480, a + 780},   {ch, 70, other, a + 800, a + 940},
          {ch, 67, other, a + 960, a + 1420}};
}

}  // namespace

TEST(Ritocco, AnswersRotateThePhrasesInEveryOtherPause) {
  const Touched r = Touch(Song(AnswerSong()));
  ASSERT_TRUE(r.ok) << r.report;
  EXPECT_EQ(r.report, Report(0, 0, 0, 5));
  const TArrayEventi& added = r.tracks.back();
  ASSERT_GE(added.size(), 3u);
  EXPECT_EQ(Describe(added[0]), "0 CC 0 0");
  EXPECT_EQ(Describe(added[1]), "0 BC 7 127");
  EXPECT_EQ(Describe(added[2]), "0 BC 10 40");
  const auto notes = NotesOf(added);
  // Pauses 1, 3, 5, 7 and 9 (of syllables at bars 2, 6, 10, 14, 18):
  // phrases 0 (five notes), 1, 2 (six each), 0, 1.
  std::vector<int64_t> firstOfPhrase;
  std::vector<int> keys;
  size_t i = 0;
  for (int phrase : {0, 1, 2, 0, 1}) {
    ASSERT_LT(i, notes.size());
    firstOfPhrase.push_back(notes[i].on);
    keys.push_back(notes[i].key);
    i += phrase == 0 ? 5 : 6;
  }
  EXPECT_EQ(i, notes.size());
  EXPECT_EQ(firstOfPhrase, (std::vector<int64_t>{2 * kBar + 480, 6 * kBar + 480, 10 * kBar + 480,
                                                 14 * kBar + 480, 18 * kBar + 480}));
  EXPECT_EQ(keys, (std::vector<int>{67, 72, 70, 67, 72}));
  EXPECT_EQ(std::vector<Added>(notes.begin(), notes.begin() + 5), Phrase0(12, 2 * kBar + 480));
}

TEST(Ritocco, AnswerChannelSoundAndSilences) {
  Events everyAnswerChannel;
  for (int ch : {12, 13, 14, 15, 11, 10, 8, 7}) everyAnswerChannel = everyAnswerChannel + Note(0, ch, 70, 80);
  Events busyButOne;
  for (int ch : {12, 14, 15}) busyButOne = busyButOne + Note(0, ch, 70, 80);
  // The muted singer sings in the first pause: no answer there, and the
  // second pause still is not answered.
  const Events singer = Note(3 * kBar, 0, 72, 90);
  struct Case {
    const char* name;
    Events extra;
    bool shuffle, latin;
    uint16_t mask;
    int channel, program, volume, first, other;
    int64_t firstAnswer;
    int answers;
  } cases[] = {
      {"plain", {}, false, false, 0, 12, 0, 127, 116, 108, 2 * kBar + 480, 5},
      {"latin", {}, false, true, 0, 12, 0, 92, 83, 77, 2 * kBar + 480, 5},
      {"shuffle", {}, true, false, 0, 12, 27, 127, 116, 108, 2 * kBar + 480, 5},
      {"first free channel", busyButOne, false, false, 0, 13, 0, 127, 116, 108, 2 * kBar + 480, 5},
      {"muted channel skipped", {}, false, false, 1u << 12, 13, 0, 127, 116, 108, 2 * kBar + 480, 5},
      {"singer in the pause", singer, false, false, 1, 12, 0, 127, 116, 108, 6 * kBar + 480, 4},
      {"every answer channel busy", everyAnswerChannel, false, false, 0, -1, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Touched r = Touch(Song(AnswerSong(c.extra)), c.shuffle, c.latin, c.mask);
    if (c.answers == 0) {
      EXPECT_FALSE(r.ok) << c.name;
      EXPECT_EQ(r.report, "Ritocco: nessun punto adatto trovato in questo brano.") << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok) << c.name << ": " << r.report;
    EXPECT_EQ(r.report, Report(0, 0, 0, c.answers)) << c.name;
    const TArrayEventi& added = r.tracks.back();
    const std::string ch = std::to_string(c.channel);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", c.channel);
    EXPECT_EQ(Describe(added[0]), "0 C" + std::string(hex) + " " + std::to_string(c.program) + " 0")
        << c.name;
    EXPECT_EQ(Describe(added[1]), "0 B" + std::string(hex) + " 7 " + std::to_string(c.volume)) << c.name;
    const auto notes = NotesOf(added);
    ASSERT_GE(notes.size(), 5u) << c.name;
    EXPECT_EQ(std::vector<Added>(notes.begin(), notes.begin() + 5),
              Phrase0(c.channel, c.firstAnswer, c.first, c.other))
        << c.name;
  }
}

// ---- The whole result ----

namespace {

// Everything at once: drums, a bass changing harmony, a muted singer with
// lyrics and pauses, a chord part.
Bytes FullSong() {
  std::vector<int64_t> words;
  for (int b : {2, 3, 8, 14, 16, 20, 27, 28, 33})
    for (int k = 0; k < 5; ++k) words.push_back(b * kBar + k * 480);
  Events singer;
  for (int64_t t : words) singer = singer + Note(t, 0, 72 + int(t / 480 % 5), 100, 400);
  Events chords;
  for (int b = 0; b < 36; ++b)
    for (int key : {60, 64, 67}) chords = chords + Note(b * kBar, 4, key, 70, kBar - 10);
  const auto bassKey = [](int b) { return std::vector<int>{36, 41, 43, 38}[size_t(b % 4)]; };
  return Song({Lyrics(words) + singer, Bass(0, 36, bassKey), Drums(0, 36, 96), chords});
}

}  // namespace

TEST(Ritocco, SongTracksUnchangedAndEveryNoteEnds) {
  const Bytes song = FullSong();
  const Touched a = Touch(song, false, false, 1);
  const Touched b = Touch(song, false, false, 1);
  ASSERT_TRUE(a.ok) << a.report;
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.report, b.report);

  // Format 1, same resolution, the song's tracks as they were plus one.
  ASSERT_GE(a.bytes.size(), 14u);
  EXPECT_EQ(a.bytes[9], 1);
  EXPECT_EQ((a.bytes[12] << 8) | a.bytes[13], 480);
  TempDir dir;
  const TTracceMidi before = Tracks(WriteFixture(dir.File("song.mid"), song));
  ASSERT_EQ(a.tracks.size(), before.size() + 1);
  for (size_t t = 0; t < before.size(); ++t) EXPECT_EQ(Describe(a.tracks[t]), Describe(before[t]));

  // Every added note ends, in range, and the answers never take the
  // singer's channel nor sound while he sings.
  const auto added = NotesOf(a.tracks.back());
  EXPECT_FALSE(added.empty());
  for (const Added& n : added) {
    EXPECT_GT(n.off, n.on);
    EXPECT_GE(n.vel, 1);
    EXPECT_LE(n.vel, 127);
    EXPECT_NE(n.ch, 0);
  }
  int on = 0, off = 0;
  for (const TEventoMidi& e : a.tracks.back()) on += IsNoteOn(e), off += IsNoteOff(e);
  EXPECT_EQ(on, off);
}

// ---- Step 13 of the rewrite chain ----

namespace {

struct StepRun {
  std::string message;
  TTracceMidi tracks;
};

StepRun RunStep(const Bytes& song, int style, bool keep, int guideSlider = 0) {
  TempDir dir;
  const std::string in = WriteFixture(dir.File("song.kar"), song);
  TMidiFixOptions o;
  o.Rearrange = true;
  o.MidiRitocco = true;
  o.MidiStyle = style;
  o.MidiKeepInstr = keep;
  if (guideSlider > 0) o.MuteMask = uint16_t(1u << (guideSlider - 1));
  StepRun r;
  std::string out;
  if (MidiFix(in, in, o, out)) {
    r.tracks = Tracks(out);
    DeleteFileIfExists(out);
  }
  r.message = RitoccoMessage();
  return r;
}

}  // namespace

TEST(RitoccoStep, ReportReachesTheStatusLineWithTheStyleFlags) {
  // Bass changing harmony every bar and pauses for answers.
  std::vector<int64_t> words;
  for (int k = 0; k < 10; ++k) words.push_back((2 + 2 * k) * kBar);
  const Bytes song =
      Song({Lyrics(words), Bass(0, 24, [](int b) { return b % 2 ? 36 : 40; })});
  struct Case {
    const char* name;
    int style;
    int64_t before;  // passing notes before the bar end
    int volume;      // of the answer channel
  } cases[] = {
      {"no style", 0, 240, 127},
      {"Blues: shuffle", 7, 160, 127},
      {"Latin", 9, 240, 92},
  };
  for (const Case& c : cases) {
    const StepRun r = RunStep(song, c.style, true);
    EXPECT_EQ(r.message.rfind("Ritocco: 0 crash, 0 rullate, ", 0), 0u) << c.name << ": " << r.message;
    ASSERT_FALSE(r.tracks.empty()) << c.name;
    const TArrayEventi& added = r.tracks.back();
    bool volumeSeen = false;
    for (const TEventoMidi& e : added)
      if (e.Status == 0xB0 && e.Data1 == 7) volumeSeen = e.Data2 == c.volume;
    EXPECT_TRUE(volumeSeen) << c.name;
    const auto passing = NotesOf(added, 1);
    ASSERT_FALSE(passing.empty()) << c.name;
    for (const Added& n : passing) EXPECT_EQ(kBar - n.on % kBar, c.before) << c.name;
  }
}

TEST(RitoccoStep, FailureSaysNothingChangedAndWhy) {
  Bytes song = Song({Lyrics(Phrase(3840)) + Drums(0, 20)});
  song[12] = song[13] = 0;
  EXPECT_EQ(RunStep(song, 0, false).message,
            "Ritocco: nessuna modifica da apportare a questo brano (non riesco a leggere il MIDI.)");
  EXPECT_EQ(RunStep(Song({Drums(0, 20)}), 0, false).message,
            "Ritocco: nessuna modifica da apportare a questo brano (nel brano non c'e' un testo "
            "sufficiente per capire le sezioni.)");
}

// The guide muted in the chain: the mute step takes the singer's notes out
// before the touch-up runs, yet the touch-up still hears the phrase he
// sings without words in a pause of the lyrics, and decides exactly as it
// does on the song itself with the same mask.
TEST(RitoccoStep, AMutedGuideStillKeepsTheAnswersOffTheSinger) {
  Events phrase;
  for (int k = 0; k < 4; ++k) phrase = phrase + Note(3 * kBar + k * 480, 0, 72 + k, 90, 400);
  const Bytes song = Song(AnswerSong(phrase));
  const Touched direct = Touch(song, false, false, 1);
  ASSERT_TRUE(direct.ok) << direct.report;
  EXPECT_EQ(direct.report, Report(0, 0, 0, 4));
  const StepRun chain = RunStep(song, 0, false, 1);
  EXPECT_EQ(chain.message, direct.report);
  ASSERT_FALSE(chain.tracks.empty());
  const auto answers = NotesOf(chain.tracks.back(), 12);
  EXPECT_EQ(answers, NotesOf(direct.tracks.back(), 12));
  for (const Added& n : answers)
    EXPECT_TRUE(n.off <= 3 * kBar || n.on >= 3 * kBar + 1840) << n;
}
