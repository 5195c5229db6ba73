// The main window started as a user starts it: no settings file, a
// settings file in English, language switches, closing, the height fit.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "app/anchors.h"
#include "app/helputils.h"
#include "app/mainwindow.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/settings.h"
#include "tests/app/apptest.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;

namespace {

// Every name the layout gives, looked up as objectName.
const char* const kControlNames[] = {
    "pnlHeader", "lblBrand", "lblBrandTagline", "lblStatusDot", "lblTopStatus", "cbLanguage",
    "btnOptions", "btnMirror", "btnMirrorMain", "pnlImport", "lblImportTitle", "lblImportHint",
    "btnChooseFiles", "lblMainStyle", "cbMainStyle", "chkMainRearrange", "chkMainKeep",
    "chkMainRitocco", "btnExportMidi", "pnlSelected", "lblSelectedTitle", "lblSelectedSubtitle",
    "lblFormatTitle", "lblFormatValue", "pnlPlaylist", "lblPlaylistTitle", "lblPlaylistSubtitle",
    "btnNewPlaylist", "btnOpenPlaylist", "btnSavePlaylist", "btnRemoveFromPlaylist",
    "btnAddToPlaylist", "edSearchPl", "lbPlaylist", "pnlAudio", "lblAudioSubtitle",
    "lblSoundFontTitle", "lblSoundFontName", "btnChooseSoundFont", "lblMuteGuide", "tbMuteGuide",
    "lblMuteAccompaniment", "tbMuteAccompaniment", "lblLyricsTitle", "rbLyricsWord",
    "rbLyricsPhrase", "rbLyricsRoll", "lblLyricsWord", "lblLyricsPhrase", "lblLyricsRoll",
    "chkLyricsCountdown", "lblLyricsCountdown", "lblTransposeTitle", "btnTransposeDown",
    "lblTransposeValue", "btnTransposeUp", "btnTransposeReset", "lblReverbIrTitle", "cbReverbIr",
    "lblDrumKitTitle", "cbDrumKit", "chkDrumDry", "pnlPlayer", "lblPlayerStatus", "pbProgress",
    "lblPlaybackPosition", "lblDuration", "btnPlay", "btnPause", "btnStop", "tmrPlayback",
    "tmrSfBlink", "tmrMuteApply", "tmrMonitorWatch"};

std::string Text(QLabel* l) { return l->text().toStdString(); }

// Every caption, hint, placeholder and combo item of the window by name.
std::map<std::string, std::string> Captions(QWidget* root) {
  std::map<std::string, std::string> out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const std::string n = w->objectName().toStdString();
    if (n.empty()) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) out[n + ".text"] = l->text().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) out[n + ".text"] = b->text().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(w))
      out[n + ".placeholder"] = e->placeholderText().toStdString();
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i)
        out[n + ".item" + std::to_string(i)] = c->itemText(i).toStdString();
    out[n + ".hint"] = w->toolTip().toStdString();
  }
  return out;
}

void ChooseLanguage(TFMain& w, int item) {
  w.cbLanguage->setCurrentIndex(item);
  Q_EMIT w.cbLanguage->activated(item);
}

class MainWindow : public ::testing::Test {
 protected:
  // The desktop locale is Italian unless a test says otherwise.
  ScopedEnv lcAll{"LC_ALL", "it_IT.UTF-8"};
  void TearDown() override { SetUiLanguage(ulIT); }
};

}  // namespace

