// The per-song controls beside the options dialog: arrangement style with
// keep-instruments and touch-up, export of the processed MIDI, impulse
// response, drum kit, dry drums and the two mute sliders. Each change is
// routed to the song's profile or the settings and, while a MIDI song
// plays, restarts it or is applied live.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QSlider>
#include <QTimer>

#include "app/i18n_qt.h"
#include "app/mainwindow.h"
#include "app/popup.h"
#include "app/transportrules.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/settings.h"
#include "common/text.h"

namespace vek {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The impulse-response files directly in folder: regular files whose
// extension, in lower case, is ".wav", sorted without regard to case.
std::vector<std::string> ListIrFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (folder.empty() || !DirectoryExists(folder)) return files;
  const QDir dir(Q(folder));
  for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    const std::string name = fi.fileName().toStdString();
    if (AsciiLower(ExtractFileExt(name)) == ".wav") files.push_back(name);
  }
  std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return QString::compare(Q(a), Q(b), Qt::CaseInsensitive) < 0;
  });
  return files;
}

// The save dialog of the export: a path, or empty when cancelled.
std::string AskExportPathDialog(QWidget* owner, const std::string& proposed) {
  QFileDialog dialog(owner, Q(Tr("Esporta MIDI elaborato")));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  FormatInDefaultLocale(&dialog);
  dialog.setNameFilter(Q(Tr("MIDI|*.mid")).replace('|', " (") + ")");
  dialog.setDefaultSuffix(QStringLiteral("mid"));
  dialog.selectFile(Q(proposed));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front().toStdString();
}

}  // namespace

bool TFMain::IsMidiSongForControls() const {
  return !FMediaPlaying && (FActiveSong.empty() || !IsMediaFile(FActiveSong));
}

// The status after a change that restarts the song: its own text when the
// restart was done, followed by what the pipeline said of the new run (the
// touch-up's report, why the rearrangement was not applied); the saved text
// when none was attempted; after a failed restart the engine's error stays.
void TFMain::ReportRestart(TRestart result, const std::string& doneText,
                           const std::string& savedText) {
  const auto done = [this, doneText] {
    SetStatus(doneText);
    ShowPipelineMessages();
  };
  if (result == TRestart::Done) done();
  if (result == TRestart::NotAttempted) SetStatus(savedText);
  ReportAfterDeferredRestart(result, done);
}

// A restart that waits for the engine's preparation says, once done, what
// the change that asked for it updated (the last such change).
void TFMain::ReportAfterDeferredRestart(TRestart result, std::function<void()> report) {
  if (result != TRestart::NotAttempted || !FRestartAfterPreparation) return;
  // The song's profile could not be saved: that stays the last word.
  if (FProfileSaveFailed) report = [this] { SetStatus(Tr("Impossibile salvare il profilo del brano")); };
  FDeferredRestartReport = std::move(report);
}

// ---- style, keep-instruments, touch-up -------------------------------------------

void TFMain::AggiornaKeepAbilitato() {
  chkMainKeep->setEnabled(cbMainStyle->currentIndex() > 0);
  if (lblMainKeep) lblMainKeep->setEnabled(chkMainKeep->isEnabled());
}

void TFMain::cbMainStyleChange() {
  AggiornaKeepAbilitato();
  const TSaveFailureStands saveFailure(*this);
  if (FLoading) return;
  // The combo reports every pick, also of the style already in force: that
  // changes nothing and must not prepare the playing song again.
  if (std::max(cbMainStyle->currentIndex(), 0) == FOptions.MidiStyle) return;
  FOptions.MidiStyle = std::max(cbMainStyle->currentIndex(), 0);
  QString text = cbMainStyle->currentText();
  text.replace(QStringLiteral("&&"), QStringLiteral("&"));
  if (text.contains(QStringLiteral("R&B"))) FOptions.TrebleBoost = true;
  RouteChange(piStyle);
  if (!IsMidiSongForControls())
    SetStatus(Tr("Lo stile riguarda solo i file MIDI/KAR"));
  else
    ReportRestart(RestartWithChanges(), Tr("Stile aggiornato durante la riproduzione"),
                  Tr("Stile salvato per il brano"));
}

void TFMain::chkMainKeepChange() {
  const TSaveFailureStands saveFailure(*this);
  if (FLoading) return;
  FOptions.MidiKeepInstr = chkMainKeep->isChecked();
  RouteChange(piKeepInstr);
  if (!IsMidiSongForControls() || FOptions.MidiStyle <= 0) return;
  ReportRestart(RestartWithChanges(), Tr("Stile aggiornato durante la riproduzione"),
                Tr("Stile salvato per il brano"));
}

