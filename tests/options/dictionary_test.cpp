// The Italian/English dictionary: its order, its invariants, and that every
// literal the program passes to Tr is one of its keys.
#include <gtest/gtest.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/i18n.h"
#include "common/text.h"
#include "tests/options/trscan.h"

using namespace vek;

namespace {

// Checks the dictionary pairs as data first, then the lookups built on them, then the two parsers
// beside them. The helpers reduce a text to its placeholders, edge spaces or substring counts, so
// the two columns of a pair can be compared without knowing either language. The lookup test
// switches the interface language, which outlives it, so a guard puts Italian back. The final test
// runs ScanTrLiterals over the source folders and looks each literal up among the Italian texts;
// the test before it pins which calls that scanner reports.
constexpr size_t kListedPairs = 354;  // the pairs of the designed list; ours follow

const auto& Pairs() { return DictionaryPairs(); }

// The format placeholders of a text in order: "%d", "%s", "%%".
std::vector<std::string> Placeholders(const std::string& s) {
  std::vector<std::string> out;
  // Stops one short of the end because a placeholder takes two characters; a lone "%" at the very
  // end is not reported.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '%') {
      out.push_back(s.substr(i, 2));
      // Steps over the second character too, so "%%d" gives "%%" and not an additional "%d".
      ++i;
    }
  return out;
}

// A text made only of spaces has no first other character, so its whole length counts: three
// spaces give 3.
size_t LeadingSpaces(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '); }
size_t TrailingSpaces(const std::string& s) {
  const size_t last = s.find_last_not_of(' ');
  // For "Durata " the size is 7 and the last letter is at 5, so 7 - 1 - 5 gives 1.
  return last == std::string::npos ? s.size() : s.size() - 1 - last;
}
size_t Count(const std::string& s, const std::string& part) {
  size_t n = 0;
  // Matches do not overlap, as the search resumes after the whole match. The part must not be
  // empty: the position would then never advance and the loop would not end.
  for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + part.size())) ++n;
  return n;
}

}  // namespace

TEST(Dictionary, RegisterDeliversThePairsInTheirOrder) {
  std::vector<std::pair<std::string, std::string>> got;
  RegisterDictionary([&](const std::string& it, const std::string& en) { got.emplace_back(it, en); });
  // Stops the test here on a short list, because the fixed positions below index the vector
  // directly.
  ASSERT_GE(got.size(), kListedPairs);
  EXPECT_EQ(got, Pairs());
  EXPECT_EQ(got.front().first, "Preparazione audio...");
  EXPECT_EQ(got[kListedPairs - 1].first,
            "La versione %s è aggiornata. Non ci sono aggiornamenti disponibili.");
  // A few fixed points of the list, so a shifted or reordered file shows.
  EXPECT_EQ(got[30].first, "Pronto · FluidSynth si inizializza alla riproduzione");
  EXPECT_EQ(got[119].first,
            "Seleziona file MIDI, KAR, MP3 o video.\r\nPuoi aggiungere più brani insieme.");
  EXPECT_EQ(got[156].first, "Seleziona file MIDI, KAR, MP3 o video.");
  EXPECT_EQ(got[257].first, "Periferica MIDI \"");
  EXPECT_EQ(got[258].first, "\" non trovata");
  EXPECT_EQ(got[347].first, "Aggiornamento disponibile");
  // Calling it again delivers the same pairs again.
  size_t again = 0;
  RegisterDictionary([&](const std::string&, const std::string&) { ++again; });
  EXPECT_EQ(again, got.size());
}

TEST(Dictionary, NoEmptyOrRepeatedTextInEitherColumn) {
  // One set per column: a text may be the same in both languages, as "Chorus" is, but may not
  // repeat within a column. A repeated English text would leave the way back to Italian ambiguous.
  std::set<std::string> it, en;
  for (const auto& [i, e] : Pairs()) {
    EXPECT_FALSE(i.empty()) << "English " << e;
    EXPECT_FALSE(e.empty()) << "Italian " << i;
    EXPECT_TRUE(it.insert(i).second) << "Italian twice: " << i;
    EXPECT_TRUE(en.insert(e).second) << "English twice: " << e;
  }
}

