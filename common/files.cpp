#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

namespace vek {

namespace fs = std::filesystem;

std::string TempFolder() {
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string s(v);
      if (s.back() != '/') s += '/';
      return s;
    }
  }
  return "/tmp/";
}

namespace {

// A private folder as mkdtemp made it: its name (without a final '/') and
// the folder held open from its making to its removal. Its device and inode
// are the descriptor's: an inode held open is never given to another file,
// so they tell our folder from one made again at the same name.
struct TMadeFolder {
  std::string Name;
  int Fd = -1;
};

// A file made in a private folder: removed only while the name still
// refers to it.
struct TMadeFile {
  int Folder = -1;
  std::string Leaf;
  dev_t Device = 0;
  ino_t Inode = 0;
};

std::mutex g_privateMutex;
// Every private folder made and not yet removed, the one in use last.
std::vector<TMadeFolder> g_made;  // under g_privateMutex
// Every file made in them and not yet removed.
std::vector<TMadeFile> g_madeFiles;  // under g_privateMutex
bool g_removalRegistered = false;

constexpr std::string_view kFdFolders = "/proc/self/fd/";

// The name under which the program reaches a private folder: the folder
// held open, through its descriptor. A name in the temporary folder may
// come to stand for another folder (a link put there once a cleaner removed
// ours); this one always leads to the folder made, for our own calls and
// for the libraries that take a path (FluidSynth's player, our readers).
std::string HeldName(int fd) { return std::string(kFdFolders) + std::to_string(fd) + "/"; }

// The folder the name refers to is the folder made, ours, private and
// writable as made (mode 0700). A mode changed since is a folder no longer
// as made: one others may enter is no longer private, and one whose owner
// may no longer write in it (0500) fails every later file. Root would still
// write there, its privilege overriding the mode; the program does not lean
// on that and replaces such a folder all the same.
bool StillAsMade(const TMadeFolder& f) {
  struct stat held {}, named {};
  return ::fstat(f.Fd, &held) == 0 && S_ISDIR(held.st_mode) && held.st_nlink > 0 &&
         held.st_uid == ::geteuid() && (held.st_mode & 0777) == 0700 &&
         ::lstat(f.Name.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// Removes the name of a folder just made, which is not taken into use.
void Unmake(const std::string& name, int fd) {
  if (fd >= 0) ::close(fd);
  ::rmdir(name.c_str());
}

bool MakePrivateFolder() {
  std::string name = TempFolder() + "vek-" + std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(name.data())) return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {}, through {};
  // The held name must lead to the folder (no /proc: none is used).
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() ||
      ::stat(HeldName(fd).c_str(), &through) != 0 || through.st_dev != st.st_dev ||
      through.st_ino != st.st_ino) {
    Unmake(name, fd);
    return false;
  }
  g_made.push_back({std::move(name), fd});
  return true;
}

// Removes every entry of the folder open at dir, by names relative to it,
// and closes it: a link goes as a link, a folder is opened without
// following a link and emptied the same way. Entries are read again until
// a reading removes nothing, as readdir may miss some removed under it.
void EmptyFolderAt(int dir) {
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return;
  }
  for (bool removed = true; removed;) {
    removed = false;
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (::unlinkat(::dirfd(d), e->d_name, 0) != 0) {
        const int sub =
            ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        EmptyFolderAt(sub);
        if (::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR) != 0) continue;
      }
      removed = true;
    }
  }
  ::closedir(d);
}

