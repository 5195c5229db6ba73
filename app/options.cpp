/*
 * Builds a fixed-size dialog in code, with check boxes generated from two tables that tie each box
 * to a bool in TPlayerOptions. The constructor lays out the controls with Italian texts, then
 * translates them, fills the device lists, loads the defaults, connects the conflict handlers and
 * replaces the box captions with labels. That order matters, since later steps read what earlier
 * ones wrote. SetOptionsToForm and GetOptionsFromForm carry options in and out, and values without
 * a control travel through the Kept members. The audio output is not part of the options: done
 * stores it when the dialog closes with a positive answer.
 */
#include "app/options.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <algorithm>
#include <exception>
#include <set>
#include <span>

#include "app/helputils.h"
#include "app/i18n_qt.h"
#include "app/popup.h"
#include "common/audioout.h"
#include "common/diagnostics.h"
#include "common/i18n.h"
#include "common/qt/colour.h"
#include "engine/fluidsynth.h"

namespace vek {

namespace {

// The child rectangles in BuildLayout are absolute pixels inside this size, so a change here means
// moving them too. The right margin is 20, for instance: btnOk ends at 952 + 148 = 1100.
constexpr int kWidth = 1120;
constexpr int kHeight = 728;
constexpr int kRowStep = 32;  // check boxes of a group, one under the other
constexpr uint32_t kWindowColour = 0x002C1510;
constexpr uint32_t kTextColour = 0x00F5F5F5;
constexpr uint32_t kInfoColour = 0x00B4A49A;
constexpr uint32_t kFieldColour = 0x00603F2E;
constexpr uint32_t kButtonColour = 0x005A3A2C;
constexpr uint32_t kDisabledTextColour = 0x00806A60;
constexpr uint32_t kAccentColour = 0x00D08A3A;

// Both helpers read UTF-8. Q takes translated or run-time strings, Design the literals of this
// source, whose accents and curly quotes would be garbled by a Latin-1 conversion.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Design(const char* utf8) { return QString::fromUtf8(utf8); }

// One check box of the two groups: its control, its option and its caption.
struct TBoxSpec {
  // Pointers to members let one constant table serve building, loading and reading back. Box is
  // filled in by BuildLayout and must not be followed before that.
  QCheckBox* TFOptionsForm::*Box;
  bool TPlayerOptions::*Field;
  // Becomes the objectName, which is the key for BoxByName, the conflict pairs and kHelpAnchors. A
  // name changed here has to change there as well.
  const char* Name;
  const char* Caption;
};

// The order is the order on screen. The twelve rows run from 36 to 36 + 12 * 32 = 420, and the
// controls below them are placed from there. One more row moves those down by 32, and lblMidiInfo
// would then end at 626, past the group's height of 610.
constexpr TBoxSpec kMidiBoxes[] = {
    {&TFOptionsForm::cbMidiCleanup, &TPlayerOptions::MidiCleanup, "cbMidiCleanup",
     "Ripulisci eventi anomali e previeni note bloccate (note-on/off, sustain)"},
    {&TFOptionsForm::cbInstrumentCorrections, &TPlayerOptions::InstrumentCorrections,
     "cbInstrumentCorrections", "Applica correzioni musicali specifiche per famiglia di strumenti"},
    {&TFOptionsForm::cbHumanization, &TPlayerOptions::Humanization, "cbHumanization",
     "Umanizza lievemente velocity ed esecuzione"},
    {&TFOptionsForm::cbGroove, &TPlayerOptions::Groove, "cbGroove",
     "Applica groove leggero alle parti meccaniche"},
    {&TFOptionsForm::cbChannelBalance, &TPlayerOptions::ChannelBalance, "cbChannelBalance",
     "Bilancia i livelli tra canali e famiglie strumentali"},
    {&TFOptionsForm::cbReduceDoublings, &TPlayerOptions::ReduceDoublings, "cbReduceDoublings",
     "Rileva e attenua parti duplicate all’unisono o all’ottava"},
    {&TFOptionsForm::cbPianoDynamics, &TPlayerOptions::PianoDynamics, "cbPianoDynamics",
     "Rendi più regolari i salti di dinamica del pianoforte"},
    {&TFOptionsForm::cbDrumStereo, &TPlayerOptions::DrumStereo, "cbDrumStereo",
     "Correggi colpi doppi e panoramica anomala della batteria"},
    {&TFOptionsForm::cbWarnInstrumentRange, &TPlayerOptions::WarnInstrumentRange,
     "cbWarnInstrumentRange",
     "Avvisa se la trasposizione porta note fuori dal registro MIDI/strumento"},
    {&TFOptionsForm::cbDoubleMelodic, &TPlayerOptions::DoubleMelodic, "cbDoubleMelodic",
     "Raddoppia archi, pad, organi, fisarmonica, ottoni, sax, cori e chitarre (effetto ensemble)"},
    {&TFOptionsForm::cbWindBreath, &TPlayerOptions::WindBreath, "cbWindBreath",
     "Dai ai fiati un “respiro” umano (soffio, vibrato naturale, legato, scoop)"},
    {&TFOptionsForm::cbChoirToStrings, &TPlayerOptions::ChoirToStrings, "cbChoirToStrings",
     "Trasforma cori in archi"},
};

// Nothing is placed below these rows inside their group. The eleven boxes end at 380 of 520
// pixels, so a few more fit without moving anything.
constexpr TBoxSpec kSoundBoxes[] = {
    {&TFOptionsForm::cbReverb, &TPlayerOptions::Reverb, "cbReverb", "Riverbero"},
    {&TFOptionsForm::cbChorus, &TPlayerOptions::Chorus, "cbChorus", "Chorus"},
    {&TFOptionsForm::cbMastering, &TPlayerOptions::Mastering, "cbMastering",
     "Livellamento e protezione picchi"},
    {&TFOptionsForm::cbPresence, &TPlayerOptions::Presence, "cbPresence", "Brillantezza armonica"},
    {&TFOptionsForm::cbMixGlue, &TPlayerOptions::MixGlue, "cbMixGlue",
     "Compressione leggera del mix"},
    {&TFOptionsForm::cbStereoWiden, &TPlayerOptions::StereoWiden, "cbStereoWiden",
     "Allargamento stereo"},
    {&TFOptionsForm::cbBassBoost, &TPlayerOptions::BassBoost, "cbBassBoost", "Rinforzo dei bassi"},
    {&TFOptionsForm::cbTrebleBoost, &TPlayerOptions::TrebleBoost, "cbTrebleBoost",
     "Rinforzo degli alti"},
    {&TFOptionsForm::cbMidLowBoost, &TPlayerOptions::MidLowBoost, "cbMidLowBoost",
     "Rinforzo delle medio-basse"},
    {&TFOptionsForm::cbBassMulti, &TPlayerOptions::BassMulti, "cbBassMulti",
     "Bassi pieni multibanda"},
    {&TFOptionsForm::cbTube, &TPlayerOptions::TubeWarmth, "cbTube", "Calore a valvola"},
};

// Spans let tables of different lengths share one loop. A row added to either table is thereby
// loaded and read back with no further code.
constexpr std::span<const TBoxSpec> kAllBoxes[] = {kMidiBoxes, kSoundBoxes};

struct TAnchorSpec {
  // Compared with the objectName. Several controls may share one anchor, as the guitar slider and
  // cbInstrumentCorrections do.
  const char* Component;
  const char* Anchor;
};

constexpr TAnchorSpec kHelpAnchors[] = {
    {"cbMidiCleanup", "opt-pulizia"},
    {"cbInstrumentCorrections", "opt-strumenti"},
    {"tbGuitarLevel", "opt-strumenti"},
    {"cbHumanization", "opt-umanizzazione"},
    {"cbGroove", "opt-groove"},
    {"cbChannelBalance", "opt-bilanciamento"},
    {"cbReduceDoublings", "opt-doppi"},
    {"cbChoirToStrings", "opt-cori-archi"},
    {"cbPianoDynamics", "opt-piano"},
    {"cbDrumStereo", "opt-batteria"},
    {"cbWarnInstrumentRange", "opt-avviso-estensione"},
    {"cbReverb", "opt-riverbero"},
    {"cbChorus", "opt-chorus"},
    {"cbMastering", "opt-mastering"},
    {"cbPresence", "opt-presenza"},
    {"cbMixGlue", "opt-glue"},
    {"cbDoubleMelodic", "opt-raddoppio"},
    {"cbWindBreath", "opt-respiro"},
    {"cbMidiOutDevice", "opt-uscita-midi"},
    {"lblMidiOutDevice", "opt-uscita-midi"},
    {"cbBassMulti", "opt-bassi-multibanda"},
    {"cbTube", "opt-valvola"},
    {"cbStereoWiden", "opt-stereo"},
    {"cbBassBoost", "opt-bassi"},
    {"cbMidLowBoost", "opt-medio-bassi"},
    {"cbTrebleBoost", "opt-alti"},
    {"gbSound", "intro-dsp"},
    {"lblSoundInfo", "intro-dsp"},
    {"btnDefaults", "pulsanti"},
    {"btnSaveDefaults", "pulsanti"},
    {"btnCancel", "pulsanti"},
    {"btnOk", "pulsanti"},
};

// The parent owns the new widget and deletes it, so the pointers kept in the form are not to be
// deleted. The rectangle is relative to that parent: a control in a group counts from the group's
// corner, not the dialog's.
template <typename T>
T* Make(QWidget* parent, const char* name, QRect r) {
  auto* w = new T(parent);
  w->setObjectName(name);
  w->setGeometry(r);
  return w;
}

// Changes a copy of the widget's present palette, so roles not named here, such as Base and
// Highlight, keep their values. The text colour for the disabled state is the same whatever text
// colour is passed.
void SetColours(QWidget* w, uint32_t back, uint32_t text) {
  QPalette p = w->palette();
  // Both roles are set because labels and the dialog take their background from Window, push
  // buttons and combo boxes from Button.
  for (auto role : {QPalette::Window, QPalette::Button}) p.setColor(role, BgrColor(back));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    SetTextColours(p, role, BgrColor(text), BgrColor(kDisabledTextColour));
  w->setPalette(p);
}

// The dialog's own palette: light text on dark fields as well, because the
// check boxes draw their tick in the text colour on the field colour (Base),
// and so do the lists that drop down from the combo boxes.
void SetDialogColours(QWidget* w) {
  SetColours(w, kWindowColour, kTextColour);
  // Read again after SetColours. A copy taken before it would put the old window and text colours
  // back at the final setPalette.
  QPalette p = w->palette();
  p.setColor(QPalette::Base, BgrColor(kFieldColour));
  p.setColor(QPalette::AlternateBase, BgrColor(kFieldColour));
  p.setColor(QPalette::Highlight, BgrColor(kAccentColour));
  p.setColor(QPalette::HighlightedText, Qt::white);
  w->setPalette(p);
}

QFont PixelFont(int px, bool bold = false) {
  QFont f(QStringLiteral("Segoe UI"));
  // Pixels, not points: the layout is in fixed pixels, and a point size would grow with the
  // screen's DPI and overrun the rectangles.
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

}  // namespace

std::string OptionsHelpAnchor(const std::string& componentName) {
  // Exact, case-sensitive comparison, and the first match wins. "btnOk" gives "pulsanti"; a
  // control without a row gives an empty string.
  for (const TAnchorSpec& a : kHelpAnchors)
    if (componentName == a.Component) return a.Anchor;
  return {};
}

TFOptionsForm::TFOptionsForm(QWidget* owner) : QDialog(owner) {
  // Must come first: FormCreate uses the controls through their member pointers, which are null
  // until the layout is built.
  BuildLayout();
  FormCreate();
}

// The designed window: Italian captions, re-captioned by FormCreate.
void TFOptionsForm::BuildLayout() {
  setObjectName("FOptionsForm");
  setWindowTitle(Design("Opzioni MIDI/KAR"));
  setFixedSize(kWidth, kHeight);
  setAutoFillBackground(true);
  SetDialogColours(this);
  setFont(PixelFont(12));

  lblDescription = Make<QLabel>(this, "lblDescription", {20, 14, 1080, 22});
  lblDescription->setFont(PixelFont(14, true));
  lblDescription->setText(
      Design("Migliorie applicate alla riproduzione. Il file MIDI/KAR originale resta invariato."));

  gbMidi = Make<QGroupBox>(this, "gbMidi", {20, 46, 640, 610});
  gbMidi->setTitle(Design("Elaborazione MIDI"));
  gbSound = Make<QGroupBox>(this, "gbSound", {676, 46, 424, 520});
  gbSound->setTitle(Design("Suono e mix in tempo reale"));

  // Stacks one group's boxes and returns the top of the row after the last one, so that the caller
  // can go on below them. The width leaves 16 pixels on either side: 640 - 32 = 608 in gbMidi.
  const auto boxes = [this](QGroupBox* group, const auto& specs) {
    int top = 36;
    for (const TBoxSpec& s : specs) {
      QCheckBox* b = Make<QCheckBox>(group, s.Name, {16, top, group->width() - 32, 24});
      b->setText(Design(s.Caption));
      this->*s.Box = b;
      top += kRowStep;
    }
    return top;
  };
  // 420 from the rows plus a gap of 8 puts the guitar label at 428. From here top is a running
  // position: the MIDI output comes at 484, the audio output at 518 and the note at 554.
  int top = boxes(gbMidi, kMidiBoxes) + 8;
  boxes(gbSound, kSoundBoxes);

  const QString guitarHint = Design(
      "Livella gli accenti delle chitarre distorte (GM 29-31) dentro un accordo e agli ingressi "
      "dopo una pausa. 5 = standard, 10 = livellamento pieno, 1 = quasi spento. Solo verso il "
      "basso: non alza i livelli.");
  lblGuitarLevel = Make<QLabel>(gbMidi, "lblGuitarLevel", {16, top, 360, 20});
  lblGuitarLevel->setText(Design("Intensità correzioni chitarre"));
  lblGuitarLevel->setToolTip(guitarHint);
  tbGuitarLevel = Make<QSlider>(gbMidi, "tbGuitarLevel", {16, top + 22, 300, 24});
  tbGuitarLevel->setOrientation(Qt::Horizontal);
  // The same limits as the clamp in SetOptionsToForm; change them together.
  tbGuitarLevel->setRange(1, 10);
  tbGuitarLevel->setPageStep(1);
  tbGuitarLevel->setTickPosition(QSlider::TicksBelow);
  tbGuitarLevel->setToolTip(guitarHint);
  top += 56;

  // This hint has no dictionary entry: it stays Italian in both languages.
  const QString audioHint = Design(
      "Dove va il suono di vek-player. La scelta parte dall'uscita attiva all'avvio, non cambia "
      "da sola e vale fino alla chiusura del programma.");
  lblMidiOutDevice = Make<QLabel>(gbMidi, "lblMidiOutDevice", {16, top + 4, 110, 20});
  lblMidiOutDevice->setText(Design("Uscita MIDI:"));
  cbMidiOutDevice = Make<QComboBox>(gbMidi, "cbMidiOutDevice", {130, top, 490, 26});
  top += 34;
  lblAudioOut = Make<QLabel>(gbMidi, "lblAudioOut", {16, top + 4, 110, 20});
  lblAudioOut->setText(Design("Uscita audio:"));
  lblAudioOut->setToolTip(audioHint);
  cbAudioOut = Make<QComboBox>(gbMidi, "cbAudioOut", {130, top, 490, 26});
  cbAudioOut->setToolTip(audioHint);
  for (QComboBox* cb : {cbMidiOutDevice, cbAudioOut}) SetColours(cb, kFieldColour, kTextColour);
  top += 36;
  lblMidiInfo = Make<QLabel>(gbMidi, "lblMidiInfo", {16, top, 608, 40});
  lblMidiInfo->setWordWrap(true);
  lblMidiInfo->setFont(PixelFont(11));
  lblMidiInfo->setText(Design("Testi, tempi, metrica e sincronizzazione KAR vengono conservati. "
                              "Gli avvisi di estensione non modificano le note."));
  SetColours(lblMidiInfo, kWindowColour, kInfoColour);

  lblSoundInfo = Make<QLabel>(this, "lblSoundInfo", {676, 576, 424, 60});
  lblSoundInfo->setWordWrap(true);
  lblSoundInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblSoundInfo->setFont(PixelFont(11));
  lblSoundInfo->setText(Design("Effetti e mix non creano file audio temporanei."));
  SetColours(lblSoundInfo, kWindowColour, kInfoColour);
  // QLabel otherwise guesses the format and would treat text that looks like HTML as markup.
  // lblSoundInfo also receives messages composed at run time.
  for (QLabel* l : {lblDescription, lblGuitarLevel, lblMidiOutDevice, lblAudioOut, lblMidiInfo,
                    lblSoundInfo})
    l->setTextFormat(Qt::PlainText);

  const auto button = [this](const char* name, const char* caption, QRect r) {
    auto* b = Make<QPushButton>(this, name, r);
    b->setText(Design(caption));
    // Push buttons in a QDialog are auto-default, so one with the focus would take over Enter.
    // Switching that off leaves Enter to btnOk.
    b->setAutoDefault(false);
    SetColours(b, kButtonColour, kTextColour);
    return b;
  };
  btnDefaults = button("btnDefaults", "Predefinite", {20, 676, 150, 34});
  btnSaveDefaults = button("btnSaveDefaults", "Salva come predefinite", {180, 676, 220, 34});
  btnCancel = button("btnCancel", "Annulla", {800, 676, 140, 34});
  btnOk = button("btnOk", "Applica", {952, 676, 148, 34});
  btnOk->setDefault(true);

  connect(btnDefaults, &QPushButton::clicked, this, [this] { btnDefaultsClick(); });
  connect(btnSaveDefaults, &QPushButton::clicked, this, [this] { btnSaveDefaultsClick(); });
  // Goes through the overridden done, as btnOk does, so that the result code alone decides whether
  // the audio output is stored.
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(btnOk, &QPushButton::clicked, this, [this] { done(mrOk); });
  // Connected after setRange, which already moves the slider from 0 to 1; that change should not
  // run the handler. The caption gets its number when SetOptionsToForm runs.
  connect(tbGuitarLevel, &QSlider::valueChanged, this, [this] { tbGuitarLevelChange(); });
}

void TFOptionsForm::FormCreate() {
  // Comes before everything that copies a text: SoundInfoDefault and the caption labels take over
  // what is in the controls at that moment.
  TranslateControlTree(this);
  PlaceOnOwnerMonitor();
  SaveAsDefaults = false;
  Conflicts.SetInUpdate(false);
  Conflicts.Clear();
  // Kept as the text to go back to once a conflict message no longer applies.
  SoundInfoDefault = lblSoundInfo->text().toStdString();
  // The lists have to be filled before SetOptionsToForm, which looks the MIDI device up in
  // MidiOutIds.
  FillMidiOutList();
  FillAudioOutList();
  SetOptionsToForm(DefaultPlayerOptions());
  std::set<std::string> paired;  // a box in two pairs gets one handler
  for (const auto& [a, b] : OptionConflictPairs()) paired.insert({a, b});
  for (const std::string& name : paired)
    if (QCheckBox* box = BoxByName(name))
      connect(box, &QCheckBox::toggled, this, [this, box] {
        // Qt does not support exceptions that leave a slot, so they end here and are logged.
        try {
          ConflictingOptionChange(box);
        } catch (const std::exception& e) {
          DebugLog(std::string("ConflictingOptionChange: eccezione ") + e.what());
        }
      });
  HelpPopup = new QMenu(this);
  HelpPopup->setObjectName("HelpPopup");
  HelpMenuItem = HelpPopup->addAction(Q(Tr("Aiuto")));
  HelpMenuItem->setObjectName("HelpMenuItem");
  connect(HelpMenuItem, &QAction::triggered, this, [this] { OptionsHelp(HelpMenuItem); });
  // Runs after translation and loading, because it moves the box texts into labels and empties the
  // boxes. It precedes AssignPopupMenu so that the labels exist when the menu is assigned.
  CaptionsToLabels(this);
  AssignPopupMenu(this, HelpPopup);
}

// With a work area of 1920 x 1040 at the origin, a client of 1120 x 728 and a frame of 16 x 39,
// the whole is 1136 x 767 and the result (392, 136). A window larger than the work area gets a
// negative offset and sticks out equally on both sides.
QPoint CentredFramePos(QRect work, QSize client, QSize frameExtra) {
  const QSize whole = client + frameExtra;
  return {(work.width() - whole.width()) / 2 + work.left(),
          (work.height() - whole.height()) / 2 + work.top()};
}

// Centred on the work area of the monitor that shows the owner window. The
// dialog's own frame is not known before it is shown: it is taken to be as
// thick as the owner window's, so that the title bar counts and the buttons
// at the bottom stay inside the work area.
void TFOptionsForm::PlaceOnOwnerMonitor() {
  QScreen* screen = nullptr;
  QSize frameExtra(0, 0);
  if (QWidget* owner = parentWidget()) {
    QWidget* window = owner->window();
    screen = window->screen();
    frameExtra = window->frameGeometry().size() - window->geometry().size();
    // Guards against a negative difference, which would make the dialog count as smaller than its
    // client area.
    frameExtra = frameExtra.expandedTo(QSize(0, 0));
  }
  // Reached with no owner, or with an owner that reports no screen. With no screen at all the
  // position is left to the window system.
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // For a window, move places the outer frame while size gives the client area alone; hence the
  // frame allowance passed along.
  move(CentredFramePos(screen->availableGeometry(), size(), frameExtra));
}

void TFOptionsForm::FillMidiOutList() {
  cbMidiOutDevice->clear();
  // Row i of the combo box belongs to MidiOutIds[i], so the two are cleared and extended together.
  // Row 0 is the internal synthesiser with an empty id.
  MidiOutIds.clear();
  cbMidiOutDevice->addItem(Q(Tr("Interna (FluidSynth)")));
  MidiOutIds.emplace_back();
  TMidiOutDeviceList devices;
  ListMidiOutDevices(devices);
  for (const auto& d : devices) {
    cbMidiOutDevice->addItem(Q(d.Name));
    MidiOutIds.push_back(d.Name);
  }
  cbMidiOutDevice->setCurrentIndex(0);
}

void TFOptionsForm::SelectMidiOutDevice(const std::string& name) {
  cbMidiOutDevice->setCurrentIndex(0);
  if (name.empty()) return;
  // Starts at 1 because row 0 holds the empty id, already dealt with above.
  for (size_t i = 1; i < MidiOutIds.size(); ++i)
    if (MidiOutIds[i] == name) {
      cbMidiOutDevice->setCurrentIndex(int(i));
      return;
    }
  // A stored device that is not present now stays selected, marked as such.
  cbMidiOutDevice->addItem(Q(name + Tr(" (non collegata)")));
  // Appending the id as well keeps the rows aligned, and lets a later call with the same name find
  // this row instead of adding another.
  MidiOutIds.push_back(name);
  cbMidiOutDevice->setCurrentIndex(cbMidiOutDevice->count() - 1);
}

std::string TFOptionsForm::SelectedMidiOutDevice() const {
  const int i = cbMidiOutDevice->currentIndex();
  // A combo box without a selection reports -1, which reads as the internal synthesiser.
  return i >= 0 && size_t(i) < MidiOutIds.size() ? MidiOutIds[size_t(i)] : std::string();
}

void TFOptionsForm::FillAudioOutList() {
  const bool found = AudioOutputsFound();
  // With no outputs found, label and list are hidden and the ids stay empty; done then leaves the
  // stored choice alone.
  lblAudioOut->setVisible(found);
  cbAudioOut->setVisible(found);
  cbAudioOut->clear();
  AudioOutIds.clear();
  if (!found) return;
  std::string automatic = Tr("Automatica (uscita attiva all'avvio)");
  const std::string startup = StartupOutputDescription();
  if (!startup.empty()) automatic += ": " + startup;
  cbAudioOut->addItem(Q(automatic));
  AudioOutIds.emplace_back();
  // The description is for the user, the name is the id handed to SetChosenAudioOutput. The rows
  // match AudioOutIds as in the MIDI list.
  for (const TAudioOutDevice& sink : ListAudioSinks()) {
    cbAudioOut->addItem(Q(sink.Description));
    AudioOutIds.push_back(sink.Name);
  }
  const std::string chosen = ChosenAudioOutput();
  int selected = 0;
  if (!chosen.empty()) {
    // The search skips the empty id of the automatic row, which was pushed above, so begin() + 1
    // is valid even when no sink is listed.
    const auto it = std::find(AudioOutIds.begin() + 1, AudioOutIds.end(), chosen);
    if (it != AudioOutIds.end()) {
      selected = int(it - AudioOutIds.begin());
    } else {
      // A chosen output that is absent now gets its own row. Falling back to row 0 would make a
      // mere OK replace the choice with the automatic one.
      cbAudioOut->addItem(Q(Tr("Uscita scelta (non collegata)")));
      AudioOutIds.push_back(chosen);
      selected = cbAudioOut->count() - 1;
    }
  }
  cbAudioOut->setCurrentIndex(selected);
}

void TFOptionsForm::SetOptionsToForm(const TPlayerOptions& o) {
  SaveAsDefaults = false;
  // setChecked emits toggled, and ConflictingOptionChange returns at once while this flag is set.
  // Without it the conflict rule would act on a half-loaded set of options and could change boxes.
  Conflicts.SetInUpdate(true);
  try {
    for (std::span<const TBoxSpec> specs : kAllBoxes)
      for (const TBoxSpec& s : specs) (this->*s.Box)->setChecked(o.*s.Field);
    // Values outside the slider's range are pulled to its ends: 0 becomes 1 and 25 becomes 10.
    tbGuitarLevel->setValue(std::clamp(o.GuitarLevel, 1, 10));
    // Called directly because setValue emits nothing when the value stays the same, and the
    // caption would then lack its number.
    tbGuitarLevelChange();
    // Styles 0 to 14 are kept; anything else, such as -1 or 15, becomes 0.
    KeptMidiStyle = o.MidiStyle >= 0 && o.MidiStyle <= 14 ? o.MidiStyle : 0;
    KeptMidiRearrange = o.MidiRearrange;
    KeptMidiKeepInstr = o.MidiKeepInstr;
    KeptMidiRitocco = o.MidiRitocco;
    KeptReverbIr = o.ReverbIr;
    KeptDrumKit = o.DrumKit;
    KeptDryDrums = o.DryDrums;
    SelectMidiOutDevice(o.MidiOutDevice);
  } catch (...) {
    // The flag has to be released on failure too, or later clicks on the boxes would be ignored by
    // the conflict rule.
    Conflicts.SetInUpdate(false);
    throw;
  }
  Conflicts.SetInUpdate(false);
  // What the rule remembers belongs to the former options, and so does any message still shown in
  // lblSoundInfo.
  Conflicts.Clear();
  if (!SoundInfoDefault.empty()) ShowSoundInfo(SoundInfoDefault);
}

void TFOptionsForm::GetOptionsFromForm(TPlayerOptions& o) const {
  // Mirrors SetOptionsToForm: a field loaded there must be written here, or the caller's old value
  // survives in o.
  for (std::span<const TBoxSpec> specs : kAllBoxes)
    for (const TBoxSpec& s : specs) o.*s.Field = (this->*s.Box)->isChecked();
  o.GuitarLevel = tbGuitarLevel->value();
  o.MidiStyle = KeptMidiStyle;
  o.MidiRearrange = KeptMidiRearrange;
  o.MidiKeepInstr = KeptMidiKeepInstr;
  o.MidiRitocco = KeptMidiRitocco;
  o.ReverbIr = KeptReverbIr;
  o.DrumKit = KeptDrumKit;
  o.DryDrums = KeptDryDrums;
  o.MidiOutDevice = SelectedMidiOutDevice();
}

// The per-song choices made in the main window survive "Predefinite"; the
// drum kit, the dry drums and the MIDI output take their defaults.
void TFOptionsForm::btnDefaultsClick() {
  // Copied to locals first, since SetOptionsToForm overwrites the Kept members with the defaults.
  const int32_t style = KeptMidiStyle;
  const bool rearrange = KeptMidiRearrange, keep = KeptMidiKeepInstr, ritocco = KeptMidiRitocco;
  const std::string ir = KeptReverbIr;
  SetOptionsToForm(DefaultPlayerOptions());
  KeptMidiStyle = style;
  KeptMidiRearrange = rearrange;
  KeptMidiKeepInstr = keep;
  KeptMidiRitocco = ritocco;
  KeptReverbIr = ir;
}

void TFOptionsForm::btnSaveDefaultsClick() {
  // Set before closing so that the caller finds it when the modal loop ends. Loading options
  // resets it.
  SaveAsDefaults = true;
  done(mrYes);
}

void TFOptionsForm::tbGuitarLevelChange() {
  // Built afresh from the translated caption, so numbers do not pile up. At 5 the label ends in ":
  // 5".
  lblGuitarLevel->setText(
      Q(Tr("Intensità correzioni chitarre") + ": " + std::to_string(tbGuitarLevel->value())));
}

void TFOptionsForm::done(int result) {
  try {
    // The buttons and reject all come through here. A cancelled dialog leaves the chosen output as
    // it was.
    if (AudioOutputsFound() && (result == mrOk || result == mrYes)) {
      const int i = cbAudioOut->currentIndex();
      if (i >= 0 && size_t(i) < AudioOutIds.size()) SetChosenAudioOutput(AudioOutIds[size_t(i)]);
    }
  } catch (const std::exception& e) {
    // A failure to store the output is logged and the dialog still closes with the user's answer.
    DebugLog(std::string("FOptionsForm close: eccezione ") + e.what());
  }
  QDialog::done(result);
}

// The base version would end with QDialog::Rejected; this gives the same result as btnCancel.
void TFOptionsForm::reject() { done(mrCancel); }

QCheckBox* TFOptionsForm::BoxByName(const std::string& name) const {
  // Searches the whole tree, as the boxes are children of the groups. Gives null for an unknown
  // name or for a control that is not a check box.
  return findChild<QCheckBox*>(Q(name));
}

std::string TFOptionsForm::DisplayCaptionOf(const QWidget* control) const {
  // The label is asked first because CaptionsToLabels has emptied the box's own text. The property
  // tells caption labels from other labels. A null control yields an empty string, which Switches
  // relies on for unknown names.
  for (QLabel* l : findChildren<QLabel*>())
    if (l->buddy() == control && l->property("vekCaptionLabel").toBool())
      return l->text().toStdString();
  if (auto* b = qobject_cast<const QAbstractButton*>(control)) return b->text().toStdString();
  return {};
}

TNamedSwitches TFOptionsForm::Switches() const {
  // Gives the conflict rule access to the boxes by name alone. The functions capture this, so the
  // result must not outlive the dialog.
  TNamedSwitches sw;
  sw.Exists = [this](const std::string& n) { return BoxByName(n) != nullptr; };
  sw.IsOn = [this](const std::string& n) {
    QCheckBox* b = BoxByName(n);
    return b && b->isChecked();
  };
  sw.Set = [this](const std::string& n, bool on) {
    // If this changes the box, toggled fires and ConflictingOptionChange is entered again, where
    // InUpdate decides whether the change is handled.
    if (QCheckBox* b = BoxByName(n)) b->setChecked(on);
  };
  sw.Caption = [this](const std::string& n) { return DisplayCaptionOf(BoxByName(n)); };
  return sw;
}

void TFOptionsForm::ShowSoundInfo(const std::string& text) { lblSoundInfo->setText(Q(text)); }

void TFOptionsForm::ConflictingOptionChange(QCheckBox* box) {
  if (!box || Conflicts.InUpdate()) return;
  // The rule may switch other boxes through Switches. An empty message brings the standing text
  // back.
  const std::string message = Conflicts.Changed(box->objectName().toStdString(), Switches());
  ShowSoundInfo(message.empty() ? SoundInfoDefault : message);
}

// Check-box captions are drawn by labels so that they take the dialog's
// text colour; clicking one toggles its box. Group-box captions likewise.
void TFOptionsForm::CaptionsToLabels(QWidget* parent) {
  const QObjectList children = parent->children();  // the snapshot: labels are added below
  for (QObject* child : children) {
    if (auto* box = qobject_cast<QCheckBox*>(child)) {
      auto* l = new QLabel(parent);
      // Marks the label for DisplayCaptionOf.
      l->setProperty("vekCaptionLabel", true);
      l->setFont(box->font());
      SetColours(l, kWindowColour, kTextColour);
      l->setTextFormat(Qt::PlainText);
      l->setText(box->text());
      l->setToolTip(box->toolTip());
      l->setEnabled(box->isEnabled());
      l->setBuddy(box);
      l->setCursor(Qt::PointingHandCursor);
      // A box at x = 16 gets its label at 40. The box is cut to 22 pixels below and ends at 38, so
      // the two do not overlap.
      l->move(box->x() + 24, box->y() + 3);
      l->adjustSize();
      l->installEventFilter(this);
      l->show();
      // Emptied once the label has its copy, or the caption would be drawn twice.
      box->setText(QString());
      box->setToolTip(QString());
      box->resize(22, box->height());
    } else if (auto* group = qobject_cast<QGroupBox*>(child)) {
      auto* l = new QLabel(group);
      QFont f = group->font();
      f.setBold(true);
      l->setFont(f);
      SetColours(l, kWindowColour, kTextColour);
      l->setTextFormat(Qt::PlainText);
      l->setText(group->title());
      l->move(20, 6);
      l->adjustSize();
      l->show();
      group->setTitle(QString());
      // The check boxes sit inside the groups, so the work on them happens in this recursion.
      CaptionsToLabels(group);
    }
  }
}

bool TFOptionsForm::eventFilter(QObject* watched, QEvent* e) {
  const auto type = e->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
    auto* l = qobject_cast<QLabel*>(watched);
    // The buddy identifies the box. Labels without one, and other objects, fall through to the
    // base class.
    auto* box = l ? qobject_cast<QCheckBox*>(l->buddy()) : nullptr;
    if (box && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      // The press is taken so that the release comes back to the label.
      if (type == QEvent::MouseButtonRelease && box->isEnabled())
        box->toggle();  // runs the change handler as a user click would
      return true;
    }
  }
  return QDialog::eventFilter(watched, e);
}

std::string TFOptionsForm::HelpAnchorOf(const QWidget* component) const {
  if (auto* l = qobject_cast<const QLabel*>(component))
    if (l->buddy()) component = l->buddy();  // a caption label stands for its box
  return component ? OptionsHelpAnchor(component->objectName().toStdString()) : std::string();
}

void TFOptionsForm::OptionsHelp(QObject* sender) {
  // The control that the menu was opened on leads to its anchor; one without an entry passes an
  // empty anchor.
  OpenHelpPage("opzioni.html", HelpAnchorOf(PopupComponentOf(sender)));
}

}  // namespace vek
