// What the user sets in the window comes back after a restart: with no song
// active from the settings file, with a song active from that song's
// profile. The engines are left out: only the files matter here.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/mainwindow.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/settings.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;

namespace {

class Restart : public ::testing::Test {
 protected:
  ScopedEnv lcAll{"LC_ALL", "it_IT.UTF-8"};
  vektest::TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config").c_str()};
  std::string song = vektest::WriteFixture(dir.File("a.kar"), vektest::BuildKaraokeSong(2));

  static std::unique_ptr<TFMain> Start() {
    auto w = std::make_unique<TFMain>();
    w->UseEngines(nullptr, nullptr);
    return w;
  }
  static void Choose(QComboBox* combo, int row) {
    combo->setCurrentIndex(row);
    Q_EMIT combo->activated(row);
  }
  void ShowSong(TFMain& w) {
    w.FSongPaths = {song};
    w.RefreshPlaylistBox("");
    w.lbPlaylist->SetItemIndex(0);
    w.lbPlaylistClick();
    ASSERT_EQ(w.FActiveSong, song);
  }
  void TearDown() override { SetUiLanguage(ulIT); }
};

}  // namespace

TEST_F(Restart, ControlsWithoutASongComeBackFromTheSettings) {
  {
    auto w = Start();
    w->rbLyricsRoll->click();
    w->chkLyricsCountdown->click();
    w->btnTransposeUp->click();
    w->btnTransposeUp->click();
    Choose(w->cbDrumKit, 5);
    w->chkDrumDry->click();
    Choose(w->cbMainStyle, 3);  // a style belongs to a song: not kept
    w->tbMuteGuide->setValue(7);  // closed before the mute step was applied
  }
  ASSERT_TRUE(FileExists(SettingsFilePath()));
  auto w = Start();
  EXPECT_TRUE(w->rbLyricsRoll->isChecked());
  EXPECT_EQ(w->FLyricsMode, lmRoll);
  EXPECT_FALSE(w->chkLyricsCountdown->isChecked());
  EXPECT_EQ(w->FTranspose, 2);
  EXPECT_EQ(w->lblTransposeValue->text().toStdString(), "+2 semitoni");
  EXPECT_EQ(w->cbDrumKit->currentIndex(), 5);
  EXPECT_FALSE(w->chkDrumDry->isChecked());
  EXPECT_EQ(w->cbMainStyle->currentIndex(), 0);
  EXPECT_EQ(w->tbMuteGuide->value(), 7);
}

TEST_F(Restart, ASongsControlsComeBackFromItsProfileAndTheSettingsStayApart) {
  {
    auto w = Start();
    ShowSong(*w);
    Choose(w->cbMainStyle, 3);
    w->rbLyricsWord->click();
    w->btnTransposeDown->click();
    w->tbMuteAccompaniment->setValue(2);
  }
  ASSERT_TRUE(FileExists(ProfileFilePath(song)));
  auto w = Start();
  // Without the song the window shows the settings, which the song's
  // changes did not touch.
  EXPECT_TRUE(w->rbLyricsPhrase->isChecked());
  EXPECT_EQ(w->FTranspose, 0);
  EXPECT_EQ(w->tbMuteAccompaniment->value(), 0);
  ShowSong(*w);
  EXPECT_EQ(w->cbMainStyle->currentIndex(), 3);
  EXPECT_TRUE(w->rbLyricsWord->isChecked());
  EXPECT_EQ(w->FTranspose, -1);
  EXPECT_EQ(w->tbMuteAccompaniment->value(), 2);
  EXPECT_FALSE(w->FProfileDirty);
  // An empty selection brings the settings back.
  w->lbPlaylist->SetItemIndex(-1);
  w->lbPlaylistClick();
  EXPECT_TRUE(w->FActiveSong.empty());
  EXPECT_TRUE(w->rbLyricsPhrase->isChecked());
  EXPECT_EQ(w->cbMainStyle->currentIndex(), 0);
  EXPECT_EQ(w->tbMuteAccompaniment->value(), 0);
}
