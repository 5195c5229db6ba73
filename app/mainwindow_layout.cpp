// The window's layout: six panels and their controls at their design
// bounds, with anchors, colours and fonts. There is no layout file; the
// captions are the Italian design texts, re-captioned by the language walk.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "app/anchors.h"
#include "app/i18n_qt.h"
#include "app/mainwindow.h"
#include "common/qt/colour.h"

namespace vek {

namespace {

// Colours are written with blue in the highest of the three used bytes and red in the lowest, the
// order BgrColor takes them in: 0x002C1510 is blue 0x2C, green 0x15, red 0x10, a dark navy. A
// value copied from a web colour needs its outer bytes swapped first.
constexpr uint32_t kWindowColour = 0x002C1510;
constexpr uint32_t kPanelColour = 0x00452920;
constexpr uint32_t kImportColour = 0x004A1422;
constexpr uint32_t kTextColour = 0x00F5F5F5;
constexpr uint32_t kFieldColour = 0x00603F2E;  // check and radio indicators, popups
constexpr uint32_t kFieldTextColour = 0x00F9F2F0;
constexpr uint32_t kButtonColour = 0x005A3A2C;
constexpr uint32_t kAccentColour = 0x00D08A3A;
constexpr uint32_t kMutedTextColour = 0x00C8B4A8;
constexpr uint32_t kDisabledTextColour = 0x00806A60;
constexpr uint32_t kDotColour = 0x0066CC66;

// The literals carry characters such as à, ● and — as UTF-8 bytes, so this file has to stay saved
// as UTF-8. Read as Latin-1, the à of "Tonalità" would turn into two characters.
QString Design(const char* utf8) { return QString::fromUtf8(utf8); }

// The parent owns the widget and deletes it, so the members hold plain pointers. The three-letter
// prefix of a name matters: EtichettaPerCasella replaces the first three characters of a box's
// name with "lbl", so chkDrumDry gives lblDrumDry.
template <typename T>
T* Make(QWidget* parent, const char* name) {
  auto* w = new T(parent);
  w->setObjectName(name);
  return w;
}

// Sized in pixels, not points, because the bounds are pixels too: a point size would grow with the
// screen's logical DPI and push captions out of their fixed rectangles.
QFont PixelFont(int px, bool bold = false) {
  QFont f(QStringLiteral("Segoe UI"));
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

// Sets the three roles because labels draw with WindowText, entry fields with Text and buttons
// with ButtonText. Without a colour group, setColor writes the disabled group as well, so a widget
// coloured here no longer dims when it is disabled.
void SetTextColour(QWidget* w, uint32_t bgr) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, BgrColor(bgr));
  p.setColor(QPalette::Text, BgrColor(bgr));
  p.setColor(QPalette::ButtonText, BgrColor(bgr));
  w->setPalette(p);
}

QFrame* MakePanel(QWidget* parent, const char* name, QRect r, unsigned anchors, uint32_t colour) {
  auto* p = Make<QFrame>(parent, name);
  p->setFrameShape(QFrame::NoFrame);
  // A frameless QFrame paints no background of its own; without this the window's colour would
  // show through and the panel's colour would be lost.
  p->setAutoFillBackground(true);
  QPalette pal = p->palette();
  pal.setColor(QPalette::Window, BgrColor(colour));
  p->setPalette(pal);
  SetAnchoredBounds(p, r, anchors);
  return p;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect r,
                  unsigned anchors = akTopLeft) {
  auto* l = Make<QLabel>(parent, name);
  l->setText(Design(text));
  // Left on automatic, QLabel would take a text that looks like HTML for markup; song titles and
  // error messages are to appear as written.
  l->setTextFormat(Qt::PlainText);
  SetAnchoredBounds(l, r, anchors);
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect r,
                        unsigned anchors = akTopLeft) {
  auto* b = Make<QPushButton>(parent, name);
  b->setText(Design(text));
  // In a Qt dialog an auto-default button takes the Enter key while it has the focus. With this
  // off for the buttons made here, Enter stays with the one marked as default in BuildPlayer.
  b->setAutoDefault(false);
  SetAnchoredBounds(b, r, anchors);
  return b;
}

// The items must not be empty, or index 0 would select nothing. The caption order fixes each
// entry's index, so inserting one in the middle shifts the indexes after it.
QComboBox* MakeCombo(QWidget* parent, const char* name, std::initializer_list<const char*> items,
                     QRect r, unsigned anchors = akTopLeft) {
  auto* c = Make<QComboBox>(parent, name);
  for (const char* i : items) c->addItem(Design(i));
  c->setCurrentIndex(0);
  SetAnchoredBounds(c, r, anchors);
  return c;
}

// Serves both radio buttons and check boxes, which share setText through their common Qt base
// class. An empty caption leaves just the indicator, for the callers that put a separate label
// beside it.
template <typename T>
T* MakeBox(QWidget* parent, const char* name, const char* text, QRect r) {
  auto* b = Make<T>(parent, name);
  b->setText(Design(text));
  SetAnchoredBounds(b, r, akTopLeft);
  return b;
}

// Gives 17 positions. A new slider stands at 0, which agrees with the "nessuno" (none) that both
// mute captions start with, so no value is set here.
QSlider* MakeMuteSlider(QWidget* parent, const char* name, QRect r) {
  auto* s = Make<QSlider>(parent, name);
  s->setOrientation(Qt::Horizontal);
  s->setRange(0, 16);
  s->setPageStep(1);
  s->setSingleStep(1);
  SetAnchoredBounds(s, r, akTopLeft);
  return s;
}

QPalette WindowPalette() {
  QPalette p;
  // Writes the role for the active, inactive and disabled groups at once; the disabled text
  // colours therefore have to be set after these calls, or they would be overwritten.
  const auto set = [&p](QPalette::ColorRole role, uint32_t bgr) {
    p.setColor(QPalette::All, role, BgrColor(bgr));
  };
  set(QPalette::Window, kWindowColour);
  set(QPalette::WindowText, kTextColour);
  set(QPalette::Base, kFieldColour);
  set(QPalette::AlternateBase, kPanelColour);
  set(QPalette::Text, kFieldTextColour);
  set(QPalette::Button, kButtonColour);
  set(QPalette::ButtonText, kTextColour);
  set(QPalette::Highlight, kAccentColour);
  set(QPalette::HighlightedText, 0x00FFFFFF);
  set(QPalette::Light, 0x00785848);
  set(QPalette::Midlight, 0x00684C3C);
  set(QPalette::Mid, 0x003C2A20);
  set(QPalette::Dark, 0x00201410);
  set(QPalette::Shadow, 0x00100A08);
  set(QPalette::PlaceholderText, kMutedTextColour);
  // EtichettaPerCasella also reads the disabled WindowText from the window's palette, so this
  // colour decides how its labels look when their box is disabled.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, BgrColor(kDisabledTextColour));
  return p;
}

}  // namespace

