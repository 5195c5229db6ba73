// Live changes: a MIDI song is rewritten before it plays, so most changes
// of its settings restart it through the same road as Play, at the same
// tick and paused again if it was paused; a media song changes its key
// live. Also the options dialog's hand-back, the key buttons with their
// range and warning, the lyric-mode and countdown controls and the labels
// that make check-box captions clickable.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QThread>
#include <QTimer>

#include "app/mainwindow.h"
#include "app/options.h"
#include "app/popup.h"
#include "app/transportrules.h"
#include "common/clock.h"
#include "common/diagnostics.h"
#include "common/i18n.h"
#include "common/qt/colour.h"
#include "common/settings.h"
#include "midi/rangewarning.h"

namespace vek {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---- restart ---------------------------------------------------------------------

TFMain::TRestart TFMain::RestartWithChanges() {
  if (FMediaPlaying) {
    if (!FPlayer || !FPlayer->IsOpen()) {
      if (FPlayer) SetStatus(FPlayer->LastError());
      return TRestart::NotAttempted;
    }
    if (!FPlayer->SetSemitones(FTranspose)) {
      SetStatus(FPlayer->LastError());
      return TRestart::Failed;
    }
    SetStatus(Tr("Tonalità aggiornata durante la riproduzione"));
    return TRestart::Done;
  }
  if (DeferWhilePreparing(FRestartAfterPreparation)) return TRestart::NotAttempted;
  // Only the song the engine has loaded is restarted, never the row that
  // happens to be selected.
  if (!SongLoaded()) return TRestart::NotAttempted;
  const std::string song = FEngineSong;
  const bool wasPaused = FMidi->IsPaused();
  // The player's tick, not the heard one: the engine lets the output play
  // what was rendered up to it before the song goes on from there. At the
  // song's end (its last notes ringing out, or paused there) the end is
  // asked for, not its last tick, where the last chord still sounds: the
  // engine leaves the song ended there, however long it is now prepared.
  int32_t pos = FMidi->CurrentTick();
  const int32_t total = FMidi->TotalTicks();
  if (total > 0) pos = std::min(pos, total);
  pos = std::max(pos, 0);
  tmrPlayback->stop();
  // The engine starts the song at pos itself, so the seek below finds it
  // there and a second change at once reads pos again, not the beginning.
  // A paused song stays paused there, silent until Play.
  ConfigureMidiEngine(pos, wasPaused);
  KeepPressesWhilePreparing(wasPaused);
  if (!StartMidiEngine(song)) {
    btnPause->setEnabled(false);
    btnPause->setText(Q(Tr("Pausa")));
    btnStop->setEnabled(false);
    SetStatus(FMidi->LastError());
    UpdateSelectedSubtitle();
    RunDeferredAfterPreparation();
    return TRestart::Failed;
  }
  lblTopStatus->setText(Q(Tr("Motore audio: FluidSynth")));
  if (pos > 0 && !SeekWhenLoaded(pos)) {
    SetStatus(FMidi->LastError());
    pos = 0;
  }
  FLyrics.LyricCursor = -1;
  UpdateLyricsAt(pos);
  UpdatePlaybackCaptions();
  ResetTickWatch();
  CarryOutKeptPresses();
  btnPause->setEnabled(true);
  btnPause->setText(Q(Tr("Pausa")));
  btnStop->setEnabled(true);
  std::string text = Tr("Tonalità aggiornata durante la riproduzione");
  if (FMidi->IsPaused()) {
    text = Tr("Tonalità aggiornata · riproduzione in pausa");
    btnPause->setText(Q(Tr("Continua")));
  } else {
    tmrPlayback->start();
  }
  SetStatus(text);
  ShowPipelineMessages();
  RunDeferredAfterPreparation();
  return TRestart::Done;
}

// The engine has the player read the song at Play; where the library
// cannot render on demand, the player reads it in its first callback
// after Play and a seek is refused before the song's length is known. On
// FluidSynth's own audio driver the player also refuses one while an
// earlier seek (its own, at a pause) waits for the next callback. Both
// last a few milliseconds: wait for them, briefly.
bool TFMain::SeekWhenLoaded(int32_t tick) {
  constexpr int64_t kLoadWaitMs = 3000, kRetryMs = 500;
  const int64_t start = MonotonicMillis();
  while (FMidi->TotalTicks() <= 0 && FMidi->IsPlaying() && MonotonicMillis() - start < kLoadWaitMs)
    QThread::msleep(2);
  const int64_t retryEnd = MonotonicMillis() + kRetryMs;
  for (;;) {
    if (FMidi->Seek(tick)) return true;
    if (!FMidi->IsPlaying() || MonotonicMillis() >= retryEnd) return false;
    QThread::msleep(5);
  }
}

// ---- options dialog --------------------------------------------------------------

void TFMain::btnOptionsClick() {
  TFOptionsForm dialog(this);
  dialog.SetOptionsToForm(FOptions);
  const int result = dialog.exec();
  if (result != mrOk && result != mrYes) return;  // both buttons accept
  TPlayerOptions options = FOptions;
  dialog.GetOptionsFromForm(options);
  ApplyDialogOptions(options, dialog.SaveAsDefaults);
}

void TFMain::ApplyDialogOptions(const TPlayerOptions& options, bool saveAsDefaults) {
  const TSaveFailureStands saveFailure(*this);  // its own words below; no stale failure
  const TPlayerOptions old = FOptions;
  FOptions = options;
  // The dialog's defaults reset the drum kit and the dry drums: the window's
  // drum controls show what is now in force.
  ApplyDrumControls();
  const bool changed = OptionsNeedReprocess(old, FOptions);
  if (FMidi) FMidi->SetDspOptions(BuildDspOptions(FOptions));
  FProfileDirty = true;
  bool ok = true;
  if (saveAsDefaults) {
    FSettings.Options = FOptions;
    ok = SaveSettings(FSettings);
  }
  if (!FActiveSong.empty()) {
    ok = SaveActiveProfile(FActiveSong, ProfileFromUI(), FProfileDirty) != TProfileSave::Failed &&
         ok;
  } else if (!saveAsDefaults) {
    FSettings.Options = FOptions;
    ok = SaveSettings(FSettings);
  }
  if (!ok)
    SetStatus(Tr("Opzioni applicate, ma non è stato possibile salvarle"));
  else if (FActiveSong.empty() || saveAsDefaults)
    SetStatus(Tr("Opzioni salvate come predefinite"));
  else
    SetStatus(Tr("Opzioni MIDI/KAR salvate per il brano"));
  if (changed && !FMediaPlaying && !FActiveSong.empty()) {
    const TRestart r = RestartWithChanges();
    // A failed save stays the last word: the options are heard, not kept.
    const std::string text = ok ? Tr("Opzioni aggiornate durante la riproduzione")
                                : Tr("Opzioni applicate, ma non è stato possibile salvarle");
    const auto report = [this, text] { SetStatus(text); };
    if (r == TRestart::Done) report();
    ReportAfterDeferredRestart(r, report);
  }
}

// ---- transposition ---------------------------------------------------------------

void TFMain::SetTranspose(int semitones) {
  const int range = TransposeRange(FActiveSong);
  const int n = std::clamp(semitones, -range, range);
  FTranspose = n;
  btnTransposeDown->setEnabled(n > -range);
  btnTransposeUp->setEnabled(n < range);
  btnTransposeReset->setEnabled(n != 0);
  lblTransposeValue->setText(Q(TransposeCaption(n)));
  if (!FLoading) RouteChange(piTranspose);
}

void TFMain::btnTransposeDownClick() { StepTranspose(-1); }
void TFMain::btnTransposeUpClick() { StepTranspose(+1); }

void TFMain::StepTranspose(int step) {
  const TSaveFailureStands saveFailure(*this);
  SetTranspose(FTranspose + step);
  const TRestart r = RestartWithChanges();
  ReportAfterDeferredRestart(r, nullptr);  // the restart's own text tells the key
  if (r == TRestart::NotAttempted)
    SetStatusComposed([key = FTranspose] {
      return Tr("Tonalità salvata: ") + TransposeCaption(key) + Tr(" · applicata al prossimo Play");
    });
  if (r != TRestart::Failed) ShowRangeWarning();
}

void TFMain::btnTransposeResetClick() {
  const TSaveFailureStands saveFailure(*this);
  SetTranspose(0);
  const TRestart r = RestartWithChanges();
  if (r == TRestart::NotAttempted) SetStatus(Tr("Tonalità originale"));
  ReportAfterDeferredRestart(r, nullptr);
}

void TFMain::ShowRangeWarning() {
  if (!FOptions.WarnInstrumentRange || FTranspose == 0 || FActiveSong.empty() ||
      IsMediaFile(FActiveSong))
    return;
  const std::string text = RangeWarningText(FActiveSong, FTranspose);
  if (!text.empty()) SetStatus(text);
}

// ---- lyric controls --------------------------------------------------------------

void TFMain::SetLyricsMode(int mode) {
  if (FSettingLyricsMode) return;
  FSettingLyricsMode = true;
  struct Clear {
    bool& f;
    ~Clear() { f = false; }
  } clear{FSettingLyricsMode};
  FLyricsMode = std::clamp(mode, 0, 2);
  QRadioButton* rb[] = {rbLyricsWord, rbLyricsPhrase, rbLyricsRoll};
  for (int i = 0; i < 3; ++i) rb[i]->setChecked(i == FLyricsMode);
  if (mode == lmWord)
    SetStatus(Tr("Testi MIDI/KAR: parola per parola"));
  else if (mode == lmRoll)
    SetStatus(Tr("Testi MIDI/KAR: scorrimento verticale"));
  else
    SetStatus(Tr("Testi MIDI/KAR: frase per frase"));
  if (FMidi) UpdateLyricsAt(FMidi->CurrentTick());
  if (!FLoading) RouteChange(piLyricsMode);
}

void TFMain::rbLyricsClick() {
  QObject* s = sender();
  SetLyricsMode(s == rbLyricsWord ? lmWord : s == rbLyricsRoll ? lmRoll : lmPhrase);
}
void TFMain::lblLyricsWordClick() { SetLyricsMode(lmWord); }
void TFMain::lblLyricsPhraseClick() { SetLyricsMode(lmPhrase); }
void TFMain::lblLyricsRollClick() { SetLyricsMode(lmRoll); }

// The box's own change and a click on its label (which toggles the box and
// so comes back here once).
void TFMain::LyricsCountdownClick(QObject* sender) {
  if (FLoading) return;
  if (sender == lblLyricsCountdown) {
    chkLyricsCountdown->toggle();
    return;
  }
  RouteChange(piCountdown);
  if (FMidi) UpdateLyricsAt(FMidi->CurrentTick());
}

// ---- clickable labels of check boxes ---------------------------------------------

QLabel* TFMain::EtichettaPerCasella(QCheckBox* box, const std::string& caption) {
  auto* label = new QLabel(box->parentWidget());
  label->setObjectName(box->objectName().replace(0, 3, QStringLiteral("lbl")));
  label->setFont(box->font());
  // The caption dims with its box, as the box's own text would.
  QPalette p = label->palette();
  SetTextColours(p, QPalette::WindowText, lblMainStyle->palette().color(QPalette::WindowText),
                 palette().color(QPalette::Disabled, QPalette::WindowText));
  label->setPalette(p);
  label->setText(Q(caption));
  label->setToolTip(box->toolTip());
  label->setEnabled(box->isEnabled());
  label->setBuddy(box);
  label->setCursor(Qt::PointingHandCursor);
  label->setGeometry(box->x() + 24, box->y() + 3, box->width() - 24, box->height() - 3);
  label->installEventFilter(this);
  box->setText(QString());
  box->resize(22, box->height());
  box->setToolTip(QString());
  label->show();
  return label;
}

void TFMain::lblCheckClick(QObject* sender) {
  auto* label = qobject_cast<QLabel*>(sender);
  if (!label) return;
  auto* box = qobject_cast<QCheckBox*>(label->buddy());
  if (box && box->isEnabled()) box->toggle();
}

}  // namespace vek
