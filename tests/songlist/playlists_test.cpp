// Listing rules, playlist files, relocation, names and the folder scan,
// on real files in temporary folders with a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/playlists.h"
#include "common/i18n.h"
#include "tests/songlist/songfiles.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;
using vektest::TempDir;
using vektest::Touch;
namespace fs = std::filesystem;

namespace {

class Playlists : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(ulIT);
    fs::create_directories(home);
  }
  TempDir dir;
  std::string home = dir.File("home");
  ScopedEnv homeEnv{"HOME", home.c_str()};
  std::string songs = dir.File("songs");
};

}  // namespace

TEST(PlaylistRules, MediaExtensions) {
  for (const char* yes : {"a.mid", "a.MIDI", "a.Kar", "a.mp3", "/x/a.CDG", "a.mp4", "a.mov", "a.avi"})
    EXPECT_TRUE(IsSongFile(yes)) << yes;
  for (const char* no : {"a.wav", "a.txt", "mid", "/x.mid/readme", "a.mid.bak", "a"})
    EXPECT_FALSE(IsSongFile(no)) << no;
}

TEST_F(Playlists, AddingFollowsTheListingRules) {
  Touch(songs + "/Song.MP3");
  Touch(songs + "/song.cdg");
  Touch(songs + "/other.mp3");
  Touch(songs + "/notes.txt");
  Touch(songs + "/Ballad.mid");
  fs::create_symlink(songs + "/Ballad.mid", songs + "/linked.kar");
  fs::create_symlink(songs + "/gone.mid", songs + "/broken.mid");

  std::vector<std::string> paths;
  TSongListAdder adder(paths);
  EXPECT_TRUE(adder.Add(songs + "/Song.MP3"));
  EXPECT_EQ(paths.back(), songs + "/song.cdg");  // listed as its CD+G file
  EXPECT_FALSE(adder.Add(songs + "/song.cdg"));  // already there
  EXPECT_FALSE(adder.Add(songs + "/SONG.CDG"));  // the same, ignoring case
  EXPECT_TRUE(adder.Add("  " + songs + "/other.mp3\t"));
  EXPECT_EQ(paths.back(), songs + "/other.mp3");
  EXPECT_FALSE(adder.Add(songs + "/notes.txt"));
  EXPECT_FALSE(adder.Add(songs + "/missing.mid"));
  EXPECT_FALSE(adder.Add(songs + "/broken.mid"));
  EXPECT_FALSE(adder.Add(""));
  EXPECT_TRUE(adder.Add(songs + "/linked.kar"));  // a link counts by its target
  EXPECT_TRUE(adder.Add(songs + "/sub/../Ballad.mid"));
  EXPECT_EQ(paths.back(), songs + "/Ballad.mid");
  EXPECT_EQ(paths.size(), 4u);

  // A second batch over the same list still sees the first one's songs.
  TSongListAdder again(paths);
  EXPECT_FALSE(again.Add(songs + "/ballad.MID"));

  // Relative names are taken from the current folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(songs);
  std::vector<std::string> relative;
  TSongListAdder rel(relative);
  EXPECT_TRUE(rel.Add("Ballad.mid"));
  fs::current_path(cwd);
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0], songs + "/Ballad.mid");
}

TEST(PlaylistRules, SortByFileNameIgnoringCaseKeepsEqualNamesInOrder) {
  std::vector<std::string> paths = {"/b/Zeta.mid", "/z/alpha.mid", "/a/beta.kar", "/c/ALPHA.mid",
                                    "/d/Alpha.mid", "/x/ab.mid",   "/x/a_b.mid"};
  SortSongPaths(paths);
  // Letters compare as capitals, so "_" sorts after them.
  const std::vector<std::string> expected = {"/x/ab.mid",  "/z/alpha.mid", "/c/ALPHA.mid",
                                             "/d/Alpha.mid", "/x/a_b.mid", "/a/beta.kar",
                                             "/b/Zeta.mid"};
  EXPECT_EQ(paths, expected);
}

