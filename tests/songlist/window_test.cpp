// The song list in the running main window: building, saving, reopening
// and searching a playlist of real files, scanning a folder into one, the
// list's keys and menu, and the hints in the status line. The program's own
// dialogs are answered as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

#include "app/mainwindow.h"
#include "app/playlists.h"
#include "app/popup.h"
#include "common/i18n.h"
#include "tests/songlist/songfiles.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;
using vektest::TempDir;
using vektest::Touch;
using vektest::ReadText;
namespace fs = std::filesystem;

namespace {


// Answers the program's modal dialogs as they come up, in order: types the
// text into the dialog's field when it has one and presses the named button
// ("btnYes", "btnNo", "btnOK", "btnCancel"). Records what each one asked.
class TAnswers {
 public:
  struct TAnswer {
    TAnswer(const char* button, const char* text = "") : Button(button), Text(text) {}
    std::string Button, Text;
  };
  TAnswers(std::initializer_list<TAnswer> answers) : FPending(answers) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start(10);
  }
  TAnswers(const TAnswers&) = delete;
  TAnswers& operator=(const TAnswers&) = delete;
  ~TAnswers() {
    // Never leave a dialog waiting for an answer that will not come.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isModal() && d->isVisible()) d->done(-1);
  }
  std::vector<std::string> Asked;  // the text of every dialog answered
  bool AllAnswered() const { return FPending.empty(); }

 private:
  void Poll() {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible() || dlg == FLast) return;
    if (FPending.empty()) {
      dlg->done(-1);
      return;
    }
    FLast = dlg;
    const TAnswer a = FPending.front();
    FPending.pop_front();
    if (auto* text = dlg->findChild<QPlainTextEdit*>()) Asked.push_back(text->toPlainText().toStdString());
    if (auto* edit = dlg->findChild<QLineEdit*>()) edit->setText(QString::fromStdString(a.Text));
    if (auto* b = dlg->findChild<QPushButton*>(QString::fromStdString(a.Button)))
      b->click();
    else
      dlg->done(-1);
  }

  std::deque<TAnswer> FPending;
  QPointer<QDialog> FLast;
  QTimer FTimer;
};

class SongListWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home);
    w = std::make_unique<TFMain>();
    w->resize(1000, 764);
  }
  void TearDown() override {
    if (QDialog* d = CurrentInfoDialog()) d->close();
    w.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  std::string Status() const { return w->lblPlayerStatus->text().toStdString(); }
  std::string Subtitle() const { return w->lblPlaylistSubtitle->text().toStdString(); }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (const QString& s : w->lbPlaylist->Items()) out.push_back(s.toStdString());
    return out;
  }
  std::string SelectedRow() const {
    return w->lbPlaylist->Item(w->lbPlaylist->ItemIndex()).toStdString();
  }
  std::string Song(const std::string& name) const { return songs + "/" + name; }
  std::string MusicFile(const std::string& name) const { return home + "/Music/" + name; }
  void Search(const char* text) { w->edSearchPl->setText(QString::fromUtf8(text)); }
  // The user's pick in the language list: 1 Italian, 2 English.
  void ChooseLanguage(int item) {
    w->cbLanguage->setCurrentIndex(item);
    Q_EMIT w->cbLanguage->activated(item);
  }
  void EnterInSearch() { QTest::keyClick(w->edSearchPl, Qt::Key_Return); }

  ScopedEnv lcAll{"LC_ALL", "it_IT.UTF-8"};
  TempDir dir;
  std::string home = dir.File("home");
  ScopedEnv homeEnv{"HOME", home.c_str()};
  std::string songs = dir.File("songs");
  std::unique_ptr<TFMain> w;
};

}  // namespace

