// The translation core: Tr, TrControlText, the dictionary maps, the locale
// rule and localized help file names.
#include <gtest/gtest.h>

#include "common/i18n.h"
#include "tests/support/testenv.h"

using namespace vek;
using vektest::ScopedEnv;

namespace {
// The current language is shared by the whole process, so a test that switches to English would
// change what later tests see. The destructor also runs when a test returns early. It sets Italian
// outright and does not remember the language that was current before.
struct LanguageGuard {
  ~LanguageGuard() { SetUiLanguage(ulIT); }
};
}  // namespace

TEST(Tr, ItalianKeyToEnglishOnlyWhenEnglishIsCurrent) {
  LanguageGuard g;
  const std::string it = "Pronto · FluidSynth si inizializza alla riproduzione";
  const std::string en = "Ready · FluidSynth starts when playback begins";
  SetUiLanguage(ulIT);
  EXPECT_EQ(Tr(it), it);
  EXPECT_EQ(Tr(""), "");
  SetUiLanguage(ulEN);
  EXPECT_EQ(Tr(it), en);
  EXPECT_EQ(Tr(it + " "), it + " ");  // keys are exact
  EXPECT_EQ(Tr(en), en);              // never English to Italian
  EXPECT_EQ(Tr(""), "");
}

TEST(TrControlText, EitherDirectionByCurrentLanguage) {
  LanguageGuard g;
  const std::string it = "Motore audio: in attesa", en = "Audio engine: idle";
  SetUiLanguage(ulIT);
  // Tr has no English to Italian direction, so it leaves alone the very text that TrControlText
  // turns back into Italian on the next line.
  EXPECT_EQ(Tr(en), en);
  EXPECT_EQ(TrControlText(en), it);
  EXPECT_EQ(TrControlText(it), it);
  SetUiLanguage(ulEN);
  EXPECT_EQ(TrControlText(it), en);
  EXPECT_EQ(TrControlText(en), en);
  // Text found in neither direction, such as a caption with a number in it, comes back unchanged.
  EXPECT_EQ(TrControlText("Canale 4"), "Canale 4");
  EXPECT_EQ(TrControlText(""), "");
}

// The piece is named by its Italian key in the rows that translate, even where the text already
// holds the English form. atStart tells which end of the text must carry it: "03:25 Durata " with
// atStart true stays as it is, because the piece stands at the end.
TEST(TrComposedPiece, PieceInTheCurrentLanguageWhicheverItWasIn) {
  LanguageGuard g;
  struct Case {
    TUiLang lang;
    const char *text, *piece;
    bool atStart;
    const char* expected;
  } cases[] = {
      {ulEN, "Durata 03:25", "Durata ", true, "Duration 03:25"},
      {ulIT, "Duration 03:25", "Durata ", true, "Durata 03:25"},
      {ulEN, "Duration 03:25", "Durata ", true, "Duration 03:25"},
      {ulEN, "1234 tick", " tick", false, "1234 ticks"},
      {ulIT, "1234 ticks", " tick", false, "1234 tick"},  // not "1234 ticks" read as " tick"
      {ulEN, "1234 ticks", " tick", false, "1234 ticks"},
      {ulEN, "a.mid (non trovato)", " (non trovato)", false, "a.mid (not found)"},
      {ulEN, "03:25", "Durata ", true, "03:25"},
      {ulEN, "03:25 Durata ", "Durata ", true, "03:25 Durata "},
      {ulEN, "x", "not a key", true, "x"},
  };
  for (const Case& c : cases) {
    SetUiLanguage(c.lang);
    EXPECT_EQ(TrComposedPiece(c.text, c.piece, c.atStart), c.expected) << c.text;
  }
}