TEST_F(MainWindow, StartsWithoutSettingsFileWithDefaultsAndReadyStatus) {
  ASSERT_FALSE(QFile::exists(QString::fromStdString(SettingsFilePath())));
  TFMain w;
  EXPECT_EQ(CurrentUiLang(), ulIT);
  EXPECT_EQ(w.windowTitle().toStdString(), "vek-player " VEK_VERSION);
  EXPECT_EQ(Text(w.lblPlayerStatus), "Pronto · FluidSynth si inizializza alla riproduzione");
  EXPECT_EQ(Text(w.lblTopStatus), "Motore audio: in attesa");
  for (const char* name : kControlNames)
    EXPECT_NE(w.findChild<QObject*>(name), nullptr) << name;
  // The file dialogs are built on first use only, once, with their filters.
  struct Dialog {
    const char* name;
    QFileDialog* (TFMain::*get)();
  } dialogs[] = {{"dlgMedia", &TFMain::MediaDialog},
                 {"dlgOpenPlaylist", &TFMain::OpenPlaylistDialog},
                 {"dlgSoundFont", &TFMain::SoundFontDialog}};
  for (const Dialog& d : dialogs) {
    EXPECT_EQ(w.findChild<QFileDialog*>(d.name), nullptr) << d.name;
    QFileDialog* built = (w.*d.get)();
    EXPECT_EQ(w.findChild<QFileDialog*>(d.name), built) << d.name;
    EXPECT_EQ((w.*d.get)(), built);
    EXPECT_TRUE(built->nameFilters().contains("Tutti i file (*.*)")) << d.name;
  }
  // Defaults of the settings in the controls.
  EXPECT_TRUE(w.rbLyricsPhrase->isChecked());
  EXPECT_EQ(w.FLyricsMode, lmPhrase);
  EXPECT_EQ(w.tbMuteGuide->value(), 4);
  EXPECT_EQ(w.tbMuteAccompaniment->value(), 0);
  EXPECT_TRUE(w.chkLyricsCountdown->isChecked());
  EXPECT_EQ(w.FTranspose, 0);
  EXPECT_EQ(Text(w.lblTransposeValue), "Originale");
  EXPECT_EQ(w.cbMainStyle->currentIndex(), 0);
  EXPECT_EQ(w.cbMainStyle->count(), 15);
  EXPECT_FALSE(w.chkMainKeep->isEnabled());  // no style chosen
  EXPECT_FALSE(w.chkMainRearrange->isVisibleTo(&w));
  EXPECT_TRUE(w.chkMainKeep->isVisibleTo(&w));
  EXPECT_FALSE(w.lblImportTitle->isVisibleTo(&w));
  EXPECT_FALSE(w.btnChooseFiles->isVisibleTo(&w));
  EXPECT_EQ(w.cbDrumKit->count(), 9);
  EXPECT_EQ(w.cbDrumKit->currentIndex(), 0);   // the song's own kit
  EXPECT_TRUE(w.chkDrumDry->isChecked());      // dry drums are on by default
  EXPECT_EQ(w.cbReverbIr->itemText(0).toStdString(), "Nessuno");
  // Song fields and transport.
  EXPECT_EQ(Text(w.lblSelectedTitle), "Nessun brano selezionato");
  EXPECT_EQ(Text(w.lblSelectedSubtitle), "Scegli o trascina un file per iniziare");
  EXPECT_EQ(Text(w.lblFormatValue), "—");
  EXPECT_EQ(Text(w.lblPlaybackPosition), "00:00");
  EXPECT_EQ(Text(w.lblDuration), "Durata --:--");
  EXPECT_EQ(w.pbProgress->value(), 0);
  EXPECT_TRUE(w.btnPlay->isEnabled());
  EXPECT_FALSE(w.btnPause->isEnabled());
  EXPECT_FALSE(w.btnStop->isEnabled());
  EXPECT_FALSE(w.btnRemoveFromPlaylist->isEnabled());
  EXPECT_EQ(w.edSearchPl->text().toStdString(), "");
  // Only the monitor watch runs.
  EXPECT_TRUE(w.tmrMonitorWatch->isActive());
  EXPECT_EQ(w.tmrMonitorWatch->interval(), 2000);
  for (QTimer* t : {w.tmrPlayback, w.tmrSfBlink, w.tmrMuteApply}) EXPECT_FALSE(t->isActive());
  EXPECT_EQ(w.tmrPlayback->interval(), 25);
  // Objects created empty, the language combo at the stored setting.
  ASSERT_TRUE(w.FEngine && w.FMedia && w.FCdg && w.FFrame);
  EXPECT_FALSE(w.FEngine->IsPlaying());
  EXPECT_TRUE(w.FFrame->isNull());
  EXPECT_EQ(w.cbLanguage->currentIndex(), 0);
  EXPECT_FALSE(w.FLoading);
}

