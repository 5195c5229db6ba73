// The main window's context menus (pmMain on every control, pmPlaylist on
// the song list), the control-to-help-section mapping and the about box.
#pragma once
#include <functional>
#include <string>

class QMenu;
class QObject;
class QWidget;

namespace vek {

struct TMainMenus {
  QMenu* pmMain = nullptr;
  QMenu* pmPlaylist = nullptr;
};

// Handlers of the song list's own menu that belong to the main window.
struct TPlaylistMenuHandlers {
  std::function<void()> PlaylistMenuPopup;    // before the menu shows
  std::function<void()> OpenSongFolderClick;  // "Apri la cartella del brano"
};

// Builds both menus (owned by window), gives playlist (lbPlaylist) the menu
// pmPlaylist and then pmMain to the window and every control inside it
// that has no menu of its own. Call after the controls exist.
TMainMenus BuildMainMenus(QWidget* window, QWidget* playlist, const TPlaylistMenuHandlers& handlers);

// The help section of "vek-player.html" for a control (by its object name);
// empty when none (the page opens at its top).
std::string HelpAnchorFor(const QObject* control);

// The menu item's click: opens the help page at the section of the control
// the menu was opened on.
void HelpMenuClick(QObject* sender);
// The about message (non-blocking, OK only).
void AboutMenuClick();
std::string AboutText();

}  // namespace vek