// The folder made, through the folder held open: what it holds goes while
// it is still ours, and its name goes only while the name still refers to
// it (a folder made again at the name after ours was removed has another
// inode, ours being held). Removing an empty folder never follows a link.
void RemoveMadeFolder(const TMadeFolder& f) {
  struct stat held {}, named {};
  if (::fstat(f.Fd, &held) == 0 && held.st_uid == ::geteuid()) {
    const int contents = ::openat(f.Fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (contents >= 0) EmptyFolderAt(contents);
    const std::string parent = ExtractFileDir(f.Name);
    const std::string leaf = ExtractFileName(f.Name);
    const int up = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up >= 0) {
      if (::fstatat(up, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlinkat(up, leaf.c_str(), AT_REMOVEDIR);
      ::close(up);
    }
  }
  ::close(f.Fd);
}

// A path the program made of a held folder's name and one entry of it: the
// folder's descriptor and the entry. Stale: a held folder's name no longer
// held (its folder removed, the descriptor closed and its number free for
// anything), which nothing is written or removed through.
struct THeldEntry {
  int Folder = -1;
  std::string Leaf;
  bool Stale = false;
};

THeldEntry HeldEntry(std::string_view path) {  // under g_privateMutex
  if (path.substr(0, kFdFolders.size()) != kFdFolders) return {};
  const std::string_view rest = path.substr(kFdFolders.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash > 9) return {};
  int fd = 0;
  for (char c : rest.substr(0, slash)) {
    if (c < '0' || c > '9') return {};
    fd = fd * 10 + (c - '0');
  }
  if (std::none_of(g_made.begin(), g_made.end(), [fd](const TMadeFolder& f) { return f.Fd == fd; }))
    return {-1, {}, true};
  // An entry deeper in the folder is reached through the held name as well.
  const std::string_view leaf = rest.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string_view::npos)
    return {};
  return {fd, std::string(leaf)};
}

std::vector<TMadeFile>::iterator MadeFile(const THeldEntry& e) {  // under g_privateMutex
  return std::find_if(g_madeFiles.begin(), g_madeFiles.end(), [&e](const TMadeFile& m) {
    return m.Folder == e.Folder && m.Leaf == e.Leaf;
  });
}

// The entry is the file made there: the same inode, not a link or another
// file put at its name since.
bool StillMade(const THeldEntry& e, std::vector<TMadeFile>::iterator m) {
  struct stat st {};
  return m != g_madeFiles.end() &&
         ::fstatat(e.Folder, e.Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_dev == m->Device && st.st_ino == m->Inode;
}

// Removes the file made at the entry, relative to its folder; whatever else
// stands there stays. True when the file made went.
bool RemoveMade(const THeldEntry& e) {  // under g_privateMutex
  const auto m = MadeFile(e);
  const bool ours = StillMade(e, m);
  if (m != g_madeFiles.end()) g_madeFiles.erase(m);
  return ours && ::unlinkat(e.Folder, e.Leaf.c_str(), 0) == 0;
}

// Writes all bytes to fd; false on any failure.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// Opens a file to write, never through a link (flags: O_EXCL for a new
// file, O_TRUNC to write over one): in a held folder relative to it, and
// recorded as made there.
int OpenToWrite(const std::string& path, int flags, mode_t mode) {
  flags |= O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  std::lock_guard<std::mutex> lock(g_privateMutex);
  const THeldEntry e = HeldEntry(path);
  if (e.Stale) return -1;
  if (e.Folder < 0) return ::open(path.c_str(), flags, mode);
  const int fd = ::openat(e.Folder, e.Leaf.c_str(), flags, mode);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto m = MadeFile(e);
    if (m != g_madeFiles.end()) g_madeFiles.erase(m);
    g_madeFiles.push_back({e.Folder, e.Leaf, st.st_dev, st.st_ino});
  }
  return fd;
}

}  // namespace

std::string PrivateTempFolder() {
  std::lock_guard<std::mutex> lock(g_privateMutex);
  // A cleaner of the temporary folder may remove the folder while the
  // program runs: every later temporary file would then fail. A folder
  // gone, or no longer as made, is replaced by a new one, made as
  // exclusively as the first; the one replaced stays held and is still
  // removed at exit.
  if (g_made.empty() || !StillAsMade(g_made.back())) {
    if (!MakePrivateFolder()) return "";
    if (!std::exchange(g_removalRegistered, true)) std::atexit(RemovePrivateFolders);
  }
  return HeldName(g_made.back().Fd);
}

std::string PrivateTempName(std::string_view name) {
  const std::string folder = PrivateTempFolder();
  return folder.empty() ? folder : folder + std::string(name);
}

std::string HeldPrivateTempFolder() {
  std::lock_guard<std::mutex> lock(g_privateMutex);
  return g_made.empty() ? std::string() : HeldName(g_made.back().Fd);
}

bool InHeldPrivateFolder(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_privateMutex);
  return HeldEntry(path).Folder >= 0;
}

void RemovePrivateFolders() {
  std::lock_guard<std::mutex> lock(g_privateMutex);
  for (const TMadeFolder& f : g_made) RemoveMadeFolder(f);
  g_made.clear();
  g_madeFiles.clear();
}

bool CreateExclusive(const std::string& path, std::string_view bytes) {
  const int fd = OpenToWrite(path, O_EXCL, 0600);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes);
  if (::close(fd) == 0 && written) return true;
  DeleteFileIfExists(path);
  return false;
}

bool ReplaceFile(const std::string& path, std::string_view bytes) {
  {
    std::lock_guard<std::mutex> lock(g_privateMutex);
    const THeldEntry e = HeldEntry(path);
    if (e.Stale) return false;
    if (e.Folder >= 0) {
      RemoveMade(e);
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return false;
    }
  }
  return CreateExclusive(path, bytes);
}