// The window takes its design size first, as the panel bounds are written for it. Its font and
// palette pass down to the children, so the builders set only what differs. The handlers come
// last: they need the controls to exist, and the starting ticks set by the builders must not reach
// them as user changes.
void TFMain::BuildLayout() {
  setObjectName("FMain");
  resize(kDesignWidth, kDesignHeight);
  setMinimumSize(kMinWidth, kMinHeight);
  setPalette(WindowPalette());
  setAutoFillBackground(true);
  setFont(PixelFont(13));
  setAcceptDrops(true);
  BuildHeader();
  BuildImport();
  BuildSelected();
  BuildPlaylist();
  BuildAudio();
  BuildPlayer();
  ConnectLayoutHandlers();
}

// The right-hand controls form one row with fixed gaps: 566+100 leaves 8 before 674, and the last
// button ends at 836+128 = 964, 12 short of the panel's 976. A wider caption means moving its
// neighbours to the left.
void TFMain::BuildHeader() {
  pnlHeader = MakePanel(this, "pnlHeader", {12, 10, 976, 52}, akLeftTopRight, kPanelColour);
  lblBrand = MakeLabel(pnlHeader, "lblBrand", "vek-player", {16, 4, 200, 26});
  lblBrand->setFont(PixelFont(19, true));
  lblBrandTagline =
      MakeLabel(pnlHeader, "lblBrandTagline", "Karaoke · MIDI · Media", {16, 30, 220, 16});
  lblBrandTagline->setFont(PixelFont(11));
  SetTextColour(lblBrandTagline, kMutedTextColour);
  lblStatusDot = MakeLabel(pnlHeader, "lblStatusDot", "●", {250, 17, 14, 18});
  SetTextColour(lblStatusDot, kDotColour);
  lblTopStatus =
      MakeLabel(pnlHeader, "lblTopStatus", "Motore audio: in attesa", {268, 17, 290, 18});
  cbLanguage = MakeCombo(pnlHeader, "cbLanguage", {"Auto", "Italiano", "English"},
                         {566, 13, 100, 26}, akTopRight);
  cbLanguage->setToolTip(Design("Lingua / Language"));
  btnOptions = MakeButton(pnlHeader, "btnOptions", "Opzioni", {674, 12, 80, 28}, akTopRight);
  btnMirror = MakeButton(pnlHeader, "btnMirror", "Mirror", {760, 12, 70, 28}, akTopRight);
  btnMirrorMain = MakeButton(pnlHeader, "btnMirrorMain", "Monitor principale",
                             {836, 12, 128, 28}, akTopRight);
}

