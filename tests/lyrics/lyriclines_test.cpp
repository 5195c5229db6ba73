#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/lyriclines.h"

using namespace vek;

namespace {

// n one-syllable words, one event each, every `step` ticks; a gap of `gap`
// extra ticks before the word at index gapAt.
TLyricEvents Syllables(int n, int step = 240, int gapAt = -1, int gap = 0) {
  TLyricEvents ev;
  int t = 0;
  for (int i = 0; i < n; ++i) {
    if (i == gapAt) t += gap;
    ev.push_back({t, "la "});
    t += step;
  }
  return ev;
}

std::vector<int> BreakIndexes(const TLyricEvents& ev) {
  std::vector<int> out;
  for (size_t i = 0; i < ev.size(); ++i)
    if (!ev[i].Text.empty() && ev[i].Text[0] == '/') out.push_back(int(i));
  return out;
}

TLyricEvents Words(const std::vector<std::string>& words, int step = 240) {
  TLyricEvents ev;
  for (size_t i = 0; i < words.size(); ++i) ev.push_back({int(i) * step, words[i] + " "});
  return ev;
}

// Times of events [from, to).
std::vector<int> Times(const TLyricEvents& ev, size_t from = 0, size_t to = SIZE_MAX) {
  std::vector<int> out;
  for (size_t i = from; i < std::min(to, ev.size()); ++i) out.push_back(ev[i].Time);
  return out;
}

std::vector<std::string> Texts(const TLyricEvents& ev) {
  std::vector<std::string> out;
  for (const auto& e : ev) out.push_back(e.Text);
  return out;
}

std::vector<std::string> LineTexts(const TLyricState& st) {
  std::vector<std::string> out;
  for (const auto& l : st.SrtLines) out.push_back(l.Text);
  return out;
}

}  // namespace

TEST(LyricRepair, SyllableFilesAreSplitByGapsFromTwentyEvents) {
  struct Case { int events; std::vector<int> breaks; } cases[] = {
      {19, {}}, {20, {10}}, {30, {10, 20}}};  // 20 words after the gap are too long
  for (const auto& c : cases) {
    TLyricState st;
    st.LyricDivision = 480;
    st.LyricEvents = Syllables(c.events, 240, 10, 1200);
    RepairLyricSegmentation(st, 0);
    EXPECT_EQ(BreakIndexes(st.LyricEvents), c.breaks) << c.events << " events";
  }
}

TEST(LyricRepair, AnyBreakInTheFileDisablesRepair) {
  for (std::string mark : {"/la ", "\\la ", "la\rla ", "la\nla "}) {
    TLyricState st;
    st.LyricDivision = 480;
    st.LyricEvents = Syllables(25, 240, 10, 1200);
    st.LyricEvents[17].Text = mark;
    const TLyricEvents before = st.LyricEvents;
    RepairLyricSegmentation(st, 0);
    EXPECT_EQ(Texts(st.LyricEvents), Texts(before)) << mark;
  }
}

TEST(LyricRepair, GapOfExactlyFiveHalfBeatsSplits) {
  struct Case { int division; int gap; bool split; } cases[] = {
      {480, 1200, true}, {480, 1199, false}, {96, 240, true}, {96, 239, false}};
  for (const auto& c : cases) {
    // Words are one event each, 1 tick long: the gap is the distance between
    // the last event of word 4 and the first of word 5.
    TLyricEvents ev;
    for (int i = 0; i < 10; ++i) ev.push_back({i < 5 ? i : 4 + c.gap + (i - 5), "la "});
    SplitPhrasesByGaps(ev, c.division);
    EXPECT_EQ(BreakIndexes(ev), c.split ? std::vector<int>{5} : std::vector<int>{})
        << c.division << "/" << c.gap;
  }
}

