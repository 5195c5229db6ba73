// Ticks and captions a user can read: a ticked box shows its tick against
// the box's fill, and a disabled caption looks disabled, in the options
// dialog and in the main window (both dark, with light text).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>

#include "app/mainwindow.h"
#include "app/options.h"
#include "common/i18n.h"
#include "tests/support/testenv.h"

using namespace vek;

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines
// define them: 1 for equal colours, 21 for black on white.
double Luminance(const QColor& c) {
  const auto linear = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour a widget shows for a role in its present state.
QColor Shown(const QWidget* w, QPalette::ColorRole role) {
  return w->palette().color(w->isEnabled() ? QPalette::Active : QPalette::Disabled, role);
}

// The strongest contrast any pixel inside the box's indicator (its frame
// left out) has against the box's fill: a tick that can be seen stands out.
double StrongestAgainstFill(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect inside =
      box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).adjusted(2, 2, -2, -2);
  const QImage image = box->grab().toImage();
  const QColor fill = Shown(box, QPalette::Base);
  double best = 1;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      if (image.rect().contains(x, y)) best = std::max(best, Contrast(image.pixelColor(x, y), fill));
  return best;
}

// Every enabled box: its tick colour against its fill, and its rendered
// tick, which stands out only when ticked.
void ExpectReadableTicks(QWidget* window) {
  const QList<QCheckBox*> boxes = window->findChildren<QCheckBox*>();
  ASSERT_FALSE(boxes.isEmpty());
  for (QCheckBox* box : boxes) {
    if (!box->isEnabled() || !box->isVisibleTo(window)) continue;
    SCOPED_TRACE(box->objectName().toStdString());
    EXPECT_GE(Contrast(Shown(box, QPalette::Text), Shown(box, QPalette::Base)), 4.5);
    const bool was = box->isChecked();
    const QSignalBlocker quiet(box);
    box->setChecked(true);
    const double ticked = StrongestAgainstFill(box);
    box->setChecked(false);
    const double unticked = StrongestAgainstFill(box);
    box->setChecked(was);
    EXPECT_GE(ticked, 3.0);
    EXPECT_LT(unticked, 1.5) << "an empty box is its fill";
  }
}

// A caption in both states: legible on its background either way, and the
// disabled one plainly dimmer than the enabled one.
void ExpectDisabledLooksDisabled(QLabel* enabled, QLabel* disabled) {
  ASSERT_TRUE(enabled->isEnabled());
  ASSERT_FALSE(disabled->isEnabled());
  const QColor on = Shown(enabled, QPalette::WindowText), off = Shown(disabled, QPalette::WindowText);
  const QColor back = Shown(disabled, QPalette::Window);
  EXPECT_GE(Contrast(on, back), 4.5);
  EXPECT_GE(Contrast(off, back), 2.0) << "still legible";
  EXPECT_GE(Contrast(on, off), 2.0) << "plainly dimmer";
  EXPECT_LT(Luminance(off), Luminance(on));
}

}  // namespace

TEST(Legibility, OptionsDialogTicksAndDisabledCaptions) {
  vektest::ScopedEnv lang("LC_ALL", "it_IT.UTF-8");
  TFOptionsForm form(nullptr);
  ExpectReadableTicks(&form);
  // The lists that drop down from the combo boxes: light text on a dark fill.
  for (QComboBox* c : form.findChildren<QComboBox*>())
    EXPECT_GE(Contrast(Shown(c->view(), QPalette::Text), Shown(c->view(), QPalette::Base)), 4.5)
        << c->objectName().toStdString();
  // Two caption labels, one of them disabled with its box.
  QList<QLabel*> captions;
  for (QLabel* l : form.findChildren<QLabel*>())
    if (qobject_cast<QCheckBox*>(l->buddy())) captions.push_back(l);
  ASSERT_GE(captions.size(), 2);
  captions[1]->setEnabled(false);
  ExpectDisabledLooksDisabled(captions[0], captions[1]);
}

TEST(Legibility, MainWindowTicksAndTheKeepInstrumentsCaption) {
  vektest::ScopedEnv lang("LC_ALL", "it_IT.UTF-8");
  TFMain w;
  ExpectReadableTicks(&w);
  // "Originale": keeping the song's instruments means nothing, its box and
  // caption are disabled, and look it beside the touch-up's.
  ASSERT_EQ(w.cbMainStyle->currentIndex(), 0);
  ExpectDisabledLooksDisabled(w.lblMainRitocco, w.lblMainKeep);
  w.cbMainStyle->setCurrentIndex(3);
  w.AggiornaKeepAbilitato();
  ASSERT_TRUE(w.lblMainKeep->isEnabled());
  EXPECT_EQ(Shown(w.lblMainKeep, QPalette::WindowText), Shown(w.lblMainRitocco, QPalette::WindowText));
  SetUiLanguage(ulIT);
}
