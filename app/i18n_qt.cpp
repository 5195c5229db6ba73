/*
 * Rewrites the texts of live windows in the interface language and brings Qt's own words, numbers
 * and dates into line with it. TranslateControlTree walks the object tree and hands each object it
 * enters to TranslateComponent, which writes back only texts that change. ApplyQtTranslation and
 * ApplyQtLocale work apart from that walk: one swaps Qt's translator, the other sets the default
 * locale, which TDefaultLocaleFiles reads each time a file dialog asks for a cell.
 */
#include "app/i18n_qt.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTranslator>

#include "common/i18n.h"

namespace vek {

namespace {

// The translated text, or a null string when the text does not change.
QString Translated(const QString& text) {
  if (text.isEmpty()) return {};
  const std::string in = text.toStdString();
  const std::string out = TrControlText(in);
  // Null rather than merely empty marks "unchanged"; Recaption and TranslateComboItems test for it
  // with isNull.
  return out == in ? QString() : QString::fromStdString(out);
}

// Calls the setter only for a changed text, so the others cause no needless updates or change
// signals.
template <typename Get, typename Set>
void Recaption(Get get, Set set) {
  QString t = Translated(get());
  if (!t.isNull()) set(t);
}

bool IsEditControl(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// The first matching type wins. The window test comes last because a QMenu is a window to Qt as
// well, and its title is what has to change.
void TranslateCaption(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w))
    Recaption([l] { return l->text(); }, [l](const QString& t) { l->setText(t); });
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    Recaption([b] { return b->text(); }, [b](const QString& t) { b->setText(t); });
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    Recaption([g] { return g->title(); }, [g](const QString& t) { g->setTitle(t); });
  else if (auto* m = qobject_cast<QMenu*>(w))
    Recaption([m] { return m->title(); }, [m](const QString& t) { m->setTitle(t); });
  else if (w->isWindow())
    Recaption([w] { return w->windowTitle(); }, [w](const QString& t) { w->setWindowTitle(t); });
}

void TranslateComboItems(QComboBox* cb) {
  // Translation changes the texts but not their order, so the index still identifies the same item
  // afterwards.
  const int selected = cb->currentIndex();
  for (int i = 0; i < cb->count(); ++i) {
    QString t = Translated(cb->itemText(i));
    if (!t.isNull()) cb->setItemText(i, t);
  }
  cb->setCurrentIndex(selected);
}

// The name of the translator ApplyQtTranslation leaves on its owner.
constexpr char kQtTranslatorName[] = "qtTranslator";

// A file dialog's files as its file system model has them, with the size and
// date columns written in the default locale: the model itself asks the
// system's locale. A folder's size stays the model's (empty).
class TDefaultLocaleFiles : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    constexpr int kSizeColumn = 1, kDateColumn = 3;
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files && role == Qt::DisplayRole && index.isValid()) {
      // The file system model understands only its own indexes, so the proxy's index is mapped
      // before it is asked for size or date. Other columns and roles, and sources of another type,
      // go to the base class.
      const QModelIndex source = mapToSource(index);
      if (index.column() == kSizeColumn && !files->isDir(source))
        return QLocale().formattedDataSize(files->size(source));
      if (index.column() == kDateColumn)
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

void TranslateComponent(QObject* component) {
  if (auto* w = qobject_cast<QWidget*>(component)) {
    auto* combo = qobject_cast<QComboBox*>(w);
    // What a combo box or an edit control shows is a value, not a caption, so only its hint,
    // placeholder or items are translated.
    if (!combo && !IsEditControl(w)) TranslateCaption(w);
    Recaption([w] { return w->toolTip(); }, [w](const QString& t) { w->setToolTip(t); });
    if (auto* ed = qobject_cast<QLineEdit*>(w))
      Recaption([ed] { return ed->placeholderText(); },
                [ed](const QString& t) { ed->setPlaceholderText(t); });
    if (combo) TranslateComboItems(combo);
  } else if (auto* a = qobject_cast<QAction*>(component)) {
    Recaption([a] { return a->text(); }, [a](const QString& t) { a->setText(t); });
  }
}

void TranslateControlTree(QObject* component) {
  if (!component) return;
  TranslateComponent(component);
  for (QObject* child : component->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // Qt counts popup menus as windows, so without the exception they would be skipped with the
    // dialogs. Actions a menu created itself are its children and are reached through it.
    if (w && w->isWindow() && !qobject_cast<QMenu*>(w)) continue;
    TranslateControlTree(child);
  }
}

QString QtTranslationsFolder() { return QLibraryInfo::location(QLibraryInfo::TranslationsPath); }

bool ApplyQtTranslation(QObject* owner, TUiLang lang, const QString& folder) {
  // Deleting a translator takes it out of the application.
  delete owner->findChild<QTranslator*>(kQtTranslatorName, Qt::FindDirectChildrenOnly);
  if (lang != ulIT) return false;
  auto* translator = new QTranslator(owner);
  translator->setObjectName(kQtTranslatorName);
  if (!translator->load(QStringLiteral("qtbase_it"), folder) ||
      !QCoreApplication::installTranslator(translator)) {
    // A failed load or installation leaves no translator behind on owner.
    delete translator;
    return false;
  }
  return true;
}

QLocale InterfaceLocale(const std::string& languageSetting) {
  const QLocale system = QLocale::system();
  QLocale::Language language;
  if (languageSetting == "it")
    language = QLocale::Italian;
  else if (languageSetting == "en")
    language = QLocale::English;
  else
    return system;
  // With "it" on a system set to Swiss Italian, the system locale is kept, with its Swiss formats;
  // on a German system the result is QLocale(Italian) with its default country.
  return system.language() == language ? system : QLocale(language);
}

// Only QLocale objects default-constructed after this call take the new default; existing ones
// keep theirs.
void ApplyQtLocale(const std::string& languageSetting) {
  QLocale::setDefault(InterfaceLocale(languageSetting));
}

void FormatInDefaultLocale(QFileDialog* dialog) {
  // The dialog is the proxy's parent, so the proxy is deleted along with it.
  if (dialog) dialog->setProxyModel(new TDefaultLocaleFiles(dialog));
}

}  // namespace vek
