#include "app/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyleFactory>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/anchors.h"
#include "app/i18n_qt.h"
#include "app/transportrules.h"
#include "common/clock.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/qt/colour.h"
#include "common/settings.h"
#include "common/text.h"

namespace vek {

namespace {

constexpr uint32_t kHintColour = 0x00E0F4FF;
constexpr uint32_t kSearchColour = 0x003C231B;
constexpr uint32_t kSearchTextColour = 0x00F9F2F0;
constexpr int kHintDelayMs = 400;
constexpr int kHintShowMs = 8000;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Hints appear after 400 ms and hide after 8 s, application-wide.
class THintStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return kHintDelayMs;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

class THintTimeout : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::ToolTip) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->toolTip().isEmpty()) return false;
    auto* he = static_cast<QHelpEvent*>(e);
    QToolTip::showText(he->globalPos(), w->toolTip(), w, QRect(), kHintShowMs);
    return true;
  }
};

void SetColours(QWidget* w, uint32_t back, uint32_t text) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, BgrColor(back));
  p.setColor(QPalette::Text, BgrColor(text));
  w->setPalette(p);
}

}  // namespace

// ---- pure helpers ------------------------------------------------------------

int SecondaryMonitorIndex() { return SecondaryMonitorIndex(TQtScreenProvider().Monitors()); }

int FittedClientHeight(int designHeight, int workHeight, int frame, int margin) {
  return std::min(designHeight, workHeight - frame - margin);
}

int ProportionalTop(int top, int audioHeight, int designHeight, int fittedHeight, int margin) {
  // On a work area shorter than the panel's own margin the factor would turn
  // negative and throw the controls above the panel: keep them at its top.
  const int64_t factor =
      std::max<int64_t>(0, int64_t(audioHeight) - (designHeight - fittedHeight) - margin);
  const int64_t divisor = int64_t(audioHeight) - margin;
  if (divisor <= 0) return top;
  return int(RoundHalfEven(double(int64_t(top) * factor) / double(divisor)));
}

// The margins of the manager's frame as the window reads them now: the widget's
// own copy is refreshed only at the next configure from the server. A frame
// read while the manager is still building it can have negative sides; those
// count as none.
namespace {
QMargins FrameMargins(const QWindow* window) {
  const QMargins m = window->frameMargins();
  return {std::max(0, m.left()), std::max(0, m.top()), std::max(0, m.right()),
          std::max(0, m.bottom())};
}
}  // namespace

QPoint CentredFramePos(const QRect& workArea, const QSize& frame) {
  return {workArea.left() + std::max(0, (workArea.width() - frame.width()) / 2),
          workArea.top() + std::max(0, (workArea.height() - frame.height()) / 2)};
}

// ---- life cycle --------------------------------------------------------------

TFMain::TFMain(QWidget* parent) : QWidget(parent) {
  BuildLayout();
  // Centred on the primary screen.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    move(a.x() + (a.width() - width()) / 2, a.y() + (a.height() - height()) / 2);
  }
  try {
    FormCreate();
  } catch (const std::exception& e) {
    // Creation stops here; what was built stays usable and is freed normally.
    DebugLog(std::string("FormCreate: eccezione ") + e.what());
    FLoading = false;
  }
}

TFMain::~TFMain() { FormDestroy(); }

void TFMain::FormCreate() {
  RegisterDialogOwner();
  const std::string language = InitLanguage();
  ApplyQtTranslation(this, CurrentUiLang(), QtTranslationsFolder());
  ApplyQtLocale(language);
  InitAudioOutputs();
  setWindowTitle(Q("vek-player " + ProgramVersionText()));
  lblTopStatus->setText(Q(Tr("Motore audio: in attesa")));
  CreateEngines();
  CreatePlaylistControls();
  CreateMediaObjectsAndTimers();
  CreateTextWindows();
  LoadGlobalSettings();
  FLoading = true;  // every change handler stays silent while the data fill the controls
  FillControlsFromData();
  FLoading = false;
  BuildPopupMenus();
  AssignPopupMenus();
  TranslateControlTree(this);
  AttivaHintInStato();
  SyncLanguageCombo();
  SetStatus(Tr("Pronto · FluidSynth si inizializza alla riproduzione"));
  StartVersionCheck(ProgramVersionText());  // last: it may answer at once
}

