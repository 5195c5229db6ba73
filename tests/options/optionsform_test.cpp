// The options dialog: loading and reading back every option, the kept
// values, "Predefinite", the MIDI and audio output lists, the caption labels
// with the conflict rule, the help anchors and the English captions.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/helputils.h"
#include "app/options.h"
#include "app/popup.h"
#include "common/audioout.h"
#include "common/i18n.h"
#include "tests/options/optionstest.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

// Drives the options dialog as a user would: a test builds a form, loads options, works the
// controls, and reads the options back to compare them as a whole. Where exec blocks, a zero-delay
// timer is queued beforehand, so that its click or key press arrives once the dialog's event loop
// runs. Two things outlive a form: the interface language, which a guard sets back to Italian, and
// the audio output state. The test for hidden audio outputs therefore has to run before the one
// that initialises them.
struct LanguageGuard {
  ~LanguageGuard() { SetUiLanguage(ulIT); }
};

// Options that differ from the defaults in every field.
TPlayerOptions Unusual() {
  TPlayerOptions o;
  o.MidiCleanup = false;
  o.InstrumentCorrections = false;
  o.Humanization = false;
  o.Groove = false;
  o.ChannelBalance = false;
  o.ReduceDoublings = false;
  o.ChoirToStrings = false;
  // Has to stay within the slider's range to survive a round trip, since a level above 10 reads
  // back as 10.
  o.GuitarLevel = 9;
  o.PianoDynamics = false;
  o.DrumStereo = false;
  o.WarnInstrumentRange = false;
  o.Reverb = false;
  o.Chorus = false;
  o.Mastering = false;
  o.StereoWiden = true;
  o.BassBoost = true;
  o.TrebleBoost = true;
  o.MidLowBoost = true;  // a conflicting pair loaded ticked stays ticked
  o.Presence = false;
  o.MixGlue = true;
  // The highest style that reads back unchanged; 15 would come back as 0.
  o.MidiStyle = 14;
  o.MidiRearrange = false;
  o.MidiKeepInstr = true;
  o.MidiRitocco = true;
  o.DoubleMelodic = true;
  o.WindBreath = false;
  o.BassMulti = true;
  o.TubeWarmth = true;
  o.ReverbIr = "sala grande.wav";
  // Empty stands for the internal synthesizer, the first entry of the list. A test that needs an
  // external device sets one on top of this.
  o.MidiOutDevice = "";
  o.DrumKit = 25;
  o.DryDrums = false;
  return o;
}

// Uses a new form for each call and never shows it, so nothing carries over from one set of
// options to the next.
TPlayerOptions RoundTrip(const TPlayerOptions& in) {
  TFOptionsForm form(nullptr);
  form.SetOptionsToForm(in);
  // Starts as a new object rather than a copy of the input, so a field the form fails to write
  // back can show as a difference.
  TPlayerOptions out;
  form.GetOptionsFromForm(out);
  return out;
}

// Finds a caption through the buddy link, because the check boxes carry no text of their own.
// Gives null when no label is linked to the box.
QLabel* CaptionLabelOf(TFOptionsForm& form, QWidget* box) {
  for (QLabel* l : form.findChildren<QLabel*>())
    if (l->buddy() == box) return l;
  return nullptr;
}

