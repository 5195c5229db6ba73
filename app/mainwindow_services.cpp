// The main window's use of the shared services: dialogs, audio outputs,
// version, data files, popup menus, and moving a profile between the
// controls and its record.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QSlider>
#include <algorithm>

#include "app/helpmenus.h"
#include "app/helputils.h"
#include "app/mainwindow.h"
#include "app/popup.h"
#include "app/update.h"
#include "common/audioout.h"
#include "common/i18n.h"
#include "common/settings.h"

namespace vek {

void TFMain::RegisterDialogOwner() { SetDialogOwner(this); }

void TFMain::InitAudioOutputs() {
  // The vek:: prefix is needed here and in the forwarders below: inside the member the bare name
  // would find the member itself, not the free function.
  vek::InitAudioOutputs();
  InstallAudioOutputWarningDialog();
}

std::string TFMain::ProgramVersionText() { return vek::ProgramVersionText(); }

void TFMain::StartVersionCheck(const std::string& version) { vek::StartVersionCheck(this, version); }

std::string TFMain::FindDataPath(const std::string& name) { return vek::FindDataPath(name); }

void TFMain::BuildPopupMenus() {
  TPlaylistMenuHandlers handlers;
  // The handlers capture this and run long after this method has returned, so the window must
  // outlive the menus that hold them.
  handlers.PlaylistMenuPopup = [this] { RunGuarded([this] { PlaylistMenuPopup(); }); };
  handlers.OpenSongFolderClick = [this] { RunGuarded([this] { OpenSongFolderClick(); }); };
  const TMainMenus menus = BuildMainMenus(this, lbPlaylist, handlers);
  pmMain = menus.pmMain;
  pmPlaylist = menus.pmPlaylist;
}

// BuildMainMenus already gave every control its menu.
void TFMain::AssignPopupMenus() {}

// Builds the record from two sources: the mute channels and the countdown come from their
// controls, the rest from the members that mirror the controls. A change to a mirrored control
// must therefore reach its member before this is called.
TTrackProfile TFMain::ProfileFromUI() const {
  TTrackProfile p;
  p.SoundFont = FSoundFont;
  p.Transpose = FTranspose;
  p.MuteGuideChannel = tbMuteGuide->value();
  p.MuteAccompanimentChannel = tbMuteAccompaniment->value();
  p.LyricsMode = FLyricsMode;
  p.Countdown = chkLyricsCountdown->isChecked();
  p.Options = FOptions;
  return p;
}

// FLoading is true while the controls are set, as setting them can fire their change signals. The
// earlier value is put back, not false, so a call made during another load does not end that
// load's state, and the catch restores it on an exception too.
void TFMain::ApplyProfileToUI(const TTrackProfile& profile) {
  const bool wasLoading = FLoading;
  FLoading = true;
  try {
    FOptions = profile.Options;
    // A stored style beyond the list shows the last entry: with 8 entries, 12 becomes index 7.
    // AggiornaKeepAbilitato must follow, since it reads the index just set.
    cbMainStyle->setCurrentIndex(std::clamp(FOptions.MidiStyle, 0, cbMainStyle->count() - 1));
    AggiornaKeepAbilitato();
    chkMainRearrange->setChecked(FOptions.MidiRearrange);
    chkMainKeep->setChecked(FOptions.MidiKeepInstr);
    chkMainRitocco->setChecked(FOptions.MidiRitocco);
    ApplyDrumAndReverbControls();
    // Set before the next two calls, as the blink check tests whether this very file exists.
    FSoundFont = ProfileSoundFont(profile);
    ShowSoundFontName();
    AggiornaLampeggioSf();
    tbMuteGuide->setValue(std::clamp(profile.MuteGuideChannel, 0, 16));
    tbMuteAccompaniment->setValue(std::clamp(profile.MuteAccompanimentChannel, 0, 16));
    tbMuteChange(nullptr);
    chkLyricsCountdown->setChecked(profile.Countdown);
    SetLyricsMode(profile.LyricsMode);
    SetTranspose(profile.Transpose);
  } catch (...) {
    FLoading = wasLoading;
    throw;
  }
  FLoading = wasLoading;
  // Reached only when the whole profile was applied; the controls now match it, so there is
  // nothing to save.
  FProfileDirty = false;
}

void TFMain::SaveActiveTrackProfile() {
  if (SaveActiveProfile(FActiveSong, ProfileFromUI(), FProfileDirty) == TProfileSave::Failed)
    SetStatus(Tr("Impossibile salvare il profilo del brano"));
}

void TFMain::RouteChange(TProfileItem item) {
  // The failure is remembered only with an active song, so that ShowSaveFailure can put the
  // message back later.
  FProfileSaveFailed =
      RouteProfileChange(item, ProfileFromUI(), FActiveSong, FProfileDirty, FSettings) ==
          TProfileSave::Failed &&
      !FActiveSong.empty();
  if (FProfileSaveFailed) SetStatus(Tr("Impossibile salvare il profilo del brano"));
}

void TFMain::ShowSaveFailure() {
  if (FProfileSaveFailed) SetStatus(Tr("Impossibile salvare il profilo del brano"));
}

// A new SoundFont is kept in the settings at once and, with an active song,
// in its profile too; it takes effect at the next play.
void TFMain::btnChooseSoundFontClick() {
  QFileDialog* dialog = SoundFontDialog();
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return;
  FSoundFont = dialog->selectedFiles().first().toStdString();
  ShowSoundFontName();
  AggiornaLampeggioSf();
  FProfileDirty = true;
  const bool saved =
      RouteSoundFontChange(FSoundFont, ProfileFromUI(), FActiveSong, FProfileDirty, FSettings);
  // Without an active song the settings alone decide. With one, a still raised FProfileDirty means
  // that its profile was not written.
  if (saved && (FActiveSong.empty() || !FProfileDirty))
    SetStatus(Tr("SoundFont salvato · motore audio da collegare"));
  else
    SetStatus(Tr("SoundFont selezionato, ma non è stato possibile salvare tutte le impostazioni"));
}

}  // namespace vek
