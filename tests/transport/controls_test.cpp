// Style, keep-instruments, touch-up, export, impulse response, drums and
// the mute sliders.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QSlider>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>

#include "app/popup.h"
#include "common/files.h"
#include "common/settings.h"
#include "pipeline/midifix.h"
#include "pipeline/midifixsteps.h"
#include "tests/support/qtwait.h"
#include "tests/transport/transportfixture.h"

using namespace vek;
using namespace vektest;

namespace {

class Controls : public TransportTest {
 protected:
  void ChooseStyle(int row) {
    w->cbMainStyle->setCurrentIndex(row);
    Q_EMIT w->cbMainStyle->activated(row);
  }
};

}  // namespace

TEST_F(Controls, RnBSwitchesTrebleBoostOnAndItStaysOn) {
  const int rnb = w->cbMainStyle->findText(QStringLiteral("R&B"), Qt::MatchContains);
  ASSERT_GT(rnb, 0);
  w->FOptions.TrebleBoost = false;
  ChooseStyle(rnb);
  EXPECT_TRUE(w->FOptions.TrebleBoost);
  EXPECT_EQ(w->FOptions.MidiStyle, rnb);
  ChooseStyle(1);
  EXPECT_TRUE(w->FOptions.TrebleBoost);
  EXPECT_TRUE(w->chkMainKeep->isEnabled());
  ChooseStyle(0);
  EXPECT_FALSE(w->chkMainKeep->isEnabled());
}

TEST_F(Controls, StyleWithoutActiveSongStaysInTheOptionsOnly) {
  ChooseStyle(2);
  EXPECT_EQ(w->FOptions.MidiStyle, 2);
  EXPECT_EQ(Status(), "Stile salvato per il brano");
  TTrackProfile settings;
  LoadSettings(settings);
  EXPECT_EQ(settings.Options.MidiStyle, 0);
}

TEST_F(Controls, StyleKeepAndTouchUpRestartAPlayingSong) {
  PlayOne();
  ChooseStyle(2);
  EXPECT_EQ(midi->Plays.size(), 2u);
  EXPECT_EQ(midi->Plays.back().Settings.FixOptions.MidiStyle, 2);
  EXPECT_EQ(Status(), "Stile aggiornato durante la riproduzione");
  ChooseStyle(2);  // the style already in force, picked again: nothing to prepare
  EXPECT_EQ(midi->Plays.size(), 2u);
  w->chkMainKeep->setChecked(true);
  EXPECT_EQ(midi->Plays.size(), 3u);
  EXPECT_TRUE(midi->Plays.back().Settings.FixOptions.MidiKeepInstr);
  ChooseStyle(0);
  w->chkMainRitocco->setChecked(true);  // touch-up restarts even without a style
  EXPECT_EQ(midi->Plays.size(), 5u);
  EXPECT_EQ(Status(), "Ritocco aggiornato durante la riproduzione");
  TTrackProfile saved;
  LoadTrackProfile(saved, song, TTrackProfile{});
  EXPECT_TRUE(saved.Options.MidiRitocco);
}

// The touch-up's report of the restarted run follows the restart's text:
// ticking the box live says what was added.
TEST_F(Controls, TouchUpReportFollowsTheRestartText) {
  PlayOne();
  const std::string report =
      "Ritocco: 2 crash, 1 rullate, 5 note di passaggio del basso, 3 risposte al canto.";
  midi->DuringPlay = [&] { SetRitoccoMessage(report); };
  w->chkMainRitocco->setChecked(true);
  EXPECT_EQ(Status(), "Ritocco aggiornato durante la riproduzione · " + report);
  ClearMidiFixMessages();
}

// A change that arrives while the engine prepares restarts the song once
// Play has returned, and then says what was updated.
TEST_F(Controls, AChangeDuringPreparationReportsItselfAfterTheRestart) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string saved, done;
  };
  const std::vector<Case> cases = {
      {"style", [&] { ChooseStyle(2); }, "Stile salvato per il brano",
       "Stile aggiornato durante la riproduzione"},
      {"touch-up", [&] { w->chkMainRitocco->toggle(); }, "Ritocco salvato per il brano",
       "Ritocco aggiornato durante la riproduzione"},
      {"dry drums", [&] { w->chkDrumDry->toggle(); }, "Batteria salvata per il brano",
       "Batteria aggiornata durante la riproduzione"},
      {"options",
       [&] {
         TPlayerOptions o = w->FOptions;
         o.Groove = !o.Groove;
         w->ApplyDialogOptions(o, false);
       },
       "Opzioni MIDI/KAR salvate per il brano", "Opzioni aggiornate durante la riproduzione"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    midi->Plays.clear();
    SetSongs({Song(std::string(c.name) + ".kar")});
    midi->DuringPlay = [&] {
      midi->DuringPlay = nullptr;  // only the first Play
      c.change();
      EXPECT_EQ(Status(), c.saved);
    };
    DoubleClick(0);
    ASSERT_TRUE(WaitUntil([&] { return midi->Plays.size() == 2u; }));
    EXPECT_EQ(Status(), c.done);
  }
}

