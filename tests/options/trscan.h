// A small C++ scanner that finds every call Tr("...") whose argument is made
// only of string literals (adjacent literals concatenated), skipping
// comments, character literals and raw strings, so the dictionary test can
// check each such text against the dictionary's keys.
#pragma once
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace vektest {

struct TTrLiteral {
  std::string Text;  // the literal's value, escapes decoded
  int Line = 0;      // 1-based line of the call
};

namespace trscan_detail {

inline bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Position after the comment, string or character literal starting at i, or
// i when none starts there. value receives a string literal's decoded text.
inline size_t SkipToken(std::string_view s, size_t i, std::string* value, bool* isString) {
  *isString = false;
  if (s.compare(i, 2, "//") == 0) {
    size_t e = s.find('\n', i);
    return e == std::string_view::npos ? s.size() : e;
  }
  if (s.compare(i, 2, "/*") == 0) {
    size_t e = s.find("*/", i + 2);
    return e == std::string_view::npos ? s.size() : e + 2;
  }
  const bool wordStart = i == 0 || !IsIdent(s[i - 1]);
  size_t p = i;
  if (wordStart && s.compare(p, 2, "u8") == 0 && p + 2 < s.size() &&
      (s[p + 2] == '"' || s[p + 2] == 'R'))
    p += 2;
  if (wordStart && s[p] == 'R' && p + 1 < s.size() && s[p + 1] == '"') {
    const size_t open = s.find('(', p + 2);
    if (open == std::string_view::npos) return s.size();
    const std::string close = ")" + std::string(s.substr(p + 2, open - p - 2)) + "\"";
    const size_t e = s.find(close, open + 1);
    if (e == std::string_view::npos) return s.size();
    *isString = true;
    if (value) *value = std::string(s.substr(open + 1, e - open - 1));
    return e + close.size();
  }
  if (s[p] != '"' && s[p] != '\'') return i;
  if (s[p] == '\'' && !wordStart) return i;  // a digit separator: 1'000
  const char quote = s[p];
  std::string out;
  size_t k = p + 1;
  for (; k < s.size() && s[k] != quote; ++k) {
    if (s[k] != '\\' || k + 1 >= s.size()) {
      out += s[k];
      continue;
    }
    const char e = s[++k];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case 'x': {
        int v = 0, n = 0;
        while (k + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[k + 1])) && n < 2) {
          v = v * 16 + std::stoi(std::string(1, s[++k]), nullptr, 16);
          ++n;
        }
        out += char(v);
        break;
      }
      default: out += e;  // \" \\ \' \?
    }
  }
  *isString = quote == '"';
  if (value) *value = out;
  return k < s.size() ? k + 1 : s.size();
}

inline size_t SkipSpace(std::string_view s, size_t i) {
  for (;;) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool str = false;
    if (i < s.size() && (s.compare(i, 2, "//") == 0 || s.compare(i, 2, "/*") == 0)) {
      i = SkipToken(s, i, nullptr, &str);
      continue;
    }
    return i;
  }
}

}  // namespace trscan_detail

// Every Tr call of the source whose whole argument is string literals.
inline std::vector<TTrLiteral> ScanTrLiterals(std::string_view s) {
  using namespace trscan_detail;
  std::vector<TTrLiteral> found;
  int line = 1;
  size_t i = 0;
  const auto advance = [&](size_t to) {
    for (; i < to && i < s.size(); ++i)
      if (s[i] == '\n') ++line;
  };
  while (i < s.size()) {
    bool str = false;
    const size_t after = SkipToken(s, i, nullptr, &str);
    if (after != i) {
      advance(after);
      continue;
    }
    const bool callee = s.compare(i, 2, "Tr") == 0 && (i == 0 || !IsIdent(s[i - 1])) &&
                        (i + 2 >= s.size() || !IsIdent(s[i + 2]));
    if (!callee) {
      advance(i + 1);
      continue;
    }
    const int callLine = line;
    size_t p = SkipSpace(s, i + 2);
    if (p >= s.size() || s[p] != '(') {
      advance(i + 2);
      continue;
    }
    std::string text;
    bool any = false;
    p = SkipSpace(s, p + 1);
    for (;;) {
      std::string part;
      const size_t e = SkipToken(s, p, &part, &str);
      if (e == p || !str) break;
      text += part;
      any = true;
      p = SkipSpace(s, e);
    }
    if (any && p < s.size() && s[p] == ')') found.push_back({text, callLine});
    advance(i + 2);  // the literals are walked again as ordinary tokens
  }
  return found;
}

}  // namespace vektest
