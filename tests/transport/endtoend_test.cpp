// The road of one request on the real parts, in the running window on the
// harness's Xvfb: a karaoke song double-clicked plays through FluidSynth to
// the PulseAudio null sink with its words moving in the text windows, obeys
// pause, seek, a key change and stop; an MP3+G shows its graphics, an MP3
// with synchronised lyrics its words, a video its frames. The test program
// runs itself again as a child on the xcb platform, because a process picks
// its platform once. With VEK_SCREENSHOT_DIR set, the child saves pictures
// of the screens while the songs play.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QtTest/QTest>
#include <array>
#include <cmath>

#include "app/mainwindow.h"
#include "common/files.h"
#include "common/i18n.h"
#include "engine/fluidsynth.h"
#include "midi/midicorrector.h"
#include "tests/support/mediafixtures.h"
#include "tests/support/midibuilder.h"
#include "tests/support/qtwait.h"
#include "tests/support/testenv.h"
#include "tests/support/x11child.h"

using namespace vek;
using namespace vektest;

namespace {

void RunChildOnX11(const char* test) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  if (!PulseAudioAvailable()) GTEST_SKIP() << "no PulseAudio server";
  RunSelfOnX11(test, "VEK_TRANSPORT_CHILD");
}

bool IsChild() { return std::getenv("VEK_TRANSPORT_CHILD") != nullptr; }

void Screenshot(const char* name) {
  const char* dir = std::getenv("VEK_SCREENSHOT_DIR");
  if (!dir) return;
  QTest::qWait(150);  // the windows repaint what they were last given
  int i = 0;
  for (QScreen* s : QGuiApplication::screens())
    s->grabWindow(0).save(QString::fromLocal8Bit(dir) + "/" + name + "-screen" +
                          QString::number(i++) + ".png");
}

double Rms(const std::vector<int16_t>& samples) {
  double best = 0;
  const size_t window = 4410;
  for (size_t i = 0; i + window <= samples.size(); i += window) {
    double sum = 0;
    for (size_t k = i; k < i + window; ++k) sum += double(samples[k]) * samples[k];
    best = std::max(best, std::sqrt(sum / double(window)));
  }
  return best;
}

// The window as the user has it: shown, a list of songs, double-clicks.
class Window {
 public:
  Window() {
    w.FSoundFont = TestSoundFont();
    w.FSettings.SoundFont = TestSoundFont();
    TEngineTestHooks hooks;
    hooks.AudioOutput = "vek_null";
    w.FEngine->SetTestHooks(hooks);
    w.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w, 20000));
  }
  void SetSongs(const std::vector<std::string>& paths) {
    w.FSongPaths = paths;
    w.RefreshPlaylistBox("");
  }
  // A double-click with the mouse on the row's text.
  void DoubleClick(int row) {
    const QPoint at(40, row * w.lbPlaylist->ItemHeight() + w.lbPlaylist->ItemHeight() / 2);
    QTest::mouseClick(w.lbPlaylist, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(w.lbPlaylist, Qt::LeftButton, Qt::NoModifier, at);
  }
  std::string Status() const { return w.lblPlayerStatus->text().toStdString(); }
  // The user's pick in the language list: 1 Italian, 2 English.
  void ChooseLanguage(int item) {
    w.cbLanguage->setCurrentIndex(item);
    Q_EMIT w.cbLanguage->activated(item);
  }
  std::string Words() const { return w.FTextWindow->Karaoke()->LyricText(); }

  TFMain w;
};

// The note-ons of one channel in the file the engine prepared last.
int PreparedNoteOns(int channel) {
  TTracceMidi tracks;
  int32_t division = 0;
  if (!ReadMidiTracks(LastProcessedMidiPath(), tracks, division)) return -1;
  int n = 0;
  for (const auto& track : tracks)
    for (const auto& e : track) n += IsNoteOn(e) && e.Channel == channel;
  return n;
}

