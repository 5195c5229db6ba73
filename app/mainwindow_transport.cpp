// The transport: Play, Pause and Stop, the media road, the 25 ms playback
// tick that keeps captions, progress and lyrics in step (neither engine
// calls back when a song ends: the tick polls), seeking with the progress
// bar, the one-time instrument report and where the windows go at Play.
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/mainwindow.h"
#include "app/playlists.h"
#include "app/popup.h"
#include "app/transportrules.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"

namespace vek {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kDragSeekMs = 150;

}  // namespace

// ---- engines ---------------------------------------------------------------------

void TFMain::UseEngines(std::unique_ptr<TMidiEngine> midi, std::unique_ptr<TMediaEngine> media) {
  FMidi = std::move(midi);
  FPlayer = std::move(media);
}

// Play of the MIDI engine processes interface events while it prepares, and
// so does the media player while it opens a song; a handler that would
// stop, restart or replace the song then waits for it.
bool TFMain::EnginePreparing() const {
  return (FMidi && FMidi->Preparing()) || (FPlayer && FPlayer->Opening());
}

bool TFMain::DeferWhilePreparing(bool& flag) {
  if (!EnginePreparing()) return false;
  flag = true;
  HoldPreparedSong();
  DebugLog("rinviato: il motore prepara il brano");
  return true;
}

// Once the engine's Play has returned: a close first, else a stop, else the
// selection that arrived, else the live change.
void TFMain::RunDeferredAfterPreparation() {
  if (EnginePreparing()) return;
  const bool close = std::exchange(FCloseAfterPreparation, false);
  const bool stop = std::exchange(FStopAfterPreparation, false);
  const bool select = std::exchange(FSelectAfterPreparation, false);
  const bool restart = std::exchange(FRestartAfterPreparation, false);
  std::function<void()> report = std::exchange(FDeferredRestartReport, nullptr);
  if (!close && !stop && !select && !restart) return;
  QTimer::singleShot(0, this, [this, close, stop, select, restart, report] {
    RunGuarded([&] {
      if (close) {
        this->close();
        return;
      }
      if (stop) btnStopClick();
      if (select) SelectionChanged();
      if (restart && !stop && !select && RestartWithChanges() == TRestart::Done && report)
        report();
    });
  });
}

// ---- presses while the song is prepared ------------------------------------------

// Pause and Stop answer while the song is prepared (or a media song opens).
// A Pause, a Play and a seek pressed then are kept and carried out as soon
// as Play (or Open) returns; while one is kept, or a Stop waits, the MIDI
// engine starts the song paused, and a media song is opened paused anyway,
// so none of it is heard before them. A seek may come with the Play itself
// (a click on the bar while stopped).
void TFMain::KeepPressesWhilePreparing(bool startPaused) {
  FPendingPause = startPaused;
  btnPause->setEnabled(true);
  btnPause->setText(Q(startPaused ? Tr("Continua") : Tr("Pausa")));
  btnStop->setEnabled(true);
  HoldPreparedSong();
}

// Each Pause turns the last one over, as Pause and Resume would.
bool TFMain::KeepPauseWhilePreparing() {
  if (!EnginePreparing()) return false;
  FPendingPause = !FPendingPause;
  btnPause->setText(Q(FPendingPause ? Tr("Continua") : Tr("Pausa")));
  HoldPreparedSong();
  return true;
}

// The song being prepared starts by itself: Play only takes a Pause back.
bool TFMain::KeepPlayWhilePreparing() {
  if (!EnginePreparing()) return false;
  FPendingPause = false;
  btnPause->setText(Q(Tr("Pausa")));
  HoldPreparedSong();
  return true;
}

// Only the fraction is known: the song's length comes with its preparation.
bool TFMain::KeepSeekWhilePreparing(double fraction) {
  if (!EnginePreparing()) return false;
  FPendingSeek = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  HoldPreparedSong();
  return true;
}

void TFMain::HoldPreparedSong() {
  if (FMidi)
    FMidi->SetStartPaused(FPendingPause || FPendingSeek >= 0 || FStopAfterPreparation ||
                          FCloseAfterPreparation);
}

