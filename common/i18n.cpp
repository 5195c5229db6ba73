#include "common/i18n.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "common/text.h"

namespace vek {

namespace {
std::atomic<int> g_lang{ulIT};

struct Tables {
  std::unordered_map<std::string, std::string> itToEn;
  std::unordered_map<std::string, std::string> enToIt;
};

void AddDictionaryPair(Tables& t, const std::string& it, const std::string& en) {
  if (it.empty() || en.empty()) return;
  if (t.itToEn.count(it)) return;  // the first pair with this Italian text wins
  t.itToEn.emplace(it, en);
  t.enToIt.emplace(en, it);  // emplace keeps an existing English key
}

const Tables& EnsureTranslationTables() {
  static const Tables tables = [] {
    Tables t;
    RegisterDictionary([&t](const std::string& it, const std::string& en) {
      AddDictionaryPair(t, it, en);
    });
    return t;
  }();
  return tables;
}
}  // namespace

TUiLang CurrentUiLang() { return TUiLang(g_lang.load(std::memory_order_relaxed)); }
void SetUiLanguage(TUiLang lang) { g_lang.store(lang, std::memory_order_relaxed); }

void RegisterDictionary(const TDictAddProc& add) {
  for (const auto& [it, en] : DictionaryPairs()) add(it, en);
}

std::string Tr(const std::string& text) {
  if (text.empty() || CurrentUiLang() != ulEN) return text;
  const auto& t = EnsureTranslationTables();
  auto it = t.itToEn.find(text);
  return it == t.itToEn.end() ? text : it->second;
}

std::string TrControlText(const std::string& text) {
  if (text.empty()) return text;
  const auto& t = EnsureTranslationTables();
  const auto& map = CurrentUiLang() == ulEN ? t.itToEn : t.enToIt;
  auto it = map.find(text);
  return it == map.end() ? text : it->second;
}

std::string LocalizedFileName(const std::string& fileName) {
  if (CurrentUiLang() != ulEN) return fileName;
  size_t slash = fileName.rfind('/');
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return fileName + "_EN";
  return fileName.substr(0, dot) + "_EN" + fileName.substr(dot);
}

TUiLang DetectSystemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      std::string s = AsciiLower(v);
      if (StartsWith(s, "it")) return ulIT;
      return ulEN;
    }
  }
  return ulEN;
}

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    char k = fmt[i + 1];
    if (k == '%') {
      out += '%';
      ++i;
    } else if (k == 'd' || k == 's') {
      if (next != args.end()) out += (next++)->text;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vek
