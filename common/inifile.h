// A small INI document kept in memory: "[Section]" headers and "Key=Value"
// lines. The document remembers every line as it was read, so that a
// rewrite changes only the values that were written: comments, unknown
// sections and keys, blank lines, line endings and a byte-order mark all
// survive byte for byte. Section and key names match ASCII-case-insensitively;
// values are kept as written (no quoting, no escapes, no list splitting).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

class TMemIni {
 public:
  TMemIni() = default;
  explicit TMemIni(std::string_view text) { SetText(text); }

  // Replaces the document with the given bytes.
  void SetText(std::string_view text);
  // The document as bytes: the text it was read from, with the writes applied.
  std::string Text() const;

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The value trimmed of surrounding white space, or nothing when the key is
  // absent. The first occurrence of a key wins.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;

  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& def) const;
  // Decimal with an optional sign; missing, empty, malformed or out of the
  // 32-bit range gives def.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // True only when the value begins with "1"; missing or empty gives def.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Sets the value in place (the first occurrence), or adds the key at the
  // end of its section, or adds the section at the end of the document.
  // A line feed in the value would start a new line of the file, so it is
  // written as a space.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1"/"0"

 private:
  enum TLineKind { lkOther, lkSection, lkKey };
  struct TLine {
    std::string body;  // the line without its terminator
    std::string eol;   // "\n", "\r\n" or "" (last line without one)
    TLineKind kind = lkOther;
    std::string name;         // section name or key name, trimmed
    size_t valueStart = 0;    // key lines: offset of the value within body
    size_t valueLen = 0;      // key lines: length of the trimmed value
  };

  static void Classify(TLine& line, bool first);
  // Index of the key's first line, or npos.
  size_t FindKey(std::string_view section, std::string_view key) const;
  std::string PreferredEol() const;

  std::vector<TLine> lines_;
};

// Reads a whole INI file (refusing files above maxBytes); nothing when it
// cannot be read.
std::optional<TMemIni> LoadIniFile(const std::string& path, uint64_t maxBytes = 16u << 20);

}  // namespace vek