void TFMain::chkMainRitoccoChange() {
  const TSaveFailureStands saveFailure(*this);
  if (FLoading) return;
  FOptions.MidiRitocco = chkMainRitocco->isChecked();
  RouteChange(piRitocco);
  if (!IsMidiSongForControls()) return;
  ReportRestart(RestartWithChanges(), Tr("Ritocco aggiornato durante la riproduzione"),
                Tr("Ritocco salvato per il brano"));
}

// ---- export ----------------------------------------------------------------------

void TFMain::btnExportMidiClick() {
  const std::string source = FMidi ? FMidi->LastProcessedPath() : LastProcessedMidiPath();
  if (source.empty() || !FileExists(source)) {
    ShowInfo(Tr("Nessun MIDI elaborato: avvia prima la riproduzione di un brano MIDI."));
    return;
  }
  // Proposed beside the song it was made from, not in the process's folder:
  // the engine keeps that folder with the copy, since the song it plays is
  // forgotten at a Stop or when a media song plays.
  std::string proposed = FMidi ? FMidi->ExportName() : ExportFileName();
  const std::string songFolder = FMidi ? FMidi->ExportFolder() : ExportSongFolder();
  if (!songFolder.empty() && DirectoryExists(songFolder))
    proposed = (EndsWith(songFolder, "/") ? songFolder : songFolder + "/") + proposed;
  const std::string target =
      FAskExportPath ? FAskExportPath(proposed) : AskExportPathDialog(this, proposed);
  if (target.empty()) return;
  const QFileInfo from(Q(source)), to(Q(target));
  const auto failed = [target] { return Tr("Impossibile salvare il MIDI elaborato: ") + target; };
  if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath()) {
    SetStatusComposed(failed);
    return;
  }
  if (!CopyMidiFile(source, target)) {  // a partial copy is deleted
    SetStatusComposed(failed);
    return;
  }
  SetStatusComposed([target] { return Tr("MIDI elaborato salvato: ") + target; });
}

// ---- impulse responses -----------------------------------------------------------

void TFMain::FillReverbIrList() {
  FIrFiles = ListIrFiles(FindDataPath("ir"));
  const bool wasLoading = FLoading;
  FLoading = true;
  cbReverbIr->clear();
  cbReverbIr->addItem(Q(Tr("Nessuno")));
  for (const std::string& f : FIrFiles) cbReverbIr->addItem(Q(IrCaption(f)));
  FLoading = wasLoading;
  SelectReverbIrItem();
}

void TFMain::SelectReverbIrItem() {
  const bool wasLoading = FLoading;
  FLoading = true;
  int row = 0;
  for (size_t i = 0; i < FIrFiles.size(); ++i)
    if (!FOptions.ReverbIr.empty() && SameTextAscii(FIrFiles[i], FOptions.ReverbIr))
      row = int(i) + 1;
  cbReverbIr->setCurrentIndex(row);
  FLoading = wasLoading;
}

// The listed file that the stored name matches, so a stored spelling that
// differs in case loads the very file the combo shows.
std::string TFMain::ReverbIrPath() const {
  if (FOptions.ReverbIr.empty()) return {};
  const std::string wanted = ExtractFileName(FOptions.ReverbIr);
  std::string name = wanted;
  for (const std::string& f : FIrFiles)
    if (SameTextAscii(f, wanted)) name = f;
  const std::string folder = const_cast<TFMain*>(this)->FindDataPath("ir");
  if (folder.empty()) return {};
  const std::string path = (EndsWith(folder, "/") ? folder : folder + "/") + name;
  return FileExists(path) ? path : std::string();
}

void TFMain::cbReverbIrChange() {
  const TSaveFailureStands saveFailure(*this);
  if (FLoading) return;
  const int row = cbReverbIr->currentIndex();
  FOptions.ReverbIr = row <= 0 || row > int(FIrFiles.size()) ? std::string() : FIrFiles[size_t(row) - 1];
  RouteChange(piReverbIr);
  if (!IsMidiSongForControls()) {
    SetStatus(Tr("Il riverbero riguarda solo i file MIDI/KAR"));
    return;
  }
  if (!FMidi) return;
  FMidi->SetIrFile(ReverbIrPath());
  if (!(FMidi->IsPlaying() || FMidi->IsPaused())) return;
  if (FOptions.ReverbIr.empty())
    SetStatus(Tr("Riverbero: nessuno"));
  else if (!FMidi->IrReverbActive())
    SetStatus(FMidi->LastError());
  else
    SetStatusComposed([file = FOptions.ReverbIr] { return Tr("Riverbero: ") + IrCaption(file); });
}