// Both text windows, placed on their monitors, and the 2-second monitor
// watch that notices a monitor plugged in or out.
void TFMain::CreateTextWindows() {
  FTextWindows = new TTextWindows({this, btnMirrorMain, pnlPlaylist}, FScreens);
  FTextWindow = FTextWindows->TextWindow();
  FMirrorWindow = FTextWindows->MirrorWindow();
  tmrMonitorWatch = FTextWindows->MonitorWatch();
  FMonitorCount = FTextWindows->MonitorCount();
}

void TFMain::UpdateMirrorAvailability() { FTextWindows->UpdateMirrorAvailability(); }
void TFMain::btnMirrorClick() { FTextWindows->btnMirrorClick(); }
void TFMain::btnMirrorMainClick() { FTextWindows->btnMirrorMainClick(); }

// The engine and the media player load no library here.
void TFMain::CreateEngines() {
  FSongPaths.clear();
  FEngine = std::make_unique<TFluidSynthEngine>();
  FEngine->OnProgress = [this](int percent) {
    RunGuarded([this, percent] { PreparationProgress(percent); });
  };
  FMedia = std::make_unique<TGstPlayer>();
  // Presses made while a media song opens are kept like those made while a
  // MIDI song is prepared.
  FMedia->WhileOpening = [this] { RunGuarded([] { QApplication::processEvents(); }); };
  FMidi = std::make_unique<TFluidSynthMidiEngine>(*FEngine);
  FPlayer = std::make_unique<TGstMediaEngine>(*FMedia);
  FClockMs = [] { return MonotonicMillis(); };
}

void TFMain::CreatePlaylistControls() {
  lbPlaylist = CreatePlaylistBox();
  CreateSearchBox();
  SetAnchoredBounds(lbPlaylist, 16, 100, 548, 360, akAll);
  SetColours(lbPlaylist, kSearchColour, kSearchTextColour);
  ApplyHintSettings();
  for (QPushButton* b : {btnNewPlaylist, btnOpenPlaylist, btnSavePlaylist, btnRemoveFromPlaylist,
                         btnAddToPlaylist})
    ImpostaPulsantePlaylist(b);
  setTabOrder(btnNewPlaylist, btnOpenPlaylist);
  setTabOrder(btnOpenPlaylist, btnSavePlaylist);
  setTabOrder(btnSavePlaylist, btnRemoveFromPlaylist);
  setTabOrder(btnRemoveFromPlaylist, btnAddToPlaylist);
  setTabOrder(btnAddToPlaylist, edSearchPl);
  setTabOrder(edSearchPl, lbPlaylist);
  ConnectPlaylistBox();
  pbProgress->installEventFilter(this);  // seeking by press and drag
  pbProgress->setMouseTracking(true);
}

void TFMain::CreateMediaObjectsAndTimers() {
  FCdg = std::make_unique<TCdgDecoder>();
  FFrame = std::make_unique<QImage>();  // shared with the text windows
  const auto timer = [this](const char* name, int ms, void (TFMain::*handler)()) {
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(ms);
    connect(t, &QTimer::timeout, this, Guarded([this, handler] { (this->*handler)(); }));
    return t;
  };
  tmrPlayback = timer("tmrPlayback", 25, &TFMain::PlaybackTick);
  tmrSfBlink = timer("tmrSfBlink", 450, &TFMain::SfBlinkTick);
  tmrMuteApply = timer("tmrMuteApply", 450, &TFMain::MuteApplyTimerTick);
  tbMuteGuide->installEventFilter(this);  // press and release anywhere on the sliders
  tbMuteAccompaniment->installEventFilter(this);
}

void TFMain::LoadGlobalSettings() {
  TTrackProfile profile;
  LoadSettings(profile);
  FSettings = profile;
  FOptions = profile.Options;
  FSoundFont = profile.SoundFont;
  // The SoundFont beside the program when none is configured or found; it
  // is not saved until the user saves something.
  if (FSoundFont.empty() || !FileExists(FSoundFont)) {
    const std::string fallback = FindDataPath("FluidR3 GM.sf2");
    if (!fallback.empty() && FileExists(fallback)) {
      FSoundFont = fallback;
      FSettings.SoundFont = fallback;
    }
  }
}