// Once Play (or a media song's Open) has returned, the song still silent.
// A Stop (or closing) that came meanwhile wins and follows; otherwise the
// seek, then the song plays or stays paused as the last Pause left it.
// False when the song could not be paused or played (the status tells).
bool TFMain::CarryOutKeptPresses() {
  const bool pause = std::exchange(FPendingPause, false);
  const double seek = std::exchange(FPendingSeek, -1.0);
  if (!SongLoaded() || FStopAfterPreparation || FCloseAfterPreparation) return true;
  if (seek >= 0) SeekToFraction(seek);
  const bool paused = FMediaPlaying ? !FPlayer->IsPlaying() : FMidi->IsPaused();
  if (pause == paused) return true;
  const bool ok = FMediaPlaying ? (pause ? FPlayer->Pause() : FPlayer->Play())
                                : (pause ? FMidi->Pause() : FMidi->Resume());
  if (!ok) SetStatus(FMediaPlaying ? FPlayer->LastError() : FMidi->LastError());
  return ok;
}

// The presses kept for a song that did not start go with it.
void TFMain::DropKeptPresses() {
  FPendingPause = false;
  FPendingSeek = -1.0;
}

// A click on the bar while stopped: the selected song starts there, silent
// until the seek is done. False when no song started.
bool TFMain::StartSelectedSongAt(double fraction) {
  FPendingSeek = fraction;
  btnPlayClick();
  FPendingSeek = -1.0;  // a Play that never prepared a song keeps nothing
  return SongLoaded();
}

bool TFMain::SongLoaded() const {
  if (FMediaPlaying) return FPlayer && FPlayer->IsOpen();
  return FMidi && !FEngineSong.empty() && (FMidi->IsPlaying() || FMidi->IsPaused());
}

// Everything the engine needs besides the song, the same for Play and for
// the Play of a restart.
void TFMain::ConfigureMidiEngine(int32_t startTick, bool startPaused) {
  TMidiPlaySettings s;
  s.StartTick = startTick;
  s.StartPaused = startPaused;
  s.IrFile = ReverbIrPath();
  s.DrumKit = FOptions.DrumKit;
  s.DryDrums = FOptions.DryDrums;
  s.DoubleMelodic = FOptions.DoubleMelodic;
  s.MidiOutDevice = FOptions.MidiOutDevice;
  s.FixOptions =
      BuildMidiFixOptions(FOptions, tbMuteGuide->value(), tbMuteAccompaniment->value());
  s.DspOptions = BuildDspOptions(FOptions);
  FMidi->Configure(s);
  if (FOptions.ChannelBalance && FOptions.MidiOutDevice.empty()) {
    SetStatus(Tr("Preparazione audio..."));
    lblPlayerStatus->repaint();
  }
}

bool TFMain::StartMidiEngine(const std::string& path) {
  FEngineSong.clear();
  const bool ok = FMidi->Play(path, FSoundFont, FTranspose, FOptions.Reverb, FOptions.Chorus);
  if (ok)
    FEngineSong = path;
  else
    DropKeptPresses();
  return ok;
}

// What the pipeline left to say (why the rearrangement was not applied,
// what the touch-up did) follows the playing text on the status line.
void TFMain::ShowPipelineMessages() {
  std::string text = lblPlayerStatus->text().toStdString();
  for (const std::string& m : {RearrangeMessage(), RitoccoMessage()})
    if (!m.empty()) text += " · " + m;
  SetStatus(text);
}

// ---- Play, Pause, Stop -----------------------------------------------------------

void TFMain::btnPlayClick() {
  if (KeepPlayWhilePreparing()) return;
  const int row = SelectedRow();
  if (row < 0 || row >= int(FSongPaths.size())) {
    SetStatus(Tr("Aggiungi o seleziona prima un brano"));
    return;
  }
  std::string path = FSongPaths[size_t(row)];
  // The song that plays is always the active song, so the controls, the
  // profile and any later live change belong to it.
  if (path != FActiveSong) {
    FActivating = true;
    struct Reset {
      bool& f;
      ~Reset() { f = false; }
    } reset{FActivating};
    SelectionChanged();
    path = FActiveSong;
    if (path.empty()) return;
  }
  if (IsMediaFile(path)) {
    SaveActiveTrackProfile();
    PlayMedia(path);
    return;
  }
  StopMedia();
  if (!IsMidiFile(path)) {
    SetStatus(Tr("Formato non supportato"));
    return;
  }
  if (!FMidi) return;
  DebugLog("btnPlay: prima SaveActiveTrackProfile");
  SaveActiveTrackProfile();
  DebugLog("btnPlay: prima LoadMidiLyrics");
  LoadSongLyrics(path, false);
  DebugLog("btnPlay: dopo LoadMidiLyrics");
  ConfigureMidiEngine();
  KeepPressesWhilePreparing(false);
  const bool ok = StartMidiEngine(path);
  if (ok) {
    DebugLog("btnPlay: Play eseguito");
    CarryOutKeptPresses();
    const bool paused = FMidi->IsPaused();
    PlaceWindowsForPlay();
    ResetTickWatch();
    lblTopStatus->setText(Q(Tr("Motore audio: FluidSynth")));
    UpdatePlaybackCaptions();
    tmrPlayback->start();
    DebugLog("btnPlay: dopo timer on");
    btnPause->setEnabled(true);
    btnPause->setText(Q(paused ? Tr("Continua") : Tr("Pausa")));
    btnStop->setEnabled(true);
    SetStatus(paused ? Tr("Riproduzione in pausa") : Tr("Riproduzione MIDI/KAR con FluidSynth"));
    ShowRangeWarning();
    DebugLog("btnPlay: dopo ShowRangeWarning");
    ShowPipelineMessages();
  } else {
    // The tick must not overwrite the engine's error with "finished".
    tmrPlayback->stop();
    btnPause->setEnabled(false);
    btnPause->setText(Q(Tr("Pausa")));
    btnStop->setEnabled(false);
    SetStatus(FMidi->LastError());
  }
  UpdateSelectedSubtitle();
  RunDeferredAfterPreparation();
}

