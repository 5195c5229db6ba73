// The media player against the real GStreamer and the harness's PulseAudio,
// with fixtures made by gst-launch-1.0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/audioout.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"
#include "engine/gst.h"
#include "tests/support/mediafixtures.h"

using namespace vek;
using vektest::WaitFor;

namespace {

class GstTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return env_.dir().File(name); }

  std::string ToneMp3(double seconds, int frequency = 440) {
    const std::string path = File("tone" + std::to_string(frequency) + "_" +
                                  std::to_string(int(seconds * 10)) + ".mp3");
    std::string err;
    if (!FileExists(path)) {
      EXPECT_TRUE(vektest::MakeToneMp3(path, frequency, seconds, &err)) << err;
    }
    return path;
  }
  std::string RedVideo(const std::string& ext, int width = 320, int height = 240,
                       int frames = 30) {
    const std::string path = File("red" + ext);
    std::string err;
    EXPECT_TRUE(vektest::MakeRedVideo(path, width, height, frames, &err)) << err;
    return path;
  }
  // Plays until the bus reports the end of the stream; false on an error
  // or when it does not come.
  bool PlayToEnd(TGstPlayer& p, const std::function<void()>& tick = {}) {
    TGstEvent ev = geNone;
    const bool ended = WaitFor(
        [&] {
          if (tick) tick();
          ev = p.PollBus();
          return ev != geNone;
        },
        60000);
    EXPECT_NE(ev, geError) << p.LastError();
    return ended && ev == geEndOfStream;
  }

  // The sink the player's sound is recorded from: the chosen output when
  // there is one, else a null sink of our own, which keeps other tests'
  // audio out of the recording. Empty when it cannot be made.
  std::string RecordedSink() {
    const std::string chosen = ResolvedAudioOutputName();
    if (!chosen.empty()) return chosen;
    privateSink_ = std::make_unique<vektest::PrivateNullSink>();
    return privateSink_->ok() ? privateSink_->name() : std::string();
  }

  vektest::GstTestEnv env_;
  std::unique_ptr<vektest::PrivateNullSink> privateSink_;  // outlives the player's pipeline
  TGstPlayer player_;
};

void ExpectRedFrame(const QImage& frame, int width, int height) {
  ASSERT_EQ(frame.size(), QSize(width, height));
  ASSERT_EQ(frame.format(), QImage::Format_RGB32);
  for (QPoint pt : {QPoint(0, 0), QPoint(width / 2, height / 2), QPoint(width - 1, height - 1)}) {
    const uint8_t* px = frame.constScanLine(pt.y()) + 4 * pt.x();
    // Bytes blue, green, red, 255 (JPEG leaves the red slightly off pure).
    EXPECT_LT(px[0], 40) << pt.x();
    EXPECT_LT(px[1], 40) << pt.x();
    EXPECT_GT(px[2], 200) << pt.x();
    EXPECT_EQ(px[3], 255) << pt.x();
  }
}

// A stretch of a recording that sounds, in seconds from its start.
struct Stretch {
  double from, to;
};

// The stretches that sound in a mono 44100 Hz recording: 10 ms windows whose
// peak passes a tenth of full scale, joined across gaps shorter than 0.1 s.
std::vector<Stretch> SoundingStretches(const std::vector<int16_t>& samples) {
  constexpr size_t kWindow = 441;
  constexpr double kWindowSeconds = 0.01;
  std::vector<Stretch> stretches;
  for (size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
    int peak = 0;
    for (size_t k = i; k < i + kWindow; ++k) peak = std::max(peak, std::abs(int(samples[k])));
    if (peak < 3277) continue;
    const double at = double(i / kWindow) * kWindowSeconds;
    if (!stretches.empty() && at - stretches.back().to < 0.1)
      stretches.back().to = at + kWindowSeconds;
    else
      stretches.push_back({at, at + kWindowSeconds});
  }
  return stretches;
}

TEST(GstBinding, NothingOfGStreamerIsLinkedAtBuildTime) {
  QProcess readelf;
  readelf.start("readelf", {"-d", "/proc/self/exe"});
  ASSERT_TRUE(readelf.waitForFinished(30000));
  const std::string dyn = readelf.readAllStandardOutput().toStdString();
  ASSERT_NE(dyn.find("NEEDED"), std::string::npos);
  for (const char* lib : {"libgst", "libgobject", "libglib"})
    EXPECT_EQ(dyn.find(lib), std::string::npos) << lib << " in\n" << dyn;
}

