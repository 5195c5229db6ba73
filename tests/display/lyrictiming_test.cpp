// Lyric timing against a fake engine position and windows that record what
// they are told.
#include "app/lyrictiming.h"

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

using namespace vek;

namespace {

class FakeEngine : public TPlaybackPosition {
 public:
  int32_t division = 480;
  double bpm = 125;  // 480 x 125 / 60 = 1000 ticks per second
  int32_t current = 0;
  int32_t total = 0;
  int32_t Division() const override { return division; }
  double Bpm() const override { return bpm; }
  int32_t CurrentTick() const override { return current; }
  int32_t TotalTicks() const override { return total; }
};

// What a window shows after the calls it received.
struct Shown {
  std::string kind;  // "text", "karaoke", "plain"
  std::string text;
  int32_t start = -1, length = 0;
  bool threeLines = false, preview = false, smooth = true;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << s.kind << " [" << s.text << "] " << s.start << "+" << s.length
            << (s.threeLines ? " three" : "") << (s.preview ? " preview" : "")
            << (s.smooth ? "" : " rigid");
}

class RecordingWindow : public TLyricWindow {
 public:
  Shown shown;
  std::string fit;
  std::vector<std::string> calls;
  void SetText(const std::string& text) override {
    calls.push_back("SetText");
    // The page layout without a highlight: earlier flags no longer show.
    shown = {"text", text};
  }
  void SetKaraokeText(const std::string& text, int32_t s, int32_t l, bool three) override {
    calls.push_back("SetKaraokeText");
    shown.kind = "karaoke";
    shown.text = text;
    shown.start = s;
    shown.length = l;
    shown.threeLines = three;
    shown.preview = false;
  }
  void SetPlainText(const std::string& text) override {
    calls.push_back("SetPlainText");
    // The plain layout draws neither a slide nor a preview: those flags
    // of earlier calls no longer show.
    shown = {"plain", text};
  }
  void SetSmoothScroll(bool v) override {
    calls.push_back(v ? "SetSmoothScroll(1)" : "SetSmoothScroll(0)");
    shown.smooth = v;
  }
  void SetPreview(bool v) override {
    calls.push_back(v ? "SetPreview(1)" : "SetPreview(0)");
    shown.preview = v;
  }
  void SetFitText(const std::string& text) override {
    calls.push_back("SetFitText");
    fit = text;
  }
};

Shown Text(std::string t) { return {"text", std::move(t)}; }
Shown Plain(std::string t) { return {"plain", std::move(t)}; }
Shown Preview(std::string t) { return {"karaoke", std::move(t), -1, 0, true, true, false}; }
Shown Words(std::string t, int32_t s, int32_t l) { return {"karaoke", std::move(t), s, l}; }
Shown Roll(std::string t, int32_t s, int32_t l) { return {"karaoke", std::move(t), s, l, true}; }

class LyricTimingTest : public ::testing::Test {
 protected:
  // Positions in milliseconds (a media song): 1000 per second.
  Shown At(int32_t position) {
    UpdateLyrics(position, state, timing, display);
    EXPECT_EQ(window.shown, mirror.shown) << "both windows show the same";
    return window.shown;
  }
  void Mode(TLyricsMode m) { timing.Mode = m; }

  TLyricState state;
  TLyricTiming timing{lmPhrase, true, true, nullptr};
  RecordingWindow window, mirror;
  TLyricDisplay display{{&window, nullptr, &mirror}, nullptr};
};

// Lines of the phrase tests: two lines, then the last one after a pause.
class PhraseTest : public LyricTimingTest {
 protected:
  void SetUp() override {
    state.LyricEvents = {{5000, "x"}};
    state.SrtLines = {{5000, 7000, "prima riga"}, {10000, 12000, "seconda riga"},
                      {30000, 31000, "ultima riga"}};
  }
};

}  // namespace