TEST_F(SongListWindow, BuildSaveReopenAndSearchAPlaylist) {
  for (const char* n : {"Alpha.mid", "beta.kar", "Gamma alpha.mid", "Duet.mp3", "duet.cdg", "notes.txt"})
    Touch(Song(n));
  w->AddFilesToPlaylist({Song("beta.kar"), Song("Alpha.mid"), Song("Gamma alpha.mid"),
                         Song("Duet.mp3"), Song("notes.txt"), Song("missing.mid")});
  const std::vector<std::string> rows = {"Alpha.mid", "beta.kar", "duet.cdg", "Gamma alpha.mid"};
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(SelectedRow(), "beta.kar");  // the first song added
  EXPECT_EQ(Status(), "4 brani · ascolto al volo, non salvati in playlist");
  EXPECT_EQ(Subtitle(), "Ascolto al volo · brani non salvati in playlist");
  EXPECT_TRUE(w->btnRemoveFromPlaylist->isEnabled());

  {
    TAnswers answers{{"btnOK", "  Festa  "}};
    w->btnSavePlaylist->click();
    EXPECT_TRUE(answers.AllAnswered());
  }
  const std::string file = MusicFile("Festa_vek_lin.pli");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadText(file), songs + ",Alpha.mid\n" + songs + ",beta.kar\n" + songs + ",duet.cdg\n" +
                                songs + ",Gamma alpha.mid\n");
  EXPECT_EQ(Status(), "Playlist salvata · Festa_vek_lin.pli");
  EXPECT_EQ(Subtitle(), "Festa_vek_lin.pli");

  w->ClearPlaylist();
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(w->FPlaylistFile, "");
  EXPECT_EQ(w->lbPlaylist->ItemIndex(), -1);
  EXPECT_EQ(Subtitle(), "Ascolto al volo · puoi salvare i brani in una playlist");
  EXPECT_EQ(w->lblSelectedTitle->text().toStdString(), "Nessun brano selezionato");

  w->OpenPlaylistFile(file);  // an empty list asks nothing
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(w->FPlaylistFile, file);
  EXPECT_EQ(Status(), "Playlist caricata · 4 brani");
  EXPECT_EQ(SelectedRow(), "Alpha.mid");

  // Search as the user types; Enter goes on to the next match and wraps.
  Search("beta");
  EXPECT_EQ(SelectedRow(), "beta.kar");
  Search("  ALPHA ");
  EXPECT_EQ(SelectedRow(), "Alpha.mid");
  EnterInSearch();
  EXPECT_EQ(SelectedRow(), "Gamma alpha.mid");
  EnterInSearch();
  EXPECT_EQ(SelectedRow(), "Alpha.mid");
  Search("");
  EXPECT_EQ(SelectedRow(), "Alpha.mid");  // an empty box selects nothing new
  Search("zzz");
  EXPECT_EQ(SelectedRow(), "Alpha.mid");

  // While bound, additions and removals rewrite the file at once.
  Touch(Song("Zulu.mid"));
  w->AddFilesToPlaylist({Song("Zulu.mid")});
  EXPECT_EQ(Status(), "Playlist salvata · 5 brani");
  EXPECT_EQ(SelectedRow(), "Alpha.mid");  // the selection is kept
  EXPECT_NE(ReadText(file).find("Zulu.mid"), std::string::npos);
  Search("zulu");
  w->btnRemoveFromPlaylist->click();
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Status(), "Brano rimosso · 4 brani nella playlist");
  EXPECT_EQ(ReadText(file).find("Zulu.mid"), std::string::npos);
}

TEST_F(SongListWindow, LoadingReportsMissingSongsInvalidLinesAndRefusals) {
  Touch(Song("here.mid"));
  const std::string file = dir.File("lists/old_VEK_LIN.pli");
  fs::create_directories(dir.File("lists"));
  std::ofstream(file) << songs << ",here.mid\n"
                      << songs << ",zz gone.mid\n"
                      << "broken line\n"
                      << ",no folder.mid\n";
  EXPECT_TRUE(w->LoadPlaylist(file));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"here.mid", "zz gone.mid (non trovato)"}));
  EXPECT_EQ(Status(), "Playlist caricata; ignorate 2 righe non valide");
  EXPECT_EQ(Subtitle(), "old_VEK_LIN.pli");
  Search("non trovato");  // the tail is searched too
  EXPECT_EQ(SelectedRow(), "zz gone.mid (non trovato)");

  // Refusals leave the list as it is.
  std::ofstream(dir.File("lists/other.pli")) << songs << ",here.mid\n";
  EXPECT_FALSE(w->LoadPlaylist(dir.File("lists/other.pli")));
  EXPECT_EQ(Status(), "La playlist non è compatibile con questo sistema");
  EXPECT_FALSE(w->LoadPlaylist(dir.File("lists/absent_vek_lin.pli")));
  EXPECT_EQ(Status().rfind("Impossibile leggere la playlist: ", 0), 0u) << Status();
  EXPECT_EQ(Rows().size(), 2u);
  EXPECT_EQ(w->FPlaylistFile, file);
}