// In a fresh process (GStreamer is initialised once per process): opens a
// file with every installed plug-in but one and exits 0 when Open failed
// with the expected error.
[[noreturn]] void OpenWithoutPlugin(const std::string& leaveOut, const std::string& error) {
  vektest::GstTestEnv env;
  const std::string plugins = env.dir().File("plugins");
  std::filesystem::create_directories(plugins);
  for (const auto& entry :
       std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/gstreamer-1.0"))
    if (entry.path().filename() != leaveOut)
      std::filesystem::create_symlink(entry.path(), plugins + "/" + entry.path().filename().string());
  vektest::ScopedEnv a("GST_PLUGIN_SYSTEM_PATH_1_0", plugins.c_str()),
      b("GST_PLUGIN_SYSTEM_PATH", plugins.c_str()), c("GST_PLUGIN_PATH_1_0", nullptr),
      d("GST_PLUGIN_PATH", nullptr);
  const std::string song = env.dir().File("canzone.mp3");
  WriteWholeFile(song, "ID3");
  TGstPlayer player;
  const bool refused = !player.Open(song) && !player.IsOpen() &&
                       StartsWith(player.LastError(), error);
  std::fprintf(stderr, "LastError: %s\n", player.LastError().c_str());
  std::exit(refused ? 0 : 1);
}

TEST(GstPlugins, MissingPitchOrPlaybinGivesThePlayersError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OpenWithoutPlugin("libgstsoundtouch.so",
                                Tr("Filtro audio non creato (plugin SoundTouch \"pitch\" non "
                                   "caricato; ") +
                                    Tr("installare il pacchetto gstreamer1.0-plugins-bad") +
                                    "): "),
              ::testing::ExitedWithCode(0), "LastError");
  EXPECT_EXIT(OpenWithoutPlugin("libgstplayback.so",
                                Tr("GStreamer: elemento playbin non disponibile "
                                   "(gstreamer1.0-plugins-base)")),
              ::testing::ExitedWithCode(0), "LastError");
}

TEST(GstFrame, RowStrideFollowsTheMappedSize) {
  struct Case { int32_t w, h; uint64_t size, stride; } cases[] = {
      {640, 360, 640ull * 360 * 4, 2560},
      {300, 300, 368640, 1200},              // 1,228.8 bytes a row: not padded
      {300, 300, 300ull * 1216, 1216},       // padded rows
      {640, 360, 640ull * 360 * 4 - 1, 0},   // too small
      {1, 1, 3, 0},
      {0, 10, 1000, 0},
      {10, -1, 1000, 0},
      // Sizes whose products pass 2^32 (and 2^64 in 32 or 64 bits unchecked).
      {0x7fffffff, 0x7fffffff, 1ull << 40, 0},
      {0x40000000, 4, 1ull << 34, 1ull << 32},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BgrxRowStride(c.w, c.h, c.size), c.stride) << c.w << "x" << c.h << " " << c.size;
}

TEST_F(GstTest, NothingOpenAnswersQuietly) {
  QImage frame(4, 4, QImage::Format_RGB32);
  frame.fill(Qt::blue);
  EXPECT_FALSE(player_.IsOpen());
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_EQ(player_.PositionSeconds(), 0);
  EXPECT_EQ(player_.DurationSeconds(), 0);
  EXPECT_EQ(player_.PollBus(), geNone);
  EXPECT_FALSE(player_.GrabVideoFrame(frame));
  EXPECT_EQ(frame.pixel(1, 1), QColor(Qt::blue).rgb());
  EXPECT_FALSE(player_.Play());
  EXPECT_EQ(player_.LastError(), Tr("GStreamer non riesce ad avviare la riproduzione"));
  EXPECT_FALSE(player_.Pause());
  EXPECT_EQ(player_.LastError(), Tr("GStreamer non riesce a mettere in pausa"));
  EXPECT_FALSE(player_.SeekSeconds(3));
  EXPECT_EQ(player_.LastError(), Tr("GStreamer non riesce a riposizionare il brano"));
  player_.Close();
  player_.Close();
}

