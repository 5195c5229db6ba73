// Layout of the karaoke display with a measure reckoned by hand: every
// character is `size` pixels wide and a text cell is 2 x size high.
#include "app/karaokelayout.h"

#include <gtest/gtest.h>

#include "tests/display/fakemetrics.h"

using namespace vek;

namespace {

const vektest::FakeMetrics kMetrics;

TKaraokeView View(std::string_view text, int size, int cw, int ch) {
  TKaraokeView v;
  v.Text = text;
  v.FontSize = size;
  v.ClientWidth = cw;
  v.ClientHeight = ch;
  v.FontColour = 0x123456;
  return v;
}

}  // namespace

TEST(KaraokeLayout, SplitLinesGivesExactlyNLines) {
  struct Case {
    const char* text;
    int n;
    std::vector<std::string> want;
  } cases[] = {
      {"", 3, {"", "", ""}},
      {"a", 3, {"a", "", ""}},
      {"a\nb\nc\nd", 3, {"a", "b", "c"}},
      {"a\r\nb", 2, {"a\r", "b"}},
      {"\n\nx", 3, {"", "", "x"}},
      {"a\n", 2, {"a", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLines(c.text, c.n), c.want) << c.text;
}

TEST(KaraokeLayout, AvailableWidthUsesWholeWidthBelow88) {
  EXPECT_EQ(AvailableWidth(1000), 952);
  EXPECT_EQ(AvailableWidth(88), 40);
  EXPECT_EQ(AvailableWidth(87), 87);
  EXPECT_EQ(AvailableWidth(0), 0);
}

TEST(KaraokeLayout, GreedyAndBalancedWrapWidths) {
  struct Case {
    std::vector<int> widths;
    int width, space, greedy, balanced;
  } cases[] = {
      // 3 + 1 words greedily, 2 + 2 at the narrowest width that keeps 2 lines.
      {{10, 10, 10, 10}, 40, 2, 2, 22},
      {{32, 32, 32, 32}, 120, 8, 2, 72},
      // One line: the full width.
      {{10, 10}, 100, 2, 1, 100},
      // A single word: the full width.
      {{500}, 100, 2, 1, 100},
      // A word wider than the width: the full width.
      {{10, 150, 10}, 100, 2, 3, 100},
      {{}, 100, 2, 1, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GreedyLineCount(c.widths, c.width, c.space), c.greedy);
    EXPECT_EQ(BalancedWrapWidth(c.widths, c.width, c.space), c.balanced);
  }
}

TEST(KaraokeLayout, FitLineSizeStopsAt8) {
  EXPECT_EQ(FitLineSize(kMetrics, "abcde", 30, 100), 20);
  EXPECT_EQ(FitLineSize(kMetrics, "abcde", 30, 10), 8);
  EXPECT_EQ(FitLineSize(kMetrics, "", 30, 0), 30);
  EXPECT_EQ(FitLineSize(kMetrics, "abcde", 6, 10), 6);  // never raised
}

TEST(KaraokeLayout, PageWrapsBalancedOnlyAt8Points) {
  // W = 120. Even at 8 pt the four words need two lines: they are split
  // 2 + 2 rather than 3 + 1.
  const TPageLayout l = LayoutPage(kMetrics, "aaaa bbbb cccc dddd", "", 20, 168, 1000);
  EXPECT_EQ(l.Size, 8);
  EXPECT_EQ(l.LineHeight, 24);
  ASSERT_EQ(l.Words.size(), 4u);
  EXPECT_EQ(l.LineWidths, (std::vector<int32_t>{72, 72}));
  const int32_t starts[] = {0, 5, 10, 15}, lines[] = {0, 0, 1, 1}, xs[] = {0, 40, 0, 40};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l.Words[i].StartChar, starts[i]);
    EXPECT_EQ(l.Words[i].Line, lines[i]);
    EXPECT_EQ(l.Words[i].X, xs[i]);
    EXPECT_EQ(l.Words[i].Width, 32);
  }
}

TEST(KaraokeLayout, PageSizeSearch) {
  struct Case {
    const char* name;
    std::string text;
    std::string fit;
    int size, cw, ch;
    int wantSize;
    size_t wantLines;
  } cases[] = {
      // Shrinks while the paragraph wraps, though two lines would fit the height.
      {"wraps", "aaaa bbbb", "", 20, 168, 1000, 13, 1},
      // Shrinks until the height fits: 2 x 21 + 8 = 50.
      {"height", "a", "", 30, 200, 50, 21, 1},
      // Four text lines start at 0.78 of the size: 58.5 rounds to even 58.
      {"four lines", "a\nb\nc\nd", "", 75, 1000, 10000, 58, 4},
      {"three lines", "a\nb\nc", "", 75, 1000, 10000, 75, 3},
      // The fit text lowers the size down to 0.7 of it: 10.5 rounds to 10.
      {"fit floor", "a", std::string(100, 'x'), 15, 1000, 1000, 10, 1},
      {"fit", "a", std::string(50, 'x'), 20, 1000, 1000, 19, 1},
      // A lone CR breaks the layout line but is no text line: down to 8 pt.
      {"lone CR", "aa\rbb", "", 20, 1000, 1000, 8, 2},
      {"CR LF", "aa\r\nbb", "", 20, 1000, 1000, 20, 2},
      {"trailing LF", "aa\n", "", 20, 1000, 1000, 20, 2},
  };
  for (const Case& c : cases) {
    const TPageLayout l = LayoutPage(kMetrics, c.text, c.fit, c.size, c.cw, c.ch);
    EXPECT_EQ(l.Size, c.wantSize) << c.name;
    EXPECT_EQ(l.LineWidths.size(), c.wantLines) << c.name;
  }
}

