// File-system helpers: the temporary-folder rule, the private per-process
// folder, exclusive creation, and the safe replacement of user files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// First non-empty of TEMP, TMP, TMPDIR, else "/tmp/"; always ends with '/'.
std::string TempFolder();

// A folder private to this process (mode 0700, made with mkdtemp inside
// TempFolder() at the first call, and made again so when it is gone, its
// name stands for something else, or its mode is no longer 0700: others may
// enter, or its owner may no longer write). The folder is held open from
// its making to its removal, and the answer names it through that hold,
// "/proc/self/fd/<n>/": whatever comes to stand at its name in the shared
// temporary folder, what the program and the libraries it hands names to
// open, make and remove there is in the folder made. "" when none can be
// made: nothing is then written in a shared folder instead.
std::string PrivateTempFolder();
// A name in the private folder; "" when there is none, which no file can
// be made at.
std::string PrivateTempName(std::string_view name);
// The private folder in use, named as PrivateTempFolder() names it, but
// neither made nor replaced: asking where a file would be makes nothing.
// "" when none is held.
std::string HeldPrivateTempFolder();
// The name is an entry of a private folder still held. A name kept from a
// folder since removed is not: its descriptor's number is free and may
// name whatever the process opened next.
bool InHeldPrivateFolder(std::string_view path);
// Removes every private folder this process made with all it holds,
// through the folder held open, and its name only while the name still
// refers to it (a link put at its name, or a folder made again there, is
// left alone); never follows a link. Called at normal process exit; the
// next PrivateTempFolder() makes a new folder.
void RemovePrivateFolders();

// Creates a new file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) and writes the
// bytes. False when the name exists or anything fails (nothing is left).
// In a private folder the file is made relative to the folder held open and
// recorded as made there.
bool CreateExclusive(const std::string& path, std::string_view bytes);
// Whatever stands at the name (a file left behind, a link) is removed,
// never written through, and the bytes go to a new file made there by
// CreateExclusive. In a private folder only a file made there is removed:
// anything else at the name fails the write.
bool ReplaceFile(const std::string& path, std::string_view bytes);
// Renames a file onto a name. In a private folder only a file made there
// moves, within the folder, onto nothing or another file made there.
bool MoveFileOnto(const std::string& from, const std::string& to);

// Whole-file read, refusing files larger than maxBytes.
std::optional<std::string> ReadWholeFile(const std::string& path,
                                         uint64_t maxBytes = 512ull << 20);

// Plain write (truncate); false on any failure. In a private folder the
// file is written relative to the folder held open, never through a link,
// and recorded as made there.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

bool FileExists(const std::string& path);      // regular file (follows links)
bool DirectoryExists(const std::string& path);
// Anything stands at the name: a file, a folder, a link (a dangling one too).
bool NameTaken(const std::string& path);
int64_t FileSize(const std::string& path);      // -1 when absent
// Deletes the file at the name. In a private folder only a file made there
// goes, relative to the folder held open, and only while the name still
// refers to the file made.
bool DeleteFileIfExists(const std::string& path);

// A log under a fixed name, truncated or appended to: opened without
// following a link, and kept only when it is a plain file of ours (a link,
// a FIFO or another's file put at the name leaves the log unwritten).
// nullptr on any failure.
std::FILE* OpenLogFile(const std::string& path, bool append);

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