void TFMain::BuildImport() {
  pnlImport = MakePanel(this, "pnlImport", {12, 72, 580, 96}, akLeftTopRight, kImportColour);
  lblImportTitle =
      MakeLabel(pnlImport, "lblImportTitle", "Aggiungi brani alla playlist", {16, 12, 380, 20});
  lblImportTitle->setFont(PixelFont(15, true));
  lblImportHint = MakeLabel(pnlImport, "lblImportHint",
                            "Seleziona file MIDI, KAR, MP3 o video.\r\n"
                            "Puoi aggiungere più brani insieme.",
                            {16, 38, 380, 40});
  btnChooseFiles =
      MakeButton(pnlImport, "btnChooseFiles", "Scegli i brani...", {420, 30, 140, 30}, akTopRight);
  // EtichettaPerCasella takes this label's text colour for the labels it makes, so recolouring it
  // recolours those too.
  lblMainStyle = MakeLabel(pnlImport, "lblMainStyle", "Stile", {16, 19, 50, 17});
  cbMainStyle = MakeCombo(pnlImport, "cbMainStyle",
                          {"Originale", "Rock", "Funk", "Pop", "Jazz", "Ballad", "Elettronica",
                           "Blues", "Disco / Dance", "Latin / Bossa", "Country / Folk",
                           "Reggae / Ska", "House", "Hip Hop", "R&B"},
                          {70, 14, 230, 27});
  // Fifteen entries, so the whole list opens without scrolling; Qt shows ten by default.
  cbMainStyle->setMaxVisibleItems(15);
}

// The texts end at 16+262 = 278, 12 before the format column at 290. Title and subtitle wrap, and
// their heights of 46 and 30 leave each room for two lines.
void TFMain::BuildSelected() {
  pnlSelected = MakePanel(this, "pnlSelected", {604, 72, 384, 96}, akTopRight, kPanelColour);
  lblSelectedTitle = MakeLabel(pnlSelected, "lblSelectedTitle", "", {16, 8, 262, 46});
  lblSelectedTitle->setWordWrap(true);
  lblSelectedTitle->setFont(PixelFont(15, true));
  lblSelectedSubtitle = MakeLabel(pnlSelected, "lblSelectedSubtitle", "", {16, 58, 262, 30});
  lblSelectedSubtitle->setWordWrap(true);
  lblSelectedSubtitle->setFont(PixelFont(12));
  SetTextColour(lblSelectedSubtitle, kMutedTextColour);
  lblFormatTitle = MakeLabel(pnlSelected, "lblFormatTitle", "Formato", {290, 14, 80, 18});
  SetTextColour(lblFormatTitle, kMutedTextColour);
  lblFormatValue = MakeLabel(pnlSelected, "lblFormatValue", "—", {290, 36, 80, 32});
  lblFormatValue->setFont(PixelFont(22, true));
}