// A file that cannot be opened gives an empty string, which the caller has to test for.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The dialog is centred as a whole window: with a window manager its title
// bar counts, so on a short screen the buttons along the bottom stay inside
// the work area.
TEST(OptionsForm, CentredWithItsFrame) {
  // Half of the space left over goes before the window, rounded down. With a frame of 2 by 31 the
  // dialog of 1120 by 728 takes 1122 by 759: on 1920 by 1040 that gives 399 and 140. Under the
  // 24-pixel panel, y is 24 + (776 - 759) / 2 = 32, and on the second monitor x is 1920 + (1281 -
  // 1120) / 2 = 2000.
  struct Case {
    const char* what;
    QRect work;
    QSize frameExtra;
    QPoint expect;
  } cases[] = {
      {"no frames (no window manager)", QRect(0, 0, 1920, 1040), QSize(0, 0), QPoint(400, 156)},
      {"title bar and borders", QRect(0, 0, 1920, 1040), QSize(2, 31), QPoint(399, 140)},
      {"short screen under a top panel", QRect(0, 24, 1280, 776), QSize(2, 31), QPoint(79, 32)},
      {"second monitor, odd sizes", QRect(1920, 0, 1281, 801), QSize(0, 0), QPoint(2000, 36)},
  };
  for (const Case& c : cases) {
    const QPoint pos = CentredFramePos(c.work, QSize(1120, 728), c.frameExtra);
    EXPECT_EQ(pos, c.expect) << c.what;
    // The bottom of the whole window, where the buttons are, inside the work area
    // whenever the window fits at all.
    if (728 + c.frameExtra.height() <= c.work.height()) {
      // QRect::bottom() is the last row inside, hence the 1. For the short screen, 32 + 728 + 31 =
      // 791 against 799 + 1.
      EXPECT_LE(pos.y() + 728 + c.frameExtra.height(), c.work.bottom() + 1) << c.what;
    }
  }
  // The dialog itself, beside a shown owner.
  QWidget owner;
  owner.resize(400, 300);
  owner.show();
  // The frame's size is the difference of the owner's two geometries, and it is only known once
  // the window is really on screen. Without a window manager it is zero.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  TFOptionsForm f(&owner);
  EXPECT_EQ(f.pos(), CentredFramePos(owner.screen()->availableGeometry(), f.size(),
                                     owner.frameGeometry().size() - owner.geometry().size()));
}

TEST(OptionsForm, EveryOptionComesBackAsLoaded) {
  const TPlayerOptions in = Unusual();
  EXPECT_EQ(RoundTrip(in), in);
  EXPECT_EQ(RoundTrip(DefaultPlayerOptions()), DefaultPlayerOptions());
}

TEST(OptionsForm, StyleOutsideItsRangeComesBackAsZero) {
  for (int style : {0, 1, 7, 14}) {
    TPlayerOptions o;
    o.MidiStyle = style;
    EXPECT_EQ(RoundTrip(o).MidiStyle, style);
  }
  // Tries the first value past each end of the range as well as one far outside it.
  for (int style : {99, 15, -1}) {
    TPlayerOptions o;
    o.MidiStyle = style;
    EXPECT_EQ(RoundTrip(o).MidiStyle, 0) << style;
  }
  TPlayerOptions o;
  o.GuitarLevel = 40;
  // A level too high is limited to the slider's maximum, whereas a style out of range falls back
  // to 0.
  EXPECT_EQ(RoundTrip(o).GuitarLevel, 10);
}

TEST(OptionsForm, DefaultsKeepTheFivePerSongValues) {
  TFOptionsForm form(nullptr);
  TPlayerOptions in = Unusual();
  // Unusual() has no external device, so without this the reset checked at the end would prove
  // nothing.
  in.MidiOutDevice = "Tastiera USB";
  form.SetOptionsToForm(in);
  form.btnDefaults->click();
  // A dialog's result stays 0 until it is accepted, rejected or otherwise finished.
  EXPECT_EQ(form.result(), 0);  // the dialog is not closed by it
  TPlayerOptions out;
  form.GetOptionsFromForm(out);
  // Starts from the defaults and copies over just the five values the button must leave alone, so
  // the comparison also catches a sixth one being kept.
  TPlayerOptions expected = DefaultPlayerOptions();
  expected.MidiStyle = in.MidiStyle;
  expected.MidiRearrange = in.MidiRearrange;
  expected.MidiKeepInstr = in.MidiKeepInstr;
  expected.MidiRitocco = in.MidiRitocco;
  expected.ReverbIr = in.ReverbIr;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.DrumKit, -1);
  EXPECT_TRUE(out.DryDrums);
  // The MIDI output is not among the kept values: the external device loaded above gives way to
  // the internal synthesizer.
  EXPECT_EQ(out.MidiOutDevice, "");
}

