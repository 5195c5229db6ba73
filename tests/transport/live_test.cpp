// Live changes: the restart at the same tick, the pause carried over, the
// key range and its captions, the options dialog's hand-back.
#include <QComboBox>
#include <QCheckBox>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>

#include "app/transportrules.h"
#include "common/settings.h"
#include "tests/transport/transportfixture.h"

using namespace vek;
using namespace vektest;

namespace {

class Live : public TransportTest {};

}  // namespace

// The engine starts the song paused at its tick, with nothing sounding
// until Play: the window only says so.
TEST_F(Live, KeyChangeOfAPausedSongAtTick5000StartsItPausedThere) {
  PlayOne();
  midi->Tick = 5000;
  w->btnPauseClick();
  ASSERT_TRUE(midi->Paused);
  w->btnTransposeUpClick();
  ASSERT_EQ(midi->Plays.size(), 2u);
  EXPECT_EQ(midi->Plays[1].Song, song);
  EXPECT_EQ(midi->Plays[1].Transpose, 1);
  EXPECT_EQ(midi->Plays[1].Settings.StartTick, 5000);
  EXPECT_TRUE(midi->Plays[1].Settings.StartPaused);
  EXPECT_FALSE(midi->Plays[0].Settings.StartPaused);
  EXPECT_EQ(midi->Seeks, (std::vector<int32_t>{5000}));
  EXPECT_EQ(Status(), "Tonalità aggiornata · riproduzione in pausa");
  EXPECT_EQ(PauseCaption(), "Continua");
  EXPECT_FALSE(w->tmrPlayback->isActive());
  EXPECT_TRUE(midi->Paused);
  EXPECT_FALSE(midi->Playing);
  w->btnPauseClick();
  EXPECT_TRUE(midi->Playing);
  EXPECT_TRUE(w->tmrPlayback->isActive());
  EXPECT_EQ(PauseCaption(), "Pausa");
}

TEST_F(Live, KeyChangeOfASongPausedAtTickZeroPausesAtOnce) {
  PlayOne();
  w->btnPauseClick();
  w->btnTransposeDownClick();
  EXPECT_EQ(midi->Plays.size(), 2u);
  EXPECT_TRUE(midi->Seeks.empty());
  EXPECT_TRUE(midi->Paused);
  EXPECT_FALSE(w->tmrPlayback->isActive());
  EXPECT_EQ(Status(), "Tonalità aggiornata · riproduzione in pausa");
  EXPECT_EQ(PauseCaption(), "Continua");
}

TEST_F(Live, RestartOfAPlayingSongSeeksToItsTickWithTheNewKey) {
  PlayOne();
  midi->Tick = 7777;
  w->btnTransposeUpClick();
  EXPECT_EQ(midi->Seeks, (std::vector<int32_t>{7777}));
  EXPECT_EQ(midi->Plays.back().Transpose, 1);
  EXPECT_FALSE(midi->Plays.back().Settings.StartPaused);
  EXPECT_TRUE(midi->Playing);
  // The engine is told where the song starts; a plain Play starts at 0.
  EXPECT_EQ(midi->Plays.back().Settings.StartTick, 7777);
  EXPECT_EQ(midi->Plays.front().Settings.StartTick, 0);
  EXPECT_EQ(Status(), "Tonalità aggiornata durante la riproduzione");
  // The key went into the song's profile.
  TTrackProfile saved;
  LoadTrackProfile(saved, song, TTrackProfile{});
  EXPECT_EQ(saved.Transpose, 1);
}

// At the song's end (its last notes ringing out, the player's clock past
// the last tick, or paused there) a change asks the engine for the end
// itself: not the last tick, where the last chord still sounds and which a
// shorter preparation may not reach. The engine leaves the song ended (or
// paused) there.
TEST_F(Live, AChangeAtTheSongsEndAsksForTheEnd) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused at the end" : "ringing out");
    PlayOne();
    midi->Tick = midi->Total + (paused ? 0 : 300);
    if (paused) w->btnPauseClick();
    midi->Seeks.clear();
    w->btnTransposeUpClick();
    EXPECT_EQ(midi->Plays.back().Settings.StartTick, midi->Total);
    EXPECT_EQ(midi->Plays.back().Settings.StartPaused, paused);
    EXPECT_EQ(midi->Seeks, (std::vector<int32_t>{midi->Total}));
  }
}

