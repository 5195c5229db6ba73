// The main window's lyric display while a song plays, with stand-in engines.
#include <gtest/gtest.h>

#include "app/textview.h"
#include "tests/transport/transportfixture.h"

using namespace vek;

namespace {

// An ID3v2.3 tag holding one SYLT frame with millisecond time stamps.
std::vector<uint8_t> SyltTag(const std::vector<std::pair<std::string, uint32_t>>& entries) {
  const auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string body = std::string("\x03") + "ita" + '\x02' + '\x01' + '\0';
  for (const auto& [text, ms] : entries) body += text + '\0' + be32(ms);
  const std::string frames = "SYLT" + be32(uint32_t(body.size())) + std::string(2, '\0') + body;
  const uint32_t n = uint32_t(frames.size());
  const std::string size{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F),
                         char(n & 0x7F)};
  const std::string tag = std::string("ID3\x03\x00\x00", 6) + size + frames + std::string(64, '\xFF');
  return std::vector<uint8_t>(tag.begin(), tag.end());
}

class MainWindowLyrics : public vektest::TransportTest {
 protected:
  TKaraokeDisplay* Shown() const { return w->FTextWindow->Karaoke(); }
};

}  // namespace

TEST_F(MainWindowLyrics, WordsFollowAMediaSongBackAfterASeek) {
  const std::string mp3 = vektest::WriteFixture(
      dir.File("cantata.mp3"),
      SyltTag({{"/Prima ", 0}, {"riga", 400}, {"/Seconda ", 5000}, {"riga", 5400}}));
  SetSongs({mp3});
  w->SetLyricsMode(lmWord);
  DoubleClick(0);
  ASSERT_TRUE(w->FMediaPlaying);

  media->Position = 5.5;
  w->PlaybackTick();
  EXPECT_EQ(Shown()->LyricText(), "Seconda riga\n\n\n");
  EXPECT_EQ(Shown()->HighlightStart(), 8);

  // Back to half a second in: the first line, its second word sung.
  w->SeekToFraction(0.5 / media->Duration);
  w->PlaybackTick();
  EXPECT_EQ(Shown()->LyricText(), "Prima riga\nSeconda riga\n\n");
  EXPECT_EQ(Shown()->HighlightStart(), 6);
  EXPECT_EQ(Shown()->HighlightLength(), 4);
}