// "+ Aggiungi" opens its dialog in the music folder, never in the process's
// current folder, and afterwards where the last song added came from.
TEST_F(SongListWindow, AddDialogOpensInTheMusicFolderThenWhereTheLastSongCameFrom) {
  Touch(Song("a.mid"));
  const auto canonical = [](const std::string& p) {
    return QFileInfo(QString::fromStdString(p)).canonicalFilePath().toStdString();
  };
  std::vector<std::string> opened;
  std::string choose;  // the file to choose, or none (cancel)
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    opened.push_back(canonical(d->directory().absolutePath().toStdString()));
    if (choose.empty()) {
      d->reject();
      return;
    }
    d->selectFile(QString::fromStdString(choose));
    QMetaObject::invokeMethod(d, "accept");
  });
  answer.start(10);
  choose = Song("a.mid");
  w->btnAddToPlaylistClick();
  EXPECT_EQ(Rows(), std::vector<std::string>{"a.mid"});
  choose.clear();
  w->btnAddToPlaylistClick();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], canonical(DefaultMusicFolder()));
  EXPECT_EQ(opened[1], canonical(songs));
}

// The music folder is the desktop's (user-dirs.dirs), else "Musica", else
// "Music", in either language: a playlist saved in Italian is where the open
// dialog looks in English, and no empty folder appears beside the user's.
TEST_F(SongListWindow, MusicFolderFollowsTheDesktopInEitherLanguage) {
  struct TLanguageBack {
    ~TLanguageBack() { SetUiLanguage(ulIT); }
  } languageBack;
  const auto canonical = [](const std::string& p) {
    return QFileInfo(QString::fromStdString(p)).canonicalFilePath().toStdString();
  };
  // Where the open-playlist dialog starts (cancelled at once).
  const auto openDialogFolder = [&] {
    std::string opened;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      opened = canonical(d->directory().absolutePath().toStdString());
      d->reject();
    });
    answer.start(10);
    w->btnOpenPlaylistClick();
    return opened;
  };
  const char* const kDesktopBrani = "XDG_MUSIC_DIR=\"$HOME/Brani\"\n";
  struct Case {
    const char* name;
    std::vector<std::string> folders;  // made in the home first
    const char* userDirs;              // user-dirs.dirs, nullptr = none
    bool configInHome;                 // XDG_CONFIG_HOME unset: $HOME/.config
    std::string used;                  // the music folder, in the home
    std::vector<std::string> left;     // the home's folders at the end
  } cases[] = {
      {"only Musica", {"Musica"}, nullptr, false, "Musica", {"Musica"}},
      {"nothing", {}, nullptr, false, "Music", {"Music"}},
      {"both", {"Music", "Musica"}, nullptr, false, "Musica", {"Music", "Musica"}},
      {"desktop's", {"Brani", "Musica"}, kDesktopBrani, false, "Brani", {"Brani", "Musica"}},
      {"desktop's in $HOME/.config", {"Brani", "Music"}, kDesktopBrani, true, "Brani",
       {"Brani", "Music"}},
      {"desktop's missing", {"Musica"}, "XDG_MUSIC_DIR=\"$HOME/Sparita\"\n", false, "Musica",
       {"Musica"}},
      {"desktop's odd", {"Music"}, "XDG_MUSIC_DIR=Brani\n", false, "Music", {"Music"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caseHome = dir.File("home" + std::to_string(++n));
    const std::string config =
        c.configInHome ? caseHome + "/.config" : dir.File("config" + std::to_string(n));
    fs::create_directories(caseHome);
    for (const std::string& f : c.folders) fs::create_directories(caseHome + "/" + f);
    if (c.userDirs) {
      fs::create_directories(config);
      std::ofstream(config + "/user-dirs.dirs") << c.userDirs;
    }
    ScopedEnv caseHomeEnv("HOME", caseHome.c_str());
    ScopedEnv configEnv("XDG_CONFIG_HOME", c.configInHome ? nullptr : config.c_str());
    const std::string used = caseHome + "/" + c.used;

    ChooseLanguage(1);
    w->ClearPlaylist();
    {
      TAnswers answers{{"btnOK", "Festa"}};
      ASSERT_TRUE(w->SavePlaylist());
    }
    EXPECT_EQ(w->FPlaylistFile, used + "/Festa_vek_lin.pli");
    EXPECT_EQ(openDialogFolder(), canonical(used));

    ChooseLanguage(2);
    ASSERT_EQ(CurrentUiLang(), ulEN);
    EXPECT_EQ(openDialogFolder(), canonical(used));
    EXPECT_TRUE(fs::exists(used + "/Festa_vek_lin.pli"));

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(caseHome))
      if (e.is_directory() && e.path().filename() != ".config") left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

// A count of one reads in the singular in both languages, and a status made
// of a count follows a language switch.
TEST_F(SongListWindow, OneSongReadsInTheSingular) {
  struct TLanguageBack {
    ~TLanguageBack() { SetUiLanguage(ulIT); }
  } languageBack;
  for (const char* n : {"a.mid", "b.mid"}) Touch(Song(n));
  const std::string folder = dir.File("Una");
  Touch(folder + "/c.mid");
  Touch(folder + "/plain.mp3");  // no lyrics: left out
  fs::create_directories(home + "/Music");
  const std::string list = MusicFile("uno_vek_lin.pli");
  const std::string invalidList = MusicFile("rotta_vek_lin.pli");
  std::ofstream(invalidList) << songs << ",a.mid\nbroken line\n";
  struct Case {
    TUiLang lang;
    std::vector<std::string> said;
  } cases[] = {
      {ulIT,
       {"1 brano · ascolto al volo, non salvato in playlist",
        "2 brani · ascolto al volo, non salvati in playlist",
        "Brano rimosso · 1 brano", "Playlist salvata · 1 brano", "Playlist salvata · 2 brani",
        "Brano rimosso · 1 brano nella playlist", "Playlist caricata · 1 brano",
        "Playlist caricata; ignorata 1 riga non valida",
        "Playlist creata · 1 brano · Una_dir_vek_lin.pli · 1 MP3 senza testo escluso"}},
      {ulEN,
       {"1 song · quick listening, not saved in a playlist",
        "2 songs · quick listening, not saved in a playlist",
        "Song removed · 1 song", "Playlist saved · 1 song", "Playlist saved · 2 songs",
        "Song removed · 1 song in the playlist", "Playlist loaded · 1 song",
        "Playlist loaded; 1 invalid line ignored",
        "Playlist created · 1 song · Una_dir_vek_lin.pli · 1 MP3 file without lyrics excluded"}},
  };
  std::vector<std::string> said;
  // One song added, a second, the second removed: in quick listening or
  // bound to playlistFile.
  const auto addTwoRemoveOne = [&](const std::string& playlistFile) {
    w->ClearPlaylist();
    w->FPlaylistFile = playlistFile;
    for (const char* name : {"a.mid", "b.mid"}) {
      w->AddFilesToPlaylist({Song(name)});
      said.push_back(Status());
    }
    w->lbPlaylist->SetItemIndex(1);
    w->btnRemoveFromPlaylistClick();
    said.push_back(Status());
  };
  for (const Case& c : cases) {
    SetUiLanguage(c.lang);
    said.clear();
    addTwoRemoveOne("");
    addTwoRemoveOne(list);
    w->LoadPlaylist(list);
    said.push_back(Status());
    w->LoadPlaylist(invalidList);
    said.push_back(Status());
    fs::remove(MusicFile("Una_dir_vek_lin.pli"));
    w->BuildPlaylistFromFolder(folder);
    said.push_back(Status());
    EXPECT_EQ(said, c.said);
  }

  // Switched back and forth, the status says the same in the other language.
  ChooseLanguage(1);
  EXPECT_EQ(Status(), cases[0].said.back());
  ChooseLanguage(2);
  EXPECT_EQ(Status(), cases[1].said.back());
}

// The open dialog offers this platform's playlists, each pattern shown once.
TEST_F(SongListWindow, OpenDialogFiltersShowEachPatternOnce) {
  EXPECT_EQ(w->OpenPlaylistDialog()->nameFilters(),
            (QStringList{"Playlist VEK (*_vek_lin.pli)", "Tutti i file (*.*)"}));
  EXPECT_EQ(w->SoundFontDialog()->nameFilters(),
            (QStringList{"SoundFont 2 (*.sf2)", "Tutti i file (*.*)"}));
  EXPECT_EQ(w->MediaDialog()->nameFilters().value(1), "MIDI e karaoke (*.mid *.midi *.kar)");
}

TEST_F(SongListWindow, NamingAPlaylist) {
  Touch(Song("a.mid"));
  w->AddFilesToPlaylist({Song("a.mid")});

  // Invalid characters: a warning that does not block, nothing saved.
  {
    TAnswers answers{{"btnOK", "a/b"}};
    EXPECT_FALSE(w->SavePlaylist());
  }
  ASSERT_NE(CurrentInfoDialog(), nullptr);
  EXPECT_EQ(CurrentInfoDialog()->findChild<QPlainTextEdit*>()->toPlainText().toStdString(),
            "Il nome contiene caratteri non validi.");
  EXPECT_EQ(Subtitle(), "Nuova playlist · modifiche non salvate");
  EXPECT_EQ(w->FPlaylistFile, "");
  {
    TAnswers answers{{"btnOK", "   "}};
    EXPECT_FALSE(w->SavePlaylist());
  }
  EXPECT_EQ(CurrentInfoDialog()->findChild<QPlainTextEdit*>()->toPlainText().toStdString(),
            "Inserisci un nome per la playlist.");
  {
    TAnswers answers{{"btnCancel", "ignored"}};
    EXPECT_FALSE(w->SavePlaylist());
  }

  // The platform tail is not doubled, whatever its case.
  {
    TAnswers answers{{"btnOK", "Party_VEK_LIN.pli"}};
    EXPECT_TRUE(w->SavePlaylist());
  }
  EXPECT_TRUE(fs::exists(MusicFile("Party_vek_lin.pli")));
  EXPECT_EQ(w->FPlaylistFile, MusicFile("Party_vek_lin.pli"));

  // An existing playlist is replaced only after a Yes.
  w->FPlaylistFile.clear();
  Touch(Song("b.mid"));
  w->AddFilesToPlaylist({Song("b.mid")});
  const std::string before = ReadText(MusicFile("Party_vek_lin.pli"));
  {
    TAnswers answers{{"btnOK", "Party"}, {"btnNo"}};
    EXPECT_FALSE(w->SavePlaylist());
    EXPECT_EQ(answers.Asked, (std::vector<std::string>{"Nome della playlist:",
                                                       "La playlist esiste già. Vuoi sostituirla?"}));
  }
  EXPECT_EQ(ReadText(MusicFile("Party_vek_lin.pli")), before);
  {
    TAnswers answers{{"btnOK", "Party"}, {"btnYes"}};
    EXPECT_TRUE(w->SavePlaylist());
  }
  EXPECT_NE(ReadText(MusicFile("Party_vek_lin.pli")), before);
}

TEST_F(SongListWindow, AFailedSaveKeepsTheStoredPlaylist) {
  for (const char* n : {"a.mid", "b.mid"}) Touch(Song(n));
  w->AddFilesToPlaylist({Song("a.mid")});
  w->FPlaylistFile = MusicFile("kept_vek_lin.pli");
  fs::create_directories(home + "/Music");
  ASSERT_TRUE(w->SavePlaylist());
  const std::string stored = ReadText(w->FPlaylistFile);

  // A full disk, as seen by the writer: no file may grow past 8 bytes.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &tiny);
  w->AddFilesToPlaylist({Song("b.mid")});
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(ReadText(w->FPlaylistFile), stored);
  EXPECT_EQ(Status(), "Modifiche mantenute in memoria · assegna un nome per salvarle");
  EXPECT_EQ(Rows().size(), 2u);  // the list in memory keeps the song
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(home + "/Music")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"kept_vek_lin.pli"});  // no half-written file

  w->FPlaylistFile = dir.File("no/such/folder/x_vek_lin.pli");
  EXPECT_FALSE(w->SavePlaylist());
  EXPECT_EQ(Status().rfind("Impossibile salvare la playlist: ", 0), 0u) << Status();
}

