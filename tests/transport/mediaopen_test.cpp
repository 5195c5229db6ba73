// Presses that come while the window opens a media song, on the real
// GStreamer pipeline: the song plays on a null sink of the harness's
// PulseAudio whose monitor is recorded. The song's tone steps up every
// quarter of a second, so a recording tells which part of it was heard;
// each verdict is drawn from what a recording holds, never from when.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <functional>
#include <memory>

#include "app/mainwindow.h"
#include "common/audioout.h"
#include "common/i18n.h"
#include "engine/gst.h"
#include "tests/support/mediafixtures.h"
#include "tests/support/qtwait.h"

using namespace vek;
using namespace vektest;

namespace {

constexpr int kFirstHz = 400, kStepHz = 100, kSteps = 16;
constexpr double kStepSeconds = 0.25, kSongSeconds = kSteps * kStepSeconds;
constexpr int kRate = 44100;

// The parts of a recording that sound (a peak above a tenth of full scale
// in 10 ms windows, gaps under 0.1 s joined), in samples.
struct Stretch {
  size_t from, to;
};
std::vector<Stretch> Sounding(const std::vector<int16_t>& s) {
  constexpr size_t kWindow = kRate / 100;
  std::vector<Stretch> out;
  for (size_t i = 0; i + kWindow <= s.size(); i += kWindow) {
    int peak = 0;
    for (size_t k = i; k < i + kWindow; ++k) peak = std::max(peak, std::abs(int(s[k])));
    if (peak < 3277) continue;
    if (!out.empty() && i - out.back().to < kRate / 10)
      out.back().to = i + kWindow;
    else
      out.push_back({i, i + kWindow});
  }
  return out;
}

// The step of the song sounding in 60 ms from sample `from` (upward zero
// crossings), or -1 when no tone is there.
int StepAt(const std::vector<int16_t>& s, size_t from) {
  const size_t count = kRate * 6 / 100;
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from; i + 1 < s.size() && i < from + count; ++i)
    if (s[i] < 0 && s[i + 1] >= 0) {
      const double t = double(i) + double(-s[i]) / double(s[i + 1] - s[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  if (crossings < 3) return -1;
  const double hz = (crossings - 1) * double(kRate) / (last - first);
  return int(std::lround((hz - kFirstHz) / kStepHz));
}

class MediaPressesWhileOpening : public ::testing::Test {
 protected:
  ScopedEnv lcAll{"LC_ALL", "it_IT.UTF-8"};
  GstTestEnv env;
  ScopedEnv config{"XDG_CONFIG_HOME", env.dir().File("config").c_str()};
  std::unique_ptr<PrivateNullSink> sink;  // outlives the window's pipeline
  std::unique_ptr<TFMain> w;
  std::string song, video;

  void SetUp() override {
    if (!PulseAudioAvailable()) GTEST_SKIP() << "no PulseAudio server";
    sink = std::make_unique<PrivateNullSink>();
    ASSERT_TRUE(sink->ok());
    song = env.dir().File("gradini.mp3");
    std::string err;
    ASSERT_TRUE(MakeSteppedToneMp3(song, kFirstHz, kStepHz, kStepSeconds, kSteps, &err)) << err;
    video = env.dir().File("rosso.mov");  // 2 s of a steady tone under a red picture
    ASSERT_TRUE(MakeRedVideo(video, 320, 240, 30, &err)) << err;
    w = std::make_unique<TFMain>();
    SetChosenAudioOutput(sink->name());  // the window's start-up output is the harness's
    w->FSongPaths = {song, video};
    w->RefreshPlaylistBox("");
  }
  void TearDown() override {
    w.reset();
    SetChosenAudioOutput("");
    SetUiLanguage(ulIT);
  }

  // The presses are queued before the double-click: the window can take
  // them only while it opens the song, or after.
  void DoubleClickWith(const std::function<void()>& presses, int row = 0) {
    QTimer::singleShot(0, w.get(), [this, presses] {
      whileOpening = w->EnginePreparing();
      presses();
    });
    w->lbPlaylist->SetItemIndex(row);
    w->lbPlaylistDblClick();
  }
  // Records the sink while the window runs until cond holds, then a little
  // longer, so the end of what sounds is in the recording.
  std::vector<int16_t> RecordUntil(const std::function<bool()>& cond) {
    MonitorRecording rec(sink->name(), env.dir().File("rec.raw"));
    EXPECT_TRUE(rec.Started());
    EXPECT_TRUE(WaitUntil(cond, 60000));
    WaitUntil([] { return false; }, 300);
    return rec.Stop();
  }
  // Records the sink while the window runs for ms.
  std::vector<int16_t> RecordFor(int ms) {
    MonitorRecording rec(sink->name(), env.dir().File("rec.raw"));
    EXPECT_TRUE(rec.Started());
    WaitUntil([] { return false; }, ms);
    return rec.Stop();
  }
  bool SongEnded() const { return !w->FMediaPlaying; }
  std::string PauseCaption() const { return w->btnPause->text().toStdString(); }

  bool whileOpening = false;
};

}  // namespace

// A Pause pressed while the song (an MP3, a video) opens: nothing of it is
// heard until Resume, which plays it from where it stands, the whole song
// once.
TEST_F(MediaPressesWhileOpening, APauseHoldsTheSongSilentAndResumePlaysItFromItsStart) {
  struct Case {
    int row;
    double seconds;
    bool steps;  // the song tells which part of it sounds
  };
  for (const Case& c : {Case{0, kSongSeconds, true}, Case{1, 2.0, false}}) {
    SCOPED_TRACE(w->FSongPaths[size_t(c.row)]);
    DoubleClickWith([this] { w->btnPause->click(); }, c.row);
    EXPECT_TRUE(whileOpening) << "the Pause came while the song opened";
    ASSERT_TRUE(w->FMediaPlaying) << w->lblPlayerStatus->text().toStdString();
    EXPECT_FALSE(w->FMedia->IsPlaying());
    EXPECT_EQ(PauseCaption(), "Continua");
    // The window runs for as long as the song lasts: nothing sounds.
    EXPECT_TRUE(Sounding(RecordFor(int(c.seconds * 1000))).empty()) << "heard before Resume";
    EXPECT_EQ(w->FMedia->PositionSeconds(), 0.0);

    w->btnPause->click();
    EXPECT_EQ(PauseCaption(), "Pausa");
    const std::vector<int16_t> resumed = RecordUntil([this] { return SongEnded(); });
    const std::vector<Stretch> heard = Sounding(resumed);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(double(heard[0].to - heard[0].from) / kRate, c.seconds, 0.2);
    if (c.steps) {
      EXPECT_EQ(StepAt(resumed, heard[0].from + kRate / 50), 0);
      EXPECT_EQ(StepAt(resumed, heard[0].to - kRate / 10), kSteps - 1);
    }
  }
}

// A click on the bar while the song opens: the song is first heard from
// there, nothing of its start; with a Pause too, only after Resume.
TEST_F(MediaPressesWhileOpening, ASeekStartsTheSongThereWithNothingOfItsStartHeard) {
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "seek, pause" : "seek");
    DoubleClickWith([this, pause] {
      w->SeekToFraction(0.5);
      if (pause) w->btnPause->click();
    });
    EXPECT_TRUE(whileOpening) << "the presses came while the song opened";
    ASSERT_TRUE(w->FMediaPlaying) << w->lblPlayerStatus->text().toStdString();
    if (pause) {
      EXPECT_TRUE(Sounding(RecordFor(1000)).empty()) << "heard before Resume";
      w->btnPause->click();
    }
    const std::vector<int16_t> played = RecordUntil([this] { return SongEnded(); });
    const std::vector<Stretch> heard = Sounding(played);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(StepAt(played, heard[0].from + kRate / 50), kSteps / 2);
    EXPECT_NEAR(double(heard[0].to - heard[0].from) / kRate, kSongSeconds / 2, 0.2);
  }
}

// A Stop pressed while the song opens, alone or after a Pause: the song
// never plays.
TEST_F(MediaPressesWhileOpening, AStopPlaysNothing) {
  for (const bool pauseFirst : {false, true}) {
    SCOPED_TRACE(pauseFirst ? "pause, stop" : "stop");
    DoubleClickWith([this, pauseFirst] {
      if (pauseFirst) w->btnPause->click();
      w->btnStop->click();
    });
    EXPECT_TRUE(whileOpening) << "the Stop came while the song opened";
    const std::vector<int16_t> recorded =
        RecordUntil([this] { return !w->FMedia->IsOpen() && !w->FMediaPlaying; });
    EXPECT_TRUE(Sounding(recorded).empty());
    EXPECT_EQ(w->lblPlayerStatus->text().toStdString(), "Riproduzione arrestata");
    EXPECT_FALSE(w->btnStop->isEnabled());
  }
}