// The first program of one channel in the file the engine prepared last;
// -1 when there is none.
int PreparedProgram(int channel) {
  TTracceMidi tracks;
  int32_t division = 0;
  if (!ReadMidiTracks(LastProcessedMidiPath(), tracks, division)) return -1;
  for (const auto& track : tracks)
    for (const auto& e : track)
      if (e.Status == 0xC0 && e.Channel == channel) return e.Data1;
  return -1;
}

// An ID3v2.3 tag holding one SYLT frame with millisecond time stamps.
std::string SyltTag(const std::vector<std::pair<std::string, uint32_t>>& entries) {
  const auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string body = std::string("\x03") + "ita" + '\x02' + '\x01' + '\0';
  for (const auto& [text, ms] : entries) body += text + '\0' + be32(ms);
  std::string frames = "SYLT" + be32(uint32_t(body.size())) + std::string(2, '\0') + body;
  const uint32_t n = uint32_t(frames.size());
  const std::string size{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F),
                         char(n & 0x7F)};
  return std::string("ID3\x03\x00\x00", 6) + size + frames;
}

// The MP3 with its own ID3v2 tag replaced by tag.
bool ReplaceId3v2(const std::string& path, const std::string& tag) {
  auto bytes = ReadWholeFile(path);
  if (!bytes) return false;
  std::string audio = *bytes;
  if (audio.size() > 10 && audio.compare(0, 3, "ID3") == 0) {
    const auto b = [&](int i) { return uint32_t(uint8_t(audio[size_t(i)]) & 0x7F); };
    const uint32_t size = (b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9);
    audio.erase(0, std::min<size_t>(audio.size(), 10 + size));
  }
  return WriteWholeFile(path, tag + audio);
}

}  // namespace

TEST(EndToEnd, KaraokeSongInTheRunningWindow) { RunChildOnX11("TransportChild.KaraokeSong"); }
TEST(EndToEnd, MediaSongsInTheRunningWindow) { RunChildOnX11("TransportChild.MediaSongs"); }
TEST(EndToEnd, MediaLabelsInTheRunningWindow) { RunChildOnX11("TransportChild.MediaLabels"); }

