// The karaoke layouts on arbitrary bytes: every scan must end, and runs must
// stay inside their text (highlights that split characters or run past the
// line included).
#include <cstdint>
#include <string>
#include <string_view>

#include "app/karaokelayout.h"
#include "fuzz/fuzzreader.h"

namespace {

// Every byte as wide as the size; cells twice the size high.
class ByteMetrics : public vek::TTextMetrics {
 public:
  int TextWidth(std::string_view utf8, int size) const override { return int(utf8.size()) * size; }
  int TextHeight(int size) const override { return 2 * size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in{data, size};
  const int fontSize = 1 + in.Take<uint8_t>() % 80;
  const int cw = in.Take<uint16_t>() % 4000;
  const int ch = in.Take<uint16_t>() % 3000;
  const int32_t hlStart = in.Take<int32_t>();
  const int32_t hlLength = in.Take<int32_t>();
  const std::string_view all = in.Rest();
  // A zero byte splits the fit text from the lyric text.
  const size_t zero = all.find('\0');
  const std::string_view text = all.substr(0, zero);
  const std::string_view fit = zero == std::string_view::npos ? "" : all.substr(zero + 1);

  const ByteMetrics m;
  vek::TKaraokeView view;
  view.Text = text;
  view.FitText = fit;
  view.HighlightStart = hlStart;
  view.HighlightLength = hlLength;
  view.FontSize = fontSize;
  view.ClientWidth = cw;
  view.ClientHeight = ch;

  const vek::TPageLayout page = vek::LayoutPage(m, text, fit, fontSize, cw, ch);
  for (const vek::TWordLayout& w : page.Words)
    if (w.StartChar < 0 || size_t(w.StartChar) + w.Text.size() > text.size() ||
        size_t(w.Line) >= page.LineWidths.size())
      __builtin_trap();
  vek::PageRuns(page, view);
  for (const vek::TTextRun& r : vek::LayoutThreeLines(m, view, hlLength & 0x1FF))
    if (r.Text.size() > text.size()) __builtin_trap();
  vek::LayoutPlain(m, view);
  vek::MovedOneLine(text, fit);
  return 0;
}
