// The main window: owns every long-lived object of the program (engine,
// media player, CD+G decoder, frame, text windows, song list, timers) and
// the state the transport, selection and per-song controls work on.
#pragma once
#include <QImage>
#include <QMargins>
#include <QMetaObject>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/listbox.h"
#include "app/lyrics.h"
#include "app/textwindows.h"
#include "app/transportengines.h"
#include "common/playeroptions.h"
#include "common/profileroute.h"
#include "engine/cdg.h"
#include "engine/fluidsynth.h"
#include "engine/gst.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace vek {

// Design metrics of the window (pixels at 96 ppi).
constexpr int kDesignWidth = 1000;
constexpr int kDesignHeight = 764;
constexpr int kMinWidth = 1000;
constexpr int kMinHeight = 692;
constexpr int kAudioPanelHeight = 476;  // A of the height fit
constexpr int kAudioPanelMargin = 36;   // m of the height fit

// The first monitor, in the screens' order, that is not the primary one; the
// primary's number when there is no other.
int SecondaryMonitorIndex();

// The height fit of the window's first showing, all values already scaled.
// designHeight D, work-area height H, frame (window minus client height,
// at least 40), margin 12, audio panel A and m.
int FittedClientHeight(int designHeight, int workHeight, int frame, int margin);
// New top of a control of the audio panel when the client height shrinks
// from D to F: top * (A - (D - F) - m) / (A - m), rounded, with the factor
// kept at 0 or above on very short work areas.
int ProportionalTop(int top, int audioHeight, int designHeight, int fittedHeight, int margin);
// Top-left of a window frame of the given size centred in the work area; a
// frame larger than the work area keeps its title bar on it.
QPoint CentredFramePos(const QRect& workArea, const QSize& frame);

class TFMain : public QWidget {
  Q_OBJECT
 public:
  explicit TFMain(QWidget* parent = nullptr);
  ~TFMain() override;

  TFluidSynthEngine* Engine() const { return FEngine.get(); }

  // ---- life cycle --------------------------------------------------------
  void FormCreate();
  void FormShow();
  void FormCloseQuery(bool& canClose);
  void FormDestroy();
  void SyncLanguageCombo();
  void cbLanguageChange();
  // The captions the window composes from dictionary pieces and values, put
  // in the current language (TranslateControlTree leaves them alone).
  void RecomposeCaptions();