TEST(OptionsForm, AbsentMidiDeviceIsShownAndKept) {
  TFOptionsForm form(nullptr);
  ASSERT_GE(form.cbMidiOutDevice->count(), 1);
  EXPECT_EQ(form.cbMidiOutDevice->itemText(0).toStdString(), "Interna (FluidSynth)");
  TPlayerOptions in;
  in.MidiOutDevice = "Synth esterno 1";
  form.SetOptionsToForm(in);
  EXPECT_EQ(form.cbMidiOutDevice->currentText().toStdString(), "Synth esterno 1 (non collegata)");
  TPlayerOptions out;
  form.GetOptionsFromForm(out);
  // The suffix about the missing connection is for display only; the stored name comes back
  // without it, so the device is found again under its own name.
  EXPECT_EQ(out.MidiOutDevice, "Synth esterno 1");
  form.cbMidiOutDevice->setCurrentIndex(0);
  form.GetOptionsFromForm(out);
  EXPECT_EQ(out.MidiOutDevice, "");
}

TEST(OptionsForm, ButtonsAnswerTheirResults) {
  struct Case {
    const char* button;
    int result;
    bool saveAsDefaults;
  } cases[] = {{"btnOk", mrOk, false}, {"btnSaveDefaults", mrYes, true}, {"btnCancel", mrCancel, false}};
  for (const Case& c : cases) {
    // A new form for each button, so that a SaveAsDefaults set by one case cannot be seen by the
    // next.
    TFOptionsForm form(nullptr);
    // Queued before exec, which blocks until the dialog closes; a click placed after it would
    // never be reached.
    QTimer::singleShot(0, &form, [&form, &c] {
      form.findChild<QPushButton*>(c.button)->click();
    });
    EXPECT_EQ(form.exec(), c.result) << c.button;
    EXPECT_EQ(form.SaveAsDefaults, c.saveAsDefaults) << c.button;
  }
  TFOptionsForm form(nullptr);
  QTimer::singleShot(0, &form, [&form] { QTest::keyClick(&form, Qt::Key_Escape); });
  EXPECT_EQ(form.exec(), mrCancel);
}

TEST(OptionsForm, CaptionLabelsToggleTheirBoxesAndRunTheConflictRule) {
  TFOptionsForm form(nullptr);
  TPlayerOptions in;
  // Both partners of the bass boost start ticked, so that ticking it has two boxes to switch off
  // and later restore.
  in.MidLowBoost = true;
  in.BassMulti = true;
  form.SetOptionsToForm(in);
  form.show();
  const std::string designed = form.lblSoundInfo->text().toStdString();
  EXPECT_EQ(designed, "Effetti e mix non creano file audio temporanei.");

  QLabel* bass = CaptionLabelOf(form, form.cbBassBoost);
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(bass->text().toStdString(), "Rinforzo dei bassi");
  EXPECT_TRUE(form.cbBassBoost->text().isEmpty());
  EXPECT_EQ(form.DisplayCaptionOf(form.cbBassBoost), "Rinforzo dei bassi");

  // Clicks the label and not the box, so this also covers the label passing the click on to its
  // buddy.
  QTest::mouseClick(bass, Qt::LeftButton);
  EXPECT_TRUE(form.cbBassBoost->isChecked());
  EXPECT_FALSE(form.cbMidLowBoost->isChecked());
  EXPECT_FALSE(form.cbBassMulti->isChecked());
  EXPECT_EQ(form.lblSoundInfo->text().toStdString(),
            "«Rinforzo dei bassi» è in contrasto: disattivata «Rinforzo delle medio-basse», "
            "«Bassi pieni multibanda».");
  QTest::mouseClick(bass, Qt::LeftButton);
  // Unticking brings back the boxes that this tick had switched off, and the message names them in
  // the same order.
  EXPECT_TRUE(form.cbMidLowBoost->isChecked());
  EXPECT_TRUE(form.cbBassMulti->isChecked());
  EXPECT_EQ(form.lblSoundInfo->text().toStdString(),
            "Riattivata «Rinforzo delle medio-basse», «Bassi pieni multibanda».");

  // A box with no partner: the label shows its designed text again.
  QTest::mouseClick(CaptionLabelOf(form, form.cbChorus), Qt::LeftButton);
  QTest::mouseClick(CaptionLabelOf(form, form.cbChorus), Qt::LeftButton);
  EXPECT_EQ(form.lblSoundInfo->text().toStdString(), designed);

  // A disabled box's label does nothing.
  form.cbTube->setEnabled(false);
  const bool tube = form.cbTube->isChecked();
  QTest::mouseClick(CaptionLabelOf(form, form.cbTube), Qt::LeftButton);
  EXPECT_EQ(form.cbTube->isChecked(), tube);

  // Loading options clears the memory: unticking restores nothing then.
  QTest::mouseClick(bass, Qt::LeftButton);
  // The click just before switched two partners off, so there is a memory to clear. Unusual() then
  // loads all three boxes ticked, and loading must not apply the conflict rule to them.
  form.SetOptionsToForm(Unusual());
  EXPECT_TRUE(form.Conflicts.SwitchedOffPartners().empty());
  EXPECT_EQ(form.lblSoundInfo->text().toStdString(), designed);
}