TEST(Dictionary, EnglishKeepsPlaceholdersSpacesSeparatorsAndPunctuation) {
  size_t same = 0;
  for (const auto& [it, en] : Pairs()) {
    SCOPED_TRACE(it);
    // Compares order as well as kind, since the arguments are passed to Format as a plain list
    // that does not know which language the text is in.
    EXPECT_EQ(Placeholders(it), Placeholders(en));
    // Some texts are pieces joined to a value, such as "Durata " before a time, so a lost space
    // would run the two together.
    EXPECT_EQ(LeadingSpaces(it), LeadingSpaces(en));
    EXPECT_EQ(TrailingSpaces(it), TrailingSpaces(en));
    EXPECT_EQ(Count(it, " · "), Count(en, " · "));
    EXPECT_EQ(Count(it, "|"), Count(en, "|"));
    EXPECT_EQ(Count(it, "\r\n"), Count(en, "\r\n"));
    EXPECT_EQ(Count(it, "vek"), Count(en, "vek"));
    EXPECT_EQ(Count(it, "\""), Count(en, "\""));
    const std::string ti = TrimRight(it), te = TrimRight(en);
    const std::string ends = ".:?!(;,";
    // Skips only the punctuation check and the count below; the checks above have already run for
    // this pair.
    if (it == "Muta accomp.") continue;  // an abbreviation's full stop, "Mute backing"
    const bool itEnds = !ti.empty() && ends.find(ti.back()) != std::string::npos;
    const bool enEnds = !te.empty() && ends.find(te.back()) != std::string::npos;
    // One side ending in such a mark is enough to require the same mark on the other.
    if (itEnds || enEnds) {
      EXPECT_EQ(ti.back(), te.back());
    }
    if (it == en) ++same;
  }
  // An exact count, so a pair whose English was left as a copy of the Italian shows up. Adding a
  // text that really is the same in both languages means raising it.
  EXPECT_EQ(same, 9u);  // a caption, a filter, four styles, an effect, two instruments
}

TEST(Dictionary, TextsAreValidUtf8InComposedForm) {
  for (const auto& [it, en] : Pairs())
    for (const std::string& s : {it, en}) {
      // Comes before the Qt round trip, because fromStdString replaces invalid bytes instead of
      // reporting them.
      ASSERT_TRUE(IsValidUtf8(s)) << s;
      // An "è" stored as "e" plus a combining accent looks the same on screen but has other bytes,
      // so a lookup with the composed spelling would miss it.
      EXPECT_EQ(QString::fromStdString(s).normalized(QString::NormalizationForm_C).toStdString(), s);
    }
  // Both spellings of accented endings are kept exactly as the code writes them.
  std::set<std::string> keys;
  for (const auto& p : Pairs()) keys.insert(p.first);
  EXPECT_TRUE(keys.count("File IR non e' un WAV valido"));
  EXPECT_TRUE(keys.count("La playlist esiste già. Vuoi sostituirla?"));
  EXPECT_TRUE(keys.count("Rileva e attenua parti duplicate all’unisono o all’ottava"));
}

TEST(Dictionary, TrAndTrControlTextOverTheRealMaps) {
  struct Guard {
    ~Guard() { SetUiLanguage(ulIT); }
  } guard;
  SetUiLanguage(ulEN);
  EXPECT_EQ(Tr("Riproduzione terminata"), "Playback finished");
  // The trailing space is enough to miss the key, and a text without a match comes back unchanged.
  EXPECT_EQ(Tr("Riproduzione terminata "), "Riproduzione terminata ");
  EXPECT_EQ(Tr("Durata "), "Duration ");
  EXPECT_EQ(Tr("Durata --:--"), "Duration --:--");
  // The text is looked up with its "%d" still in place and filled afterwards; that is the form the
  // dictionary holds.
  EXPECT_EQ(Format(Tr("Playlist caricata; ignorate %d righe non valide"), {3}),
            "Playlist loaded; 3 invalid lines ignored");
  EXPECT_EQ(Tr("Chorus"), "Chorus");
  SetUiLanguage(ulIT);
  EXPECT_EQ(Tr("Playback finished"), "Playback finished");
  // Unlike Tr, this also goes from English back to Italian, which a caption already shown in
  // English needs when the language changes.
  EXPECT_EQ(TrControlText("Playback finished"), "Riproduzione terminata");
  EXPECT_EQ(TrControlText("MIDI/KAR Options"), "Opzioni MIDI/KAR");
}

