#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "common/files.h"
#include "common/i18n.h"
#include "common/text.h"
#include "tests/support/testenv.h"

using namespace vek;

TEST(Text, TrimRemovesControlBytesAndSpaces) {
  EXPECT_EQ(Trim("\x01\t  abc \r\n\x1f"), "abc");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim("a\x7f"), "a\x7f");  // DEL is above 0x20
}

TEST(Text, RoundHalfEven) {
  struct Case { double in; int64_t out; } cases[] = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {-2.6, -3}};
  for (auto c : cases) EXPECT_EQ(RoundHalfEven(c.in), c.out) << c.in;
}

TEST(Text, Cp1252ToUtf8) {
  EXPECT_EQ(Cp1252ToUtf8("caff\xe8"), "caff\xc3\xa8");
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xe2\x82\xac");
  EXPECT_EQ(Cp1252ToUtf8("\x81"), "\xef\xbf\xbd");
}

TEST(Text, Utf8Validity) {
  EXPECT_TRUE(IsValidUtf8("caff\xc3\xa8"));
  EXPECT_FALSE(IsValidUtf8("caff\xe8"));
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

TEST(Format, SubstitutedTextIsNeverAFormat) {
  EXPECT_EQ(Format("%d%% di %s", {42, "%s%d"}), "42% di %s%d");
  EXPECT_EQ(Format("a %s b", {}), "a  b");
}

TEST(Files, TempFolderRule) {
  vektest::ScopedEnv a("TEMP", ""), b("TMP", "/x/y"), c("TMPDIR", "/z");
  EXPECT_EQ(TempFolder(), "/x/y/");
  vektest::ScopedEnv d("TMP", nullptr), e("TMPDIR", nullptr);
  EXPECT_EQ(TempFolder(), "/tmp/");
}

TEST(Files, SafeWriteReplacesAndKeepsOldOnFailure) {
  vektest::TempDir dir;
  const std::string p = dir.File("s.ini");
  ASSERT_TRUE(SafeWriteFile(p, "one"));
  ASSERT_TRUE(SafeWriteFile(p, "two"));
  EXPECT_EQ(*ReadWholeFile(p), "two");
  EXPECT_FALSE(FileExists(p + ".bak"));
  EXPECT_FALSE(FileExists(p + ".tmp"));
  // A directory in the way of ".tmp" makes the write fail: the old file stays.
  ASSERT_EQ(mkdir((p + ".tmp").c_str(), 0700), 0);
  EXPECT_FALSE(SafeWriteFile(p, "three"));
  EXPECT_EQ(*ReadWholeFile(p), "two");
}

TEST(Files, InterruptedSaveIsCompletedFromBak) {
  vektest::TempDir dir;
  const std::string p = dir.File("s.ini");
  ASSERT_TRUE(WriteWholeFile(p + ".bak", "old"));
  CompleteInterruptedSave(p);
  EXPECT_EQ(*ReadWholeFile(p), "old");
}

TEST(Files, PrivateTempFolderIsPrivate) {
  std::string f = PrivateTempFolder();
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CreateExclusive(f + "x.tmp", "a"));
  EXPECT_FALSE(CreateExclusive(f + "x.tmp", "b"));
}

// The private folder removed under the program (a cleaner of the temporary
// folder), something else put at its name, or its mode changed so that its
// owner may no longer write there, gives way to a new one made as the
// first: private, and never another's folder reached through a link. Root
// could still write in a folder of mode 0500; the program does not lean on
// that privilege, and replaces it as any user's.
TEST(Files, APrivateFolderGoneIsMadeAgain) {
  vektest::TempDir elsewhere;
  const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
      {"removed", [](const std::string& name) { std::filesystem::remove_all(name); }},
      {"a link to another folder in its place",
       [&](const std::string& name) {
         std::filesystem::remove_all(name);
         ASSERT_EQ(symlink(elsewhere.path().c_str(), name.c_str()), 0);
       }},
      {"made unwritable by its owner (0500)",
       [](const std::string& name) { ASSERT_EQ(chmod(name.c_str(), 0500), 0); }},
  };
  for (const auto& [what, spoil] : cases) {
    SCOPED_TRACE(what);
    const std::string old = vektest::FolderName(PrivateTempFolder());
    spoil(old);
    const std::string f = PrivateTempFolder();
    const std::string name = vektest::FolderName(f);
    EXPECT_NE(name, old) << "a new folder";
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(name.rfind(TempFolder(), 0), 0u);
    EXPECT_TRUE(CreateExclusive(f + "x.tmp", "a"));
    EXPECT_FALSE(FileExists(elsewhere.File("x.tmp")));
    struct stat was {};
    if (lstat(old.c_str(), &was) == 0 && S_ISLNK(was.st_mode)) std::filesystem::remove(old);
  }
}