  // ---- controls of the layout (objectName = member name) -----------------
  QFrame *pnlHeader = nullptr, *pnlImport = nullptr, *pnlSelected = nullptr,
         *pnlPlaylist = nullptr, *pnlAudio = nullptr, *pnlPlayer = nullptr;
  // header
  QLabel *lblBrand = nullptr, *lblBrandTagline = nullptr, *lblStatusDot = nullptr,
         *lblTopStatus = nullptr;
  QComboBox* cbLanguage = nullptr;
  QPushButton *btnOptions = nullptr, *btnMirror = nullptr, *btnMirrorMain = nullptr;
  // import / arrangement
  QLabel *lblImportTitle = nullptr, *lblImportHint = nullptr, *lblMainStyle = nullptr;
  QPushButton* btnChooseFiles = nullptr;
  QComboBox* cbMainStyle = nullptr;
  QCheckBox *chkMainRearrange = nullptr, *chkMainKeep = nullptr, *chkMainRitocco = nullptr;
  QLabel *lblMainKeep = nullptr, *lblMainRitocco = nullptr;
  QPushButton* btnExportMidi = nullptr;
  // selected song
  QLabel *lblSelectedTitle = nullptr, *lblSelectedSubtitle = nullptr, *lblFormatTitle = nullptr,
         *lblFormatValue = nullptr;
  // playlist
  QLabel *lblPlaylistTitle = nullptr, *lblPlaylistSubtitle = nullptr;
  QPushButton *btnNewPlaylist = nullptr, *btnOpenPlaylist = nullptr, *btnSavePlaylist = nullptr,
              *btnRemoveFromPlaylist = nullptr, *btnAddToPlaylist = nullptr;
  QLineEdit* edSearchPl = nullptr;
  TVekListBox* lbPlaylist = nullptr;
  // audio
  QLabel *lblAudioSubtitle = nullptr, *lblSoundFontTitle = nullptr, *lblSoundFontName = nullptr;
  QPushButton* btnChooseSoundFont = nullptr;
  QLabel *lblMuteGuide = nullptr, *lblMuteAccompaniment = nullptr;
  QSlider *tbMuteGuide = nullptr, *tbMuteAccompaniment = nullptr;
  QLabel* lblLyricsTitle = nullptr;
  QRadioButton *rbLyricsWord = nullptr, *rbLyricsPhrase = nullptr, *rbLyricsRoll = nullptr;
  QLabel *lblLyricsWord = nullptr, *lblLyricsPhrase = nullptr, *lblLyricsRoll = nullptr;
  QCheckBox* chkLyricsCountdown = nullptr;
  QLabel* lblLyricsCountdown = nullptr;
  QLabel *lblTransposeTitle = nullptr, *lblTransposeValue = nullptr;
  QPushButton *btnTransposeDown = nullptr, *btnTransposeUp = nullptr,
              *btnTransposeReset = nullptr;
  QLabel* lblReverbIrTitle = nullptr;
  QComboBox* cbReverbIr = nullptr;
  QLabel* lblDrumKitTitle = nullptr;
  QComboBox* cbDrumKit = nullptr;
  QCheckBox* chkDrumDry = nullptr;
  QLabel* lblDrumDry = nullptr;
  // player
  QLabel *lblPlayerStatus = nullptr, *lblPlaybackPosition = nullptr, *lblDuration = nullptr;
  QProgressBar* pbProgress = nullptr;
  QPushButton *btnPlay = nullptr, *btnPause = nullptr, *btnStop = nullptr;
  // dialogs and menus
  // Null until first used; the accessors build them.
  QFileDialog *dlgMedia = nullptr, *dlgOpenPlaylist = nullptr, *dlgSoundFont = nullptr;
  QFileDialog* MediaDialog();
  QFileDialog* OpenPlaylistDialog();
  QFileDialog* SoundFontDialog();
  QMenu *pmMain = nullptr, *pmPlaylist = nullptr;
  // timers
  QTimer *tmrPlayback = nullptr, *tmrSfBlink = nullptr, *tmrMuteApply = nullptr,
         *tmrMonitorWatch = nullptr;

  // ---- fields ------------------------------------------------------------
  std::vector<std::string> FSongPaths;  // row for row with lbPlaylist
  std::string FSoundFont;
  int FLyricsMode = lmPhrase;
  bool FSettingLyricsMode = false;
  int FTranspose = 0;
  TPlayerOptions FOptions;
  TTrackProfile FSettings;
  std::string FActiveSong;
  bool FActivating = false;
  bool FLoading = false;
  bool FProfileDirty = false;
  std::string FReportShownFor;
  std::unique_ptr<TFluidSynthEngine> FEngine;
  std::unique_ptr<TGstPlayer> FMedia;
  std::unique_ptr<QImage> FFrame;
  bool FMediaPlaying = false;
  std::unique_ptr<TCdgDecoder> FCdg;
  bool FCdgMode = false;
  std::vector<std::string> FIrFiles;
  int64_t FLastSeekMs = 0;
  bool FBlinkOn = false, FSoundFontMissing = false, FStatusSoundFontMissing = false,
       FBlinkColoursSaved = false;
  QColor FSoundFontNameColour, FStatusColour;
  bool FMuteDragging = false, FMuteChangePending = false;
  TTextDisplayForm* FTextWindow = nullptr;
  TTextDisplayForm* FMirrorWindow = nullptr;
  int FMonitorCount = 0;
  TQtScreenProvider FScreens;
  TTextWindows* FTextWindows = nullptr;  // creates and places both text windows
  std::string FPlaylistFile;  // the playlist the list belongs to; empty = quick listening
  int FSkippedMp3 = 0;        // MP3 files the last folder scan left out
  // The folder of the last song added from the dialog or by a drop, where
  // the dialog opens next (the music folder until then).
  std::string FLastAddFolder;
  std::string FStatusBeforeHint, FHintShown;
  // How the status on show was composed, and what it gave last; empty when
  // the status is a plain text.
  std::function<std::string()> FStatusComposer;
  std::string FStatusComposed;

