/*
 * Finds time-stamped lyrics in an MP3 file and returns them as lines of milliseconds and UTF-8
 * text. A bounded part of the file is read into memory first, then parsed through string views
 * whose lengths are checked before bytes are indexed. The ID3v2 tag at the start is tried first,
 * and the Lyrics3 tag near the end is read when that gives no line. Both routes fill the same kind
 * of line list: SYLT frames keep their stored order, while LRC text is sorted by time. Malformed
 * data ends the walk or drops the entry instead of raising an error.
 */
#include "app/id3lyrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "common/files.h"
#include "common/text.h"

namespace vek {

namespace {

// A tag longer than this is still parsed, up to the bytes that were read, because ParseId3v2Lyrics
// cuts the tag's end to the buffer's size.
constexpr uint64_t kId3ReadLimit = 8388608;      // 8 MiB
constexpr uint64_t kLyrics3ReadLimit = 2097152;  // 2 MiB
// Every time tag of an LRC line repeats its text: without a limit, a field of
// 100 KB could ask for gigabytes. Real lyrics stay far below it.
constexpr size_t kMaxLrcTextBytes = 8388608;     // 8 MiB

// Reads up to maxBytes from the start of the file, or from its end when
// fromEnd is set. Nothing when the file cannot be opened or read, or is
// shorter than minBytes.
std::optional<std::string> ReadFilePart(const std::string& path, uint64_t maxBytes,
                                        uint64_t minBytes, bool fromEnd) {
  if (!FileExists(path)) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st {};
  // The sign test comes before the cast, since a negative size would turn into a huge unsigned one
  // and pass the minimum.
  if (::fstat(fd, &st) == 0 && st.st_size >= 0 && uint64_t(st.st_size) >= minBytes) {
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t n = std::min(size, maxBytes);
    std::string buf(n, '\0');
    // For the tail of a 5 MiB file with a 2 MiB limit, reading starts at 3 MiB. A file smaller
    // than the limit gives offset 0 both ways.
    const off_t offset = fromEnd ? off_t(size - n) : 0;
    uint64_t got = 0;
    // pread may return fewer bytes than asked, so reading goes on until the buffer is full. Zero
    // (the file became shorter) and an error both stop it, and got then stays below n.
    while (got < n) {
      const ssize_t r = ::pread(fd, buf.data() + got, n - got, offset + off_t(got));
      if (r <= 0) break;
      got += uint64_t(r);
    }
    // A short read of the tail would misplace the tag: only a whole read counts.
    if (got == n) result = std::move(buf);
  }
  ::close(fd);
  return result;
}

// The caller must make sure that p + 3 is inside s. The casts to uint8_t keep bytes from 0x80 up
// from being sign-extended over the higher bytes.
uint32_t Be32(std::string_view s, size_t p) {
  return uint32_t(uint8_t(s[p])) << 24 | uint32_t(uint8_t(s[p + 1])) << 16 |
         uint32_t(uint8_t(s[p + 2])) << 8 | uint8_t(s[p + 3]);
}

// Four bytes of seven bits each, highest first: 00 00 02 01 is 2 * 128 + 1 = 257. The top bit of a
// byte is masked off, not treated as an error.
uint32_t SyncSafe(std::string_view s, size_t p) {
  return uint32_t(uint8_t(s[p]) & 0x7F) << 21 | uint32_t(uint8_t(s[p + 1]) & 0x7F) << 14 |
         uint32_t(uint8_t(s[p + 2]) & 0x7F) << 7 | (uint8_t(s[p + 3]) & 0x7F);
}

// Drops a zero byte that follows FF. The test looks at the input, not at the output, so FF 00 00
// becomes FF 00 and the second zero survives.
std::string RemoveUnsynchronisation(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i)
    if (!(data[i] == '\0' && i > 0 && uint8_t(data[i - 1]) == 0xFF)) out.push_back(data[i]);
  return out;
}

// Writes one code point in one to four bytes, for example U+00E9 as C3 A9. Surrogates are not
// checked here; Utf16ToUtf8 replaces them before calling.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 code units in pairs of bytes (an odd last byte is dropped); an
// unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const uint8_t a = uint8_t(bytes[i]), b = uint8_t(bytes[i + 1]);
    units.push_back(bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a));
  }
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment below skips the second half, which would otherwise be taken for an
      // unpaired one.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string DecodeSyltText(std::string_view text, uint8_t encoding) {
  switch (encoding) {
    case 1: {
      // Without a byte order mark both flags are false and the text is read as little-endian. The
      // mark is removed so that it does not end up in the lyric.
      const bool bigEndian = text.size() >= 2 && uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF;
      const bool littleMark = text.size() >= 2 && uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE;
      if (bigEndian || littleMark) text.remove_prefix(2);
      return Utf16ToUtf8(text, bigEndian);
    }
    case 2:
      return Utf16ToUtf8(text, true);
    case 3:
      return std::string(text);
    default:
      return Cp1252ToUtf8(text);
  }
}