TEST_F(SongListWindow, ScanningAFolderIntoAPlaylist) {
  const std::string folder = dir.File("KaraokeNight");
  Touch(folder + "/a.mid");
  Touch(folder + "/sub/b.kar");
  Touch(folder + "/plain.mp3");                 // no lyrics: left out
  vektest::Mp3WithSyncedLyrics(folder + "/sub/sung.mp3");
  Touch(folder + "/.hidden/c.mid");
  fs::create_directory_symlink(folder, folder + "/sub/again");
  Touch(Song("listed.mid"));
  w->AddFilesToPlaylist({Song("listed.mid")});

  {
    TAnswers answers{{"btnNo"}};  // do not save the songs shown now
    w->BuildPlaylistFromFolder(folder + "/");
    EXPECT_EQ(answers.Asked,
              std::vector<std::string>{"Vuoi salvare in una playlist i brani visualizzati?"});
  }
  const std::string file = MusicFile("KaraokeNight_dir_vek_lin.pli");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.mid", "b.kar", "sung.mp3"}));
  EXPECT_EQ(w->FPlaylistFile, file);
  EXPECT_EQ(ReadText(file),
            folder + ",a.mid\n" + folder + "/sub,b.kar\n" + folder + "/sub,sung.mp3\n");
  EXPECT_EQ(Status(),
            "Playlist creata · 3 brani · KaraokeNight_dir_vek_lin.pli · 1 MP3 senza testo escluso");

  // The same folder again: replaced only after a Yes.
  {
    TAnswers answers{{"btnNo"}};
    w->BuildPlaylistFromFolder(folder);
    EXPECT_EQ(answers.Asked, std::vector<std::string>{"La playlist esiste già. Vuoi sostituirla?"});
  }
  EXPECT_EQ(Rows().size(), 3u);

  // A folder without songs leaves an empty quick-listening list.
  fs::create_directories(dir.File("empty"));
  w->BuildPlaylistFromFolder(dir.File("empty"));  // bound: nothing to ask
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(w->FPlaylistFile, "");
  EXPECT_EQ(Status(), "Nessun brano riproducibile trovato in questo percorso");
  EXPECT_FALSE(fs::exists(MusicFile("empty_dir_vek_lin.pli")));
}

