/*
 * Works on bytes with explicit ranges instead of the C locale functions, so results do not depend
 * on the user's locale and the bytes of multi-byte UTF-8 characters pass through trimming and case
 * mapping unchanged. IsValidUtf8 takes its sequence lengths from Utf8SeqLen and adds the checks on
 * the following bytes.
 */
#include "common/text.h"

#include <cmath>

namespace vek {

namespace {
// The parameter is unsigned because a plain char may be signed: byte 0xE0 would then be negative
// and count as blank.
bool IsBlank(unsigned char c) { return c <= 0x20; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
}  // namespace

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(static_cast<unsigned char>(s[i]))) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(static_cast<unsigned char>(s[n - 1]))) --n;
  return std::string(s.substr(0, n));
}

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = LowerAscii(c);
  return r;
}

std::string AsciiUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperAscii(c);
  return r;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// 2.5 gives 2 and 3.5 gives 4. The rounded value must fit in int64_t, since the cast is undefined
// otherwise.
int64_t RoundHalfEven(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

std::string Cp1252ToUtf8(std::string_view s) {
  // Code points of bytes 0x80..0x9F; 0 marks the undefined ones.
  static const char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  // A first estimate: one byte can become three, so the string may still grow.
  out.reserve(s.size() + s.size() / 2);
  for (unsigned char b : s) {
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) cp = kHigh[b - 0x80] ? kHigh[b - 0x80] : 0xFFFD;
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      // Byte 0xE9 gives C3 A9.
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else {
      // Byte 0x80 becomes U+20AC and gives E2 82 AC. Three bytes are the longest form needed,
      // since the table holds 16-bit values.
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

int Utf8SeqLen(unsigned char b) {
  // Covers ASCII, continuation bytes, and C0 and C1, which could only begin overlong forms.
  if (b < 0xC2) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 1;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const int len = Utf8SeqLen(b);
    // ASCII was handled above, so length 1 means a bad lead byte here. The bounds test must
    // precede the read of s[i + 1].
    if (len == 1 || i + len > n) return false;
    const unsigned char b1 = static_cast<unsigned char>(s[i + 1]);
    // Second-byte ranges exclude overlongs, surrogates and > U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (b1 < lo || b1 > hi) return false;
    for (int k = 2; k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clips to the text's length, so a text shorter than the prefix compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap round for a shorter text and make
  // substr throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace vek