TEST_F(Live, AFailedRestartLeavesTheEnginesErrorWithoutASuccessText) {
  PlayOne();
  midi->PlayOk = false;
  midi->Error = "Impossibile creare il sintetizzatore";
  w->cbMainStyle->setCurrentIndex(3);
  Q_EMIT w->cbMainStyle->activated(3);
  EXPECT_EQ(Status(), "Impossibile creare il sintetizzatore");
  EXPECT_FALSE(w->btnPause->isEnabled());
  EXPECT_FALSE(w->btnStop->isEnabled());
  // The same for a key change, whose range warning does not follow either.
  midi->PlayOk = true;
  w->btnPlayClick();
  midi->PlayOk = false;
  w->FOptions.WarnInstrumentRange = true;
  w->btnTransposeDownClick();
  EXPECT_EQ(Status(), "Impossibile creare il sintetizzatore");
  // Nothing is loaded any more: the next change is only saved.
  w->btnTransposeDownClick();
  EXPECT_EQ(Status().rfind("Tonalità salvata: ", 0), 0u);
}

TEST_F(Live, AFailedSeekAfterTheRestartStartsFromTheBeginning) {
  PlayOne();
  midi->Tick = 3000;
  midi->SeekOk = false;
  w->btnPauseClick();
  w->btnTransposeUpClick();
  // pos fell back to 0: paused at once.
  EXPECT_TRUE(midi->Paused);
  EXPECT_EQ(Status(), "Tonalità aggiornata · riproduzione in pausa");
}

TEST_F(Live, TransposingTwiceWithNothingPlayingSavesTheKey) {
  w->btnTransposeUpClick();
  w->btnTransposeUpClick();
  EXPECT_EQ(Status(), "Tonalità salvata: +2 semitoni · applicata al prossimo Play");
  EXPECT_TRUE(midi->Plays.empty());
  TTrackProfile settings;
  LoadSettings(settings);
  EXPECT_EQ(settings.Transpose, 2);
  SetUiLanguage(ulEN);
  w->btnTransposeDownClick();
  EXPECT_EQ(Status(), "Key saved: +1 semitone · applied at the next Play");
}

