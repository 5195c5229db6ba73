/*
 * Checks the reading of timed lyrics from MP3 tags: ID3v2 SYLT frames at the start of a file and
 * Lyrics3 text at its end. The builders assemble tags byte by byte with matching sizes, and the
 * tests feed them to the parsers whole, cut or patched. Results are compared as pairs of
 * milliseconds and UTF-8 text. The last tests write temporary files to check which source wins and
 * how much of a file is read.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/id3lyrics.h"
#include "common/files.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

const std::string kCaffe = "caff\xc3\xa8";  // "caffè" in UTF-8

// The braces build a string of exactly four bytes, so zero bytes are kept instead of ending it.
std::string Be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Each byte carries seven bits and keeps its top bit clear. A size of 200 becomes 00 00 01 48,
// since 128 + 72 = 200, where Be32 gives 00 00 00 C8. Values must stay below 2^28.
std::string SyncSafe(uint32_t v) {
  return {char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F), char(v & 0x7F)};
}

struct Entry {
  std::string text;  // already encoded
  uint32_t ms;
};

// A SYLT body: encoding, "ita", the time-stamp format, content type 1, an
// empty descriptor and the entries.
std::string SyltBody(int encoding, const std::vector<Entry>& entries, int format = 2) {
  // Encodings 1 and 2 are UTF-16, where Latin letters contain a zero byte themselves, so the
  // descriptor and the texts must end in two zeros.
  const bool wide = encoding == 1 || encoding == 2;
  const std::string term = wide ? std::string(2, '\0') : std::string(1, '\0');
  std::string b;
  b += char(encoding);
  b += "ita";
  b += char(format);
  b += '\x01';
  b += term;
  for (const Entry& e : entries) b += e.text + term + Be32(e.ms);
  return b;
}

// Inserts a zero after every $FF, as a tag with the unsynchronisation flag
// stores its frames.
std::string Unsynchronise(const std::string& data) {
  std::string out;
  for (char c : data) {
    out += c;
    // The bytes FF 10 become FF 00 10, so the result can be longer than the input and must be
    // measured after this step.
    if (uint8_t(c) == 0xFF) out += '\0';
  }
  return out;
}

// The id needs three characters for version 2 and four for the later ones; nothing checks it.
// formatFlags is not written for version 2, whose frame header has no flag bytes.
struct Frame {
  std::string id;
  std::string data;
  uint8_t formatFlags = 0;
};

std::string Id3Tag(int version, const std::vector<Frame>& frames, uint8_t flags = 0,
                   const std::string& extended = "") {
  std::string body = extended;
  for (const Frame& f : frames) {
    if (version == 2) {
      const uint32_t n = uint32_t(f.data.size());
      body += f.id + std::string{char(n >> 16), char(n >> 8), char(n)};
    } else {
      // Version 3 stores a plain size and version 4 a sync-safe one. The two look the same up to
      // 127, so only a longer frame can tell whether a reader picks the right form.
      body += f.id + (version == 3 ? Be32(uint32_t(f.data.size())) : SyncSafe(uint32_t(f.data.size())));
      body += std::string{'\0', char(f.formatFlags)};
    }
    body += f.data;
  }
  body += std::string(16, '\0');  // padding
  // The tag size is sync-safe in each version and leaves out this ten-byte header, but includes
  // the padding.
  return std::string("ID3") + char(version) + '\0' + char(flags) + SyncSafe(uint32_t(body.size())) + body;
}

std::string Lyrics3Tag(const std::string& lyr) {
  auto field = [](const std::string& id, const std::string& data) {
    char len[6];
    snprintf(len, sizeof len, "%05zu", data.size());
    return id + len + data;
  };
  // The size written behind the fields counts from LYRICSBEGIN up to the size itself. For the text
  // "[00:01]la" that is 11 + 10 + 17 = 38, so the tag ends in 000038LYRICS200 and can be found by
  // reading backwards.
  const std::string fields = "LYRICSBEGIN" + field("IND", "11") + field("LYR", lyr);
  char size[7];
  snprintf(size, sizeof size, "%06zu", fields.size());
  return fields + size + "LYRICS200";
}

// An ID3v1 tag is always 128 bytes, which lets a reader step back over it to reach a Lyrics3 tag.
std::string Id3v1Tag() { return "TAG" + std::string(125, ' '); }

std::string AudioFrames() { return std::string(4000, '\xAA'); }

std::vector<std::pair<int, std::string>> Pairs(const TId3LyricLines& lines) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& l : lines) out.emplace_back(l.TimeMs, l.Text);
  return out;
}

std::string WriteFile(const vektest::TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.File(name);
  // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
  // returns a string.
  EXPECT_TRUE(WriteWholeFile(path, bytes));
  return path;
}

}  // namespace

TEST(Id3Lyrics, SyltTextsInEveryEncodingDecodeAlike) {
  // The explicit lengths keep the zero bytes, which would otherwise end the string. The literals
  // are split after the byte order mark because the letter c would be read as another hex digit of
  // the escape. UTF-16 without a mark is taken as little-endian.
  struct Case { const char* what; int encoding; std::string text; } cases[] = {
      {"Windows-1252", 0, "caff\xe8"},
      {"UTF-16 FF FE", 1, std::string("\xff\xfe" "c\0a\0f\0f\0\xe8\0", 12)},
      {"UTF-16 FE FF", 1, std::string("\xfe\xff" "\0c\0a\0f\0f\0\xe8", 12)},
      {"UTF-16 no mark", 1, std::string("c\0a\0f\0f\0\xe8\0", 10)},
      {"UTF-16BE", 2, std::string("\0c\0a\0f\0f\0\xe8", 10)},
      {"UTF-8", 3, kCaffe},
  };
  for (const auto& c : cases) {
    TId3LyricLines lines;
    // Two entries are needed: the second decodes only if the first one's terminator and time stamp
    // were stepped over by the right width.
    ASSERT_TRUE(ParseSylt(SyltBody(c.encoding, {{c.text, 1500}, {c.text, 3000}}), lines)) << c.what;
    EXPECT_EQ(Pairs(lines), (std::vector<std::pair<int, std::string>>{{1500, kCaffe}, {3000, kCaffe}}))
        << c.what;
  }
}

TEST(Id3Lyrics, Utf16SurrogatePairsAndOddBytes) {
  // U+1F3A4 as a surrogate pair, then a lone high surrogate.
  const std::string text("\x3c\xd8\xa4\xdf" "\x3c\xd8" "a\0", 8);
  TId3LyricLines lines;
  ASSERT_TRUE(ParseSylt(SyltBody(1, {{text, 0}}), lines));
  // D83C DFA4 joins into one four-byte character. The second D83C has no partner and becomes
  // U+FFFD, and the letter after it must not be swallowed.
  EXPECT_EQ(lines[0].Text, "\xf0\x9f\x8e\xa4\xef\xbf\xbd" "a");
}

TEST(Id3Lyrics, SyltEntriesAndTheirLimits) {
  // A blank entry is dropped; a negative stamp becomes 0; an entry whose time
  // stamp is cut off by the end of the frame ends it.
  std::string body = SyltBody(0, {{"uno", 100}, {"  ", 200}, {"due", 0xFFFFFFF0u}});
  // After the terminator only two of the four stamp bytes follow, so "tre" is lost while the
  // complete entries before it still count as success.
  body += std::string("tre\0\0\x01", 6);
  TId3LyricLines lines;
  ASSERT_TRUE(ParseSylt(body, lines));
  // As a signed number 0xFFFFFFF0 is -16, hence 0. The entries stay in stored order, with 0 after
  // 100.
  EXPECT_EQ(Pairs(lines), (std::vector<std::pair<int, std::string>>{{100, "uno"}, {0, "due"}}));

  EXPECT_FALSE(ParseSylt(SyltBody(0, {{"uno", 100}}, 1), lines));  // MPEG-frame stamps
  // A frame with nothing but blank texts counts as a failure, which lets the search go on to
  // another frame.
  EXPECT_FALSE(ParseSylt(SyltBody(0, {{" ", 100}, {"\t", 200}}), lines));
  EXPECT_FALSE(ParseSylt(std::string("\0ita\x02", 5), lines));
  EXPECT_FALSE(ParseSylt(std::string("\0ita\x02\x01", 6), lines));  // no descriptor end
}

TEST(Id3Lyrics, MLiveVariantLayout) {
  // An extra zero after the encoding shifts the language, format and type by one byte, so byte 4
  // holds a letter here instead of the format.
  std::string body("\0\0XXX\x02\x01", 7);
  body += "Sincro by M-live";
  body += '\0';
  body += std::string("Ciao\0", 5) + Be32(250) + std::string("mondo\0", 6) + Be32(500);
  TId3LyricLines lines;
  ASSERT_TRUE(ParseSylt(body, lines));
  EXPECT_EQ(Pairs(lines), (std::vector<std::pair<int, std::string>>{{250, "Ciao"}, {500, "mondo"}}));
  body[10] = 'X';  // not the variant's descriptor, and byte 4 is not 2
  EXPECT_FALSE(ParseSylt(body, lines));
}

TEST(Id3Lyrics, FrameWalkOfEveryVersion) {
  const std::string sylt = SyltBody(0, {{"la", 10}, {"ti", 20}});
  const std::vector<std::pair<int, std::string>> want = {{10, "la"}, {20, "ti"}};
  const Frame title{"TIT2", std::string("\0Song", 5)};
  // In the v2.4 row, the 200-byte frame read as a plain size would be 328 bytes long and the walk
  // would miss the good frame. The extended header size leaves out its own four bytes in v2.3 (4 +
  // 6) but includes them in v2.4 (4 + 2). Unusable or compressed SYLT frames must not end the
  // search.
  struct Case { const char* what; std::string tag; } cases[] = {
      {"v2.2", Id3Tag(2, {{"TT2", std::string("\0Song", 5)}, {"SLT", sylt}})},
      {"v2.3", Id3Tag(3, {title, {"SYLT", sylt}})},
      {"v2.4", Id3Tag(4, {title, {"SYLT", std::string(200, 'x') + ""}, {"SYLT", sylt}})},
      {"v2.3 extended header", Id3Tag(3, {title, {"SYLT", sylt}}, 0x40, Be32(6) + std::string(6, '\0'))},
      {"v2.4 extended header", Id3Tag(4, {title, {"SYLT", sylt}}, 0x40, SyncSafe(6) + std::string(2, '\x01'))},
      {"format 1 frame first", Id3Tag(3, {{"SYLT", SyltBody(0, {{"no", 1}}, 1)}, {"SYLT", sylt}})},
      {"blank frame first", Id3Tag(3, {{"SYLT", SyltBody(0, {{" ", 1}})}, {"SYLT", sylt}})},
      {"compressed frame skipped", Id3Tag(3, {{"SYLT", SyltBody(0, {{"zz", 1}}), 0x80}, {"SYLT", sylt}})},
  };
  for (const auto& c : cases) EXPECT_EQ(Pairs(ParseId3v2Lyrics(c.tag + AudioFrames())), want) << c.what;
}

TEST(Id3Lyrics, UnsynchronisedTagReadsFfZeroAsFf) {
  // The time stamp $0001FF10 and the Windows-1252 byte $FF hold $FF bytes.
  const std::string sylt = SyltBody(0, {{"y\xff", 0x0001FF10u}});
  // The frame size counts the stuffed data: 14 bytes grow to 16, one zero after the text's FF and
  // one inside the time stamp.
  const std::string tag = Id3Tag(3, {{"SYLT", Unsynchronise(sylt)}}, 0x80);
  EXPECT_EQ(Pairs(ParseId3v2Lyrics(tag)),
            (std::vector<std::pair<int, std::string>>{{0x0001FF10, "y\xc3\xbf"}}));
}

TEST(Id3Lyrics, DamagedTagsGiveNoLines) {
  const std::string sylt = SyltBody(0, {{"la", 10}});
  std::string badVersion = Id3Tag(3, {{"SYLT", sylt}});
  badVersion[3] = 5;
  std::string oversized = Id3Tag(3, {{"SYLT", sylt}});
  // Byte 14 is the top byte of the first frame's size, after the ten-byte tag header and the
  // four-letter id.
  oversized[14] = 0x7F;  // the frame claims more than the tag holds
  const std::string cut = Id3Tag(3, {{"SYLT", sylt}}).substr(0, 30);
  for (const std::string& tag : {badVersion, oversized, cut, std::string("ID3")})
    EXPECT_TRUE(ParseId3v2Lyrics(tag).empty());
}

TEST(Id3Lyrics, LrcTimeTags) {
  // Fraction digits are decimal places cut to three: .5 is 500 ms and .12345 is 123 ms. Seconds
  // may pass 59, but four minute digits are no time tag. Only leading time tags are taken off, so
  // a later [ti:x] stays in the text, and a line of mere decoration is dropped.
  struct Case { std::string line; std::vector<std::pair<int, std::string>> lines; } cases[] = {
      {"[00:12.5][01:30.25]Volare", {{12500, "Volare"}, {90250, "Volare"}}},
      {"[1:2]a", {{62000, "a"}}},
      {"[123:45.678]b", {{123 * 60000 + 45678, "b"}}},
      {"[00:01:500]c", {{1500, "c"}}},
      {"[00:01.12345]d", {{1123, "d"}}},
      {"[00:75]e", {{75000, "e"}}},
      {"[00:02.]f", {{2000, "f"}}},
      {"[0001:00]g", {}},
      {"[ar:Someone]", {}},
      {"[00:05.00]  --- *** ~~~ ", {}},
      {"[00:05.00][ti:x] h ", {{5000, "[ti:x] h"}}},
      {"no tag", {}},
  };
  for (const auto& c : cases) {
    TId3LyricLines lines;
    EXPECT_EQ(ParseLrcText(c.line, lines), !c.lines.empty()) << c.line;
    EXPECT_EQ(Pairs(lines), c.lines) << c.line;
  }
}

TEST(Id3Lyrics, LrcLinesAreSortedStably) {
  TId3LyricLines lines;
  // CR LF, a lone CR and a lone LF each end a line. The two lines at 3000 ms must keep their order
  // in the text.
  ASSERT_TRUE(ParseLrcText("[00:03]tre\r\n[00:01]uno\r[00:03]ancora\n[00:02]due", lines));
  EXPECT_EQ(Pairs(lines), (std::vector<std::pair<int, std::string>>{
                              {1000, "uno"}, {2000, "due"}, {3000, "tre"}, {3000, "ancora"}}));
}

TEST(Id3Lyrics, LrcTagsCannotMultiplyTheTextWithoutBound) {
  // A 100 KB field: 7000 tags in front of one 50 KB text would make 350 MB
  // of lines. The lines stop at 8 MiB of text; the ones before stay.
  std::string lrc = "[00:00]primo\n";
  for (int i = 0; i < 7000; ++i) lrc += "[00:01]";
  const std::string big(50000, 'x');
  lrc += big + "\n[00:02]ultimo";
  TId3LyricLines lines;
  ASSERT_TRUE(ParseLrcText(lrc, lines));
  // "primo" uses 5 bytes of the limit, leaving room for 8388603 / 50000 = 167 whole copies.
  const size_t kept = (8388608 - 5) / big.size();
  ASSERT_EQ(lines.size(), 1 + kept);
  EXPECT_EQ(lines.front().Text, "primo");
  // "ultimo" is short enough to fit in the remaining room and would sort last, so ending at 1000
  // ms shows that reaching the limit stops the parsing altogether.
  EXPECT_EQ(lines.back().TimeMs, 1000);
  EXPECT_EQ(lines.back().Text, big);
}

TEST(Id3Lyrics, Lyrics3TagBeforeAnId3v1Tag) {
  const std::string lyr = "[00:01.00]Nel blu\r\n[00:03.50]dipinto di blu\r\n[00:02]caff\xe8";
  for (const std::string& after : {std::string(), Id3v1Tag()}) {
    const std::string tail = AudioFrames() + Lyrics3Tag(lyr) + after;
    EXPECT_EQ(Pairs(ParseLyrics3Tail(tail)),
              (std::vector<std::pair<int, std::string>>{
                  {1000, "Nel blu"}, {2000, kCaffe}, {3500, "dipinto di blu"}}));
  }
}

TEST(Id3Lyrics, DamagedLyrics3TagsGiveNoLines) {
  const std::string good = Lyrics3Tag("[00:01]la");
  std::string bigSize = good;
  // The tag ends in six size digits and the nine letters of LYRICS200, so the digits start 15
  // bytes from the end.
  bigSize.replace(bigSize.size() - 15, 6, "999999");  // starts before the data
  std::string badDigits = good;
  badDigits[badDigits.size() - 12] = 'x';
  std::string longField = good;
  longField.replace(longField.find("LYR") + 3, 5, "99999");
  for (const std::string& tag : {bigSize, badDigits, longField, good.substr(20)})
    EXPECT_TRUE(ParseLyrics3Tail(tag).empty()) << tag;
  EXPECT_TRUE(ParseLyrics3Tail("LYRICS200").empty());
}

TEST(Id3Lyrics, FilesPreferSyltThenLyrics3) {
  vektest::TempDir dir;
  const std::string sylt = Id3Tag(3, {{"SYLT", SyltBody(0, {{"sylt", 10}})}});
  const std::string format1 = Id3Tag(3, {{"SYLT", SyltBody(0, {{"mpeg", 10}}, 1)}});
  // The time .02 means 20 ms, so both time and text tell this source from the SYLT line at 10 ms.
  const std::string lyrics3 = Lyrics3Tag("[00:00.02]lrc");
  struct Case { const char* name; std::string bytes; std::vector<std::pair<int, std::string>> lines; } cases[] = {
      {"both.mp3", sylt + AudioFrames() + lyrics3 + Id3v1Tag(), {{10, "sylt"}}},
      {"fallback.mp3", format1 + AudioFrames() + lyrics3, {{20, "lrc"}}},
      {"none.mp3", format1 + AudioFrames(), {}},
      {"tiny.mp3", "ID3", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pairs(LoadId3Lyrics(WriteFile(dir, c.name, c.bytes))), c.lines) << c.name;
  EXPECT_TRUE(LoadId3Lyrics(dir.File("missing.mp3")).empty());
  EXPECT_TRUE(LoadId3Lyrics(dir.path()).empty());  // a folder, not a file
}

TEST(Id3Lyrics, OnlyTheFirstAndLastMegabytesAreRead) {
  // A Lyrics3 tag more than 2 MiB before the end is not seen.
  vektest::TempDir dir;
  // The trailing 2100000 bytes just exceed 2 MiB (2097152). The tag lies within the first few
  // kilobytes and is still not found, because Lyrics3 is looked for only from the end.
  const std::string far = AudioFrames() + Lyrics3Tag("[00:01]far") + std::string(2100000, '\xAA');
  EXPECT_TRUE(LoadId3Lyrics(WriteFile(dir, "far.mp3", far)).empty());
  const std::string near = "[00:01]near";
  EXPECT_EQ(Pairs(LoadId3Lyrics(WriteFile(dir, "near.mp3", std::string(3000000, '\0') + Lyrics3Tag(near)))),
            (std::vector<std::pair<int, std::string>>{{1000, "near"}}));
}
