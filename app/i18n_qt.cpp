#include "app/i18n_qt.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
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
  return out == in ? QString() : QString::fromStdString(out);
}

template <typename Get, typename Set>
void Recaption(Get get, Set set) {
  QString t = Translated(get());
  if (!t.isNull()) set(t);
}

bool IsEditControl(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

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
  const int selected = cb->currentIndex();
  for (int i = 0; i < cb->count(); ++i) {
    QString t = Translated(cb->itemText(i));
    if (!t.isNull()) cb->setItemText(i, t);
  }
  cb->setCurrentIndex(selected);
}

// The name of the translator ApplyQtTranslation leaves on its owner.
constexpr char kQtTranslatorName[] = "qtTranslator";

}  // namespace

void TranslateComponent(QObject* component) {
  if (auto* w = qobject_cast<QWidget*>(component)) {
    auto* combo = qobject_cast<QComboBox*>(w);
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
    delete translator;
    return false;
  }
  return true;
}

}  // namespace vek
