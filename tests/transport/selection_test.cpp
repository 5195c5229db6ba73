// Selection of rows, background preparation and the status line.
#include <QSlider>
#include <QComboBox>

#include "common/settings.h"
#include "tests/transport/transportfixture.h"

using namespace vek;
using namespace vektest;

namespace {

// Adds nothing to the fixture but a suite name; each test still gets its own window, engines,
// folder and settings.
class Selection : public TransportTest {};

}  // namespace

TEST_F(Selection, EightHundredRowsQueueTheSelectedSongAndFiveHundredFollowing) {
  std::vector<std::string> paths;
  // The paths are only names, no file is written. The two media rows, 20 and 40, lie inside the
  // stretch that follows row 10.
  for (int i = 0; i < 800; ++i)
    paths.push_back(dir.File("s" + std::to_string(i) + (i == 20 || i == 40 ? ".mp3" : ".mid")));
  SetSongs(paths);
  Click(10);
  ASSERT_FALSE(midi->Jobs.empty());
  EXPECT_EQ(midi->Jobs[0].Song, paths[10]);
  EXPECT_FALSE(midi->Jobs[0].Append);
  // Rows 11..510 visited, the two media rows skipped but counted.
  ASSERT_EQ(midi->Jobs.size(), 1u + 500u - 2u);
  // Only the selected song's job comes without Append; every follower is added behind it.
  for (size_t i = 1; i < midi->Jobs.size(); ++i) EXPECT_TRUE(midi->Jobs[i].Append);
  EXPECT_EQ(midi->Jobs[1].Song, paths[11]);
  // 510 is 10 plus 500. If skipped media rows did not use up the allowance, the last job would be
  // row 512.
  EXPECT_EQ(midi->Jobs.back().Song, paths[510]);
  EXPECT_EQ(w->lblFormatValue->text().toStdString(), "MID");
  EXPECT_EQ(w->lblSelectedSubtitle->text().toStdString(), "Pronto per la preparazione");
}

TEST_F(Selection, ASongWithAnExternalMidiOutputIsNotPrepared) {
  const std::string a = dir.File("a.mid");
  TTrackProfile p;
  p.Options.MidiOutDevice = "Porta esterna";
  // The profile must be on disk before the click, since the click is what has to find the external
  // output in it.
  ASSERT_TRUE(SaveTrackProfile(a, p));
  SetSongs({a});
  Click(0);
  EXPECT_TRUE(midi->Jobs.empty());
}

TEST_F(Selection, SingleClickDuringPlaybackOnlyQueuesAndNamesTheRow) {
  const std::string a = Song("a.kar"), b = Song("b.kar");
  TTrackProfile pb;
  // A value other than 0 shows whose profile the controls hold: 0 while a.kar is active, 5 once
  // b.kar is.
  pb.Transpose = 5;
  ASSERT_TRUE(SaveTrackProfile(b, pb));
  SetSongs({a, b});
  DoubleClick(0);
  // Drops whatever the double-click queued, so that Jobs[0] below can only come from the single
  // click.
  midi->Jobs.clear();
  Click(1);
  EXPECT_TRUE(midi->Playing);
  EXPECT_EQ(w->FActiveSong, a);
  EXPECT_EQ(w->FTranspose, 0);  // the controls keep the playing song's profile
  EXPECT_EQ(w->lblSelectedTitle->text().toStdString(), "a.kar");
  EXPECT_EQ(Status(), "Invio o doppio click per riprodurre: b.kar");
  ASSERT_FALSE(midi->Jobs.empty());
  EXPECT_EQ(midi->Jobs[0].Song, b);
  EXPECT_FALSE(midi->Jobs[0].Append);
  // The double click switches to it.
  DoubleClick(1);
  EXPECT_EQ(w->FActiveSong, b);
  EXPECT_EQ(w->FTranspose, 5);
  EXPECT_EQ(midi->Plays.back().Song, b);
  EXPECT_EQ(midi->Plays.back().Transpose, 5);
}

TEST_F(Selection, EmptySelectionKeepsPlayingAndShowsTheSettingsWithOriginalStyle) {
  const std::string a = Song("a.kar");
  TTrackProfile pa;
  pa.Options.MidiStyle = 5;
  pa.MuteGuideChannel = 9;
  ASSERT_TRUE(SaveTrackProfile(a, pa));
  SetSongs({a});
  DoubleClick(0);
  // Shows that the song's own style reached the box, so the 0 expected later is a real change.
  EXPECT_EQ(w->cbMainStyle->currentIndex(), 5);
  SelectRow(-1);
  // SelectRow only moves the index; the fixture's helpers call the window's handler themselves,
  // and so does this test.
  w->SelectionChanged();
  EXPECT_TRUE(midi->Playing);
  // The active song is emptied while the engine plays on, so an empty FActiveSong does not mean
  // that playback has stopped.
  EXPECT_TRUE(w->FActiveSong.empty());
  EXPECT_EQ(w->cbMainStyle->currentIndex(), 0);
  EXPECT_EQ(w->tbMuteGuide->value(), 4);  // the settings' default
  EXPECT_EQ(w->lblSelectedTitle->text().toStdString(), "Nessun brano selezionato");
  EXPECT_EQ(w->lblFormatValue->text().toStdString(), "—");
  EXPECT_FALSE(w->btnRemoveFromPlaylist->isEnabled());
}

TEST_F(Selection, SelectingTheActiveRowAgainOnlyRefreshesTheTitle) {
  SetSongs({Song("a.kar")});
  DoubleClick(0);
  // Starting the song may itself call stop, so the count is compared with its value after the
  // double-click, not with zero.
  const int stops = midi->Stops;
  Click(0);
  EXPECT_EQ(midi->Stops, stops);
  EXPECT_TRUE(midi->Playing);
  EXPECT_EQ(w->lblSelectedTitle->text().toStdString(), "a.kar");
}

TEST_F(Selection, ProgressTextOfAPreparation) {
  w->PreparationProgress(42);
  EXPECT_EQ(Status(), "Preparazione audio... 42%");
}

TEST_F(Selection, LongTitlesGetASmallerFont) {
  w->SetSelectedTitle("a.kar");
  const int shortHeight = w->lblSelectedTitle->font().pixelSize();
  w->SetSelectedTitle(std::string(200, 'W') + ".kar");
  EXPECT_EQ(shortHeight, 15);
  EXPECT_EQ(w->lblSelectedTitle->font().pixelSize(), 10);
  // 200 letters plus the four of ".kar": the tooltip keeps the whole title however small the
  // label's font gets.
  EXPECT_EQ(w->lblSelectedTitle->toolTip().size(), 204);
}