// This panel is anchored on all four sides and takes up the window's growth. With the window 100
// wider and 50 taller it goes from 580 x 476 to 680 x 526, while the audio panel keeps its 384
// width, moves right by 100 and grows by the same 50.
void TFMain::BuildPlaylist() {
  pnlPlaylist = MakePanel(this, "pnlPlaylist", {12, 178, 580, 476}, akAll, kPanelColour);
  lblPlaylistTitle = MakeLabel(pnlPlaylist, "lblPlaylistTitle", "La tua playlist", {16, 10, 154, 22});
  lblPlaylistTitle->setFont(PixelFont(16, true));
  lblPlaylistSubtitle = MakeLabel(pnlPlaylist, "lblPlaylistSubtitle",
                                  "Organizza i brani della tua sessione", {16, 40, 548, 20},
                                  akLeftTopRight);
  SetTextColour(lblPlaylistSubtitle, kMutedTextColour);
  // The five buttons stand 4 pixels apart, from 174 to 474+90 = 564, leaving the panel's margin of
  // 16; the title ends at 170, so the row has no slack on the left.
  btnNewPlaylist =
      MakeButton(pnlPlaylist, "btnNewPlaylist", "Percorso", {174, 8, 90, 28}, akTopRight);
  btnNewPlaylist->setToolTip(Design("Crea una playlist con tutti i brani di una cartella o di "
                                    "una chiavetta USB (anche nelle sottocartelle)"));
  btnOpenPlaylist = MakeButton(pnlPlaylist, "btnOpenPlaylist", "Apri", {268, 8, 58, 28}, akTopRight);
  btnOpenPlaylist->setToolTip(Design("Apri una playlist salvata"));
  btnSavePlaylist =
      MakeButton(pnlPlaylist, "btnSavePlaylist", "Salva", {330, 8, 60, 28}, akTopRight);
  btnSavePlaylist->setToolTip(Design("Salva la playlist (la prima volta chiede il nome)"));
  btnRemoveFromPlaylist = MakeButton(pnlPlaylist, "btnRemoveFromPlaylist", "Rimuovi",
                                     {394, 8, 76, 28}, akTopRight);
  btnRemoveFromPlaylist->setToolTip(Design("Rimuovi il brano selezionato dalla playlist"));
  btnRemoveFromPlaylist->setEnabled(false);
  btnAddToPlaylist =
      MakeButton(pnlPlaylist, "btnAddToPlaylist", "+ Aggiungi", {474, 8, 90, 28}, akTopRight);
  btnAddToPlaylist->setToolTip(Design(
      "Aggiungi alla playlist uno o più brani (si possono anche trascinare sulla finestra)"));
}

