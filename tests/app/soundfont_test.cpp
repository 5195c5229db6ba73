// Choosing a SoundFont from the window: kept in the settings at once, shown
// by name, and reported in the status line.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include "app/mainwindow.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/settings.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

// Answers the modal file dialog as a user would once it is open.
void ChooseWhenOpen(QFileDialog* dialog, const std::string& path) {
  QTimer::singleShot(0, dialog, [dialog, path] {
    dialog->selectFile(QString::fromStdString(path));
    QMetaObject::invokeMethod(dialog, "accept");
  });
}

}  // namespace

TEST(ChooseSoundFont, IsSavedInTheSettingsAndShownByName) {
  vektest::ScopedEnv italian("LC_ALL", "it_IT.UTF-8");  // the status text is checked in Italian
  vektest::TempDir dir;
  const std::string sf = dir.File("My Font.sf2");
  ASSERT_TRUE(WriteWholeFile(sf, "RIFF"));
  TFMain w;
  w.SoundFontDialog()->setOption(QFileDialog::DontUseNativeDialog);
  ChooseWhenOpen(w.SoundFontDialog(), sf);
  w.btnChooseSoundFontClick();
  EXPECT_EQ(w.lblSoundFontName->text().toStdString(), "My Font.sf2");
  EXPECT_EQ(w.lblPlayerStatus->text().toStdString(),
            Tr("SoundFont salvato · motore audio da collegare"));
  TTrackProfile stored;
  LoadSettings(stored);
  EXPECT_EQ(stored.SoundFont, sf);
}

TEST(ChooseSoundFont, CancelChangesNothing) {
  TFMain w;
  const std::string before = w.lblSoundFontName->text().toStdString();
  QTimer::singleShot(0, w.SoundFontDialog(), [&w] { w.SoundFontDialog()->reject(); });
  w.btnChooseSoundFontClick();
  EXPECT_EQ(w.lblSoundFontName->text().toStdString(), before);
  EXPECT_FALSE(FileExists(SettingsFilePath()));
}