TEST_F(GstTest, SemitonesAreClampedAndKeptForTheNextOpen) {
  struct Case { int in, stored; } cases[] = {{5, 3}, {-7, -3}, {2, 2}, {0, 0}, {-3, -3}};
  for (const Case& c : cases) {
    EXPECT_FALSE(player_.SetSemitones(c.in));  // nothing open
    EXPECT_EQ(player_.Semitones(), c.stored);
  }
  player_.SetSemitones(2);
  // A one-second song ends inside the pitch element during the preroll:
  // the key change below must wait until the element's input is idle, or
  // it races with the plug-in's flush at the end.
  ASSERT_TRUE(player_.Open(ToneMp3(1))) << player_.LastError();
  EXPECT_EQ(player_.Semitones(), 2);
  EXPECT_TRUE(player_.SetSemitones(-9));
  EXPECT_EQ(player_.Semitones(), -3);
  player_.Close();
  EXPECT_EQ(player_.Semitones(), -3);
}

TEST_F(GstTest, MissingAndBrokenFilesGiveThePlayersError) {
  const std::string missing = File("assente.mp3");
  EXPECT_FALSE(player_.Open(missing));
  EXPECT_EQ(player_.LastError(), Tr("File non trovato: ") + missing);
  EXPECT_FALSE(player_.IsOpen());
  EXPECT_FALSE(player_.Open(env_.dir().path()));  // a folder
  EXPECT_FALSE(player_.IsOpen());

  // Garbage under media names: GStreamer refuses them during the preroll.
  std::string garbage;
  for (int i = 0; i < 20000; ++i) garbage += char((i * 7919 + 13) % 251);
  for (const char* name : {"rotto.mp3", "rotto.mp4", "vuoto.avi"}) {
    const std::string path = File(name);
    ASSERT_TRUE(WriteWholeFile(path, std::string(name) == "vuoto.avi" ? "" : garbage));
    if (player_.Open(path)) {
      // On a loaded machine the error may come after the preroll wait: then
      // the bus reports it.
      EXPECT_TRUE(WaitFor([&] { return player_.PollBus() == geError; })) << name;
      player_.Close();
    }
    EXPECT_FALSE(player_.IsOpen()) << name;
    EXPECT_TRUE(StartsWith(player_.LastError(), "GStreamer")) << name << ": "
                                                               << player_.LastError();
  }
  // A failed Open leaves the player usable.
  ASSERT_TRUE(player_.Open(ToneMp3(1))) << player_.LastError();
  EXPECT_TRUE(player_.IsOpen());
}

TEST_F(GstTest, FileNamesReachGStreamerLiterally) {
  const std::string tone = ToneMp3(1);
  const std::string tricky = File("canzone d'amore \xc3\xa8 \"bella\" #1 ?%20.mp3");
  const std::string inHome = env_.Home() + "/a casa.mp3";
  std::filesystem::copy_file(tone, tricky);
  std::filesystem::copy_file(tone, inHome);
  for (const std::string& name : {tricky, std::string("~/a casa.mp3")}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(player_.Open(name)) << player_.LastError();
    EXPECT_TRUE(WaitFor([&] { return player_.DurationSeconds() > 0; }));
    EXPECT_NEAR(player_.DurationSeconds(), 1.0, 0.2);
  }
}

TEST_F(GstTest, Mp3PlaysToTheEndWithoutFrames) {
  const std::string song = ToneMp3(1.5);
  ASSERT_TRUE(player_.Open(song)) << player_.LastError();
  EXPECT_TRUE(player_.IsOpen());
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_TRUE(WaitFor([&] { return player_.DurationSeconds() > 0; }));  // slow machines
  EXPECT_NEAR(player_.DurationSeconds(), 1.5, 0.2);
  EXPECT_NEAR(player_.PositionSeconds(), 0, 0.05);
  ASSERT_TRUE(player_.Play()) << player_.LastError();
  EXPECT_TRUE(player_.IsPlaying());

  QImage frame(8, 8, QImage::Format_RGB32);
  frame.fill(Qt::green);
  int frames = 0;
  double lastPosition = 0;
  ASSERT_TRUE(PlayToEnd(player_, [&] {
    frames += player_.GrabVideoFrame(frame);
    lastPosition = std::max(lastPosition, player_.PositionSeconds());
  }));
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(frame.size(), QSize(8, 8));
  EXPECT_GT(lastPosition, 1.0);
  EXPECT_FALSE(player_.IsPlaying());  // the end clears playing...
  EXPECT_TRUE(player_.IsOpen());      // ...and keeps the pipeline
  EXPECT_EQ(player_.PollBus(), geNone);

  const std::string log = ReadWholeFile(env_.Home() + "/vek-gst-debug.log").value_or("");
  EXPECT_NE(log.find("Open: " + song), std::string::npos) << log;
  EXPECT_NE(log.find("Open: riuscito"), std::string::npos) << log;
}

