// Helpers of the options tests.
#pragma once
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <string>
#include <vector>

namespace vektest {

// Every text a user can read on a window: titles, captions, hints,
// placeholders, list items and the items of its menus.
inline std::vector<std::string> VisibleTexts(QWidget* root) {
  std::vector<std::string> out;
  const auto add = [&out](const QString& s) {
    if (!s.isEmpty()) out.push_back(s.toStdString());
  };
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    if (w->isWindow()) add(w->windowTitle());
    add(w->toolTip());
    if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
    if (auto* e = qobject_cast<QLineEdit*>(w)) add(e->placeholderText());
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
    for (QAction* a : w->actions()) add(a->text());
  }
  return out;
}

}  // namespace vektest