TEST(KaraokeLayout, PageScanConsumesControlBytes) {
  const TPageLayout l = LayoutPage(kMetrics, "ab\x01" "cd\x02\t\x1f", "", 20, 1000, 1000);
  ASSERT_EQ(l.Words.size(), 2u);
  EXPECT_EQ(l.Words[0].Text, "ab");
  EXPECT_EQ(l.Words[1].Text, "cd");
  EXPECT_EQ(l.Words[1].StartChar, 3);
  EXPECT_TRUE(LayoutPage(kMetrics, "\x01\x02 \t", "", 20, 1000, 1000).Words.empty());
  EXPECT_TRUE(LayoutPage(kMetrics, "", "", 20, 1000, 1000).Words.empty());
}

TEST(KaraokeLayout, PageRunsPositionsAndHighlight) {
  const std::string text = "one two three";
  const TPageLayout l = LayoutPage(kMetrics, text, "", 20, 1000, 1000);
  ASSERT_EQ(l.Size, 20);
  struct Case {
    int32_t start, length;
    bool lit[3];
  } cases[] = {
      {4, 3, {false, true, false}},   {5, 1, {false, true, false}},
      {3, 1, {false, false, false}},  // the space between two words
      {0, 0, {false, false, false}},  {-1, 0, {false, false, false}},
      {7, 2, {false, false, true}},   {0, 100, {true, true, true}},
      {-5, 6, {true, false, false}},
  };
  for (const Case& c : cases) {
    TKaraokeView v = View(text, 20, 1000, 1000);
    v.HighlightStart = c.start;
    v.HighlightLength = c.length;
    const std::vector<TTextRun> runs = PageRuns(l, v);
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(runs[i].Colour, c.lit[i] ? kKaraokeCurrentColour : 0x123456u)
          << c.start << "," << c.length << " word " << i;
  }
  // One line 260 wide centred in 1000; cell 48 high centred in 1000.
  const std::vector<TTextRun> runs = PageRuns(l, View(text, 20, 1000, 1000));
  EXPECT_EQ(runs[0].X, 370);
  EXPECT_EQ(runs[1].X, 450);
  EXPECT_EQ(runs[2].X, 530);
  for (const TTextRun& r : runs) EXPECT_EQ(r.Y, 476);
}

namespace {

struct ThreeLineCase {
  const char* text;
  int32_t start, length;
  const char* syllable;  // nullptr: none drawn
  int syllableX;
};

}  // namespace

TEST(KaraokeLayout, ThreeLinesSyllableBeforeAtAfterTheLine) {
  // S = 20: side cells 50, current size 24 and cell 58; middle y = 271.
  const ThreeLineCase cases[] = {
      {"prev\ncur\nnext", 5, 3, "cur", 464},
      {"prev\ncur\nnext", 6, 1, "u", 488},
      {"prev\ncur\nnext", 6, 10, "ur", 488},  // cut at the end of the line
      {"prev\ncur\nnext", 2, 2, nullptr, 0},   // in the previous line
      {"prev\ncur\nnext", 4, 1, nullptr, 0},   // on the LF before the line
      {"prev\ncur\nnext", 8, 1, nullptr, 0},   // at the end of the line
      {"prev\ncur\nnext", 5, 0, nullptr, 0},
      // A range that splits "à" covers the whole character.
      {"p\nc\xc3\xa0t\nn", 4, 1, "\xc3\xa0", 488},
      {"p\nc\xc3\xa0t\nn", 3, 2, "\xc3\xa0", 488},
  };
  for (const ThreeLineCase& c : cases) {
    TKaraokeView v = View(c.text, 20, 1000, 600);
    v.HighlightStart = c.start;
    v.HighlightLength = c.length;
    const std::vector<TTextRun> runs = LayoutThreeLines(kMetrics, v, -1);
    ASSERT_EQ(runs.size(), c.syllable ? 4u : 3u) << c.text << " " << c.start;
    const std::vector<std::string> lines = SplitLines(c.text, 3);
    EXPECT_EQ(runs[0].Text, lines[0]);
    EXPECT_EQ(runs[0].Y, 221);
    EXPECT_EQ(runs[0].Colour, kKaraokeSideColour);
    EXPECT_EQ(runs[1].Text, lines[2]);
    EXPECT_EQ(runs[1].Y, 329);
    EXPECT_EQ(runs[2].Text, lines[1]);
    EXPECT_EQ(runs[2].Size, 24);
    EXPECT_EQ(runs[2].Y, 271);
    EXPECT_EQ(runs[2].Colour, kKaraokeCurrentColour);
    if (!c.syllable) continue;
    EXPECT_EQ(runs[3].Text, c.syllable);
    EXPECT_EQ(runs[3].X, c.syllableX);
    EXPECT_EQ(runs[3].Y, 271);
    EXPECT_EQ(runs[3].Colour, kKaraokeSyllableColour);
  }
}