TEST_F(MainWindow, SoundFontNameShowsWhatIsConfigured) {
  TFMain w;
  // Without a configured SoundFont and none beside the test program.
  if (w.FSoundFont.empty()) EXPECT_EQ(Text(w.lblSoundFontName), "Nessun file selezionato");
  else EXPECT_EQ(Text(w.lblSoundFontName), "FluidR3 GM.sf2");
}

// A configured SoundFont that is gone, with none beside the program: its
// name is shown as not found and blinks; nothing else is refused.
TEST_F(MainWindow, MissingConfiguredSoundFontIsNamedAndBlinks) {
  ASSERT_FALSE(FileExists(FindDataPath("FluidR3 GM.sf2")));
  vektest::TempDir dir;
  const std::string gone = dir.File("gone.sf2");
  const std::string ini = SettingsFilePath();
  std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
  std::ofstream(ini) << "[SoundFont]\nlin=" << gone << "\n";
  TFMain w;
  EXPECT_EQ(w.FSoundFont, gone);
  EXPECT_EQ(Text(w.lblSoundFontName), "gone.sf2 (non trovato)");
  EXPECT_TRUE(w.lblSoundFontName->font().bold());
  EXPECT_TRUE(w.tmrSfBlink->isActive());
  EXPECT_EQ(Text(w.lblPlayerStatus), "Pronto · FluidSynth si inizializza alla riproduzione");
}

TEST_F(MainWindow, StartupLoadsNeitherFluidSynthNorGStreamer) {
  {
    TFMain w;
    w.show();
    QTest::qWait(50);
    const std::string maps = vektest::MappedLibraries();
    EXPECT_EQ(maps.find("libfluidsynth"), std::string::npos);
    EXPECT_EQ(maps.find("libgstreamer"), std::string::npos);
    w.close();
  }
  const std::string maps = vektest::MappedLibraries();
  EXPECT_EQ(maps.find("libfluidsynth"), std::string::npos);
  EXPECT_EQ(maps.find("libgstreamer"), std::string::npos);
}

TEST_F(MainWindow, StartsInEnglishFromTheSettingsFile) {
  const std::string ini = SettingsFilePath();
  std::filesystem::create_directories(std::filesystem::path(ini).parent_path());
  std::ofstream(ini) << "[General]\nLanguage=en\n";
  ASSERT_EQ(ReadLanguageSetting(), "en");
  TFMain w;
  EXPECT_EQ(CurrentUiLang(), ulEN);
  EXPECT_EQ(Text(w.lblPlayerStatus), "Ready · FluidSynth starts when playback begins");
  EXPECT_EQ(Text(w.lblTopStatus), "Audio engine: idle");
  EXPECT_EQ(w.cbLanguage->currentIndex(), 2);
}

TEST_F(MainWindow, StartsInTheLocaleLanguageWithoutSetting) {
  ScopedEnv english("LC_ALL", "en_GB.UTF-8");
  TFMain w;
  EXPECT_EQ(CurrentUiLang(), ulEN);
  EXPECT_EQ(Text(w.lblPlayerStatus), "Ready · FluidSynth starts when playback begins");
  EXPECT_EQ(Text(w.lblTopStatus), "Audio engine: idle");
}

