#include "app/playlists.h"

#include <QDir>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "common/files.h"
#include "common/settings.h"
#include "common/text.h"

namespace fs = std::filesystem;

namespace vek {

namespace {

constexpr std::string_view kMediaExtensions[] = {".mid", ".midi", ".kar", ".mp3",
                                                 ".cdg", ".mp4",  ".mov", ".avi"};
constexpr std::string_view kInvalidNameChars = ":/\\*?\"<>|";
// Two quoted paths with every character doubled stay far below this.
constexpr size_t kMaxRecordBytes = 64 * 1024;

std::string LowerExt(std::string_view path) { return AsciiLower(ExtractFileExt(path)); }

std::string LowerStem(std::string_view name) {
  return AsciiLower(ChangeFileExt(ExtractFileName(name), ""));
}

struct TFolderEntry {
  std::string Name;
  bool Folder = false;  // a folder, or a link to one
  bool Link = false;
};

// The folder's entries in the order the system lists them; none when it
// cannot be read.
std::vector<TFolderEntry> ListFolder(const std::string& folder) {
  std::vector<TFolderEntry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeEc;
    TFolderEntry e;
    e.Name = it->path().filename().string();
    e.Link = it->is_symlink(typeEc);
    e.Folder = it->is_directory(typeEc);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Name without extension (lower case) -> the first entry that is no folder
// and has one of the extensions.
using TCompanionIndex = std::unordered_map<std::string, std::string>;

TCompanionIndex CompanionIndex(const std::vector<TFolderEntry>& entries,
                               std::initializer_list<std::string_view> extensions) {
  TCompanionIndex index;
  for (const TFolderEntry& e : entries) {
    if (e.Folder) continue;
    const std::string ext = LowerExt(e.Name);
    for (std::string_view x : extensions)
      if (ext == x) index.emplace(LowerStem(e.Name), e.Name);
  }
  return index;
}

// The companion's name for a song of the indexed folder, or empty.
std::string CompanionName(const TCompanionIndex& index, std::string_view songName) {
  const auto found = index.find(LowerStem(songName));
  return found == index.end() ? std::string() : found->second;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string WithoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool NeedsQuotes(std::string_view field) {
  return field.find_first_of(std::string_view(",\"\0\r\n", 5)) != std::string_view::npos;
}

void AppendField(std::string& out, std::string_view field) {
  if (!NeedsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Closing quotes of quoted fields over a whole text. The quotes after the
// opening one pair up; the first run of odd length closes the field. The
// last answer is kept: every opening quote between it and its closing
// quote closes there too, so a file full of stray quotes stays linear.
class TQuoteFinder {
 public:
  explicit TQuoteFinder(std::string_view text) : FText(text) {}

  size_t Close(size_t open) {
    size_t runEnd = open + 1;
    while (runEnd < FText.size() && FText[runEnd] == '"') ++runEnd;
    if ((runEnd - open - 1) % 2 == 1) return runEnd - 1;
    if (FHaveLast && open > FLastOpen && runEnd <= FLastClose) return FLastClose;
    FHaveLast = true;
    FLastOpen = open;
    FLastClose = FirstOddRunEnd(runEnd);
    return FLastClose;
  }

 private:
  size_t FirstOddRunEnd(size_t pos) const {
    while ((pos = FText.find('"', pos)) != std::string_view::npos) {
      size_t end = pos;
      while (end < FText.size() && FText[end] == '"') ++end;
      if ((end - pos) % 2 == 1) return end - 1;
      pos = end;
    }
    return std::string_view::npos;
  }

  std::string_view FText;
  bool FHaveLast = false;
  size_t FLastOpen = 0, FLastClose = 0;
};

// The end of the record that starts at pos: the first line feed outside a
// quoted field. A quote that never closes runs only to the end of its line.
size_t RecordEnd(std::string_view text, size_t pos, TQuoteFinder& quotes) {
  bool fieldStart = true;
  for (size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return i;
    if (c == '"' && fieldStart) {
      const size_t close = quotes.Close(i);
      if (close != std::string_view::npos) {
        i = close;
        fieldStart = false;
        continue;
      }
    }
    fieldStart = c == ',';
  }
  return text.size();
}

std::string_view WithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool IsSongRecord(const std::vector<std::string>& fields) {
  return fields.size() == 2 && !fields[0].empty() && !fields[1].empty();
}

// True when every field is either plain (no quote) or quoted from its first
// to its last character, as the writer makes them.
bool InWriterForm(std::string_view record) {
  TQuoteFinder quotes(record);
  size_t i = 0;
  while (true) {
    size_t next;
    if (i < record.size() && record[i] == '"') {
      const size_t close = quotes.Close(i);
      if (close == std::string_view::npos) return false;
      next = close + 1;
    } else {
      next = std::min(record.find(',', i), record.size());
      if (record.substr(i, next - i).find('"') != std::string_view::npos) return false;
    }
    if (next >= record.size()) return true;
    if (record[next] != ',') return false;
    i = next + 1;
  }
}

// The music folder, looked up once for all the songs of a playlist and
// only when one needs it: the lookup reads the desktop's settings and may
// create the folder.
class TMusicFolder {
 public:
  const std::string& Get() {
    if (!folder_) folder_ = DefaultMusicFolder();
    return *folder_;
  }

 private:
  std::optional<std::string> folder_;
};

// RelocatePlaylistPath, with the music folder of the playlist being read.
std::string Relocate(const std::string& path, const std::string& playlistFile,
                     TMusicFolder& music) {
  if (FileExists(path)) return path;
  std::string unified = path;
  std::replace(unified.begin(), unified.end(), '\\', '/');
  std::vector<std::string_view> parts;
  std::string_view rest(unified);
  for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
    parts.push_back(rest.substr(0, slash));
  parts.push_back(rest);
  // A music folder of another name (a German desktop's "Musik") moves too.
  const std::string own = ExtractFileName(music.Get());
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!SameTextAscii(parts[i], "Musica") && !SameTextAscii(parts[i], "Music") &&
        (own.empty() || !SameTextAscii(parts[i], own)))
      continue;
    std::string sub;
    for (size_t j = i + 1; j < parts.size(); ++j) (sub += '/') += parts[j];
    for (const std::string& base : {music.Get(), ExtractFileDir(playlistFile)}) {
      const std::string candidate = (base == "/" ? "" : base) + sub;
      if (FileExists(candidate)) return candidate;
    }
  }
  return path;
}

std::string SongPathFromFields(const std::string& folder, const std::string& name,
                               const std::string& playlistFile, TMusicFolder& music) {
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  if (path.front() != '/')
    path = (fs::path(ExtractFileDir(playlistFile)) / path).lexically_normal().string();
  return Relocate(path, playlistFile, music);
}

// ---- the desktop's music folder ----------------------------------------------------

// A real user-dirs.dirs is well under a kilobyte.
constexpr uint64_t kMaxUserDirsBytes = 64 * 1024;

bool IsShellNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The length of "$HOME" or "${HOME}" at the start of s; 0 when s starts
// with any other expansion.
size_t HomeExpansionLength(std::string_view s) {
  if (StartsWith(s, "${HOME}")) return 7;
  if (StartsWith(s, "$HOME") && (s.size() == 5 || !IsShellNameChar(s[5]))) return 5;
  return 0;
}

// The word a shell makes of an assignment's value (quotes removed, escapes
// taken, $HOME expanded), when it is one plain word: $HOME only as its very
// start, no other expansion, no command, nothing after it but blanks and a
// comment. The desktop writes "$HOME/Music" or "/path" in double quotes;
// everything else is read as a shell would or refused.
std::optional<std::string> ShellPathWord(std::string_view v, const std::string& home) {
  // No path holds a NUL, escaped or not.
  if (v.find('\0') != std::string_view::npos) return std::nullopt;
  enum { kPlain, kDouble, kSingle } quote = kPlain;
  std::string out;
  size_t i = 0;
  for (; i < v.size(); ++i) {
    const char c = v[i];
    if (quote == kSingle) {
      if (c == '\'') quote = kPlain;
      else out += c;
      continue;
    }
    if (c == '$') {
      const size_t n = out.empty() ? HomeExpansionLength(v.substr(i)) : 0;
      if (n == 0) return std::nullopt;
      out = home;
      i += n - 1;
      continue;
    }
    if (quote == kDouble) {
      if (c == '"') quote = kPlain;
      else if (c == '`') return std::nullopt;
      else if (c == '\\' && i + 1 < v.size() && std::strchr("$`\"\\", v[i + 1])) out += v[++i];
      else out += c;
      continue;
    }
    if (c == ' ' || c == '\t') break;
    if (c == '"') quote = kDouble;
    else if (c == '\'') quote = kSingle;
    else if (c == '\\' && i + 1 < v.size()) out += v[++i];
    else if (std::strchr("\\`;&|<>()", c)) return std::nullopt;
    else out += c;
  }
  if (quote != kPlain) return std::nullopt;
  const std::string rest = Trim(v.substr(i));
  if (!rest.empty() && rest[0] != '#') return std::nullopt;
  return out;
}

std::string NormalFolder(const std::string& path) {
  std::string f = fs::path(path).lexically_normal().string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f;
}

// The desktop's music folder when user-dirs.dirs names one that exists.
std::string DesktopMusicFolder(const std::string& home) {
  const auto text = ReadWholeFile(UserConfigFolder() + "/user-dirs.dirs", kMaxUserDirsBytes);
  if (!text) return {};
  const std::string folder = MusicFolderFromUserDirs(*text, home);
  return DirectoryExists(folder) ? folder : std::string();
}

}  // namespace

std::string MusicFolderFromUserDirs(std::string_view text, const std::string& home) {
  constexpr std::string_view kKey = "XDG_MUSIC_DIR=";
  std::optional<std::string> value;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string line = TrimLeft(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "export ") || StartsWith(line, "export\t"))
      line = TrimLeft(line.substr(7));
    if (StartsWith(line, kKey))
      value = ShellPathWord(std::string_view(line).substr(kKey.size()), home);
  }
  if (!value || value->empty() || value->front() != '/') return {};
  const std::string folder = NormalFolder(*value);
  return folder == NormalFolder(home.empty() ? "/" : home) ? std::string() : folder;
}

bool IsSongFile(std::string_view path) {
  const std::string ext = LowerExt(path);
  return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), ext) !=
         std::end(kMediaExtensions);
}

