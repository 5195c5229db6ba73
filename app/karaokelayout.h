// Layout of the karaoke display, kept apart from painting: given a way to
// measure text, it answers font sizes and the positions of the text runs to
// draw. The page, three-line and plain layouts all end in a list of runs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vek {

// Colours ($00BBGGRR).
constexpr uint32_t kKaraokeCurrentColour = 0x00D8FF;   // gold: current line, sung word
constexpr uint32_t kKaraokeSyllableColour = 0x007FFF;  // orange: syllable of the three lines
constexpr uint32_t kKaraokeSideColour = 0xA8A8A8;      // grey: lines around the current one

constexpr int kKaraokeMinSize = 8;     // no layout shrinks a font below 8 pt
constexpr int kSlideMillis = 250;      // length of the one-line slide
constexpr int kSlideTimerMillis = 16;  // repaint interval while it runs

// Measures UTF-8 text at a font size in points (the control's face).
class TTextMetrics {
 public:
  virtual ~TTextMetrics() = default;
  virtual int TextWidth(std::string_view utf8, int size) const = 0;
  // Height of "Ag" at the size.
  virtual int TextHeight(int size) const = 0;
};

// One laid-out word of the page layout. StartChar is the byte index of the
// word in the text, X its left edge relative to its line's start.
struct TWordLayout {
  std::string Text;
  int32_t StartChar = 0;
  int32_t Line = 0;
  int32_t X = 0;
  int32_t Width = 0;
};

// The page layout at the size that was accepted.
struct TPageLayout {
  int Size = 0;
  int LineHeight = 1;
  std::vector<TWordLayout> Words;
  std::vector<int32_t> LineWidths;  // one per layout line
};

// One piece of text to draw: its top-left corner, size and colour.
struct TTextRun {
  std::string Text;
  int Size = 0;
  int X = 0;
  int Y = 0;
  uint32_t Colour = 0;
};

// What a layout reads of the control's state.
struct TKaraokeView {
  std::string_view Text;
  int32_t HighlightStart = -1;
  int32_t HighlightLength = 0;
  bool Preview = false;
  std::string_view FitText;
  int FontSize = 0;
  uint32_t FontColour = 0;
  int ClientWidth = 0;
  int ClientHeight = 0;
};

// The width text must fit: ClientWidth - 48, or the whole width when that
// leaves less than 40 pixels.
int AvailableWidth(int clientWidth);

// The text cut at LF bytes into exactly n lines (missing ones empty, the
// rest ignored); CR bytes stay in the lines.
std::vector<std::string> SplitLines(std::string_view text, int n);

// The size at which line fits width, lowering size by 1 pt down to 8 pt.
int FitLineSize(const TTextMetrics& m, std::string_view line, int size, int width);

// Lines a greedy wrap at width makes of words of the given widths.
int GreedyLineCount(const std::vector<int>& widths, int width, int space);

// The narrowest wrap width that keeps the greedy line count of a paragraph
// at width (width itself for one word, one line or a word wider than width).
int BalancedWrapWidth(const std::vector<int>& widths, int width, int space);

// The page layout: size search and word positions. Empty words when there is
// nothing to draw. The highlight does not change the layout.
TPageLayout LayoutPage(const TTextMetrics& m, std::string_view text, std::string_view fitText,
                       int fontSize, int clientWidth, int clientHeight);

// Runs of a page layout, the words overlapping the highlight in gold.
std::vector<TTextRun> PageRuns(const TPageLayout& layout, const TKaraokeView& view);

// Runs of the three-line layout; slideElapsedMs < 0 when no slide runs.
std::vector<TTextRun> LayoutThreeLines(const TTextMetrics& m, const TKaraokeView& view,
                                       int64_t slideElapsedMs);

// Runs of the plain layout (up to four lines, the first in gold).
std::vector<TTextRun> LayoutPlain(const TTextMetrics& m, const TKaraokeView& view);

// How far below the middle the current line stands elapsedMs into the slide.
int SlideOffset(int64_t elapsedMs, int currentLineHeight);

// True when the new three lines moved on by exactly one line from the old.
bool MovedOneLine(std::string_view oldText, std::string_view newText);

// The byte range [start, end) of text widened to whole UTF-8 characters.
std::pair<size_t, size_t> WidenToCharacters(std::string_view text, size_t start, size_t end);

}  // namespace vek