// A folder made again at the private folder's name after ours was removed
// (by a cleaner of the temporary folder; on ext4 it takes the inode ours
// had) is another's: the removal at exit leaves it and what it holds.
TEST(Files, AtExitAFolderMadeAgainAtItsNameIsLeftAlone) {
  const std::string folder = PrivateTempFolder();
  const std::string name = vektest::FolderName(folder);
  ASSERT_TRUE(CreateExclusive(folder + "song.tmp", "x"));
  std::filesystem::remove_all(name);
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  ASSERT_TRUE(CreateExclusive(name + "/keep.mid", "k"));
  RemovePrivateFolders();
  EXPECT_TRUE(FileExists(name + "/keep.mid"));
  std::filesystem::remove_all(name);
}

// Once a private folder is removed its descriptor's number is free, and
// the next folder or file opened may take it: a name of the folder kept
// by a caller (a song's temporary file) then writes and removes nothing in
// whatever took the number.
TEST(Files, ANameOfAFolderNoLongerHeldWritesAndRemovesNothing) {
  const std::string old = PrivateTempFolder();
  const std::string prefix = "/proc/self/fd/";
  ASSERT_EQ(old.rfind(prefix, 0), 0u);
  const int number = std::stoi(old.substr(prefix.size()));
  ASSERT_TRUE(CreateExclusive(old + "song.tmp", "x"));
  RemovePrivateFolders();
  vektest::TempDir other;
  ASSERT_TRUE(CreateExclusive(other.File("song.tmp"), "k"));
  const int fd = open(other.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (fd != number) {
    ASSERT_EQ(dup2(fd, number), number);
    close(fd);
  }
  EXPECT_FALSE(DeleteFileIfExists(old + "song.tmp"));
  EXPECT_FALSE(CreateExclusive(old + "new.tmp", "n"));
  EXPECT_FALSE(ReplaceFile(old + "song.tmp", "n"));
  EXPECT_FALSE(WriteWholeFile(old + "song.tmp", "n"));
  close(number);
  EXPECT_EQ(ReadWholeFile(other.File("song.tmp")).value_or(""), "k");
  EXPECT_FALSE(NameTaken(other.File("new.tmp")));
}

// What the program removes at exit: every private folder it made, each only
// while its name still refers to that folder, never through a link. A
// folder removed under the program (a cleaner of the temporary folder) and
// a link put at its name by anyone who may write the temporary folder: the
// files the link leads to stay. A folder replaced as no longer private
// goes with the one that replaced it, and a link inside one is removed as
// a link.
TEST(Files, AtExitOnlyTheFoldersMadeGoWithWhatTheyHold) {
  vektest::TempDir elsewhere;
  ASSERT_TRUE(CreateExclusive(elsewhere.File("a.mid"), "a"));
  ASSERT_TRUE(CreateExclusive(elsewhere.File("b.mid"), "b"));
  {
    SCOPED_TRACE("removed, and a link to a folder of files put at its name");
    const std::string folder = PrivateTempFolder();
    const std::string name = vektest::FolderName(folder);
    ASSERT_TRUE(CreateExclusive(folder + "song.tmp", "x"));
    std::filesystem::remove_all(name);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), name.c_str()), 0);
    RemovePrivateFolders();
    EXPECT_TRUE(FileExists(elsewhere.File("a.mid")));
    EXPECT_TRUE(FileExists(elsewhere.File("b.mid")));
    EXPECT_TRUE(NameTaken(name)) << "another's link is not ours to remove";
    std::filesystem::remove(name);
  }
  {
    SCOPED_TRACE("replaced as no longer private");
    const std::string first = PrivateTempFolder();
    const std::string firstName = vektest::FolderName(first);
    ASSERT_TRUE(CreateExclusive(first + "vek_ultimo_elaborato.mid", "x"));
    ASSERT_EQ(chmod(first.c_str(), 0755), 0);
    const std::string second = PrivateTempFolder();
    const std::string secondName = vektest::FolderName(second);
    ASSERT_NE(secondName, firstName);
    ASSERT_TRUE(CreateExclusive(second + "song.tmp", "y"));
    ASSERT_EQ(mkdir((second + "sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (second + "sub/link").c_str()), 0);
    RemovePrivateFolders();
    EXPECT_FALSE(NameTaken(firstName));
    EXPECT_FALSE(NameTaken(secondName));
    EXPECT_TRUE(FileExists(elsewhere.File("a.mid")));
    EXPECT_TRUE(FileExists(elsewhere.File("b.mid")));
  }
  EXPECT_TRUE(CreateExclusive(PrivateTempFolder() + "after.tmp", "z")) << "a new folder after";
}
