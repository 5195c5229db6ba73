#include "common/settings.h"

#include <cstdlib>

namespace vek {

std::string SettingsFilePath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg && *xdg) ? xdg : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.config";
  return base + "/vek-player/vek-player.ini";
}
std::string ProfileFilePath(const std::string& songPath) { return songPath + ".vek.ini"; }
void LoadSettings(TTrackProfile& profile) { profile = DefaultTrackProfile(); }
bool SaveSettings(const TTrackProfile&) { return false; }
void LoadTrackProfile(TTrackProfile& profile, const std::string&, const TTrackProfile& base) {
  profile = base;
  profile.Options.MidiStyle = 0;
}
bool SaveTrackProfile(const std::string&, const TTrackProfile&) { return false; }
std::string ReadLanguageSetting() { return "auto"; }
void WriteLanguageSetting(const std::string&) {}

}  // namespace vek