TEST_F(Controls, KeepWithoutStyleNeitherRestartsNorSpeaks) {
  PlayOne();
  w->chkMainKeep->setEnabled(true);
  w->SetStatus("prima");
  w->chkMainKeep->setChecked(true);
  EXPECT_EQ(midi->Plays.size(), 1u);
  EXPECT_EQ(Status(), "prima");
}

TEST_F(Controls, MediaSongStoresTheStyleAndSaysItOnlyAppliesToMidi) {
  SetSongs({File("b.mp3")});
  DoubleClick(0);
  ChooseStyle(3);
  EXPECT_EQ(Status(), "Lo stile riguarda solo i file MIDI/KAR");
  EXPECT_TRUE(midi->Plays.empty());
}

TEST_F(Controls, ThreeKeyboardStepsOfAMuteSliderApplyOnce) {
  PlayOne();
  for (int i = 0; i < 3; ++i) w->tbMuteAccompaniment->setValue(w->tbMuteAccompaniment->value() + 1);
  EXPECT_EQ(w->lblMuteAccompaniment->text().toStdString(), "Muta accomp.: canale 3");
  EXPECT_TRUE(w->tmrMuteApply->isActive());
  EXPECT_EQ(midi->Plays.size(), 1u);
  ASSERT_TRUE(WaitUntil([&] { return midi->Plays.size() == size_t(2); }));
  EXPECT_EQ(midi->Plays.back().Settings.FixOptions.MuteMask & (1u << 2), 1u << 2);
  EXPECT_EQ(Status(), "Mute aggiornato durante la riproduzione");
  EXPECT_FALSE(w->tmrMuteApply->isActive());
  EXPECT_FALSE(w->FMuteChangePending);
}

// A wheel or key step waits 450 ms before it is applied; a song chosen in
// that time must neither lose the change nor receive it.
TEST_F(Controls, AMuteStepStillWaitingBelongsToTheSongItWasMadeFor) {
  const std::string a = Song("a.kar"), b = Song("b.kar");
  SetSongs({a, b});
  DoubleClick(0);
  const int before = w->tbMuteAccompaniment->value();
  w->tbMuteAccompaniment->setValue(before + 5);
  ASSERT_TRUE(w->tmrMuteApply->isActive());
  DoubleClick(1);  // within the 450 ms
  TTrackProfile saved;
  LoadTrackProfile(saved, a, TTrackProfile{});
  EXPECT_EQ(saved.MuteAccompanimentChannel, before + 5);
  EXPECT_FALSE(w->tmrMuteApply->isActive());
  EXPECT_FALSE(w->FMuteChangePending);
  EXPECT_EQ(midi->Plays.size(), 2u);
  EXPECT_EQ(midi->Plays.back().Song, b);
  EXPECT_EQ(w->tbMuteAccompaniment->value(), before);  // b's own profile
  // Closing the window within the 450 ms keeps the step as well.
  w->tbMuteGuide->setValue(11);
  w.reset();
  LoadTrackProfile(saved, b, TTrackProfile{});
  EXPECT_EQ(saved.MuteGuideChannel, 11);
}

TEST_F(Controls, DraggingAMuteSliderAppliesOnRelease) {
  PlayOne();
  w->tbMuteMouseDown();
  w->tbMuteGuide->setValue(1);
  w->tbMuteGuide->setValue(2);
  EXPECT_FALSE(w->tmrMuteApply->isActive());
  w->MuteApplyTimerTick();  // a tick that was already queued changes nothing
  EXPECT_EQ(midi->Plays.size(), 1u);
  w->tbMuteMouseUp();
  EXPECT_EQ(midi->Plays.size(), 2u);
  w->tbMuteMouseUp();
  EXPECT_EQ(midi->Plays.size(), 2u);
  EXPECT_EQ(w->lblMuteGuide->text().toStdString(), "Muta guida: canale 2");
  w->tbMuteGuide->setValue(0);
  EXPECT_EQ(w->lblMuteGuide->text().toStdString(), "Muta guida: nessuno");
}