bool MoveFileOnto(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(g_privateMutex);
  const THeldEntry source = HeldEntry(from), target = HeldEntry(to);
  if (source.Stale || target.Stale) return false;
  if (source.Folder < 0 && target.Folder < 0) return std::rename(from.c_str(), to.c_str()) == 0;
  // Within a held folder only: the file made moves onto the name, in place
  // of nothing or of another file made there.
  if (source.Folder != target.Folder) return false;
  const auto moved = MadeFile(source);
  if (!StillMade(source, moved)) return false;
  if (source.Leaf == target.Leaf) return true;
  const auto replaced = MadeFile(target);
  struct stat st {};
  if (::fstatat(target.Folder, target.Leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !StillMade(target, replaced))
    return false;
  if (::renameat(source.Folder, source.Leaf.c_str(), target.Folder, target.Leaf.c_str()) != 0)
    return false;
  moved->Leaf = target.Leaf;
  if (replaced != g_madeFiles.end()) g_madeFiles.erase(replaced);
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path, uint64_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || uint64_t(size) > maxBytes) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::string data(size_t(size), '\0');
  if (size > 0 && !in.read(data.data(), size)) return std::nullopt;
  return data;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  if (path.rfind(kFdFolders, 0) == 0) {  // a private folder's: never through a link
    const int fd = OpenToWrite(path, O_TRUNC, 0600);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes);
    return ::close(fd) == 0 && written;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), std::streamsize(bytes.size()));
  out.flush();
  return bool(out);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool NameTaken(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_size);
}

bool DeleteFileIfExists(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> lock(g_privateMutex);
  const THeldEntry e = HeldEntry(path);
  if (e.Stale) return false;
  return e.Folder >= 0 ? RemoveMade(e) : ::unlink(path.c_str()) == 0;
}

std::FILE* OpenLogFile(const std::string& path, bool append) {
  // Not blocking at the open: a FIFO put at the name would wait for a reader.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                    (append ? O_APPEND : 0);
  int fd = -1;
  {
    std::lock_guard<std::mutex> lock(g_privateMutex);
    const THeldEntry e = HeldEntry(path);
    if (e.Stale) return nullptr;
    fd = e.Folder >= 0 ? ::openat(e.Folder, e.Leaf.c_str(), flags, 0666)
                       : ::open(path.c_str(), flags, 0666);
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  std::FILE* f = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (append || ::ftruncate(fd, 0) == 0) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    f = ::fdopen(fd, append ? "a" : "w");
  if (!f) ::close(fd);
  return f;
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string p(buf, size_t(n));
  return ExtractFileDir(p) + "/";
}

std::string ExtractFileName(std::string_view path) {
  size_t p = path.rfind('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t p = path.rfind('/');
  if (p == std::string_view::npos) return "";
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

std::string ExtractFileExt(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string old = ExtractFileExt(path);
  return std::string(path.substr(0, path.size() - old.size())) + std::string(ext);
}

namespace {
// Forces a file's (or folder's) data to the disk, so that a power cut after
// the renames cannot leave an empty file in place of the old one.
bool SyncToDisk(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Writes the new content to a ".tmp" made afresh: whatever stood at that
// name (a file left behind, a link someone put in a shared folder) is
// removed first and never written through. The file gets mode (before the
// umask when it is a new file's default) and reaches the disk.
bool WriteFreshFile(const std::string& path, std::string_view bytes, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += size_t(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}
}  // namespace

bool SafeWriteFile(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + ".tmp";
  const std::string bak = path + ".bak";
  struct stat old {};
  const bool hadOld = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::error_code ec;
  // A file the user may not write (made read-only on purpose) stays as it is.
  if (hadOld && ::access(path.c_str(), W_OK) != 0) return false;
  // Steps 1 and 2: the new content in a fresh ".tmp", with the old file's
  // permissions (a new file takes the usual ones).
  if (hadOld) {
    if (!WriteFreshFile(tmp, bytes, old.st_mode & 07777)) return false;
    ::chmod(tmp.c_str(), old.st_mode & 07777);  // the umask may have narrowed them
  } else if (!WriteFreshFile(tmp, bytes, 0666)) {
    return false;
  }
  // Step 3: the old file becomes ".bak".
  if (hadOld) {
    fs::rename(path, bak, ec);
    if (ec) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  // Step 4: ".tmp" takes its place; on failure ".bak" is moved back.
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ec2;
    if (hadOld) fs::rename(bak, path, ec2);
    fs::remove(tmp, ec2);
    return false;
  }
  // Step 5: the ".bak" is no longer needed.
  if (hadOld) fs::remove(bak, ec);
  SyncToDisk(ExtractFileDir(path).empty() ? "." : ExtractFileDir(path));
  return true;
}

void CompleteInterruptedSave(const std::string& path) {
  const std::string bak = path + ".bak";
  if (!FileExists(path) && FileExists(bak)) {
    std::error_code ec;
    fs::rename(bak, path, ec);
  }
}

}  // namespace vek
