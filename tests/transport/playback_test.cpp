// Play, Pause, Stop, the tick and seeking against stand-in engines.
#include <QProgressBar>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

#include "common/diagnostics.h"
#include "common/files.h"
#include "tests/support/qtwait.h"
#include "tests/transport/transportfixture.h"

using namespace vek;
using namespace vektest;

namespace {

class Playback : public TransportTest {};

QMouseEvent Press(int x) {
  return QMouseEvent(QEvent::MouseButtonPress, QPointF(x, 5), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
}
QMouseEvent Drag(int x) {
  return QMouseEvent(QEvent::MouseMove, QPointF(x, 5), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
}

}  // namespace

TEST_F(Playback, PlayWithoutSelectionOnlyAsksForASong) {
  SetSongs({Song("a.kar")});
  w->btnPlayClick();
  EXPECT_EQ(Status(), "Aggiungi o seleziona prima un brano");
  EXPECT_TRUE(midi->Plays.empty());
  EXPECT_FALSE(w->tmrPlayback->isActive());
}

TEST_F(Playback, DoubleClickPlaysTheSongWithItsSettingsAndStartsTheTick) {
  const std::string song = Song("a.kar");
  SetSongs({song});
  w->FOptions.DrumKit = 16;
  DoubleClick(0);
  ASSERT_EQ(midi->Plays.size(), 1u);
  EXPECT_EQ(midi->Plays[0].Song, song);
  EXPECT_EQ(w->FActiveSong, song);
  EXPECT_TRUE(w->tmrPlayback->isActive());
  EXPECT_TRUE(w->btnPause->isEnabled());
  EXPECT_TRUE(w->btnStop->isEnabled());
  EXPECT_EQ(w->lblTopStatus->text().toStdString(), "Motore audio: FluidSynth");
  EXPECT_EQ(Status().rfind("Riproduzione MIDI/KAR con FluidSynth", 0), 0u) << Status();
  // The guide mute of the profile (channel 4 by default) reaches the pipeline.
  EXPECT_EQ(midi->Plays[0].Settings.FixOptions.MuteMask & (1u << 3), 1u << 3);
  EXPECT_FALSE(w->FLyrics.LyricEvents.empty());  // the song's own words
}

TEST_F(Playback, PlayOnAnotherSelectedRowActivatesItFirst) {
  const std::string a = Song("a.kar"), b = Song("b.kar");
  SetSongs({a, b});
  DoubleClick(0);
  Click(1);  // only selected: a keeps playing
  EXPECT_EQ(w->FActiveSong, a);
  w->btnPlayClick();
  ASSERT_EQ(midi->Plays.size(), 2u);
  EXPECT_EQ(midi->Plays[1].Song, b);
  EXPECT_EQ(w->FActiveSong, b);
  EXPECT_EQ(w->lblSelectedTitle->text().toStdString(), "b.kar");
}

TEST_F(Playback, FailedPlayStopsTheTickSoTheErrorStays) {
  SetSongs({Song("a.kar")});
  midi->PlayOk = false;
  midi->Error = "SoundFont non trovato: x.sf2";
  DoubleClick(0);
  EXPECT_FALSE(w->tmrPlayback->isActive());
  EXPECT_FALSE(w->btnPause->isEnabled());
  EXPECT_FALSE(w->btnStop->isEnabled());
  EXPECT_EQ(Status(), "SoundFont non trovato: x.sf2");
  // The SoundFont error blinks, bold, until an ordinary status comes.
  EXPECT_TRUE(w->tmrSfBlink->isActive());
  EXPECT_TRUE(w->lblPlayerStatus->font().bold());
  w->SetStatus("altro");
  EXPECT_FALSE(w->lblPlayerStatus->font().bold());
  EXPECT_FALSE(w->tmrSfBlink->isActive());
}

TEST_F(Playback, UnsupportedFormatStopsAPlayingMediaSong) {
  const std::string mp3 = File("b.mp3"), txt = File("c.txt");
  SetSongs({mp3, txt});
  DoubleClick(0);
  ASSERT_TRUE(w->FMediaPlaying);
  DoubleClick(1);
  EXPECT_EQ(Status(), "Formato non supportato");
  EXPECT_FALSE(w->FMediaPlaying);
  EXPECT_FALSE(media->IsOpen());
}

TEST_F(Playback, TickEndsTheSongWhenTheEngineStopsPlaying) {
  SetSongs({Song("a.kar")});
  DoubleClick(0);
  midi->Tick = 1200;
  w->PlaybackTick();
  EXPECT_TRUE(w->tmrPlayback->isActive());
  midi->Playing = false;
  w->PlaybackTick();
  EXPECT_FALSE(w->tmrPlayback->isActive());
  EXPECT_FALSE(w->btnPause->isEnabled());
  EXPECT_EQ(Status(), "Riproduzione terminata");
}

// The stutter watch fed by the tick, with an engine that moves as a test
// says. After Play the player fills the output's buffer at once (200 ticks)
// and then stands until the output takes the sound: that late start is no
// slow song and writes nothing, nor does the song standing at its end
// (4040) while its last notes ring out. An engine that stands once the
// music runs is reported.
TEST_F(Playback, StutterWatchIgnoresTheOutputsStartButReportsAStalledEngine) {
  struct Stretch {
    int polls, ticksEach;  // 25 ms polls, ticks the engine moves in each
  };
  const struct {
    const char* name;
    std::vector<Stretch> moves;
    bool reported;
  } cases[] = {
      {"clean play, the output waking up for 1.5 s", {{1, 200}, {60, 0}, {160, 24}}, false},
      {"clean play on an output already running", {{1, 24}, {160, 24}}, false},
      {"engine stalled for a second", {{1, 200}, {20, 0}, {40, 24}, {40, 0}, {80, 24}}, true},
      {"engine at half speed from its start", {{1, 200}, {20, 0}, {80, 12}}, true},
      {"clean play to the song's end, 2 s of ring-out", {{1, 200}, {20, 0}, {160, 24}, {80, 0}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir logs;
    InitDiagnostics(logs.path() + "/");
    PlayOne();
    midi->Total = 4040;
    int32_t tick = 0;
    for (const Stretch& s : c.moves) {
      for (int i = 0; i < s.polls; ++i) {
        nowMs += 25;
        midi->Tick = tick += s.ticksEach;
        w->PlaybackTick();
      }
    }
    const std::string log = ReadWholeFile(logs.File("vek-stutter.log")).value_or("");
    EXPECT_EQ(log.find("LENTO") != std::string::npos, c.reported) << log;
    EXPECT_EQ(log.find("GAP"), std::string::npos) << log;
    w->btnStopClick();
  }
}

TEST_F(Playback, PauseResumeAndPausedStatusOnEveryTick) {
  SetSongs({Song("a.kar")});
  DoubleClick(0);
  w->btnPauseClick();
  EXPECT_TRUE(midi->Paused);
  EXPECT_EQ(PauseCaption(), "Continua");
  EXPECT_TRUE(w->tmrPlayback->isActive());  // the tick keeps running
  w->SetStatus("qualcos'altro");
  w->PlaybackTick();
  EXPECT_EQ(Status(), "Riproduzione in pausa");
  w->btnPauseClick();
  EXPECT_TRUE(midi->Playing);
  EXPECT_EQ(PauseCaption(), "Pausa");
  EXPECT_EQ(Status(), "Riproduzione MIDI/KAR con FluidSynth");
}

// The subtitle under the title says how the song shown stands, through
// every road that starts, holds or ends it.
TEST_F(Playback, SubtitleFollowsThePlayback) {
  SetSongs({Song("a.kar"), Song("b.kar")});
  const auto subtitle = [&] { return w->lblSelectedSubtitle->text().toStdString(); };
  Click(0);
  EXPECT_EQ(subtitle(), "Pronto per la preparazione");
  const struct {
    const char* step;
    std::function<void()> act;
    const char* said;
  } steps[] = {
      {"play", [&] { DoubleClick(0); }, "In riproduzione"},
      {"another row selected", [&] { Click(1); }, "In riproduzione"},  // the title stays too
      {"pause", [&] { w->btnPauseClick(); }, "Riproduzione in pausa"},
      {"tick while paused", [&] { w->PlaybackTick(); }, "Riproduzione in pausa"},
      {"resume", [&] { w->btnPauseClick(); }, "In riproduzione"},
      {"song over",
       [&] {
         midi->Playing = false;
         w->PlaybackTick();
       },
       "Pronto per la preparazione"},
      {"play again", [&] { DoubleClick(0); }, "In riproduzione"},
      {"stop", [&] { w->btnStopClick(); }, "Pronto per la preparazione"},
      {"play fails", [&] { midi->PlayOk = false; DoubleClick(0); }, "Pronto per la preparazione"},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(subtitle(), s.said) << s.step;
  }
}

TEST_F(Playback, StopReturnsEverythingToRest) {
  SetSongs({Song("a.kar")});
  DoubleClick(0);
  w->pbProgress->setValue(300);
  w->btnStopClick();
  EXPECT_FALSE(midi->Playing);
  EXPECT_FALSE(w->tmrPlayback->isActive());
  EXPECT_EQ(w->pbProgress->value(), 0);
  EXPECT_EQ(w->lblPlaybackPosition->text().toStdString(), "00:00");
  EXPECT_FALSE(w->btnPause->isEnabled());
  EXPECT_FALSE(w->btnStop->isEnabled());
  EXPECT_EQ(w->lblTopStatus->text().toStdString(), "Motore audio: in attesa");
  EXPECT_EQ(Status(), "Riproduzione arrestata");
  EXPECT_EQ(w->FLyrics.LyricCursor, -1);
}

TEST_F(Playback, InstrumentReportOncePerSongAfterTwoBeatsWithDoubling) {
  SetSongs({Song("a.kar")});
  midi->Doubling = true;
  midi->Report = "";  // nothing to say: no dialog, but the song counts as shown
  DoubleClick(0);
  midi->Tick = 960;  // exactly two beats: not yet
  w->PlaybackTick();
  EXPECT_TRUE(w->FReportShownFor.empty());
  midi->Tick = 961;
  w->PlaybackTick();
  EXPECT_EQ(w->FReportShownFor, w->FActiveSong);
}

TEST_F(Playback, SeekingClampsAndAFractionOfOneSeeksTheLastTick) {
  SetSongs({Song("a.kar")});
  DoubleClick(0);
  w->SeekToFraction(1.0);
  w->SeekToFraction(0.5);
  w->SeekToFraction(-3);
  EXPECT_EQ(midi->Seeks, (std::vector<int32_t>{95999, 48000, 0}));
  midi->SeekOk = false;
  w->SeekToFraction(0.25);
  EXPECT_EQ(Status(), "errore del motore");
}

TEST_F(Playback, ClickOnTheBarWhileStoppedStartsTheSelectedSongThenSeeks) {
  SetSongs({Song("a.kar")});
  SelectRow(0);
  w->pbProgress->resize(400, 10);
  auto press = Press(100);
  w->pbProgressMouseDown(&press);
  ASSERT_EQ(midi->Plays.size(), 1u);
  EXPECT_EQ(midi->Seeks, (std::vector<int32_t>{24000}));
}

TEST_F(Playback, DraggingSeeksAtMostEvery150Ms) {
  SetSongs({Song("a.kar")});
  DoubleClick(0);
  w->pbProgress->resize(400, 10);
  auto press = Press(0);
  w->pbProgressMouseDown(&press);
  for (int step = 1; step <= 10; ++step) {
    nowMs += 50;
    auto drag = Drag(step * 40);
    w->pbProgressMouseMove(&drag);
  }
  // Presses at 0 ms, moves at 150, 300 and 450 ms.
  EXPECT_EQ(midi->Seeks.size(), 4u);
}

TEST_F(Playback, CdgWithoutCompanionAudioPlaysNothing) {
  SetSongs({File("karaoke.cdg")});
  DoubleClick(0);
  EXPECT_EQ(Status(), "Audio del CDG non trovato (stesso nome, ad esempio .mp3)");
  EXPECT_TRUE(media->Opened.empty());
  EXPECT_FALSE(w->FMediaPlaying);
}

TEST_F(Playback, MediaSongPlaysWithKeyWithinThreeAndEndsAtEndOfStream) {
  const std::string mp3 = File("b.mp3");
  SetSongs({mp3});
  Click(0);
  w->FTranspose = 7;  // a key stored before the media range applied
  w->btnPlayClick();
  ASSERT_TRUE(w->FMediaPlaying);
  EXPECT_EQ(media->SemitoneCalls.back(), 3);
  EXPECT_EQ(w->FTranspose, 3);
  EXPECT_EQ(Status(), "Riproduzione con GStreamer · tonalità +3 semitoni");
  EXPECT_EQ(w->lblTopStatus->text().toStdString(), "Motore audio: GStreamer");
  EXPECT_TRUE(w->tmrPlayback->isActive());
  media->Position = 90;
  w->PlaybackTick();
  EXPECT_EQ(w->pbProgress->value(), 500);
  EXPECT_EQ(w->lblPlaybackPosition->text().toStdString(), "01:30");
  EXPECT_EQ(w->lblDuration->text().toStdString(), "Durata 03:00");
  media->NextEvent = geEndOfStream;
  w->PlaybackTick();
  EXPECT_FALSE(w->FMediaPlaying);
  EXPECT_FALSE(w->tmrPlayback->isActive());
  EXPECT_EQ(Status(), "Riproduzione terminata");
}

TEST_F(Playback, MediaWithUnknownDurationMovesOnlyThePosition) {
  SetSongs({File("a.mp4"), File("v.mp4")});
  DoubleClick(0);  // a song of three minutes first
  ASSERT_EQ(w->lblDuration->text().toStdString(), "Durata 03:00");
  media->Duration = 0;
  DoubleClick(1);
  // Never the duration of the song before.
  EXPECT_EQ(w->lblDuration->text().toStdString(), "Durata 00:00");
  w->pbProgress->setValue(0);
  media->Position = 61;
  w->PlaybackTick();
  EXPECT_EQ(w->lblPlaybackPosition->text().toStdString(), "01:01");
  EXPECT_EQ(w->lblDuration->text().toStdString(), "Durata 00:00");
  EXPECT_EQ(w->pbProgress->value(), 0);
}

TEST_F(Playback, MediaErrorOnTheBusShowsThePlayersError) {
  SetSongs({File("v.mp4")});
  DoubleClick(0);
  media->NextEvent = geError;
  w->PlaybackTick();
  EXPECT_FALSE(w->FMediaPlaying);
  EXPECT_EQ(Status(), "errore del lettore");
}

// While the engine prepares, the interface processes events: a Stop then
// waits until Play has returned, a second Play is ignored.
TEST_F(Playback, StopDuringPreparationIsCarriedOutAfterPlayReturns) {
  SetSongs({Song("a.kar")});
  midi->DuringPlay = [&] {
    const int stops = midi->Stops;
    w->btnStopClick();
    w->btnPlayClick();
    EXPECT_EQ(midi->Stops, stops);
  };
  DoubleClick(0);
  EXPECT_EQ(midi->Plays.size(), 1u);
  EXPECT_TRUE(midi->Paused) << "started silent, waiting for the Stop";
  midi->DuringPlay = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return !midi->Playing && !midi->Paused; }));
  EXPECT_EQ(Status(), "Riproduzione arrestata");
}

// Removing the song being prepared, or clearing the list, stops it through
// the same road as Stop: once Play has returned, never inside it.
TEST_F(Playback, RemovingOrClearingTheListDuringPreparationStopsAfterPlayReturns) {
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"remove", [&] { w->btnRemoveFromPlaylistClick(); }},
      {"clear", [&] { w->ClearPlaylist(); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    SetSongs({Song(std::string(name) + ".kar")});
    midi->DuringPlay = [&] {
      midi->DuringPlay = nullptr;
      const int stops = midi->Stops;
      change();
      EXPECT_EQ(midi->Stops, stops);
    };
    DoubleClick(0);
    EXPECT_TRUE(w->FSongPaths.empty());
    ASSERT_TRUE(WaitUntil([&] { return !midi->Playing && !midi->Paused; }));
    EXPECT_FALSE(w->tmrPlayback->isActive());
    EXPECT_FALSE(w->btnStop->isEnabled());
    EXPECT_FALSE(w->btnPause->isEnabled());
    EXPECT_TRUE(w->FEngineSong.empty());
  }
}

TEST_F(Playback, SelectionAndCloseDuringPreparationWaitForPlay) {
  const std::string a = Song("a.kar"), b = Song("b.kar");
  SetSongs({a, b});
  w->FPlaylistFile = dir.File("serata_vek_lin.pli");  // nothing to ask at closing
  w->show();
  midi->DuringPlay = [&] {
    Click(1);
    EXPECT_EQ(w->FActiveSong, a);  // not replaced inside Play
    EXPECT_FALSE(w->close());      // not closed inside Play
    EXPECT_TRUE(w->isVisible());
  };
  DoubleClick(0);
  midi->DuringPlay = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }));
}

