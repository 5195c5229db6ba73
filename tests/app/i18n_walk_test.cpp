// The re-captioning walk over Qt widgets, menus, combos, hints and
// placeholders.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "app/i18n_qt.h"
#include "common/i18n.h"

using namespace vek;

namespace {
// Two pairs every dictionary holds.
const QString kItA = QString::fromUtf8("Motore audio: in attesa");
const QString kEnA = QString::fromUtf8("Audio engine: idle");
const QString kItB = QString::fromUtf8("Pronto · FluidSynth si inizializza alla riproduzione");
const QString kEnB = QString::fromUtf8("Ready · FluidSynth starts when playback begins");
const QString kOther = QString::fromUtf8("Canale 4");  // composed at run time: no key

struct Tree {
  QWidget root;
  QLabel* label = new QLabel(kItA, &root);
  QLabel* composed = new QLabel(kOther, &root);
  QPushButton* button = new QPushButton(kItB, &root);
  QCheckBox* box = new QCheckBox(kItA, &root);
  QComboBox* combo = new QComboBox(&root);
  QLineEdit* edit = new QLineEdit(kItA, &root);
  QMenu* menu = new QMenu(&root);
  QAction* item = menu->addAction(kItB);
  QDialog* dialog = new QDialog(&root);
  QLabel* inDialog = new QLabel(kItA, dialog);
  QWidget* inner = new QWidget(&root);
  QLabel* nested = new QLabel(kItB, inner);

  Tree() {
    root.setWindowTitle(kItA);
    combo->addItems({kItA, kOther, kItB});
    combo->setCurrentIndex(2);
    combo->setToolTip(kItB);
    edit->setPlaceholderText(kItB);
    edit->setToolTip(kItA);
    nested->setToolTip(kItA);
  }
};
}  // namespace

TEST(TranslateControlTree, RecaptionsEverythingTheWindowOwnsAndBack) {
  Tree t;
  SetUiLanguage(ulEN);
  TranslateControlTree(&t.root);
  EXPECT_EQ(t.root.windowTitle(), kEnA);
  EXPECT_EQ(t.label->text(), kEnA);
  EXPECT_EQ(t.composed->text(), kOther);
  EXPECT_EQ(t.button->text(), kEnB);
  EXPECT_EQ(t.box->text(), kEnA);
  EXPECT_EQ(t.combo->itemText(0), kEnA);
  EXPECT_EQ(t.combo->itemText(1), kOther);
  EXPECT_EQ(t.combo->itemText(2), kEnB);
  EXPECT_EQ(t.combo->currentIndex(), 2);
  EXPECT_EQ(t.combo->toolTip(), kEnB);
  EXPECT_EQ(t.edit->text(), kItA);  // the user's text is never touched
  EXPECT_EQ(t.edit->placeholderText(), kEnB);
  EXPECT_EQ(t.edit->toolTip(), kEnA);
  EXPECT_EQ(t.item->text(), kEnB);
  EXPECT_EQ(t.nested->text(), kEnB);
  EXPECT_EQ(t.nested->toolTip(), kEnA);
  EXPECT_EQ(t.inDialog->text(), kItA);  // a separate window walks itself

  SetUiLanguage(ulIT);
  TranslateControlTree(&t.root);
  EXPECT_EQ(t.label->text(), kItA);
  EXPECT_EQ(t.button->text(), kItB);
  EXPECT_EQ(t.combo->itemText(2), kItB);
  EXPECT_EQ(t.combo->currentIndex(), 2);
  EXPECT_EQ(t.edit->placeholderText(), kItB);
  EXPECT_EQ(t.item->text(), kItB);
  EXPECT_EQ(t.nested->toolTip(), kItA);
}

TEST(TranslateControlTree, CaptionAlreadyInTheLanguageStays) {
  Tree t;
  SetUiLanguage(ulIT);
  TranslateControlTree(&t.root);
  EXPECT_EQ(t.label->text(), kItA);
  EXPECT_EQ(t.button->text(), kItB);
  TranslateControlTree(nullptr);  // nothing to walk
}

TEST(TranslateComponent, OneComponentOnly) {
  Tree t;
  SetUiLanguage(ulEN);
  TranslateComponent(t.inner);
  EXPECT_EQ(t.nested->text(), kItB);
  TranslateComponent(t.dialog);
  EXPECT_EQ(t.inDialog->text(), kItA);
  TranslateControlTree(t.dialog);
  EXPECT_EQ(t.inDialog->text(), kEnA);
  SetUiLanguage(ulIT);
}