// ---- drums -----------------------------------------------------------------------

void TFMain::ApplyDrumControls() {
  const bool wasLoading = FLoading;
  FLoading = true;
  cbDrumKit->setCurrentIndex(KitRow(FOptions.DrumKit));
  chkDrumDry->setChecked(FOptions.DryDrums);
  FLoading = wasLoading;
}

void TFMain::ApplyDrumAndReverbControls() {
  SelectReverbIrItem();
  ApplyDrumControls();
}

void TFMain::cbDrumKitChange() {
  const TSaveFailureStands saveFailure(*this);
  if (FLoading) return;
  const int row = cbDrumKit->currentIndex();
  if (row < 0 || row >= int(KitPrograms.size())) return;
  FOptions.DrumKit = KitPrograms[size_t(row)];
  RouteChange(piDrumKit);
  if (!IsMidiSongForControls()) {
    SetStatus(Tr("La batteria riguarda solo i file MIDI/KAR"));
    return;
  }
  if (!FMidi) return;
  FMidi->SetDrumKit(FOptions.DrumKit);
  if (FMidi->IsPlaying() || FMidi->IsPaused())
    // The kit rows are fixed; the language switch re-captions them first.
    SetStatusComposed(
        [this, row] { return Tr("Batteria: ") + cbDrumKit->itemText(row).toStdString(); });
}

void TFMain::chkDrumDryChange() {
  const TSaveFailureStands saveFailure(*this);
  if (FLoading) return;
  FOptions.DryDrums = chkDrumDry->isChecked();
  RouteChange(piDryDrums);
  if (!IsMidiSongForControls()) {
    SetStatus(Tr("La batteria riguarda solo i file MIDI/KAR"));
    return;
  }
  const TRestart r = RestartWithChanges();
  // Whether the dry-drum synthesiser runs is known after the restart.
  const auto doneText = [this] {
    const bool dryMissing = FOptions.DryDrums && FMidi && !FMidi->DryDrumsActive();
    return dryMissing ? Tr("Batteria senza riverbero non attiva (serve il sintetizzatore "
                           "interno)")
                      : Tr("Batteria aggiornata durante la riproduzione");
  };
  ReportRestart(r, doneText(), Tr("Batteria salvata per il brano"));
  ReportAfterDeferredRestart(r, [this, doneText] { SetStatus(doneText()); });
}

// ---- mutes -----------------------------------------------------------------------

void TFMain::tbMuteChange(QObject* sender) {
  lblMuteGuide->setText(Q(MuteCaption(Tr("Muta guida"), tbMuteGuide->value())));
  lblMuteAccompaniment->setText(
      Q(MuteCaption(Tr("Muta accomp."), tbMuteAccompaniment->value())));
  if (FLoading || !sender) return;
  FMuteChangePending = true;
  if (!FMuteDragging) tmrMuteApply->start();  // (re)starts the 450 ms from zero
}

void TFMain::tbMuteMouseDown() {
  FMuteDragging = true;
  tmrMuteApply->stop();
}

void TFMain::tbMuteMouseUp() {
  FMuteDragging = false;
  tmrMuteApply->stop();
  if (FMuteChangePending) ApplicaMuteOra();
}

void TFMain::MuteApplyTimerTick() {
  tmrMuteApply->stop();
  if (FMuteChangePending && !FMuteDragging) ApplicaMuteOra();
}

// A mute step still waiting for its 450 ms when the active song changes is
// kept for the song it was made for (profile or settings), and is not
// carried over to the next song.
void TFMain::KeepPendingMuteChange() {
  if (!FMuteChangePending) return;
  tmrMuteApply->stop();
  FMuteChangePending = false;
  RouteChange(piMuteGuide);
  if (FActiveSong.empty()) RouteChange(piMuteAccompaniment);
}

void TFMain::DropPendingMuteChange() {
  tmrMuteApply->stop();
  FMuteChangePending = false;
}

void TFMain::ApplicaMuteOra() {
  const TSaveFailureStands saveFailure(*this);
  FMuteChangePending = false;
  RouteChange(piMuteGuide);
  if (FActiveSong.empty()) RouteChange(piMuteAccompaniment);
  if (!IsMidiSongForControls()) {
    SetStatus(Tr("Il mute riguarda solo i file MIDI/KAR"));
    return;
  }
  ReportRestart(RestartWithChanges(), Tr("Mute aggiornato durante la riproduzione"),
                Tr("Mute salvati per il brano"));
}

}  // namespace vek