TEST_F(MainWindow, LanguageSwitchesBackAndForthInPlace) {
  TFMain w;
  const auto italian = Captions(&w);
  w.cbDrumKit->setCurrentIndex(5);
  w.cbMainStyle->setCurrentIndex(3);
  w.edSearchPl->setText("Volare");

  ChooseLanguage(w, 2);
  EXPECT_EQ(CurrentUiLang(), ulEN);
  EXPECT_EQ(Text(w.lblTopStatus), "Audio engine: idle");
  EXPECT_EQ(Text(w.lblPlayerStatus), "Ready · FluidSynth starts when playback begins");
  EXPECT_EQ(w.cbDrumKit->currentIndex(), 5);
  EXPECT_EQ(w.cbMainStyle->currentIndex(), 3);
  EXPECT_EQ(w.edSearchPl->text().toStdString(), "Volare");
  // The combo follows the stored setting (the handler is attached again).
  const std::string stored = ReadLanguageSetting();
  EXPECT_EQ(w.cbLanguage->currentIndex(), stored == "en" ? 2 : stored == "it" ? 1 : 0);

  ChooseLanguage(w, 1);
  EXPECT_EQ(CurrentUiLang(), ulIT);
  EXPECT_EQ(Captions(&w), italian);
  EXPECT_EQ(w.cbDrumKit->currentIndex(), 5);
  EXPECT_EQ(w.cbMainStyle->currentIndex(), 3);
  EXPECT_EQ(w.edSearchPl->text().toStdString(), "Volare");

  // The handler is still attached after two switches.
  ChooseLanguage(w, 2);
  EXPECT_EQ(CurrentUiLang(), ulEN);
  ChooseLanguage(w, 0);  // "Auto": the locale, Italian here
  EXPECT_EQ(CurrentUiLang(), ulIT);
  EXPECT_EQ(Captions(&w), italian);
}

namespace {

// Qt's own words, as a file dialog of the window and the context menu of
// its file-name field show them: the dialog's labels and buttons, the menu's
// entries without their shortcuts; one text, " | " between the words. The
// mnemonic marks are left out: Qt keeps them on a button built in a language
// and drops them on one it re-captions.
std::string QtWordsOf(QFileDialog* dialog) {
  // Qt posts its language change to the windows already open.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
  QStringList out;
  for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
    auto* label = dialog->findChild<QLabel*>(name);
    out << (label ? label->text() : QString("(no %1)").arg(name));
  }
  auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
  for (QDialogButtonBox::StandardButton b : {QDialogButtonBox::Open, QDialogButtonBox::Cancel})
    out << (box && box->button(b) ? box->button(b)->text() : "(no button)");
  auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
  const std::unique_ptr<QMenu> menu(field ? field->createStandardContextMenu() : new QMenu);
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) out << a->text().section('\t', 0, 0);
  return out.join(" | ").remove('&').toStdString();
}

// The song a file dialog lists in QtFormatsOf: 582 bytes, last changed on
// 14 December 2026 at noon.
const QDateTime kSongChanged(QDate(2026, 12, 14), QTime(12, 0));

// Qt's own formats: the default locale, then the size and the date the
// file dialog's detail view shows for the song, " | " between them.
std::string QtFormatsOf(QFileDialog* dialog) {
  auto* view = dialog->findChild<QTreeView*>("treeView");
  if (!view) return "(no detail view)";
  const QAbstractItemModel* model = view->model();
  QModelIndex song;
  // The dialog lists a folder from a thread of its own.
  const bool listed = QTest::qWaitFor(
      [&] {
        const QModelIndex folder = view->rootIndex();
        for (int row = 0; row < model->rowCount(folder); ++row)
          if (model->index(row, 0, folder).data().toString() == "canzone.kar")
            song = model->index(row, 0, folder);
        return song.isValid() && !song.siblingAtColumn(1).data().toString().isEmpty();
      },
      120000);
  if (!listed) return "(song not listed)";
  return (QStringList{QLocale().name(), song.siblingAtColumn(1).data().toString(),
                      song.siblingAtColumn(3).data().toString()})
      .join(" | ")
      .toStdString();
}

}  // namespace