TEST(OptionsForm, GuitarLevelLabelFollowsTheSlider) {
  TFOptionsForm form(nullptr);
  // No options were loaded yet: the caption already shows the slider's starting value when the
  // form is built.
  EXPECT_EQ(form.lblGuitarLevel->text().toStdString(), "Intensità correzioni chitarre: 5");
  form.tbGuitarLevel->setValue(8);
  EXPECT_EQ(form.lblGuitarLevel->text().toStdString(), "Intensità correzioni chitarre: 8");
  EXPECT_FALSE(form.tbGuitarLevel->toolTip().isEmpty());
}

// Every control with a help section points at an anchor both pages have.
TEST(OptionsForm, HelpAnchorsExistInBothPages) {
  TFOptionsForm form(nullptr);
  const std::string pages = std::string(VEK_SOURCE_DIR) + "/resources/help/";
  const std::string it = ReadFile(pages + "opzioni.html");
  const std::string en = ReadFile(pages + "opzioni_EN.html");
  ASSERT_FALSE(it.empty());
  ASSERT_FALSE(en.empty());
  int anchored = 0;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    // The anchor is looked up by object name, so renaming a control in the form can cut it off
    // from its help section.
    const std::string anchor = OptionsHelpAnchor(w->objectName().toStdString());
    if (anchor.empty()) continue;
    ++anchored;
    // The quotes are part of the search, so an anchor that is merely the beginning of a longer one
    // does not match.
    EXPECT_NE(it.find("id=\"" + anchor + "\""), std::string::npos) << anchor;
    EXPECT_NE(en.find("id=\"" + anchor + "\""), std::string::npos) << anchor;
  }
  // An exact count, because a control without an anchor is skipped above and would otherwise go
  // unnoticed. Giving a new control a help section means raising it and adding the section to both
  // pages.
  EXPECT_EQ(anchored, 32);  // every check box, slider, MIDI output, sound group and button
  EXPECT_EQ(OptionsHelpAnchor("lblDescription"), "");
  EXPECT_EQ(OptionsHelpAnchor(""), "");
  // Right-clicking a check box's caption opens its box's section.
  EXPECT_EQ(form.HelpAnchorOf(CaptionLabelOf(form, form.cbTube)), "opt-valvola");
  EXPECT_EQ(form.HelpAnchorOf(form.lblMidiOutDevice), "opt-uscita-midi");
  EXPECT_EQ(form.HelpAnchorOf(form.lblDescription), "");
  EXPECT_EQ(form.HelpAnchorOf(nullptr), "");
  // Every control, caption labels included, carries the help menu.
  for (QWidget* w : form.findChildren<QWidget*>()) {
    // findChildren goes through all levels and can also return widgets that are windows
    // themselves, such as a combo box's drop-down; these are left out.
    if (w->isWindow()) continue;
    EXPECT_EQ(PopupMenuOf(w), form.HelpPopup) << w->objectName().toStdString();
  }
}

TEST(OptionsForm, AudioOutputsHiddenWhenNoneWereFound) {
  ASSERT_FALSE(AudioOutputsFound());  // never initialised in this process
  TFOptionsForm form(nullptr);
  // Asks for isHidden because the form is not shown yet: isVisible would be false for every
  // control at this point.
  EXPECT_TRUE(form.cbAudioOut->isHidden());
  EXPECT_TRUE(form.lblAudioOut->isHidden());
  QTimer::singleShot(0, &form, [&form] { form.btnOk->click(); });
  EXPECT_EQ(form.exec(), mrOk);
  // Accepting the dialog while the list is hidden must leave the choice empty, which means
  // automatic.
  EXPECT_EQ(ChosenAudioOutput(), "");
}

