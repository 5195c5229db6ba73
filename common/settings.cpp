/*
 * Loads and stores the player's settings, the per-song profiles and the language choice as INI
 * text. Reading goes through ReadUserIni, then lays the values found over a profile that already
 * holds its defaults, so a missing key changes nothing. Writing opens the present file as a
 * document, overwrites this program's own keys and commits the whole text. The global settings and
 * the song profiles share the same two pairs of helpers, one for the option table and one for the
 * SoundFont, playback and lyrics values, so both kinds of file have the same sections.
 */
#include "common/settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "common/text.h"

namespace vek {

namespace {

constexpr std::string_view kMidiOptions = "MidiOptions";
constexpr std::string_view kProfile = "Profile";
constexpr std::string_view kSoundFont = "SoundFont";
constexpr std::string_view kPlayback = "Playback";
constexpr std::string_view kLyrics = "Lyrics";
constexpr std::string_view kGeneral = "General";
constexpr int32_t kProfileVersion = 1;

// The file-name part of a stored impulse-response name. Both separators
// count, so that neither "../x.wav" nor "..\x.wav" can leave the "ir"
// folder; "." and ".." alone name no file.
std::string ReverbFileName(std::string_view value) {
  // "a/b\x.wav" is cut at the last separator of either kind and gives "x.wav"; a value that ends
  // in a separator gives an empty name.
  size_t cut = value.find_last_of("/\\");
  std::string name = Trim(cut == std::string_view::npos ? value : value.substr(cut + 1));
  // Tested after the trim, so that " .. " is caught as well.
  if (name == "." || name == "..") name.clear();
  return name;
}

// std::clamp requires lo <= hi, so the Min and Max of an option's table row must be in order too.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

// SoundFont, Playback and Lyrics values; the profile's current values are
// the defaults.
void ReadProfileValues(const TMemIni& ini, TTrackProfile& p) {
  // The path is stored under the platform's own key; a path kept under another key is neither read
  // here nor overwritten on saving.
  p.SoundFont = ini.ReadString(kSoundFont, PlatformKey(), p.SoundFont);
  // An out-of-range number is pulled to the nearest limit, not rejected: a stored 20 is read as
  // 12.
  p.Transpose = Clamp(ini.ReadInteger(kPlayback, "Transpose", p.Transpose), -12, 12);
  p.MuteGuideChannel = Clamp(ini.ReadInteger(kPlayback, "MuteGuideChannel", p.MuteGuideChannel), 0, 16);
  p.MuteAccompanimentChannel =
      Clamp(ini.ReadInteger(kPlayback, "MuteAccompanimentChannel", p.MuteAccompanimentChannel), 0, 16);
  p.LyricsMode = Clamp(ini.ReadInteger(kLyrics, "Mode", p.LyricsMode), 0, 2);
  p.Countdown = ini.ReadBool(kLyrics, "Countdown", p.Countdown);
}

// Clamps to the same ranges as ReadProfileValues, so an out-of-range value in memory does not
// reach the file. The two functions must keep the same keys and limits.
void WriteProfileValues(TMemIni& ini, const TTrackProfile& p) {
  ini.WriteString(kSoundFont, PlatformKey(), p.SoundFont);
  ini.WriteInteger(kPlayback, "Transpose", Clamp(p.Transpose, -12, 12));
  ini.WriteInteger(kPlayback, "MuteGuideChannel", Clamp(p.MuteGuideChannel, 0, 16));
  ini.WriteInteger(kPlayback, "MuteAccompanimentChannel", Clamp(p.MuteAccompanimentChannel, 0, 16));
  ini.WriteInteger(kLyrics, "Mode", Clamp(p.LyricsMode, 0, 2));
  ini.WriteBool(kLyrics, "Countdown", p.Countdown);
}

// Reads a settings or profile file, completing an interrupted save first.
std::optional<TMemIni> ReadUserIni(const std::string& path) {
  // Must come before the existence check: a save cut off between its renames leaves no file at
  // this path, and the user's settings would look absent.
  CompleteInterruptedSave(path);
  if (!FileExists(path)) return std::nullopt;
  return LoadIniFile(path);
}

}  // namespace

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty XDG_CONFIG_HOME counts as unset.
  return (xdg && *xdg) ? xdg : std::string(home ? home : "") + "/.config";
}

std::string SettingsFilePath() { return UserConfigFolder() + "/vek-player/vek-player.ini"; }

std::string ProfileFilePath(const std::string& songPath) { return songPath + ".vek.ini"; }

std::string PlatformKey() { return "lin"; }

// Driven by the PlayerOptionFields table: a row gives the key, the kind, the limits and a pointer
// to the member to fill. An option of an existing kind therefore needs a new row there and no
// change here or in WritePlayerOptions.
void ReadPlayerOptions(const TMemIni& ini, std::string_view section, TPlayerOptions& o) {
  for (const TPlayerOptionField& f : PlayerOptionFields()) {
    switch (f.Kind) {
      case TPlayerOptionField::okBool:
        o.*f.BoolField = ini.ReadBool(section, f.Key, o.*f.BoolField);
        break;
      case TPlayerOptionField::okInt:
        o.*f.IntField = Clamp(ini.ReadInteger(section, f.Key, o.*f.IntField), f.Min, f.Max);
        break;
      case TPlayerOptionField::okString: {
        std::string v = ini.ReadString(section, f.Key, o.*f.StringField);
        // Reduced while reading, so a path typed into the file by hand loses its folders before
        // the rest of the program sees it.
        o.*f.StringField = f.FileNameOnly ? ReverbFileName(v) : v;
        break;
      }
    }
  }
}