TEST(LyricRepair, SyllablesWithoutSpacesJoinIntoWords) {
  // "Hel" "lo " "wor" "ld ": the split sees two words, so a gap inside a word
  // (between "Hel" and "lo") never breaks it.
  TLyricEvents ev;
  int t = 0;
  for (int w = 0; w < 7; ++w) {
    ev.push_back({t, "Hel"});
    t += (w == 3 ? 2000 : 100);  // a long gap inside word 3
    ev.push_back({t, "lo "});
    t += 100;
  }
  ev.push_back({t + 2000, "end "});  // a long gap between words
  SplitPhrasesByGaps(ev, 480);
  EXPECT_EQ(BreakIndexes(ev), std::vector<int>{14});
}

TEST(LyricRepair, LongPhrasesSplitOnlyAboveFortySixCharacters) {
  // Eight words of 5 and 4 letters: 46 or 47 characters joined by spaces.
  // The widest gap after word 0 leaves too little on the left; the next widest
  // (after word 3) is taken.
  for (bool long47 : {false, true}) {
    std::vector<std::string> words(7, "aaaaa");
    words.push_back(long47 ? "aaaaa" : "aaaa");
    TLyricEvents ev;
    const int gaps[] = {900, 100, 100, 800, 100, 100, 100};
    int t = 0;
    for (int i = 0; i < 8; ++i) {
      ev.push_back({t, words[i] + " "});
      if (i < 7) t += gaps[i];
    }
    SplitPhrasesByGaps(ev, 480);
    EXPECT_EQ(BreakIndexes(ev), long47 ? std::vector<int>{4} : std::vector<int>{}) << long47;
  }
}

TEST(LyricRepair, EqualGapsSplitAtTheMostBalancedBoundary) {
  // 12 words of 4 letters (59 characters), all gaps equal: the cut lands in
  // the middle, then each half (29 characters) stays whole.
  TLyricEvents ev = Words(std::vector<std::string>(12, "word"), 100);
  SplitPhrasesByGaps(ev, 480);
  EXPECT_EQ(BreakIndexes(ev), std::vector<int>{6});
}

TEST(LyricRepair, LengthSplitRecursesIntoBothHalves) {
  // 40 words of 3 letters with one widest gap in the middle: the halves (79
  // characters each) are split again at their own widest gaps.
  TLyricEvents ev;
  int t = 0;
  for (int i = 0; i < 40; ++i) {
    ev.push_back({t, "abc "});
    t += (i == 19) ? 1000 : (i == 9 || i == 29) ? 500 : 100;
  }
  SplitPhrasesByGaps(ev, 480);
  const std::vector<int> breaks = BreakIndexes(ev);
  for (int b : {10, 20, 30}) EXPECT_NE(std::find(breaks.begin(), breaks.end(), b), breaks.end()) << b;
  // Every resulting line fits in 46 characters.
  int prev = 0;
  std::vector<int> bounds = breaks;
  bounds.push_back(40);
  for (int b : bounds) {
    EXPECT_LE((b - prev) * 4 - 1, 46);
    prev = b;
  }
}

TEST(LyricRepair, SplitOfAHugeSyllableFilePeelsPhrasesIteratively) {
  // Every gap wider than the one before: each cut peels the last two words
  // off one long segment, tens of thousands of times.
  TLyricEvents ev;
  int t = 0;
  const int n = 60000;
  for (int i = 0; i < n; ++i) {
    ev.push_back({t, "abcdefgh "});
    t += 1 + i;
  }
  SplitPhrasesByGaps(ev, 1000000000);
  const std::vector<int> breaks = BreakIndexes(ev);
  ASSERT_EQ(breaks.size(), size_t((n - 2 - 4) / 2 + 1));
  EXPECT_EQ(breaks.front(), 4);
  EXPECT_EQ(breaks.back(), n - 2);
}

