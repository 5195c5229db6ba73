// The options dialog and the dictionary as the running main window uses
// them: the options button, and English on every window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/mainwindow.h"
#include "app/options.h"
#include "common/i18n.h"
#include "common/settings.h"
#include "tests/options/optionstest.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

struct LanguageGuard {
  ~LanguageGuard() { SetUiLanguage(ulIT); }
};

void ChooseLanguage(TFMain& w, int item) {
  w.cbLanguage->setCurrentIndex(item);
  Q_EMIT w.cbLanguage->activated(item);
}

// Runs the options dialog the window opens, doing what the user does.
void WhenOptionsOpen(const std::function<void(TFOptionsForm&)>& user, bool& seen) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, user, &seen] {
    auto* form = qobject_cast<TFOptionsForm*>(QApplication::activeModalWidget());
    if (!form) return;
    seen = true;
    poll->deleteLater();
    user(*form);
  });
  poll->start(20);
}

}  // namespace

TEST(MainWindowOptions, ApplyUsesAndSavesTheOptions) {
  vektest::ScopedEnv locale("LC_ALL", "it_IT.UTF-8");  // Italian, whatever the machine's locale
  TFMain w;
  ASSERT_TRUE(w.FActiveSong.empty());
  const TPlayerOptions before = w.FOptions;
  bool seen = false;
  WhenOptionsOpen([](TFOptionsForm& f) {
    EXPECT_FALSE(f.cbMixGlue->isChecked());
    f.cbMixGlue->setChecked(true);
    f.btnOk->click();
  }, seen);
  w.btnOptions->click();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(w.FOptions.MixGlue);
  TPlayerOptions expected = before;
  expected.MixGlue = true;
  EXPECT_EQ(w.FOptions, expected);
  EXPECT_EQ(w.lblPlayerStatus->text().toStdString(), "Opzioni salvate come predefinite");
  TTrackProfile stored;
  LoadSettings(stored);
  EXPECT_TRUE(stored.Options.MixGlue);  // no active song: the options are the defaults

  seen = false;
  WhenOptionsOpen([](TFOptionsForm& f) {
    f.cbMixGlue->setChecked(false);
    f.btnCancel->click();
  }, seen);
  w.btnOptions->click();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(w.FOptions.MixGlue);  // cancel uses nothing
}

// With a song active, "Salva come predefinite" stores the options both as the
// defaults and in the song's profile.
TEST(MainWindowOptions, SaveAsDefaultsWithASongStoresDefaultsAndProfile) {
  vektest::ScopedEnv locale("LC_ALL", "it_IT.UTF-8");
  vektest::TempDir dir;
  const std::string song = dir.File("song.mid");
  std::ofstream(song) << "MThd";
  TFMain w;
  w.FActiveSong = song;
  ASSERT_FALSE(w.FOptions.TubeWarmth);
  bool seen = false;
  WhenOptionsOpen([](TFOptionsForm& f) {
    f.cbTube->setChecked(true);
    f.btnSaveDefaults->click();
  }, seen);
  w.btnOptions->click();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(w.FOptions.TubeWarmth);
  EXPECT_EQ(w.lblPlayerStatus->text().toStdString(), "Opzioni salvate come predefinite");
  TTrackProfile defaults, profile;
  LoadSettings(defaults);
  EXPECT_TRUE(defaults.Options.TubeWarmth);
  LoadTrackProfile(profile, song, TTrackProfile{});
  EXPECT_TRUE(profile.Options.TubeWarmth);
  w.FActiveSong.clear();
}

TEST(MainWindowOptions, EnglishLeavesNoDictionaryTextInItalian) {
  LanguageGuard guard;
  WriteLanguageSetting("it");  // starts in Italian
  TFMain w;
  w.show();
  // Captions the window composes of a dictionary piece and a value.
  w.FSongPaths = {"/nonexistent/a.mid", "/nonexistent/b.mid"};
  w.RefreshPlaylistBox("/nonexistent/b.mid");
  w.SetTranspose(2);
  w.lblDuration->setText("Durata 03:25");
  // The user points at the language list (its hint takes the status line),
  // picks English and moves away: the status text comes back in English.
  const std::string status = w.lblPlayerStatus->text().toStdString();
  w.HintInStatoEnter(w.cbLanguage);
  ASSERT_NE(w.lblPlayerStatus->text().toStdString(), status);
  ChooseLanguage(w, 2);
  ASSERT_EQ(CurrentUiLang(), ulEN);
  w.HintInStatoLeave(w.cbLanguage);
  ASSERT_NE(Tr(status), status);  // the start-up status is a dictionary text
  EXPECT_EQ(w.lblPlayerStatus->text().toStdString(), Tr(status));
  std::vector<QWidget*> windows = {&w};
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top != &w && top->parentWidget() == &w) windows.push_back(top);
  size_t texts = 0;
  for (QWidget* root : windows)
    for (const std::string& text : vektest::VisibleTexts(root)) {
      ++texts;
      EXPECT_EQ(Tr(text), text) << "still Italian: " << text;
    }
  EXPECT_GT(texts, 40u);
  EXPECT_EQ(w.lbPlaylist->Item(0).toStdString(), "a.mid (not found)");
  EXPECT_EQ(w.lbPlaylist->ItemIndex(), 1);
  EXPECT_EQ(w.lblTransposeValue->text().toStdString(), "+2 semitones");
  EXPECT_EQ(w.lblDuration->text().toStdString(), "Duration 03:25");
  // The file dialogs' filters are made of dictionary texts too.
  EXPECT_EQ(w.SoundFontDialog()->nameFilters().join('|').toStdString(),
            "SoundFont 2 (*.sf2)|All files (*.*)");
  EXPECT_TRUE(w.MediaDialog()->nameFilters().contains("All files (*.*)"));
  EXPECT_TRUE(w.OpenPlaylistDialog()->nameFilters().contains("All files (*.*)"));
  EXPECT_EQ(w.btnOptions->text().toStdString(), "Options");
  // The text windows draw their message themselves, not only in a caption.
  for (TTextDisplayForm* text : {w.FTextWindow, w.FMirrorWindow}) {
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Karaoke()->LyricText(), "Ready to show synchronized lyrics");
  }

  // The options dialog opened in English, and back to Italian afterwards.
  bool seen = false;
  WhenOptionsOpen([](TFOptionsForm& f) {
    for (const std::string& text : vektest::VisibleTexts(&f))
      EXPECT_EQ(Tr(text), text) << "still Italian: " << text;
    EXPECT_EQ(f.windowTitle().toStdString(), "MIDI/KAR Options");
    f.btnCancel->click();
  }, seen);
  w.btnOptions->click();
  EXPECT_TRUE(seen);
  ChooseLanguage(w, 1);
  EXPECT_EQ(w.btnOptions->text().toStdString(), "Opzioni");
  EXPECT_EQ(w.FMirrorWindow->Karaoke()->LyricText(), "Pronto per mostrare i testi sincronizzati");
  EXPECT_TRUE(w.MediaDialog()->nameFilters().contains("Tutti i file (*.*)"));
  EXPECT_EQ(w.lbPlaylist->Item(1).toStdString(), "b.mid (non trovato)");
  EXPECT_EQ(w.lblTransposeValue->text().toStdString(), "+2 semitoni");
  EXPECT_EQ(w.lblDuration->text().toStdString(), "Durata 03:25");
}
