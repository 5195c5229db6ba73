// The settings file "vek-player.ini", per-song profiles ("<song>.vek.ini")
// and the interface-language setting.
#pragma once
#include <string>

#include "common/playeroptions.h"

namespace vek {

std::string SettingsFilePath();
std::string ProfileFilePath(const std::string& songPath);

void LoadSettings(TTrackProfile& profile);
bool SaveSettings(const TTrackProfile& profile);
void LoadTrackProfile(TTrackProfile& profile, const std::string& songPath,
                      const TTrackProfile& base);
bool SaveTrackProfile(const std::string& songPath, const TTrackProfile& profile);

// "auto", "it" or "en" from General/Language of the settings file.
std::string ReadLanguageSetting();
void WriteLanguageSetting(const std::string& value);

}  // namespace vek