TEST_F(PhraseTest, CountdownBeforeTheFirstLine) {
  // 3.2 s away reads 4 s (rounded up), the line on the bottom row.
  EXPECT_EQ(At(1800), Preview("Prossima riga tra 4 s\n\nprima riga"));
  EXPECT_EQ(At(1000), Preview("Prossima riga tra 4 s\n\nprima riga"));
  // From 3 s before, the line moves to the middle row with the next below.
  EXPECT_EQ(At(2000), Preview("Prossima riga tra 3 s\nprima riga\nseconda riga"));
  EXPECT_EQ(At(4999), Preview("Prossima riga tra 1 s\nprima riga\nseconda riga"));
  timing.Countdown = false;
  EXPECT_EQ(At(1000), Preview("\n\nprima riga"));
}

TEST_F(PhraseTest, HoldsALineSixSecondsAndTheLastFour) {
  EXPECT_EQ(At(5000), Plain("prima riga\nseconda riga\nultima riga\n"));
  EXPECT_EQ(At(9999), Plain("prima riga\nseconda riga\nultima riga\n"));
  EXPECT_EQ(At(10000), Plain("seconda riga\nultima riga\n\n"));
  EXPECT_EQ(At(18000), Plain("seconda riga\nultima riga\n\n"));  // end + 6 s
  EXPECT_EQ(At(18001), Preview("Prossima riga tra 12 s\n\nultima riga"));
  EXPECT_EQ(At(35000), Plain("ultima riga\n\n\n"));  // end + 4 s
  EXPECT_EQ(At(35001), Text(""));
}

TEST_F(PhraseTest, TitleLinesInTheFirstSecondAreNeverShown) {
  state.SrtLines = {{0, 3000, "Titolo"}, {500, 3000, "Autore"}, {5000, 6000, "prima riga"}};
  EXPECT_EQ(At(600), Preview("Prossima riga tra 5 s\n\nprima riga"));
  EXPECT_EQ(At(2000), Preview("Prossima riga tra 3 s\nprima riga\n"));
  EXPECT_EQ(At(5000), Plain("prima riga\n\n\n"));

  // A single line in the first second is shown...
  state.SrtLines = {{200, 3000, "Solo"}, {5000, 6000, "prima riga"}};
  EXPECT_EQ(At(300), Plain("Solo\nprima riga\n\n"));
  // ...unless it is a credit line; credit lines after the titles go too.
  state.SrtLines = {{200, 3000, "(c) 2001 Editore"}, {2500, 3000, "www.testi.it"},
                    {5000, 6000, "prima riga"}};
  EXPECT_EQ(At(300), Preview("Prossima riga tra 5 s\n\nprima riga"));
  state.SrtLines = {{200, 3000, "Copyright"}};
  EXPECT_EQ(At(300), Text(""));
}

TEST_F(PhraseTest, NoLinesOrNoTempo) {
  state.SrtLines.clear();
  EXPECT_EQ(At(6000), Text(""));
  // A MIDI song whose engine has no resolution yet: no countdown.
  state.SrtLines = {{5000, 7000, "prima riga"}};
  FakeEngine engine;
  engine.division = 0;
  timing = {lmPhrase, true, false, &engine};
  EXPECT_EQ(At(1000), Text(""));
  EXPECT_EQ(At(5000), Plain("prima riga\n\n\n"));
  // Nothing at all happens without events.
  state.LyricEvents.clear();
  window.shown = {};
  mirror.shown = {};
  EXPECT_EQ(At(1000), Shown{});
}

namespace {

// Two lines of syllables and a third after a long pause.
class EventsTest : public LyricTimingTest {
 protected:
  void SetUp() override {
    state.LyricEvents = {{1000, "/Ciao "}, {1500, "mon"},  {1800, "do "}, {2500, "/Bel"},
                         {2800, "la "},    {3000, "gior"}, {3200, "na"},  {20000, "/Fine"}};
    state.SrtLines = {{1000, 1800, "Ciao mondo"}, {2500, 3200, "Bella giorna"},
                      {20000, 20000, "Fine"}};
  }
};

}  // namespace

