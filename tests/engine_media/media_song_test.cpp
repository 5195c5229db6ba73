// A CD+G song end to end, driven the way the main window's playback tick
// drives the player and the decoder: the companion audio plays on the
// null sink and the graphics follow its position into the frame image.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/files.h"
#include "engine/cdg.h"
#include "engine/gst.h"
#include "tests/support/mediafixtures.h"

using namespace vek;
using vektest::CdgPacket;

namespace {

// Four bytes a pixel, so the frame must be in a 32-bit format. On a little-endian machine they
// come as blue, green, red, then 255. Nothing checks x and y: both must lie inside the frame.
std::array<uint8_t, 4> PixelBytes(const QImage& frame, int x, int y) {
  const uint8_t* p = frame.constScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<uint8_t, 4> kRed{0, 0, 255, 255}, kBlue{255, 0, 0, 255},
    kGreen{0, 255, 0, 255};

TEST(MediaSong, Mp3PlusGPlaysWithGraphicsAndEndsByItself) {
  vektest::GstTestEnv env;
  const std::string audio = env.dir().File("canzone.mp3");
  const std::string graphics = env.dir().File("canzone.cdg");
  std::string err;
  ASSERT_TRUE(vektest::MakeToneMp3(audio, 440, 2.0, &err)) << err;

  // Palette 1 red, 2 blue, 3 green; a red screen in a green border, then
  // at 1.5 s a blue screen. 600 packets: two seconds.
  std::string cdg = CdgPacket(30, {0, 0, 60, 0, 0, 15, 3, 48});
  cdg += CdgPacket(1, {1});
  cdg += CdgPacket(2, {3});
  while (cdg.size() < 450 * 24) cdg += std::string(24, '\0');
  // The padding counts the packets already written, so this one has index 450: at 300 packets a
  // second, 450 / 300 = 1.5 s.
  cdg += CdgPacket(1, {2});
  while (cdg.size() < 600 * 24) cdg += std::string(24, '\0');
  ASSERT_TRUE(WriteWholeFile(graphics, cdg));

  TCdgDecoder decoder;
  TGstPlayer player;
  QImage frame;
  ASSERT_TRUE(decoder.LoadFromFile(graphics));
  ASSERT_TRUE(player.Open(audio)) << player.LastError();
  player.SetSemitones(0);
  ASSERT_TRUE(player.Play()) << player.LastError();
  decoder.Rewind();

  int renders = 0;
  bool sawRed = false;
  TGstEvent ev = geNone;
  // The player's position is the only clock the decoder gets. The bus is polled last, so the tick
  // that sees the end has already drawn its graphics. An error ends the wait too, hence the check
  // of ev after it.
  ASSERT_TRUE(vektest::WaitFor(
      [&] {
        decoder.AdvanceTo(player.PositionSeconds());
        if (decoder.ScreenChanged() && decoder.RenderTo(frame)) {
          ++renders;
          // Kept once true, because the blue screen later replaces the red one in the same image.
          sawRed |= PixelBytes(frame, 150, 100) == kRed;
        }
        ev = player.PollBus();
        return ev != geNone;
      },
      60000));
  ASSERT_EQ(ev, geEndOfStream) << player.LastError();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_GE(decoder.Position(), 450);
  EXPECT_TRUE(sawRed);
  EXPECT_GE(renders, 2);
  EXPECT_EQ(PixelBytes(frame, 150, 100), kBlue);
  // Opposite corners of the 300x216 picture: the blue screen must leave the border's colour alone.
  EXPECT_EQ(PixelBytes(frame, 0, 0), kGreen);
  EXPECT_EQ(PixelBytes(frame, 299, 215), kGreen);
}

TEST(MediaSong, CompanionAudioFormatsPlay) {
  vektest::GstTestEnv env;
  // The encoder text is spliced into the pipeline, with a muxer where the format needs a separate
  // one.
  struct Case { const char* ext; const char* encoder; } cases[] = {
      {".wav", "wavenc"},
      {".ogg", "vorbisenc ! oggmux"},
      {".flac", "flacenc"},
      {".m4a", "avenc_aac ! mp4mux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string path = env.dir().File(std::string("canzone") + c.ext);
    std::string err;
    // 10 buffers of 4410 samples at 44100 Hz make 1 second.
    ASSERT_TRUE(vektest::GstLaunch(
        "audiotestsrc wave=sine freq=440 num-buffers=10 samplesperbuffer=4410"
        " ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! " + std::string(c.encoder) +
            " ! filesink location=" + path,
        &err))
        << err;
    TGstPlayer player;
    ASSERT_TRUE(player.Open(path)) << player.LastError();
    // The duration may not be known as soon as Open returns.
    EXPECT_TRUE(vektest::WaitFor([&] { return player.DurationSeconds() > 0; }));
    EXPECT_NEAR(player.DurationSeconds(), 1.0, 0.15);
    ASSERT_TRUE(player.Play());
    TGstEvent ev = geNone;
    // Stops at the first event of either kind; ev keeps it, so an error fails the next check with
    // its text.
    EXPECT_TRUE(vektest::WaitFor([&] { return (ev = player.PollBus()) != geNone; }));
    EXPECT_EQ(ev, geEndOfStream) << player.LastError();
  }
}

}  // namespace