TEST_F(GstTest, VideoFramesFromPrerollSeekAndPlayback) {
  for (const char* ext : {".mp4", ".mov", ".avi"}) {
    SCOPED_TRACE(ext);
    const std::string video = RedVideo(ext);
    ASSERT_TRUE(player_.Open(video)) << player_.LastError();
    EXPECT_TRUE(WaitFor([&] { return player_.DurationSeconds() > 0; }));
    EXPECT_NEAR(player_.DurationSeconds(), 2.0, 0.2);

    // Paused after Open: the preroll sample is the frame, once. (On a slow
    // machine the preroll may finish after Open's wait.)
    QImage frame;
    ASSERT_TRUE(WaitFor([&] { return player_.GrabVideoFrame(frame); }));
    ExpectRedFrame(frame, 320, 240);
    EXPECT_EQ(player_.FrameWidth(), 320);
    EXPECT_EQ(player_.FrameHeight(), 240);
    EXPECT_FALSE(player_.GrabVideoFrame(frame));

    // An accepted seek re-arms the preroll frame.
    ASSERT_TRUE(player_.SeekSeconds(1.0)) << player_.LastError();
    ASSERT_TRUE(WaitFor([&] { return player_.GrabVideoFrame(frame); }));
    ExpectRedFrame(frame, 320, 240);
    EXPECT_NEAR(player_.PositionSeconds(), 1.0, 0.1);

    ASSERT_TRUE(player_.Play());
    int frames = 0;
    ASSERT_TRUE(PlayToEnd(player_, [&] { frames += player_.GrabVideoFrame(frame); }));
    EXPECT_GE(frames, 3);
    ExpectRedFrame(frame, 320, 240);
    player_.Close();
  }
}

TEST_F(GstTest, PauseHoldsThePositionAndPlayResumes) {
  ASSERT_TRUE(player_.Open(ToneMp3(4))) << player_.LastError();
  ASSERT_TRUE(player_.Play());
  ASSERT_TRUE(WaitFor([&] { return player_.PositionSeconds() > 0.5; }));
  ASSERT_TRUE(player_.Pause());
  EXPECT_FALSE(player_.IsPlaying());
  // The pause completes in the streaming threads: wait until it holds.
  double held = -1;
  ASSERT_TRUE(WaitFor([&] {
    const double before = player_.PositionSeconds();
    QThread::msleep(100);
    held = player_.PositionSeconds();
    return held == before;
  }));
  QThread::msleep(400);
  EXPECT_EQ(player_.PositionSeconds(), held);
  ASSERT_TRUE(player_.Play());
  EXPECT_TRUE(player_.IsPlaying());
  EXPECT_TRUE(WaitFor([&] { return player_.PositionSeconds() > held + 0.3; }));
}

TEST_F(GstTest, SeekMovesThePositionAndNegativeSeeksToTheStart) {
  ASSERT_TRUE(player_.Open(ToneMp3(4))) << player_.LastError();
  ASSERT_TRUE(player_.SeekSeconds(2.5)) << player_.LastError();
  EXPECT_TRUE(WaitFor([&] { return std::fabs(player_.PositionSeconds() - 2.5) < 0.05; }))
      << player_.PositionSeconds();
  ASSERT_TRUE(player_.SeekSeconds(-2.5));
  EXPECT_TRUE(WaitFor([&] { return player_.PositionSeconds() < 0.05; }))
      << player_.PositionSeconds();
  // While playing, a seek forward leaves only the rest of the song.
  ASSERT_TRUE(player_.Play());
  ASSERT_TRUE(player_.SeekSeconds(3.5));
  EXPECT_TRUE(WaitFor([&] { return player_.PositionSeconds() >= 3.5; }));
  EXPECT_TRUE(PlayToEnd(player_));
}