TEST_F(EventsTest, WordModeHighlightsTheWholeWord) {
  Mode(lmWord);
  EXPECT_EQ(At(0), Preview("Prossima riga tra 1 s\nCiao mondo\nBella giorna"));
  const std::string four = "Ciao mondo \nBella giorna\nFine\n";
  EXPECT_EQ(At(1000), Words(four, 0, 4));
  EXPECT_EQ(At(1500), Words(four, 5, 5));
  EXPECT_EQ(At(1800), Words(four, 5, 5));  // "do" belongs to "mondo"
  EXPECT_EQ(At(2500), Words("Bella giorna\nFine\n\n", 0, 5));
  EXPECT_EQ(At(3200), Words("Bella giorna\nFine\n\n", 6, 6));
  EXPECT_EQ(state.LyricCursor, 6);
  EXPECT_TRUE(window.shown.smooth);
}

TEST_F(EventsTest, CountdownAfterAPauseLongerThanSixSeconds) {
  Mode(lmWord);
  EXPECT_EQ(At(9200), Words("Bella giorna\nFine\n\n", 6, 6));  // end + 6 s
  EXPECT_EQ(At(9201), Preview("Prossima riga tra 11 s\n\nFine"));
  Mode(lmRoll);
  EXPECT_EQ(At(18000), Preview("Prossima riga tra 2 s\nFine\n"));
}

TEST_F(EventsTest, CursorOnlyMovesForward) {
  Mode(lmWord);
  At(3000);
  EXPECT_EQ(state.LyricCursor, 5);
  At(1000);
  EXPECT_EQ(state.LyricCursor, 5);
  state.LyricCursor = -1;  // what a seek does
  At(1000);
  EXPECT_EQ(state.LyricCursor, 0);
}

TEST_F(EventsTest, RollModeSwitchesHalfASecondEarly) {
  Mode(lmRoll);
  EXPECT_EQ(At(1000), Roll("\nCiao mondo \nBella giorna", 1, 4));
  EXPECT_EQ(At(1500), Roll("\nCiao mondo \nBella giorna", 6, 5));
  // The last word is sung; the next line starts at 2500.
  EXPECT_EQ(At(1999), Roll("\nCiao mondo \nBella giorna", 6, 5));
  EXPECT_EQ(At(2000), Roll("Ciao mondo \nBella giorna\nFine", -1, 0));
  EXPECT_EQ(At(2800), Roll("Ciao mondo \nBella giorna\nFine", 12, 5));
}

TEST_F(EventsTest, RollModeWaitsForTheLastWord) {
  Mode(lmRoll);
  // "Ciao" is not the line's last word: no early switch however close.
  state.LyricEvents = {{1000, "/Ciao "}, {2300, "mon"}, {2400, "/Bel"}};
  state.SrtLines = {{1000, 2300, "Ciao mon"}, {2400, 2400, "Bel"}};
  EXPECT_EQ(At(2200), Roll("\nCiao mon\nBel", 1, 4));
}

TEST_F(EventsTest, BeforeTheLyricsWithoutLines) {
  Mode(lmWord);
  state.SrtLines.clear();  // no countdown to give
  EXPECT_EQ(At(-1), Text(""));
  EXPECT_EQ(At(0), Words("Ciao mondo \nBella giorna\nFine\n", -1, 0));
  Mode(lmRoll);
  state.LyricCursor = -1;
  EXPECT_EQ(At(0), Roll("\nCiao mondo \nBella giorna", -1, 0));
}

TEST_F(EventsTest, BlankEventsAreNotHighlighted) {
  Mode(lmWord);
  state.LyricEvents = {{1000, "/Ciao "}, {1200, "/"}, {1500, "mon"}};
  state.SrtLines = {{1000, 1000, "Ciao"}, {1500, 1500, "mon"}};
  // The cursor on the blank break event highlights the word before it.
  EXPECT_EQ(At(1200), Words("Ciao \nmon\n\n", 0, 4));
  state.LyricEvents = {{1000, " / "}, {1200, ""}};
  state.LyricCursor = -1;
  EXPECT_EQ(At(1200), Text(""));
}

