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

// ---- text windows --------------------------------------------------------------


// ---- selection and status line ------------------------------------------------

void TFMain::PreparationProgress(int) {}
void TFMain::SetStatus(const std::string& text) {
  lblPlayerStatus->setText(QString::fromStdString(text));
}
void TFMain::SetSelectedTitle(const std::string& text) {
  lblSelectedTitle->setText(QString::fromStdString(text));
  lblSelectedTitle->setToolTip(QString::fromStdString(text));
}
void TFMain::AggiornaLampeggioSf() {}
void TFMain::SfBlinkTick() {}

// ---- transport -------------------------------------------------------------------

void TFMain::PlaybackTick() {}
void TFMain::pbProgressMouseDown(QMouseEvent*) {}
void TFMain::pbProgressMouseMove(QMouseEvent*) {}
void TFMain::btnPlayClick() {}
void TFMain::btnPauseClick() {}
void TFMain::btnStopClick() {}

// ---- live changes and lyric controls ------------------------------------------

void TFMain::SetLyricsMode(int mode) {
  FLyricsMode = std::clamp(mode, 0, 2);
  QRadioButton* rb[] = {rbLyricsWord, rbLyricsPhrase, rbLyricsRoll};
  rb[FLyricsMode]->setChecked(true);
}
void TFMain::SetTranspose(int semitones) { FTranspose = semitones; }
QLabel* TFMain::EtichettaPerCasella(QCheckBox*, const std::string&) { return nullptr; }
void TFMain::btnOptionsClick() {
  // The dialog's own reading of its options; the restart of a playing song
  // with the new options is the live-changes module's.
  TFOptionsForm dialog(this);
  dialog.SetOptionsToForm(FOptions);
  const int result = dialog.exec();
  if (result != mrOk && result != mrYes) return;
  dialog.GetOptionsFromForm(FOptions);
  if (FEngine) FEngine->SetDspOptions(BuildDspOptions(FOptions));
  FProfileDirty = true;
  bool ok = true;
  if (dialog.SaveAsDefaults) {
    FSettings.Options = FOptions;
    ok = SaveSettings(FSettings);
  }
  if (!FActiveSong.empty()) {
    SaveActiveTrackProfile();
    ok = ok && !FProfileDirty;
  } else if (!dialog.SaveAsDefaults) {
    FSettings.Options = FOptions;
    ok = SaveSettings(FSettings);
  }
  if (!ok)
    SetStatus(Tr("Opzioni applicate, ma non è stato possibile salvarle"));
  else if (FActiveSong.empty() || dialog.SaveAsDefaults)
    SetStatus(Tr("Opzioni salvate come predefinite"));
  else
    SetStatus(Tr("Opzioni MIDI/KAR salvate per il brano"));
}
void TFMain::btnTransposeDownClick() {}
void TFMain::btnTransposeUpClick() {}
void TFMain::btnTransposeResetClick() {}
void TFMain::rbLyricsClick() {}
void TFMain::lblLyricsWordClick() {}
void TFMain::lblLyricsPhraseClick() {}
void TFMain::lblLyricsRollClick() {}
void TFMain::LyricsCountdownClick() {}

// ---- per-song arrangement, reverb, drum and mute controls ---------------------

void TFMain::AggiornaKeepAbilitato() {
  chkMainKeep->setEnabled(cbMainStyle->currentIndex() > 0);
  if (lblMainKeep) lblMainKeep->setEnabled(chkMainKeep->isEnabled());
}
void TFMain::FillReverbIrList() {}
void TFMain::ApplyDrumAndReverbControls() {}
void TFMain::cbMainStyleChange() {}
void TFMain::chkMainKeepChange() {}
void TFMain::chkMainRitoccoChange() {}
void TFMain::btnExportMidiClick() {}
void TFMain::cbReverbIrChange() {}
void TFMain::cbDrumKitChange() {}
void TFMain::chkDrumDryChange() {}
void TFMain::tbMuteChange(QObject*) {}
void TFMain::tbMuteMouseDown() {}
void TFMain::tbMuteMouseUp() {}
void TFMain::MuteApplyTimerTick() {}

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