TEST_F(SongListWindow, ClosingAsksAboutUnsavedSongs) {
  EXPECT_TRUE(w->AskSaveShownTracks());  // nothing listed
  Touch(Song("a.mid"));
  w->AddFilesToPlaylist({Song("a.mid")});
  {
    TAnswers answers{{"btnCancel"}};
    EXPECT_FALSE(w->AskSaveShownTracks());
  }
  {
    TAnswers answers{{"btnNo"}};
    EXPECT_TRUE(w->AskSaveShownTracks());
  }
  {
    TAnswers answers{{"btnYes"}, {"btnCancel"}};  // Yes, then no name given
    EXPECT_FALSE(w->AskSaveShownTracks());
  }
  {
    TAnswers answers{{"btnYes"}, {"btnOK", "serata"}};
    EXPECT_TRUE(w->AskSaveShownTracks());
  }
  EXPECT_TRUE(fs::exists(MusicFile("serata_vek_lin.pli")));
  EXPECT_TRUE(w->AskSaveShownTracks());  // bound now: nothing to ask
}

TEST_F(SongListWindow, EnterPlaysButNotWithCtrl) {
  for (const char* n : {"a.mid", "b.mid"}) Touch(Song(n));
  w->AddFilesToPlaylist({Song("a.mid"), Song("b.mid")});
  ASSERT_EQ(w->FActiveSong, Song("a.mid"));
  w->lbPlaylist->SetItemIndex(1);  // moved without a click: still the old song

  QKeyEvent ctrlEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
  QCoreApplication::sendEvent(w->lbPlaylist, &ctrlEnter);
  EXPECT_FALSE(ctrlEnter.isAccepted());
  EXPECT_EQ(w->FActiveSong, Song("a.mid"));

  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
  QCoreApplication::sendEvent(w->lbPlaylist, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(w->FActiveSong, Song("b.mid"));
  EXPECT_FALSE(w->FActivating);

  // Keys move the selection and select the song.
  QTest::keyClick(w->lbPlaylist, Qt::Key_Home);
  EXPECT_EQ(w->FActiveSong, Song("a.mid"));
}

TEST_F(SongListWindow, MenuOnTheListAndTheSongFolder) {
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  for (const char* n : {"a.mid", "b.mid", "stick/c.mid"}) Touch(Song(n));
  w->AddFilesToPlaylist({Song("a.mid"), Song("b.mid"), Song("stick/c.mid")});
  ASSERT_NE(w->pmPlaylist, nullptr);
  QAction* openFolder = w->pmPlaylist->findChild<QAction*>("miOpenSongFolder");
  ASSERT_NE(openFolder, nullptr);

  w->lbPlaylist->SetItemIndex(1);
  const std::string active = w->FActiveSong;
  // A right press below the last row leaves the selection alone (sent
  // straight to the list: the toolkit's own menu would wait for a choice).
  const QPoint below(30, 3 * 22 + 20);
  QMouseEvent press(QEvent::MouseButtonPress, below, w->lbPlaylist->mapToGlobal(below),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w->lbPlaylist, &press);
  EXPECT_EQ(w->lbPlaylist->ItemIndex(), 1);
  w->SelectRowAtScreenPos(w->lbPlaylist->mapToGlobal(below));
  EXPECT_EQ(w->lbPlaylist->ItemIndex(), 1);
  // The row under the pointer is selected for the menu, without the
  // selection logic.
  w->SelectRowAtScreenPos(w->lbPlaylist->mapToGlobal(QPoint(30, 2 * 22 + 5)));
  EXPECT_EQ(w->lbPlaylist->ItemIndex(), 2);
  EXPECT_EQ(w->FActiveSong, active);

  const QPoint overRow0 = w->lbPlaylist->mapToGlobal(QPoint(30, 5));
  QCursor::setPos(overRow0);
  if (QCursor::pos() == overRow0) {
    Q_EMIT w->pmPlaylist->aboutToShow();
    EXPECT_EQ(w->lbPlaylist->ItemIndex(), 0);
    EXPECT_TRUE(openFolder->isEnabled());
  }

  // The song's folder was on a stick that is gone.
  w->lbPlaylist->SetItemIndex(2);
  fs::remove_all(songs + "/stick");
  openFolder->trigger();
  EXPECT_EQ(Status(), "Cartella non trovata");

  w->ClearPlaylist();
  w->PlaylistMenuPopup();
  EXPECT_FALSE(openFolder->isEnabled());
}

// The folder goes to xdg-open, whose end is awaited without blocking the
// window: absent, failing (as it does without any file manager) or
// succeeding, each stand-in made by the test and first on PATH.
TEST_F(SongListWindow, OpeningTheSongFolderReportsAnOpenerThatFails) {
  Touch(Song("a.mid"));
  w->AddFilesToPlaylist({Song("a.mid")});
  w->lbPlaylist->SetItemIndex(0);
  struct Case {
    const char* name;
    const char* script;  // nullptr: no xdg-open at all
    bool fails;
  } cases[] = {
      {"absent", nullptr, true},
      {"fails", "echo 'xdg-open: no method available for opening' >&2\nexit 3", true},
      // Written aside and renamed: the file appears whole, never empty
      // between the shell's opening it and printf's writing.
      {"opens",
       "d=$(dirname \"$0\")\nprintf '%s' \"$1\" > \"$d/opening\" && mv \"$d/opening\" \"$d/opened\"",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir bin;
    if (c.script) {
      std::ofstream(bin.File("xdg-open")) << "#!/bin/sh\n" << c.script << "\n";
      fs::permissions(bin.File("xdg-open"), fs::perms::owner_all);
    }
    const std::string path = c.script ? bin.path() + ":" + std::getenv("PATH") : bin.path();
    ScopedEnv pathEnv("PATH", path.c_str());
    w->SetStatus("prima");
    w->OpenSongFolderClick();
    if (c.fails) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return Status() != "prima"; }, 30000));
      EXPECT_EQ(Status(), "Non riesco ad aprire la cartella");
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(bin.File("opened")); }, 30000));
      EXPECT_EQ(ReadText(bin.File("opened")),
                QUrl::fromLocalFile(QString::fromStdString(songs + "/")).toString().toStdString());
      QTest::qWait(300);  // the opener's end arrives; nothing is reported
      EXPECT_EQ(Status(), "prima");
    }
  }
}