TEST_F(EventsTest, FileTagsAreNeverShown) {
  // The header of a karaoke file in text events, before lyrics that mark
  // their lines: no previous line in roll mode.
  Mode(lmRoll);
  state.LyricEvents = {{0, "@KMIDI KARAOKE FILE"}, {0, "@TTitolo/Autore"}, {1000, "\\Ciao "},
                       {1500, "mon"}, {1800, "do "}, {2500, "/Bel"}, {2800, "la "}};
  state.SrtLines = {{1000, 1800, "Ciao mondo"}, {2500, 2800, "Bella"}};
  EXPECT_EQ(At(1000), Roll("\nCiao mondo \nBella ", 1, 4));
  EXPECT_EQ(At(2800), Roll("Ciao mondo \nBella \n", 12, 5));
  // Lyrics whose first line has no mark: the tags stay out of that line,
  // also before the first syllable and without a countdown to give.
  Mode(lmWord);
  state.LyricEvents = {{0, "@KMIDI KARAOKE FILE"}, {1000, "Ciao "}, {1500, "mon"}, {1800, "do "}};
  state.SrtLines.clear();
  state.LyricCursor = -1;
  EXPECT_EQ(At(0), Words("Ciao mondo \n\n\n", -1, 0));
  EXPECT_EQ(At(1500), Words("Ciao mondo \n\n\n", 5, 5));
  state.LyricEvents = {{0, "@LENGL"}, {0, "@TTitolo"}};
  state.LyricCursor = -1;
  EXPECT_EQ(At(1000), Text(""));
}

TEST_F(EventsTest, Windows1252LyricsAreConvertedBeforeOffsets) {
  Mode(lmWord);
  state.LyricEvents = {{1000, "/Perch\xe9 "}, {1500, "no"}};
  state.SrtLines = {{1000, 1500, "Perch\xc3\xa9 no"}};
  EXPECT_EQ(At(1500), Words("Perch\xc3\xa9 no\n\n\n", 8, 2));
  Mode(lmRoll);
  EXPECT_EQ(At(1500), Roll("\nPerch\xc3\xa9 no\n", 9, 2));
}

TEST_F(EventsTest, MidiTicksUseTheTempo) {
  // 480 per quarter at 60 bpm: 480 ticks per second.
  FakeEngine engine;
  engine.bpm = 60;
  timing = {lmWord, true, false, &engine};
  state.LyricEvents = {{4800, "/Ciao"}};
  state.SrtLines = {{4800, 4800, "Ciao"}};
  EXPECT_EQ(At(3168), Preview("Prossima riga tra 4 s\n\nCiao"));  // 3.3 s
  EXPECT_EQ(At(3360), Preview("Prossima riga tra 3 s\nCiao\n"));
}

TEST(LyricDisplay, FansOutToBothWindowsAndHonoursSkip) {
  RecordingWindow a, b;
  bool skipLyrics = false;
  TLyricDisplay display({&a, &b}, [&](char c) { return c == 'L' && skipLyrics; });
  display.DisplayLyricPreview("x");
  const std::vector<std::string> preview = {"SetSmoothScroll(0)", "SetKaraokeText", "SetPreview(1)"};
  EXPECT_EQ(a.calls, preview);
  EXPECT_EQ(b.calls, preview);
  a.calls.clear();
  display.DisplayLyricKaraoke("y", 0, 1, true);
  EXPECT_EQ(a.calls, (std::vector<std::string>{"SetSmoothScroll(1)", "SetKaraokeText"}));
  EXPECT_TRUE(b.shown.threeLines);

  skipLyrics = true;
  a.calls.clear();
  display.DisplayLyricText("z");
  display.DisplayLyricPlain("z");
  display.DisplayLyricKaraoke("z", 0, 1, false);
  display.DisplayLyricPreview("z");
  EXPECT_TRUE(a.calls.empty());
  display.DisplayLyricFitText("fit");  // never skipped
  EXPECT_EQ(a.fit, "fit");
  EXPECT_EQ(b.fit, "fit");
}