// Index of the terminator at or after from: one zero byte, or for the UTF-16
// encodings a zero pair on the pair grid that starts at from.
std::optional<size_t> FindTerminator(std::string_view body, size_t from, bool wide) {
  if (!wide) {
    const size_t p = body.find('\0', from);
    if (p == std::string_view::npos) return std::nullopt;
    return p;
  }
  // Stepping by two keeps zeros of neighbouring units from matching: in 41 00 00 01 00 00 the
  // zeros at 1 and 2 belong to different units, and the terminator is at 4.
  for (size_t p = from; p + 1 < body.size(); p += 2)
    if (body[p] == '\0' && body[p + 1] == '\0') return p;
  return std::nullopt;
}

// The layout whose fields sit one byte later than the standard one.
bool IsMLiveVariant(std::string_view body) {
  // The length is given because the literal starts with zero bytes, where a plain C string would
  // end.
  static constexpr std::string_view kHead("\x00\x00XXX\x02\x01", 7);
  return body.size() >= 24 && body.substr(0, 7) == kHead &&
         body.substr(7, 16) == "Sincro by M-live" && body[23] == '\0';
}

bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only. Callers pass five or six of them, so the value stays below 1000000 and
// cannot overflow.
uint64_t DigitsValue(std::string_view s) {
  uint64_t v = 0;
  for (char c : s) v = v * 10 + uint64_t(c - '0');
  return v;
}

// Reads "[m:ss]", "[mmm:s.f]" or "[mm:ss:fff]" at pos; nothing when the
// bytes there are not such a tag.
std::optional<int64_t> ReadTimeTag(std::string_view line, size_t& pos) {
  // Works on a copy of pos, which moves past the tag only on success; after a failure the caller
  // still has the start of the lyric text.
  size_t p = pos;
  auto digits = [&](size_t maxCount, size_t& count) {
    int64_t v = 0;
    count = 0;
    while (p < line.size() && count < maxCount && line[p] >= '0' && line[p] <= '9') {
      v = v * 10 + (line[p++] - '0');
      ++count;
    }
    return v;
  };
  if (p >= line.size() || line[p] != '[') return std::nullopt;
  ++p;
  size_t count = 0;
  // A fourth minute digit is left unread and makes the colon test fail. Tags such as [ar:...] fail
  // here too, having no digit at all.
  const int64_t minutes = digits(3, count);
  if (count == 0 || p >= line.size() || line[p] != ':') return std::nullopt;
  ++p;
  const int64_t seconds = digits(2, count);
  if (count == 0) return std::nullopt;
  int64_t fraction = 0;
  if (p < line.size() && (line[p] == '.' || line[p] == ':')) {
    ++p;
    fraction = digits(3, count);
    // Scales the fraction to milliseconds: .5 becomes 500 and .05 becomes 50. Digits after the
    // third are skipped, so .1234 counts as 123.
    for (size_t k = count; k < 3; ++k) fraction *= 10;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p;
  }
  if (p >= line.size() || line[p] != ']') return std::nullopt;
  pos = p + 1;
  return minutes * 60000 + seconds * 1000 + fraction;
}

bool IsFillerOnly(std::string_view s) {
  return s.find_first_not_of(" *-.=_~") == std::string_view::npos;
}