TEST(PlaylistFile, LinesAndQuoting) {
  const std::vector<std::string> paths = {"/m/plain song.mid", "/m/a,b.mid", "/m/say \"hi\".kar",
                                          "/root.mid", "/x,y/z.mp4"};
  EXPECT_EQ(FormatPlaylist(paths),
            "/m,plain song.mid\n"
            "/m,\"a,b.mid\"\n"
            "/m,\"say \"\"hi\"\".kar\"\n"
            "/,root.mid\n"
            "\"/x,y\",z.mp4\n");
  EXPECT_EQ(FormatPlaylist({}), "");
  EXPECT_EQ(SplitPlaylistLine("\"a\"\"b\",c"), (std::vector<std::string>{"a\"b", "c"}));
  EXPECT_EQ(SplitPlaylistLine("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitPlaylistLine("\"open,x"), (std::vector<std::string>{"open,x"}));
  EXPECT_EQ(SplitPlaylistLine("\"a\"tail,b"), (std::vector<std::string>{"atail", "b"}));
}

TEST_F(Playlists, RoundTripOfAwkwardNames) {
  const std::vector<std::string> names = {"comma, in name.mid", "quote \"x\".kar",
                                          "line\nbreak.mid",    "carriage\rreturn.mp3",
                                          "trailing space .mid", "\"\".mid"};
  std::vector<std::string> paths;
  for (const std::string& n : names) {
    Touch(songs + "/odd, folder/" + n);
    paths.push_back(songs + "/odd, folder/" + n);
  }
  const std::string list = dir.File("lists/mine_vek_lin.pli");
  const std::string text = FormatPlaylist(paths);
  // Every song is one record: the breaks inside names stay quoted.
  const TPlaylistContent back = ParsePlaylist(text, list);
  EXPECT_EQ(back.Paths, paths);
  EXPECT_EQ(back.Invalid, 0);
}

TEST_F(Playlists, InvalidLinesAreCountedAndDuplicatesDropped) {
  Touch(songs + "/ok.mid");
  Touch(dir.File("lists/sub/near.kar"));
  const std::string list = dir.File("lists/mine_vek_lin.pli");
  const std::string text =
      "\xEF\xBB\xBF" + songs + ",ok.mid\r\n"  // a byte-order mark and CR LF are tolerated
      "\n"
      "   \t\n"                              // blank lines are not counted
      "only one field\n"                     // 1
      + songs + ",ok.mid,extra\n"            // 2
      ",ok.mid\n"                            // 3
      + songs + ",\n"                        // 4
      + songs + "/,OK.MID\n"                 // the same song again, other case
      "\"unclosed,quote\n"                   // 5: runs to the end of its line only
      "\"stray,x\n"                          // 6: not the start of a name over two lines
      + songs + ",\"a,b.mid\"\n"
      "sub,near.kar\n"                       // relative to the playlist's folder
      + songs + ",missing.mid";              // no final line feed
  const TPlaylistContent c = ParsePlaylist(text, list);
  EXPECT_EQ(c.Invalid, 6);
  const std::vector<std::string> expected = {songs + "/ok.mid", songs + "/a,b.mid",
                                             dir.File("lists/sub/near.kar"), songs + "/missing.mid"};
  EXPECT_EQ(c.Paths, expected);
}

TEST_F(Playlists, MovedMusicFoldersAreFoundAgain) {
  Touch(home + "/Musica/rock/song.mid");
  Touch(dir.File("stick/pop/b.kar"));
  const std::string list = dir.File("stick/party_vek_lin.pli");
  struct Case {
    std::string stored, found;
  } cases[] = {
      {"/home/someone/Musica/rock/song.mid", home + "/Musica/rock/song.mid"},
      {"/Users/x/music/rock/song.mid", home + "/Musica/rock/song.mid"},
      {"C:\\Users\\x\\Musica\\rock\\song.mid", home + "/Musica/rock/song.mid"},
      {"/old/Music/pop/b.kar", dir.File("stick/pop/b.kar")},  // beside the playlist
      {"/old/Musica/Music/pop/b.kar", dir.File("stick/pop/b.kar")},  // the later part matches
      {"/old/Music/jazz/none.mid", "/old/Music/jazz/none.mid"},      // not found: unchanged
      {"/old/rock/song.mid", "/old/rock/song.mid"},                  // no music folder part
      {"/old/rock/Music", "/old/rock/Music"},                        // the last part is the name
  };
  for (const Case& c : cases) EXPECT_EQ(RelocatePlaylistPath(c.stored, list), c.found) << c.stored;
  // An existing song is taken as it is.
  EXPECT_EQ(RelocatePlaylistPath(dir.File("stick/pop/b.kar"), list), dir.File("stick/pop/b.kar"));
  // Loading applies it.
  const TPlaylistContent c = ParsePlaylist("/media/old/Musica/rock,song.mid\n", list);
  EXPECT_EQ(c.Paths, std::vector<std::string>{home + "/Musica/rock/song.mid"});
}

