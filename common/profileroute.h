// Where a change of a per-song control goes: into the active song's profile
// or, with no active song, into the global settings. The main window keeps
// the state (FActiveSong, FProfileDirty, FSettings) and builds the profile
// of its controls (ProfileFromUI); these functions decide and save.
#pragma once
#include <string>

#include "common/playeroptions.h"

namespace vek {

// The per-song controls whose handlers route their change.
enum TProfileItem {
  piStyle,
  piKeepInstr,
  piRitocco,
  piRearrange,
  piLyricsMode,
  piCountdown,
  piTranspose,
  piMuteGuide,
  piMuteAccompaniment,
  piDrumKit,
  piDryDrums,
  piReverbIr,
};

enum class TProfileSave { NothingToSave, Saved, Failed };

// SaveActiveTrackProfile over the window's state: saves fromUi as the
// profile of activeSong only when a song is active and the profile is
// dirty; a successful save clears dirty, a failed one keeps it (the window
// then shows "Impossibile salvare il profilo del brano").
TProfileSave SaveActiveProfile(const std::string& activeSong, const TTrackProfile& fromUi,
                               bool& dirty);

// True for the items that the global settings keep when no song is active
// (lyric mode, countdown, transposition, mutes, drum kit, dry drums,
// impulse response); the style and the keep-instruments, touch-up and
// rearrangement switches then live in the window's options only.
bool SettingsKeepItem(TProfileItem item);
// Copies one item from the controls' profile into the settings.
void CopyItemToSettings(TProfileItem item, const TTrackProfile& fromUi, TTrackProfile& settings);

// The routing of one change, made after the handler stored the new value
// (and only when the window is not loading): marks the profile dirty, then
// saves the active song's profile, or copies a settings item into settings
// and saves them. The result of SaveSettings is given back but, as for
// every caller other than the options dialog, need not be reported.
TProfileSave RouteProfileChange(TProfileItem item, const TTrackProfile& fromUi,
                                const std::string& activeSong, bool& dirty,
                                TTrackProfile& settings);

// A new SoundFont: stored in the settings and saved; with an active song it
// also goes into the song's profile (fromUi already holds it). Answers the
// result of SaveSettings.
bool RouteSoundFontChange(const std::string& soundFont, const TTrackProfile& fromUi,
                          const std::string& activeSong, bool& dirty, TTrackProfile& settings);

// The SoundFont a profile plays with: its own, or, when it names none,
// "FluidR3 GM.sf2" beside the executable when that file exists, else "".
std::string ProfileSoundFont(const TTrackProfile& profile);

}  // namespace vek