TEST_F(GstTest, OpenClosesTheSongBefore) {
  ASSERT_TRUE(player_.Open(ToneMp3(4))) << player_.LastError();
  ASSERT_TRUE(player_.Play());
  ASSERT_TRUE(player_.Open(ToneMp3(1))) << player_.LastError();
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_TRUE(WaitFor([&] { return player_.DurationSeconds() > 0; }));
  EXPECT_NEAR(player_.DurationSeconds(), 1.0, 0.2);
  ASSERT_TRUE(player_.Play());
  EXPECT_TRUE(PlayToEnd(player_));
}

// The key change, heard: a 440 Hz tone played with a shift and recorded
// from the null sink's monitor.
TEST_F(GstTest, KeyChangeShiftsThePitchOfWhatIsHeard) {
  if (!vektest::PulseAudioAvailable()) GTEST_SKIP() << "no PulseAudio server";
  const std::string sinkName = RecordedSink();
  ASSERT_FALSE(sinkName.empty());
  const std::string song = ToneMp3(2.5);
  struct Case { int semitones; double hz; } cases[] = {{3, 523.25}, {0, 440.0}, {-2, 392.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.semitones);
    // The main window's order: open, set the song's key, play.
    ASSERT_TRUE(player_.Open(song)) << player_.LastError();
    ASSERT_TRUE(player_.SetSemitones(c.semitones));
    vektest::MonitorRecording rec(sinkName, File("rec.raw"));
    ASSERT_TRUE(rec.Started());
    QThread::msleep(300);  // let the recorder connect before the tone starts
    ASSERT_TRUE(player_.Play());
    ASSERT_TRUE(PlayToEnd(player_));
    QThread::msleep(300);
    const double hz = vektest::ToneFrequency(rec.Stop());
    EXPECT_NEAR(hz, c.hz, c.hz * 0.01);
    player_.Close();
  }
}

// A Pause pressed at once after Play comes before the audio sink has
// started its output. It holds: nothing sounds through the pause but what
// reached the sink before it. Resume goes on from where the song stopped:
// the rest of the song in one stretch, never a moment of it, a silence as
// long as the pause, then the rest. Each part has its own recording, so no
// verdict hangs on when a recorder or the pipeline got going.
TEST_F(GstTest, PauseAtOnceAfterPlayHoldsAndResumeGoesOnInOneStretch) {
  if (!vektest::PulseAudioAvailable()) GTEST_SKIP() << "no PulseAudio server";
  const std::string sinkName = RecordedSink();
  ASSERT_FALSE(sinkName.empty());
  for (const std::string& song : {ToneMp3(2.0), RedVideo(".mov")}) {  // both 2 s long
    SCOPED_TRACE(song);
    ASSERT_TRUE(player_.Open(song)) << player_.LastError();
    vektest::MonitorRecording paused(sinkName, File("paused.raw"));
    ASSERT_TRUE(paused.Started());
    QThread::msleep(300);  // let the recorder connect before the song starts
    ASSERT_TRUE(player_.Play()) << player_.LastError();
    ASSERT_TRUE(player_.Pause()) << player_.LastError();
    EXPECT_FALSE(player_.IsPlaying());
    QThread::msleep(2000);
    double heard = 0;
    for (const Stretch& s : SoundingStretches(paused.Stop())) heard += s.to - s.from;
    EXPECT_LT(heard, 0.3);

    vektest::MonitorRecording resumed(sinkName, File("resumed.raw"));
    ASSERT_TRUE(resumed.Started());
    QThread::msleep(300);
    ASSERT_TRUE(player_.Play()) << player_.LastError();
    QImage frame;  // the video's frames are taken as the window takes them
    ASSERT_TRUE(PlayToEnd(player_, [&] { player_.GrabVideoFrame(frame); }));
    QThread::msleep(300);
    const std::vector<Stretch> after = SoundingStretches(resumed.Stop());
    std::string text;
    for (const Stretch& s : after)
      text += " " + std::to_string(s.from) + "-" + std::to_string(s.to);
    EXPECT_EQ(after.size(), 1u) << "heard" << text;
    if (!after.empty()) {
      EXPECT_GT(after.back().to - after.back().from, 2.0 - heard - 0.2) << "heard" << text;
    }
    player_.Close();
  }
}