TEST_F(MainWindow, QtOwnWordsFollowTheInterfaceLanguage) {
  const std::string italian =
      "Cerca in: | Nome del file: | File di tipo: | Apri | Annulla | "
      "Annulla | Rifai | Taglia | Copia | Incolla | Elimina | Seleziona tutto";
  const std::string english =
      "Look in: | File name: | Files of type: | Open | Cancel | "
      "Undo | Redo | Cut | Copy | Paste | Delete | Select All";
  // Qt's numbers, sizes and dates read as the words: Italian's and English's
  // own; Auto the system's, which the program read when it started (not the
  // locale variables set here for the words: the harness's own).
  const std::string italianFormats = "it_IT | 582 byte | 14/12/26 12:00";
  const std::string englishFormats = "en_US | 582 bytes | 12/14/26 12:00 PM";
  const QLocale system = QLocale::system();
  const std::string systemFormats =
      (QStringList{system.name(), system.formattedDataSize(582),
                   system.toString(kSongChanged, QLocale::ShortFormat)})
          .join(" | ")
          .toStdString();
  const vektest::TempDir folder;
  {
    QFile song(QString::fromStdString(folder.File("canzone.kar")));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.write(QByteArray(582, 'k'));
    song.flush();  // else the write on closing sets the time again
    ASSERT_TRUE(song.setFileTime(kSongChanged, QFileDevice::FileModificationTime));
  }
  TFMain w;  // Italian, from the locale
  QFileDialog* dialog = w.MediaDialog();
  dialog->setDirectory(QString::fromStdString(folder.path()));
  EXPECT_EQ(QtWordsOf(dialog), italian);
  EXPECT_EQ(QtFormatsOf(dialog), systemFormats);  // no setting: Auto
  const struct {
    int item;
    const std::string& words;
    const std::string& formats;
  } switches[] = {{2, english, englishFormats},
                  {1, italian, italianFormats},
                  {2, english, englishFormats},
                  {0, italian, systemFormats},
                  {1, italian, italianFormats}};
  for (const auto& s : switches) {
    ChooseLanguage(w, s.item);
    EXPECT_EQ(QtWordsOf(dialog), s.words) << "item " << s.item;
    EXPECT_EQ(QtFormatsOf(dialog), s.formats) << "item " << s.item;
  }
  // A dialog first built in English speaks English.
  ChooseLanguage(w, 2);
  EXPECT_EQ(QtWordsOf(w.SoundFontDialog()), english);
}

TEST_F(MainWindow, ClosesWithNothingToSaveAndWritesNoFile) {
  const std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const auto filesIn = [&config] {
    std::vector<std::string> files;
    if (!config.empty() && std::filesystem::exists(config))
      // Only our own files count: the toolkit's dialog history and the
      // sound server's client state (written by pactl) are not ours.
      for (auto& e : std::filesystem::recursive_directory_iterator(config))
        if (e.path().string().find("/pulse") == std::string::npos)
        // The toolkit keeps its file-dialog history there: not ours to judge.
        if (e.path().filename() != "QtProject.conf") files.push_back(e.path().string());
    return files;
  };
  const auto before = filesIn();
  auto* w = new TFMain;
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(w->isVisible());
  delete w;
  EXPECT_EQ(filesIn(), before);
}

// Play is the window's default button: Enter plays unless the control with
// the focus takes Enter itself (the search box searches, a focused button
// is pressed). With no song listed, Play only asks for one.
TEST_F(MainWindow, EnterPressesTheFocusedButtonElsePlay) {
  TFMain w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QApplication::setActiveWindow(&w);
  const std::string askForSong = "Aggiungi o seleziona prima un brano";
  struct Case {
    const char* what;
    QWidget* target;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool plays;
  } cases[] = {
      {"mute slider", w.tbMuteGuide, Qt::Key_Return, Qt::NoModifier, true},
      {"countdown box", w.chkLyricsCountdown, Qt::Key_Return, Qt::NoModifier, true},
      {"style list", w.cbMainStyle, Qt::Key_Return, Qt::NoModifier, true},
      {"keypad Enter", w.tbMuteAccompaniment, Qt::Key_Enter, Qt::KeypadModifier, true},
      {"Shift+Enter is not Enter", w.tbMuteGuide, Qt::Key_Return, Qt::ShiftModifier, false},
      {"search box: searches", w.edSearchPl, Qt::Key_Return, Qt::NoModifier, false},
      {"another key", w.tbMuteGuide, Qt::Key_A, Qt::NoModifier, false},
  };
  for (const Case& c : cases) {
    w.SetStatus("-");
    c.target->setFocus();
    QTest::keyClick(c.target, c.key, c.modifiers);
    EXPECT_EQ(Text(w.lblPlayerStatus) == askForSong, c.plays) << c.what;
  }
  // A focused button takes Enter for itself.
  w.SetStatus("-");
  w.btnTransposeUp->setFocus();
  QTest::keyClick(w.btnTransposeUp, Qt::Key_Return);
  EXPECT_EQ(w.FTranspose, 1);
  EXPECT_NE(Text(w.lblPlayerStatus), askForSong);
}

