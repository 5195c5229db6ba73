/*
 * Computes where karaoke text is drawn, as runs with a size, a top-left corner and a colour,
 * keeping no state between calls. The page layout works in two steps: LayoutPage searches for a
 * size and places the words, then PageRuns centres and colours them, so a moving highlight needs
 * only the second step. The three-line and plain layouts do both in one call from lines cut at LF.
 * Highlights are byte positions in the whole UTF-8 text, so word and line splitting must not lose
 * count of bytes.
 */
#include "app/karaokelayout.h"

#include <algorithm>
#include <cmath>

namespace vek {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

int RoundInt(double x) { return int(std::nearbyint(x)); }

bool IsBreak(char c) { return c == kCR || c == kLF; }

// Space, tab and every other control byte separate words; a control byte
// must never be left unconsumed by a scan.
bool IsSeparator(char c) { return (unsigned char)(c) <= 0x20 && !IsBreak(c); }
// The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
// and count as separators.
bool IsWordByte(char c) { return (unsigned char)(c) > 0x20; }

struct TWordSpan {
  size_t Start;
  size_t Length;
};

// Words of the paragraph starting at p; *end receives the index of the break
// that ends it, or the text's length.
std::vector<TWordSpan> ParagraphWords(std::string_view text, size_t p, size_t* end) {
  std::vector<TWordSpan> words;
  size_t i = p;
  while (i < text.size() && !IsBreak(text[i])) {
    if (IsSeparator(text[i])) {
      ++i;
      continue;
    }
    // The byte at i is neither break nor separator, so the scan below takes at least one byte and
    // the outer loop moves on.
    size_t j = i;
    while (j < text.size() && IsWordByte(text[j])) ++j;
    words.push_back({i, j - i});
    i = j;
  }
  if (end) *end = i;
  return words;
}

int LineHeightOf(const TTextMetrics& m, int size, int extra) {
  return m.TextHeight(size) + extra;
}

// The page layout at one size (no size search).
TPageLayout LayoutAtSize(const TTextMetrics& m, std::string_view text, int size, int width) {
  TPageLayout out;
  out.Size = size;
  out.LineHeight = std::max(1, LineHeightOf(m, size, 8));
  // The first line exists before any word is placed. An empty paragraph likewise keeps its line,
  // with width 0.
  out.LineWidths.push_back(0);
  const int space = m.TextWidth(" ", size);
  size_t p = 0;
  for (;;) {
    size_t end = 0;
    std::vector<TWordSpan> spans = ParagraphWords(text, p, &end);
    std::vector<int> widths;
    widths.reserve(spans.size());
    for (const TWordSpan& s : spans) widths.push_back(m.TextWidth(text.substr(s.Start, s.Length), size));
    const int wrap = BalancedWrapWidth(widths, width, space);
    int x = 0;
    for (size_t k = 0; k < spans.size(); ++k) {
      const int w = widths[k];
      // The first word of a line is placed even when it is wider than wrap, otherwise an endless
      // row of empty lines would be needed. This rule must match GreedyLineCount, on which the
      // wrap width is based.
      if (x > 0 && int64_t(x) + w > wrap) {
        out.LineWidths.push_back(0);
        x = 0;
      }
      const int32_t line = int32_t(out.LineWidths.size()) - 1;
      out.Words.push_back({std::string(text.substr(spans[k].Start, spans[k].Length)),
                           int32_t(spans[k].Start), line, x, w});
      x += w;
      // The width is taken before the space is added, so a trailing space does not shift the
      // centring. Words of 30 and 40 with a space of 5 stand at 0 and 35, and the line is 75 wide.
      out.LineWidths.back() = x;
      x += space;  // a word inside a paragraph is always followed by a byte
    }
    if (end >= text.size()) break;
    // A CR directly followed by LF is one break.
    p = end + ((text[end] == kCR && end + 1 < text.size() && text[end + 1] == kLF) ? 2 : 1);
    out.LineWidths.push_back(0);
  }
  return out;
}

int FitTextSize(const TTextMetrics& m, std::string_view fitText, int size, int width) {
  if (fitText.empty()) return size;
  // Shrinking stops at 70 percent of the starting size, for example at 14 from 20, even if the
  // text is still too wide. The page layout then wraps or shrinks further, and the plain layout
  // shrinks single lines.
  const int min = RoundInt(size * 0.7);
  while (size > min && size > kKaraokeMinSize && m.TextWidth(fitText, size) > width) --size;
  return size;
}

// Text wider than the client area gets a negative position and hangs over both edges.
int CentredX(int clientWidth, int textWidth) { return (clientWidth - textWidth) / 2; }

}  // namespace

int AvailableWidth(int clientWidth) {
  // A width of 88 gives 40; at 87 the rest would be 39, so the full 87 is used.
  const int w = clientWidth - 48;
  return w < 40 ? clientWidth : w;
}