void TFMain::FillControlsFromData() {
  CreateArrangementControls();
  SetDialogFilters();
  ClearPlaylistName();
  SetSelectedTitle(Tr("Nessun brano selezionato"));
  lblSelectedSubtitle->setText(Q(Tr("Scegli o trascina un file per iniziare")));
  lblFormatValue->setText(QStringLiteral("—"));
  ShowSoundFontName();
  AggiornaLampeggioSf();
  lblPlaybackPosition->setText(QStringLiteral("00:00"));
  lblDuration->setText(Q(Tr("Durata --:--")));
  pbProgress->setValue(0);
  btnPause->setEnabled(false);
  btnStop->setEnabled(false);
  SetControlsFromSettings();
}

void TFMain::CreateSearchBox() {
  edSearchPl = new QLineEdit(pnlPlaylist);
  edSearchPl->setObjectName("edSearchPl");
  edSearchPl->setText(QString());
  SetAnchoredBounds(edSearchPl, 16, 70, 548, 26, akLeftTopRight);
  SetColours(edSearchPl, kSearchColour, kSearchTextColour);
  edSearchPl->setPlaceholderText(Q(Tr("Cerca nella playlist (Invio = successivo)")));
  // Files dropped on the box join the song list like any drop on the window.
  edSearchPl->setAcceptDrops(false);
  connect(edSearchPl, &QLineEdit::textChanged, this, Guarded([this] { edSearchPlChange(); }));
  edSearchPl->installEventFilter(this);
  edSearchPl->show();
}

// At creation the per-song arrangement controls take the
// place of the import hint in pnlImport.
void TFMain::CreateArrangementControls() {
  lblImportTitle->hide();
  lblImportHint->hide();
  btnChooseFiles->hide();
  lblMainStyle->setParent(pnlImport);
  SetAnchoredBounds(lblMainStyle, 16, 19, 50, 17, akTopLeft);
  cbMainStyle->setParent(pnlImport);
  SetAnchoredBounds(cbMainStyle, 70, 14, 230, 27, akTopLeft);
  lblMainStyle->show();
  cbMainStyle->show();

  const auto box = [this](const char* name, const std::string& caption, int top) {
    auto* b = new QCheckBox(pnlImport);
    b->setObjectName(name);
    b->setFont(lblMainStyle->font());
    b->setPalette(lblMainStyle->palette());
    b->setText(Q(caption));
    SetAnchoredBounds(b, 16, top, 548, 24, akTopLeft);
    return b;
  };
  chkMainRearrange = box("chkMainRearrange",
                         Tr("Riarrangiamento (nuove batteria, basso e accordi sugli accordi "
                            "del brano)"),
                         54);
  chkMainRearrange->setChecked(FOptions.MidiRearrange);
  chkMainRearrange->hide();  // never shown

  chkMainKeep = box("chkMainKeep", Tr("Mantieni gli strumenti del brano (stile conservativo)"), 46);
  chkMainKeep->setToolTip(Q(Tr("Per MIDI gia' ben arrangiati: niente nuovi strumenti, batteria o "
                               "riarrangiamento; cambia solo un basso sintetico")));
  chkMainKeep->setChecked(FOptions.MidiKeepInstr);
  connect(chkMainKeep, &QCheckBox::toggled, this, Guarded([this] { chkMainKeepChange(); }));
  chkMainKeep->show();
  lblMainKeep = EtichettaPerCasella(chkMainKeep, chkMainKeep->text().toStdString());

  chkMainRitocco =
      box("chkMainRitocco", Tr("Ritocco (crash, rullate, passaggi del basso, risposte al canto)"), 70);
  chkMainRitocco->setToolTip(
      Q(Tr("Aggiunge piccoli tocchi: crash e rullata al cambio di sezione, nota di passaggio "
           "del basso prima del cambio d'accordo, brevi risposte strumentali nei buchi del canto")));
  chkMainRitocco->setChecked(FOptions.MidiRitocco);
  chkMainRitocco->setEnabled(true);
  connect(chkMainRitocco, &QCheckBox::toggled, this, Guarded([this] { chkMainRitoccoChange(); }));
  chkMainRitocco->show();

  lblDrumDry = EtichettaPerCasella(chkDrumDry, Tr("Senza riverbero"));
  if (lblDrumDry) {
    QPalette p = lblDrumDry->palette();
    SetTextColours(p, QPalette::WindowText, Qt::white,
                   palette().color(QPalette::Disabled, QPalette::WindowText));
    lblDrumDry->setPalette(p);
  }
  lblMainRitocco = EtichettaPerCasella(chkMainRitocco, chkMainRitocco->text().toStdString());

  btnExportMidi = new QPushButton(pnlImport);
  btnExportMidi->setObjectName("btnExportMidi");
  btnExportMidi->setAutoDefault(false);
  SetAnchoredBounds(btnExportMidi, 320, 12, 230, 30, akTopLeft);
  btnExportMidi->setText(Q(Tr("Esporta MIDI elaborato")));
  QPalette p = btnExportMidi->palette();
  p.setColor(QPalette::ButtonText, palette().color(QPalette::WindowText));
  btnExportMidi->setPalette(p);
  connect(btnExportMidi, &QPushButton::clicked, this, Guarded([this] { btnExportMidiClick(); }));
  btnExportMidi->show();

  cbMainStyle->setEnabled(true);
  cbMainStyle->setCurrentIndex(std::clamp(FOptions.MidiStyle, 0, cbMainStyle->count() - 1));
  AggiornaKeepAbilitato();
  FillReverbIrList();
  // The drum controls show the options in force from the start, as they do
  // whenever a profile is applied.
  ApplyDrumControls();
}