void TFMain::btnPauseClick() {
  if (KeepPauseWhilePreparing()) return;
  if (FMediaPlaying && FPlayer) {
    if (FPlayer->IsPlaying()) {
      if (FPlayer->Pause()) {
        btnPause->setText(Q(Tr("Continua")));
        SetStatus(Tr("Riproduzione in pausa"));
      } else {
        SetStatus(FPlayer->LastError());
      }
    } else if (FPlayer->Play()) {
      btnPause->setText(Q(Tr("Pausa")));
      ShowMediaPlayingStatus();
    } else {
      SetStatus(FPlayer->LastError());
    }
    UpdateSelectedSubtitle();
    return;
  }
  if (!FMidi) return;
  if (FMidi->IsPaused()) {
    if (FMidi->Resume()) {
      btnPause->setText(Q(Tr("Pausa")));
      tmrPlayback->start();
      ResetTickWatch();
      SetStatus(Tr("Riproduzione MIDI/KAR con FluidSynth"));
    } else {
      SetStatus(FMidi->LastError());
    }
  } else if (FMidi->Pause()) {
    btnPause->setText(Q(Tr("Continua")));
    SetStatus(Tr("Riproduzione in pausa"));
  } else {
    SetStatus(FMidi->LastError());
  }
  UpdateSelectedSubtitle();
}

void TFMain::btnStopClick() {
  if (DeferWhilePreparing(FStopAfterPreparation)) return;
  DebugLog("btnStop: inizio");
  if (FMediaPlaying) StopMedia();
  DebugLog("btnStop: prima timer off");
  tmrPlayback->stop();
  DebugLog("btnStop: dopo timer off");
  if (FMidi) FMidi->Stop();
  FEngineSong.clear();
  DebugLog("btnStop: dopo Stop");
  ShowLyricText("");
  FLyrics.LyricCursor = -1;
  pbProgress->setValue(0);
  lblPlaybackPosition->setText(QStringLiteral("00:00"));
  btnPause->setEnabled(false);
  btnPause->setText(Q(Tr("Pausa")));
  btnStop->setEnabled(false);
  lblTopStatus->setText(Q(Tr("Motore audio: in attesa")));
  SetStatus(Tr("Riproduzione arrestata"));
  UpdateSelectedSubtitle();
  if (FMirrorWindow && FMirrorWindow->isVisible()) FMirrorWindow->hide();
}

// ---- the media road --------------------------------------------------------------

