// The karaoke display painted under the offscreen platform: colours are
// counted pixel by pixel with exact values, never whole images compared.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cmath>

#include "app/textview.h"
#include "common/qt/colour.h"

using namespace vek;

namespace {

// Both values go through BgrColor before they are compared. They must differ from each other and
// from the karaoke colours, or the counts below could not tell the runs apart.
constexpr uint32_t kBackground = 0x2C1510;
constexpr uint32_t kFont = 0xE5F4F5;

// Only exact matches count, so the blended pixels at antialiased glyph edges are left out. That is
// why the tests ask for a modest minimum of text pixels rather than a full count.
int CountColour(const QImage& img, uint32_t bgr, const QRect& area) {
  const QRgb want = BgrColor(bgr).rgb();
  // Clipping keeps pixel() inside the image. QRect's right() and bottom() are inclusive, hence the
  // <= in the loops; an empty intersection has bottom() above top() and gives 0.
  const QRect r = area.intersected(img.rect());
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF)) ++n;
  return n;
}

int CountColour(const QImage& img, uint32_t bgr) { return CountColour(img, bgr, img.rect()); }

// Waits on the event loop for a condition, with a generous limit.
template <class F>
bool WaitFor(F cond, int limitMs = 60000) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // processing any event. The limit is checked between rounds of about 20 ms at most.
  while (!cond()) {
    if (t.elapsed() > limitMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Holds one display with a fixed size, font and colours and a clock that the test moves by hand.
// Painting goes through grab(), so most tests never show the widget.
class KaraokeDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display.resize(640, 360);
    display.setFont(QFont("DejaVu Sans", 28));
    display.SetColours(kBackground, kFont);
    // The display reads time from `now`, which stands still until a test assigns it; slide
    // positions therefore do not depend on how fast the machine is.
    display.SetClock([this] { return now; });
  }
  QImage Paint() { return display.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The cell of a run: its width at its size and the height of a line.
  QRect Box(const TTextRun& run) {
    // Measuring with the display's own font and device makes the box agree with the layout. The
    // run's own size is used because a run may be smaller or larger than the font.
    const TQtTextMetrics m(display.font(), &display);
    return QRect(run.X, run.Y, m.TextWidth(run.Text, run.Size), m.TextHeight(run.Size));
  }

  TKaraokeDisplay display{nullptr};
  uint64_t now = 1000000;
};

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // Returning false lets the event go on to the widget, so counting does not suppress the paint.
    return false;
  }
};

}  // namespace

TEST_F(KaraokeDisplayTest, EmptyPageShowsOnlyTheBackground) {
  display.SetKaraoke("", -1, 0, false);
  const QImage img = Paint();
  EXPECT_EQ(CountColour(img, kBackground), img.width() * img.height());
}

TEST_F(KaraokeDisplayTest, PageHighlightedWordIsGoldOnlyInsideItsBox) {
  // Offset 4 skips "uno " and length 3 covers "due", which is the second of the three runs, one
  // for each word.
  display.SetKaraoke("uno due tre", 4, 3, false);
  const std::vector<TTextRun> runs = display.Layout();
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_EQ(runs[1].Colour, kKaraokeCurrentColour);
  const QImage img = Paint();
  const int gold = CountColour(img, kKaraokeCurrentColour);
  EXPECT_GT(gold, 30);
  // The count in the box equals the count in the whole image, so no gold pixel lies outside the
  // word.
  EXPECT_EQ(CountColour(img, kKaraokeCurrentColour, Box(runs[1])), gold);
  // The other words are in the font colour.
  EXPECT_GT(CountColour(img, kFont, Box(runs[0])), 10);
  EXPECT_GT(CountColour(img, kFont, Box(runs[2])), 10);

  display.SetKaraoke("uno due tre", -1, 0, false);
  EXPECT_EQ(CountColour(Paint(), kKaraokeCurrentColour), 0);
}