void TFMain::SetDialogFilters() {
  // A "desc|pattern|desc|pattern" filter as the file dialogs want it; a
  // description that already shows its pattern does not show it twice.
  const auto filters = [](const std::string& joined) {
    QStringList out;
    const QStringList parts = Q(joined).split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2) {
      QString pattern = parts[i + 1];
      pattern.replace(';', ' ');
      const QString shown = " (" + pattern + ")";
      out << (parts[i].endsWith(shown) ? parts[i] : parts[i] + shown);
    }
    return out;
  };
  // Only the dialogs built so far; the others take their filters when built.
  if (dlgMedia)
    dlgMedia->setNameFilters(filters(
        Tr("File multimediali supportati|*.mid;*.midi;*.kar;*.mp3;*.cdg;*.mp4;*.mov;*.avi|") +
        Tr("MIDI e karaoke|*.mid;*.midi;*.kar|Audio MP3|*.mp3|CD+G (con MP3)|*.cdg|") +
        Tr("Video|*.mp4;*.mov;*.avi|Tutti i file|*.*")));
  if (dlgSoundFont)
    dlgSoundFont->setNameFilters(filters(Tr("SoundFont 2 (*.sf2)|*.sf2|Tutti i file|*.*")));
  const std::string tail = "_vek_lin";
  if (dlgOpenPlaylist) {
    dlgOpenPlaylist->setNameFilters(
        filters("Playlist VEK (*" + tail + ".pli)|*" + tail + Tr(".pli|Tutti i file|*.*")));
    dlgOpenPlaylist->setDefaultSuffix("pli");
  }
}

void TFMain::ShowSoundFontName() {
  if (FSoundFont.empty())
    lblSoundFontName->setText(Q(Tr("Nessun file selezionato")));
  else if (FileExists(FSoundFont))
    lblSoundFontName->setText(Q(ExtractFileName(FSoundFont)));
  else
    lblSoundFontName->setText(Q(ExtractFileName(FSoundFont) + Tr(" (non trovato)")));
}

void TFMain::SetControlsFromSettings() {
  SetLyricsMode(lmPhrase);
  tbMuteGuide->setValue(std::clamp(FSettings.MuteGuideChannel, 0, 16));
  tbMuteAccompaniment->setValue(std::clamp(FSettings.MuteAccompanimentChannel, 0, 16));
  tbMuteChange(nullptr);
  chkLyricsCountdown->setChecked(FSettings.Countdown);
  SetLyricsMode(FSettings.LyricsMode);
  SetTranspose(0);
  SetTranspose(FSettings.Transpose);
}

