/*
 * Follows the way from a right click to a help page in the browser: popup menus remember the
 * control they were opened on, the control's object name selects a section, and the section
 * becomes the anchor of a file address handed to xdg-open. Launches are observed by putting a
 * temporary folder with a substitute xdg-open script first on PATH, so no real browser starts in
 * those tests. The interface language, the dialog owner and the open message are shared by the
 * whole process, which is why the tests that open pages use a fixture that resets them. The
 * remaining tests check version text, fonts and the anchors inside the pages.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QtTest/QTest>
#include <filesystem>

#include "app/helpmenus.h"
#include "app/helputils.h"
#include "app/popup.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/i18n.h"
#include "tests/support/testenv.h"

using namespace vek;
namespace fs = std::filesystem;

namespace {

// An xdg-open that records its arguments, first on PATH for the scope.
class RecordingOpener {
 public:
  // With present set to false, PATH is just the empty temporary folder, so even an xdg-open
  // installed on the system can't be found. With true, the old PATH follows the folder because the
  // script itself needs mv.
  explicit RecordingOpener(bool present = true)
      : path_(present ? dir_.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")
                      : dir_.path()),
        env_("PATH", path_.c_str()) {
    if (present) {
      std::string file = dir_.File("xdg-open");
      // The script writes one argument per line to a .part file and then renames it. The waiting
      // code takes the existence of the final file as its signal, so it must not appear before its
      // content is complete.
      WriteWholeFile(file, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Record() + ".part'\nmv '" +
                               Record() + ".part' '" + Record() + "'\n");
      ::chmod(file.c_str(), 0755);
    }
  }
  std::string Record() const { return dir_.File("opened.txt"); }
  // The arguments of the call, once it has happened (generous wait).
  std::string WaitForCall() const {
    // At most 3000 polls of 10 ms, about 30 seconds. A launch that doesn't happen ends the wait
    // with "<not called>", which then shows up in the failed comparison instead of hanging the
    // test.
    for (int i = 0; i < 3000 && !FileExists(Record()); ++i) QThread::msleep(10);
    return ReadWholeFile(Record()).value_or("<not called>");
  }
  // Looks at this moment and doesn't wait, so a test that expects no launch has to leave some time
  // before asking.
  bool Called() const { return FileExists(Record()); }

 private:
  // Members are initialised in the order they are declared: the folder must exist before the path
  // is built from it, and the path before PATH is set. Destruction runs backwards, so PATH is
  // restored before the folder goes.
  vektest::TempDir dir_;
  std::string path_;
  vektest::ScopedEnv env_;
};

std::string ShownMessage() {
  QDialog* d = CurrentInfoDialog();
  if (!d) return "<none>";
  return d->findChild<QPlainTextEdit*>("memDialogText")->toPlainText().toStdString();
}

// Starts each test in Italian and without a dialog owner, and leaves no message behind, since the
// next test would take it for its own.
class HelpServices : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(ulIT);
    SetDialogOwner(nullptr);
  }
  void TearDown() override {
    SetUiLanguage(ulIT);
    if (QDialog* d = CurrentInfoDialog()) d->close();
    // Deferred deletions normally wait for an event loop, and none runs between tests. Sending
    // them by hand frees the closed dialog before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// Delivers the event synchronously, with the position both in the widget's own coordinates and on
// the screen. If the widget ignores it, Qt passes a context menu event on to the parent, as it
// does for a real click.
void RightClick(QWidget* w) {
  QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(w, &ev);
}

}  // namespace

TEST(HelpUtils, UrlEncodeTable) {
  // Encoding works byte by byte: letters, digits and the marks - . / : _ ~ stay, other bytes
  // become % and two upper-case hex digits. The accented letter in the fifth row is two bytes in
  // UTF-8, so it gives %C3%A8.
  struct Case { const char* in; const char* out; } cases[] = {
      {"/home/a b/help/vek-player.html", "/home/a%20b/help/vek-player.html"},
      {"-./0123456789:AZaz_~", "-./0123456789:AZaz_~"},
      {"#%&+=?!", "%23%25%26%2B%3D%3F%21"},
      {",;@[`{\x7f", "%2C%3B%40%5B%60%7B%7F"},  // neighbours of the kept ranges
      {"caff\xc3\xa8", "caff%C3%A8"},
      {"\x01\xff", "%01%FF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEncodePath(c.in), c.out) << c.in;
  EXPECT_EQ(HelpPageAddress("/a b/p.html", "mute"), "file:///a%20b/p.html#mute");
  // An empty anchor adds no '#', so the address is that of the page alone.
  EXPECT_EQ(HelpPageAddress("/a b/p.html", ""), "file:///a%20b/p.html");
  EXPECT_EQ(HelpPageAddress("/p.html", "a b#c"), "file:///p.html#a b#c");  // anchor as given
}

TEST(HelpUtils, FindDataPath) {
  vektest::TempDir dir;
  fs::create_directories(dir.File("ir"));
  // The file name holds a space, so the lookups below also show that names are matched as they
  // are, without encoding.
  WriteWholeFile(dir.File("FluidR3 GM.sf2"), "x");
  EXPECT_EQ(FindDataPathIn(dir.path(), "ir"), dir.File("ir"));
  EXPECT_EQ(FindDataPathIn(dir.path() + "/", "ir"), dir.File("ir"));
  // A path that exists comes back with its ".." folded away, while the missing one below is
  // returned as folder, slash and name simply joined. The caller thus gets a path it can show in a
  // message.
  EXPECT_EQ(FindDataPathIn(dir.path() + "/ir/../", "FluidR3 GM.sf2"), dir.File("FluidR3 GM.sf2"));
  EXPECT_EQ(FindDataPathIn(dir.path() + "/ir/..", "missing"), dir.path() + "/ir/../missing");
  // The executable's folder is the only place searched.
  EXPECT_EQ(FindDataPath("no-such-data"), ExecutableFolder() + "no-such-data");
  // The folder is returned with a closing slash, so a page name can be appended directly, as the
  // menu test below does.
  EXPECT_EQ(HelpFolder(), FindDataPath("help") + "/");
}

TEST(HelpUtils, VersionHasFourNumbers) {
  std::string v = ProgramVersionText();
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(QString::fromStdString(v)).hasMatch()) << v;
  // rfind with start position 0 can match at the beginning only, so this asks whether the text
  // starts with VEK_VERSION.
  EXPECT_EQ(v.rfind(VEK_VERSION, 0), 0u);
}

TEST(HelpUtils, BundledFont) {
  {
    // A non-empty VEK_NOFONT switches the bundled font off, whether or not the font file is there.
    vektest::ScopedEnv off("VEK_NOFONT", "1");
    EXPECT_FALSE(LoadBundledFont());
  }
  {
    vektest::ScopedEnv on("VEK_NOFONT", "");  // empty counts as unset
    // No impact.ttf beside the test program: nothing to register.
    EXPECT_EQ(LoadBundledFont(), FileExists(ExecutableFolder() + "impact.ttf"));
  }
  EXPECT_FALSE(RegisterFontFile("/no/such/font.ttf"));
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
  // The skip ends the test here, so the checks that need this font come last and those above still
  // count on a machine without it.
  if (!FileExists(dejavu)) GTEST_SKIP() << "fonts-dejavu-extra missing";
  EXPECT_TRUE(RegisterFontFile(dejavu));
  // Without the Impact face, the lyric windows' "Impact" draws with the free
  // condensed face.
  if (!QFontDatabase().families().contains("Impact")) {
    // Holds after the registration above. QFont keeps the family that was asked for, "Impact",
    // while QFontInfo tells which face was really matched, so the second check proves the
    // substitution and not just the name.
    EXPECT_EQ(ProgramFontFamily(), "DejaVu Sans Condensed");
    QFont f("Impact");
    f.setBold(true);
    EXPECT_EQ(QFontInfo(f).family(), "DejaVu Sans Condensed");
  }
}

TEST_F(HelpServices, OpensThePageInTheBrowserAtTheAnchor) {
  RecordingOpener opener;
  vektest::TempDir dir;
  // The space and the '#' are there on purpose: an unencoded '#' in the folder name would start
  // the anchor too early and the browser would look for a shorter path.
  const std::string folder = dir.File("help pages #1");
  fs::create_directories(folder);
  WriteWholeFile(folder + "/vek-player.html", "<html></html>");
  OpenHelpPageIn(folder, "vek-player.html", "mute");
  // The closing newline is the one the script prints after each argument. Comparing the whole
  // record therefore also proves that xdg-open was given exactly one argument.
  EXPECT_EQ(opener.WaitForCall(),
            "file://" + UrlEncodePath(folder) + "/vek-player.html#mute\n");
  // The record exists by now, so this second call returns at once. It checks the encoding by its
  // literal text, since the line above relies on the program's own encoder.
  EXPECT_NE(opener.WaitForCall().find("help%20pages%20%231/"), std::string::npos);
  EXPECT_EQ(CurrentInfoDialog(), nullptr);
}

TEST_F(HelpServices, EnglishPageWithoutFallback) {
  RecordingOpener opener;
  vektest::TempDir dir;
  // Only the Italian page exists. In English the name becomes vek-player_EN.html, and its absence
  // must be reported rather than covered by opening the Italian one.
  WriteWholeFile(dir.File("vek-player.html"), "<html></html>");
  SetUiLanguage(ulEN);
  OpenHelpPageIn(dir.path(), "vek-player.html", "mute");
  EXPECT_EQ(ShownMessage(), Tr("Pagina di help non trovata: ") + dir.File("vek-player_EN.html"));
  // A launch would be asynchronous and might be recorded a little later, so the test gives it 200
  // ms before it states that there was none.
  QThread::msleep(200);
  EXPECT_FALSE(opener.Called());
}

TEST_F(HelpServices, BrowserThatCannotStartIsReported) {
  // Must come before the page is opened, because the program is searched for on PATH at that time.
  RecordingOpener noOpener(false);
  vektest::TempDir dir;
  WriteWholeFile(dir.File("opzioni.html"), "<html></html>");
  OpenHelpPageIn(dir.path(), "opzioni.html", "opt-chorus");
  // No events are processed before this check: a browser that can't be started at all is reported
  // before the call returns. The message carries the full address, anchor included, so the user
  // can open it by hand.
  EXPECT_EQ(ShownMessage(), "Impossibile aprire la pagina di help nel browser di sistema.\nfile://" +
                                UrlEncodePath(dir.path()) + "/opzioni.html#opt-chorus");
}

// An xdg-open that fails as it does with no browser ("no method available",
// status 3), only once the test lets it end: the call has long returned and
// the window was never blocked; the failure is reported when it comes.
TEST_F(HelpServices, BrowserThatFailsAfterStartingIsReported) {
  vektest::TempDir bin;
  // The script loops until this file exists, which lets the test decide when xdg-open ends instead
  // of depending on timing.
  const std::string gate = bin.File("go");
  WriteWholeFile(bin.File("xdg-open"), "#!/bin/sh\nwhile [ ! -e '" + gate +
                                           "' ]; do sleep 0.02; done\n"
                                           "echo 'xdg-open: no method available for opening' >&2\n"
                                           "exit 3\n");
  ::chmod(bin.File("xdg-open").c_str(), 0755);
  const std::string path = bin.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
  vektest::ScopedEnv pathEnv("PATH", path.c_str());
  vektest::TempDir dir;
  WriteWholeFile(dir.File("opzioni.html"), "<html></html>");
  OpenHelpPageIn(dir.path(), "opzioni.html", "opt-chorus");
  // Gives a report that came too early the chance to appear, so that the check below means
  // something.
  QCoreApplication::processEvents();
  EXPECT_EQ(CurrentInfoDialog(), nullptr) << "xdg-open has not ended yet";
  WriteWholeFile(gate, "");
  // The end of the process is noticed through the event loop, so the wait has to keep it running;
  // a plain sleep would not do. The limit is 30 seconds.
  EXPECT_TRUE(QTest::qWaitFor([] { return CurrentInfoDialog() != nullptr; }, 30000));
  EXPECT_EQ(ShownMessage(), "Impossibile aprire la pagina di help nel browser di sistema.\nfile://" +
                                UrlEncodePath(dir.path()) + "/opzioni.html#opt-chorus");
}

TEST_F(HelpServices, InstalledPagesOpen) {
  const std::string installed = std::string(VEK_BINARY_DIR) + "/help";
  ASSERT_TRUE(DirectoryExists(installed)) << "the build copies the help pages beside the program";
  RecordingOpener opener;
  SetUiLanguage(ulEN);
  // The caller passes the Italian name in either language, and the language in force adds _EN
  // before the extension.
  OpenHelpPageIn(installed, "opzioni.html", "pulsanti");
  EXPECT_EQ(opener.WaitForCall(), HelpPageAddress(installed + "/opzioni_EN.html", "pulsanti") + "\n");
}

TEST(PopupMenus, AssignKeepsOwnMenusAndSkipsWindowsAndInnerParts) {
  QWidget window;
  window.setObjectName("FMain");
  auto* panel = new QWidget(&window);
  auto* button = new QPushButton("x", panel);
  auto* list = new QListWidget(&window);
  auto* dialog = new QDialog(&window);
  QMenu main(&window), own(&window);
  // The list gets its own menu first, because the assignment to the whole window is expected to
  // leave alone the widgets that already have one.
  SetPopupMenu(list, &own);
  AssignPopupMenu(&window, &main);
  EXPECT_EQ(PopupMenuOf(&window), &main);
  EXPECT_EQ(PopupMenuOf(panel), &main);
  EXPECT_EQ(PopupMenuOf(button), &main);
  EXPECT_EQ(PopupMenuOf(list), &own);
  EXPECT_EQ(PopupMenuOf(list->viewport()), nullptr);  // part of the list
  EXPECT_EQ(PopupMenuOf(dialog), nullptr);            // a window of its own
  AssignPopupMenu(nullptr, &main);                    // nothing happens
}

TEST(PopupMenus, RememberTheControlTheMenuWasOpenedOn) {
  QWidget window;
  auto* a = new QLabel("a", &window);
  auto* list = new QListWidget(&window);
  QMenu main(&window), own(&window);
  QAction* item = main.addAction("Aiuto");
  QAction* ownItem = own.addAction("Aiuto");
  SetPopupMenu(list, &own);
  AssignPopupMenu(&window, &main);
  window.show();
  EXPECT_EQ(PopupComponentOf(item), nullptr);  // never opened
  // The call returns while the menu is still open, so the test closes the menu itself before it
  // goes on.
  RightClick(a);
  EXPECT_EQ(PopupComponentOf(item), a);
  main.close();
  RightClick(list->viewport());  // a click on the list's inside is the list's
  EXPECT_EQ(PopupComponentOf(ownItem), list);
  own.close();
  // An action that sits in no menu has no control to name, and neither has a null one; both give
  // null.
  QAction loose("x", nullptr);
  EXPECT_EQ(PopupComponentOf(&loose), nullptr);
  EXPECT_EQ(PopupComponentOf(nullptr), nullptr);
}

TEST(HelpMenus, AnchorTable) {
  // An empty anchor means that no section fits, and the page then opens at its top. Some names
  // match as a whole, as cbMainStyleX shows by finding nothing although cbMainStyle has a section.
  struct Case { const char* name; const char* anchor; } cases[] = {
      {"btnTransposeUp", "tonalita"},      {"lblTransposeValue", "tonalita"},
      {"tbMuteAccompaniment", "mute"},     {"lblMuteGuide", "mute"},
      {"lblMuteLyrics", "mute"},           // "Mute" is tried before "Lyrics"
      {"cbMainStyle", "stile"},            {"lblMainStyle", "stile"},
      {"cbMainStyleX", ""},                {"cbReverbIr", "riverbero-ir"},
      {"lblReverbIrTitle", "riverbero-ir"}, {"cbDrumKit", "batteria-kit"},
      {"lblDrumKitTitle", "batteria-kit"}, {"chkDrumDry", "batteria-kit"},
      {"pbProgress", "seek"},              {"lblPlaybackPosition", "seek"},
      {"lblDuration", "seek"},             {"btnPlay", "riproduzione"},
      {"btnPause", "riproduzione"},        {"btnStop", "riproduzione"},
      {"lbPlaylist", "playlist"},          {"pnlPlaylist", "playlist"},
      {"btnNewPlaylist", "playlist"},      {"pnlImport", "playlist"},
      {"btnChooseFiles", "playlist"},      {"lblImportHint", "playlist"},
      {"lblLyricsTitle", "testi"},         {"chkLyricsCountdown", "testi"},
      {"btnMirror", "finestre"},           {"btnMirrorMain", "finestre"},
      {"lblSoundFontName", "soundfont"},   {"btnChooseSoundFont", "soundfont"},
      {"btnOptions", "opzioni-rimando"},   {"lblFormatTitle", "formati"},
      {"lblFormatValue", "formati"},       {"cbLanguage", ""},
      {"edSearchPl", ""},                  {"FMain", ""},
      {"btnExportMidi", ""},               {"lblsoundfontname", ""},  // case-sensitive
      {"", ""},
  };
  for (const Case& c : cases) {
    // A bare QObject is enough, since the section is chosen by the object name and not by the
    // widget's class.
    QObject o;
    o.setObjectName(c.name);
    EXPECT_EQ(HelpAnchorFor(&o), c.anchor) << c.name;
  }
  EXPECT_EQ(HelpAnchorFor(nullptr), "");
}

TEST_F(HelpServices, MainMenusAreBuiltAndWired) {
  QWidget window;
  window.setObjectName("FMain");
  auto* list = new QListWidget(&window);
  list->setObjectName("lbPlaylist");
  auto* mute = new QWidget(&window);
  mute->setObjectName("tbMuteAccompaniment");
  int popups = 0, folders = 0;
  // The first callback is counted when the playlist menu pops up, the second when its folder entry
  // is triggered. Both capture local counters by reference and are used within this test only.
  TMainMenus m = BuildMainMenus(&window, list, {[&] { ++popups; }, [&] { ++folders; }});
  ASSERT_TRUE(m.pmMain && m.pmPlaylist);
  auto names = [](QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->objectName().toStdString() + "=" + a->text().toStdString());
    return out;
  };
  EXPECT_EQ(names(m.pmMain), (std::vector<std::string>{"miHelp=Aiuto", "miAbout=Informazioni su vek-player"}));
  EXPECT_EQ(names(m.pmPlaylist),
            (std::vector<std::string>{"miOpenSongFolder=Apri la cartella del brano", "miPlaylistHelp=Aiuto",
                                      "miPlaylistAbout=Informazioni su vek-player"}));
  EXPECT_EQ(PopupMenuOf(&window), m.pmMain);
  EXPECT_EQ(PopupMenuOf(mute), m.pmMain);
  EXPECT_EQ(PopupMenuOf(list), m.pmPlaylist);
  window.show();

  // The click lands on the list's inner part, yet must open the list's own menu and run its
  // callback once.
  RightClick(list->viewport());
  EXPECT_EQ(popups, 1);
  m.pmPlaylist->actions()[0]->trigger();
  EXPECT_EQ(folders, 1);
  m.pmPlaylist->close();

  // Help from the slider: the page beside the program, at its section. The
  // test program has no help folder, so the message names the page sought.
  RightClick(mute);
  m.pmMain->actions()[0]->trigger();
  m.pmMain->close();
  EXPECT_EQ(ShownMessage(), Tr("Pagina di help non trovata: ") + HelpFolder() + "vek-player.html");

  // About: program name and version, an empty line, maker and address.
  m.pmMain->actions()[1]->trigger();
  // The help message from the step above may still be open, so the title and text checked here
  // also show that the About message has taken its place.
  QDialog* about = CurrentInfoDialog();
  ASSERT_TRUE(about);
  EXPECT_EQ(about->windowTitle(), "vek-player");
  std::string text = ShownMessage();
  EXPECT_EQ(text, AboutText());
  EXPECT_EQ(text.rfind("vek-player " + ProgramVersionText() + "\n\n", 0), 0u);
  // Version line, empty line and two more lines make four lines, hence three newlines, with none
  // at the end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST(HelpPages, EveryAnchorInBothLanguages) {
  const std::vector<std::string> mainAnchors = {
      "tonalita", "mute", "stile", "riverbero-ir", "batteria-kit", "seek", "riproduzione",
      "playlist", "testi", "finestre", "soundfont", "opzioni-rimando", "formati"};
  const std::vector<std::string> optionAnchors = {
      "opt-pulizia", "opt-strumenti", "opt-umanizzazione", "opt-groove", "opt-bilanciamento",
      "opt-doppi", "opt-cori-archi", "opt-piano", "opt-batteria", "opt-avviso-estensione",
      "opt-riverbero", "opt-chorus", "opt-mastering", "opt-presenza", "opt-glue", "opt-raddoppio",
      "opt-respiro", "opt-uscita-midi", "opt-bassi-multibanda", "opt-valvola", "opt-stereo",
      "opt-bassi", "opt-medio-bassi", "opt-alti", "intro-dsp", "pulsanti"};
  // Every section the main window's help can ask for is in the list.
  for (const char* control : {"tbMuteGuide", "btnTransposeUp", "cbMainStyle", "cbReverbIr", "cbDrumKit",
                              "pbProgress", "btnPlay", "lbPlaylist", "lblLyricsTitle", "btnMirror",
                              "lblSoundFontName", "btnOptions", "lblFormatValue"}) {
    QObject o;
    o.setObjectName(control);
    // An empty anchor would fail here too, as it isn't in the list.
    EXPECT_NE(std::find(mainAnchors.begin(), mainAnchors.end(), HelpAnchorFor(&o)), mainAnchors.end())
        << control;
  }
  struct Page { const char* name; const std::vector<std::string>* anchors; } pages[] = {
      {"vek-player.html", &mainAnchors}, {"vek-player_EN.html", &mainAnchors},
      {"opzioni.html", &optionAnchors},  {"opzioni_EN.html", &optionAnchors}};
  // Reads the pages both in the source tree and in the copy beside the program, so an outdated or
  // incomplete copy fails as well.
  for (const char* folder : {VEK_SOURCE_DIR "/resources/help/", VEK_BINARY_DIR "/help/"}) {
    for (const Page& p : pages) {
      auto html = ReadWholeFile(std::string(folder) + p.name);
      ASSERT_TRUE(html) << folder << p.name;
      // The closing quote is part of the search: without it "opt-bassi" would be found inside
      // "opt-bassi-multibanda" and a lost section would go unnoticed.
      for (const std::string& a : *p.anchors)
        EXPECT_NE(html->find("id=\"" + a + "\""), std::string::npos) << p.name << " #" << a;
    }
  }
}
