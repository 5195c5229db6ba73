// Playlist files: any bytes parse without harm, and songs whose names hold
// any bytes at all (commas, quotes, line breaks, NUL) come back from the
// written file exactly, each once. The same bytes as the desktop's
// user-dirs.dirs name no music folder or an absolute, normalised one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/playlists.h"
#include "common/files.h"
#include "common/text.h"

namespace {

// Parts named like a music folder make the reader look for moved songs.
bool LooksLikeMusicFolder(std::string_view part) {
  return vek::SameTextAscii(part, "Music") || vek::SameTextAscii(part, "Musica");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Looking for moved songs may create the music folder, and reads the
  // desktop's user-dirs.dirs: keep both private.
  static const std::string folder = vek::PrivateTempFolder();
  static const bool privateHome = setenv("HOME", folder.c_str(), 1) == 0 &&
                                  setenv("XDG_CONFIG_HOME", folder.c_str(), 1) == 0;
  (void)privateHome;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string music = vek::MusicFolderFromUserDirs(in, "/home/fuzz");
  if (!music.empty() && (music[0] != '/' || music.find('\0') != std::string::npos ||
                         music.find("//") != std::string::npos ||
                         (music.size() > 1 && music.back() == '/') || music == "/home/fuzz"))
    std::abort();
  const std::string list = vek::PrivateTempFolder() + "fuzz_vek_lin.pli";
  (void)vek::ParsePlaylist(in, list);

  // The bytes as songs: "/<folder>/<name>" pieces split at '/' and 0x01.
  std::vector<std::string> paths, expected;
  std::unordered_set<std::string> seen;
  std::vector<std::string> pieces(1);
  for (char c : in) {
    if (c == '/' || c == '\x01')
      pieces.emplace_back();
    else
      pieces.back() += c;
  }
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    const std::string& folder = pieces[i];
    const std::string& name = pieces[i + 1];
    if (folder.empty() || name.empty() || LooksLikeMusicFolder(folder)) continue;
    const std::string path = "/" + folder + "/" + name;
    if (path.size() > 4096) continue;  // longer than any path the system can name
    paths.push_back(path);
    if (seen.insert(vek::AsciiLower(path)).second) expected.push_back(path);
  }
  const vek::TPlaylistContent back = vek::ParsePlaylist(vek::FormatPlaylist(paths), list);
  if (back.Invalid != 0 || back.Paths != expected) std::abort();
  return 0;
}