void TFMain::ApplyHintSettings() {
  if (!dynamic_cast<THintStyle*>(QApplication::style()))
    QApplication::setStyle(new THintStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
  if (!qApp->findChild<QObject*>(QStringLiteral("vekHintTimeout"), Qt::FindDirectChildrenOnly)) {
    auto* timeout = new THintTimeout(qApp);
    timeout->setObjectName(QStringLiteral("vekHintTimeout"));
    qApp->installEventFilter(timeout);
  }
  QPalette tip = QToolTip::palette();
  tip.setColor(QPalette::ToolTipBase, BgrColor(kHintColour));
  tip.setColor(QPalette::ToolTipText, Qt::black);
  tip.setColor(QPalette::Window, BgrColor(kHintColour));
  tip.setColor(QPalette::WindowText, Qt::black);
  QToolTip::setPalette(tip);
}

// Qt's logical pixels already carry the monitor's scale factor (high-DPI
// scaling is on), so the design metrics apply as they are.
double TFMain::DesignScale() const { return 1.0; }

void TFMain::FormShow() {
  UpdateMirrorAvailability();
  const double s = DesignScale();
  const auto scaled = [s](int v) { return int(RoundHalfEven(v * s)); };
  const int d = scaled(kDesignHeight);
  QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!scr) return;
  const QRect work = scr->availableGeometry();
  const int frame = std::max(frameGeometry().height() - height(), scaled(40));
  const int f = FittedClientHeight(d, work.height(), frame, scaled(12));
  CentreFrameWhenFramed();
  if (height() != d || f >= d) return;
  const int a = scaled(kAudioPanelHeight), m = scaled(kAudioPanelMargin);
  for (QObject* o : pnlAudio->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow()) continue;
    w->move(w->x(), ProportionalTop(w->y(), a, d, f, m));
  }
  const int fitted = std::max(f, 1);
  setMinimumHeight(fitted);  // Qt's size limits are client sizes
  resize(width(), fitted);
  move(x(), work.top() + (work.height() - (fitted + frame)) / 2);
}

// Before the first showing is mapped the window manager has not framed the
// window yet: its frame is a guess, and a move then places the client area,
// not the frame. Once the window is exposed the manager has reported the real
// frame, and the whole frame is centred in the work area, so that the title
// bar is on the screen whatever its height. The window stays watched: the
// manager may still change the frame afterwards (FollowFrame).
void TFMain::CentreFrameWhenFramed() {
  if (FCentred || FCentrePending || !windowHandle()) return;
  FCentrePending = true;
  windowHandle()->installEventFilter(this);
}

// The client area goes where the centred frame's corner plus the manager's
// margins puts it, set as the client rectangle: move() would place the frame
// with the margins the widget copied at the last configure, which lag behind
// a frame the manager has drawn or changed since (the window then ended a
// title bar's height off centre, or above the screen).
void TFMain::CentreFrame(const QMargins& margins) {
  QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!scr) return;
  const QSize client = size();
  const QPoint corner = CentredFramePos(scr->availableGeometry(), client.grownBy(margins));
  FCentredClient = QRect(corner + QPoint(margins.left(), margins.top()), client);
  FCentredMargins = margins;
  setGeometry(FCentredClient);
}

// The manager's frame can change after the first centring: its extents may
// come after the window was first exposed, or Qt may have read them while
// the manager was still building the frame. While the window stands where
// the centring put it (its client area, or its frame when the manager kept
// the frame's corner) at the size it was given, it is centred again for the
// new frame. A window the user moved or resized stands elsewhere and stays.
void TFMain::FollowFrame() {
  const QMargins margins = FrameMargins(windowHandle());
  if (margins == FCentredMargins) return;
  const QRect client = windowHandle()->geometry();
  const bool clientKept = client == FCentredClient;
  const bool frameKept =
      client.size() == FCentredClient.size() &&
      client.marginsAdded(margins).topLeft() == FCentredClient.marginsAdded(FCentredMargins).topLeft();
  if (clientKept || frameKept) CentreFrame(margins);
}