TEST(KaraokeLayout, ThreeLinesPreviewAndEmptyCurrentLine) {
  TKaraokeView v = View("prev\n\nnext", 20, 1000, 600);
  v.HighlightStart = 5;
  v.HighlightLength = 1;
  EXPECT_EQ(LayoutThreeLines(kMetrics, v, -1).size(), 2u);

  v = View("prev\ncur\nnext", 20, 1000, 600);
  v.Preview = true;
  const std::vector<TTextRun> runs = LayoutThreeLines(kMetrics, v, -1);
  ASSERT_EQ(runs.size(), 3u);
  for (const TTextRun& r : runs) EXPECT_EQ(r.Colour, kKaraokeSideColour);
}

TEST(KaraokeLayout, ThreeLinesCurrentLineShrinksToFit) {
  // 40 characters at 24 pt are 960 > 952: the current line drops to 23 pt.
  const std::string text = "p\n" + std::string(40, 'x') + "\nn";
  const TKaraokeView v = View(text, 20, 1000, 600);
  const std::vector<TTextRun> runs = LayoutThreeLines(kMetrics, v, -1);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2].Size, 23);
  EXPECT_EQ(runs[2].Y, (600 - 56) / 2);
}

TEST(KaraokeLayout, SlideOffsetEasesOut) {
  EXPECT_EQ(SlideOffset(0, 58), 58);
  EXPECT_EQ(SlideOffset(125, 58), 14);  // 0.25 x 58 = 14.5, halves to even
  EXPECT_EQ(SlideOffset(250, 58), 0);
  EXPECT_EQ(SlideOffset(1000, 58), 0);
  EXPECT_EQ(SlideOffset(-20, 58), 58);

  TKaraokeView v = View("a\nb\nc", 20, 1000, 600);
  EXPECT_EQ(LayoutThreeLines(kMetrics, v, 0)[2].Y, 271 + 58);
  EXPECT_EQ(LayoutThreeLines(kMetrics, v, 125)[2].Y, 271 + 14);
  EXPECT_EQ(LayoutThreeLines(kMetrics, v, 250)[2].Y, 271);
}

TEST(KaraokeLayout, MovedOneLine) {
  EXPECT_TRUE(MovedOneLine("a\nb\nc", "b\nc\nd"));
  EXPECT_TRUE(MovedOneLine("\na\nb", "a\nb\n"));
  EXPECT_FALSE(MovedOneLine("a\nb\nc", "a\nb\nc"));
  EXPECT_FALSE(MovedOneLine("a\nb\nc", "c\nd\ne"));  // two lines at once
  EXPECT_FALSE(MovedOneLine("a\nb\n", "b\n\n"));     // nothing current
  EXPECT_FALSE(MovedOneLine("a\nb\nb", "x\nb\ny"));  // the current line is unchanged
}

TEST(KaraokeLayout, PlainLayout) {
  // S = 20: 20 x 0.85 x 1.3 = 22.1 -> 22; cells 54, gap 13, block 255.
  const std::vector<TTextRun> runs = LayoutPlain(kMetrics, View("one\ntwo\n\nfour", 20, 1000, 1000));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].Text, "one");
  EXPECT_EQ(runs[0].Colour, kKaraokeCurrentColour);
  EXPECT_EQ(runs[0].X, 467);
  EXPECT_EQ(runs[0].Y, 372);
  EXPECT_EQ(runs[1].Colour, kKaraokeSideColour);
  EXPECT_EQ(runs[1].Y, 439);
  EXPECT_EQ(runs[2].Text, "four");  // the empty third line keeps its place
  EXPECT_EQ(runs[2].Y, 573);
  EXPECT_EQ(runs[2].Colour, kKaraokeSideColour);
  for (const TTextRun& r : runs) EXPECT_EQ(r.Size, 22);

  // Four rows must fit the height: 4 x 42 + 3 x 10 = 198 <= 200 at 16 pt.
  EXPECT_EQ(LayoutPlain(kMetrics, View("a\nb\nc\nd", 20, 1000, 200))[0].Size, 16);
  // The first row alone shrinks to fit the width.
  const std::string wideText = std::string(50, 'x') + "\nb";
  const std::vector<TTextRun> wide = LayoutPlain(kMetrics, View(wideText, 20, 1000, 1000));
  EXPECT_EQ(wide[0].Size, 19);
  EXPECT_EQ(wide[1].Size, 22);
}

TEST(KaraokeLayout, PlainLayoutFitText) {
  TKaraokeView v = View("a", 20, 1000, 1000);
  const std::string fit(100, 'x');
  v.FitText = fit;
  // 22 lowered towards the fit text but not below Round(22 x 0.7) = 15.
  EXPECT_EQ(LayoutPlain(kMetrics, v)[0].Size, 15);
}
