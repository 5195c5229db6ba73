// Translation core: every user text is written in Italian and passed
// through Tr at the point of use. The word pairs come from the dictionary.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vek {

enum TUiLang { ulIT = 0, ulEN = 1 };

TUiLang CurrentUiLang();
void SetUiLanguage(TUiLang lang);

// The English text of an Italian key when English is current; the text
// unchanged otherwise (also for an empty or unknown text).
std::string Tr(const std::string& text);
// Either direction: Italian->English when English is current, else
// English->Italian; unchanged when not a key. Used to re-caption controls.
std::string TrControlText(const std::string& text);

// A caption composed at run time of a dictionary piece at its start (atStart)
// or end and a value ("Durata " + "03:25"): the same caption with the piece
// in the current language, whichever of the two it was written in; the text
// unchanged when it holds neither form of the piece there.
std::string TrComposedPiece(const std::string& text, const std::string& italianPiece, bool atStart);

using TDictAddProc = std::function<void(const std::string& it, const std::string& en)>;
// Hands every pair of the Italian/English dictionary to add, in order.
void RegisterDictionary(const TDictAddProc& add);
// The dictionary's pairs in order, as stored (for tests and tools).
const std::vector<std::pair<std::string, std::string>>& DictionaryPairs();
// The dictionary file resources/dictionary.tsv as compiled in: one pair a
// line, Italian, a tab, English; lines starting with "#" are comments; the
// escapes \r, \n and \\ stand for CR, LF and a backslash.
std::string_view DictionaryText();
// The pairs of such a text in order. A line without a tab gives a pair with
// an empty English text (which the maps ignore and the tests report).
std::vector<std::pair<std::string, std::string>> ParseDictionaryText(std::string_view text);

// The two look-up maps built from the dictionary.
struct TTranslationTables {
  std::unordered_map<std::string, std::string> ItalianToEnglish;
  std::unordered_map<std::string, std::string> EnglishToItalian;
};
// Adds one dictionary pair: empty texts are ignored, and the first pair with
// a given Italian text (and, for the reverse map, a given English text) wins.
void AddDictionaryPair(TTranslationTables& tables, const std::string& it, const std::string& en);

// "name.ext" -> "name_EN.ext" when English is current; the folder part is
// left alone and a name without extension gets "_EN" at its end.
std::string LocalizedFileName(const std::string& fileName);

// TUiLang from LC_ALL, LC_MESSAGES, LANG: the first of them that is set and
// not empty decides; a value starting with "it" (any case) is Italian, any
// other value or none at all is English.
TUiLang DetectSystemLanguage();

// The language a stored setting stands for: "it", "en", else the locale's.
TUiLang LanguageForSetting(const std::string& setting);
// Sets the current language from General/Language of the settings file
// (or the locale for "auto"); the window calls it before showing any text.
// Answers the setting read ("auto", "it" or "en").
std::string InitLanguage();

// Formats a dictionary text with %d, %s and %% placeholders. Arguments are
// substituted as they are: substituted text is never read as a format.
// Missing arguments leave their placeholder empty; surplus ones are ignored.
struct FmtArg {
  FmtArg(long long v) : text(std::to_string(v)) {}
  FmtArg(int v) : text(std::to_string(v)) {}
  FmtArg(unsigned v) : text(std::to_string(v)) {}
  FmtArg(long v) : text(std::to_string(v)) {}
  FmtArg(std::string s) : text(std::move(s)) {}
  FmtArg(const char* s) : text(s ? s : "") {}
  std::string text;
};
std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args);
// A count in its text: one (the singular form, translated) for exactly 1,
// many (the plural form) otherwise, formatted with n. Both languages say
// "1 brano", "1 song" but "0 brani", "0 songs".
std::string FormatCount(int n, const std::string& one, const std::string& many);

}  // namespace vek