void TFMain::FormCloseQuery(bool& canClose) { canClose = AskSaveShownTracks(); }

void TFMain::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  if (tmrPlayback) tmrPlayback->stop();
  if (FMidi) FMidi->Stop();
  FMidi.reset();
  FPlayer.reset();
  if (FEngine) FEngine->Stop();
  FMedia.reset();
  FCdg.reset();
  if (tmrMonitorWatch) tmrMonitorWatch->stop();
  delete FTextWindow;
  FTextWindow = nullptr;
  delete FMirrorWindow;
  FMirrorWindow = nullptr;
  delete FTextWindows;  // after its windows: it only held pointers to them
  FTextWindows = nullptr;
  tmrMonitorWatch = nullptr;
  KeepPendingMuteChange();
  SaveActiveTrackProfile();
  FEngine.reset();
  FFrame.reset();
  FSongPaths.clear();
  // The update check is never waited for.
}

void TFMain::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!e->spontaneous()) FormShow();
}

void TFMain::closeEvent(QCloseEvent* e) {
  // The engine is never freed inside its own Play: the window closes once
  // the preparation has returned.
  if (DeferWhilePreparing(FCloseAfterPreparation)) {
    e->ignore();
    return;
  }
  bool canClose = true;
  try {
    FormCloseQuery(canClose);
  } catch (const std::exception& ex) {
    DebugLog(std::string("FormCloseQuery: eccezione ") + ex.what());
  }
  if (canClose)
    e->accept();
  else
    e->ignore();
}

namespace {

// A release that completes a click: the left button, released over the
// widget that was pressed (the other buttons open menus or do nothing).
bool IsLeftClickOn(QObject* watched, QEvent* e) {
  const auto* me = static_cast<QMouseEvent*>(e);
  const auto* widget = qobject_cast<QWidget*>(watched);
  return me->button() == Qt::LeftButton && widget && widget->rect().contains(me->pos());
}

}  // namespace

void TFMain::keyPressEvent(QKeyEvent* e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (!enter || (e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
    QWidget::keyPressEvent(e);
    return;
  }
  // A focused button is pressed by Enter (our buttons leave it to the
  // window); any other control that let Enter through leaves it to Play.
  auto* focused = qobject_cast<QPushButton*>(focusWidget());
  QPushButton* target = focused ? focused : btnPlay;
  e->accept();
  if (target && target->isEnabled() && target->isVisible()) target->click();
}

bool TFMain::eventFilter(QObject* watched, QEvent* e) {
  try {
    const auto type = e->type();
    if (FCentrePending && watched == windowHandle() && type == QEvent::Expose &&
        windowHandle()->isExposed()) {
      FCentrePending = false;
      FCentred = true;
      CentreFrame(FrameMargins(windowHandle()));
    } else if (FCentred && watched == windowHandle() &&
               (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Expose)) {
      FollowFrame();
    }
    if (watched == pbProgress) {
      if (type == QEvent::MouseButtonPress) pbProgressMouseDown(static_cast<QMouseEvent*>(e));
      if (type == QEvent::MouseMove) pbProgressMouseMove(static_cast<QMouseEvent*>(e));
    } else if (watched == tbMuteGuide || watched == tbMuteAccompaniment) {
      const bool left = (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
                        static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
      if (left && type == QEvent::MouseButtonPress) tbMuteMouseDown();
      if (left && type == QEvent::MouseButtonRelease) tbMuteMouseUp();
    } else if (watched == edSearchPl && type == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(e);
      key->ignore();
      edSearchPlKeyDown(key);
      // A key the handler consumed (Enter: search again) goes no further,
      // neither to the edit nor, as Enter for the default button, to the window.
      if (key->isAccepted()) return true;
      key->accept();
    } else if (type == QEvent::MouseButtonRelease && IsLeftClickOn(watched, e)) {
      if (watched == lblLyricsWord) lblLyricsWordClick();
      if (watched == lblLyricsPhrase) lblLyricsPhraseClick();
      if (watched == lblLyricsRoll) lblLyricsRollClick();
      if (watched == lblLyricsCountdown) LyricsCountdownClick(watched);
      if (auto* l = qobject_cast<QLabel*>(watched); l && qobject_cast<QCheckBox*>(l->buddy()))
        lblCheckClick(watched);
    }
  } catch (const std::exception& ex) {
    DebugLog(std::string("evento: eccezione ") + ex.what());
  }
  return QWidget::eventFilter(watched, e);
}

void TFMain::RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    DebugLog(std::string("gestore: eccezione ") + e.what());
    if (lblPlayerStatus) SetStatus(e.what());
  } catch (...) {
    DebugLog("gestore: eccezione sconosciuta");
  }
}