void TFMain::PlayMedia(const std::string& path) {
  if (!FPlayer) return;
  if (FMidi && !EnginePreparing()) FMidi->Stop();
  FEngineSong.clear();
  // The song before goes with its tick: nothing answers for the new one
  // until it is open.
  FMediaPlaying = false;
  tmrPlayback->stop();
  FPlayer->Close();
  FCdgMode = false;
  *FFrame = QImage();
  std::string played = path;
  const bool cdg = AsciiLower(ExtractFileExt(path)) == ".cdg";
  if (cdg) {
    played = FindCompanionFile(path, {".mp3", ".wav", ".ogg", ".flac", ".m4a"});
    if (played.empty()) {
      MediaDidNotStart(Tr("Audio del CDG non trovato (stesso nome, ad esempio .mp3)"));
      return;
    }
    if (!FCdg->LoadFromFile(path)) {
      MediaDidNotStart(Tr("File CDG non valido"));
      return;
    }
  }
  // The song opens paused (prerolled); what is pressed meanwhile is kept
  // and carried out before any of it is heard.
  KeepPressesWhilePreparing(false);
  if (!FPlayer->Open(played)) {
    DropKeptPresses();
    MediaDidNotStart(FPlayer->LastError());
    RunDeferredAfterPreparation();
    return;
  }
  if (FTranspose < -3 || FTranspose > 3) SetTranspose(std::clamp(FTranspose, -3, 3));
  FPlayer->SetSemitones(FTranspose);
  FMediaPlaying = true;
  lblTopStatus->setText(Q(Tr("Motore audio: GStreamer")));
  FCdgMode = cdg;
  if (FCdgMode) FCdg->Rewind();
  if (AsciiLower(ExtractFileExt(played)) == ".mp3") {
    LoadSongLyrics(played, true);
  } else {
    ClearLyrics();
  }
  ShowVideoOrLyrics(FCdgMode || AsciiLower(ExtractFileExt(played)) != ".mp3");
  // Always set: a duration the player cannot tell shows 00:00, never the
  // duration of the song before.
  const double d = FPlayer->DurationSeconds();
  const double known = std::isfinite(d) && d > 0 ? d : 0.0;
  lblDuration->setText(Q(Tr("Durata ") + FormatMmSs(RoundHalfEven(known * 1000.0))));
  // The song plays here, unless a Pause or a Stop came while it opened.
  if (!CarryOutKeptPresses()) {
    MediaDidNotStart(FPlayer->LastError());
    RunDeferredAfterPreparation();
    return;
  }
  const bool paused = !FPlayer->IsPlaying();
  btnPause->setEnabled(true);
  btnPause->setText(Q(paused ? Tr("Continua") : Tr("Pausa")));
  btnStop->setEnabled(true);
  tmrPlayback->start();
  if (paused)
    SetStatus(Tr("Riproduzione in pausa"));
  else
    ShowMediaPlayingStatus();
  UpdateSelectedSubtitle();
  RunDeferredAfterPreparation();
}

// Nothing plays: the controls at rest and the reason on the status line.
void TFMain::MediaDidNotStart(const std::string& error) {
  StopMedia();
  SetStatus(error);
}

void TFMain::ShowMediaPlayingStatus() {
  const int key = FTranspose;
  SetStatusComposed(
      [key] { return Tr("Riproduzione con GStreamer · tonalità ") + TransposeCaption(key); });
}

void TFMain::StopMedia() {
  tmrPlayback->stop();
  FMediaPlaying = false;
  FCdgMode = false;
  if (FPlayer) FPlayer->Close();
  ShowTextWindowsVideo(false);
  if (FFrame) *FFrame = QImage();
  btnPause->setEnabled(false);
  btnPause->setText(Q(Tr("Pausa")));
  btnStop->setEnabled(false);
  pbProgress->setValue(0);
  lblPlaybackPosition->setText(QStringLiteral("00:00"));
  UpdateSelectedSubtitle();
}

void TFMain::UpdateMediaPlayback() {
  if (!FPlayer || !FPlayer->IsOpen()) {
    StopMedia();
    return;
  }
  const auto finite = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
  const double duration = finite(FPlayer->DurationSeconds());
  const double position = finite(FPlayer->PositionSeconds());
  if (FCdgMode) {
    FCdg->AdvanceTo(position);
    if (FCdg->ScreenChanged() && FCdg->RenderTo(*FFrame)) RepaintTextWindows();
  } else if (FPlayer->GrabVideoFrame(*FFrame)) {
    RepaintTextWindows();
  }
  lblPlaybackPosition->setText(Q(FormatMmSs(RoundHalfEven(position * 1000.0))));
  if (duration > 0) {
    lblDuration->setText(Q(Tr("Durata ") + FormatMmSs(RoundHalfEven(duration * 1000.0))));
    pbProgress->setValue(MediaProgress(position, duration));
  }
  if (!FLyrics.LyricEvents.empty())
    UpdateLyricsAt(int32_t(std::min<int64_t>(RoundHalfEven(position * 1000.0), INT32_MAX)));
  switch (FPlayer->PollBus()) {
    case geEndOfStream:
      StopMedia();
      SetStatus(Tr("Riproduzione terminata"));
      break;
    case geError:
      SetStatus(FPlayer->LastError());
      StopMedia();
      break;
    case geNone:
      break;
  }
}

// ---- the tick --------------------------------------------------------------------

