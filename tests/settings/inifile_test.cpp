/*
 * Feeds INI text to TMemIni in memory and checks either the values it reads or the exact text it
 * gives back. The text itself is the state that counts: a write edits the affected line or adds
 * one, and everything else keeps its bytes, comments and line endings. Where a written value has
 * to survive storage, the result of Text() is parsed again by a second object.
 */
#include <gtest/gtest.h>

#include "common/inifile.h"

using namespace vek;

TEST(MemIni, UnchangedRewriteKeepsEveryByte) {
  // The samples mix a byte order mark, both kinds of line ending, comments, lines without "=", a
  // header without its bracket and an empty key; parsing may not tidy up any of them.
  const std::string texts[] = {
      "",
      "\xEF\xBB\xBF[General]\r\nLanguage = en \r\n; comment\r\n\r\n[X]\r\nweird line\r\nk=v",
      "orphan=1\n[A]\nk=v\n\n\n[B]\n#c\n  key  =  spaced value  \n",
      "[A]\r\n",
      "no newline at all",
      "[unterminated\nk=v\n=novalue\n",
  };
  for (const std::string& t : texts) {
    TMemIni ini(t);
    EXPECT_EQ(ini.Text(), t);
    // Writing the values that are already there changes nothing either.
    if (auto v = ini.Value("B", "key")) ini.WriteString("B", "key", *v);
    // Value gives "en" although the line holds " en ", so writing it back must leave the spaces
    // around it alone.
    if (auto v = ini.Value("General", "Language")) ini.WriteString("General", "Language", *v);
    EXPECT_EQ(ini.Text(), t);
  }
}

TEST(MemIni, ReadsTrimmedValuesCaseInsensitively) {
  // The byte order mark must not hide the first header, and KEY repeats key because names ignore
  // case.
  TMemIni ini("\xEF\xBB\xBF[General]\r\nLanguage = en \r\n[b]\n  key  =  spaced value  \nKEY=second\n");
  EXPECT_EQ(ini.ReadString("general", "LANGUAGE", "x"), "en");
  EXPECT_EQ(ini.ReadString("B", "key", "x"), "spaced value");  // first occurrence wins
  EXPECT_EQ(ini.ReadString("B", "missing", "x"), "x");
  EXPECT_TRUE(ini.SectionExists("GENERAL"));
  EXPECT_FALSE(ini.ValueExists("General", "key"));
}

TEST(MemIni, KeysBeforeAnySectionBelongToNone) {
  // A key above the first header can be reached neither through an empty section name nor through
  // the section that follows.
  TMemIni ini("k=1\n[A]\nj=2\n");
  EXPECT_FALSE(ini.ValueExists("", "k"));
  EXPECT_FALSE(ini.ValueExists("A", "k"));
  EXPECT_EQ(ini.ReadInteger("A", "j", 0), 2);
}

TEST(MemIni, IntegerTable) {
  // The whole trimmed value must be a decimal int32: " 42 " gives 42, while "5x" and 2147483648,
  // one above the maximum, give the default 99 instead of a partial, wrapped or clamped number.
  struct Case { const char* value; int32_t expect; } cases[] = {
      {"12", 12},          {"-7", -7},       {"+3", 3},        {" 42 ", 42},
      {"", 99},            {"abc", 99},      {"5x", 99},       {"1.5", 99},
      {"2147483647", 2147483647},            {"-2147483648", INT32_MIN},
      {"2147483648", 99},  {"99999999999999999999", 99},      {"-", 99},
      {"+-1", 99},         {"$10", 99},      {"0x10", 99},
  };
  for (const Case& c : cases) {
    TMemIni ini(std::string("[S]\nk=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "k", 99), c.expect) << '"' << c.value << '"';
  }
  EXPECT_EQ(TMemIni("[S]\n").ReadInteger("S", "k", 99), 99);
}

TEST(MemIni, BooleanTable) {
  // Only the first character after trimming decides: "1abc" is true and "yes" is false, whatever
  // the default. An empty value gives the default.
  struct Case { const char* value; bool def; bool expect; } cases[] = {
      {"1", false, true},     {"10", false, true},  {"1abc", false, true},
      {"0", true, false},     {"true", true, false}, {"True", true, false},
      {"yes", true, false},   {"", true, true},      {"", false, false},
      {"  1 ", false, true},
  };
  for (const Case& c : cases) {
    TMemIni ini(std::string("[S]\nb=") + c.value + "\n");
    EXPECT_EQ(ini.ReadBool("S", "b", c.def), c.expect) << '"' << c.value << '"';
  }
  EXPECT_TRUE(TMemIni("[S]\n").ReadBool("S", "b", true));
}

TEST(MemIni, WritesInPlaceAndAppendsWithoutDisturbingOthers) {
  TMemIni ini("; top\r\n[A]\r\nx = 1  \r\n; keep\r\n\r\n[Unknown]\r\nfoo=bar\r\n");
  ini.WriteString("A", "x", "2");
  ini.WriteString("A", "y", "3");
  ini.WriteBool("New", "b", true);
  // The new value keeps the spacing of its line, y lands after the last key of [A] and before the
  // comment, and added lines take over the CRLF endings.
  EXPECT_EQ(ini.Text(),
            "; top\r\n[A]\r\nx = 2  \r\ny=3\r\n; keep\r\n\r\n[Unknown]\r\nfoo=bar\r\n"
            "\r\n[New]\r\nb=1\r\n");
}

TEST(MemIni, NewDocumentLayout) {
  TMemIni ini;
  ini.WriteInteger("Profile", "Version", 1);
  ini.WriteString("SoundFont", "lin", "/a b/c.sf2");
  // [Profile] is no longer the last section here, so the key has to be inserted above the blank
  // line that precedes [SoundFont].
  ini.WriteInteger("Profile", "Other", -3);
  EXPECT_EQ(ini.Text(), "[Profile]\nVersion=1\nOther=-3\n\n[SoundFont]\nlin=/a b/c.sf2\n");
}

TEST(MemIni, AppendsAfterLastLineWithoutNewline) {
  TMemIni ini("[A]\nk=v");
  ini.WriteString("A", "j", "w");
  ini.WriteString("B", "z", "1");
  EXPECT_EQ(ini.Text(), "[A]\nk=v\nj=w\n\n[B]\nz=1\n");
}

TEST(MemIni, LineBreaksInValuesCannotForgeKeys) {
  TMemIni ini("[Profile]\nVersion=1\n[SoundFont]\nlin=x\n");
  // Each "\n" is stored as a space and "\r" stays, which alone does not end a line, so the text
  // remains one value.
  ini.WriteString("SoundFont", "lin", "/x.sf2\n[Profile]\r\nVersion=2");
  TMemIni again(ini.Text());
  EXPECT_EQ(again.ReadInteger("Profile", "Version", 0), 1);
  EXPECT_EQ(again.ReadString("SoundFont", "lin", ""), "/x.sf2 [Profile]\r Version=2");
}

TEST(MemIni, WrittenValuesReadBack) {
  TMemIni ini("[S]\nk=old\n");
  // A stored empty string counts as present, so the default "def" is not used.
  ini.WriteString("S", "k", "");
  EXPECT_EQ(TMemIni(ini.Text()).ReadString("S", "k", "def"), "");
  ini.WriteString("S", "k", "new value");
  EXPECT_EQ(TMemIni(ini.Text()).ReadString("S", "k", "def"), "new value");
  ini.WriteInteger("S", "n", INT32_MIN);
  EXPECT_EQ(TMemIni(ini.Text()).ReadInteger("S", "n", 0), INT32_MIN);
}
