// File-system helpers: the temporary-folder rule, the private per-process
// folder, exclusive creation, and the safe replacement of user files.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// First non-empty of TEMP, TMP, TMPDIR, else "/tmp/"; always ends with '/'.
std::string TempFolder();

// A folder private to this process (mode 0700, made with mkdtemp inside
// TempFolder() at the first call, and made again so when it is gone or no
// longer a folder of ours alone), ending with '/'. "" when none can be
// made: nothing is then written in a shared folder instead.
std::string PrivateTempFolder();
// A name in the private folder; "" when there is none, which no file can
// be made at.
std::string PrivateTempName(std::string_view name);
// Removes every private folder this process made with all it holds, each
// only while its name still refers to the folder made (a link put at its
// name, or another folder, is left alone); never follows a link. Called at
// normal process exit; the next PrivateTempFolder() makes a new folder.
void RemovePrivateFolders();

// Creates a new file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) and writes the
// bytes. False when the name exists or anything fails (nothing is left).
bool CreateExclusive(const std::string& path, std::string_view bytes);
// Whatever stands at the name (a file left behind, a link) is removed,
// never written through, and the bytes go to a new file made there by
// CreateExclusive.
bool ReplaceFile(const std::string& path, std::string_view bytes);

// Whole-file read, refusing files larger than maxBytes.
std::optional<std::string> ReadWholeFile(const std::string& path,
                                         uint64_t maxBytes = 512ull << 20);

// Plain write (truncate); false on any failure.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

bool FileExists(const std::string& path);      // regular file (follows links)
bool DirectoryExists(const std::string& path);
// Anything stands at the name: a file, a folder, a link (a dangling one too).
bool NameTaken(const std::string& path);
int64_t FileSize(const std::string& path);      // -1 when absent
bool DeleteFileIfExists(const std::string& path);

// Folder of the running executable, ending with '/'.
std::string ExecutableFolder();

std::string ExtractFileName(std::string_view path);
std::string ExtractFileDir(std::string_view path);  // without trailing '/'
std::string ExtractFileExt(std::string_view path);  // with the dot, "" if none
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// The safe replacement of a user file: the new content is written to a
// "<path>.tmp" made afresh (whatever stood at that name is removed, never
// written through) with the old file's permissions, the old file is moved
// to "<path>.bak", the ".tmp" is moved into place and the ".bak" deleted
// (moved back on failure). At no moment do both the old and the new file
// vanish. A missing old file is simply created through the same ".tmp"
// step; an old file the user may not write is left alone (false).
bool SafeWriteFile(const std::string& path, std::string_view bytes);

// Completes a save interrupted between the two moves: when "<path>" is
// missing and "<path>.bak" exists, the ".bak" is moved back into place.
void CompleteInterruptedSave(const std::string& path);

}  // namespace vek