TEST_F(KaraokeDisplayTest, ThreeLinesSyllableColourOnTheMiddleRowOnly) {
  // Offsets count from the start of the whole text: 4 is just past "uno" and its line feed, so the
  // range is "due". The runs come as previous line, next line, current line, then the syllable
  // drawn over the current line.
  display.SetKaraoke("uno\ndue tre\nquattro", 4, 3, true);
  const std::vector<TTextRun> runs = display.Layout();
  ASSERT_EQ(runs.size(), 4u);
  const QRect middle = Box(runs[2]);
  const QImage img = Paint();
  const int orange = CountColour(img, kKaraokeSyllableColour);
  EXPECT_GT(orange, 30);
  EXPECT_EQ(CountColour(img, kKaraokeSyllableColour, Box(runs[3])), orange);
  const int gold = CountColour(img, kKaraokeCurrentColour);
  EXPECT_GT(gold, 30);  // "tre" stays gold
  EXPECT_EQ(CountColour(img, kKaraokeCurrentColour, middle), gold);
  EXPECT_GT(CountColour(img, kKaraokeSideColour, Box(runs[0])), 10);
  EXPECT_GT(CountColour(img, kKaraokeSideColour, Box(runs[1])), 10);
  EXPECT_EQ(CountColour(img, kKaraokeSideColour, middle), 0);
}

TEST_F(KaraokeDisplayTest, PreviewHasNoGold) {
  display.SetKaraoke("uno\ndue\ntre", -1, 0, true);
  // The preview flag must follow SetKaraoke, which clears it.
  display.SetPreview(true);
  const QImage img = Paint();
  EXPECT_EQ(CountColour(img, kKaraokeCurrentColour), 0);
  EXPECT_EQ(CountColour(img, kKaraokeSyllableColour), 0);
  EXPECT_GT(CountColour(img, kKaraokeSideColour), 90);
  // SetKaraoke clears the preview again.
  display.SetKaraoke("uno\ndue\ntre", 4, 3, true);
  EXPECT_FALSE(display.Preview());
}

TEST_F(KaraokeDisplayTest, PlainLayoutFirstRowGold) {
  display.SetPlainText("uno\ndue\ntre\nquattro");
  const std::vector<TTextRun> runs = display.Layout();
  ASSERT_EQ(runs.size(), 4u);
  const QImage img = Paint();
  const int gold = CountColour(img, kKaraokeCurrentColour);
  EXPECT_GT(gold, 30);
  EXPECT_EQ(CountColour(img, kKaraokeCurrentColour, Box(runs[0])), gold);
  for (size_t i = 1; i < 4; ++i) EXPECT_GT(CountColour(img, kKaraokeSideColour, Box(runs[i])), 10);
  EXPECT_EQ(CountColour(img, kKaraokeSideColour, Box(runs[0])), 0);
}

TEST_F(KaraokeDisplayTest, PageLayoutFollowsSizeFontAndText) {
  // The page layout is kept between paints; whatever it was made from must
  // bring a new one when it changes.
  auto fresh = [&] {
    // Builds the layout anew from the display's present state, bypassing whatever it has kept; a
    // stale layout would differ from this one.
    const TQtTextMetrics m(display.font(), &display);
    TKaraokeView v;
    v.Text = display.LyricText();
    v.FitText = display.FitText();
    v.HighlightStart = display.HighlightStart();
    v.HighlightLength = display.HighlightLength();
    v.FontSize = display.font().pointSize();
    v.FontColour = kFont;
    v.ClientWidth = display.width();
    v.ClientHeight = display.height();
    return PageRuns(LayoutPage(m, v.Text, v.FitText, v.FontSize, v.ClientWidth, v.ClientHeight), v);
  };
  auto same = [](const std::vector<TTextRun>& a, const std::vector<TTextRun>& b) {
    // Sizes are compared first so that b[i] stays in range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].Text != b[i].Text || a[i].X != b[i].X || a[i].Y != b[i].Y ||
          a[i].Size != b[i].Size || a[i].Colour != b[i].Colour)
        return false;
    return true;
  };
  display.SetKaraoke("uno due tre quattro cinque sei", 0, 3, false);
  const std::vector<TTextRun> wide = display.Layout();
  EXPECT_TRUE(same(wide, fresh()));
  // The widget is hidden, but width() changes at once, so the next Layout() must already use 200.
  display.resize(200, 360);
  EXPECT_TRUE(same(display.Layout(), fresh()));
  // Shows that the narrower width really matters; otherwise the comparison above could pass with
  // the old layout.
  EXPECT_FALSE(same(display.Layout(), wide));
  display.setFont(QFont("DejaVu Sans", 12));
  EXPECT_TRUE(same(display.Layout(), fresh()));
  display.SetFitText("una riga di riferimento molto lunga, che riduce il carattere");
  EXPECT_TRUE(same(display.Layout(), fresh()));
  display.SetKaraoke("altro testo", 6, 5, false);
  EXPECT_TRUE(same(display.Layout(), fresh()));
  EXPECT_EQ(display.Layout()[1].Colour, kKaraokeCurrentColour);
}