TEST(TransportChild, KaraokeSong) {
  if (!IsChild()) GTEST_SKIP() << "runs as the child of EndToEnd";
  TempDir dir;
  const std::string song = WriteFixture(dir.File("Canzone di prova.kar"), BuildKaraokeSong(24));
  Window win;
  TFMain& w = win.w;
  win.SetSongs({song});
  MonitorRecording rec("vek_null", dir.File("monitor.raw"));
  ASSERT_TRUE(rec.Started());

  win.DoubleClick(0);
  ASSERT_TRUE(w.Engine()->IsPlaying()) << win.Status();
  EXPECT_TRUE(w.tmrPlayback->isActive());
  EXPECT_EQ(win.Status().rfind("Riproduzione MIDI/KAR con FluidSynth", 0), 0u) << win.Status();
  EXPECT_FALSE(w.FLyrics.LyricEvents.empty());

  // The words move with the song in the text windows.
  ASSERT_TRUE(WaitUntil([&] { return w.FLyrics.LyricCursor >= 2; }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return !win.Words().empty(); }, 30000));
  const std::string earlier = win.Words();
  const int cursor = w.FLyrics.LyricCursor;
  ASSERT_TRUE(WaitUntil([&] { return w.FLyrics.LyricCursor >= cursor + 4; }, 60000));
  EXPECT_TRUE(w.FTextWindow->isVisible() || w.FMirrorWindow->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return w.lblPlaybackPosition->text() != "00:00"; }, 30000));
  Screenshot("kar");

  // The guide mute slider moved to channel 1 prepares the song again
  // without the melody's notes; the bass still plays.
  EXPECT_GT(PreparedNoteOns(0), 0);
  w.tbMuteGuide->setValue(1);
  ASSERT_TRUE(WaitUntil([&] { return PreparedNoteOns(0) == 0; }, 30000)) << win.Status();
  EXPECT_GT(PreparedNoteOns(1), 0);
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->IsPlaying(); }, 30000)) << win.Status();

  // The touch-up ticked during playback prepares the song again and the
  // status line says what it added (passing notes into the bass's changes).
  w.chkMainRitocco->setChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return win.Status().find("Ritocco: ") != std::string::npos; }, 30000))
      << win.Status();
  EXPECT_EQ(win.Status().rfind("Ritocco aggiornato durante la riproduzione · Ritocco: 0 crash, 0 rullate, ", 0), 0u)
      << win.Status();
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->IsPlaying(); }, 30000)) << win.Status();
  w.chkMainRitocco->setChecked(false);
  ASSERT_TRUE(WaitUntil([&] { return win.Status() == "Ritocco aggiornato durante la riproduzione"; }, 30000))
      << win.Status();
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->IsPlaying(); }, 30000)) << win.Status();

  // A style picked during playback rebuilds the drums, the bass and the
  // piano from the song's chords: the bass line gives its channel 2 to the
  // new bass, and Rock's organ (program 18) comes in on the free channel 3.
  // The status line says only that the style changed.
  w.cbMainStyle->setCurrentIndex(1);
  Q_EMIT w.cbMainStyle->activated(1);
  ASSERT_TRUE(WaitUntil([&] { return PreparedProgram(2) == 18; }, 30000)) << win.Status();
  EXPECT_GT(PreparedNoteOns(2), 0);
  EXPECT_EQ(win.Status(), "Stile aggiornato durante la riproduzione");
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->IsPlaying(); }, 30000)) << win.Status();
  // With the bass muted as accompaniment as well, no channel is left to
  // find chords in: the song plays in the style without the rearrangement
  // and the status line says why.
  w.tbMuteAccompaniment->setValue(2);
  ASSERT_TRUE(WaitUntil([&] { return win.Status().find(" · ") != std::string::npos; }, 30000))
      << win.Status();
  EXPECT_EQ(win.Status(),
            "Mute aggiornato durante la riproduzione · Non riesco a riconoscere gli accordi: "
            "nessuna nota di accompagnamento.");
  EXPECT_EQ(PreparedNoteOns(2), 0);
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->IsPlaying(); }, 30000)) << win.Status();
  w.tbMuteAccompaniment->setValue(0);
  ASSERT_TRUE(WaitUntil([&] { return win.Status() == "Mute aggiornato durante la riproduzione"; }, 30000))
      << win.Status();
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->IsPlaying(); }, 30000)) << win.Status();
  w.cbMainStyle->setCurrentIndex(0);
  Q_EMIT w.cbMainStyle->activated(0);
  ASSERT_TRUE(WaitUntil([&] { return PreparedNoteOns(2) == 0; }, 30000)) << win.Status();
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->IsPlaying(); }, 30000)) << win.Status();

  // Pause holds the song; the status says so on every tick.
  w.btnPauseClick();
  ASSERT_TRUE(w.Engine()->IsPaused()) << win.Status();
  const int32_t held = w.Engine()->CurrentTick();
  QTest::qWait(400);
  EXPECT_EQ(w.Engine()->CurrentTick(), held);
  EXPECT_EQ(win.Status(), "Riproduzione in pausa");

  // A key change prepares the song again at the same tick, paused there.
  w.btnTransposeUpClick();
  EXPECT_EQ(w.FTranspose, 1);
  ASSERT_TRUE(w.Engine()->IsPaused()) << win.Status();
  EXPECT_EQ(win.Status(), "Tonalità aggiornata · riproduzione in pausa");
  EXPECT_EQ(w.Engine()->CurrentTick(), held);
  EXPECT_EQ(w.btnPause->text().toStdString(), "Continua");
  w.btnPauseClick();
  ASSERT_TRUE(w.Engine()->IsPlaying());

  // Seeking with the progress bar.
  w.SeekToFraction(0.75);
  const int32_t target = int32_t(std::nearbyint(w.Engine()->TotalTicks() * 0.75));
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->CurrentTick() >= target; }, 30000));
  EXPECT_LT(w.Engine()->CurrentTick(), target + 4 * 480);
  ASSERT_TRUE(WaitUntil([&] { return w.Engine()->CurrentTick() > target + 240; }, 30000));
  ASSERT_TRUE(WaitUntil([&] { return w.pbProgress->value() >= 750; }, 30000));

  w.btnStopClick();
  EXPECT_FALSE(w.Engine()->IsPlaying());
  EXPECT_FALSE(w.tmrPlayback->isActive());
  EXPECT_EQ(win.Status(), "Riproduzione arrestata");
  EXPECT_GT(Rms(rec.Stop()), 300.0) << "no sound reached vek_null";

  // The processed file of the last Play is offered under the song's name,
  // beside the song, also now that it has stopped.
  std::string proposed;
  const std::string exported = dir.File("esportato.mid");
  w.FAskExportPath = [&](const std::string& name) {
    proposed = name;
    return exported;
  };
  w.btnExportMidiClick();
  EXPECT_EQ(proposed, ExtractFileDir(song) + "/Canzone di prova_elaborato.mid");
  EXPECT_EQ(win.Status(), "MIDI elaborato salvato: " + exported);
  const auto bytes = ReadWholeFile(exported);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->substr(0, 4), "MThd");
}

