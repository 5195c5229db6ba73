#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// the device and inode it had then.
struct TMadeFolder {
  std::string Name;
  dev_t Device = 0;
  ino_t Inode = 0;
};

std::mutex g_privateMutex;
// Every private folder made and not yet removed, the one in use last.
std::vector<TMadeFolder> g_made;  // under g_privateMutex
bool g_removalRegistered = false;

// The name still refers to the folder made, as mkdtemp made it: the same
// folder (lstat: a link at the name is a link, never what it points to),
// ours, that no one else may enter.
bool StillPrivate(const TMadeFolder& f) {
  struct stat st {};
  return ::lstat(f.Name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == f.Device &&
         st.st_ino == f.Inode && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool MakePrivateFolder() {
  std::string name = TempFolder() + "vek-" + std::to_string(getpid()) + "-XXXXXX";
  struct stat st {};
  if (!mkdtemp(name.data()) || ::lstat(name.c_str(), &st) != 0) return false;
  g_made.push_back({std::move(name), st.st_dev, st.st_ino});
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

// The folder and what it holds, only while its name refers to the folder
// made: opened without following a link and checked before it is emptied,
// checked again before it goes (rmdir removes an empty folder, never a
// link's target).
void RemoveMadeFolder(const TMadeFolder& f) {
  const int dir = ::open(f.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  struct stat st {};
  if (::fstat(dir, &st) != 0 || st.st_dev != f.Device || st.st_ino != f.Inode ||
      st.st_uid != ::geteuid()) {
    ::close(dir);
    return;
  }
  EmptyFolderAt(dir);
  if (::lstat(f.Name.c_str(), &st) == 0 && st.st_dev == f.Device && st.st_ino == f.Inode)
    ::rmdir(f.Name.c_str());
}

}  // namespace

std::string PrivateTempFolder() {
  std::lock_guard<std::mutex> lock(g_privateMutex);
  // A cleaner of the temporary folder may remove the folder while the
  // program runs: every later temporary file would then fail. A folder
  // gone, or no longer ours alone, is replaced by a new one, made as
  // exclusively as the first; the one replaced is still removed at exit.
  if (g_made.empty() || !StillPrivate(g_made.back())) {
    if (!MakePrivateFolder()) return "";
    if (!std::exchange(g_removalRegistered, true)) std::atexit(RemovePrivateFolders);
  }
  return g_made.back().Name + "/";
}

std::string PrivateTempName(std::string_view name) {
  const std::string folder = PrivateTempFolder();
  return folder.empty() ? folder : folder + std::string(name);
}

void RemovePrivateFolders() {
  std::lock_guard<std::mutex> lock(g_privateMutex);
  for (const TMadeFolder& f : g_made) RemoveMadeFolder(f);
  g_made.clear();
}

bool CreateExclusive(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += size_t(w);
  }
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

bool ReplaceFile(const std::string& path, std::string_view bytes) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  return CreateExclusive(path, bytes);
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
  return !path.empty() && ::unlink(path.c_str()) == 0;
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