TEST_F(SongListWindow, HintsInTheStatusLine) {
  const std::string ready = Status();
  const std::string hint = w->btnSavePlaylist->toolTip().toStdString();
  ASSERT_FALSE(hint.empty());
  const auto enter = [](QWidget* target) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(target, &e);
  };
  const auto leave = [](QWidget* target) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(target, &e);
  };
  enter(w->btnSavePlaylist);
  EXPECT_EQ(Status(), hint);
  leave(w->btnSavePlaylist);
  EXPECT_EQ(Status(), ready);

  // A status written during the hover survives the leave; the next hint
  // puts that newer text back.
  enter(w->btnSavePlaylist);
  w->SetStatus("Playlist salvata · x");
  leave(w->btnSavePlaylist);
  EXPECT_EQ(Status(), "Playlist salvata · x");
  enter(w->btnOpenPlaylist);
  EXPECT_EQ(Status(), w->btnOpenPlaylist->toolTip().toStdString());
  leave(w->btnOpenPlaylist);
  EXPECT_EQ(Status(), "Playlist salvata · x");

  // Controls without a hint leave the status line alone.
  enter(w->btnPlay);
  EXPECT_EQ(Status(), "Playlist salvata · x");
  // The playlist buttons show their hints in a 10-point font.
  EXPECT_EQ(w->btnSavePlaylist->font().pointSize(), 10);
}

