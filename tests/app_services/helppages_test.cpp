// The help pages name the controls as the windows show them: every name a
// page sets in bold or italics is a caption, a list item or a menu entry of
// the window it describes, in the page's language. Bold and italics are kept
// for those names; the pages mark keys with <kbd>.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "app/options.h"
#include "common/files.h"
#include "common/i18n.h"
#include "common/settings.h"

using namespace vek;

namespace {

// What a user reads on a control as its name: the window's title, the
// captions of the controls on it (not their hints), the items of its lists
// and the entries of its menus. A control the window hides is not there.
QStringList ControlTexts(QWidget* window) {
  QStringList out{window->windowTitle()};
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (auto* menu = qobject_cast<QMenu*>(w)) {  // shown on demand only
      for (QAction* a : menu->actions()) out << a->text();
      continue;
    }
    if (w->window() != window || !w->isVisibleTo(window)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) out << g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w)) out << e->placeholderText();
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  }
  out.removeAll(QString());
  return out;
}

// A name stands for a caption when it is the caption, or the caption's
// leading words before the value or the gloss the window adds to them
// ("Mute guide: 4", "Touch-up (crashes, ...)").
bool Names(const QString& name, const QString& caption) {
  if (!caption.startsWith(name)) return false;
  const QString rest = caption.mid(name.size());
  return rest.isEmpty() || rest.startsWith(':') || rest.startsWith(" (");
}

// The texts a page sets in <b>, <strong>, <i> or <em>, as a browser shows
// them: entities decoded, white space folded.
QStringList EmphasisedNames(const QString& html) {
  static const QRegularExpression kEmphasis(
      "<(b|strong|i|em)(?:\\s[^>]*)?>(.*?)</\\1\\s*>",
      QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
  QStringList out;
  for (auto it = kEmphasis.globalMatch(html); it.hasNext();)
    out << QTextDocumentFragment::fromHtml(it.next().captured(2)).toPlainText().simplified();
  return out;
}

struct THelpPage {
  const char* file;
  TUiLang lang;
  bool optionsDialog;  // else the main window
};

const THelpPage kPages[] = {{"vek-player.html", ulIT, false},
                            {"vek-player_EN.html", ulEN, false},
                            {"opzioni.html", ulIT, true},
                            {"opzioni_EN.html", ulEN, true}};

// The window a page describes, started in the page's language as a user
// starts it: the main window from the stored setting, the options dialog in
// the language in force when it opens.
QStringList WindowTexts(const THelpPage& page) {
  WriteLanguageSetting(page.lang == ulEN ? "en" : "it");
  TFMain main;
  EXPECT_EQ(CurrentUiLang(), page.lang);
  if (!page.optionsDialog) return ControlTexts(&main);
  TFOptionsForm options(&main);
  return ControlTexts(&options);
}

struct LanguageGuard {
  ~LanguageGuard() { SetUiLanguage(ulIT); }
};

}  // namespace

TEST(HelpPages, EveryEmphasisedNameIsOnTheWindowInThePageLanguage) {
  LanguageGuard guard;
  for (const THelpPage& page : kPages) {
    SCOPED_TRACE(page.file);
    const std::optional<std::string> html =
        ReadWholeFile(std::string(VEK_SOURCE_DIR) + "/resources/help/" + page.file);
    ASSERT_TRUE(html);
    const QStringList names = EmphasisedNames(QString::fromStdString(*html));
    ASSERT_FALSE(names.isEmpty());
    const QStringList texts = WindowTexts(page);
    QStringList missing;
    for (const QString& name : names)
      if (std::none_of(texts.begin(), texts.end(),
                       [&name](const QString& text) { return Names(name, text); }))
        missing << name;
    EXPECT_TRUE(missing.isEmpty()) << "not on the window: \"" << missing.join("\", \"").toStdString()
                                   << "\"";
  }
}
