// Services shared by the windows: data files beside the executable, help
// pages opened in the desktop's browser, the program's font, the program's
// version, and the context menus that carry the right-click help.
#pragma once
#include <functional>
#include <string>
#include <string_view>

class QMenu;
class QObject;
class QWidget;

namespace vek {

// The absolute path of name in the executable's folder when it exists there
// as a file or folder; otherwise that folder followed by name, unexpanded.
std::string FindDataPath(const std::string& name);
std::string FindDataPathIn(const std::string& folder, const std::string& name);
// FindDataPath("help") with a trailing "/".
std::string HelpFolder();

// Copies "-" to ":", letters, "_" and "~"; every other byte becomes "%XX".
std::string UrlEncodePath(std::string_view path);
// "file://" + the encoded path, then "#" + anchor (unencoded) when given.
std::string HelpPageAddress(const std::string& path, const std::string& anchor);

// Asks the desktop to open an address (a URL, or a file or folder path) with
// xdg-open, without waiting for it: onFailure runs later, on the interface
// thread, when xdg-open cannot be started or ends in an error (no handler,
// no browser). Without xdg-open the toolkit's own opener is tried at once.
// Nothing runs once context is gone.
void OpenWithDesktop(const std::string& address, QObject* context,
                     std::function<void()> onFailure);

// Opens the page of the help folder (its "_EN" variant in English) at the
// anchor; a missing page or a browser that cannot be started is reported
// with ShowInfo.
void OpenHelpPage(const std::string& page, const std::string& anchor);
void OpenHelpPageIn(const std::string& helpFolder, const std::string& page,
                    const std::string& anchor);

// Registers "impact.ttf" beside the executable through fontconfig (loaded at
// run time) and with the toolkit, unless VEK_NOFONT is set. When the Impact
// face is not available the lyric windows fall back to DejaVu Sans
// Condensed (bold), which this also arranges.
bool LoadBundledFont();
bool RegisterFontFile(const std::string& path);
// The face the lyric windows draw with: "Impact" when available, else the
// free condensed fallback.
std::string ProgramFontFamily();

// Four dot-separated numbers, from the project version the build defines.
std::string ProgramVersionText();

// Gives the menu to the control and to every control inside it that has
// none; controls that have one keep theirs (their children are visited).
void AssignPopupMenu(QWidget* control, QMenu* menu);
// Gives one control its context menu (replacing any it had).
void SetPopupMenu(QWidget* control, QMenu* menu);
QMenu* PopupMenuOf(QWidget* control);
// The control on which the context menu of the clicked menu item was opened.
QWidget* PopupComponentOf(QObject* sender);

}  // namespace vek