TEST_F(MainWindow, HintsFollowTheApplicationSettings) {
  TFMain w;
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
  EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(0xFF, 0xF4, 0xE0));
  EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), QColor(Qt::black));
  EXPECT_EQ(w.cbLanguage->toolTip().toStdString(), "Lingua / Language");
}

TEST_F(MainWindow, DesignBoundsAndColours) {
  TFMain w;
  EXPECT_EQ(w.size(), QSize(1000, 764));
  EXPECT_EQ(w.minimumSize(), QSize(1000, 692));
  EXPECT_EQ(w.pnlHeader->geometry(), QRect(12, 10, 976, 52));
  EXPECT_EQ(w.pnlImport->geometry(), QRect(12, 72, 580, 96));
  EXPECT_EQ(w.pnlSelected->geometry(), QRect(604, 72, 384, 96));
  EXPECT_EQ(w.pnlPlaylist->geometry(), QRect(12, 178, 580, 476));
  EXPECT_EQ(w.pnlAudio->geometry(), QRect(604, 178, 384, 476));
  EXPECT_EQ(w.pnlPlayer->geometry(), QRect(12, 664, 976, 90));
  EXPECT_EQ(w.edSearchPl->geometry(), QRect(16, 70, 548, 26));
  EXPECT_EQ(w.lbPlaylist->geometry(), QRect(16, 100, 548, 360));
  EXPECT_EQ(w.cbMainStyle->parentWidget(), w.pnlImport);
  EXPECT_EQ(w.cbMainStyle->geometry(), QRect(70, 14, 230, 27));
  EXPECT_EQ(w.btnExportMidi->geometry(), QRect(320, 12, 230, 30));
  EXPECT_EQ(w.palette().color(QPalette::Window), QColor(0x10, 0x15, 0x2C));
  EXPECT_EQ(w.pnlImport->palette().color(QPalette::Window), QColor(0x22, 0x14, 0x4A));
  EXPECT_EQ(w.pnlAudio->palette().color(QPalette::Window), QColor(0x20, 0x29, 0x45));
  EXPECT_EQ(w.edSearchPl->palette().color(QPalette::Base), QColor(0x1B, 0x23, 0x3C));
}

TEST_F(MainWindow, ResizingFollowsTheAnchors) {
  TFMain w;
  w.resize(1200, 864);  // 200 wider, 100 taller
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  if (w.size() != QSize(1200, 864)) GTEST_SKIP() << "the screen cannot hold the window";
  EXPECT_EQ(w.pnlHeader->geometry(), QRect(12, 10, 1176, 52));       // left-top-right
  EXPECT_EQ(w.pnlSelected->geometry(), QRect(804, 72, 384, 96));     // top-right
  EXPECT_EQ(w.pnlPlaylist->geometry(), QRect(12, 178, 780, 576));    // all four
  EXPECT_EQ(w.pnlAudio->geometry(), QRect(804, 178, 384, 576));      // top-right-bottom
  EXPECT_EQ(w.pnlPlayer->geometry(), QRect(12, 764, 1176, 90));      // left-right-bottom
  EXPECT_EQ(w.lbPlaylist->geometry(), QRect(16, 100, 748, 460));     // inside the playlist
  EXPECT_EQ(w.btnPlay->x(), 936);                                     // right of the player
}