TEST_F(Playback, AKeyChangeDuringPreparationRestartsOnceThePlayHasReturned) {
  SetSongs({Song("a.kar")});
  midi->DuringPlay = [&] {
    midi->DuringPlay = nullptr;  // only the first Play
    w->btnTransposeUpClick();
    EXPECT_EQ(midi->Plays.size(), 0u);  // never a Play inside Play
  };
  DoubleClick(0);
  ASSERT_TRUE(WaitUntil([&] { return midi->Plays.size() == 2u; }));
  EXPECT_EQ(midi->Plays[0].Transpose, 0);
  EXPECT_EQ(midi->Plays[1].Transpose, 1);
  EXPECT_EQ(Status(), "Tonalità aggiornata durante la riproduzione");
}

// Pause, Play and a seek pressed while the song is prepared are kept: the
// engine starts the song paused, so nothing of it sounds before they are
// carried out once it is ready; the last press wins, Stop over all.
TEST_F(Playback, PressesDuringPreparationAreCarriedOutBeforeTheSongIsHeard) {
  struct Case {
    const char* name;
    std::function<void()> presses;
    bool paused;
    std::vector<int32_t> seeks;
    std::vector<int32_t> resumes;  // a song started paused is first heard from there
  };
  const auto pause = [&] { w->btnPause->click(); };  // the button answers while preparing
  const auto seek = [&](double f) { w->SeekToFraction(f); };
  const std::vector<Case> cases = {
      {"pause", pause, true, {}, {}},
      {"pause, pause", [&] { pause(); pause(); }, false, {}, {}},
      {"pause, play", [&] { pause(); w->btnPlayClick(); }, false, {}, {}},
      {"seek", [&] { seek(0.5); }, false, {48000}, {48000}},
      {"seek, seek", [&] { seek(0.5); seek(0.75); }, false, {72000}, {72000}},
      {"pause, seek", [&] { pause(); seek(0.25); }, true, {24000}, {}},
      {"seek, pause, pause", [&] { seek(0.25); pause(); pause(); }, false, {24000}, {24000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSongs({Song("a.kar")});
    midi->Seeks.clear();
    midi->Resumes.clear();
    midi->DuringPlay = [&] {
      midi->DuringPlay = nullptr;
      c.presses();
      EXPECT_TRUE(midi->Seeks.empty()) << "never a seek inside Play";
    };
    DoubleClick(0);
    ASSERT_EQ(midi->Plays.size(), 1u);
    EXPECT_EQ(midi->Plays[0].Settings.StartPaused, c.paused || !c.seeks.empty());
    EXPECT_EQ(midi->Paused, c.paused);
    EXPECT_EQ(midi->Playing, !c.paused);
    EXPECT_EQ(midi->Seeks, c.seeks);
    EXPECT_EQ(midi->Resumes, c.resumes);
    EXPECT_EQ(midi->Pauses, 0) << "never paused once heard";
    EXPECT_EQ(PauseCaption(), c.paused ? "Continua" : "Pausa");
    EXPECT_EQ(Status().rfind(c.paused ? "Riproduzione in pausa" : "Riproduzione MIDI/KAR", 0), 0u)
        << Status();
    EXPECT_TRUE(w->tmrPlayback->isActive());
    w->btnStopClick();
    midi->Plays.clear();
    midi->Pauses = 0;
  }
}

TEST_F(Playback, StopDuringPreparationWinsOverAPauseAndNothingIsHeard) {
  struct Case {
    const char* name;
    std::vector<QPushButton*> presses;
  };
  const std::vector<Case> cases = {
      {"pause, stop", {w->btnPause, w->btnStop}},
      {"stop, pause", {w->btnStop, w->btnPause}},
      {"pause, pause, stop", {w->btnPause, w->btnPause, w->btnStop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSongs({Song("a.kar")});
    midi->Resumes.clear();
    midi->DuringPlay = [&] {
      midi->DuringPlay = nullptr;
      for (QPushButton* button : c.presses) button->click();  // both answer while preparing
    };
    DoubleClick(0);
    ASSERT_EQ(midi->Plays.size(), 1u);
    EXPECT_TRUE(midi->Plays[0].Settings.StartPaused);  // silent until the Stop
    EXPECT_FALSE(midi->Playing);
    ASSERT_TRUE(WaitUntil([&] { return !midi->Paused; }));
    EXPECT_TRUE(midi->Resumes.empty());
    EXPECT_EQ(Status(), "Riproduzione arrestata");
    EXPECT_EQ(PauseCaption(), "Pausa");
    EXPECT_FALSE(w->btnPause->isEnabled());
    midi->Plays.clear();
  }
}

// A live change prepares the song again at its tick: a Pause pressed then
// pauses it there, or resumes it when it was paused.
TEST_F(Playback, APauseDuringARestartsPreparationIsKept) {
  for (const bool wasPaused : {false, true}) {
    SCOPED_TRACE(wasPaused ? "paused" : "playing");
    PlayOne();
    midi->Tick = 24000;
    if (wasPaused) w->btnPauseClick();
    midi->Resumes.clear();
    midi->DuringPlay = [&] {
      midi->DuringPlay = nullptr;
      w->btnPause->click();
    };
    w->btnTransposeUpClick();
    ASSERT_EQ(midi->Plays.size(), 2u);
    EXPECT_EQ(midi->Plays[1].Settings.StartTick, 24000);
    EXPECT_EQ(midi->Plays[1].Settings.StartPaused, !wasPaused);
    EXPECT_EQ(midi->Paused, !wasPaused);
    EXPECT_EQ(midi->Tick, 24000);
    EXPECT_TRUE(midi->Resumes.empty()) << "started as the last press left it";
    EXPECT_EQ(PauseCaption(), wasPaused ? "Pausa" : "Continua");
    EXPECT_EQ(Status(), wasPaused ? "Tonalità aggiornata durante la riproduzione"
                                  : "Tonalità aggiornata · riproduzione in pausa");
    w->btnStopClick();
    midi->Plays.clear();
  }
}

// A click on the bar while stopped starts the song there as a seek kept
// while it is prepared; a later click then wins.
TEST_F(Playback, ClickOnTheBarWhileStoppedStartsTheSongSilentUntilTheLastSeek) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "a second click while preparing" : "one click");
    SetSongs({Song("a.kar")});
    SelectRow(0);
    midi->Seeks.clear();
    midi->Resumes.clear();
    midi->DuringPlay = [&] {
      midi->DuringPlay = nullptr;
      if (twice) w->SeekToFraction(0.75);
    };
    w->SeekToFraction(0.25);
    const int32_t tick = twice ? 72000 : 24000;
    ASSERT_EQ(midi->Plays.size(), 1u);
    EXPECT_TRUE(midi->Plays[0].Settings.StartPaused);
    EXPECT_EQ(midi->Seeks, std::vector<int32_t>{tick});
    EXPECT_EQ(midi->Resumes, std::vector<int32_t>{tick});
    EXPECT_TRUE(midi->Playing);
    w->btnStopClick();
    midi->Plays.clear();
  }
}

// A media song opens paused while the window takes its events: a Pause, a
// Play and a seek pressed then are carried out before it first plays, and
// Resume plays it from where it stands; the last press wins.
TEST_F(Playback, PressesWhileAMediaSongOpensAreCarriedOutBeforeItPlays) {
  struct Case {
    const char* name;
    std::function<void()> presses;
    bool paused;
    std::vector<double> seeks;
  };
  const auto pause = [&] { w->btnPause->click(); };  // the button answers while opening
  const auto seek = [&](double f) { w->SeekToFraction(f); };
  const std::vector<Case> cases = {
      {"pause", pause, true, {}},
      {"pause, pause", [&] { pause(); pause(); }, false, {}},
      {"pause, play", [&] { pause(); w->btnPlayClick(); }, false, {}},
      {"seek", [&] { seek(0.5); }, false, {90}},
      {"seek, seek", [&] { seek(0.5); seek(0.75); }, false, {135}},
      {"pause, seek", [&] { pause(); seek(0.25); }, true, {45}},
      {"seek, pause, pause", [&] { seek(0.25); pause(); pause(); }, false, {45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSongs({File("a.mp3")});
    media->SeekCalls.clear();
    media->PlayedFrom.clear();
    media->Pauses = 0;
    media->DuringOpen = [&] {
      media->DuringOpen = nullptr;
      EXPECT_TRUE(w->btnPause->isEnabled());
      c.presses();
      w->PlaybackTick();  // the tick leaves the song opening alone
      EXPECT_TRUE(media->SeekCalls.empty()) << "never a seek inside Open";
      EXPECT_TRUE(media->PlayedFrom.empty()) << "never a Play inside Open";
    };
    DoubleClick(0);
    ASSERT_EQ(media->Opened.size(), 1u);
    ASSERT_TRUE(w->FMediaPlaying);
    EXPECT_EQ(media->Playing, !c.paused);
    EXPECT_EQ(media->SeekCalls, c.seeks);
    const double at = c.seeks.empty() ? 0.0 : c.seeks.back();
    EXPECT_EQ(media->PlayedFrom, c.paused ? std::vector<double>{} : std::vector<double>{at});
    EXPECT_EQ(media->Pauses, 0) << "never paused once playing";
    EXPECT_EQ(PauseCaption(), c.paused ? "Continua" : "Pausa");
    EXPECT_EQ(Status().rfind(c.paused ? "Riproduzione in pausa" : "Riproduzione con GStreamer", 0),
              0u)
        << Status();
    EXPECT_TRUE(w->tmrPlayback->isActive());
    if (c.paused) {  // Resume: the song goes on from where it stands
      w->btnPause->click();
      EXPECT_EQ(media->PlayedFrom, std::vector<double>{at});
      EXPECT_EQ(PauseCaption(), "Pausa");
    }
    w->btnStopClick();
    media->Opened.clear();
  }
}

// A Stop pressed while a media song opens wins over every other press: the
// song never plays, and the window comes to rest once Open has returned.
TEST_F(Playback, StopWhileAMediaSongOpensWinsAndItNeverPlays) {
  struct Case {
    const char* name;
    std::vector<QPushButton*> presses;
  };
  const std::vector<Case> cases = {
      {"stop", {w->btnStop}},
      {"pause, stop", {w->btnPause, w->btnStop}},
      {"stop, pause", {w->btnStop, w->btnPause}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSongs({File("a.mp3")});
    media->PlayedFrom.clear();
    media->DuringOpen = [&] {
      media->DuringOpen = nullptr;
      for (QPushButton* button : c.presses) button->click();  // both answer while opening
      EXPECT_TRUE(w->FStopAfterPreparation);
    };
    DoubleClick(0);
    ASSERT_EQ(media->Opened.size(), 1u);
    EXPECT_FALSE(media->Playing);
    ASSERT_TRUE(WaitUntil([&] { return !media->IsOpen(); }));
    EXPECT_TRUE(media->PlayedFrom.empty());
    EXPECT_FALSE(w->FMediaPlaying);
    EXPECT_EQ(Status(), "Riproduzione arrestata");
    EXPECT_FALSE(w->btnPause->isEnabled());
    EXPECT_FALSE(w->btnStop->isEnabled());
    media->Opened.clear();
  }
}

// A click on the bar while stopped with a media song selected: the song
// opens and is first played from there.
TEST_F(Playback, ClickOnTheBarWhileStoppedStartsAMediaSongThere) {
  SetSongs({File("a.mp3")});
  SelectRow(0);
  w->SeekToFraction(0.25);
  ASSERT_TRUE(w->FMediaPlaying);
  EXPECT_EQ(media->SeekCalls, std::vector<double>{45});
  EXPECT_EQ(media->PlayedFrom, std::vector<double>{45});
  EXPECT_EQ(w->pbProgress->value(), 250);
}
