// Re-captioning of windows in place when the interface language changes.
// Captions, hints, placeholders, menu items and combo items are mapped with
// TrControlText, so the walk works from whichever language they are in.
// Qt's own words follow the same language through Qt's translation.
#pragma once

#include <QLocale>
#include <QString>
#include <string>

#include "common/i18n.h"

class QFileDialog;
class QObject;

namespace vek {

// Re-captions one object: a widget's caption (not for combo boxes and edit
// controls) and hint, an edit's placeholder, a menu item's text, a combo
// box's items (its selection is kept). Other objects are left alone.
void TranslateComponent(QObject* component);

// TranslateComponent on the object and, recursively, on everything it owns.
// Separate windows it owns (dialogs, text windows) are not entered: their
// owners walk them. Popup menus are part of their owner and are walked.
void TranslateControlTree(QObject* component);

// The folder Qt's own translations are installed in.
QString QtTranslationsFolder();

// Qt's own words (the file dialogs' labels and buttons, the text fields'
// context menus) in the interface language: Qt's translation of its base
// module, read from folder, for Italian; none for English, the language Qt
// is written in. The translation lives as a child of owner and replaces the
// one an earlier call left there. Where the file is missing or unreadable
// Qt speaks English, as without it. True when a translation is in force.
// Windows already open take the new words once the event loop runs (Qt
// posts them a language change).
bool ApplyQtTranslation(QObject* owner, TUiLang lang, const QString& folder);

// The locale of Qt's numbers, sizes and dates for a stored language setting,
// so that they read as the words around them: for "it" and "en" that
// language's, the system's where the system speaks it (its country's dates
// are kept); for anything else ("auto") the system's.
QLocale InterfaceLocale(const std::string& languageSetting);
// Makes InterfaceLocale Qt's default locale, which Qt's widgets and ours
// format with from then on.
void ApplyQtLocale(const std::string& languageSetting);
// Qt's file dialogs write their sizes and dates in the system's locale,
// whatever the default: this has the dialog's views write them in the
// default locale, as everything else. Nothing changes for a dialog the
// desktop draws itself.
void FormatInDefaultLocale(QFileDialog* dialog);

}  // namespace vek
