// The settings file "vek-player.ini", per-song profiles ("<song>.vek.ini")
// and the interface-language setting. Every file that holds the user's
// settings is replaced safely (see OpenIniForSafeWrite/CommitSafeIni), and
// every reader first completes a save that was interrupted between its two
// renames, so a crash never loses the previous file.
#pragma once
#include <string>
#include <string_view>

#include "common/inifile.h"
#include "common/playeroptions.h"

namespace vek {

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config.
std::string UserConfigFolder();
// UserConfigFolder() + "/vek-player/vek-player.ini".
std::string SettingsFilePath();
std::string ProfileFilePath(const std::string& songPath);  // songPath + ".vek.ini"
// The key of the SoundFont section under which this platform's path lives.
std::string PlatformKey();

// Reads every key of TPlayerOptions from the section; each key's default is
// the record's current value. Integers are clamped, ReverbIr keeps only its
// file name.
void ReadPlayerOptions(const TMemIni& ini, std::string_view section, TPlayerOptions& options);
// Writes every key in field order (MidiStyle and DrumKit clamped).
void WritePlayerOptions(TMemIni& ini, std::string_view section, const TPlayerOptions& options);

void LoadSettings(TTrackProfile& profile);
bool SaveSettings(const TTrackProfile& profile);
void LoadTrackProfile(TTrackProfile& profile, const std::string& songPath,
                      const TTrackProfile& base);
bool SaveTrackProfile(const std::string& songPath, const TTrackProfile& profile);

// Safe write: the returned document holds the file's current content (an
// interrupted save is completed first, the folder is created), so that keys
// and sections this program does not know survive. CommitSafeIni replaces
// the file: old file copied to ".tmp", new content written there and
// flushed, old file moved to ".bak", ".tmp" moved into place, ".bak"
// deleted (moved back on failure). False when the file was not replaced;
// the previous file is then intact.
TMemIni OpenIniForSafeWrite(const std::string& path);
bool CommitSafeIni(const TMemIni& ini, const std::string& path);

// "auto", "it" or "en" from General/Language of the settings file.
std::string ReadLanguageSetting();
// Stores General/Language through the safe write; the rest of the file is
// kept. Failures are silent.
void WriteLanguageSetting(const std::string& value);

}  // namespace vek
