/*
 * Decides where a change made in the window is stored: in the active song's profile when there is
 * one, else in the general settings. The caller owns the dirty flag and the settings record, and
 * both are updated through references. RouteProfileChange raises the flag and SaveActiveProfile
 * lowers it once the profile is written.
 */
#include "common/profileroute.h"

#include "common/files.h"
#include "common/settings.h"

namespace vek {

TProfileSave SaveActiveProfile(const std::string& activeSong, const TTrackProfile& fromUi,
                               bool& dirty) {
  if (activeSong.empty() || !dirty) return TProfileSave::NothingToSave;
  // On failure dirty stays true, so a later call tries the save again.
  if (!SaveTrackProfile(activeSong, fromUi)) return TProfileSave::Failed;
  dirty = false;
  return TProfileSave::Saved;
}

bool SettingsKeepItem(TProfileItem item) {
  switch (item) {
    case piStyle:
    case piKeepInstr:
    case piRitocco:
    case piRearrange:
      return false;
    default:
      return true;
  }
}

// The last four cases match those SettingsKeepItem refuses; a new item needs a decision in both
// switches.
void CopyItemToSettings(TProfileItem item, const TTrackProfile& ui, TTrackProfile& s) {
  switch (item) {
    case piLyricsMode: s.LyricsMode = ui.LyricsMode; break;
    case piCountdown: s.Countdown = ui.Countdown; break;
    case piTranspose: s.Transpose = ui.Transpose; break;
    case piMuteGuide: s.MuteGuideChannel = ui.MuteGuideChannel; break;
    case piMuteAccompaniment: s.MuteAccompanimentChannel = ui.MuteAccompanimentChannel; break;
    case piDrumKit: s.Options.DrumKit = ui.Options.DrumKit; break;
    case piDryDrums: s.Options.DryDrums = ui.Options.DryDrums; break;
    case piReverbIr: s.Options.ReverbIr = ui.Options.ReverbIr; break;
    case piStyle:
    case piKeepInstr:
    case piRitocco:
    case piRearrange:
      break;
  }
}

TProfileSave RouteProfileChange(TProfileItem item, const TTrackProfile& fromUi,
                                const std::string& activeSong, bool& dirty,
                                TTrackProfile& settings) {
  // Raised first, because SaveActiveProfile does nothing on a clear flag. With no active song it
  // stays raised.
  dirty = true;
  if (!activeSong.empty()) return SaveActiveProfile(activeSong, fromUi, dirty);
  if (!SettingsKeepItem(item)) return TProfileSave::NothingToSave;
  CopyItemToSettings(item, fromUi, settings);
  return SaveSettings(settings) ? TProfileSave::Saved : TProfileSave::Failed;
}

bool RouteSoundFontChange(const std::string& soundFont, const TTrackProfile& fromUi,
                          const std::string& activeSong, bool& dirty, TTrackProfile& settings) {
  settings.SoundFont = soundFont;
  // The settings are saved whether or not a song is active, and the answer tells of this save
  // alone; a failed profile save shows in dirty staying true.
  bool ok = SaveSettings(settings);
  if (!activeSong.empty()) {
    dirty = true;
    SaveActiveProfile(activeSong, fromUi, dirty);
  }
  return ok;
}

std::string ProfileSoundFont(const TTrackProfile& profile) {
  // A stored name is returned without checking that the file exists; only the fallback is checked.
  if (!profile.SoundFont.empty()) return profile.SoundFont;
  std::string fallback = ExecutableFolder() + "FluidR3 GM.sf2";
  return FileExists(fallback) ? fallback : std::string();
}

}  // namespace vek