  // ---- song list and playlists (mainwindow_playlists.cpp) ----------------
  bool AddToPlaylist(const std::string& path);
  void SortPlaylist();
  void RefreshPlaylistBox(const std::string& selectPath);
  bool EnsurePlaylistName();
  bool SavePlaylist();
  bool LoadPlaylist(const std::string& file);
  void ClearPlaylist();
  void StopMidiEngineOrDefer();
  void ScanMusicFolder(const std::string& folder, int& added);
  // The parts of the button handlers after their file dialogs.
  void BuildPlaylistFromFolder(const std::string& folder);
  void OpenPlaylistFile(const std::string& file);
  void AddFilesToPlaylist(const std::vector<std::string>& files);
  void FormDropFiles(const std::vector<std::string>& files);

  // ---- song list search, menu and hints (mainwindow_songlist.cpp) --------
  void CercaInPlaylist(int start);
  std::string SelectedPath() const;
  void PlaylistMenuPopup();
  void SelectRowAtScreenPos(const QPoint& globalPos);
  void OpenSongFolderClick();
  bool BranoInRiproduzione() const;
  void HintInStatoEnter(QObject* sender);
  void HintInStatoLeave(QObject* sender);

  // ---- transport, selection, live changes, per-song controls --------------
  // (mainwindow_transport.cpp, mainwindow_selection.cpp, mainwindow_live.cpp,
  // mainwindow_controls.cpp)
  // How a live change that needs the song prepared again ended.
  enum class TRestart { NotAttempted, Done, Failed };
  TLyricState FLyrics;        // the lyrics of the song on show
  std::string FEngineSong;    // the song the MIDI engine loaded last
  // The engines as the transport sees them: adapters over FEngine and FMedia,
  // or a test's stand-ins (UseEngines). Null = no engine.
  std::unique_ptr<TMidiEngine> FMidi;
  std::unique_ptr<TMediaEngine> FPlayer;
  std::function<int64_t()> FClockMs;  // the millisecond clock of seeking and the tick
  // Asks where the processed MIDI goes (proposed name in, path out, empty = cancelled).
  std::function<std::string(const std::string&)> FAskExportPath;
  // What arrived while the engine prepared, carried out once Play returns.
  bool FStopAfterPreparation = false, FSelectAfterPreparation = false,
       FRestartAfterPreparation = false, FCloseAfterPreparation = false;
  // What the change that asked for the waiting restart says once it is done
  // (empty: the restart's own text).
  std::function<void()> FDeferredRestartReport;
  // The Pause and the seek pressed while the engine prepares the song,
  // carried out once it is ready: whether the song then stands paused (each
  // Pause turns it over, from how the song starts), and the fraction of the
  // song to seek to (below 0: none; never kept beyond a Play).
  bool FPendingPause = false;
  double FPendingSeek = -1.0;