TEST(TransportChild, MediaSongs) {
  if (!IsChild()) GTEST_SKIP() << "runs as the child of EndToEnd";
  GstTestEnv env;
  const TempDir& dir = env.dir();
  std::string err;
  // MP3+G: a tone and a red screen in a green border.
  const std::string audio = dir.File("karaoke.mp3"), graphics = dir.File("karaoke.cdg");
  ASSERT_TRUE(MakeToneMp3(audio, 440, 3.0, &err)) << err;
  std::string cdg = CdgPacket(30, {0, 0, 60, 0, 0, 15, 3, 48});
  cdg += CdgPacket(1, {1});
  cdg += CdgPacket(2, {3});
  while (cdg.size() < 900 * 24) cdg += std::string(24, '\0');
  ASSERT_TRUE(WriteWholeFile(graphics, cdg));
  // An MP3 with synchronised lyrics.
  const std::string sung = dir.File("cantata.mp3");
  ASSERT_TRUE(MakeToneMp3(sung, 330, 3.0, &err)) << err;
  ASSERT_TRUE(ReplaceId3v2(sung, SyltTag({{"Prima ", 0}, {"riga", 400}, {"\nSeconda ", 1400},
                                          {"riga", 1800}})));
  const std::string video = dir.File("film.mp4");
  ASSERT_TRUE(MakeRedVideo(video, 160, 120, 45, &err)) << err;

  Window win;
  TFMain& w = win.w;
  win.SetSongs({graphics, sung, video});

  win.DoubleClick(0);
  ASSERT_TRUE(w.FMediaPlaying) << win.Status();
  EXPECT_TRUE(w.FCdgMode);
  EXPECT_EQ(w.lblTopStatus->text().toStdString(), "Motore audio: GStreamer");
  // The first ticks may come before the player's clock reaches the
  // preset packet, so the frame can be black for a moment.
  ASSERT_TRUE(WaitUntil([&] { return !w.FFrame->isNull(); }, 30000));
  EXPECT_TRUE(WaitUntil([&] { return w.FFrame->pixelColor(150, 100) == QColor(255, 0, 0); },
                        10000));
  EXPECT_TRUE(w.FTextWindow->Video()->isVisible() || w.FMirrorWindow->Video()->isVisible());
  Screenshot("cdg");
  ASSERT_TRUE(WaitUntil([&] { return !w.FMediaPlaying; }, 60000));
  EXPECT_EQ(win.Status(), "Riproduzione terminata");

  win.DoubleClick(1);
  ASSERT_TRUE(w.FMediaPlaying) << win.Status();
  ASSERT_EQ(w.FLyrics.LyricEvents.size(), 4u);
  // The current line (shown first, the next one below it) moves from the
  // first line to the second with the song.
  ASSERT_TRUE(WaitUntil([&] { return win.Words().rfind("Prima riga\nSeconda riga", 0) == 0; }));
  // A key change while it plays is applied live and the words go on.
  w.btnTransposeUpClick();
  EXPECT_EQ(w.FTranspose, 1);
  EXPECT_TRUE(w.FMediaPlaying);
  EXPECT_EQ(win.Status(), "Tonalità aggiornata durante la riproduzione");
  ASSERT_TRUE(WaitUntil([&] { return win.Words().rfind("Seconda riga", 0) == 0; }));
  Screenshot("sylt");
  w.btnStopClick();
  EXPECT_FALSE(w.FMediaPlaying);

  win.DoubleClick(2);
  ASSERT_TRUE(w.FMediaPlaying) << win.Status();
  ASSERT_TRUE(WaitUntil([&] { return !w.FFrame->isNull(); }, 30000));
  EXPECT_GT(w.FFrame->pixelColor(w.FFrame->width() / 2, w.FFrame->height() / 2).red(), 200);
  Screenshot("video");
  ASSERT_TRUE(WaitUntil([&] { return !w.FMediaPlaying; }, 60000));
}