std::string FindCompanionFile(const std::string& path,
                              std::initializer_list<std::string_view> extensions) {
  const std::string folder = ExtractFileDir(path);
  const std::string name =
      CompanionName(CompanionIndex(ListFolder(folder), extensions), ExtractFileName(path));
  return name.empty() ? name : JoinPath(folder, name);
}

std::string DefaultMusicFolder() {
  std::string home = QDir::homePath().toStdString();
  if (home.empty() || home.back() != '/') home += '/';
  const std::string desktop = DesktopMusicFolder(home.substr(0, home.size() - 1));
  if (!desktop.empty()) return desktop;
  // The program never makes "Musica": where it exists the user or an
  // Italian desktop did, and the playlists are there in either language.
  for (const char* name : {"Musica", "Music"})
    if (DirectoryExists(home + name)) return home + name;
  const std::string music = home + "Music";
  std::error_code ec;
  fs::create_directories(music, ec);
  if (DirectoryExists(music)) return music;
  return home.size() > 1 ? home.substr(0, home.size() - 1) : home;
}

// ---- the list of paths ---------------------------------------------------------

TSongListAdder::TSongListAdder(std::vector<std::string>& paths) : FPaths(paths) {
  FSeen.reserve(paths.size() * 2);
  for (const std::string& p : paths) FSeen.insert(AsciiLower(p));
}