TEST(AddDictionaryPair, FirstPairWinsInEachDirection) {
  TTranslationTables t;
  AddDictionaryPair(t, "Uno", "One");
  AddDictionaryPair(t, "Uno", "Single");  // same Italian text: ignored in both maps
  AddDictionaryPair(t, "Unico", "One");   // same English text: only Italian -> English
  AddDictionaryPair(t, "", "Empty");
  AddDictionaryPair(t, "Vuoto", "");
  // A word equal in both languages is still stored, in both maps.
  AddDictionaryPair(t, "Chorus", "Chorus");
  EXPECT_EQ(t.ItalianToEnglish.at("Uno"), "One");
  EXPECT_EQ(t.ItalianToEnglish.at("Unico"), "One");
  EXPECT_EQ(t.EnglishToItalian.at("One"), "Uno");
  EXPECT_EQ(t.EnglishToItalian.count("Single"), 0u);
  EXPECT_EQ(t.ItalianToEnglish.count(""), 0u);
  EXPECT_EQ(t.ItalianToEnglish.count("Vuoto"), 0u);
  EXPECT_EQ(t.ItalianToEnglish.at("Chorus"), "Chorus");
  EXPECT_EQ(t.EnglishToItalian.at("Chorus"), "Chorus");
  // The Italian keys are Uno, Unico and Chorus, the English ones One and Chorus. The second size
  // also proves that neither "Empty" nor an empty key got into EnglishToItalian.
  EXPECT_EQ(t.ItalianToEnglish.size(), 3u);
  EXPECT_EQ(t.EnglishToItalian.size(), 2u);
}

// The first non-empty value among LC_ALL, LC_MESSAGES and LANG decides alone: "C" in LC_ALL gives
// English although LANG is it_IT.UTF-8.
TEST(DetectSystemLanguage, LocaleTable) {
  struct Case {
    const char *lcAll, *lcMessages, *lang;
    TUiLang expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, ulEN},
      {"", "", "", ulEN},
      {nullptr, nullptr, "it_IT.UTF-8", ulIT},
      {"", nullptr, "it_IT.UTF-8", ulIT},  // empty counts as absent
      {"C", nullptr, "it_IT.UTF-8", ulEN},
      {nullptr, "it_CH", "en_US.UTF-8", ulIT},
      {nullptr, "POSIX", "it_IT", ulEN},
      {"IT", nullptr, nullptr, ulIT},
      {"it", nullptr, nullptr, ulIT},
      {"de_DE", nullptr, "it_IT", ulEN},
      {"en_US.UTF-8", "it_IT", "it_IT", ulEN},
      {"i", nullptr, nullptr, ulEN},
  };
  for (const Case& c : cases) {
    // All three variables are set for each row, so the locale of the machine running the test
    // cannot decide a result.
    ScopedEnv a("LC_ALL", c.lcAll), b("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
    EXPECT_EQ(DetectSystemLanguage(), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

TEST(LanguageForSetting, StoredValues) {
  ScopedEnv a("LC_ALL", "it_IT.UTF-8");
  EXPECT_EQ(LanguageForSetting("it"), ulIT);
  EXPECT_EQ(LanguageForSetting("en"), ulEN);
  EXPECT_EQ(LanguageForSetting("auto"), ulIT);
  // Only "auto" follows the environment: the change to en_US.UTF-8 turns it to English, while "it"
  // stays Italian.
  ScopedEnv b("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(LanguageForSetting("auto"), ulEN);
  EXPECT_EQ(LanguageForSetting("it"), ulIT);
}

// Only a dot in the last path component starts an extension: in "/usr/share/vek.d/LEGGIMI" the dot
// belongs to a folder, so the suffix goes at the very end. With several dots the last one counts,
// as in "a.b_EN.html".
TEST(LocalizedFileName, EnglishNamesGetTheSuffixBeforeTheExtension) {
  LanguageGuard g;
  SetUiLanguage(ulIT);
  EXPECT_EQ(LocalizedFileName("opzioni.html"), "opzioni.html");
  SetUiLanguage(ulEN);
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"opzioni.html", "opzioni_EN.html"},
      {"vek-player.html", "vek-player_EN.html"},
      {"LEGGIMI", "LEGGIMI_EN"},
      {"/usr/share/vek.d/help/opzioni.html", "/usr/share/vek.d/help/opzioni_EN.html"},
      {"/usr/share/vek.d/LEGGIMI", "/usr/share/vek.d/LEGGIMI_EN"},
      {"a.b.html", "a.b_EN.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(LocalizedFileName(c.in), c.out) << c.in;
}
