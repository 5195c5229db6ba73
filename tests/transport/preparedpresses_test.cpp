// Presses that come while the window's real engine prepares a song on its
// first play (the SoundFont loads, no balance measurement to wait for):
// FluidSynth with TimGM6mb rendered block by block by the test, so nothing
// sounds but what the test renders, and the press is queued before the
// double-click so the window can only take it while Play runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "app/mainwindow.h"
#include "app/transportrules.h"
#include "common/i18n.h"
#include "tests/engine_fs/enginetestutil.h"

using namespace vek;
using namespace vektest;

namespace {

// Below this the effects' faint remainder of nothing; the song peaks at
// hundreds of times more.
constexpr double kSilent = 1e-4;

class PressesWhilePrepared : public ::testing::Test {
 protected:
  ScopedEnv lcAll{"LC_ALL", "it_IT.UTF-8"};
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config").c_str()};
  std::unique_ptr<TFMain> w;

  void SetUp() override {
    w = std::make_unique<TFMain>();
    w->FSoundFont = TestSoundFont();
    w->FSettings.SoundFont = TestSoundFont();
    w->FOptions.ChannelBalance = false;  // Play waits for no measurement
    w->FEngine->SetTestHooks(ManualHooks());
    w->FSongPaths = {WriteFixture(dir.File("a.kar"), BuildKaraokeSong(8))};
    w->RefreshPlaylistBox("");
  }
  void TearDown() override {
    w.reset();
    SetUiLanguage(ulIT);
  }

  TFluidSynthEngine& Engine() { return *w->FEngine; }
  void DoubleClick() {
    w->lbPlaylist->SetItemIndex(0);
    w->lbPlaylistDblClick();
  }
  std::string PauseCaption() const { return w->btnPause->text().toStdString(); }
};

}  // namespace

TEST_F(PressesWhilePrepared, APauseStartsTheSongPausedWithNothingHeardUntilResume) {
  bool whilePreparing = false;
  QTimer::singleShot(0, w.get(), [&] {
    whilePreparing = w->EnginePreparing();
    w->btnPause->click();
  });
  DoubleClick();
  EXPECT_TRUE(whilePreparing) << "the Pause came while Play ran";
  ASSERT_TRUE(Engine().IsPaused()) << Engine().LastError();
  EXPECT_EQ(PauseCaption(), "Continua");
  EXPECT_LT(Pump(Engine(), BlocksFor(0.5)).peak, kSilent) << "nothing of the song before Resume";
  EXPECT_EQ(Engine().CurrentTick(), 0);

  w->btnPause->click();
  EXPECT_EQ(PauseCaption(), "Pausa");
  EXPECT_TRUE(Engine().IsPlaying());
  EXPECT_GT(Pump(Engine(), BlocksFor(1)).peak, 0.01);
  EXPECT_GT(Engine().CurrentTick(), 0);
}

// A click in the middle of the bar: the song is first heard from there.
TEST_F(PressesWhilePrepared, ASeekStartsTheSongThereWithNothingOfTheBeginningHeard) {
  const int x = w->pbProgress->width() / 2;
  ASSERT_GT(x, 0);
  QCoreApplication::postEvent(
      w->pbProgress, new QMouseEvent(QEvent::MouseButtonPress, QPointF(x, 5), Qt::LeftButton,
                                     Qt::LeftButton, Qt::NoModifier));
  DoubleClick();
  ASSERT_TRUE(Engine().IsPlaying()) << Engine().LastError();
  const int32_t target = SeekTick(Engine().TotalTicks(), double(x) / w->pbProgress->width());
  ASSERT_GT(target, 0);
  EXPECT_EQ(Engine().CurrentTick(), target) << "at the tick before a block is rendered";
  EXPECT_EQ(PauseCaption(), "Pausa");
  EXPECT_GT(Pump(Engine(), BlocksFor(1)).peak, 0.01);
  EXPECT_GT(Engine().CurrentTick(), target);
}