bool TSongListAdder::Add(const std::string& file) {
  std::string p = AbsoluteSongPath(file);
  if (p.empty() || !FileExists(p) || !IsSongFile(p)) return false;
  if (LowerExt(p) == ".mp3") {
    // Each folder is listed once per batch, however many of its songs come.
    const std::string folder = ExtractFileDir(p);
    auto index = FCdgByFolder.find(folder);
    if (index == FCdgByFolder.end())
      index = FCdgByFolder.emplace(folder, CompanionIndex(ListFolder(folder), {".cdg"})).first;
    const std::string cdg = CompanionName(index->second, ExtractFileName(p));
    if (!cdg.empty()) p = JoinPath(folder, cdg);
  }
  return AddResolved(p);
}

bool TSongListAdder::AddResolved(const std::string& path) {
  if (!FileExists(path) || !FSeen.insert(AsciiLower(path)).second) return false;
  FPaths.push_back(path);
  return true;
}

std::string AbsoluteSongPath(const std::string& path) {
  const std::string p = Trim(path);
  if (p.empty()) return {};
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(p), ec);
  if (ec) return {};
  std::string out = abs.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void SortSongPaths(std::vector<std::string>& paths) {
  // The keys are computed once: a long list sorts in n log n.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(paths.size());
  for (std::string& p : paths) keyed.emplace_back(AsciiUpper(ExtractFileName(p)), std::move(p));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

// ---- playlist files -----------------------------------------------------------

std::string FormatPlaylist(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& p : paths) {
    const size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash);
    if (folder.empty() && slash == 0) folder = "/";
    AppendField(out, folder);
    out += ',';
    AppendField(out, slash == std::string::npos ? p : p.substr(slash + 1));
    out += '\n';
  }
  return out;
}

std::vector<std::string> SplitPlaylistLine(std::string_view line) {
  std::vector<std::string> fields(1);
  TQuoteFinder quotes(line);
  size_t i = 0;
  bool fieldStart = true;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"' && fieldStart) {
      const size_t close = quotes.Close(i);
      const size_t end = close == std::string_view::npos ? line.size() : close;
      for (size_t j = i + 1; j < end; ++j) {
        fields.back() += line[j];
        if (line[j] == '"') ++j;  // the second quote of a doubled pair
      }
      i = end + 1;
      fieldStart = false;
      continue;
    }
    if (c == ',') {
      fields.emplace_back();
      fieldStart = true;
    } else {
      fields.back() += c;
      fieldStart = false;
    }
    ++i;
  }
  return fields;
}