TEST_F(SongListWindow, DroppedFilesJoinTheList) {
  for (const char* n : {"drop one.mid", "two.kar", "skip.txt"}) Touch(Song(n));
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(Song("two.kar"))),
                QUrl::fromLocalFile(QString::fromStdString(Song("drop one.mid"))),
                QUrl::fromLocalFile(QString::fromStdString(Song("skip.txt"))),
                QUrl("https://example.invalid/song.mid")});
  // The window takes the drag, then the drop.
  QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.get(), &drop);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"drop one.mid", "two.kar"}));
  EXPECT_EQ(SelectedRow(), "two.kar");
}

// Files dropped anywhere on the window join the list, also over the search
// box (which would otherwise take the drop as text to search for). The drag
// goes through the window, which picks the widget under the pointer.
TEST_F(SongListWindow, FilesDroppedOnTheSearchBoxJoinTheList) {
  Touch(Song("over search.kar"));
  w->show();
  QWindow* window = w->windowHandle();
  ASSERT_NE(window, nullptr);
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(Song("over search.kar")))});
  mime.setText(QString::fromStdString(Song("over search.kar")));
  const QPoint at = w->edSearchPl->mapTo(w.get(), w->edSearchPl->rect().center());
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &drop);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"over search.kar"}));
  EXPECT_TRUE(w->edSearchPl->text().isEmpty());
}

TEST_F(SongListWindow, ClearingStopsWhatPlays) {
  EXPECT_FALSE(w->BranoInRiproduzione());
  w->FMediaPlaying = true;
  EXPECT_TRUE(w->BranoInRiproduzione());
  w->btnStop->setEnabled(true);
  w->btnPause->setEnabled(true);
  w->tmrPlayback->start();
  w->ClearPlaylist();
  EXPECT_FALSE(w->FMediaPlaying);
  EXPECT_FALSE(w->tmrPlayback->isActive());
  EXPECT_FALSE(w->btnStop->isEnabled());
  EXPECT_FALSE(w->btnPause->isEnabled());
  EXPECT_FALSE(w->BranoInRiproduzione());
}