TEST(LyricDisplay, ByDefaultFollowsVekSkip) {
  RecordingWindow a;
  TLyricDisplay display({&a});
  FakeEngine engine;
  {
    vektest::ScopedEnv skip("VEK_SKIP", "LC");
    display.DisplayLyricText("x");
    display.DisplayLyricFitText("fit");
    EXPECT_EQ(a.calls, std::vector<std::string>{"SetFitText"});
    EXPECT_FALSE(PlaybackCaptions(&engine));
  }
  display.DisplayLyricText("x");
  EXPECT_EQ(a.shown.text, "x");
  EXPECT_TRUE(PlaybackCaptions(&engine));
}

TEST(LyricTiming, TicksPerSecond) {
  FakeEngine engine;
  struct Case {
    int32_t division;
    double bpm;
    int32_t want;
  } cases[] = {
      {480, 120, 960}, {96, 125, 200}, {0, 120, 0}, {480, 0, 0}, {-1, 120, 0},
      {1, 90, 2},  // 1.5: halves to even
      {1, 150, 2}, // 2.5: halves to even
  };
  for (const Case& c : cases) {
    engine.division = c.division;
    engine.bpm = c.bpm;
    EXPECT_EQ(TicksPerSecond({lmWord, true, false, &engine}), c.want) << c.division << " " << c.bpm;
  }
  EXPECT_EQ(TicksPerSecond({lmWord, true, true, &engine}), 1000);
  EXPECT_EQ(TicksPerSecond({lmWord, true, false, nullptr}), 0);
}

TEST(LyricTiming, FormatMmSs) {
  struct Case {
    int64_t ms;
    const char* want;
  } cases[] = {{0, "00:00"},         {-5000, "00:00"},   {999, "00:00"},
               {61000, "01:01"},     {75 * 60000 + 3000, "75:03"},
               {6000000, "100:00"},  {INT64_C(9000000000000), "150000000:00"}};
  for (const Case& c : cases) EXPECT_EQ(FormatMmSs(c.ms), c.want) << c.ms;
}

TEST(LyricTiming, PlaybackCaptions) {
  FakeEngine engine;
  engine.bpm = 120;
  engine.total = 96000;  // 100 s at 120 bpm
  engine.current = 48000;
  auto c = PlaybackCaptions(&engine, nullptr);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Position, "00:50");
  EXPECT_EQ(c->Duration, "Durata 01:40");
  EXPECT_EQ(c->Progress, 500);

  engine.current = 97920;  // 2 s past the end while the last notes fade
  c = PlaybackCaptions(&engine, nullptr);
  EXPECT_EQ(c->Position, "01:40");
  EXPECT_EQ(c->Progress, 1000);
  engine.current = 48000;

  engine.bpm = 240;  // the tempo in force now decides the duration
  EXPECT_EQ(PlaybackCaptions(&engine, nullptr)->Duration, "Durata 00:50");

  engine.division = 0;  // no player loaded: raw ticks
  c = PlaybackCaptions(&engine, nullptr);
  EXPECT_EQ(c->Position, "48000 tick");
  EXPECT_EQ(c->Duration, "Durata 96000 tick");

  engine.current = 200000;
  c = PlaybackCaptions(&engine, nullptr);
  EXPECT_EQ(c->Position, "96000 tick");
  EXPECT_EQ(c->Progress, 1000);
  engine.total = 0;
  EXPECT_EQ(PlaybackCaptions(&engine, nullptr)->Progress, 0);

  EXPECT_FALSE(PlaybackCaptions(nullptr, nullptr));
  EXPECT_FALSE(PlaybackCaptions(&engine, [](char c) { return c == 'C'; }));
  EXPECT_TRUE(PlaybackCaptions(&engine, [](char c) { return c == 'L'; }));
}
