// The main window with stand-in engines, an injected clock and a song list
// of files made in a temporary folder.
#pragma once
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "common/i18n.h"
#include "tests/support/midibuilder.h"
#include "tests/support/testenv.h"
#include "tests/transport/fakeengines.h"

namespace vektest {

class TransportTest : public ::testing::Test {
 protected:
  ScopedEnv lcAll{"LC_ALL", "it_IT.UTF-8"};
  TempDir dir;
  // Each test its own settings file: what one test saves never reaches the next.
  ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config").c_str()};
  std::unique_ptr<vek::TFMain> w;
  FakeMidiEngine* midi = nullptr;
  FakeMediaEngine* media = nullptr;
  int64_t nowMs = 1000;

  void SetUp() override {
    w = std::make_unique<vek::TFMain>();
    auto m = std::make_unique<FakeMidiEngine>();
    auto p = std::make_unique<FakeMediaEngine>();
    midi = m.get();
    media = p.get();
    w->UseEngines(std::move(m), std::move(p));
    w->FClockMs = [this] { return nowMs; };
  }
  void TearDown() override {
    w.reset();
    vek::SetUiLanguage(vek::ulIT);
  }

  // A karaoke song file in the temporary folder.
  std::string Song(const std::string& name) {
    return WriteFixture(dir.File(name), BuildKaraokeSong(4));
  }
  // Any other file (its content is never read by the stand-ins).
  std::string File(const std::string& name) {
    return WriteFixture(dir.File(name), {'x'});
  }

  // The list shows paths, row for row with FSongPaths.
  void SetSongs(const std::vector<std::string>& paths) {
    w->FSongPaths = paths;
    w->RefreshPlaylistBox("");
    SelectRow(-1);
  }
  void SelectRow(int row) { w->lbPlaylist->SetItemIndex(row); }
  // A click on a row.
  void Click(int row) {
    SelectRow(row);
    w->lbPlaylistClick();
  }
  // A double-click on a row: activates and plays it.
  void DoubleClick(int row) {
    SelectRow(row);
    w->lbPlaylistDblClick();
  }
  // One karaoke song, double-clicked and playing.
  std::string song;
  void PlayOne() {
    song = Song("a.kar");
    SetSongs({song});
    DoubleClick(0);
    ASSERT_TRUE(midi->Playing);
  }
  std::string Status() const { return w->lblPlayerStatus->text().toStdString(); }
  std::string PauseCaption() const { return w->btnPause->text().toStdString(); }
};

}  // namespace vektest