TEST_F(Controls, MutesWithoutActiveSongGoToTheSettings) {
  w->tbMuteGuide->setValue(7);
  w->tbMuteAccompaniment->setValue(2);
  w->MuteApplyTimerTick();
  EXPECT_EQ(Status(), "Mute salvati per il brano");
  TTrackProfile settings;
  LoadSettings(settings);
  EXPECT_EQ(settings.MuteGuideChannel, 7);
  EXPECT_EQ(settings.MuteAccompanimentChannel, 2);
}

TEST_F(Controls, DrumKitAppliesLiveAndNamesTheKit) {
  PlayOne();
  w->cbDrumKit->setCurrentIndex(5);
  Q_EMIT w->cbDrumKit->activated(5);
  EXPECT_EQ(midi->Kits.back(), 25);
  EXPECT_EQ(midi->Plays.size(), 1u);
  EXPECT_EQ(Status(), "Batteria: " + w->cbDrumKit->itemText(5).toStdString());
  // A stored kit outside the table shows the song's own kit, value kept.
  w->FOptions.DrumKit = 99;
  w->ApplyDrumControls();
  EXPECT_EQ(w->cbDrumKit->currentIndex(), 0);
  EXPECT_EQ(w->FOptions.DrumKit, 99);
}

TEST_F(Controls, DryDrumsRestartAndSayWhenTheirSynthesiserIsMissing) {
  PlayOne();
  midi->DryActive = false;
  w->chkDrumDry->setChecked(true);
  w->chkDrumDry->setChecked(false);
  w->chkDrumDry->setChecked(true);
  EXPECT_EQ(Status(), "Batteria senza riverbero non attiva (serve il sintetizzatore interno)");
  midi->DryActive = true;
  w->chkDrumDry->setChecked(false);
  EXPECT_EQ(Status(), "Batteria aggiornata durante la riproduzione");
}

TEST_F(Controls, ExportWithoutAProcessedFileOnlyInforms) {
  bool asked = false;
  w->FAskExportPath = [&](const std::string&) {
    asked = true;
    return std::string();
  };
  midi->Processed = dir.File("none.mid");
  w->btnExportMidiClick();
  EXPECT_FALSE(asked);
  ASSERT_NE(CurrentInfoDialog(), nullptr);
}