TEST_F(KaraokeDisplayTest, ModesFollowTheSetters) {
  display.SetPlainText("a\nb");
  EXPECT_TRUE(display.PlainMode());
  EXPECT_FALSE(display.ThreeLineMode());
  EXPECT_EQ(display.HighlightStart(), -1);
  display.SetKaraoke("a\nb", 0, 1, true);
  EXPECT_FALSE(display.PlainMode());
  EXPECT_TRUE(display.ThreeLineMode());
  display.SetKaraoke("a\nb", 0, 1, false);
  EXPECT_FALSE(display.ThreeLineMode());
}

TEST_F(KaraokeDisplayTest, UnchangedSettersDoNotRepaint) {
  PaintCounter counter;
  display.installEventFilter(&counter);
  display.SetKaraoke("uno due", 0, 3, false);
  display.SetFitText("uno due tre");
  // A hidden widget gets no paint events, so it must be shown before counting means anything.
  display.show();
  ASSERT_TRUE(WaitFor([&] { return counter.paints > 0; }));
  // Let any pending expose settle, then count from zero.
  QApplication::processEvents();
  counter.paints = 0;
  display.SetKaraoke("uno due", 0, 3, false);
  display.SetFitText("uno due tre");
  display.SetPreview(false);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  // A real change must still paint, which proves that the zero above was not due to a counter that
  // had stopped working.
  display.SetKaraoke("uno due", 4, 3, false);
  EXPECT_TRUE(WaitFor([&] { return counter.paints > 0; }));
  display.removeEventFilter(&counter);
}

TEST_F(KaraokeDisplayTest, SlideStartsOnOneLineAdvanceAndEases) {
  display.SetKaraoke("a\nb\nc", -1, 0, true);
  EXPECT_FALSE(display.Animating());
  const uint64_t start = now;
  display.SetKaraoke("b\nc\nd", -1, 0, true);
  ASSERT_TRUE(display.Animating());

  const TQtTextMetrics m(display.font(), &display);
  // The height of the current line's cell, which is how far the slide travels: 28 x 1.2 = 33.6
  // rounds to 34 pt, plus 10 pixels of padding.
  const int hc = m.TextHeight(int(std::nearbyint(28 * 1.2))) + 10;
  // The resting place is read first, at the end of the slide, then the clock goes back. No events
  // are processed in between, so the timer cannot end the slide.
  now = start + 250;
  const int rest = display.Layout()[2].Y;
  now = start;
  EXPECT_EQ(display.Layout()[2].Y, rest + hc);
  // Half of the 250 ms leaves a quarter of the way to go, not half: the slide is fast at first and
  // slows down.
  now = start + 125;
  EXPECT_EQ(display.Layout()[2].Y, rest + int(std::nearbyint(0.25 * hc)));

  // The same values again do not restart the slide.
  now = start + 200;
  // Had this restarted the slide, only 50 ms would have passed at start + 250 and the row would
  // still be below its rest.
  display.SetKaraoke("b\nc\nd", -1, 0, true);
  now = start + 250;
  EXPECT_EQ(display.Layout()[2].Y, rest);

  // The timer ends the slide once 250 ms have passed.
  now = start + 300;
  EXPECT_TRUE(WaitFor([&] { return !display.Animating(); }));
}