// What the window says of a media song follows it: the subtitle while it
// plays, the status line and captions through language switches, and once
// the playing song is removed, the song left in its place shows no length
// but its own.
TEST(TransportChild, MediaLabels) {
  if (!IsChild()) GTEST_SKIP() << "runs as the child of EndToEnd";
  GstTestEnv env;
  const TempDir& dir = env.dir();
  std::string err;
  const std::string mp3 = dir.File("canto.mp3"), video = dir.File("film.mp4");
  ASSERT_TRUE(MakeToneMp3(mp3, 440, 20.0, &err)) << err;
  ASSERT_TRUE(MakeRedVideo(video, 160, 120, 150, &err)) << err;  // 10 s
  Window win;
  TFMain& w = win.w;
  const auto text = [](QLabel* l) { return l->text().toStdString(); };
  win.SetSongs({mp3, video});

  win.DoubleClick(0);
  ASSERT_TRUE(w.FMediaPlaying) << win.Status();
  EXPECT_EQ(text(w.lblSelectedSubtitle), "In riproduzione");
  ASSERT_TRUE(WaitUntil([&] { return text(w.lblDuration) != "Durata 00:00"; }, 30000));
  const std::string mp3Length = text(w.lblDuration).substr(std::string("Durata ").size());

  win.ChooseLanguage(2);
  EXPECT_EQ(win.Status(), "Playing with GStreamer · key Original");
  EXPECT_EQ(text(w.lblSelectedSubtitle), "Playing");
  EXPECT_EQ(text(w.lblDuration), "Duration " + mp3Length);
  win.ChooseLanguage(1);
  EXPECT_EQ(win.Status(), "Riproduzione con GStreamer · tonalità Originale");
  EXPECT_EQ(text(w.lblSelectedSubtitle), "In riproduzione");

  win.ChooseLanguage(2);
  w.btnPauseClick();
  EXPECT_EQ(text(w.lblSelectedSubtitle), "Playback paused");
  w.btnPauseClick();
  EXPECT_EQ(win.Status(), "Playing with GStreamer · key Original");
  EXPECT_EQ(text(w.lblSelectedSubtitle), "Playing");

  // The playing song removed, the video takes its row, unplayed.
  w.lbPlaylist->SetItemIndex(0);
  w.btnRemoveFromPlaylistClick();
  EXPECT_FALSE(w.FMediaPlaying);
  EXPECT_EQ(text(w.lblSelectedTitle), "film.mp4");
  EXPECT_EQ(text(w.lblDuration), "Duration --:--");
  EXPECT_EQ(text(w.lblSelectedSubtitle), "Ready to prepare");
  EXPECT_EQ(win.Status(), "Song removed · 1 song");
  win.ChooseLanguage(1);
  EXPECT_EQ(win.Status(), "Brano rimosso · 1 brano");
  EXPECT_EQ(text(w.lblDuration), "Durata --:--");

  win.DoubleClick(0);
  ASSERT_TRUE(w.FMediaPlaying) << win.Status();
  ASSERT_TRUE(WaitUntil([&] { return text(w.lblDuration) != "Durata 00:00"; }, 30000));
  EXPECT_EQ(text(w.lblDuration), "Durata 00:10");
  w.btnStopClick();
  EXPECT_EQ(text(w.lblSelectedSubtitle), "Pronto per la preparazione");
}
