// The window's handlers around the song list: creating and wiring the list,
// search as the user types, click, double click, Enter and the row's play
// button, the list's menu entry that opens the song's folder, and the
// hints shown in the status line.
#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "app/helputils.h"
#include "app/mainwindow.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

namespace {

constexpr int kRowHeight = 22;
constexpr int kPlaylistButtonPointSize = 10;
constexpr char kHintHookedProperty[] = "vekHintInStatus";
constexpr char kHintHookName[] = "vekHintInStatus";

// Mouse enter and leave of the controls with a hint, handed to the window.
class THintInStatus : public QObject {
 public:
  explicit THintInStatus(TFMain* window) : QObject(window), FWindow(window) {
    setObjectName(kHintHookName);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Enter) FWindow->HintInStatoEnter(watched);
    if (e->type() == QEvent::Leave) FWindow->HintInStatoLeave(watched);
    return false;
  }

 private:
  TFMain* FWindow;
};

bool IsEnterKey(const QKeyEvent* e) {
  return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// Search text: trimmed of bytes up to space, lower case by Unicode rules.
QString SearchKey(const QString& text) {
  return QString::fromStdString(Trim(text.toStdString())).toLower();
}

}  // namespace

// ---- the control -----------------------------------------------------------------

TVekListBox* TFMain::CreatePlaylistBox() {
  auto* lb = new TVekListBox(pnlPlaylist);
  lb->setObjectName("lbPlaylist");
  lb->show();
  return lb;
}

void TFMain::ConnectPlaylistBox() {
  connect(lbPlaylist, &TVekListBox::OnClick, this, Guarded([this] { lbPlaylistClick(); }));
  connect(lbPlaylist, &TVekListBox::OnDblClick, this, Guarded([this] { lbPlaylistDblClick(); }));
  connect(lbPlaylist, &TVekListBox::OnPlayClick, this, Guarded([this] { lbPlaylistDblClick(); }));
  connect(lbPlaylist, &TVekListBox::OnKeyDown, this,
          [this](QKeyEvent* e) { RunGuarded([this, e] { lbPlaylistKeyDown(e); }); });
  lbPlaylist->SetItemHeight(kRowHeight);
}

std::string TFMain::SelectedPath() const {
  const int row = lbPlaylist ? lbPlaylist->ItemIndex() : -1;
  if (row < 0 || row >= int(FSongPaths.size())) return {};
  return FSongPaths[size_t(row)];
}

// ---- search ------------------------------------------------------------------------

void TFMain::CercaInPlaylist(int start) {
  const QString needle = SearchKey(edSearchPl->text());
  const int rows = lbPlaylist->Count();
  if (needle.isEmpty() || rows == 0) return;
  start = std::max(start, 0);
  for (int i = 0; i < rows; ++i) {
    const int row = (start + i) % rows;
    if (!lbPlaylist->Item(row).toLower().contains(needle)) continue;
    lbPlaylist->SetItemIndex(row);
    lbPlaylistClick();
    return;
  }
}

void TFMain::edSearchPlChange() { CercaInPlaylist(0); }

void TFMain::edSearchPlKeyDown(QKeyEvent* e) {
  if (!IsEnterKey(e)) return;
  e->accept();
  CercaInPlaylist(lbPlaylist->ItemIndex() + 1);
}

// ---- click, double click, Enter and the play button ------------------------------

void TFMain::lbPlaylistClick() { SelectionChanged(); }

void TFMain::lbPlaylistDblClick() {
  if (SelectedPath().empty()) return;
  FActivating = true;
  try {
    SelectionChanged();
  } catch (...) {
    FActivating = false;
    throw;
  }
  FActivating = false;
  btnPlayClick();
}

void TFMain::lbPlaylistKeyDown(QKeyEvent* e) {
  const auto modifiers = e->modifiers() & ~Qt::KeypadModifier;  // the keypad's Enter counts
  if (!IsEnterKey(e) || modifiers != Qt::NoModifier) return;
  e->accept();
  lbPlaylistDblClick();
}

// ---- the list's menu -----------------------------------------------------------------

void TFMain::PlaylistMenuPopup() {
  SelectRowAtScreenPos(QCursor::pos());
  QAction* openFolder =
      pmPlaylist ? pmPlaylist->findChild<QAction*>(QStringLiteral("miOpenSongFolder")) : nullptr;
  if (openFolder) openFolder->setEnabled(!SelectedPath().empty());
}

// The row under the pointer becomes the selected row without running the
// selection logic: the menu acts on it, nothing starts playing.
void TFMain::SelectRowAtScreenPos(const QPoint& globalPos) {
  const int row = lbPlaylist->ItemAtPos(lbPlaylist->mapFromGlobal(globalPos), true);
  if (row >= 0 && row < int(FSongPaths.size())) lbPlaylist->SetItemIndex(row);
}

void TFMain::OpenSongFolderClick() {
  const std::string path = SelectedPath();
  if (path.empty()) return;
  const std::string folder = ExtractFileDir(path);
  if (folder.empty() || !DirectoryExists(folder)) {
    SetStatus(Tr("Cartella non trovata"));
    return;
  }
  const std::string withSlash = folder == "/" ? folder : folder + "/";
  const QString address =
      QUrl::fromLocalFile(QString::fromStdString(withSlash)).toString(QUrl::FullyEncoded);
  OpenWithDesktop(address.toStdString(), this,
                  [this] { SetStatus(Tr("Non riesco ad aprire la cartella")); });
}

bool TFMain::BranoInRiproduzione() const {
  if (FMediaPlaying) return true;
  return FMidi && (FMidi->IsPlaying() || FMidi->IsPaused());
}

// ---- hints in the status line ------------------------------------------------------

void TFMain::AttivaHintInStato() {
  QObject* hook = findChild<QObject*>(kHintHookName, Qt::FindDirectChildrenOnly);
  if (!hook) hook = new THintInStatus(this);
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w == lblPlayerStatus || w->window() != this) continue;
    if (Trim(w->toolTip().toStdString()).empty() || w->property(kHintHookedProperty).toBool())
      continue;
    w->setProperty(kHintHookedProperty, true);
    w->installEventFilter(hook);
  }
}

void TFMain::HintInStatoEnter(QObject* sender) {
  auto* w = qobject_cast<QWidget*>(sender);
  if (!w) return;
  const std::string hint = Trim(w->toolTip().toStdString());
  if (hint.empty()) return;
  const std::string shown = lblPlayerStatus->text().toStdString();
  if (FHintShown.empty() || shown != FHintShown) FStatusBeforeHint = shown;
  FHintShown = hint;
  lblPlayerStatus->setText(QString::fromStdString(hint));
}

void TFMain::HintInStatoLeave(QObject*) {
  if (!FHintShown.empty() && lblPlayerStatus->text().toStdString() == FHintShown)
    lblPlayerStatus->setText(QString::fromStdString(FStatusBeforeHint));
  FHintShown.clear();
}

// The playlist buttons show their own hint, in a smaller font.
void TFMain::ImpostaPulsantePlaylist(QPushButton* button) {
  if (!button) return;
  QFont f = button->font();
  f.setPointSize(kPlaylistButtonPointSize);
  button->setFont(f);
}

}  // namespace vek
