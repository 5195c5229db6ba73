// Song selection: the selected row becomes the active song (its profile in
// the controls) and the engine prepares it and the songs after it in the
// background. Also the one status line with its SoundFont-missing blink,
// the selected song's title and the progress of a preparation.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "app/mainwindow.h"
#include "app/transportrules.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/qt/colour.h"
#include "common/settings.h"
#include "common/text.h"

namespace vek {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kPrefetchRows = 500;
constexpr uint32_t kBlinkColour = 0x0000A5FF;  // orange

void SetFontColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

void SetBold(QLabel* label, bool bold) {
  QFont f = label->font();
  f.setBold(bold);
  label->setFont(f);
}

}  // namespace

// ---- selection -------------------------------------------------------------------

int TFMain::SelectedRow() const { return lbPlaylist ? lbPlaylist->ItemIndex() : -1; }

void TFMain::SelectionChanged() {
  // A song being prepared stays the active song until its Play returns.
  if (DeferWhilePreparing(FSelectAfterPreparation)) return;
  const int row = SelectedRow();
  if (row < 0 || row >= int(FSongPaths.size())) {
    btnRemoveFromPlaylist->setEnabled(false);
    KeepPendingMuteChange();
    SaveActiveTrackProfile();
    FActiveSong.clear();
    FSettings.Options.MidiStyle = 0;
    ApplyProfileToUI(FSettings);
    SetSelectedTitle(Tr("Nessun brano selezionato"));
    lblSelectedSubtitle->setText(Q(Tr("Scegli o trascina un file per iniziare")));
    lblFormatValue->setText(QStringLiteral("—"));
    return;
  }
  btnRemoveFromPlaylist->setEnabled(true);
  const std::string path = FSongPaths[size_t(row)];
  if (BranoInRiproduzione() && !FActiveSong.empty() && path != FActiveSong && !FActivating) {
    // The playing song goes on; the row waits for Enter or a double-click.
    const std::string name = ExtractFileName(path);
    SetStatusComposed([name] { return Tr("Invio o doppio click per riprodurre: ") + name; });
    TTrackProfile profile;
    LoadTrackProfile(profile, path, FSettings);
    QueuePreparation(path, profile, false);
    PrefetchFollowing(row);
    return;
  }
  if (path != FActiveSong) {
    ClearLyrics();
    if (FMediaPlaying) StopMedia();
    if (FMidi) FMidi->Stop();
    FEngineSong.clear();
    tmrPlayback->stop();
    btnPause->setEnabled(false);
    btnStop->setEnabled(false);
    ResetPlaybackCaptions();  // the song that played took its length with it
    KeepPendingMuteChange();
    SaveActiveTrackProfile();
    FActiveSong = path;
    TTrackProfile profile;
    LoadTrackProfile(profile, path, FSettings);
    ApplyProfileToUI(profile);
    QueuePreparation(path, profile, false);
    PrefetchFollowing(row);
  }
  SetSelectedTitle(ExtractFileName(path));
  UpdateSelectedSubtitle();
  std::string ext = ExtractFileExt(path);
  if (!ext.empty()) ext.erase(0, 1);
  lblFormatValue->setText(Q(AsciiUpper(ext)));
}

void TFMain::QueuePreparation(const std::string& path, const TTrackProfile& profile, bool append) {
  if (!FMidi || path.empty() || IsMediaFile(path) || !profile.Options.MidiOutDevice.empty())
    return;
  try {
    const std::string soundFont = profile.SoundFont.empty() ? FSoundFont : profile.SoundFont;
    const TMidiFixOptions opts = BuildMidiFixOptions(profile.Options, profile.MuteGuideChannel,
                                                     profile.MuteAccompanimentChannel);
    FMidi->QueueBalanceJob(path, soundFont, profile.Options.DrumKit, opts, append);
  } catch (const std::exception& e) {
    DebugLog(std::string("QueuePreparation: ") + e.what());  // best effort
  }
}

void TFMain::PrefetchFollowing(int row) {
  const int first = std::max(row + 1, 0);
  const int last = std::min<int64_t>(int64_t(first) + kPrefetchRows, int64_t(FSongPaths.size()));
  for (int i = first; i < last; ++i) {
    const std::string& path = FSongPaths[size_t(i)];
    if (IsMediaFile(path)) continue;  // counted, never queued
    TTrackProfile profile;
    LoadTrackProfile(profile, path, FSettings);
    QueuePreparation(path, profile, true);
  }
}

