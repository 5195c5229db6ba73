/*
 * Translates between Italian and English, picks the language and fills in format texts. One atomic
 * holds the current language, Italian until InitLanguage or SetUiLanguage changes it, and the
 * look-ups read it at each call, so a switch affects the texts asked for afterwards. The tables
 * hold both directions whatever the language is, so a switch does not rebuild them.
 */
#include "common/i18n.h"

#include <atomic>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "common/settings.h"
#include "common/text.h"

namespace vek {

namespace {
std::atomic<int> g_lang{ulIT};

// Built once, on first need, and only read afterwards.
const TTranslationTables& EnsureTranslationTables() {
  // C++ has one thread build a local static while others wait, so the later reads need no lock.
  static const TTranslationTables tables = [] {
    TTranslationTables t;
    RegisterDictionary([&t](const std::string& it, const std::string& en) {
      AddDictionaryPair(t, it, en);
    });
    return t;
  }();
  return tables;
}
}  // namespace

void AddDictionaryPair(TTranslationTables& t, const std::string& it, const std::string& en) {
  if (it.empty() || en.empty()) return;
  if (t.ItalianToEnglish.count(it)) return;  // the whole later pair is ignored
  t.ItalianToEnglish.emplace(it, en);
  // With the pairs a/x and b/x, both a and b give x, but x gives back a.
  t.EnglishToItalian.emplace(en, it);  // emplace keeps an existing English key
}

TUiLang CurrentUiLang() { return TUiLang(g_lang.load(std::memory_order_relaxed)); }
void SetUiLanguage(TUiLang lang) { g_lang.store(lang, std::memory_order_relaxed); }

void RegisterDictionary(const TDictAddProc& add) {
  for (const auto& [it, en] : DictionaryPairs()) add(it, en);
}

std::string Tr(const std::string& text) {
  // Leaving here while Italian is current also avoids building the tables.
  if (text.empty() || CurrentUiLang() != ulEN) return text;
  const auto& t = EnsureTranslationTables();
  auto it = t.ItalianToEnglish.find(text);
  return it == t.ItalianToEnglish.end() ? text : it->second;
}

std::string TrControlText(const std::string& text) {
  if (text.empty()) return text;
  const auto& t = EnsureTranslationTables();
  const auto& map = CurrentUiLang() == ulEN ? t.ItalianToEnglish : t.EnglishToItalian;
  auto it = map.find(text);
  return it == map.end() ? text : it->second;
}

std::string TrComposedPiece(const std::string& text, const std::string& italianPiece,
                            bool atStart) {
  const auto& t = EnsureTranslationTables();
  const auto found = t.ItalianToEnglish.find(italianPiece);
  if (found == t.ItalianToEnglish.end()) return text;
  // The longer form first, so that " ticks" is not taken for " tick".
  std::string forms[] = {found->second, italianPiece};
  if (forms[0].size() < forms[1].size()) std::swap(forms[0], forms[1]);
  for (const std::string& piece : forms) {
    if (atStart ? !StartsWith(text, piece) : !EndsWith(text, piece)) continue;
    // The cut uses the length of the form that matched, while Tr supplies the form for the current
    // language; the value beside it is kept.
    return atStart ? Tr(italianPiece) + text.substr(piece.size())
                   : text.substr(0, text.size() - piece.size()) + Tr(italianPiece);
  }
  return text;
}

std::string LocalizedFileName(const std::string& fileName) {
  if (CurrentUiLang() != ulEN) return fileName;
  size_t slash = fileName.rfind('/');
  size_t dot = fileName.rfind('.');
  // In "a.b/song" the last dot belongs to the folder, so the result is "a.b/song_EN".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return fileName + "_EN";
  return fileName.substr(0, dot) + "_EN" + fileName.substr(dot);
}

TUiLang DetectSystemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // The first variable set decides even when it holds "C": that gives English without a look at
    // the later ones.
    if (v && *v) return StartsWith(AsciiLower(v), "it") ? ulIT : ulEN;
  }
  return ulEN;
}

TUiLang LanguageForSetting(const std::string& setting) {
  if (setting == "it") return ulIT;
  if (setting == "en") return ulEN;
  return DetectSystemLanguage();
}

std::string InitLanguage() {
  std::string setting = ReadLanguageSetting();
  SetUiLanguage(LanguageForSetting(setting));
  return setting;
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
      // %d and %s take the next argument alike, since FmtArg has already turned it into text.
      if (next != args.end()) out += (next++)->text;
      ++i;
    } else {
      // Only the sign is copied and i stays on it, so the next turn copies the letter: "%x" comes
      // out as "%x".
      out += c;
    }
  }
  return out;
}

std::string FormatCount(int n, const std::string& one, const std::string& many) {
  return Format(n == 1 ? one : many, {n});
}

}  // namespace vek