// On a desktop whose music folder has another name (German: "Musik"), the
// playlists written there name it too, and its songs are found again when
// the folder moved, as under "Musica" or "Music".
TEST_F(Playlists, MovedSongsAreFoundUnderTheDesktopsMusicFolder) {
  const std::string config = dir.File("config");
  fs::create_directories(config);
  std::ofstream(config + "/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  ScopedEnv configEnv("XDG_CONFIG_HOME", config.c_str());
  Touch(home + "/Musik/rock/song.mid");
  ASSERT_EQ(DefaultMusicFolder(), home + "/Musik");
  const std::string list = dir.File("lists/party_vek_lin.pli");
  for (const char* stored : {"/home/someone/Musik/rock/song.mid", "/media/old/musik/rock/song.mid",
                             "/home/someone/Musica/rock/song.mid"})
    EXPECT_EQ(RelocatePlaylistPath(stored, list), home + "/Musik/rock/song.mid") << stored;
  EXPECT_EQ(RelocatePlaylistPath("/home/someone/Musik/jazz/none.mid", list),
            "/home/someone/Musik/jazz/none.mid");
}

TEST_F(Playlists, MusicFolderChoice) {
  EXPECT_EQ(DefaultMusicFolder(), home + "/Music");  // neither exists: Music is made
  EXPECT_TRUE(fs::is_directory(home + "/Music"));
  fs::create_directories(home + "/Musica");
  EXPECT_EQ(DefaultMusicFolder(), home + "/Musica");  // the translated name first
  fs::remove(home + "/Musica");
  EXPECT_EQ(DefaultMusicFolder(), home + "/Music");

  // A home where nothing can be made gives the home itself.
  Touch(dir.File("filehome"));
  ScopedEnv fileHome("HOME", dir.File("filehome").c_str());
  EXPECT_EQ(DefaultMusicFolder(), dir.File("filehome"));
}

// user-dirs.dirs is written by the desktop and sourced by shell scripts:
// read as a shell reads a plain assignment, anything else names no folder.
TEST(PlaylistRules, MusicFolderOfUserDirs) {
  const std::string home = "/home/ada";
  struct Case {
    const char* text;
    const char* folder;  // "" = none named
  } cases[] = {
      // As the desktop writes it, among the other folders and comments.
      {"# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Musica\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Video\"\n",
       "/home/ada/Musica"},
      {"XDG_MUSIC_DIR=\"/srv/brani\"\n", "/srv/brani"},
      {"XDG_MUSIC_DIR=\"${HOME}/Brani\"", "/home/ada/Brani"},  // no final newline
      {"XDG_MUSIC_DIR=$HOME/Brani # mine\r\n", "/home/ada/Brani"},
      {"  export XDG_MUSIC_DIR='/srv/la mia musica/'\n", "/srv/la mia musica"},
      {"XDG_MUSIC_DIR=\"$HOME/Le \\\"belle\\\" canzoni\"\n", "/home/ada/Le \"belle\" canzoni"},
      {"XDG_MUSIC_DIR=$HOME/Due\\ parole\n", "/home/ada/Due parole"},
      {"XDG_MUSIC_DIR=\"$HOME/x/../Musica\"\n", "/home/ada/Musica"},
      // The last assignment counts, also when it names none.
      {"XDG_MUSIC_DIR=\"/a\"\nXDG_MUSIC_DIR=\"/b\"\n", "/b"},
      {"XDG_MUSIC_DIR=\"/a\"\nXDG_MUSIC_DIR=\"Musica\"\n", ""},
      // The home itself is the desktop's way of saying there is none.
      {"XDG_MUSIC_DIR=\"$HOME/\"\n", ""},
      {"XDG_MUSIC_DIR=\"$HOME\"\n", ""},
      // Not a plain path: refused rather than guessed.
      {"", ""},
      {"# XDG_MUSIC_DIR=\"/srv/brani\"\n", ""},
      {"XDG_MUSIC_DIRS=\"/srv/brani\"\n", ""},
      {"XDG_MUSIC_DIR = \"/srv/brani\"\n", ""},
      {"XDG_MUSIC_DIR=\"Musica\"\n", ""},
      {"XDG_MUSIC_DIR=\"\"\n", ""},
      {"XDG_MUSIC_DIR=\"$HOMEDIR/Musica\"\n", ""},
      {"XDG_MUSIC_DIR=\"$XDG_DATA_HOME/Musica\"\n", ""},
      {"XDG_MUSIC_DIR=\"/srv/$USER\"\n", ""},
      {"XDG_MUSIC_DIR=\"$(id -un)\"\n", ""},
      {"XDG_MUSIC_DIR=\"/srv/`id -un`\"\n", ""},
      {"XDG_MUSIC_DIR=/srv/a; rm -rf /srv/a\n", ""},
      {"XDG_MUSIC_DIR=/srv/a other\n", ""},
      {"XDG_MUSIC_DIR=\"/srv/a\n\"\n", ""},  // a quote left open on its line
      {"XDG_MUSIC_DIR=/srv/a\\\n", ""},
      {"\x01\xff\xfe\x02 XDG_MUSIC_DIR=\"/srv/brani\"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MusicFolderFromUserDirs(c.text, home), c.folder) << c.text;
  // A NUL inside the value, quoted or escaped, ends no path early.
  using namespace std::string_literals;
  EXPECT_EQ(MusicFolderFromUserDirs("XDG_MUSIC_DIR=\"/srv/a\0b\"\n"s, home), "");
  EXPECT_EQ(MusicFolderFromUserDirs("XDG_MUSIC_DIR=/srv/a\\\0b\n"s, home), "");
  // A home of "/" (no trailing separator given) still makes absolute paths.
  EXPECT_EQ(MusicFolderFromUserDirs("XDG_MUSIC_DIR=\"$HOME/Musica\"", ""), "/Musica");
}

TEST(PlaylistNames, TypedNamesAndFiles) {
  EXPECT_TRUE(IsPlaylistFileName("/m/party_vek_lin.pli"));
  EXPECT_TRUE(IsPlaylistFileName("Party_VEK_LIN.PLI"));
  EXPECT_TRUE(IsPlaylistFileName("party_vek_lin"));
  EXPECT_FALSE(IsPlaylistFileName("/m/party.pli"));
  EXPECT_FALSE(IsPlaylistFileName("/m/party_vek_lin.pli.bak"));

  EXPECT_EQ(PlaylistNameFromInput("  Party_VEK_LIN.pli "), "Party_VEK_LIN");
  EXPECT_EQ(PlaylistFileFor("/m", "Party_VEK_LIN"), "/m/Party_vek_lin.pli");
  EXPECT_EQ(PlaylistFileFor("/m", "Festa"), "/m/Festa_vek_lin.pli");
  EXPECT_EQ(PlaylistNameFromInput("my.party"), "my");
  EXPECT_EQ(PlaylistNameFromInput("   "), "");

  for (const char* bad : {"a:b", "a/b", "a\\b", "a*", "a?", "\"a\"", "<a", "a>", "a|b"})
    EXPECT_TRUE(HasInvalidNameChars(bad)) << bad;
  EXPECT_FALSE(HasInvalidNameChars("Festa d'estate (2024) #1"));
  EXPECT_EQ(ReplaceInvalidNameChars("a:b|c?d"), "a_b_c_d");
}

TEST(PlaylistNames, ScannedFolders) {
  struct Case {
    const char* folder;
    const char* name;
  } cases[] = {
      {"/media/user/STICK", "STICK_usb"},
      {"/media/user/STICK/", "STICK_usb"},
      {"/media/STICK", "STICK_usb"},
      {"/run/media/user/STICK", "STICK_usb"},
      {"/media/user/STICK/karaoke", "karaoke_dir"},
      {"/run/media/user/STICK/karaoke", "karaoke_dir"},
      {"/Volumes/KEY", "KEY_usb"},
      {"/Volumes/KEY/songs", "songs_dir"},
      {"/", "disco_hd"},
      {"/home/anna/Musica", "Musica_dir"},
      {"", "disco_hd"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaylistNameForFolder(c.folder), c.name) << c.folder;
}

TEST_F(Playlists, FolderScan) {
  const std::string root = dir.File("Karaoke");
  Touch(root + "/a.mid");
  Touch(root + "/.hidden/x.mid");
  Touch(root + "/.dot.mid");
  Touch(root + "/notes.txt");
  Touch(root + "/plain.mp3");                // no lyrics, no companion: left out
  Touch(root + "/sung.mp3");                 // lyrics: kept
  Touch(root + "/Duet.MP3");                 // listed as its CD+G file
  Touch(root + "/duet.cdg");
  Touch(root + "/sub/b.kar");
  Touch(root + "/sub/deeper/c.mp4");
  Touch(root + "/sub/deeper/B.KAR");         // same name elsewhere: a different song
  fs::create_directory_symlink(root, root + "/sub/loop");  // a loop back to the top
  fs::create_directory_symlink(root + "/sub", root + "/shortcut");
  fs::create_symlink(root + "/a.mid", root + "/alias.mid");  // a file link is a song

  std::vector<std::string> asked;
  const auto hasLyrics = [&asked](const std::string& p) {
    asked.push_back(p);
    return p.find("sung") != std::string::npos;
  };
  std::vector<std::string> paths;
  TSongListAdder adder(paths);
  TScanResult r;
  ScanMusicFolder(root, adder, hasLyrics, r);
  const std::set<std::string> got(paths.begin(), paths.end());
  const std::set<std::string> expected = {root + "/a.mid",          root + "/alias.mid",
                                          root + "/sung.mp3",       root + "/duet.cdg",
                                          root + "/sub/b.kar",      root + "/sub/deeper/c.mp4",
                                          root + "/sub/deeper/B.KAR"};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(paths.size(), expected.size());
  EXPECT_EQ(r.Added, 7);
  EXPECT_EQ(r.SkippedMp3, 1);
  // Only MP3 files without a companion are read for lyrics.
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
            (std::set<std::string>{root + "/plain.mp3", root + "/sung.mp3"}));

  // A second scan adds nothing; a missing folder is no error.
  TScanResult again;
  ScanMusicFolder(root, adder, hasLyrics, again);
  EXPECT_EQ(again.Added, 0);
  ScanMusicFolder(dir.File("nowhere"), adder, hasLyrics, again);
  EXPECT_EQ(paths.size(), expected.size());
}

TEST_F(Playlists, CompanionFiles) {
  Touch(songs + "/Song.mp3");
  Touch(songs + "/SONG.Cdg");
  fs::create_directories(songs + "/song.mp4");  // a folder never counts
  EXPECT_EQ(FindCompanionFile(songs + "/Song.mp3", {".cdg"}), songs + "/SONG.Cdg");
  EXPECT_EQ(FindCompanionFile(songs + "/song.cdg", {".mp4", ".mp3"}), songs + "/Song.mp3");
  EXPECT_EQ(FindCompanionFile(songs + "/other.mp3", {".cdg"}), "");
  EXPECT_EQ(FindCompanionFile(dir.File("none/x.mp3"), {".cdg"}), "");
  const fs::path cwd = fs::current_path();
  fs::current_path(songs);
  EXPECT_EQ(FindCompanionFile("song.mp3", {".cdg"}), "SONG.Cdg");  // a bare name stays bare
  fs::current_path(cwd);
}
