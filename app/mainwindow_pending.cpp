// Stand-ins for what the window's other modules provide (transport,
// selection and status line, live changes, per-song controls). Each keeps
// the window working in its plainest form; a module that lands replaces its
// functions here one for one.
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

// ---- dialogs, audio outputs, help and version --------------------------------

void TFMain::StartVersionCheck(const std::string& version) { vek::StartVersionCheck(this, version); }

// ---- selection and status line ------------------------------------------------

void TFMain::PreparationProgress(int) {}
void TFMain::SetStatus(const std::string& text) {
  lblPlayerStatus->setText(QString::fromStdString(text));
}
// The plainest selection: the row's song becomes the active song.
void TFMain::SelectionChanged() {
  const std::string path = SelectedPath();
  btnRemoveFromPlaylist->setEnabled(!path.empty());
  FActiveSong = path;
  SetSelectedTitle(path.empty() ? Tr("Nessun brano selezionato") : ExtractFileName(path));
}
void TFMain::PrefetchFollowing(int) {}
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
void TFMain::StopMedia() {
  if (FMedia) FMedia->Close();
  FMediaPlaying = false;
}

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

}  // namespace vek
