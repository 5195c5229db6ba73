// The options dialog: every MIDI-processing and sound option of
// TPlayerOptions, the external MIDI output and the audio output, the
// defaults and "save as defaults". The main window creates it, loads the
// options in force with SetOptionsToForm, runs it modally and, on OK (1) or
// "yes" (6), reads the options back with GetOptionsFromForm.
#pragma once
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "app/conflictrule.h"
#include "common/playeroptions.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;

namespace vek {

// The anchor of "opzioni.html" for a control name; "" when none.
std::string OptionsHelpAnchor(const std::string& componentName);

// Where the dialog's frame goes: the whole window (client plus frameExtra,
// the frame's share of the size) centred on the work area, halves towards
// zero.
QPoint CentredFramePos(QRect workArea, QSize client, QSize frameExtra);

class TFOptionsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TFOptionsForm(QWidget* owner);

  void SetOptionsToForm(const TPlayerOptions& options);
  void GetOptionsFromForm(TPlayerOptions& options) const;

  void btnDefaultsClick();
  void btnSaveDefaultsClick();
  void tbGuitarLevelChange();
  void ConflictingOptionChange(QCheckBox* box);
  // The help item's click: the help page at the section of the control the
  // menu was opened on.
  void OptionsHelp(QObject* sender);
  // The anchor for the control the menu was opened on (a caption label
  // counts as its check box).
  std::string HelpAnchorOf(const QWidget* component) const;

  // The caption the user sees for a control: its caption label's text, else
  // its own caption.
  std::string DisplayCaptionOf(const QWidget* control) const;
  // The id of the selected MIDI output ("" = internal synthesiser).
  std::string SelectedMidiOutDevice() const;

  // ---- controls (objectName = member name) --------------------------------
  QLabel* lblDescription = nullptr;
  QGroupBox *gbMidi = nullptr, *gbSound = nullptr;
  QCheckBox *cbMidiCleanup = nullptr, *cbInstrumentCorrections = nullptr,
            *cbHumanization = nullptr, *cbGroove = nullptr, *cbChannelBalance = nullptr,
            *cbReduceDoublings = nullptr, *cbPianoDynamics = nullptr, *cbDrumStereo = nullptr,
            *cbWarnInstrumentRange = nullptr, *cbDoubleMelodic = nullptr,
            *cbWindBreath = nullptr, *cbChoirToStrings = nullptr;
  QLabel* lblGuitarLevel = nullptr;
  QSlider* tbGuitarLevel = nullptr;
  QLabel* lblMidiOutDevice = nullptr;
  QComboBox* cbMidiOutDevice = nullptr;
  QLabel* lblAudioOut = nullptr;
  QComboBox* cbAudioOut = nullptr;
  QLabel* lblMidiInfo = nullptr;
  QCheckBox *cbReverb = nullptr, *cbChorus = nullptr, *cbMastering = nullptr,
            *cbPresence = nullptr, *cbMixGlue = nullptr, *cbStereoWiden = nullptr,
            *cbBassBoost = nullptr, *cbTrebleBoost = nullptr, *cbMidLowBoost = nullptr,
            *cbBassMulti = nullptr, *cbTube = nullptr;
  QLabel* lblSoundInfo = nullptr;
  QPushButton *btnDefaults = nullptr, *btnSaveDefaults = nullptr, *btnCancel = nullptr,
              *btnOk = nullptr;
  QMenu* HelpPopup = nullptr;
  QAction* HelpMenuItem = nullptr;

  // ---- fields --------------------------------------------------------------
  bool SaveAsDefaults = false;
  // Values the dialog has no control for, handed back as they came.
  int32_t KeptMidiStyle = 0;
  bool KeptMidiRearrange = true, KeptMidiKeepInstr = false, KeptMidiRitocco = false;
  std::string KeptReverbIr;
  int32_t KeptDrumKit = -1;
  bool KeptDryDrums = true;
  std::string SoundInfoDefault;
  std::vector<std::string> MidiOutIds;   // "" = internal synthesiser
  std::vector<std::string> AudioOutIds;  // "" = automatic
  TConflictRule Conflicts;               // with InConflictUpdate and SwitchedOffPartners

 protected:
  void done(int result) override;  // FormClose
  void reject() override;          // Escape and the close button: cancel
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildLayout();
  void FormCreate();
  void PlaceOnOwnerMonitor();
  void FillMidiOutList();
  void SelectMidiOutDevice(const std::string& name);
  void FillAudioOutList();
  void CaptionsToLabels(QWidget* parent);
  QCheckBox* BoxByName(const std::string& name) const;
  TNamedSwitches Switches() const;
  void ShowSoundInfo(const std::string& text);
};

}  // namespace vek
