// A karaoke file's lyrics, loaded by the lyric reader, timed in the three
// modes and shown by both real text windows.
#include <gtest/gtest.h>

#include <QImage>

#include "app/lyrics.h"
#include "app/lyrictiming.h"
#include "app/textwindows.h"
#include "common/qt/colour.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

class OneScreen : public TScreenProvider {
 public:
  TMonitorList Monitors() const override { return {{QRect(0, 0, 1280, 800)}, 0}; }
};

// 480 ticks per quarter at 125 bpm: 1000 ticks per second.
class SongEngine : public TPlaybackPosition {
 public:
  int32_t Division() const override { return 480; }
  double Bpm() const override { return 125; }
  int32_t CurrentTick() const override { return 0; }
  int32_t TotalTicks() const override { return 8000; }
};

// Alpha is masked off and the match is exact, so blended pixels at the edges of a glyph are not
// counted.
int CountColour(const QImage& img, uint32_t bgr) {
  const QRgb want = BgrColor(bgr).rgb() & 0xFFFFFF;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == want) ++n;
  return n;
}

class LyricWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vektest::TrackBuilder t;
    // Times are deltas in ticks: the syllables fall at 2000, 2400, 2800, 3000, 3200, 6000, 6400
    // and 6800. A leading slash starts a new line.
    t.Tempo(0, 480000)
        .Lyric(2000, "/Nel ")
        .Lyric(400, "blu ")
        .Lyric(400, "di")
        .Lyric(200, "pin")
        .Lyric(200, "to ")
        .Lyric(2800, "/Fe")
        .Lyric(400, "li")
        .Lyric(400, "ce")
        .EndOfTrack(480);
    const std::string path =
        vektest::WriteFixture(dir.File("song.kar"), vektest::BuildSmf({t}));
    LoadMidiLyrics(path, state, 480);
    ASSERT_EQ(state.SrtLines.size(), 2u);
    owner.resize(800, 600);
    panel = new QWidget(&owner);
    panel->resize(375, 286);
    windows = new TTextWindows({&owner, nullptr, panel}, screens);
    windows->UpdateMirrorAvailability();  // docks the Mirror
    display = std::make_unique<TLyricDisplay>(
        std::vector<TLyricWindow*>{windows->TextWindow(), windows->MirrorWindow()}, nullptr);
    display->DisplayLyricFitText(state.FitText);
  }

  // Both windows' karaoke displays after the lyrics at a position.
  TKaraokeDisplay* At(TLyricsMode mode, int32_t position) {
    // Drops the cursor left by an earlier call, so each position is worked out afresh.
    state.LyricCursor = -1;
    UpdateLyrics(position, state, {mode, true, false, &engine}, *display);
    TKaraokeDisplay* main = windows->TextWindow()->Karaoke();
    TKaraokeDisplay* mirror = windows->MirrorWindow()->Karaoke();
    EXPECT_EQ(main->LyricText(), mirror->LyricText());
    EXPECT_EQ(main->HighlightStart(), mirror->HighlightStart());
    EXPECT_EQ(main->ThreeLineMode(), mirror->ThreeLineMode());
    EXPECT_EQ(main->PlainMode(), mirror->PlainMode());
    EXPECT_EQ(main->Preview(), mirror->Preview());
    return main;
  }

  vektest::TempDir dir;
  TLyricState state;
  SongEngine engine;
  OneScreen screens;
  QWidget owner;
  QWidget* panel = nullptr;
  TTextWindows* windows = nullptr;
  std::unique_ptr<TLyricDisplay> display;
};

}  // namespace

TEST_F(LyricWindowsTest, BothWindowsFollowTheSongInEveryMode) {
  EXPECT_EQ(windows->MirrorWindow()->Karaoke()->FitText(), "Nel blu dipinto");

  // The first syllable is 1500 ticks away, or 1.5 s, which the countdown shows as 2.
  TKaraokeDisplay* k = At(lmPhrase, 500);
  EXPECT_EQ(k->LyricText(), "Prossima riga tra 2 s\nNel blu dipinto\nFelice");
  EXPECT_TRUE(k->ThreeLineMode());
  EXPECT_TRUE(k->Preview());

  k = At(lmPhrase, 2500);
  EXPECT_TRUE(k->PlainMode());
  EXPECT_EQ(k->LyricText(), "Nel blu dipinto\nFelice\n\n");

  k = At(lmWord, 2400);
  EXPECT_FALSE(k->ThreeLineMode());
  EXPECT_FALSE(k->PlainMode());
  EXPECT_EQ(k->LyricText(), "Nel blu dipinto \nFelice\n\n");  // event texts as sung
  // Offset 4 skips "Nel "; the length 3 leaves out the space stored after "blu".
  EXPECT_EQ(k->HighlightStart(), 4);
  EXPECT_EQ(k->HighlightLength(), 3);

  k = At(lmRoll, 3200);
  EXPECT_TRUE(k->ThreeLineMode());
  EXPECT_EQ(k->LyricText(), "\nNel blu dipinto \nFelice");
  // The empty top row takes index 0, so the line starts at 1 and "dipinto" at 1 + 8 = 9. The whole
  // word is covered, though only its last syllable starts at 3200.
  EXPECT_EQ(k->HighlightStart(), 9);
  EXPECT_EQ(k->HighlightLength(), 7);
  windows->TextWindow()->resize(750, 573);
  k->resize(718, 541);
  const QImage img = k->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(CountColour(img, kKaraokeSyllableColour), 30);
  EXPECT_GT(CountColour(img, kKaraokeCurrentColour), 30);

  // Half a second before the next line it becomes the current one.
  k = At(lmRoll, 5500);
  EXPECT_EQ(k->LyricText(), "Nel blu dipinto \nFelice\n");
  // "Fe" is due at 6000, so nothing is highlighted yet.
  EXPECT_EQ(k->HighlightStart(), -1);
}