void TFMain::PlaybackTick() {
  if (EnginePreparing()) return;
  if (FMediaPlaying) {
    UpdateMediaPlayback();
    UpdateSelectedSubtitle();
    return;
  }
  if (!FMidi) return;
  if (FReportShownFor != FActiveSong && FMidi->DoublingActive() &&
      int64_t(FMidi->CurrentTick()) > 2 * int64_t(FMidi->Division()))
    ShowInstrumentReport();
  const int64_t start = FClockMs();
  DebugLogEvery("Timer: prima UpdatePlaybackCaptions", 1);
  UpdatePlaybackCaptions();
  DebugLogEvery("Timer: prima UpdateLyrics", 1);
  UpdateLyricsAt(FMidi->HeardTick());
  DebugLogEvery("Timer: dopo UpdateLyrics", 1);
  const int64_t guiMs = FClockMs() - start;
  const bool paused = FMidi->IsPaused();
  StutterTickAt(uint64_t(FClockMs()), FMidi->CurrentTick(), FMidi->TotalTicks(),
                FMidi->Division(), paused, guiMs, FMidi->Bpm());
  if (paused) {
    SetStatus(Tr("Riproduzione in pausa"));
  } else if (!FMidi->IsPlaying()) {
    tmrPlayback->stop();
    btnPause->setEnabled(false);
    btnStop->setEnabled(false);
    btnPause->setText(Q(Tr("Pausa")));
    SetStatus(Tr("Riproduzione terminata"));
  }
  UpdateSelectedSubtitle();
}

void TFMain::ShowInstrumentReport() {
  FReportShownFor = FActiveSong;
  const std::string report = FMidi ? FMidi->DoublingReport() : std::string();
  if (!report.empty())
    ShowDialog(Tr("vek-player · come intervengo sugli strumenti"), report, mtInformation, {mbOK});
}

// ---- seeking ---------------------------------------------------------------------

void TFMain::SeekToFraction(double fraction) {
  if (KeepSeekWhilePreparing(fraction)) return;
  const double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  const int row = SelectedRow();
  if (!FMediaPlaying && FMidi && row >= 0 && !FMidi->IsPlaying() && !FMidi->IsPaused() &&
      StartSelectedSongAt(f))
    return;
  if (FMediaPlaying && FPlayer) {
    const double d = FPlayer->DurationSeconds();
    if (!(d > 0)) return;
    if (FPlayer->SeekSeconds(f * d)) {
      pbProgress->setValue(int(RoundHalfEven(f * 1000.0)));
      lblPlaybackPosition->setText(Q(FormatMmSs(RoundHalfEven(f * d * 1000.0))));
    } else {
      SetStatus(FPlayer->LastError());
    }
    return;
  }
  if (!FMidi || !(FMidi->IsPlaying() || FMidi->IsPaused())) return;
  const int32_t total = FMidi->TotalTicks();
  if (total <= 0) return;
  const int32_t tick = SeekTick(total, f);
  if (SkipRequested('S') || SeekWhenLoaded(tick)) {
    FLyrics.LyricCursor = -1;
    DebugLog("SeekToFraction: prima UpdateLyrics");
    UpdateLyricsAt(tick);
    DebugLog("SeekToFraction: dopo UpdateLyrics");
    UpdatePlaybackCaptions();
    ResetTickWatch();
    DebugLog("SeekToFraction: fine");
  } else {
    SetStatus(FMidi->LastError());
  }
}

void TFMain::pbProgressMouseDown(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || pbProgress->width() <= 0) return;
  DebugLog("pbProgress: MouseDown");
  FLastSeekMs = FClockMs();
  SeekToFraction(double(e->pos().x()) / pbProgress->width());
  DebugLog("pbProgress: MouseDown fine");
}

void TFMain::pbProgressMouseMove(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton) || pbProgress->width() <= 0) return;
  const int64_t now = FClockMs();
  if (now - FLastSeekMs < kDragSeekMs) return;
  DebugLog("pbProgress: MouseMove seek");
  FLastSeekMs = now;
  SeekToFraction(double(e->pos().x()) / pbProgress->width());
  DebugLog("pbProgress: MouseMove fine");
}

// ---- windows at Play -------------------------------------------------------------

void TFMain::PlaceWindowsForPlay() {
  UpdateMirrorAvailability();
  if (SingleMonitor()) {
    ShowDockedMirror();
    return;
  }
  if (!FTextWindow || FTextWindow->isVisible()) return;
  if (windowState() == Qt::WindowNoState) {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s) {
      const QRect work = s->availableGeometry();
      const int w = frameGeometry().width();
      move(std::max(work.left(), work.left() + work.width() - w - 8), work.top() + 8);
    }
  }
  PlaceTextWindowOnSecondary();
}

void TFMain::ShowVideoOrLyrics(bool video) {
  if (video || !FLyrics.LyricEvents.empty()) PlaceWindowsForPlay();
  ShowTextWindowsVideo(video);
}

}  // namespace vek