TEST_F(KaraokeDisplayTest, NoSlideWithoutOneLineAdvanceOrSmoothScroll) {
  display.SetKaraoke("a\nb\nc", -1, 0, true);
  display.SetKaraoke("c\nd\ne", -1, 0, true);  // two lines at once
  EXPECT_FALSE(display.Animating());

  display.SetKaraoke("a\nb\nc", -1, 0, false);
  display.SetKaraoke("b\nc\nd", -1, 0, true);  // was not in three lines
  EXPECT_FALSE(display.Animating());

  display.SetSmoothScroll(false);
  // One line on from "b c d" and already in three lines, so only the smooth scroll setting
  // prevents the slide.
  display.SetKaraoke("c\nd\ne", -1, 0, true);
  EXPECT_FALSE(display.Animating());

  display.SetSmoothScroll(true);
  display.SetKaraoke("d\ne\nf", -1, 0, true);
  ASSERT_TRUE(display.Animating());
  display.SetSmoothScroll(false);  // ends the slide at once
  EXPECT_FALSE(display.Animating());

  display.SetSmoothScroll(true);
  display.SetKaraoke("e\nf\ng", -1, 0, true);
  ASSERT_TRUE(display.Animating());
  display.SetPlainText("x");
  EXPECT_FALSE(display.Animating());
}

TEST(VideoDisplay, FrameIsLetterboxedWithBlackBands) {
  // The smaller scale wins: 750 / 300 = 2.5 against 573 / 216 = 2.65, giving 750 x 540. The 33
  // spare rows split into 16 above and 17 below.
  EXPECT_EQ(LetterboxRect(750, 573, 300, 216), QRect(0, 16, 750, 540));
  // Here the height limits: 573 / 200 = 2.865 makes the width 286, and (750 - 286) / 2 = 232 is
  // the left edge.
  EXPECT_EQ(LetterboxRect(750, 573, 100, 200), QRect(232, 0, 286, 573));
  EXPECT_EQ(LetterboxRect(750, 573, 0, 200), QRect());

  QImage frame(300, 216, QImage::Format_RGB32);
  frame.fill(QColor(200, 10, 10));
  TVideoDisplay video(nullptr);
  video.resize(750, 573);
  video.SetBitmap(&frame);
  const QImage img = video.grab().toImage().convertToFormat(QImage::Format_RGB32);
  auto rowIs = [&](int y, QRgb c) {
    for (int x = 0; x < img.width(); x += 7)
      if ((img.pixel(x, y) & 0xFFFFFF) != (c & 0xFFFFFF)) return false;
    return true;
  };
  const QRgb black = qRgb(0, 0, 0), red = qRgb(200, 10, 10);
  for (int y = 0; y < 16; ++y) EXPECT_TRUE(rowIs(y, black)) << y;
  EXPECT_TRUE(rowIs(16, red));
  // The frame covers rows 16 to 555, since 16 + 540 = 556 is the first row of the lower band.
  EXPECT_TRUE(rowIs(555, red));
  for (int y = 556; y < 573; ++y) EXPECT_TRUE(rowIs(y, black)) << y;

  // Without a frame the whole widget must be black, with nothing left of the previous picture; a
  // grid of points 50 pixels apart is sampled.
  video.SetBitmap(nullptr);
  const QImage empty = video.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < empty.height(); y += 50)
    for (int x = 0; x < empty.width(); x += 50) EXPECT_EQ(empty.pixel(x, y) & 0xFFFFFF, 0u);
}