// While Open waits for the preroll it runs the caller's WhileOpening (the
// window takes its presses there), at least once however quick the song
// is: Opening() answers true meanwhile and the song stays paused at its
// start. A Close made there closes the song once the wait returns, and an
// Open made there is refused.
TEST_F(GstTest, OpenRunsTheCallerWhileItWaitsForThePreroll) {
  const std::string song = ToneMp3(1.0), other = ToneMp3(1.5);
  int calls = 0;
  bool opening = true, nestedOpen = true;
  player_.WhileOpening = [&] {
    ++calls;
    opening = opening && player_.Opening();
    nestedOpen = player_.Open(other);
  };
  ASSERT_TRUE(player_.Open(song)) << player_.LastError();
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(opening);
  EXPECT_FALSE(nestedOpen);
  EXPECT_FALSE(player_.Opening());
  EXPECT_FALSE(player_.IsPlaying());
  EXPECT_NEAR(player_.DurationSeconds(), 1.0, 0.2) << "the song first opened stays";
  EXPECT_EQ(player_.PositionSeconds(), 0.0);

  player_.WhileOpening = [&] { player_.Close(); };
  EXPECT_FALSE(player_.Open(song));
  EXPECT_FALSE(player_.IsOpen());
  player_.WhileOpening = nullptr;
  ASSERT_TRUE(player_.Open(song)) << player_.LastError();
  ASSERT_TRUE(player_.Play());
  EXPECT_TRUE(PlayToEnd(player_));
}

// The output chosen in the options gets the song, not the stream's default
// sink: the player's own pulsesink names it as its device.
TEST_F(GstTest, ChosenOutputReceivesTheSong) {
  if (!vektest::PulseAudioAvailable()) GTEST_SKIP() << "no PulseAudio server";
  vektest::PrivateNullSink fallback("_default");
  vektest::PrivateNullSink chosen("_chosen", false);
  ASSERT_TRUE(fallback.ok());
  ASSERT_TRUE(chosen.ok());
  InitAudioOutputs();
  SetChosenAudioOutput(chosen.name());
  ASSERT_EQ(ResolvedAudioOutputName(), chosen.name());

  ASSERT_TRUE(player_.Open(ToneMp3(2.0))) << player_.LastError();
  vektest::MonitorRecording onChosen(chosen.name(), File("chosen.raw"));
  vektest::MonitorRecording onDefault(fallback.name(), File("default.raw"));
  ASSERT_TRUE(onChosen.Started());
  ASSERT_TRUE(onDefault.Started());
  QThread::msleep(300);  // let the recorders connect before the tone starts
  ASSERT_TRUE(player_.Play());
  ASSERT_TRUE(PlayToEnd(player_));
  QThread::msleep(300);
  EXPECT_NEAR(vektest::ToneFrequency(onChosen.Stop()), 440.0, 4.4);
  EXPECT_EQ(vektest::ToneFrequency(onDefault.Stop()), 0.0);
  player_.Close();
  SetChosenAudioOutput("");
}

// Without a home folder the log goes to the private temporary folder: the
// same fixed name in the shared temporary folder may be anyone's link.
TEST_F(GstTest, LogGoesToThePrivateTemporaryFolderWithoutHome) {
  vektest::ScopedEnv noHome("HOME", nullptr), temp("TEMP", env_.dir().path().c_str());
  const std::string victim = env_.dir().File("victim.txt");
  ASSERT_TRUE(WriteWholeFile(victim, "v"));
  ASSERT_EQ(symlink(victim.c_str(), (TempFolder() + "vek-gst-debug.log").c_str()), 0);
  GstLog("prova senza HOME");
  EXPECT_EQ(ReadWholeFile(victim).value_or(""), "v");
  const std::string log = ReadWholeFile(PrivateTempName("vek-gst-debug.log")).value_or("");
  ASSERT_GE(log.size(), 24u);
  // "yyyy-mm-dd hh:nn:ss.zzz " then the text.
  EXPECT_EQ(log[4], '-');
  EXPECT_EQ(log[10], ' ');
  EXPECT_EQ(log[19], '.');
  EXPECT_EQ(log.substr(24), "prova senza HOME\n");
}

}  // namespace