void TFMain::BuildAudio() {
  // Controls are placed between 16 and 368 of the 384 width. The two mute columns share that
  // space: 16 to 186 and 198 to 368.
  pnlAudio = MakePanel(this, "pnlAudio", {604, 178, 384, 476}, akTopRightBottom, kPanelColour);
  QWidget* p = pnlAudio;
  lblAudioSubtitle = MakeLabel(p, "lblAudioSubtitle", "Personalizza il suono", {16, 10, 352, 22});
  lblAudioSubtitle->setFont(PixelFont(16, true));

  lblSoundFontTitle = MakeLabel(p, "lblSoundFontTitle", "SoundFont", {16, 40, 200, 17});
  SetTextColour(lblSoundFontTitle, kMutedTextColour);
  lblSoundFontName = MakeLabel(p, "lblSoundFontName", "", {16, 60, 244, 20});
  btnChooseSoundFont = MakeButton(p, "btnChooseSoundFont", "Scegli SF2", {268, 52, 100, 28});

  lblMuteGuide = MakeLabel(p, "lblMuteGuide", "Muta guida: nessuno", {16, 92, 170, 17});
  tbMuteGuide = MakeMuteSlider(p, "tbMuteGuide", {16, 110, 170, 26});
  lblMuteAccompaniment =
      MakeLabel(p, "lblMuteAccompaniment", "Muta accomp.: nessuno", {198, 92, 170, 17});
  tbMuteAccompaniment = MakeMuteSlider(p, "tbMuteAccompaniment", {198, 110, 170, 26});

  lblLyricsTitle =
      MakeLabel(p, "lblLyricsTitle", "Visualizzazione testi MIDI/KAR", {16, 146, 352, 17});
  SetTextColour(lblLyricsTitle, kMutedTextColour);
  // The three radio buttons exclude one another because they have the same parent; no button group
  // is made, so moving one to another panel would break that.
  rbLyricsWord = MakeBox<QRadioButton>(p, "rbLyricsWord", "", {16, 167, 20, 20});
  lblLyricsWord = MakeLabel(p, "lblLyricsWord", "Parola per parola", {38, 168, 300, 18});
  rbLyricsPhrase = MakeBox<QRadioButton>(p, "rbLyricsPhrase", "", {16, 189, 20, 20});
  lblLyricsPhrase = MakeLabel(p, "lblLyricsPhrase", "Frase per frase", {38, 190, 300, 18});
  rbLyricsRoll = MakeBox<QRadioButton>(p, "rbLyricsRoll", "", {16, 211, 20, 20});
  lblLyricsRoll =
      MakeLabel(p, "lblLyricsRoll", "Scorrimento verticale (3 frasi)", {38, 212, 300, 18});
  // Ticked directly and not through SetLyricsMode, so that building the window writes no status
  // text and routes no settings change.
  rbLyricsPhrase->setChecked(true);
  chkLyricsCountdown = MakeBox<QCheckBox>(p, "chkLyricsCountdown", "", {16, 236, 20, 20});
  // UpdateLyricsAt reads the countdown setting from this box at each call, so the tick is the
  // setting itself and not a copy of it.
  chkLyricsCountdown->setChecked(true);
  lblLyricsCountdown =
      MakeLabel(p, "lblLyricsCountdown", "Avviso prossima riga", {38, 237, 300, 18});
  // These captions are separate labels, not part of their buttons, so they need the hand cursor
  // here and the event filter in ConnectLayoutHandlers to behave like captions.
  for (QLabel* l : {lblLyricsWord, lblLyricsPhrase, lblLyricsRoll, lblLyricsCountdown})
    l->setCursor(Qt::PointingHandCursor);

  lblTransposeTitle = MakeLabel(p, "lblTransposeTitle", "Tonalità", {16, 268, 200, 17});
  SetTextColour(lblTransposeTitle, kMutedTextColour);
  // SetTranspose keeps the caption and the enabled state of the three buttons in step with the
  // key: at 0 Reset is disabled, and at either end of the range the button leading further is.
  // Until its first call all three are enabled.
  btnTransposeDown = MakeButton(p, "btnTransposeDown", "−", {16, 288, 36, 28});
  lblTransposeValue = MakeLabel(p, "lblTransposeValue", "Originale", {56, 288, 150, 28});
  lblTransposeValue->setAlignment(Qt::AlignCenter);
  lblTransposeValue->setFont(PixelFont(14, true));
  btnTransposeUp = MakeButton(p, "btnTransposeUp", "+", {210, 288, 36, 28});
  btnTransposeReset = MakeButton(p, "btnTransposeReset", "Reset", {256, 288, 70, 28});

  lblReverbIrTitle = MakeLabel(p, "lblReverbIrTitle", "Riverbero", {16, 326, 200, 17});
  SetTextColour(lblReverbIrTitle, kMutedTextColour);
  cbReverbIr = MakeCombo(p, "cbReverbIr", {"Nessuno"}, {16, 346, 352, 27});

  lblDrumKitTitle = MakeLabel(p, "lblDrumKitTitle", "Batteria", {16, 384, 200, 17});
  SetTextColour(lblDrumKitTitle, kMutedTextColour);
  cbDrumKit = MakeCombo(p, "cbDrumKit",
                        {"Come nel brano", "Standard", "Room", "Power (rock)", "Electronic",
                         "TR-808", "Jazz", "Brush", "Orchestra"},
                        {16, 404, 200, 27});
  cbDrumKit->setMaxVisibleItems(9);
  // Unlike the lyric boxes this one carries its own caption. Passed to EtichettaPerCasella at
  // these bounds, it would shrink to 22 wide and get a label at 252, 409 of 116 x 21, which takes
  // over the tooltip as well.
  chkDrumDry = MakeBox<QCheckBox>(p, "chkDrumDry", "Senza riverbero", {228, 406, 140, 24});
  chkDrumDry->setToolTip(
      Design("Batteria senza il riverbero a convoluzione (il sintetizzatore della batteria "
             "suona a parte). Usa piu' memoria. Vale per questo brano."));
}

