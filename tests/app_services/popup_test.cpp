/*
 * Checks the program's message, question and input windows. The first tests take the rules alone,
 * button order, Escape result and placement, as tables of plain values with no window. The others
 * show real dialogs: messages with just OK return at once and are reached through
 * CurrentInfoDialog, while questions block, so a timer must act on them from inside their own
 * event loop. Language and dialog owner are shared by the process and set afresh by the fixture.
 * The last tests cover lifetime: what happens to a dialog when its owner closes, is deleted, or
 * has a modal window open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>

#include "app/popup.h"
#include "common/i18n.h"
#include "tests/support/qtwait.h"

using namespace vek;

namespace {

// Runs action on the modal dialog as soon as it is up; the call that shows
// it runs meanwhile and its result is returned.
template <typename Call>
auto WithModal(std::function<void(QDialog*)> action, Call call) {
  // The call below blocks in the dialog's own event loop, and this timer fires inside that loop,
  // which is the one place where the test can still act.
  auto* timer = new QTimer;
  int tries = 0;
  // The counter is captured by reference. That holds because the timer is deleted before this
  // function returns, so the slot can't run once the counter is gone.
  QObject::connect(timer, &QTimer::timeout, [timer, action, &tries] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dlg && dlg->isVisible()) {
      // Stopped before the action runs, since an action may process events itself and the timer
      // would then start it a second time.
      timer->stop();
      action(dlg);
    } else if (++tries > 2000) {  // never hang the suite
      // After about 2000 polls of 10 ms, some 20 seconds, every open dialog is ended with -1. The
      // blocked call returns and the test fails on its result instead of standing still.
      timer->stop();
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w)) d->done(-1);
    }
  });
  timer->start(10);
  auto result = call();
  delete timer;
  return result;
}

// Button captions of a dialog from left to right.
std::vector<std::string> Captions(QDialog* dlg) {
  auto buttons = dlg->findChildren<QPushButton*>();
  // findChildren gives the buttons in the order of the object tree, which need not be the order on
  // screen, so they are sorted by position. The dialog must be laid out by then.
  std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  std::vector<std::string> out;
  for (auto* b : buttons) out.push_back(b->text().toStdString());
  return out;
}

void PressEscape(QDialog* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }

// Begins each test in Italian with no owner, and closes a message left open so that it can't be
// mistaken for one of the next test.
class Popup : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUiLanguage(ulIT);
    SetDialogOwner(nullptr);
  }
  void TearDown() override {
    if (QDialog* d = CurrentInfoDialog()) d->close();
    // Frees the closed dialog now, as its deferred deletion would otherwise wait for an event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

}  // namespace

TEST(PopupRules, ButtonOrderAndEscape) {
  // The order on screen doesn't depend on the order in the set: Yes, No, Cancel, OK, leaving out
  // what isn't there. Escape gives Cancel if the set has it, otherwise No, otherwise OK, so Yes
  // with OK yields OK.
  struct Case {
    TMsgDlgButtons set;
    std::vector<TMsgDlgBtn> order;
    int escape;
  } cases[] = {
      {{mbOK}, {mbOK}, mrOk},
      {{mbYes, mbNo}, {mbYes, mbNo}, mrNo},
      {{mbCancel, mbNo, mbYes}, {mbYes, mbNo, mbCancel}, mrCancel},
      {{mbOK, mbCancel}, {mbCancel, mbOK}, mrCancel},
      {{mbYes, mbOK}, {mbYes, mbOK}, mrOk},
      {{mbNo, mbOK}, {mbNo, mbOK}, mrNo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogButtonOrder(c.set), c.order);
    EXPECT_EQ(EscapeResult(c.set), c.escape);
  }
}

TEST(PopupRules, PlacementTable) {
  const QRect work(0, 0, 1920, 1040);
  // Stands directly to the right of the first work area, so its coordinates start at x 1920 and a
  // mix-up of the two monitors shows in the result.
  const QRect second(1920, 0, 1280, 800);
  // The dialog is 380 wide and stands 8 px from its owner. An owner at x 100 and 1000 wide puts it
  // at 1108. At x 1400 and 500 wide, the right side would need 2288 of 1920 px, so it goes left,
  // to 1400 - 8 - 380 = 1012. A low owner at y 900 and 300 high would reach 1200, so the dialog
  // moves up to 1040 - 300 = 740.
  struct Case {
    const char* what;
    std::optional<QRect> owner;
    QRect ownerWork, primary, expect;
  } cases[] = {
      {"right of the owner", QRect(100, 50, 1000, 700), work, work, QRect(1108, 50, 380, 700)},
      {"no room on the right: left of the owner, 8 px apart", QRect(1400, 100, 500, 700), work, work,
       QRect(1012, 100, 380, 700)},
      {"no room on either side: against the right edge", QRect(0, 0, 1920, 1040), work, work,
       QRect(1540, 0, 380, 1040)},
      {"short owner: at least 280 high", QRect(10, 10, 400, 200), work, work, QRect(418, 10, 380, 280)},
      {"tall owner: at most the work area", QRect(10, -50, 400, 1200), work, work, QRect(418, 0, 380, 1040)},
      {"low owner: kept inside the work area", QRect(10, 900, 400, 300), work, work, QRect(418, 740, 380, 300)},
      {"owner on the second monitor", QRect(2000, 100, 600, 500), second, work, QRect(2608, 100, 380, 500)},
      {"owner near the second monitor's right edge", QRect(2700, 100, 480, 500), second, work,
       QRect(2312, 100, 380, 500)},
      {"no owner: centred, at most 520 high", std::nullopt, work, work, QRect(770, 260, 380, 520)},
      {"no owner, odd sizes round towards zero", std::nullopt, work, QRect(0, 0, 1281, 801),
       QRect(450, 140, 380, 520)},
      {"no owner, low screen", std::nullopt, work, QRect(100, 20, 1000, 400), QRect(410, 20, 380, 400)},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaceDialog(c.owner, c.ownerWork, c.primary), c.expect) << c.what;
}

// The placement rule is about whole windows: with a window manager the
// owner's title bar and borders count, and the dialog's own frame must not
// push its buttons below the owner or off the work area.
TEST(PopupRules, PlacementCountsTheWindowFrames) {
  const QRect work(0, 0, 1920, 1040);
  // The client size is what remains of the placed rectangle once a frame as thick as the owner's
  // is taken off. In the second row the owner's frame adds 1000 - 992 = 8 px in width and 800 -
  // 766 = 34 in height, so the dialog gets 380 - 8 = 372 by 800 - 34 = 766.
  struct Case {
    const char* what;
    std::optional<TOwnerWindow> owner;
    TDialogWindow expect;
  } cases[] = {
      {"no frames (no window manager): the placement as it is",
       TOwnerWindow{QRect(100, 50, 1000, 700), QRect(100, 50, 1000, 700)},
       {QPoint(1108, 50), QSize(380, 700)}},
      {"framed owner: beside its frame, as tall as its frame",
       TOwnerWindow{QRect(100, 50, 1000, 800), QRect(104, 80, 992, 766)},
       {QPoint(1108, 50), QSize(372, 766)}},
      {"maximised owner: the whole dialog stays inside the work area",
       TOwnerWindow{QRect(0, 0, 1920, 1040), QRect(1, 30, 1918, 1009)},
       {QPoint(1540, 0), QSize(378, 1009)}},
      {"owner at the bottom of the work area: the dialog's frame ends there too",
       TOwnerWindow{QRect(10, 740, 400, 300), QRect(12, 770, 396, 268)},
       {QPoint(418, 740), QSize(376, 268)}},
      {"no owner: centred, sizes unchanged", std::nullopt, {QPoint(770, 260), QSize(380, 520)}},
  };
  for (const Case& c : cases) {
    const TDialogWindow got = PlaceDialogWindow(c.owner, work, work);
    EXPECT_EQ(got.FramePos, c.expect.FramePos) << c.what;
    EXPECT_EQ(got.ClientSize, c.expect.ClientSize) << c.what;
    if (c.owner) {  // the dialog's frame, as thick as the owner's, ends where the owner's does
      // Adds the owner's frame height to the dialog's client height, since FramePos is the corner
      // of the frame while ClientSize leaves the frame out.
      const int bottom = got.FramePos.y() + got.ClientSize.height() +
                         (c.owner->Frame.height() - c.owner->Client.height());
      // QRect::bottom() is the last row inside the rectangle, here 1039, so one is added to get
      // the edge at 1040.
      EXPECT_LE(bottom, work.bottom() + 1) << c.what;
    }
  }
}

TEST_F(Popup, OkOnlyMessagesDoNotBlockAndReplaceEachOther) {
  EXPECT_EQ(ShowDialog("T1", "first", mtInformation, {mbOK}), mrOk);
  // A QPointer turns null when its object is destroyed, which lets the test see that the dialog
  // was freed and not merely hidden.
  QPointer<QDialog> first = CurrentInfoDialog();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(first->isModal());
  // The new message closes the one before it, whose deletion is only carried out by the next line.
  EXPECT_EQ(ShowDialog("T2", "second", mtWarning, {}), mrOk);  // empty set: OK only
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first);  // closed and freed
  QPointer<QDialog> second = CurrentInfoDialog();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->windowTitle(), "T2");
  EXPECT_EQ(Captions(second), std::vector<std::string>{"OK"});
  // Escape closes a non-modal message.
  PressEscape(second);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(second);
  EXPECT_EQ(CurrentInfoDialog(), nullptr);
}

TEST_F(Popup, OkButtonClosesTheMessage) {
  ShowInfo("ciao");
  QPointer<QDialog> d = CurrentInfoDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "vek-player");
  // The button is found by its object name, which stays the same in every language, unlike its
  // caption.
  d->findChild<QPushButton*>("btnOK")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(d);
}

TEST_F(Popup, QuestionsBlockAndAnswer) {
  // Rows without a button name press Escape. It gives No for a Yes/No question but Cancel as soon
  // as Cancel is offered, in line with the rule table above.
  struct Case {
    TMsgDlgButtons set;
    std::vector<std::string> captions;
    const char* press;  // object name, or nullptr for Escape
    int result;
  } cases[] = {
      {{mbYes, mbNo}, {"Sì", "No"}, nullptr, mrNo},
      {{mbYes, mbNo}, {"Sì", "No"}, "btnYes", mrYes},
      {{mbYes, mbNo}, {"Sì", "No"}, "btnNo", mrNo},
      {{mbYes, mbNo, mbCancel}, {"Sì", "No", "Annulla"}, nullptr, mrCancel},
      {{mbYes, mbNo, mbCancel}, {"Sì", "No", "Annulla"}, "btnCancel", mrCancel},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    int r = WithModal(
        [&](QDialog* d) {
          // The captions must be read before the answer, because the dialog may be gone once the
          // blocked call has returned.
          seen = Captions(d);
          if (c.press)
            d->findChild<QPushButton*>(c.press)->click();
          else
            PressEscape(d);
        },
        [&] { return ShowDialog("Domanda", "Salvare?", mtConfirmation, c.set); });
    // The result is what the blocked call returned, so this also shows that the button or key
    // really ended the question.
    EXPECT_EQ(r, c.result) << (c.press ? c.press : "Escape");
    EXPECT_EQ(seen, c.captions);
  }
}

TEST_F(Popup, ClosingAQuestionWindowCancels) {
  // Closing the window answers Cancel even though the set has no Cancel button. Escape on the same
  // set answers No, so callers must expect a result outside the buttons they passed.
  int r = WithModal([](QDialog* d) { d->close(); },
                    [] { return ShowDialog("Domanda", "?", mtConfirmation, {mbYes, mbNo}); });
  EXPECT_EQ(r, mrCancel);
}

TEST_F(Popup, CaptionsFollowTheLanguage) {
  // Set before the dialog is shown, as the captions are read from the window that opens
  // afterwards.
  SetUiLanguage(ulEN);
  std::vector<std::string> seen;
  WithModal([&](QDialog* d) { seen = Captions(d); PressEscape(d); },
            [] { return ShowDialog("Q", "?", mtConfirmation, {mbYes, mbNo, mbCancel}); });
  // Yes and Cancel come from the dictionary when it has them; "No" and
  // "OK" are the same in both languages.
  ASSERT_EQ(seen.size(), 3u);
  // Compares with the translation rather than a fixed word, so a change in the dictionary doesn't
  // break the test.
  EXPECT_EQ(seen[0], Tr("Sì"));
  EXPECT_EQ(seen[1], "No");
  EXPECT_EQ(seen[2], Tr("Annulla"));
}

TEST_F(Popup, InputDialogTable) {
  // Cancelling returns false and leaves the caller's string as it was, even though something was
  // typed. An empty text confirmed with OK counts as an answer and does replace the value.
  struct Case {
    bool confirm;
    const char* typed;
    bool result;
    const char* value;
  } cases[] = {
      {true, "Serata anni 80", true, "Serata anni 80"},
      {false, "ignored", false, "iniziale"},
      {true, "", true, ""},
  };
  for (const Case& c : cases) {
    // Goes in as the initial text and comes out as the answer, so it is set again for each row.
    std::string value = "iniziale";
    std::vector<std::string> seen;
    QString caption, label, initial;
    bool result = WithModal(
        [&](QDialog* d) {
          seen = Captions(d);
          caption = d->windowTitle();
          label = d->findChild<QLabel*>("lblDialogTitle")->text();
          auto* edit = d->findChild<QLineEdit*>("edDialogInput");
          initial = edit->text();
          // Typed in the cancelled row too, since the point there is that the edited text is
          // dropped.
          edit->setText(c.typed);
          if (c.confirm)
            d->findChild<QPushButton*>("btnOK")->click();
          else
            PressEscape(d);
        },
        [&] { return InputDialog("Nuova playlist", "Nome della playlist:", value); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(seen, (std::vector<std::string>{"Annulla", "OK"}));
    EXPECT_EQ(caption, "Nuova playlist");
    // The label inside the dialog shows the program's name, while the prompt's first argument is
    // the window title.
    EXPECT_EQ(label, "vek-player");
    EXPECT_EQ(initial, "iniziale");
  }
}

TEST_F(Popup, TextIsPlainAndScrollsWhenLong) {
  // Tags, an entity and a link, each of which would look different if the title or the body were
  // read as rich text.
  const std::string markup = "<b>grassetto</b> &amp; <a href='x'>link</a>";
  std::string longText;
  // 200 lines are far more than a dialog at most 520 px high can show, so the scroll bar must get
  // a range.
  for (int i = 0; i < 200; ++i) longText += "Riga di testo numero " + std::to_string(i) + "\n";
  ShowDialog(markup, markup + "\n" + longText, mtWarning, {mbOK});
  QDialog* d = CurrentInfoDialog();
  ASSERT_TRUE(d);
  // Lets the pending layout and show events run, because the scroll bar's maximum and the width
  // are checked below.
  QApplication::processEvents();
  auto* title = d->findChild<QLabel*>("lblDialogTitle");
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->text().toStdString(), markup);
  auto* body = d->findChild<QPlainTextEdit*>("memDialogText");
  EXPECT_TRUE(body->isReadOnly());
  EXPECT_EQ(body->toPlainText().toStdString().substr(0, markup.size()), markup);
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(d->width(), 380);
}

TEST_F(Popup, DialogsBelongToTheOwnerAndStandBesideIt) {
  auto* owner = new QWidget;
  // A placed and visible owner is needed, since the dialog's position is worked out from the
  // owner's frame and client rectangles.
  owner->setGeometry(20, 30, 300, 400);
  owner->show();
  SetDialogOwner(owner);
  EXPECT_EQ(DialogOwner(), owner);
  ShowInfo("accanto");
  QPointer<QDialog> d = CurrentInfoDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->parentWidget(), owner);
  // With this attribute set, Qt would count the open message among the windows that keep the
  // program running after the main one closes.
  EXPECT_FALSE(d->testAttribute(Qt::WA_QuitOnClose));
  const TDialogWindow expect =
      PlaceDialogWindow(TOwnerWindow{owner->frameGeometry(), owner->geometry()},
                        owner->screen()->availableGeometry(),
                        QGuiApplication::primaryScreen()->availableGeometry());
  EXPECT_EQ(d->geometry().size(), expect.ClientSize);
  // For a top-level window, pos() includes the frame while geometry() doesn't, so the size is
  // compared through one and the position through the other.
  EXPECT_EQ(d->pos(), expect.FramePos);
  // The message goes with the main window.
  delete owner;
  // The message is a child of the owner and is deleted with it at once, without an event loop. The
  // stored owner and current message must go back to null, or later calls would use freed widgets.
  EXPECT_FALSE(d);
  EXPECT_EQ(DialogOwner(), nullptr);
  EXPECT_EQ(CurrentInfoDialog(), nullptr);
}

TEST_F(Popup, OpenMessageDoesNotKeepTheProgramAlive) {
  auto* owner = new QWidget;
  owner->show();
  SetDialogOwner(owner);
  ShowInfo("resto aperto?");
  ASSERT_TRUE(CurrentInfoDialog() && CurrentInfoDialog()->isVisible());
  // The program's event loop ends when the main window closes, although the
  // message is still open.
  bool timedOut = false;
  // Runs once exec() below has started its loop. Closing the window earlier would not end a loop
  // that isn't running yet.
  QTimer::singleShot(0, owner, [owner] { owner->close(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  // If the open message did keep the loop alive, this ends it after 30 seconds and the flag turns
  // the hang into a failed check.
  guard.start(30000);
  QApplication::exec();
  EXPECT_FALSE(timedOut);
  delete owner;
}

TEST_F(Popup, OwnerGoingAwayDuringAQuestionEndsItSafely) {
  auto* owner = new QWidget;
  owner->show();
  SetDialogOwner(owner);
  // Deletes the owner, and with it the child dialog, while ShowDialog is still waiting for the
  // answer, so that call must not touch the dialog on its way out.
  int r = WithModal([owner](QDialog*) { delete owner; },
                    [] { return ShowDialog("Domanda", "?", mtConfirmation, {mbYes, mbNo}); });
  // The exact result is left open; what matters is that a question nobody answered isn't taken for
  // a Yes.
  EXPECT_NE(r, mrYes);
  EXPECT_EQ(DialogOwner(), nullptr);
}

// A message shown while a modal window is up (the options dialog's help, for
// instance) can still be answered: its OK and Escape reach it.
TEST_F(Popup, MessageFromAModalWindowCanBeAnswered) {
  auto* owner = new QWidget;
  owner->resize(400, 300);
  owner->show();
  SetDialogOwner(owner);
  // The same dialog is executed twice, once for each way of answering, so it must survive the end
  // of the first round.
  auto* modal = new QDialog(owner);  // freed with the owner
  for (const bool byEscape : {false, true}) {
    bool answered = false;
    WithModal(
        [&](QDialog* m) {
          // Called while the modal dialog's loop is running, so the message appears on top of a
          // window that blocks input to others.
          ShowInfo("dentro una finestra modale");
          QPointer<QDialog> info = CurrentInfoDialog();
          QWindow* handle = info ? info->windowHandle() : nullptr;
          // Input sent before the window is exposed could be lost, so the test waits for that
          // first. Without a handle the flag stays false and the check after the loop fails.
          if (handle && vektest::WaitUntil([&] { return handle->isExposed(); })) {
            // Input as the window system delivers it, which a modal window may block.
            if (byEscape) {
              QTest::keyPress(handle, Qt::Key_Escape);  // the window goes with the press
            } else if (auto* ok = info->findChild<QPushButton*>("btnOK")) {
              // The event goes to the native window and not to the button, so the button's centre
              // is converted to the coordinates of the message window.
              QTest::mouseClick(handle, Qt::LeftButton, {}, ok->mapTo(info, ok->rect().center()));
            }
            answered = vektest::WaitUntil([&] { return !info || !info->isVisible(); });
          }
          // Ends the modal loop in every case, answered or not; otherwise exec() would not return
          // and the test would hang.
          m->done(0);
        },
        [&] { return modal->exec(); });
    EXPECT_TRUE(answered) << (byEscape ? "Escape" : "OK");
  }
  delete owner;
}