TEST(LyricRepair, LineLimitKeepsSevenWordsAndFortyCharacters) {
  struct Case {
    std::vector<std::string> words;
    std::vector<int> breaks;
  } cases[] = {
      {std::vector<std::string>(7, "ab"), {}},
      {std::vector<std::string>(8, "abcd"), {}},           // 8 short words: one line (39)
      {std::vector<std::string>(9, "ab"), {7}},            // 7 + 2
      {std::vector<std::string>(8, "abcde"), {6}},         // 47 chars: 6 + 2
      {{"aaaa", "aaaa", "aaaa", "aaaa", "aaaa", "aaaa", "aaaa", "aaaaaaaaaa"}, {}},  // leftover joins
      {{"aaaaaaaaaaaa", "aaaaaaaaaaaa", "aaaaaaaaaaaa", "aaaaaaaaaaaa", "aaaaaaaaaaaa"}, {3}},
      {std::vector<std::string>(16, "ab"), {7, 14}},       // 7 + 7 + 2
  };
  for (const auto& c : cases) {
    TLyricEvents ev = Words(c.words);
    LimitLineLength(ev);
    EXPECT_EQ(BreakIndexes(ev), c.breaks) << c.words.size() << " x " << c.words[0];
  }
}

TEST(LyricRepair, LineLimitRespectsExistingBreaks) {
  // Two lines of 5 words, marked with '/', CR and LF in their own ways: no
  // line is over the limits, so nothing changes.
  TLyricEvents ev = Words({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  ev[5].Text = "/f ";
  TLyricEvents copy = ev;
  LimitLineLength(ev);
  EXPECT_EQ(Texts(ev), Texts(copy));
  // The same ten words without the break become 7 + 3.
  TLyricEvents joined = Words({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  LimitLineLength(joined);
  EXPECT_EQ(BreakIndexes(joined), std::vector<int>{7});
  // A CR at the end of a syllable closes the line the same way.
  TLyricEvents cr = Words({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  cr[4].Text = "e\r";
  LimitLineLength(cr);
  EXPECT_EQ(BreakIndexes(cr), std::vector<int>{});
}

TEST(LyricRepair, LineLimitCountsSyllablesOfOneWordOnce) {
  // Without spaces at word ends every event is a word; with them, "ka" "ra"
  // "o" "ke " make one word of 7 characters.
  TLyricEvents ev;
  for (int i = 0; i < 9; ++i) {
    ev.push_back({i * 40, "ka"});
    ev.push_back({i * 40 + 10, "ra"});
    ev.push_back({i * 40 + 20, "o"});
    ev.push_back({i * 40 + 30, "ke "});
  }
  LimitLineLength(ev);
  // 9 words of 7 characters: 7 + 8... lines of at most 40 characters: 5 + 4.
  EXPECT_EQ(BreakIndexes(ev), std::vector<int>{20});
}

namespace {

// Four phrases of four one-syllable words, 1920 ticks apart.
TLyricState PhraseFile() {
  TLyricState st;
  st.LyricDivision = 480;
  for (int i = 0; i < 4; ++i) st.LyricEvents.push_back({i * 1920, "la la la la"});
  return st;
}

void AddNotes(TLyricState& st, int channel, std::vector<int> offsets) {
  for (int p = 0; p < 4; ++p)
    for (int o : offsets) st.NoteOnTicks[channel].push_back(p * 1920 + o);
}

}  // namespace

TEST(LyricRepair, PhrasesAreSpreadOverEightyFivePercentAndSnappedToHalfBeats) {
  TLyricState st = PhraseFile();
  RepairLyricSegmentation(st, 0);
  ASSERT_EQ(st.LyricEvents.size(), 16u);
  // 1920 * 85 % = 1632: 0, 408, 816, 1224, snapped to 240-tick steps.
  EXPECT_EQ(Times(st.LyricEvents, 0, 4),
            (std::vector<int>{0, 480, 720, 1200}));
  EXPECT_EQ(st.LyricEvents[0].Text, "/la ");
  EXPECT_EQ(st.LyricEvents[1].Text, "la ");
  // The last phrase spreads over 85 % of four beats: 0, 408, 816, 1224 again.
  EXPECT_EQ(Times(st.LyricEvents, 12),
            (std::vector<int>{5760, 6240, 6480, 6960}));
}

TEST(LyricRepair, WordsFollowTheMelodyChannelButNeverTheDrums) {
  struct Case { int channel; std::vector<int> times; } cases[] = {
      {0, {0, 300, 600, 1100}},   // the melody's notes
      {9, {0, 480, 720, 1200}},   // drums are ignored: even spread
  };
  for (const auto& c : cases) {
    TLyricState st = PhraseFile();
    AddNotes(st, c.channel, {0, 300, 600, 1100});
    RepairLyricSegmentation(st, 0);
    ASSERT_EQ(st.LyricEvents.size(), 16u);
    EXPECT_EQ(Times(st.LyricEvents, 0, 4),
              c.times)
        << "channel " << c.channel;
  }
}

TEST(LyricRepair, FewerNotesThanSyllablesInterpolateBetweenNotes) {
  TLyricState st;
  st.LyricDivision = 480;
  // Five syllables on four notes; the trailing "xx" has no syllable and lands
  // just before the next phrase instead of past the last note.
  for (int i = 0; i < 4; ++i) st.LyricEvents.push_back({i * 1920, "la la la la la xx"});
  AddNotes(st, 0, {0, 480, 960, 1440});
  RepairLyricSegmentation(st, 0);
  ASSERT_EQ(st.LyricEvents.size(), 24u);
  EXPECT_EQ(Times(st.LyricEvents, 0, 6),
            (std::vector<int>{0, 384, 768, 1152, 1536, 1919}));
}

TEST(LyricRepair, TimesNearTheClampStayInRange) {
  TLyricState st;
  st.LyricDivision = 30000;
  const int32_t top = 2147483647;
  for (int i = 0; i < 4; ++i) st.LyricEvents.push_back({top - 3 + i, "la la la la"});
  RepairLyricSegmentation(st, 0);
  ASSERT_EQ(st.LyricEvents.size(), 16u);
  for (const auto& e : st.LyricEvents) EXPECT_GE(e.Time, top - 3);
}

TEST(LyricLines, CountSyllables) {
  struct Case { const char* word; int n; } cases[] = {
      {"", 0}, {"la", 1}, {"Amore", 3}, {"YOU", 1}, {"rhythm", 1}, {"2024", 1},
      {"caff\xc3\xa8", 2}, {"str", 0}, {"a1b2", 2}};
  for (const auto& c : cases) EXPECT_EQ(CountSyllables(c.word), c.n) << c.word;
}

TEST(LyricLines, CountNotesInWindow) {
  const TLyricTickArr ticks = {0, 100, 200, 1500, 1600, 3000};
  struct Case { int64_t start, end; int first, count; } cases[] = {
      {0, 1000, 0, 3},       // ticks below the end only
      {0, 2000, 0, 3},       // 1500 is more than 2 beats (960) after 200
      {160, 2000, 1, 2},     // start - 60 = 100 is the first
      {1440, 2000, 3, 2},    // 1380 -> 1500
      {5000, 6000, 6, 0},
  };
  for (const auto& c : cases) {
    const TNoteWindow w = CountNotesInWindow(ticks, c.start, c.end, 480);
    EXPECT_EQ(w.First, c.first) << c.start;
    EXPECT_EQ(w.Count, c.count) << c.start;
  }
  EXPECT_EQ(CountNotesInWindow({}, 0, 100, 480).Count, 0);
}

TEST(LyricLines, DisplayLinesFollowBreaksAndDropRepeats) {
  TLyricState st;
  st.LyricEvents = {{0, "@KMIDI KARAOKE FILE"}, {10, "/Hel"}, {20, "lo "}, {20, "lo "},
                    {30, "world\r"},            {40, "second"}, {50, " line\n"}, {60, "\\third "},
                    {70, "  "},                 {80, "line  here"}};
  BuildDisplayLines(st, 0);
  ASSERT_EQ(st.SrtLines.size(), 3u);
  EXPECT_EQ(st.SrtLines[0].Text, "Hello world");
  EXPECT_EQ(st.SrtLines[0].StartTime, 10);
  EXPECT_EQ(st.SrtLines[0].EndTime, 30);
  EXPECT_EQ(st.SrtLines[1].Text, "second line");
  EXPECT_EQ(st.SrtLines[2].Text, "third line here");
  EXPECT_EQ(st.SrtLines[2].StartTime, 60);
  EXPECT_EQ(st.SrtLines[2].EndTime, 80);  // the blank event does not move the end
}

TEST(LyricLines, ShortTailsMergeWithinAThirdOfABeat) {
  struct Case { int tailStart; int engineDivision; std::vector<std::string> lines; } cases[] = {
      {1504, 0, {"one two three four"}},
      {1505, 0, {"one two three", "four"}},
      {1106, 100, {"one two three", "four"}},
      {1105, 200, {"one two three four"}},
  };
  for (const auto& c : cases) {
    TLyricState st;
    st.LyricEvents = {{0, "/one "}, {500, "two "}, {1000, "three "}, {c.tailStart, "/four"}};
    BuildDisplayLines(st, c.engineDivision);
    EXPECT_EQ(LineTexts(st), c.lines) << c.tailStart;
  }
  // A short line after a short line stays apart.
  TLyricState st;
  st.LyricEvents = {{0, "/one two"}, {10, "/three"}};
  BuildDisplayLines(st, 0);
  EXPECT_EQ(LineTexts(st), (std::vector<std::string>{"one two", "three"}));
}

TEST(LyricLines, ALongRunOfTailsJoinsTheLineBeforeInOnePass) {
  // A crafted file: one long line, then a million one-word lines a tick
  // apart, each merged into the growing line before it.
  const int n = 1500000;
  TLyricState st;
  st.LyricEvents.reserve(n);
  st.LyricEvents.push_back({0, "/a b c"});
  for (int i = 1; i < n; ++i) st.LyricEvents.push_back({i, "/w"});
  BuildDisplayLines(st, 0);
  ASSERT_EQ(st.SrtLines.size(), 1u);
  EXPECT_EQ(st.SrtLines[0].StartTime, 0);
  EXPECT_EQ(st.SrtLines[0].EndTime, n - 1);
  EXPECT_EQ(st.SrtLines[0].Text.size(), size_t(5 + 2 * (n - 1)));
  EXPECT_EQ(st.SrtLines[0].Text.substr(0, 11), "a b c w w w");
}

TEST(LyricLines, FitTextSkipsCreditLines) {
  TLyricState st;
  st.LyricEvents = {{0, "/(C) 1999 Some Very Long Publisher Name"},
                    {10000, "/visit www.example.com for more songs"},
                    {20000, "/a sung line here"},
                    {30000, "/the longest sung one"},
                    {40000, "/the longest sung two"}};
  BuildDisplayLines(st, 0);
  EXPECT_EQ(st.SrtLines.size(), 5u);
  EXPECT_EQ(st.FitText, "the longest sung one");  // the first of equal length
}

TEST(LyricLines, ToUtf8Text) {
  struct Case { std::string in, out; } cases[] = {
      {"plain", "plain"},
      {"caff\xc3\xa8", "caff\xc3\xa8"},                 // valid UTF-8 kept
      {"caff\xe8", "caff\xc3\xa8"},                     // Windows-1252
      {"\xc3\xa8 \xe8", "\xc3\x83\xc2\xa8 \xc3\xa8"},   // one bad sequence converts all
      // Lone bytes $80-$BF and $F8-$FF are not UTF-8 either: converted.
      {"F\xfcr", "F\xc3\xbcr"},
      {"pi\xf9 gi\xf9", "pi\xc3\xb9 gi\xc3\xb9"},
      {"don\x92t", "don\xe2\x80\x99t"},
      {"\x93quoted\x94", "\xe2\x80\x9cquoted\xe2\x80\x9d"},
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"}, // a surrogate form
      {"\xe2\x82", "\xc3\xa2\xe2\x80\x9a"},             // cut off at the end
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8Text(c.in), c.out) << c.in;
}

TEST(LyricLines, IsCreditLine) {
  struct Case { const char* text; bool credit; } cases[] = {
      {"Copyright 1999", true}, {"(C) Label", true}, {"www.site.it", true},
      {"HTTPS://x", true},      {"All Rights Reserved", true}, {"\xc2\xa9 2001", true},
      {"@TTitle", true},        {"just words", false}, {"c) not quite", false}};
  for (const auto& c : cases) EXPECT_EQ(IsCreditLine(c.text), c.credit) << c.text;
}
