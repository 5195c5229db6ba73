// Stand-ins for what the window's other modules provide (song list, text
// windows, transport, selection and status line, live changes, per-song
// controls, playlists, hints, popup menus, dialogs, audio outputs, help and
// version, update check). Each keeps the window working in its plainest
// form; a module that lands replaces its functions here one for one.
#include <QCheckBox>
#include <algorithm>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>

#include "app/mainwindow.h"
#include "app/options.h"
#include "app/popup.h"
#include "app/update.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/settings.h"
#include "engine/dspoptions.h"

namespace vek {

// ---- creation points of stand-in controls ------------------------------------

// The owner-drawn song list; a plain list until it lands.
TVekListBox* TFMain::CreatePlaylistBox() {
  auto* lb = new QListWidget(pnlPlaylist);
  lb->setObjectName("lbPlaylist");
  lb->setUniformItemSizes(true);
  lb->show();
  return lb;
}

void TFMain::ConnectPlaylistBox() {
  connect(lbPlaylist, &QListWidget::itemClicked, this, Guarded([this] { lbPlaylistClick(); }));
  connect(lbPlaylist, &QListWidget::itemDoubleClicked, this, Guarded([this] { lbPlaylistDblClick(); }));
  lbPlaylist->installEventFilter(this);  // key-down; the 22-pixel rows are the real list's
}


// ---- dialogs, audio outputs, help and version --------------------------------

void TFMain::StartVersionCheck(const std::string& version) { vek::StartVersionCheck(this, version); }

// ---- song list ------------------------------------------------------------------

int TFMain::SelectedRow() const { return lbPlaylist ? lbPlaylist->currentRow() : -1; }

std::string FindCompanionFile(const std::string& path,
                              std::initializer_list<std::string_view> extensions) {
  for (std::string_view ext : extensions) {
    const std::string candidate = ChangeFileExt(path, ext);
    if (FileExists(candidate)) return candidate;
  }
  return {};
}

// ---- playlists, search and hints ----------------------------------------------

void TFMain::ClearPlaylistName() {}
void TFMain::ImpostaPulsantePlaylist(QPushButton*) {}
void TFMain::AttivaHintInStato() {}
void TFMain::edSearchPlChange() {}
void TFMain::edSearchPlKeyDown(QKeyEvent*) {}
void TFMain::lbPlaylistClick() {}
void TFMain::lbPlaylistDblClick() {}
void TFMain::lbPlaylistKeyDown(QKeyEvent*) {}
void TFMain::btnChooseFilesClick() {}
void TFMain::btnNewPlaylistClick() {}
void TFMain::btnOpenPlaylistClick() {}
void TFMain::btnSavePlaylistClick() {}
void TFMain::btnRemoveFromPlaylistClick() {}
void TFMain::btnAddToPlaylistClick() {}
bool TFMain::AskSaveShownTracks() { return true; }

}  // namespace vek

namespace vek {
void TFMain::PlaylistMenuPopup() {}
void TFMain::OpenSongFolderClick() {}
}  // namespace vek