void TFMain::BuildPlayer() {
  pnlPlayer = MakePanel(this, "pnlPlayer", {12, 664, 976, 90}, akLeftRightBottom, kPanelColour);
  lblPlayerStatus = MakeLabel(pnlPlayer, "lblPlayerStatus", "Pronto quando vuoi",
                              {16, 8, 944, 20}, akLeftTopRight);
  pbProgress = Make<QProgressBar>(pnlPlayer, "pbProgress");
  // The bar counts in thousandths, and UpdatePlaybackCaptions hands it Progress unchanged, so half
  // a song has to arrive as 500. QProgressBar ignores a value outside its range and stays where it
  // was.
  pbProgress->setRange(0, 1000);
  // A new QProgressBar has no value yet and stands below its minimum; this puts it at a real zero.
  pbProgress->setValue(0);
  pbProgress->setTextVisible(false);
  SetAnchoredBounds(pbProgress, 16, 34, 944, 12, akLeftTopRight);
  lblPlaybackPosition = MakeLabel(pnlPlayer, "lblPlaybackPosition", "00:00", {16, 58, 60, 20});
  lblPlaybackPosition->setFont(PixelFont(14, true));
  lblDuration = MakeLabel(pnlPlayer, "lblDuration", "Durata --:--", {84, 58, 200, 20});
  SetTextColour(lblDuration, kMutedTextColour);
  btnPlay = MakeButton(pnlPlayer, "btnPlay", "Play", {736, 54, 70, 30}, akTopRight);
  btnPlay->setDefault(true);
  btnPause = MakeButton(pnlPlayer, "btnPause", "Pausa", {812, 54, 70, 30}, akTopRight);
  // Pause and Stop start disabled, as there is no song to act on. RestartWithChanges enables both
  // once the song runs again and disables them when the engine fails to start.
  btnPause->setEnabled(false);
  btnStop = MakeButton(pnlPlayer, "btnStop", "Stop", {888, 54, 70, 30}, akTopRight);
  btnStop->setEnabled(false);
}

// The three file dialogs are built the first time they are wanted: building
// them took a quarter of the start-up, for dialogs many runs never open.
QFileDialog* TFMain::FileDialog(QFileDialog*& dialog, const char* name, const char* title,
                                bool multiple) {
  // The reference is to the window's own pointer member, which must be null before the first call.
  // Later calls return the same dialog, so name, title and mode count only the first time.
  if (dialog) return dialog;
  dialog = new QFileDialog(this);
  dialog->setObjectName(name);
  dialog->setWindowTitle(Design(title));
  dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  FormatInDefaultLocale(dialog);
  // SetDialogFilters takes no argument, so the new dialog has to be stored in its member before
  // this call. It runs once for each dialog built, at times when the others may still be null.
  SetDialogFilters();
  return dialog;
}

QFileDialog* TFMain::MediaDialog() {
  return FileDialog(dlgMedia, "dlgMedia", "Scegli uno o più brani", true);
}