std::vector<std::string> SplitLines(std::string_view text, int n) {
  std::vector<std::string> lines(size_t(std::max(n, 0)));
  size_t pos = 0;
  // pos may equal the text's size: after a final LF the next line is found there as an empty one.
  // A negative n gives an empty list.
  for (int i = 0; i < n && pos <= text.size(); ++i) {
    const size_t lf = text.find(kLF, pos);
    if (lf == std::string_view::npos) {
      lines[size_t(i)] = std::string(text.substr(pos));
      break;
    }
    lines[size_t(i)] = std::string(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return lines;
}

// The line may still be too wide at the minimum, and a size already below the minimum comes back
// unchanged.
int FitLineSize(const TTextMetrics& m, std::string_view line, int size, int width) {
  while (size > kKaraokeMinSize && m.TextWidth(line, size) > width) --size;
  return size;
}

int GreedyLineCount(const std::vector<int>& widths, int width, int space) {
  int lines = 1;
  int64_t sum = 0;
  for (int w : widths) {
    if (sum > 0 && sum + w > width) {
      ++lines;
      sum = 0;
    }
    sum += int64_t(w) + space;
  }
  return lines;
}

// Evens out the lines of a paragraph. Four words of 40 with a space of 10 wrap at 150 as three and
// one; at 90 there are still two lines, now with two words in each, and 89 would need four.
int BalancedWrapWidth(const std::vector<int>& widths, int width, int space) {
  if (widths.size() < 2) return width;
  const int target = GreedyLineCount(widths, width, space);
  if (target < 2) return width;
  int lo = *std::max_element(widths.begin(), widths.end());
  int hi = width;
  if (lo > hi) return width;
  // Binary search: a wider wrap never needs more lines, and hi keeps the target count throughout.
  // It starts at the widest word, as no narrower wrap could hold that.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (GreedyLineCount(widths, mid, space) > target)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

TPageLayout LayoutPage(const TTextMetrics& m, std::string_view text, std::string_view fitText,
                       int fontSize, int clientWidth, int clientHeight) {
  TPageLayout out;
  out.Size = fontSize;
  if (text.empty()) return out;
  const int width = AvailableWidth(clientWidth);
  const int64_t textLines = 1 + std::count(text.begin(), text.end(), kLF);
  int size = fontSize;
  // Text of four or more lines starts the search at 78 percent, for example at 23 from 30, but not
  // below the minimum.
  if (textLines >= 4 && size > kKaraokeMinSize)
    size = std::max(kKaraokeMinSize, RoundInt(size * 0.78));
  size = FitTextSize(m, fitText, size, width);
  for (;;) {
    out = LayoutAtSize(m, text, size, width);
    if (out.Words.empty()) return out;
    const int64_t lines = int64_t(out.LineWidths.size());
    // A size fits when the height suffices and wrapping adds no lines beyond those of the text. At
    // the minimum size the layout is accepted as it is, which also ends the loop.
    const bool fits = lines * out.LineHeight <= clientHeight && lines <= textLines;
    if (fits || size <= kKaraokeMinSize) return out;
    --size;
  }
}

std::vector<TTextRun> PageRuns(const TPageLayout& layout, const TKaraokeView& view) {
  std::vector<TTextRun> runs;
  if (layout.Words.empty()) return runs;
  const int64_t total = int64_t(layout.LineWidths.size()) * layout.LineHeight;
  // Negative when the page is taller than the control, which then cuts equal parts at top and
  // bottom.
  const int top = int((view.ClientHeight - total) / 2);
  const int64_t hlStart = view.HighlightStart;
  const int64_t hlEnd = hlStart + view.HighlightLength;
  runs.reserve(layout.Words.size());
  for (const TWordLayout& w : layout.Words) {
    const int64_t wordEnd = int64_t(w.StartChar) + int64_t(w.Text.size());
    // Both ranges exclude their end: a highlight ending at byte 6 does not light a word starting
    // at 6. One shared byte lights the whole word.
    const bool lit = view.HighlightLength > 0 && hlEnd > w.StartChar && wordEnd > hlStart;
    runs.push_back({w.Text, layout.Size,
                    CentredX(view.ClientWidth, layout.LineWidths[size_t(w.Line)]) + w.X,
                    top + w.Line * layout.LineHeight,
                    lit ? kKaraokeCurrentColour : view.FontColour});
  }
  return runs;
}

int SlideOffset(int64_t elapsedMs, int currentLineHeight) {
  double t = double(std::max<int64_t>(elapsedMs, 0)) / kSlideMillis;
  if (t > 1) t = 1;
  const double e = 1 - (1 - t) * (1 - t);
  return RoundInt((1 - e) * currentLineHeight);
}

std::vector<TTextRun> LayoutThreeLines(const TTextMetrics& m, const TKaraokeView& view,
                                       int64_t slideElapsedMs) {
  std::vector<TTextRun> runs;
  const std::vector<std::string> lines = SplitLines(view.Text, 3);
  const std::string& prev = lines[0];
  const std::string& cur = lines[1];
  const std::string& next = lines[2];
  const int width = AvailableWidth(view.ClientWidth);
  const int s = view.FontSize;
  const int h = LineHeightOf(m, s, 10);
  const int c = FitLineSize(m, cur, RoundInt(s * 1.2), width);
  const int hc = LineHeightOf(m, c, 10);
  const int offset = slideElapsedMs >= 0 ? SlideOffset(slideElapsedMs, hc) : 0;
  // The neighbours are placed from y as well, so the three lines slide together.
  const int y = (view.ClientHeight - hc) / 2 + offset;

  auto side = [&](const std::string& line, int top) {
    if (line.empty()) return;
    // A long neighbour shrinks alone; the line distance still comes from the unshrunk size.
    const int size = FitLineSize(m, line, s, width);
    runs.push_back({line, size, CentredX(view.ClientWidth, m.TextWidth(line, size)), top,
                    kKaraokeSideColour});
  };
  side(prev, y - h);
  side(next, y + hc);
  if (cur.empty()) return runs;

  const int x0 = CentredX(view.ClientWidth, m.TextWidth(cur, c));
  runs.push_back({cur, c, x0, y, view.Preview ? kKaraokeSideColour : kKaraokeCurrentColour});
  // The highlight counts bytes of the whole text; the current line starts
  // after the previous line and its LF.
  const int64_t start = int64_t(view.HighlightStart) - (int64_t(prev.size()) + 1);
  if (view.HighlightLength <= 0 || start < 0 || start >= int64_t(cur.size())) return runs;
  const int64_t end = std::min<int64_t>(start + view.HighlightLength, int64_t(cur.size()));
  // Cutting inside a character would give the measuring and drawing calls invalid UTF-8.
  const auto [a, b] = WidenToCharacters(cur, size_t(start), size_t(end));
  const std::string_view curView(cur);
  // The syllable repeats part of the line already in the list. Coming later, it covers that part
  // when runs are drawn in order.
  runs.push_back({std::string(curView.substr(a, b - a)), c,
                  x0 + m.TextWidth(curView.substr(0, a), c), y, kKaraokeSyllableColour});
  return runs;
}

std::vector<TTextRun> LayoutPlain(const TTextMetrics& m, const TKaraokeView& view) {
  std::vector<TTextRun> runs;
  const std::vector<std::string> lines = SplitLines(view.Text, 4);
  const int width = AvailableWidth(view.ClientWidth);
  int size = RoundInt(view.FontSize * 0.85 * 1.3);
  size = FitTextSize(m, view.FitText, size, width);
  int h = LineHeightOf(m, size, 10);
  // Four lines and three gaps must fit: a line height of 40 needs 160 + 30 = 190. The height is
  // measured again after each step.
  while (size > kKaraokeMinSize && 4 * int64_t(h) + 3 * (h / 4) > view.ClientHeight) {
    --size;
    h = LineHeightOf(m, size, 10);
  }
  const int gap = h / 4;
  const int top = (view.ClientHeight - (4 * h + 3 * gap)) / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;  // keeps its place
    const int sz = FitLineSize(m, lines[i], size, width);
    runs.push_back({lines[i], sz, CentredX(view.ClientWidth, m.TextWidth(lines[i], sz)),
                    top + int(i) * (h + gap), i == 0 ? kKaraokeCurrentColour : kKaraokeSideColour});
  }
  return runs;
}

bool MovedOneLine(std::string_view oldText, std::string_view newText) {
  const std::vector<std::string> before = SplitLines(oldText, 3);
  const std::vector<std::string> after = SplitLines(newText, 3);
  // A repeated line with the same text as the current one does not count as a move, nor does a
  // move onto an empty line.
  return after[1] != before[1] && !after[1].empty() && after[1] == before[2];
}

std::pair<size_t, size_t> WidenToCharacters(std::string_view text, size_t start, size_t end) {
  auto continuation = [&](size_t i) {
    return i < text.size() && ((unsigned char)(text[i]) & 0xC0) == 0x80;
  };
  // A UTF-8 character has at most three continuation bytes; stray ones in
  // invalid text are not followed further.
  for (int k = 0; k < 3 && start > 0 && continuation(start); ++k) --start;
  // end is the first byte after the range; a continuation byte there means that the last character
  // was cut. For "aéb", [2, 3) widens to [1, 3) and [0, 2) to [0, 3).
  for (int k = 0; k < 3 && continuation(end); ++k) ++end;
  return {start, std::max(start, std::min(end, text.size()))};
}

}  // namespace vek
