/*
 * Builds the right-click menus and turns the control a menu was opened on into a section of the
 * help page. A click on a help item passes its own action to HelpMenuClick, which gets the control
 * from PopupComponentOf and the section from HelpAnchorFor. That mapping rests on object names, so
 * renaming a control can change the section it opens.
 */
#include "app/helpmenus.h"

#include <QAction>
#include <QMenu>
#include <QWidget>
#include <string_view>

#include "app/helputils.h"
#include "app/popup.h"
#include "common/i18n.h"

namespace vek {

namespace {

enum TMatch { mContains, mIs };

struct TAnchorRule {
  TMatch Match;
  std::initializer_list<std::string_view> Names;
  const char* Anchor;
};

// Tried in order; the first rule that matches gives the section.
const TAnchorRule kAnchorRules[] = {
    {mContains, {"Transpose"}, "tonalita"},
    {mContains, {"Mute"}, "mute"},
    {mIs, {"cbMainStyle", "lblMainStyle"}, "stile"},
    {mIs, {"cbReverbIr", "lblReverbIrTitle"}, "riverbero-ir"},
    {mIs, {"cbDrumKit", "lblDrumKitTitle", "chkDrumDry"}, "batteria-kit"},
    {mIs, {"pbProgress", "lblPlaybackPosition", "lblDuration"}, "seek"},
    {mIs, {"btnPlay", "btnPause", "btnStop"}, "riproduzione"},
    {mIs, {"lbPlaylist", "btnChooseFiles"}, "playlist"},
    {mContains, {"Playlist", "Import"}, "playlist"},
    {mContains, {"Lyrics"}, "testi"},
    {mIs, {"btnMirror", "btnMirrorMain"}, "finestre"},
    {mContains, {"SoundFont"}, "soundfont"},
    {mIs, {"btnOptions"}, "opzioni-rimando"},
    {mIs, {"lblFormatTitle", "lblFormatValue"}, "formati"},
};

// Both kinds of match are case-sensitive; mIs needs the whole name, mContains accepts the text
// anywhere in it.
bool Matches(const TAnchorRule& rule, std::string_view name) {
  for (std::string_view n : rule.Names)
    if (rule.Match == mIs ? name == n : name.find(n) != std::string_view::npos) return true;
  return false;
}

QAction* AddItem(QMenu* menu, const char* name, const std::string& caption) {
  QAction* a = menu->addAction(QString::fromStdString(caption));
  a->setObjectName(name);
  return a;
}

void AddHelpAndAbout(QMenu* menu, const char* helpName, const char* aboutName) {
  QAction* help = AddItem(menu, helpName, Tr("Aiuto"));
  // The action is also the connection's context, so the captured pointer cannot be used after the
  // action is destroyed.
  QObject::connect(help, &QAction::triggered, help, [help] { HelpMenuClick(help); });
  QAction* about = AddItem(menu, aboutName, Tr("Informazioni su vek-player"));
  QObject::connect(about, &QAction::triggered, about, [] { AboutMenuClick(); });
}

}  // namespace

std::string HelpAnchorFor(const QObject* control) {
  if (!control) return {};
  const std::string name = control->objectName().toStdString();
  if (name.empty()) return {};
  // Order decides when several rules fit: a name containing both "Mute" and "Lyrics" gives "mute",
  // since that rule stands earlier.
  for (const TAnchorRule& rule : kAnchorRules)
    if (Matches(rule, name)) return rule.Anchor;
  return {};
}

TMainMenus BuildMainMenus(QWidget* window, QWidget* playlist, const TPlaylistMenuHandlers& handlers) {
  TMainMenus menus;
  menus.pmMain = new QMenu(window);
  menus.pmMain->setObjectName("pmMain");
  AddHelpAndAbout(menus.pmMain, "miHelp", "miAbout");

  menus.pmPlaylist = new QMenu(window);
  menus.pmPlaylist->setObjectName("pmPlaylist");
  QAction* folder = AddItem(menus.pmPlaylist, "miOpenSongFolder", Tr("Apri la cartella del brano"));
  // Calling an empty std::function throws, so a handler that was not given is not connected; the
  // item then shows but does nothing.
  if (handlers.OpenSongFolderClick)
    QObject::connect(folder, &QAction::triggered, folder, handlers.OpenSongFolderClick);
  AddHelpAndAbout(menus.pmPlaylist, "miPlaylistHelp", "miPlaylistAbout");
  if (handlers.PlaylistMenuPopup)
    QObject::connect(menus.pmPlaylist, &QMenu::aboutToShow, menus.pmPlaylist, handlers.PlaylistMenuPopup);

  // The list gets its menu first, so AssignPopupMenu finds one there and leaves it in place.
  if (playlist) SetPopupMenu(playlist, menus.pmPlaylist);
  AssignPopupMenu(window, menus.pmMain);
  return menus;
}

// The sender has to be the clicked action. For other objects PopupComponentOf gives null, the
// anchor stays empty and the page opens at its top.
void HelpMenuClick(QObject* sender) {
  OpenHelpPage("vek-player.html", HelpAnchorFor(PopupComponentOf(sender)));
}

std::string AboutText() {
  return "vek-player " + ProgramVersionText() + "\n\nVek Player Project\ninfo@vek-player.example";
}

void AboutMenuClick() { ShowDialog("vek-player", AboutText(), mtInformation, {mbOK}); }

}  // namespace vek
