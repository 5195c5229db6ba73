/*
 * Locates data files beside the executable, hands help pages to the desktop's browser, registers
 * the bundled font and tracks which context menu belongs to which control. A help request runs
 * from OpenHelpPage through HelpPageAddress to OpenWithDesktop, whose failure callback shows a
 * message. Menu state lives in small child objects: a TPopupLink under a control points to its
 * menu, a TPopupOrigin under a menu points to the control it was last opened on. PopupComponentOf
 * reads the latter, so it has an answer only after ShowPopupFor has run.
 */
#include "app/helputils.h"

#include <dlfcn.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFont>
#include <QFontDatabase>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/popup.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

namespace {

constexpr const char* kFallbackFamily = "DejaVu Sans Condensed";

// Remembers, as a child of a control, the context menu it was given.
class TPopupLink : public QObject {
 public:
  TPopupLink(QWidget* owner, QMenu* menu) : QObject(owner), Menu(menu) {}
  // Becomes null when the menu is deleted; PopupMenuOf then reports no menu, and AssignPopupMenu
  // may give the control a new one.
  QPointer<QMenu> Menu;
};

// Remembers, as a child of a menu, the control it was last opened on.
class TPopupOrigin : public QObject {
 public:
  explicit TPopupOrigin(QMenu* menu) : QObject(menu) {}
  QPointer<QWidget> Component;
};

// Looks at direct children only. It uses dynamic_cast because the two link classes have no
// Q_OBJECT macro, so Qt's own casts cannot tell them from a plain QObject.
template <typename T>
T* ChildOfType(QObject* parent) {
  for (QObject* c : parent->children())
    if (auto* t = dynamic_cast<T*>(c)) return t;
  return nullptr;
}

void ShowPopupFor(QWidget* control) {
  QMenu* menu = PopupMenuOf(control);
  if (!menu) return;
  auto* origin = ChildOfType<TPopupOrigin>(menu);
  if (!origin) origin = new TPopupOrigin(menu);
  // Set before the menu opens, so a click on an item finds it. One menu can serve many controls,
  // hence the overwrite at each opening.
  origin->Component = control;
  menu->popup(QCursor::pos());
}

// Parts of a compound control (a list's viewport and scroll bars) belong to
// it: the click on them is the control's.
bool IsOwnControl(QWidget* w) {
  // Qt gives such inner parts names starting with "qt_", for example "qt_scrollarea_viewport".
  // Separate windows are left out as well.
  return !w->isWindow() && !w->objectName().startsWith(QLatin1String("qt_"));
}

// Font paths already handed to Qt, so registering the same path again does not add the face to
// QFontDatabase twice.
std::set<std::string>& QtRegisteredFonts() {
  static std::set<std::string> fonts;
  return fonts;
}

}  // namespace

std::string FindDataPathIn(const std::string& folder, const std::string& name) {
  std::string dir = folder;
  if (dir.empty() || dir.back() != '/') dir += '/';
  std::string result = dir + name;
  std::error_code ec;
  // lexically_normal folds "." and ".." by text alone and leaves symbolic links unresolved. File
  // system errors land in ec, which leads to the plain joined path below.
  std::filesystem::path candidate = std::filesystem::absolute(result, ec).lexically_normal();
  if (!ec && std::filesystem::exists(candidate, ec)) {
    std::string s = candidate.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
  return result;
}

std::string FindDataPath(const std::string& name) { return FindDataPathIn(ExecutableFolder(), name); }

std::string HelpFolder() { return FindDataPath("help") + "/"; }

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes: "è" (C3 A8) gives
// "%C3%A8", and a space gives "%20". The range from '-' to ':' also holds '.', '/' and the digits,
// which keeps the folder separators intact.
std::string UrlEncodePath(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool keep = (c >= '-' && c <= ':') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                c == '_' || c == '~';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string HelpPageAddress(const std::string& path, const std::string& anchor) {
  std::string address = "file://" + UrlEncodePath(path);
  if (!anchor.empty()) address += "#" + anchor;
  return address;
}

void OpenHelpPageIn(const std::string& helpFolder, const std::string& page,
                    const std::string& anchor) {
  std::string folder = helpFolder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string path = folder + LocalizedFileName(page);
  if (!FileExists(path)) {
    ShowInfo(Tr("Pagina di help non trovata: ") + path);
    return;
  }
  const std::string address = HelpPageAddress(path, anchor);
  OpenWithDesktop(address, qApp, [address] {
    ShowInfo(Tr("Impossibile aprire la pagina di help nel browser di sistema.") + "\n" + address);
  });
}

void OpenWithDesktop(const std::string& address, QObject* context,
                     std::function<void()> onFailure) {
  const QString qaddress = QString::fromStdString(address);
  const QPointer<QObject> guard(context);
  const auto fail = [guard, onFailure = std::move(onFailure)] {
    // Tested when the failure arrives, which can be long after this function has returned and
    // context has been destroyed.
    if (guard && onFailure) onFailure();
  };
  const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (opener.isEmpty()) {
    if (!QDesktopServices::openUrl(QUrl(qaddress))) fail();
    return;
  }
  // Started from an object without a parent, which is never deleted while
  // xdg-open runs: deleting a running process kills it, and xdg-open may be
  // the browser's own parent, which must outlive this program.
  auto* process = new QProcess;
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, fail](QProcess::ProcessError error) {
                     // A process that failed to start never emits finished, so this handler must
                     // report and clean up itself. After a crash finished still follows; handling
                     // it here too would report it twice.
                     if (error != QProcess::FailedToStart) return;
                     fail();
                     process->deleteLater();
                   });
  QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                   [process, fail](int code, QProcess::ExitStatus status) {
                     if (status != QProcess::NormalExit || code != 0) fail();
                     process->deleteLater();
                   });
  // Started after both connections, so neither signal can be missed. The address is a single
  // argument and passes through no shell, so it needs no quoting.
  process->start(opener, {qaddress});
}