TPlaylistContent ParsePlaylist(std::string_view text, const std::string& playlistFile) {
  TPlaylistContent out;
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::unordered_set<std::string> seen;
  TMusicFolder music;
  TQuoteFinder quotes(text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = RecordEnd(text, pos, quotes);
    std::string_view line = text.substr(pos, end - pos);
    const size_t firstBreak = line.find('\n');
    if (firstBreak != std::string_view::npos &&
        (line.size() > kMaxRecordBytes || !InWriterForm(WithoutCr(line)) ||
         !IsSongRecord(SplitPlaylistLine(WithoutCr(line))))) {
      // Only names with line breaks, quoted as the writer quotes them, span
      // lines; anything else comes from a stray quote and costs only its own
      // first line.
      end = pos + firstBreak;
      line = line.substr(0, firstBreak);
    }
    pos = end + 1;
    line = WithoutCr(line);
    if (Trim(line).empty()) continue;
    try {
      const std::vector<std::string> f = SplitPlaylistLine(line);
      if (!IsSongRecord(f)) {
        ++out.Invalid;
        continue;
      }
      std::string path = SongPathFromFields(f[0], f[1], playlistFile, music);
      if (seen.insert(AsciiLower(path)).second) out.Paths.push_back(std::move(path));
    } catch (const std::exception&) {
      ++out.Invalid;
    }
  }
  return out;
}

std::string RelocatePlaylistPath(const std::string& path, const std::string& playlistFile) {
  TMusicFolder music;
  return Relocate(path, playlistFile, music);
}

bool IsPlaylistFileName(std::string_view file) {
  return EndsWith(AsciiLower(ChangeFileExt(ExtractFileName(file), "")), PlaylistSuffix);
}

bool HasInvalidNameChars(std::string_view name) {
  return name.find_first_of(kInvalidNameChars) != std::string_view::npos;
}

std::string ReplaceInvalidNameChars(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (kInvalidNameChars.find(c) != std::string_view::npos) c = '_';
  return out;
}

std::string PlaylistNameFromInput(const std::string& typed) {
  return ChangeFileExt(Trim(typed), "");
}

std::string PlaylistFileFor(const std::string& musicFolder, const std::string& name) {
  std::string base = name;
  if (EndsWith(AsciiLower(base), PlaylistSuffix)) base.resize(base.size() - PlaylistSuffix.size());
  return musicFolder + "/" + base + std::string(PlaylistSuffix) + std::string(PlaylistExtension);
}

std::string PlaylistNameForFolder(const std::string& folder) {
  const std::string f = WithoutTrailingSlashes(folder);
  std::string label, kind = "dir";
  const auto lastPart = [&f] { return ExtractFileName(f); };
  const auto slashes = [&f] { return std::count(f.begin(), f.end(), '/'); };
  if (f.empty()) {
    label = "disco";
    kind = "hd";
  } else if (StartsWith(f, "/Volumes/") && f.find('/', 9) == std::string::npos) {
    label = f.substr(9);
    kind = "usb";
  } else if (StartsWith(f, "/media/")) {
    label = lastPart();
    if (slashes() <= 3) kind = "usb";
  } else if (StartsWith(f, "/run/media/")) {
    label = lastPart();
    if (slashes() <= 4) kind = "usb";
  } else {
    label = lastPart();
  }
  if (label.empty()) label = "musica";
  return label + "_" + kind;
}

// ---- folder scan ------------------------------------------------------------------

void ScanMusicFolder(const std::string& folder, TSongListAdder& adder,
                     const std::function<bool(const std::string&)>& hasLyrics,
                     TScanResult& result) {
  // The folder is listed once: its entries and its CD+G files by name.
  const std::vector<TFolderEntry> entries = ListFolder(folder);
  const TCompanionIndex cdgs = CompanionIndex(entries, {".cdg"});
  const std::string prefix = WithoutTrailingSlashes(folder) + "/";
  for (const TFolderEntry& e : entries) {
    if (StartsWith(e.Name, ".")) continue;
    if (e.Folder && e.Link) continue;  // never follow a link: no loops, no duplicates
    const std::string path = prefix + e.Name;
    if (e.Folder) {
      ScanMusicFolder(path, adder, hasLyrics, result);
      continue;
    }
    if (!IsSongFile(e.Name)) continue;
    std::string song = path;
    if (LowerExt(e.Name) == ".mp3") {
      const std::string cdg = CompanionName(cdgs, e.Name);
      if (!cdg.empty()) {
        song = prefix + cdg;
      } else if (!hasLyrics || !hasLyrics(path)) {
        ++result.SkippedMp3;
        continue;
      }
    }
    if (adder.AddResolved(song)) ++result.Added;
  }
}

}  // namespace vek