// Appends the line's lyric lines while their text fits in budget (bytes
// left of kMaxLrcTextBytes); false once it does not, and nothing more is read.
bool ParseLrcLine(std::string_view line, TId3LyricLines& lines, size_t& budget) {
  // The tags are gathered first because the text follows the last of them:
  // "[00:10.00][01:10.00]Chorus" gives the same text at 10000 and at 70000 ms.
  std::vector<int64_t> times;
  size_t pos = 0;
  while (const std::optional<int64_t> t = ReadTimeTag(line, pos)) times.push_back(*t);
  // True here means "go on with the next line"; a line without tags or with nothing to sing is not
  // a failure.
  if (times.empty()) return true;
  const std::string rest = Trim(line.substr(pos));
  if (rest.empty() || IsFillerOnly(rest)) return true;
  for (int64_t t : times) {
    if (rest.size() > budget) return false;
    budget -= rest.size();
    // The cast cannot overflow: the largest tag, 999 minutes, 99 seconds and 999 ms, is 60039999.
    lines.push_back({int32_t(std::max<int64_t>(t, 0)), rest});
  }
  return true;
}

}  // namespace

bool ParseSylt(std::string_view body, TId3LyricLines& lines) {
  lines.clear();
  if (body.size() <= 5) return false;
  const uint8_t encoding = uint8_t(body[0]);
  // Format byte 2 stands for milliseconds in ID3v2; stamps counted in MPEG frames are refused. The
  // variant has a letter at this index and needs its own test.
  if (body[4] != '\x02' && !IsMLiveVariant(body)) return false;
  const bool wide = encoding == 1 || encoding == 2;
  const size_t step = wide ? 2 : 1;
  // Skips the content descriptor. In the variant, byte 6 is 01, so the search from the standard
  // position still reaches the zero at byte 23, and entries begin at 24.
  std::optional<size_t> term = FindTerminator(body, 6, wide);
  if (!term) return false;
  size_t pos = *term + step;
  while (pos < body.size()) {
    term = FindTerminator(body, pos, wide);
    if (!term) break;
    const std::string_view text = body.substr(pos, *term - pos);
    pos = *term + step;
    // The terminator lies wholly inside the body, so pos is at most its size and the subtraction
    // cannot wrap.
    if (body.size() - pos < 4) break;
    const int32_t stamp = static_cast<int32_t>(Be32(body, pos));
    pos += 4;
    std::string decoded = DecodeSyltText(text, encoding);
    // Blank entries are dropped, but kept text is stored untrimmed, so spaces and line breaks
    // around a syllable survive.
    if (Trim(decoded).empty()) continue;
    lines.push_back({std::max(stamp, 0), std::move(decoded)});
  }
  return !lines.empty();
}

TId3LyricLines ParseId3v2Lyrics(std::string_view head) {
  TId3LyricLines lines;
  if (head.size() < 10 || head.substr(0, 3) != "ID3") return lines;
  const int version = uint8_t(head[3]);
  if (version < 2 || version > 4) return lines;
  const uint8_t flags = uint8_t(head[5]);
  const bool unsync = flags & 0x80;
  // The stored size leaves out the ten header bytes, which are added here.
  const uint64_t end = std::min<uint64_t>(10 + uint64_t(SyncSafe(head, 6)), head.size());
  uint64_t pos = 10;
  // The extended header is stepped over. Its size includes its own four bytes in version 4 but not
  // in version 3, hence the added 4.
  if (version >= 3 && (flags & 0x40) && pos + 4 <= end)
    pos += version == 4 ? uint64_t(SyncSafe(head, pos)) : 4 + uint64_t(Be32(head, pos));
  const uint64_t headerLength = version == 2 ? 6 : 10;
  while (pos + 6 <= end) {
    // A zero where a frame id should start means padding, so no more frames follow.
    if (pos + headerLength > end || head[pos] == '\0') break;
    std::string_view id;
    uint64_t size;
    uint8_t formatFlags = 0;
    if (version == 2) {
      id = head.substr(pos, 3);
      size = uint64_t(uint8_t(head[pos + 3])) << 16 | uint64_t(uint8_t(head[pos + 4])) << 8 |
             uint8_t(head[pos + 5]);
    } else {
      id = head.substr(pos, 4);
      size = version == 3 ? Be32(head, pos + 4) : SyncSafe(head, pos + 4);
      formatFlags = uint8_t(head[pos + 9]);
    }
    pos += headerLength;
    if (size < 1 || pos + size > end) break;
    // Compressed or encrypted frames cannot be read in place.
    if ((id == "SYLT" || id == "SLT") && (formatFlags & 0xC0) == 0) {
      const std::string_view data = head.substr(pos, size);
      // The cleaned copy lives until the call returns, which is enough because ParseSylt stores
      // copies of the text.
      const bool found = unsync ? ParseSylt(RemoveUnsynchronisation(data), lines)
                                : ParseSylt(data, lines);
      if (found) return lines;
    }
    pos += size;
  }
  lines.clear();
  return lines;
}