void WritePlayerOptions(TMemIni& ini, std::string_view section, const TPlayerOptions& o) {
  for (const TPlayerOptionField& f : PlayerOptionFields()) {
    switch (f.Kind) {
      case TPlayerOptionField::okBool:
        ini.WriteBool(section, f.Key, o.*f.BoolField);
        break;
      case TPlayerOptionField::okInt: {
        int32_t v = o.*f.IntField;
        // Rows without ClampOnWrite are stored as they stand and meet their limits when
        // ReadPlayerOptions next loads them.
        ini.WriteInteger(section, f.Key, f.ClampOnWrite ? Clamp(v, f.Min, f.Max) : v);
        break;
      }
      case TPlayerOptionField::okString:
        ini.WriteString(section, f.Key, o.*f.StringField);
        break;
    }
  }
}

TMemIni OpenIniForSafeWrite(const std::string& path) {
  std::error_code ec;
  std::string dir = ExtractFileDir(path);
  // The overload with ec reports a file-system error through it instead of throwing.
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  CompleteInterruptedSave(path);
  if (auto ini = LoadIniFile(path)) return std::move(*ini);
  return TMemIni();
}

// Turns an exception into false, so callers have one failure result to test.
bool CommitSafeIni(const TMemIni& ini, const std::string& path) {
  try {
    return SafeWriteFile(path, ini.Text());
  } catch (...) {
    return false;
  }
}

void LoadSettings(TTrackProfile& profile) {
  // Defaults go in first: they are the whole result when there is no file, and the fallback for
  // each key the file lacks.
  profile = DefaultTrackProfile();
  auto ini = ReadUserIni(SettingsFilePath());
  if (!ini) return;
  ReadPlayerOptions(*ini, kMidiOptions, profile.Options);
  // A style belongs to a song: the global settings never impose one.
  profile.Options.MidiStyle = 0;
  ReadProfileValues(*ini, profile);
}

bool SaveSettings(const TTrackProfile& profile) {
  try {
    const std::string path = SettingsFilePath();
    // Starting from the file's present content keeps entries a profile does not hold, such as
    // General/Language.
    TMemIni ini = OpenIniForSafeWrite(path);
    ini.WriteInteger(kProfile, "Version", kProfileVersion);
    WritePlayerOptions(ini, kMidiOptions, profile.Options);
    WriteProfileValues(ini, profile);
    return CommitSafeIni(ini, path);
  } catch (...) {
    return false;
  }
}

// Layers two sources: base supplies the values, then the song's file overrides the keys it has.
// The file's MidiStyle is read after the reset to 0, so a stored style does take effect here.
void LoadTrackProfile(TTrackProfile& profile, const std::string& songPath,
                      const TTrackProfile& base) {
  profile = base;
  profile.Options.MidiStyle = 0;  // a song has no style unless its profile gives one
  auto ini = ReadUserIni(ProfileFilePath(songPath));
  // A file without a version reads as 0 and is refused like one of a different version; the
  // profile then stays equal to base with no style.
  if (!ini || ini->ReadInteger(kProfile, "Version", 0) != kProfileVersion) return;
  ReadProfileValues(*ini, profile);
  ReadPlayerOptions(*ini, kMidiOptions, profile.Options);
}

bool SaveTrackProfile(const std::string& songPath, const TTrackProfile& profile) {
  try {
    const std::string path = ProfileFilePath(songPath);
    TMemIni ini = OpenIniForSafeWrite(path);
    ini.WriteInteger(kProfile, "Version", kProfileVersion);
    // Stored as information in the file; LoadTrackProfile does not read it back.
    ini.WriteString(kProfile, "MediaName", ExtractFileName(songPath));
    WriteProfileValues(ini, profile);
    WritePlayerOptions(ini, kMidiOptions, profile.Options);
    return CommitSafeIni(ini, path);
  } catch (...) {
    return false;
  }
}

std::string ReadLanguageSetting() {
  try {
    auto ini = ReadUserIni(SettingsFilePath());
    if (!ini) return "auto";
    // " IT " is accepted as "it"; a value other than the two languages, such as "fr", falls back
    // to "auto".
    std::string v = AsciiLower(Trim(ini->ReadString(kGeneral, "Language", "auto")));
    return (v == "it" || v == "en") ? v : "auto";
  } catch (...) {
    return "auto";
  }
}

void WriteLanguageSetting(const std::string& value) {
  try {
    const std::string path = SettingsFilePath();
    TMemIni ini = OpenIniForSafeWrite(path);
    // Stored as given, without a check; ReadLanguageSetting is where an unknown value becomes
    // "auto".
    ini.WriteString(kGeneral, "Language", value);
    CommitSafeIni(ini, path);
  } catch (...) {
  }
}

}  // namespace vek