void TFMain::PreparationProgress(int percent) {
  lblPlayerStatus->setText(Q(Format(Tr("Preparazione audio... %d%%"), {percent})));
  lblPlayerStatus->repaint();
  QApplication::processEvents();
}

// ---- status line -----------------------------------------------------------------

void TFMain::SetStatus(const std::string& text) {
  FStatusComposer = nullptr;
  lblPlayerStatus->setText(Q(text));
  FStatusSoundFontMissing = StartsWith(text, Tr("SoundFont non trovato: "));
  if (FStatusSoundFontMissing) FBlinkOn = true;
  if (FStatusSoundFontMissing || FBlinkColoursSaved) ApplicaLampeggio();
}

void TFMain::SetStatusComposed(std::function<std::string()> compose) {
  const std::string text = compose();
  SetStatus(text);
  FStatusComposer = std::move(compose);
  FStatusComposed = text;
}

// Only a composed status still on show is composed again: a hint or a
// progress text standing in for it is left alone (the hint's saved status
// follows, so the status that comes back is in the new language).
void TFMain::RecomposeStatus() {
  if (!FStatusComposer) return;
  std::function<std::string()> compose = FStatusComposer;
  const std::string before = FStatusComposed, now = compose();
  if (FStatusBeforeHint == before) FStatusBeforeHint = now;
  if (lblPlayerStatus->text().toStdString() == before) SetStatus(now);
  FStatusComposer = std::move(compose);
  FStatusComposed = now;
}

void TFMain::UpdateSelectedSubtitle() {
  if (FActiveSong.empty()) return;  // the subtitle asks for a song
  const bool paused = FMediaPlaying ? FPlayer && FPlayer->IsOpen() && !FPlayer->IsPlaying()
                                    : FMidi && FMidi->IsPaused();
  const bool playing = FMediaPlaying || (FMidi && FMidi->IsPlaying());
  const std::string text = paused    ? Tr("Riproduzione in pausa")
                           : playing ? Tr("In riproduzione")
                                     : Tr("Pronto per la preparazione");
  // Called on every tick: the label is set only when its text changes.
  if (lblSelectedSubtitle->text() != Q(text)) lblSelectedSubtitle->setText(Q(text));
}

void TFMain::ResetPlaybackCaptions() {
  pbProgress->setValue(0);
  lblPlaybackPosition->setText(QStringLiteral("00:00"));
  lblDuration->setText(Q(Tr("Durata --:--")));
}

void TFMain::ApplicaLampeggio() {
  if (!tmrSfBlink) return;
  if (!FBlinkColoursSaved) {
    FStatusColour = lblPlayerStatus->palette().color(QPalette::WindowText);
    FSoundFontNameColour = lblSoundFontName->palette().color(QPalette::WindowText);
    FBlinkColoursSaved = true;
  }
  const QColor orange = BgrColor(kBlinkColour);
  SetFontColour(lblSoundFontName,
                FSoundFontMissing && FBlinkOn ? orange : FSoundFontNameColour);
  SetFontColour(lblPlayerStatus, FStatusSoundFontMissing && FBlinkOn ? orange : FStatusColour);
  SetBold(lblSoundFontName, FSoundFontMissing);
  SetBold(lblPlayerStatus, FStatusSoundFontMissing);
  const bool blink = FSoundFontMissing || FStatusSoundFontMissing;
  if (blink && !tmrSfBlink->isActive()) tmrSfBlink->start();
  if (!blink) tmrSfBlink->stop();
}

void TFMain::AggiornaLampeggioSf() {
  FSoundFontMissing = !FSoundFont.empty() && !FileExists(FSoundFont);
  FBlinkOn = true;
  ApplicaLampeggio();
}

void TFMain::SfBlinkTick() {
  FBlinkOn = !FBlinkOn;
  ApplicaLampeggio();
}

void TFMain::SetSelectedTitle(const std::string& text) {
  lblSelectedTitle->setText(Q(text));
  lblSelectedTitle->setToolTip(Q(text));
  QFont f = lblSelectedTitle->font();
  const int height = TitleFontHeight(lblSelectedTitle->width(), [&](int h) {
    QFont probe = f;
    probe.setPixelSize(h);
    return QFontMetrics(probe).horizontalAdvance(Q(text));
  });
  f.setPixelSize(height);
  lblSelectedTitle->setFont(f);
}

}  // namespace vek