  void UseEngines(std::unique_ptr<TMidiEngine> midi, std::unique_ptr<TMediaEngine> media);
  TMidiEngine* Midi() const { return FMidi.get(); }
  TMediaEngine* Media() const { return FPlayer.get(); }
  bool EnginePreparing() const;
  bool DeferWhilePreparing(bool& flag);
  void RunDeferredAfterPreparation();
  void KeepPressesWhilePreparing(bool startPaused);
  bool KeepPauseWhilePreparing();
  bool KeepPlayWhilePreparing();
  bool KeepSeekWhilePreparing(double fraction);
  void HoldPreparedSong();
  void DropKeptPresses();
  bool CarryOutKeptPresses();
  bool StartSelectedSongAt(double fraction);
  int SelectedRow() const;
  bool SongLoaded() const;
  bool IsMidiSongForControls() const;
  void ConfigureMidiEngine(int32_t startTick = 0, bool startPaused = false);
  bool StartMidiEngine(const std::string& path);
  void PlayMedia(const std::string& path);
  void StopMedia();
  void MediaDidNotStart(const std::string& error);
  void ShowMediaPlayingStatus();
  void UpdateMediaPlayback();
  void SeekToFraction(double fraction);
  void ShowInstrumentReport();
  void PlaceWindowsForPlay();
  void ShowVideoOrLyrics(bool video);
  void SelectionChanged();
  void QueuePreparation(const std::string& path, const TTrackProfile& profile, bool append);
  void PrefetchFollowing(int row);
  void ApplicaLampeggio();
  TRestart RestartWithChanges();
  bool SeekWhenLoaded(int32_t tick);
  void ReportRestart(TRestart result, const std::string& doneText, const std::string& savedText);
  void ReportAfterDeferredRestart(TRestart result, std::function<void()> report);
  void ShowRangeWarning();
  void StepTranspose(int step);
  void lblCheckClick(QObject* sender);
  void ApplicaMuteOra();
  void KeepPendingMuteChange();
  void DropPendingMuteChange();
  void ApplyDialogOptions(const TPlayerOptions& options, bool saveAsDefaults);
  void SelectReverbIrItem();
  std::string ReverbIrPath() const;
  void ApplyDrumControls();
  // The lyric display and the position captions (the text windows' side).
  void ShowLyricText(const std::string& text);
  void ClearLyrics();
  void UpdateLyricsAt(int32_t position);
  void UpdatePlaybackCaptions();
  void LoadSongLyrics(const std::string& path, bool media);
  void RepaintTextWindows();
  void ShowTextWindowsVideo(bool video);
  void PlaceTextWindowOnSecondary();
  void ShowDockedMirror();
  bool SingleMonitor() const;
  void ShowPipelineMessages();

