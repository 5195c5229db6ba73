// The Italian/English dictionary, in its fixed order. The pairs live in
// resources/dictionary.tsv, compiled in by the build (DictionaryText); the
// first pair with a given Italian text wins (see i18n.cpp).
#include "common/i18n.h"

namespace vek {

namespace {

std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\' || i + 1 >= field.size()) {
      out += c;
      continue;
    }
    const char k = field[i + 1];
    if (k == 'r' || k == 'n' || k == '\\') {
      out += k == 'r' ? '\r' : k == 'n' ? '\n' : '\\';
      ++i;
    } else {
      out += c;  // any other backslash is the text's own
    }
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseDictionaryText(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a file saved with CRLF
    if (line.empty() || line.front() == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
      pairs.emplace_back(Unescape(line), std::string());
    else
      pairs.emplace_back(Unescape(line.substr(0, tab)), Unescape(line.substr(tab + 1)));
  }
  return pairs;
}

const std::vector<std::pair<std::string, std::string>>& DictionaryPairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs =
      ParseDictionaryText(DictionaryText());
  return pairs;
}

}  // namespace vek