// ---- language combo ------------------------------------------------------------

void TFMain::SyncLanguageCombo() {
  QPalette p = cbLanguage->palette();
  p.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  p.setColor(QPalette::ButtonText, palette().color(QPalette::WindowText));
  cbLanguage->setPalette(p);
  const std::string stored = ReadLanguageSetting();
  cbLanguage->setCurrentIndex(stored == "it" ? 1 : stored == "en" ? 2 : 0);
}

void TFMain::AttachLanguageHandler() {
  FLanguageConnection = connect(cbLanguage, QOverload<int>::of(&QComboBox::activated), this,
                                Guarded([this] { cbLanguageChange(); }));
}

void TFMain::RecomposeCaptions() {
  tbMuteChange(nullptr);
  lblTransposeValue->setText(Q(TransposeCaption(FTranspose)));
  ShowSoundFontName();
  for (size_t i = 0; i < FIrFiles.size(); ++i)
    cbReverbIr->setItemText(int(i) + 1, Q(IrCaption(FIrFiles[i])));
  RecomposeStatus();
  for (QLabel* l : {lblDuration, lblPlaybackPosition}) {
    std::string text = l->text().toStdString();
    text = TrComposedPiece(text, "Durata ", true);
    text = TrComposedPiece(text, " tick", false);
    l->setText(Q(text));
  }
  // The rows of missing songs carry a tail; selection and scrolling stay.
  if (size_t(lbPlaylist->Count()) != FSongPaths.size()) return;
  const int index = lbPlaylist->ItemIndex(), top = lbPlaylist->TopIndex();
  QStringList rows;
  for (size_t i = 0; i < FSongPaths.size(); ++i) {
    const std::string name = ExtractFileName(FSongPaths[i]);
    const bool tail = lbPlaylist->Item(int(i)).toStdString() != name;
    rows << Q(name + (tail ? Tr(" (non trovato)") : ""));
  }
  lbPlaylist->BeginUpdate();
  lbPlaylist->Clear();
  for (const QString& row : rows) lbPlaylist->AddItem(row);
  lbPlaylist->EndUpdate();
  lbPlaylist->SetItemIndex(index);
  lbPlaylist->SetTopIndex(top);
}

void TFMain::cbLanguageChange() {
  disconnect(FLanguageConnection);
  // The handler is attached again however this ends.
  struct Reattach {
    TFMain* w;
    ~Reattach() { w->AttachLanguageHandler(); }
  } reattach{this};
  try {
    const int item = cbLanguage->currentIndex();
    const std::string value = item == 1 ? "it" : item == 2 ? "en" : "auto";
    WriteLanguageSetting(value);
    SetUiLanguage(LanguageForSetting(value));
    ApplyQtTranslation(this, CurrentUiLang(), QtTranslationsFolder());
    ApplyQtLocale(value);
    TranslateControlTree(this);
    for (TTextDisplayForm* window : {FTextWindow, FMirrorWindow})
      if (window) window->TranslateWindow();
    // The status text a hint stands in for comes back when the mouse leaves:
    // it changes language with the captions (the combo's own hint is shown
    // while the user picks the language).
    FStatusBeforeHint = TrControlText(FStatusBeforeHint);
    FHintShown = TrControlText(FHintShown);
    SetDialogFilters();  // the file dialogs are windows of their own
    RecomposeCaptions();
    SyncLanguageCombo();
  } catch (const std::exception& e) {
    DebugLog(std::string("cbLanguageChange: eccezione ") + e.what());
  }
}

}  // namespace vek
