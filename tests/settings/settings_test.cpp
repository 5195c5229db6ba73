/*
 * Saves, loads and routes settings through real files in a temporary folder. A load starts from
 * the defaults for the settings file, or from a given base for a song's profile, and lays the
 * valid stored values over them; a save rewrites the text already on disk, so that foreign keys
 * survive, and goes through a ".tmp" and a ".bak" name. The style is the exception throughout: it
 * belongs to a song's profile, and neither the settings file nor the base passes it on. The last
 * tests check which of the two files a change in the user interface reaches and what happens to
 * the dirty flag.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/files.h"
#include "common/profileroute.h"
#include "common/settings.h"
#include "tests/support/testenv.h"

using namespace vek;
namespace fs = std::filesystem;

namespace {

// The order of the members matters: config and song are initialised from dir, so dir must be
// declared first. Setting XDG_CONFIG_HOME below dir keeps the tests away from the user's own
// settings.
class SettingsFiles : public ::testing::Test {
 protected:
  vektest::TempDir dir;
  vektest::ScopedEnv config{"XDG_CONFIG_HOME", dir.File("config").c_str()};
  std::string song = dir.File("brano uno.kar");

  std::string Settings() const { return SettingsFilePath(); }
  std::string Profile() const { return ProfileFilePath(song); }
  // Creates the parent folder first, since the config folder does not exist in a new fixture. A
  // failed ASSERT_TRUE leaves only this helper; the calling test is marked as failed but runs on.
  static void Put(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(WriteWholeFile(path, text));
  }
  static std::string Get(const std::string& path) { return ReadWholeFile(path).value_or("<none>"); }
};

// Every field set away from its default, so that a field that is not stored
// or read back under its own key shows up.
TTrackProfile Unusual() {
  TTrackProfile p;
  p.SoundFont = "/sf/Piano Grande.sf2";
  p.Transpose = -5;
  // 0 and 16 are the two ends of the channel range, and both differ from the defaults 4 and 0.
  p.MuteGuideChannel = 0;
  p.MuteAccompanimentChannel = 16;
  p.LyricsMode = lmRoll;
  p.Countdown = false;
  for (const TPlayerOptionField& f : PlayerOptionFields()) {
    switch (f.Kind) {
      case TPlayerOptionField::okBool: p.Options.*f.BoolField = !f.Default; break;
      // Takes the upper limit unless that is the default already: GuitarLevel, with default 5 and
      // range 1 to 10, becomes 10.
      case TPlayerOptionField::okInt: p.Options.*f.IntField = f.Default == f.Max ? f.Min : f.Max; break;
      // The key makes each string different, so two swapped fields are noticed. The value has no
      // folder part, because loading ReverbIr would strip it and break the round trip.
      case TPlayerOptionField::okString: p.Options.*f.StringField = std::string(f.Key) + ".wav"; break;
    }
  }
  return p;
}

}  // namespace

TEST(PlayerOptionTable, DescribesTheRecordInOrder) {
  // These are the names stored in the files, in the order of the table; a renamed key would no
  // longer find values saved earlier.
  const char* keys[] = {"MidiCleanup", "InstrumentCorrections", "Humanization", "Groove",
                        "ChannelBalance", "ReduceDoublings", "ChoirToStrings", "GuitarLevel",
                        "PianoDynamics", "DrumStereo", "WarnInstrumentRange", "Reverb", "Chorus",
                        "Mastering", "StereoWiden", "BassBoost", "TrebleBoost", "MidLowBoost",
                        "Presence", "MixGlue", "MidiStyle", "MidiRearrange", "MidiKeepInstr",
                        "MidiRitocco", "DoubleMelodic", "WindBreath", "BassMulti", "TubeWarmth",
                        "ReverbIr", "MidiOutDevice", "DrumKit", "DryDrums"};
  auto fields = PlayerOptionFields();
  // Must be an ASSERT: the loop runs to fields.size() and indexes keys with it, so a longer table
  // would read past the array.
  ASSERT_EQ(fields.size(), std::size(keys));
  TPlayerOptions fromTable;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TPlayerOptionField& f = fields[i];
    EXPECT_STREQ(f.Key, keys[i]);
    // Start from a record that differs everywhere, then apply the table's defaults.
    if (f.Kind == TPlayerOptionField::okBool) {
      fromTable.*f.BoolField = f.Default != 0;
    } else if (f.Kind == TPlayerOptionField::okInt) {
      fromTable.*f.IntField = f.Default;
      EXPECT_LE(f.Min, f.Default);
      EXPECT_GE(f.Max, f.Default);
    } else {
      fromTable.*f.StringField = "";
    }
  }
  EXPECT_EQ(fromTable, DefaultPlayerOptions());
  EXPECT_NE(Unusual().Options, DefaultPlayerOptions());
}

TEST_F(SettingsFiles, MissingFilesGiveDefaults) {
  // Starting from unusual values shows up a field that the load leaves untouched when there is no
  // file.
  TTrackProfile p = Unusual();
  LoadSettings(p);
  EXPECT_EQ(p, DefaultTrackProfile());
  TTrackProfile base = Unusual();
  LoadTrackProfile(p, song, base);
  // Without a profile the song gets the whole base except the style, which goes back to 0.
  base.Options.MidiStyle = 0;
  EXPECT_EQ(p, base);
  EXPECT_EQ(ReadLanguageSetting(), "auto");
}

TEST_F(SettingsFiles, ProfileRoundTripsEveryField) {
  TTrackProfile saved = Unusual();
  ASSERT_TRUE(SaveTrackProfile(song, saved));
  TTrackProfile loaded;
  // The base holds the defaults while the saved record differs from them, so a field that was not
  // stored comes back as its default and the comparison fails. The style is included here, as a
  // profile does store it.
  LoadTrackProfile(loaded, song, DefaultTrackProfile());
  EXPECT_EQ(loaded, saved);
  TMemIni ini(Get(Profile()));
  // Only the file name is recorded, without the song's folder.
  EXPECT_EQ(ini.ReadString("Profile", "MediaName", ""), "brano uno.kar");
}

TEST_F(SettingsFiles, SettingsRoundTripExceptTheStyle) {
  TTrackProfile saved = Unusual();
  ASSERT_TRUE(SaveSettings(saved));
  TTrackProfile loaded;
  LoadSettings(loaded);
  // Guards the next two lines: if the saved style were 0 already, the comparison could not show
  // that the settings drop it.
  EXPECT_NE(saved.Options.MidiStyle, 0);
  saved.Options.MidiStyle = 0;
  EXPECT_EQ(loaded, saved);
}

TEST_F(SettingsFiles, FreshFilesHaveTheDocumentedLayout) {
  ASSERT_TRUE(SaveSettings(DefaultTrackProfile()));
  std::string s = Get(Settings());
  // rfind with position 0 can match only at the very start, so this means "begins with" and does
  // not search the rest of the text.
  EXPECT_EQ(s.rfind("[Profile]\nVersion=1\n\n[MidiOptions]\nMidiCleanup=1\n", 0), 0u) << s;
  EXPECT_NE(s.find("\nDrumKit=-1\nDryDrums=1\n\n[SoundFont]\nlin=\n\n[Playback]\nTranspose=0\n"
                   "MuteGuideChannel=4\nMuteAccompanimentChannel=0\n\n[Lyrics]\nMode=1\nCountdown=1\n"),
            std::string::npos)
      << s;
  ASSERT_TRUE(SaveTrackProfile(song, DefaultTrackProfile()));
  std::string p = Get(Profile());
  EXPECT_EQ(p.rfind("[Profile]\nVersion=1\nMediaName=brano uno.kar\n\n[SoundFont]\nlin=\n\n[Playback]\n", 0), 0u) << p;
  // The two files order their sections differently: the profile puts [MidiOptions] after [Lyrics],
  // the settings file puts it right after [Profile].
  EXPECT_GT(p.find("[MidiOptions]"), p.find("[Lyrics]"));
}

TEST_F(SettingsFiles, ClampTableSettingsVersusProfile) {
  struct Case {
    const char* section; const char* key; const char* value;
    int32_t settingsValue; int32_t profileValue;
    // Each row sets exactly one of these two member pointers and leaves the other null; get below
    // relies on that to choose between the profile record and its Options.
    int32_t TTrackProfile::*field; int32_t TPlayerOptions::*option;
  } cases[] = {
      {"MidiOptions", "MidiStyle", "7", 0, 7, nullptr, &TPlayerOptions::MidiStyle},
      {"MidiOptions", "MidiStyle", "99", 0, 14, nullptr, &TPlayerOptions::MidiStyle},
      {"MidiOptions", "MidiStyle", "-3", 0, 0, nullptr, &TPlayerOptions::MidiStyle},
      {"MidiOptions", "DrumKit", "-5", -1, -1, nullptr, &TPlayerOptions::DrumKit},
      {"MidiOptions", "DrumKit", "128", 127, 127, nullptr, &TPlayerOptions::DrumKit},
      {"MidiOptions", "DrumKit", "35", 35, 35, nullptr, &TPlayerOptions::DrumKit},
      {"MidiOptions", "GuitarLevel", "0", 1, 1, nullptr, &TPlayerOptions::GuitarLevel},
      {"MidiOptions", "GuitarLevel", "11", 10, 10, nullptr, &TPlayerOptions::GuitarLevel},
      {"Playback", "Transpose", "20", 12, 12, &TTrackProfile::Transpose, nullptr},
      {"Playback", "Transpose", "-13", -12, -12, &TTrackProfile::Transpose, nullptr},
      {"Playback", "MuteGuideChannel", "17", 16, 16, &TTrackProfile::MuteGuideChannel, nullptr},
      {"Playback", "MuteAccompanimentChannel", "-1", 0, 0, &TTrackProfile::MuteAccompanimentChannel, nullptr},
      {"Lyrics", "Mode", "5", 2, 2, &TTrackProfile::LyricsMode, nullptr},
      {"Lyrics", "Mode", "-1", 0, 0, &TTrackProfile::LyricsMode, nullptr},
      // Overflowing or malformed numbers give the default (settings) or the base (profile).
      {"Playback", "Transpose", "99999999999", 0, 3, &TTrackProfile::Transpose, nullptr},
      {"MidiOptions", "GuitarLevel", "7.5", 5, 8, nullptr, &TPlayerOptions::GuitarLevel},
  };
  // These values differ from the defaults, so the source of a fallback is visible: GuitarLevel
  // "7.5" is no integer and gives the default 5 in the settings but the base's 8 in the profile.
  TTrackProfile base;
  base.Transpose = 3;
  base.Options.GuitarLevel = 8;
  base.Options.MidiStyle = 5;  // never inherited by a song
  for (const Case& c : cases) {
    std::string body = std::string("[") + c.section + "]\n" + c.key + "=" + c.value + "\n";
    Put(Settings(), body);
    // A profile counts only with Version=1, so the line is needed here; the settings text above is
    // read without one.
    Put(Profile(), "[Profile]\nVersion=1\n" + body);
    TTrackProfile s, p;
    LoadSettings(s);
    LoadTrackProfile(p, song, base);
    // The lambda reads the field under test from either record, so the same row serves for the
    // settings and the profile.
    auto get = [&](const TTrackProfile& t) { return c.field ? t.*c.field : t.Options.*c.option; };
    EXPECT_EQ(get(s), c.settingsValue) << c.key << "=" << c.value << " (settings)";
    EXPECT_EQ(get(p), c.profileValue) << c.key << "=" << c.value << " (profile)";
  }
}

TEST_F(SettingsFiles, ClampsOnWriteForStyleAndDrumKit) {
  TTrackProfile p;
  p.Options.MidiStyle = 40;
  p.Options.DrumKit = -9;
  p.Transpose = 30;
  ASSERT_TRUE(SaveTrackProfile(song, p));
  // Reads the raw text instead of loading the profile, since a load clamps as well and would hide
  // an unclamped value in the file: 40 must be stored as 14, -9 as -1 and 30 as 12.
  TMemIni ini(Get(Profile()));
  EXPECT_EQ(ini.ReadString("MidiOptions", "MidiStyle", ""), "14");
  EXPECT_EQ(ini.ReadString("MidiOptions", "DrumKit", ""), "-1");
  EXPECT_EQ(ini.ReadString("Playback", "Transpose", ""), "12");
}

TEST_F(SettingsFiles, ProfileOfAnotherVersionIsIgnored) {
  TTrackProfile base = Unusual();
  // A rejected profile behaves like an absent one: nothing of it is used, not even its valid
  // Transpose and style, and the base's style is still dropped.
  TTrackProfile expect = base;
  expect.Options.MidiStyle = 0;
  // Another number, no version line, a word and an empty value all count as a different version.
  for (const char* version : {"Version=2\n", "", "Version=abc\n", "Version=\n"}) {
    Put(Profile(), std::string("[Profile]\n") + version +
                       "[Playback]\nTranspose=7\n[MidiOptions]\nMidiStyle=3\nReverb=1\n");
    TTrackProfile p;
    LoadTrackProfile(p, song, base);
    EXPECT_EQ(p, expect) << version;
  }
  // Case and spaces do not matter in the version line either, so this profile is accepted and its
  // style 3 is used.
  Put(Profile(), "[profile]\nversion = 1\n[Playback]\nTranspose=7\n[MidiOptions]\nMidiStyle=3\n");
  TTrackProfile p;
  LoadTrackProfile(p, song, base);
  EXPECT_EQ(p.Transpose, 7);
  EXPECT_EQ(p.Options.MidiStyle, 3);
}

TEST_F(SettingsFiles, BooleansAndMissingKeysInAProfile) {
  TTrackProfile base;
  // Reverb, StereoWiden and Countdown start opposite to the result expected from the file, so
  // simply keeping the base would fail. Chorus starts true because its empty entry has to inherit
  // that.
  base.Options.Reverb = false;
  base.Options.Chorus = true;
  base.Options.StereoWiden = true;
  base.Countdown = true;
  Put(Profile(), "[Profile]\nVersion=1\n[Lyrics]\nCountdown=true\n"
                 "[MidiOptions]\nReverb=10\nChorus=\nBassBoost=1\nStereoWiden=0\n");
  TTrackProfile p;
  LoadTrackProfile(p, song, base);
  EXPECT_FALSE(p.Countdown);            // "true" is not "1..."
  EXPECT_TRUE(p.Options.Reverb);        // "10" begins with "1"
  EXPECT_TRUE(p.Options.Chorus);        // empty: the base's value
  EXPECT_TRUE(p.Options.BassBoost);
  EXPECT_FALSE(p.Options.StereoWiden);
  EXPECT_EQ(p.Options.GuitarLevel, base.Options.GuitarLevel);  // missing: the base's value
}

TEST_F(SettingsFiles, ImpulseResponseKeepsOnlyTheFileName) {
  // Both slash and backslash separate folders, whatever the platform: "C:\\ir\\room 2.wav" gives
  // "room 2.wav". A last part of "." or ".." names no file and becomes empty.
  struct Case { const char* stored; const char* loaded; } cases[] = {
      {"../../x.wav", "x.wav"},          {"/etc/passwd", "passwd"},
      {"..\\..\\hall.wav", "hall.wav"},  {"C:\\ir\\room 2.wav", "room 2.wav"},
      {"plain.wav", "plain.wav"},        {"..", ""},
      {"sub/..", ""},                    {"dir/.", ""},
  };
  for (const Case& c : cases) {
    Put(Profile(), std::string("[Profile]\nVersion=1\n[MidiOptions]\nReverbIr=") + c.stored + "\n");
    TTrackProfile p;
    LoadTrackProfile(p, song, DefaultTrackProfile());
    EXPECT_EQ(p.Options.ReverbIr, c.loaded) << c.stored;
    Put(Settings(), std::string("[MidiOptions]\nReverbIr=") + c.stored + "\n");
    // The same p is used again; the load replaces what the profile put into ReverbIr, so the
    // second check depends on the settings file alone.
    LoadSettings(p);
    EXPECT_EQ(p.Options.ReverbIr, c.loaded) << c.stored;
  }
}

TEST_F(SettingsFiles, InterruptedSaveIsCompletedOnRead) {
  TTrackProfile saved = Unusual();
  ASSERT_TRUE(SaveTrackProfile(song, saved));
  ASSERT_TRUE(SaveSettings(saved));
  WriteLanguageSetting("en");
  // A crash between the two renames leaves only the ".bak".
  for (const std::string& f : {Profile(), Settings()}) fs::rename(f, f + ".bak");

  TTrackProfile p;
  // Loading first moves the ".bak" back to its proper name and then reads it, which is why the two
  // file checks below hold after a mere read.
  LoadTrackProfile(p, song, DefaultTrackProfile());
  EXPECT_EQ(p, saved);
  EXPECT_TRUE(FileExists(Profile()));
  EXPECT_FALSE(FileExists(Profile() + ".bak"));

  // Reading the language restores the settings file too, so it works even when it is the first
  // access after a crash.
  EXPECT_EQ(ReadLanguageSetting(), "en");
  EXPECT_TRUE(FileExists(Settings()));
  // Interrupts the settings once more, because the previous read has already restored them and
  // LoadSettings has to manage it by itself.
  fs::rename(Settings(), Settings() + ".bak");
  LoadSettings(p);
  EXPECT_EQ(p.Transpose, saved.Transpose);
  EXPECT_FALSE(FileExists(Settings() + ".bak"));
}

TEST_F(SettingsFiles, SaveWithInterruptedPredecessorKeepsItsUnknownKeys) {
  // Only the ".bak" exists, as after a save that stopped between its renames. The next save must
  // restore it before building the new text; starting from an empty document would lose [Custom].
  Put(Settings() + ".bak", "[Custom]\nmine=1\n");
  ASSERT_TRUE(SaveSettings(DefaultTrackProfile()));
  EXPECT_EQ(TMemIni(Get(Settings())).ReadString("Custom", "mine", ""), "1");
  EXPECT_FALSE(FileExists(Settings() + ".bak"));
}

TEST_F(SettingsFiles, FailedSaveLeavesTheOldFileByteIdentical) {
  // The comment and the CRLF endings are there to reveal any rewriting, even one that keeps the
  // values.
  const std::string old = "; hand edited\r\n[Profile]\r\nVersion=1\r\n[Playback]\r\nTranspose=2\r\n";
  for (const std::string& path : {Profile(), Settings()}) {
    Put(path, old);
    // A directory where the ".tmp" must go makes every write step fail, even for root.
    fs::create_directories(path + ".tmp/blocker");
    TTrackProfile p = Unusual();
    EXPECT_FALSE(path == Profile() ? SaveTrackProfile(song, p) : SaveSettings(p));
    EXPECT_EQ(Get(path), old);
    // The old file may be moved to ".bak" only once the new text is complete, so a failure this
    // early leaves no ".bak" behind.
    EXPECT_FALSE(fs::exists(path + ".bak"));
    fs::remove_all(path + ".tmp");
  }
}

// A song's folder may be shared: whatever already stands at the ".tmp" name
// (a link to another file, a file left by someone else) is replaced, never
// written through. Also a new file keeps the old file's permissions.
TEST_F(SettingsFiles, SaveNeverWritesThroughWhatStandsAtTheTmpName) {
  const std::string victim = dir.File("elsewhere.txt");
  // Runs all four combinations, since a first save and the replacement of an existing profile may
  // take different steps.
  for (const bool existing : {false, true}) {
    for (const bool hardLink : {false, true}) {
      SCOPED_TRACE(std::string(existing ? "profile exists" : "new profile") +
                   (hardLink ? ", hard link" : ", symbolic link"));
      // The profile saved in the previous round is still there and would turn a "new profile"
      // round into an existing one.
      fs::remove(Profile());
      if (existing) {
        Put(Profile(), "[Profile]\nVersion=1\n");
        // Group may read and others may not, a mode chosen here so that the check at the end can
        // recognise it on the new file.
        fs::permissions(Profile(), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read);
      }
      Put(victim, "precious");
      if (hardLink)
        fs::create_hard_link(victim, Profile() + ".tmp");
      else
        fs::create_symlink(victim, Profile() + ".tmp");
      ASSERT_TRUE(SaveTrackProfile(song, Unusual()));
      EXPECT_EQ(Get(victim), "precious");
      // symlink_status looks at the name itself without following it, so a link moved into the
      // profile's place would be caught even if its target is a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Profile())));
      TTrackProfile p;
      LoadTrackProfile(p, song, DefaultTrackProfile());
      EXPECT_EQ(p.Transpose, Unusual().Transpose);
      // Again without following, so that a leftover link counts as existing even when its target
      // is gone.
      EXPECT_FALSE(fs::exists(fs::symlink_status(Profile() + ".tmp")));
      if (existing) {
        EXPECT_EQ(fs::status(Profile()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
      }
    }
  }
}

TEST_F(SettingsFiles, RewriteKeepsUnknownSectionsAndKeys) {
  // FutureSwitch stands inside a section that the program writes itself, while [Plugins] is
  // entirely foreign; both must survive.
  const std::string old =
      "; my notes\n[General]\nLanguage=en\n\n[MidiOptions]\nFutureSwitch=abc\nReverb=0\n\n"
      "[Plugins]\nlist=a,b,c\nquoted=\"x y\"\n";
  Put(Settings(), old);
  TTrackProfile p;
  LoadSettings(p);
  EXPECT_FALSE(p.Options.Reverb);
  p.Options.Reverb = true;
  ASSERT_TRUE(SaveSettings(p));
  std::string now = Get(Settings());
  // Reverb changes on its own line, and the keys that this short file lacked are added after it,
  // so the start of the text stays recognisable.
  EXPECT_EQ(now.rfind("; my notes\n[General]\nLanguage=en\n\n[MidiOptions]\nFutureSwitch=abc\nReverb=1\n", 0), 0u) << now;
  EXPECT_NE(now.find("[Plugins]\nlist=a,b,c\nquoted=\"x y\"\n"), std::string::npos) << now;
  EXPECT_EQ(ReadLanguageSetting(), "en");
  // Saving the same settings again changes no byte.
  ASSERT_TRUE(SaveSettings(p));
  EXPECT_EQ(Get(Settings()), now);
}

TEST_F(SettingsFiles, LanguageSetting) {
  // The stored word is trimmed and lowered, so " EN " gives "en"; anything other than "it" and
  // "en" reads as "auto".
  struct Case { const char* stored; const char* read; } cases[] = {
      {"it", "it"}, {" EN ", "en"}, {"En", "en"}, {"fr", "auto"}, {"", "auto"}, {"auto", "auto"}};
  for (const Case& c : cases) {
    Put(Settings(), std::string("[General]\nLanguage=") + c.stored + "\n[Lyrics]\nMode=0\n");
    EXPECT_EQ(ReadLanguageSetting(), c.read) << c.stored;
  }
  WriteLanguageSetting("it");
  // Compares the whole file, which still holds "auto" from the last row: only the language line
  // may change, and no other settings are added.
  EXPECT_EQ(Get(Settings()), "[General]\nLanguage=it\n[Lyrics]\nMode=0\n");
  fs::remove_all(dir.File("config"));
  WriteLanguageSetting("en");  // creates the folder and the file
  EXPECT_EQ(ReadLanguageSetting(), "en");
}

TEST_F(SettingsFiles, ChangeWithoutActiveSongGoesToSettingsForItsItems) {
  TTrackProfile settings;
  TTrackProfile ui;
  ui.Transpose = 4;
  ui.Options.MidiStyle = 6;
  ui.Options.DrumKit = 25;
  bool dirty = false;
  // An empty song path means that no song is active. The settings file is written, yet the dirty
  // flag stays set, whereas saving a song's profile clears it.
  EXPECT_EQ(RouteProfileChange(piTranspose, ui, "", dirty, settings), TProfileSave::Saved);
  EXPECT_TRUE(dirty);
  EXPECT_EQ(settings.Transpose, 4);
  EXPECT_EQ(settings.Options.DrumKit, -1);  // only the changed item is copied
  // The settings do not keep a style, so with no song there is nowhere to store this change and
  // the record's style stays 0.
  EXPECT_EQ(RouteProfileChange(piStyle, ui, "", dirty, settings), TProfileSave::NothingToSave);
  EXPECT_EQ(settings.Options.MidiStyle, 0);
  EXPECT_EQ(RouteProfileChange(piDrumKit, ui, "", dirty, settings), TProfileSave::Saved);
  TTrackProfile loaded;
  LoadSettings(loaded);
  // The settings record collects the changes: saving the drum kit writes the whole record,
  // including the Transpose from the first call.
  EXPECT_EQ(loaded.Transpose, 4);
  EXPECT_EQ(loaded.Options.DrumKit, 25);
  EXPECT_FALSE(FileExists(Profile()));
}

TEST_F(SettingsFiles, ChangeWithActiveSongGoesToItsProfile) {
  TTrackProfile settings;
  TTrackProfile ui = Unusual();
  bool dirty = false;
  // The item named is only the style, but with an active song the complete ui record goes into the
  // profile, as the comparison with loaded shows.
  EXPECT_EQ(RouteProfileChange(piStyle, ui, song, dirty, settings), TProfileSave::Saved);
  EXPECT_FALSE(dirty);
  // Neither the settings record nor its file may pick up a change meant for the song.
  EXPECT_EQ(settings, DefaultTrackProfile());
  EXPECT_FALSE(FileExists(Settings()));
  TTrackProfile loaded;
  LoadTrackProfile(loaded, song, DefaultTrackProfile());
  EXPECT_EQ(loaded, ui);
  // Nothing to save when the profile is clean.
  EXPECT_EQ(SaveActiveProfile(song, ui, dirty), TProfileSave::NothingToSave);
  // A failed save keeps the flag, so the next change tries again.
  fs::create_directories(Profile() + ".tmp/x");
  EXPECT_EQ(RouteProfileChange(piMuteGuide, ui, song, dirty, settings), TProfileSave::Failed);
  EXPECT_TRUE(dirty);
}

TEST_F(SettingsFiles, NewSoundFontGoesToSettingsAndSong) {
  TTrackProfile settings;
  TTrackProfile ui;
  ui.SoundFont = "/sf/new.sf2";
  bool dirty = false;
  // Unlike the other changes, a new SoundFont is stored in both places even while a song is
  // active, so later songs without a profile of their own get it too.
  EXPECT_TRUE(RouteSoundFontChange("/sf/new.sf2", ui, song, dirty, settings));
  EXPECT_FALSE(dirty);
  TTrackProfile s, p;
  LoadSettings(s);
  LoadTrackProfile(p, song, DefaultTrackProfile());
  EXPECT_EQ(s.SoundFont, "/sf/new.sf2");
  EXPECT_EQ(p.SoundFont, "/sf/new.sf2");
}

TEST_F(SettingsFiles, ReadOnlyFolderRefusesTheSaveAndLeavesNoFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  // The song lies directly in this folder. Without write permission no new file can be created
  // beside it, neither the profile nor its ".tmp".
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  bool saved = SaveTrackProfile(song, DefaultTrackProfile());
  // Permissions come back before any check, so that the temporary folder can be emptied however
  // the test ends; that is why the result waits in saved.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(fs::exists(Profile()));
  EXPECT_FALSE(fs::exists(Profile() + ".tmp"));
}