TId3LyricLines ParseLyrics3Tail(std::string_view tail) {
  TId3LyricLines lines;
  const size_t n = tail.size();
  if (n < 30) return lines;
  size_t marker = std::string_view::npos;
  // Searches backwards, so the last marker wins. p runs from n - 9, the last place where nine
  // bytes fit, down to 6, which leaves room for the six size digits before it.
  for (size_t p = n - 9 + 1; p-- > 6;) {
    if (tail.substr(p, 9) == "LYRICS200") {
      marker = p;
      break;
    }
  }
  if (marker == std::string_view::npos) return lines;
  const size_t limit = marker - 6;
  const std::string_view sizeDigits = tail.substr(limit, 6);
  if (!IsDigits(sizeDigits)) return lines;
  const uint64_t tagSize = DigitsValue(sizeDigits);
  if (tagSize > limit) return lines;  // the tag would begin before the bytes read
  // The size covers everything from LYRICSBEGIN up to the digits. With one LYR field of 20 bytes
  // it is 11 + 8 + 20 = 39, and start is 39 bytes before limit.
  const size_t start = limit - size_t(tagSize);
  if (tail.substr(start, 11) != "LYRICSBEGIN") return lines;
  size_t pos = start + 11;
  // A field is a three-byte id, five length digits and the data. Even an empty field moves pos by
  // 8, so the walk ends.
  while (pos + 8 <= limit && IsDigits(tail.substr(pos + 3, 5))) {
    const uint64_t length = DigitsValue(tail.substr(pos + 3, 5));
    if (pos + 8 + length > limit) break;
    if (tail.substr(pos, 3) == "LYR") {
      ParseLrcText(Cp1252ToUtf8(tail.substr(pos + 8, length)), lines);
      break;
    }
    pos += 8 + length;
  }
  return lines;
}

bool ParseLrcText(std::string_view text, TId3LyricLines& lines) {
  lines.clear();
  size_t budget = kMaxLrcTextBytes;
  size_t pos = 0;
  while (pos < text.size()) {  // lines end with CR, LF or CR LF
    const size_t eol = std::min(text.find_first_of("\r\n", pos), text.size());
    if (!ParseLrcLine(text.substr(pos, eol - pos), lines, budget)) break;
    pos = eol + 1;
    if (eol < text.size() && text[eol] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  // Repeated choruses put times out of order. A stable sort keeps lines with equal times in the
  // order of the text.
  std::stable_sort(lines.begin(), lines.end(), [](const TId3LyricLine& a, const TId3LyricLine& b) {
    return a.TimeMs < b.TimeMs;
  });
  return !lines.empty();
}

TId3LyricLines ReadSyltLyrics(const std::string& fileName) {
  const std::optional<std::string> head = ReadFilePart(fileName, kId3ReadLimit, 10, false);
  return head ? ParseId3v2Lyrics(*head) : TId3LyricLines();
}

TId3LyricLines ReadLyrics3Lyrics(const std::string& fileName) {
  const std::optional<std::string> tail = ReadFilePart(fileName, kLyrics3ReadLimit, 30, true);
  return tail ? ParseLyrics3Tail(*tail) : TId3LyricLines();
}

TId3LyricLines LoadId3Lyrics(const std::string& fileName) {
  try {
    TId3LyricLines lines = ReadSyltLyrics(fileName);
    if (lines.empty()) lines = ReadLyrics3Lyrics(fileName);
    return lines;
  } catch (...) {
    return TId3LyricLines();  // out of memory: the file simply has no lyrics
  }
}

}  // namespace vek
