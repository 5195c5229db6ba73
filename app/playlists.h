// Song-list rules, the music folder, playlist files and the folder scan.
// Everything here works on plain paths; the window's handlers (in
// playlists.cpp too) put the results on screen.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vek {

// Marks a playlist made on this platform: "<name>_vek_lin.pli".
inline constexpr std::string_view PlaylistSuffix = "_vek_lin";
inline constexpr std::string_view PlaylistExtension = ".pli";

// ".mid", ".midi", ".kar", ".mp3", ".cdg", ".mp4", ".mov", ".avi", compared
// in ASCII lower case.
bool IsSongFile(std::string_view path);

// The first non-folder entry of path's folder, in the order the system
// lists it, with path's name (without extension) and one of extensions
// (lower case, with the dot), both compared in ASCII lower case; empty when
// none.
std::string FindCompanionFile(const std::string& path, std::initializer_list<std::string_view> extensions);

// The music folder, the same in either interface language so that saved
// playlists never vanish with a language switch: the desktop's music folder
// (XDG_MUSIC_DIR of user-dirs.dirs in the user's configuration folder) when
// it names one that exists; else HOME/Musica when it exists; else HOME/Music
// (created when missing); else HOME itself. No trailing '/'.
std::string DefaultMusicFolder();

// The folder XDG_MUSIC_DIR names in the text of a user-dirs.dirs file, with
// $HOME standing for home; empty when it names none. The file is written by
// the desktop in shell syntax and sourced by shell scripts: the last
// assignment counts, and its value, quoted or not, must be "$HOME" (or
// "${HOME}") followed by a path, or an absolute path. Any other form (another
// variable, a command, a relative path) names none, and so does home itself
// (the desktop's way of saying there is no music folder).
std::string MusicFolderFromUserDirs(std::string_view text, const std::string& home);

// ---- the list of paths ---------------------------------------------------------

// The listed paths with an ASCII-lower-cased index, so that adding many
// files stays linear. Built over an existing list for one batch of adds.
class TSongListAdder {
 public:
  explicit TSongListAdder(std::vector<std::string>& paths);
  // Adds one file under the list rules (existing media file, an MP3 with a
  // CD+G companion as the .cdg, no duplicate ignoring ASCII case). True
  // when the list grew.
  bool Add(const std::string& file);
  // Adds an absolute path whose companion the caller already resolved:
  // only existence and duplicates are checked.
  bool AddResolved(const std::string& path);

 private:
  std::vector<std::string>& FPaths;
  std::unordered_set<std::string> FSeen;
  // CD+G files by lower-case name, per folder listed in this batch.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> FCdgByFolder;
};

// Absolute form of a typed, chosen or dropped name: trimmed of bytes up to
// space and expanded against the current folder. Empty stays empty.
std::string AbsoluteSongPath(const std::string& path);

// Stable sort by file name (ASCII case-insensitive); equal names keep
// their order.
void SortSongPaths(std::vector<std::string>& paths);

// ---- playlist files -----------------------------------------------------------

// The file's text: one "folder,name" line per song, LF after every line,
// fields quoted when they contain a comma, a double quote, a NUL, CR or LF.
std::string FormatPlaylist(const std::vector<std::string>& paths);

// One line split into fields at commas outside double quotes (a doubled
// quote inside quotes is one quote). Text after a closing quote belongs to
// the same field; an unmatched quote runs to the end of the line.
std::vector<std::string> SplitPlaylistLine(std::string_view line);

struct TPlaylistContent {
  std::vector<std::string> Paths;  // relocated, no duplicates ignoring case
  int Invalid = 0;                 // lines that were not two non-empty fields
};
// Parses a playlist's text (lines may end with LF or CR LF; a quoted field
// may hold line breaks). Relative folders are taken from the playlist's
// folder; every path goes through RelocatePlaylistPath.
TPlaylistContent ParsePlaylist(std::string_view text, const std::string& playlistFile);

// A song of a playlist whose music folder moved: the path itself when it
// exists, else the sub-path after a part named "Musica", "Music" or as the
// music folder (DefaultMusicFolder) is named, found under the music folder
// or the playlist's own folder; else the path unchanged.
std::string RelocatePlaylistPath(const std::string& path, const std::string& playlistFile);

// True when the name without extension ends with "_vek_lin" (any case).
bool IsPlaylistFileName(std::string_view file);

// Characters a playlist name may not hold: : / \ * ? " < > |
bool HasInvalidNameChars(std::string_view name);
// The same characters replaced by '_'.
std::string ReplaceInvalidNameChars(std::string_view name);
// The name as typed, trimmed and without its extension.
std::string PlaylistNameFromInput(const std::string& typed);
// musicFolder/<name>_vek_lin.pli, a "_vek_lin" tail of name (any case)
// taken off first so that it is not doubled.
std::string PlaylistFileFor(const std::string& musicFolder, const std::string& name);

// "<label>_<kind>" for a scanned folder: the mount point of a stick is
// "usb", the root "disco_hd", anything else "<last part>_dir".
std::string PlaylistNameForFolder(const std::string& folder);

// ---- folder scan ------------------------------------------------------------------

struct TScanResult {
  int Added = 0;
  int SkippedMp3 = 0;  // MP3 files without a CD+G companion and without lyrics
};
// Walks folder (an absolute path) depth first in the system's order: skips dot entries and
// folder links, leaves out MP3 files without companion for which hasLyrics
// is false, and adds every other media file through adder.
void ScanMusicFolder(const std::string& folder, TSongListAdder& adder,
                     const std::function<bool(const std::string&)>& hasLyrics, TScanResult& result);

}  // namespace vek