// With the harness's PulseAudio server and its null sink.
TEST(OptionsForm, AudioOutputListedChosenAndKept) {
  InitAudioOutputs();
  if (!AudioOutputsFound()) GTEST_SKIP() << "no PulseAudio server";
  {
    TFOptionsForm form(nullptr);
    EXPECT_FALSE(form.cbAudioOut->isHidden());
    // The ids run parallel to the list's entries: the entry at an index is the output whose id has
    // the same index. The lookups below rely on equal lengths.
    ASSERT_EQ(form.AudioOutIds.size(), size_t(form.cbAudioOut->count()));
    EXPECT_EQ(form.AudioOutIds[0], "");
    // Finding the text at position 0 makes this a test of the beginning only, so the entry may go
    // on after it.
    EXPECT_EQ(form.cbAudioOut->itemText(0).toStdString().rfind(
                  "Automatica (uscita attiva all'avvio)", 0),
              0u);
    EXPECT_EQ(form.cbAudioOut->currentIndex(), 0);
    const auto sink = std::find(form.AudioOutIds.begin(), form.AudioOutIds.end(), "vek_null");
    ASSERT_NE(sink, form.AudioOutIds.end());
    form.cbAudioOut->setCurrentIndex(int(sink - form.AudioOutIds.begin()));
    QTimer::singleShot(0, &form, [&form] { form.btnCancel->click(); });
    form.exec();
    EXPECT_EQ(ChosenAudioOutput(), "");  // cancel keeps the choice
    // The same form runs a second time with its selection untouched, so only the button differs:
    // the choice is taken over on Apply and not when the list changes.
    QTimer::singleShot(0, &form, [&form] { form.btnOk->click(); });
    form.exec();
    EXPECT_EQ(ChosenAudioOutput(), "vek_null");
  }
  {
    TFOptionsForm form(nullptr);  // the choice shows when the dialog opens again
    EXPECT_EQ(form.AudioOutIds[size_t(form.cbAudioOut->currentIndex())], "vek_null");
  }
  // An id that no listed output has, as when the chosen device was unplugged.
  SetChosenAudioOutput("vek_gone");
  TFOptionsForm form(nullptr);
  EXPECT_EQ(form.cbAudioOut->currentText().toStdString(), "Uscita scelta (non collegata)");
  QTimer::singleShot(0, &form, [&form] { form.btnSaveDefaults->click(); });
  EXPECT_EQ(form.exec(), mrYes);
  // Saving with the missing output still selected keeps its id, so the choice is not lost while
  // the device is away.
  EXPECT_EQ(ChosenAudioOutput(), "vek_gone");
}

TEST(OptionsForm, EnglishEverywhereButTheAudioOutputHint) {
  LanguageGuard guard;
  // Set before the form is built, so that the texts its constructor sets are already in English.
  SetUiLanguage(ulEN);
  TFOptionsForm form(nullptr);
  EXPECT_EQ(form.windowTitle().toStdString(), "MIDI/KAR Options");
  EXPECT_EQ(form.btnOk->text().toStdString(), "Apply");
  EXPECT_EQ(form.lblGuitarLevel->text().toStdString(), "Guitar correction intensity: 5");
  EXPECT_EQ(form.cbMidiOutDevice->itemText(0).toStdString(), "Internal (FluidSynth)");
  EXPECT_EQ(form.DisplayCaptionOf(form.cbBassBoost), "Bass boost");
  EXPECT_EQ(form.HelpMenuItem->text().toStdString(), "Help");
  // A text that Tr would still change is an Italian key left on screen. Words that are the same in
  // both languages pass, as Tr returns them unchanged.
  for (const std::string& text : vektest::VisibleTexts(&form))
    EXPECT_EQ(Tr(text), text) << "still Italian: " << text;
  EXPECT_EQ(form.tbGuitarLevel->toolTip().toStdString().rfind("Levels the accents", 0), 0u);
  EXPECT_EQ(form.cbAudioOut->toolTip().toStdString().rfind("Dove va il suono", 0), 0u);
}