TEST(ParseDictionaryText, LinesTabsCommentsAndEscapes) {
  const auto pairs = ParseDictionaryText(
      "# comment\n"
      "Uno\tOne\n"
      "\n"
      "Riga\\r\\nDue\tLine\\r\\nTwo\r\n"
      "Barra \\\\ e \\x\tSlash \\\\ and \\x\n"
      "Senza tab\n"
      "Ultima\tLast");
  // Comments and blank lines give no pair, a line without a tab gives an empty second text, and
  // the last line needs no line break. The real carriage return after "Two" is dropped while the
  // escaped one inside the text is kept; the unknown escape \x keeps its backslash.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Uno", "One"},
      {"Riga\r\nDue", "Line\r\nTwo"},
      {"Barra \\ e \\x", "Slash \\ and \\x"},
      {"Senza tab", ""},
      {"Ultima", "Last"}};
  EXPECT_EQ(pairs, expected);
}

TEST(TrScan, FindsLiteralArgumentsOnly) {
  const std::string src =
      "// Tr(\"in a comment\")\n"
      "/* Tr(\"in a block\") */\n"
      "auto a = Tr(\"Uno\");\n"
      "auto b = vek::Tr( \"Due \"\n"
      "                  \"parti\" );\n"
      "auto c = Tr(name);\n"
      "auto d = Tr(\"prefix\" + name);\n"
      "auto e = TrControlText(\"Tre\");\n"
      "auto f = MyTr(\"Quattro\");\n"
      "const char* g = \"Tr(\\\"in a string\\\")\";\n"
      "auto h = R\"x(Tr(\"raw\"))x\";\n"
      "int i = 1'000; auto j = Tr(\"Virgolette \\\"qui\\\"\\r\\n\");\n"
      "std::string Tr(const std::string& text);\n";
  const auto found = vektest::ScanTrLiterals(src);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Text, "Uno");
  EXPECT_EQ(found[0].Line, 3);
  EXPECT_EQ(found[1].Text, "Due parti");
  // Adjacent literals are joined into one text, reported at the line where the call starts, 4 and
  // not 5.
  EXPECT_EQ(found[1].Line, 4);
  EXPECT_EQ(found[2].Text, "Virgolette \"qui\"\r\n");
  // The digit separator in 1'000 stands before this call on the same line; read as an opening
  // character quote, it would hide the call.
  EXPECT_EQ(found[2].Line, 12);
}

// Every literal passed to Tr anywhere in the program is a dictionary key, so
// no caption or message stays Italian in English.
TEST(TrScan, EveryTrLiteralOfTheSourceTreeIsAKey) {
  namespace fs = std::filesystem;
  std::set<std::string> keys;
  for (const auto& p : Pairs()) keys.insert(p.first);
  // "No", the No button, reads the same in both languages and has no entry.
  keys.insert("No");
  size_t scanned = 0, literals = 0;
  // Collects the misses of the whole tree, so one run lists them all with file and line.
  std::ostringstream missing;
  for (const char* folder : {"app", "common", "engine", "midi", "analysis", "pipeline"}) {
    const fs::path root = fs::path(VEK_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      ++scanned;
      for (const auto& lit : vektest::ScanTrLiterals(ss.str())) {
        ++literals;
        if (!keys.count(lit.Text))
          missing << fs::relative(entry.path(), VEK_SOURCE_DIR).string() << ":" << lit.Line
                  << ": \"" << lit.Text << "\"\n";
      }
    }
  }
  // A folder that does not exist is skipped silently, so these lower bounds keep a wrong source
  // path from passing with nothing scanned.
  EXPECT_GT(scanned, 20u);
  EXPECT_GT(literals, 20u);
  EXPECT_EQ(missing.str(), "") << "literals passed to Tr that are not dictionary keys";
}
