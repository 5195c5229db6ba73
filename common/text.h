// Byte-level text helpers shared by every subsystem: trimming, ASCII case,
// rounding, Windows-1252 conversion and a tolerant UTF-8 check.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vek {

// Removes leading and trailing bytes <= 0x20 (control characters and space).
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// ASCII-only case mapping: bytes >= 0x80 are left alone.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);
bool SameTextAscii(std::string_view a, std::string_view b);

// Halves to even, in the default rounding mode.
int64_t RoundHalfEven(double x);

// Windows-1252 bytes to UTF-8 (the five undefined bytes map to U+FFFD).
std::string Cp1252ToUtf8(std::string_view s);

// True when every byte sequence is well-formed UTF-8 (no overlongs, no
// surrogates, nothing above U+10FFFF). An empty text counts as valid.
bool IsValidUtf8(std::string_view s);

// Length in bytes of the UTF-8 sequence that begins with byte b (1 for a
// stray continuation or invalid lead byte, so scans always advance).
int Utf8SeqLen(unsigned char b);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

}  // namespace vek
