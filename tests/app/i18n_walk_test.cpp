// The re-captioning walk over Qt widgets, menus, combos, hints and
// placeholders; Qt's own translation for the interface language.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>

#include "app/i18n_qt.h"
#include "common/i18n.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {
// Two pairs every dictionary holds.
const QString kItA = QString::fromUtf8("Motore audio: in attesa");
const QString kEnA = QString::fromUtf8("Audio engine: idle");
const QString kItB = QString::fromUtf8("Pronto · FluidSynth si inizializza alla riproduzione");
const QString kEnB = QString::fromUtf8("Ready · FluidSynth starts when playback begins");
const QString kOther = QString::fromUtf8("Canale 4");  // composed at run time: no key

// The fixture the walk tests share: one widget of each captioned kind, built with the Italian
// captions. All of them hang directly or through a parent below root, the only member held by
// value, so destroying it deletes the rest. root must stay the first member, because the
// initialisers after it take its address.
struct Tree {
  QWidget root;
  QLabel* label = new QLabel(kItA, &root);
  QLabel* composed = new QLabel(kOther, &root);
  QPushButton* button = new QPushButton(kItB, &root);
  QCheckBox* box = new QCheckBox(kItA, &root);
  QComboBox* combo = new QComboBox(&root);
  // The text is a dictionary key on purpose: a walk that translated the content of edit fields
  // would be caught by it.
  QLineEdit* edit = new QLineEdit(kItA, &root);
  QMenu* menu = new QMenu(&root);
  QAction* item = menu->addAction(kItB);
  // Has root as its parent but is a window of its own, unlike inner, whose label the walk from
  // root must reach.
  QDialog* dialog = new QDialog(&root);
  QLabel* inDialog = new QLabel(kItA, dialog);
  QWidget* inner = new QWidget(&root);
  QLabel* nested = new QLabel(kItB, inner);

  Tree() {
    root.setWindowTitle(kItA);
    combo->addItems({kItA, kOther, kItB});
    // Selects the last item, one that gets re-captioned, so a walk that lost or reset the
    // selection would show.
    combo->setCurrentIndex(2);
    combo->setToolTip(kItB);
    edit->setPlaceholderText(kItB);
    edit->setToolTip(kItA);
    nested->setToolTip(kItA);
  }
};
}  // namespace

// Walks the tree into English and then back to Italian. The walk takes no language argument, so
// SetUiLanguage has to come before it each time.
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

  // The captions are English by now, so the way back works only if the walk recognises a text from
  // its English side too.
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

// TranslateComponent leaves the children alone: given inner or the dialog, their labels stay
// Italian. The dialog's label changes only when a tree walk starts at the dialog itself.
TEST(TranslateComponent, OneComponentOnly) {
  Tree t;
  SetUiLanguage(ulEN);
  TranslateComponent(t.inner);
  EXPECT_EQ(t.nested->text(), kItB);
  TranslateComponent(t.dialog);
  EXPECT_EQ(t.inDialog->text(), kItA);
  TranslateControlTree(t.dialog);
  EXPECT_EQ(t.inDialog->text(), kEnA);
  // The interface language outlives the test, so Italian is put back for the tests that follow.
  SetUiLanguage(ulIT);
}

namespace {
// A word of Qt's as Qt's widgets look it up.
std::string QtLookIn() {
  // With no translator installed that knows the word, translate returns the source text, so "Look
  // in:" means Qt's own English.
  return QCoreApplication::translate("QFileDialog", "Look in:").toStdString();
}
}  // namespace

// Runs the cases in order against one owner, since each starts from what the previous one left:
// the fourth asks for Italian from an empty folder while Italian is in force, and must still end
// in English with no translator kept.
TEST(ApplyQtTranslation, ItalianFromQtsFolderElseQtsOwnEnglish) {
  const vektest::TempDir empty;
  const QString qtFolder = QtTranslationsFolder(), emptyFolder = QString::fromStdString(empty.path());
  const struct {
    TUiLang lang;
    const QString& folder;
    bool inForce;
    const char* lookIn;
  } cases[] = {
      {ulIT, qtFolder, true, "Cerca in:"},
      {ulEN, qtFolder, false, "Look in:"},
      {ulIT, qtFolder, true, "Cerca in:"},
      {ulIT, emptyFolder, false, "Look in:"},  // no translation there: Qt's English, as without
      {ulIT, qtFolder, true, "Cerca in:"},
  };
  {
    // Lives in a block of its own so that its destruction, which deletes the translator it owns
    // and thereby uninstalls it, comes before the last check.
    QObject owner;
    for (const auto& c : cases) {
      EXPECT_EQ(ApplyQtTranslation(&owner, c.lang, c.folder), c.inForce)
          << c.lang << " " << c.folder.toStdString();
      EXPECT_EQ(QtLookIn(), c.lookIn) << c.lang << " " << c.folder.toStdString();
      // Each call replaces the translation the one before left.
      EXPECT_EQ(owner.findChildren<QTranslator*>().size(), c.inForce ? 1 : 0);
    }
  }
  EXPECT_EQ(QtLookIn(), "Look in:");  // the translation goes with its owner
}