  // ---- handlers and helpers of the other window modules ------------------
  // (bodies in their modules; stand-ins in mainwindow_pending.cpp)
  void RegisterDialogOwner();
  void InitAudioOutputs();
  std::string ProgramVersionText();
  std::string FindDataPath(const std::string& name);
  TVekListBox* CreatePlaylistBox();
  void ConnectPlaylistBox();
  void CreateTextWindows();
  void UpdateMirrorAvailability();
  void PreparationProgress(int percent);
  void SetStatus(const std::string& text);
  // A status composed of dictionary pieces and values: compose gives it in
  // the current language, now and again when the language changes.
  void SetStatusComposed(std::function<std::string()> compose);
  void RecomposeStatus();
  // "In riproduzione", "Riproduzione in pausa" or "Pronto per la
  // preparazione" under the active song's title, as its playback stands.
  void UpdateSelectedSubtitle();
  // Position, duration and progress back to "no song played yet".
  void ResetPlaybackCaptions();
  void SetSelectedTitle(const std::string& text);
  void AggiornaLampeggioSf();
  void SfBlinkTick();
  void PlaybackTick();
  void MuteApplyTimerTick();
  void ImpostaPulsantePlaylist(QPushButton* button);
  void AttivaHintInStato();
  void BuildPopupMenus();
  void AssignPopupMenus();
  QLabel* EtichettaPerCasella(QCheckBox* box, const std::string& caption);
  void AggiornaKeepAbilitato();
  void FillReverbIrList();
  void ClearPlaylistName();
  void SetLyricsMode(int mode);
  void SetTranspose(int semitones);
  void tbMuteChange(QObject* sender);
  void tbMuteMouseDown();
  void tbMuteMouseUp();
  void chkMainKeepChange();
  void chkMainRitoccoChange();
  void btnExportMidiClick();
  void edSearchPlChange();
  void edSearchPlKeyDown(QKeyEvent* e);
  void lbPlaylistClick();
  void lbPlaylistDblClick();
  void lbPlaylistKeyDown(QKeyEvent* e);
  void pbProgressMouseDown(QMouseEvent* e);
  void pbProgressMouseMove(QMouseEvent* e);
  void btnPlayClick();
  void btnPauseClick();
  void btnStopClick();
  void btnOptionsClick();
  void btnMirrorClick();
  void btnMirrorMainClick();
  void btnChooseSoundFontClick();
  void btnChooseFilesClick();
  void btnNewPlaylistClick();
  void btnOpenPlaylistClick();
  void btnSavePlaylistClick();
  void btnRemoveFromPlaylistClick();
  void btnAddToPlaylistClick();
  void btnTransposeDownClick();
  void btnTransposeUpClick();
  void btnTransposeResetClick();
  void rbLyricsClick();
  void lblLyricsWordClick();
  void lblLyricsPhraseClick();
  void lblLyricsRollClick();
  void LyricsCountdownClick(QObject* sender = nullptr);
  void cbMainStyleChange();
  void cbReverbIrChange();
  void cbDrumKitChange();
  void chkDrumDryChange();
  bool AskSaveShownTracks();
  void SaveActiveTrackProfile();
  TTrackProfile ProfileFromUI() const;
  void ApplyProfileToUI(const TTrackProfile& profile);
  // Routes a change of a per-song control to the song's profile or the settings.
  void RouteChange(TProfileItem item);
  // Set when the last routed change could not be saved to the song's profile.
  bool FProfileSaveFailed = false;
  // Held by a change handler: a change whose profile could not be saved ends
  // with that failure in the status line, whatever the handler said after it
  // ("saved", "updated", a warning), so the user never believes it is kept.
  class TSaveFailureStands {
   public:
    explicit TSaveFailureStands(TFMain& w) : FWindow(w) { w.FProfileSaveFailed = false; }
    ~TSaveFailureStands() {
      FWindow.ShowSaveFailure();
      FWindow.FProfileSaveFailed = false;
    }
    TSaveFailureStands(const TSaveFailureStands&) = delete;
    TSaveFailureStands& operator=(const TSaveFailureStands&) = delete;

   private:
    TFMain& FWindow;
  };
  void ShowSaveFailure();
  // The impulse-response item and the drum controls from FOptions.
  void ApplyDrumAndReverbControls();
  void StartVersionCheck(const std::string& version);

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  // Enter that no control took: Play is the window's default button.
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void BuildLayout();
  void BuildHeader();
  void BuildImport();
  void BuildSelected();
  void BuildPlaylist();
  void BuildAudio();
  void BuildPlayer();
  QFileDialog* FileDialog(QFileDialog*& dialog, const char* name, const char* title,
                          bool multiple);
  void ConnectLayoutHandlers();
  void AttachLanguageHandler();
  void ApplyHintSettings();
  void CreateEngines();
  void CreatePlaylistControls();
  void CreateMediaObjectsAndTimers();
  void LoadGlobalSettings();
  void FillControlsFromData();
  void CreateSearchBox();
  void CreateArrangementControls();
  void SetDialogFilters();
  void ShowSoundFontName();
  void SetControlsFromSettings();
  double DesignScale() const;

  // Wraps a handler for a signal so that no exception leaves the slot: the
  // reason goes to the status line and the trace log, and the window goes on.
  template <typename F>
  auto Guarded(F f) {
    return [this, f] { RunGuarded(f); };
  }
  void RunGuarded(const std::function<void()>& handler);
  void AfterListChange(const std::string& selectPath, bool sort);

  // Centres the frame once the window manager has framed the first showing,
  // and again when the manager's frame changes while the window stands where
  // it was put.
  void CentreFrameWhenFramed();
  void CentreFrame(const QMargins& margins);
  void FollowFrame();

  QMetaObject::Connection FLanguageConnection;
  bool FDestroyed = false;
  bool FCentrePending = false, FCentred = false;
  // Where the last centring put the client area, and the frame it centred.
  QRect FCentredClient;
  QMargins FCentredMargins;
};

}  // namespace vek