void OpenHelpPage(const std::string& page, const std::string& anchor) {
  OpenHelpPageIn(HelpFolder(), page, anchor);
}

bool RegisterFontFile(const std::string& path) {
  if (!FileExists(path)) return false;
  // Stays loaded for the rest of the run.
  void* lib = ::dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  using TFcConfigAppFontAddFile = int (*)(void* config, const unsigned char* file);
  // dlsym returns an untyped pointer, so the alias above has to match the signature of the C
  // function exactly.
  auto addFile = reinterpret_cast<TFcConfigAppFontAddFile>(::dlsym(lib, "FcConfigAppFontAddFile"));
  if (!addFile) return false;
  // A null config means fontconfig's current configuration; a return of 0 means the file was
  // refused.
  if (addFile(nullptr, reinterpret_cast<const unsigned char*>(path.c_str())) == 0) return false;
  // The toolkit reads fontconfig once; it learns of the face directly.
  if (QtRegisteredFonts().insert(path).second)
    QFontDatabase::addApplicationFont(QString::fromStdString(path));
  return true;
}

// The substitution is set before the environment check, so it applies even when VEK_NOFONT
// prevents the registration. An empty VEK_NOFONT counts as unset.
bool LoadBundledFont() {
  // Where the Impact face is missing, the lyric windows' "Impact" resolves
  // to the free condensed bold face.
  QFont::insertSubstitution(QStringLiteral("Impact"), QString::fromLatin1(kFallbackFamily));
  const char* off = std::getenv("VEK_NOFONT");
  if (off && *off) return false;
  return RegisterFontFile(ExecutableFolder() + "impact.ttf");
}

// Asks the font database at each call, so a call before LoadBundledFont can answer differently
// from one after it.
std::string ProgramFontFamily() {
  if (QFontDatabase().families().contains(QStringLiteral("Impact"), Qt::CaseInsensitive))
    return "Impact";
  return kFallbackFamily;
}

std::string ProgramVersionText() {
#ifdef VEK_VERSION
  std::string v = Trim(VEK_VERSION);
#else
  std::string v;
#endif
  if (v.empty()) return "1.0.0.0";
  int parts = 1 + int(std::count(v.begin(), v.end(), '.'));
  for (; parts < 4; ++parts) v += ".0";
  return v;
}

void SetPopupMenu(QWidget* control, QMenu* menu) {
  if (!control) return;
  if (auto* link = ChildOfType<TPopupLink>(control)) {
    // The signal is connected only with the first link. Later calls swap the pointer, which
    // ShowPopupFor looks up at each click; a second connection would open the menu twice per
    // click.
    link->Menu = menu;
    return;
  }
  new TPopupLink(control, menu);
  control->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(control, &QWidget::customContextMenuRequested, control,
                   [control](const QPoint&) { ShowPopupFor(control); });
}

QMenu* PopupMenuOf(QWidget* control) {
  if (!control) return nullptr;
  auto* link = ChildOfType<TPopupLink>(control);
  return link ? link->Menu.data() : nullptr;
}

void AssignPopupMenu(QWidget* control, QMenu* menu) {
  if (!control) return;
  if (!PopupMenuOf(control)) SetPopupMenu(control, menu);
  for (QObject* c : control->children()) {
    auto* w = qobject_cast<QWidget*>(c);
    if (!w || !IsOwnControl(w)) continue;
    AssignPopupMenu(w, menu);
  }
}

// An action knows the widgets it was added to; the first menu among them with a recorded origin
// gives the control. The result is null if that control has since been destroyed, or if sender is
// not an action.
QWidget* PopupComponentOf(QObject* sender) {
  auto* action = qobject_cast<QAction*>(sender);
  if (!action) return nullptr;
  for (QWidget* w : action->associatedWidgets())
    if (auto* menu = qobject_cast<QMenu*>(w))
      if (auto* origin = ChildOfType<TPopupOrigin>(menu)) return origin->Component.data();
  return nullptr;
}

}  // namespace vek