QFileDialog* TFMain::OpenPlaylistDialog() {
  return FileDialog(dlgOpenPlaylist, "dlgOpenPlaylist", "Apri playlist VEK", false);
}

QFileDialog* TFMain::SoundFontDialog() {
  return FileDialog(dlgSoundFont, "dlgSoundFont", "Scegli SoundFont", false);
}

void TFMain::ConnectLayoutHandlers() {
  // The handler is captured by value because the connection outlives this function. The window is
  // the context object, so Qt drops the connection when the window is destroyed.
  const auto click = [this](QPushButton* b, void (TFMain::*handler)()) {
    connect(b, &QPushButton::clicked, this, Guarded([this, handler] { (this->*handler)(); }));
  };
  click(btnOptions, &TFMain::btnOptionsClick);
  click(btnMirror, &TFMain::btnMirrorClick);
  click(btnMirrorMain, &TFMain::btnMirrorMainClick);
  click(btnChooseFiles, &TFMain::btnChooseFilesClick);
  click(btnNewPlaylist, &TFMain::btnNewPlaylistClick);
  click(btnOpenPlaylist, &TFMain::btnOpenPlaylistClick);
  click(btnSavePlaylist, &TFMain::btnSavePlaylistClick);
  click(btnRemoveFromPlaylist, &TFMain::btnRemoveFromPlaylistClick);
  click(btnAddToPlaylist, &TFMain::btnAddToPlaylistClick);
  click(btnChooseSoundFont, &TFMain::btnChooseSoundFontClick);
  click(btnTransposeDown, &TFMain::btnTransposeDownClick);
  click(btnTransposeUp, &TFMain::btnTransposeUpClick);
  click(btnTransposeReset, &TFMain::btnTransposeResetClick);
  click(btnPlay, &TFMain::btnPlayClick);
  click(btnPause, &TFMain::btnPauseClick);
  click(btnStop, &TFMain::btnStopClick);
  // clicked comes only from the user, so the setChecked calls in SetLyricsMode do not come back
  // here. The window as context object also lets rbLyricsClick learn from sender() which button
  // was pressed.
  for (QRadioButton* rb : {rbLyricsWord, rbLyricsPhrase, rbLyricsRoll})
    connect(rb, &QRadioButton::clicked, this, Guarded([this] { rbLyricsClick(); }));
  // toggled, not clicked: a click on the label toggles the box from code, which emits no clicked
  // signal, and the change has to arrive here all the same.
  connect(chkLyricsCountdown, &QCheckBox::toggled, this,
          Guarded([this] { LyricsCountdownClick(); }));
  // Clickable labels: a press on the label acts like a click on its control.
  for (QLabel* l : {lblLyricsWord, lblLyricsPhrase, lblLyricsRoll, lblLyricsCountdown})
    l->installEventFilter(this);
  // activated fires only on a choice made by the user, so code may refill these lists or select an
  // entry without starting a change. QOverload picks the int version, as Qt 5 also has one taking
  // a string.
  connect(cbMainStyle, QOverload<int>::of(&QComboBox::activated), this,
          Guarded([this] { cbMainStyleChange(); }));
  connect(cbReverbIr, QOverload<int>::of(&QComboBox::activated), this,
          Guarded([this] { cbReverbIrChange(); }));
  connect(cbDrumKit, QOverload<int>::of(&QComboBox::activated), this,
          Guarded([this] { cbDrumKitChange(); }));
  // toggled also reports a tick set from code, so chkDrumDryChange runs for those changes too.
  connect(chkDrumDry, &QCheckBox::toggled, this, Guarded([this] { chkDrumDryChange(); }));
  // One handler serves both sliders and is told which one moved. valueChanged fires for each step
  // of a drag and also when code sets a different value.
  for (QSlider* s : {tbMuteGuide, tbMuteAccompaniment})
    connect(s, &QSlider::valueChanged, this, Guarded([this, s] { tbMuteChange(s); }));
  AttachLanguageHandler();
}

}  // namespace vek