// The real save dialog, in a home and configuration folder of the test's
// own. The dialog remembers the last folder it showed, in the process and
// in the configuration: before each case it shows the folder of another
// song, played at that moment, so that memory cannot stand in for the
// folder of the song the export was made from.
TEST_F(Controls, ExportProposesTheSongsFolderAfterStopAndAfterAnMp3) {
  const ScopedEnv home("HOME", dir.File("home").c_str());
  std::filesystem::create_directories(dir.File("home"));
  const std::string one = dir.File("canzoni"), two = dir.File("altre");
  std::filesystem::create_directories(one);
  std::filesystem::create_directories(two);
  const std::string a = WriteFixture(one + "/a.kar", BuildKaraokeSong(4));
  const std::string b = WriteFixture(two + "/b.kar", BuildKaraokeSong(4));
  const std::string mp3 = File("c.mp3");
  SetSongs({a, b, mp3});
  midi->Processed = Song("vek_ultimo_elaborato.mid");
  const auto canonical = [](const std::string& p) {
    return QFileInfo(QString::fromStdString(p)).canonicalFilePath().toStdString();
  };
  // The folder the dialog opens in, and the name it proposes.
  const auto exportDialog = [&] {
    std::string opened, file;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      opened = canonical(d->directory().absolutePath().toStdString());
      file = ExtractFileName(d->selectedFiles().value(0).toStdString());
      d->reject();
    });
    answer.start(10);
    w->btnExportMidiClick();
    return std::make_pair(opened, file);
  };
  const auto wanted = [&](const std::string& folder) {
    return std::make_pair(canonical(folder), std::string("brano_elaborato.mid"));
  };
  const struct {
    const char* when;
    std::function<void()> afterSongTwo;
  } cases[] = {
      {"while it plays", [] {}},
      {"after Stop", [&] { w->btnStopClick(); }},
      {"while an MP3 plays", [&] { DoubleClick(2); }},
      {"after an MP3", [&] { DoubleClick(2), w->btnStopClick(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    DoubleClick(0);
    EXPECT_EQ(exportDialog(), wanted(one));
    DoubleClick(1);
    c.afterSongTwo();
    EXPECT_EQ(exportDialog(), wanted(two));
  }
  EXPECT_EQ(media->Opened, (std::vector<std::string>{mp3, mp3}));
}

TEST_F(Controls, ExportCopiesTheProcessedFileAndRefusesItsOwnPlace) {
  midi->Processed = Song("vek_ultimo_elaborato.mid");
  const std::string target = dir.File("out.mid");
  std::string proposed;
  w->FAskExportPath = [&](const std::string& p) {
    proposed = p;
    return target;
  };
  w->btnExportMidiClick();
  EXPECT_EQ(proposed, "brano_elaborato.mid");
  EXPECT_EQ(ReadWholeFile(target), ReadWholeFile(midi->Processed));
  EXPECT_EQ(Status(), "MIDI elaborato salvato: " + target);
  // Onto itself: refused, the file intact.
  const auto before = ReadWholeFile(midi->Processed);
  w->FAskExportPath = [&](const std::string&) { return midi->Processed; };
  w->btnExportMidiClick();
  EXPECT_EQ(ReadWholeFile(midi->Processed), before);
  EXPECT_NE(Status().rfind("MIDI elaborato salvato", 0), 0u);
  // Into a folder that does not exist: the error in the status line.
  w->FAskExportPath = [&](const std::string&) { return dir.File("no/such/folder/x.mid"); };
  w->btnExportMidiClick();
  EXPECT_NE(Status().rfind("MIDI elaborato salvato", 0), 0u);
  // A cancelled dialog does nothing.
  w->SetStatus("prima");
  w->FAskExportPath = [&](const std::string&) { return std::string(); };
  w->btnExportMidiClick();
  EXPECT_EQ(Status(), "prima");
}

// The "ir" folder beside the program (here: beside the test program).
TEST_F(Controls, ImpulseResponsesAreListedAndLoadedByTheirOwnSpelling) {
  const std::filesystem::path ir = std::filesystem::path(ExecutableFolder()) / "ir";
  std::filesystem::remove_all(ir);
  std::filesystem::create_directories(ir / "sub.wav");
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() { std::filesystem::remove_all(p); }
  } cleanup{ir};
  for (const char* name : {"room.wav", "Hall.WAV", "notes.txt"})
    WriteFixture((ir / name).string(), {'R', 'I', 'F', 'F'});
  w->FillReverbIrList();
  ASSERT_EQ(w->cbReverbIr->count(), 3);
  EXPECT_EQ(w->cbReverbIr->itemText(0).toStdString(), "Nessuno");
  EXPECT_EQ(w->cbReverbIr->itemText(1).toStdString(), "Hall");
  EXPECT_EQ(w->cbReverbIr->itemText(2).toStdString(), "room");
  PlayOne();
  w->FOptions.ReverbIr = "hall.wav";  // stored with another case
  w->SelectReverbIrItem();
  EXPECT_EQ(w->cbReverbIr->currentIndex(), 1);
  EXPECT_EQ(w->ReverbIrPath(), (ir / "Hall.WAV").string());
  w->btnTransposeUpClick();  // the restart hands the engine the file as Play does
  EXPECT_EQ(midi->Plays.back().Settings.IrFile, (ir / "Hall.WAV").string());
  w->cbReverbIr->setCurrentIndex(2);
  Q_EMIT w->cbReverbIr->activated(2);
  EXPECT_EQ(midi->IrFiles.back(), (ir / "room.wav").string());
  EXPECT_EQ(Status(), "Riverbero: room");
  EXPECT_EQ(midi->Plays.size(), 2u);  // live, no restart
  midi->IrActive = false;
  midi->Error = "Riverbero IR: WAV troppo corto";
  Q_EMIT w->cbReverbIr->activated(2);
  EXPECT_EQ(Status(), "Riverbero IR: WAV troppo corto");
  w->cbReverbIr->setCurrentIndex(0);
  Q_EMIT w->cbReverbIr->activated(0);
  EXPECT_EQ(midi->IrFiles.back(), "");
  EXPECT_EQ(Status(), "Riverbero: nessuno");
  // A stored file that is gone gives no path.
  w->FOptions.ReverbIr = "gone.wav";
  EXPECT_EQ(w->ReverbIrPath(), "");
}