// A song whose profile cannot be written (a directory stands where the
// save writes its ".tmp": the write fails even for root): every change says
// so last, never "saved" or "updated", and the key is not on disk.
TEST_F(Live, AChangeWhoseProfileCannotBeSavedEndsWithTheFailure) {
  struct Case {
    const char* name;
    bool playing;
    std::function<void()> change;
    std::string expected = "Impossibile salvare il profilo del brano";
  } cases[] = {
      {"key up, stopped", false, [&] { w->btnTransposeUpClick(); }},
      {"key up, playing", true, [&] { w->btnTransposeUpClick(); }},
      {"key reset, playing", true, [&] { w->btnTransposeUpClick(); w->btnTransposeResetClick(); }},
      {"style, stopped", false, [&] {
         w->cbMainStyle->setCurrentIndex(3);
         Q_EMIT w->cbMainStyle->activated(3);
       }},
      {"touch-up, playing", true, [&] { w->chkMainRitocco->toggle(); }},
      {"mute, stopped", false, [&] {
         w->tbMuteGuide->setValue(9);
         w->ApplicaMuteOra();
       }},
      {"options, playing", true, [&] {
         TPlayerOptions o = w->FOptions;
         o.Humanization = !o.Humanization;  // prepared again: the song restarts
         w->ApplyDialogOptions(o, false);
       }, "Opzioni applicate, ma non è stato possibile salvarle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = Song(std::string(c.name) + ".kar");
    SetSongs({s});
    if (c.playing)
      DoubleClick(0);
    else
      Click(0);
    ASSERT_EQ(w->FActiveSong, s);
    ASSERT_EQ(midi->Playing, c.playing);
    std::filesystem::create_directories(s + ".vek.ini.tmp/blocker");
    const size_t plays = midi->Plays.size();
    c.change();
    EXPECT_EQ(Status(), c.expected);
    if (c.playing) {
      EXPECT_GT(midi->Plays.size(), plays) << "the change is heard at once";
    }
    EXPECT_FALSE(std::filesystem::exists(s + ".vek.ini"));
    w->btnStopClick();
  }
  // Once the folder takes the profile again, the key is saved and said so.
  const std::string s = dir.File("key up, stopped.kar");
  SetSongs({s});
  Click(0);
  std::filesystem::remove_all(s + ".vek.ini.tmp");
  w->btnTransposeUpClick();
  EXPECT_EQ(Status().rfind("Tonalità salvata: ", 0), 0u) << Status();
  TTrackProfile saved;
  LoadTrackProfile(saved, s, TTrackProfile{});
  EXPECT_NE(saved.Transpose, 0);
}

TEST_F(Live, ALiveChangeNeverRestartsTheSelectedRowInsteadOfTheLoadedSong) {
  const std::string a = Song("a.kar"), b = Song("b.kar");
  SetSongs({a, b});
  DoubleClick(0);
  Click(1);
  w->btnTransposeUpClick();
  EXPECT_EQ(midi->Plays.back().Song, a);
  // Nothing loaded: nothing restarts and the key is only saved.
  w->btnStopClick();
  const size_t plays = midi->Plays.size();
  w->btnTransposeUpClick();
  EXPECT_EQ(midi->Plays.size(), plays);
  EXPECT_EQ(Status().rfind("Tonalità salvata: ", 0), 0u);
}

TEST_F(Live, MediaSongKeyRangeIsThreeAndChangesLive) {
  SetSongs({File("b.mp3")});
  DoubleClick(0);
  for (int i = 0; i < 5; ++i) w->btnTransposeUpClick();
  EXPECT_EQ(w->FTranspose, 3);
  EXPECT_FALSE(w->btnTransposeUp->isEnabled());
  EXPECT_TRUE(w->btnTransposeDown->isEnabled());
  EXPECT_EQ(media->SemitoneCalls.back(), 3);
  EXPECT_EQ(Status(), "Tonalità aggiornata durante la riproduzione");
  EXPECT_TRUE(midi->Plays.empty());
}

TEST_F(Live, KeyCaptionsAndButtonsAcrossTheMidiRange) {
  struct Case {
    int n;
    const char* caption;
    bool down, up, reset;
  };
  for (const Case& c : {Case{0, "Originale", true, true, false}, Case{1, "+1 semitono", true, true, true},
                        Case{-1, "-1 semitono", true, true, true},
                        Case{-3, "-3 semitoni", true, true, true},
                        Case{12, "+12 semitoni", true, false, true},
                        Case{40, "+12 semitoni", true, false, true},
                        Case{-12, "-12 semitoni", false, true, true}}) {
    w->SetTranspose(c.n);
    EXPECT_EQ(w->lblTransposeValue->text().toStdString(), c.caption) << c.n;
    EXPECT_EQ(w->btnTransposeDown->isEnabled(), c.down) << c.n;
    EXPECT_EQ(w->btnTransposeUp->isEnabled(), c.up) << c.n;
    EXPECT_EQ(w->btnTransposeReset->isEnabled(), c.reset) << c.n;
  }
}

TEST_F(Live, ResetNeverWarnsAndSaysOriginalKey) {
  w->SetTranspose(4);
  w->btnTransposeResetClick();
  EXPECT_EQ(w->FTranspose, 0);
  EXPECT_EQ(Status(), "Tonalità originale");
}

TEST(OptionsNeedReprocess, OnlyOptionsOfThePreparedFileRestart) {
  using Field = void (*)(TPlayerOptions&);
  const std::pair<const char*, Field> restart[] = {
      {"MidiCleanup", [](TPlayerOptions& o) { o.MidiCleanup = !o.MidiCleanup; }},
      {"GuitarLevel", [](TPlayerOptions& o) { o.GuitarLevel = 7; }},
      {"DoubleMelodic", [](TPlayerOptions& o) { o.DoubleMelodic = !o.DoubleMelodic; }},
      {"MidiStyle", [](TPlayerOptions& o) { o.MidiStyle = 4; }},
      {"MidiRitocco", [](TPlayerOptions& o) { o.MidiRitocco = !o.MidiRitocco; }},
      {"MidiOutDevice", [](TPlayerOptions& o) { o.MidiOutDevice = "Porta 1"; }},
      {"DrumKit", [](TPlayerOptions& o) { o.DrumKit = 25; }},
      {"DryDrums", [](TPlayerOptions& o) { o.DryDrums = !o.DryDrums; }},
      {"WindBreath", [](TPlayerOptions& o) { o.WindBreath = !o.WindBreath; }},
  };
  const std::pair<const char*, Field> live[] = {
      {"Reverb", [](TPlayerOptions& o) { o.Reverb = !o.Reverb; }},
      {"Chorus", [](TPlayerOptions& o) { o.Chorus = !o.Chorus; }},
      {"WarnInstrumentRange", [](TPlayerOptions& o) { o.WarnInstrumentRange = false; }},
      {"TrebleBoost", [](TPlayerOptions& o) { o.TrebleBoost = !o.TrebleBoost; }},
      {"Mastering", [](TPlayerOptions& o) { o.Mastering = !o.Mastering; }},
      {"ReverbIr", [](TPlayerOptions& o) { o.ReverbIr = "hall.wav"; }},
  };
  for (const auto& [name, change] : restart) {
    TPlayerOptions b;
    change(b);
    EXPECT_TRUE(OptionsNeedReprocess(TPlayerOptions{}, b)) << name;
  }
  for (const auto& [name, change] : live) {
    TPlayerOptions b;
    change(b);
    EXPECT_FALSE(OptionsNeedReprocess(TPlayerOptions{}, b)) << name;
  }
}

TEST_F(Live, DialogOptionsOfEffectsApplyLiveWithoutARestart) {
  PlayOne();
  const int dsp = midi->DspUpdates;
  TPlayerOptions o = w->FOptions;
  o.BassBoost = !o.BassBoost;
  o.Chorus = !o.Chorus;
  w->ApplyDialogOptions(o, false);
  EXPECT_EQ(midi->DspUpdates, dsp + 1);
  EXPECT_EQ(midi->Plays.size(), 1u);
  EXPECT_EQ(Status(), "Opzioni MIDI/KAR salvate per il brano");
  o.Groove = !o.Groove;
  w->ApplyDialogOptions(o, false);
  EXPECT_EQ(midi->Plays.size(), 2u);
  EXPECT_EQ(Status(), "Opzioni aggiornate durante la riproduzione");
}

// The dialog's defaults reset the drum kit and the dry drums, which the
// window shows in its own controls: these follow, without a second restart.
TEST_F(Live, DialogDefaultsOfTheDrumsReachTheWindowsDrumControls) {
  PlayOne();
  w->cbDrumKit->setCurrentIndex(6);
  Q_EMIT w->cbDrumKit->activated(6);
  w->chkDrumDry->setChecked(false);
  ASSERT_EQ(w->FOptions.DrumKit, 32);
  const size_t plays = midi->Plays.size();
  TPlayerOptions o = w->FOptions;
  o.DrumKit = -1;
  o.DryDrums = true;
  w->ApplyDialogOptions(o, false);
  EXPECT_EQ(w->cbDrumKit->currentIndex(), 0);
  EXPECT_TRUE(w->chkDrumDry->isChecked());
  EXPECT_EQ(midi->Plays.size(), plays + 1);
  EXPECT_EQ(Status(), "Opzioni aggiornate durante la riproduzione");
}

TEST_F(Live, LyricModeControlsAndCountdownRouteToTheProfile) {
  PlayOne();
  w->lblLyricsRollClick();
  EXPECT_TRUE(w->rbLyricsRoll->isChecked());
  EXPECT_EQ(Status(), "Testi MIDI/KAR: scorrimento verticale");
  w->rbLyricsWord->click();
  EXPECT_EQ(w->FLyricsMode, lmWord);
  EXPECT_EQ(Status(), "Testi MIDI/KAR: parola per parola");
  const bool before = w->chkLyricsCountdown->isChecked();
  w->LyricsCountdownClick(w->lblLyricsCountdown);
  EXPECT_NE(w->chkLyricsCountdown->isChecked(), before);
  TTrackProfile saved;
  LoadTrackProfile(saved, song, TTrackProfile{});
  EXPECT_EQ(saved.Countdown, !before);
  EXPECT_EQ(saved.LyricsMode, lmWord);
}

TEST_F(Live, CheckBoxLabelsToggleOnlyEnabledBoxesAndCarryTheirHint) {
  ASSERT_NE(w->lblMainKeep, nullptr);
  EXPECT_TRUE(w->chkMainKeep->toolTip().isEmpty());
  EXPECT_FALSE(w->lblMainKeep->toolTip().isEmpty());
  EXPECT_TRUE(w->chkMainKeep->text().isEmpty());
  EXPECT_FALSE(w->chkMainKeep->isEnabled());  // no style
  w->lblCheckClick(w->lblMainKeep);
  EXPECT_FALSE(w->chkMainKeep->isChecked());
  w->lblCheckClick(w->lblMainRitocco);
  EXPECT_TRUE(w->chkMainRitocco->isChecked());
}

// A label acts as its control only for a left click that ends on it: a
// middle click, or a press dragged off the label, changes nothing.
TEST_F(Live, ClickableLabelsActOnlyOnALeftClickThatEndsOnThem) {
  w->show();
  struct Case {
    QLabel* label;
    std::function<bool()> state;
  };
  const std::vector<Case> cases = {
      {w->lblMainRitocco, [&] { return w->chkMainRitocco->isChecked(); }},
      {w->lblLyricsCountdown, [&] { return w->chkLyricsCountdown->isChecked(); }},
      {w->lblLyricsRoll, [&] { return w->rbLyricsRoll->isChecked(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label->objectName().toStdString());
    const bool before = c.state();
    QTest::mouseClick(c.label, Qt::MiddleButton);
    EXPECT_EQ(c.state(), before);
    QTest::mouseClick(c.label, Qt::RightButton);
    EXPECT_EQ(c.state(), before);
    QTest::mousePress(c.label, Qt::LeftButton);
    QTest::mouseRelease(c.label, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(c.state(), before);
    QTest::mouseClick(c.label, Qt::LeftButton);
    EXPECT_NE(c.state(), before);
  }
}
