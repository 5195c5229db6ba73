/*
 * Builds the program's message, question and input windows and runs them. BuildDialog assembles
 * the window from the button set and from DialogGeometry, which places it beside the owner widget.
 * ShowDialog then takes one of two paths: a set of OK alone is shown without blocking and frees
 * itself on closing, while any other set runs modally through RunModal and returns the chosen
 * result. InputDialog takes the modal path with an edit line added. The owner and the current OK
 * message are shared through QPointers, so they turn null when the widget is destroyed; without an
 * owner, windows are centred on the primary screen.
 */
#include "app/popup.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/audioout.h"
#include "common/i18n.h"
#include "common/qt/colour.h"

namespace vek {

namespace {

constexpr uint32_t kBackground = 0x3C231B;
constexpr uint32_t kText = 0xF9F2F0;
constexpr uint32_t kTitle = 0x00D7FF;
constexpr int kDialogWidth = 380;

QPointer<QWidget> g_owner;
QPointer<QDialog> g_currentInfo;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One row per button kind: Result is what a modal run returns for it, Default marks the button
// that Enter presses.
struct TButtonKind {
  TMsgDlgBtn Kind;
  const char* Name;
  int Result;
  bool Default;
};

QString ButtonCaption(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: return Q(Tr("Sì"));
    case mbNo: return Q(Tr("No"));
    case mbOK: return QStringLiteral("OK");
    case mbCancel: return Q(Tr("Annulla"));
  }
  return {};
}

const TButtonKind kButtons[] = {
    {mbYes, "btnYes", mrYes, true},
    {mbNo, "btnNo", mrNo, false},
    {mbOK, "btnOK", mrOk, true},
    {mbCancel, "btnCancel", mrCancel, false},
};

// Every kind passed in must have a row in kButtons, because the search result is dereferenced
// without a test for the end.
const TButtonKind& KindOf(TMsgDlgBtn b) {
  return *std::find_if(std::begin(kButtons), std::end(kButtons),
                       [b](const TButtonKind& k) { return k.Kind == b; });
}

// The dialog window: Escape ends a modal run with the set's Escape result
// and closes a non-modal one; the window's close button cancels (2).
class TPopupDialog : public QDialog {
 public:
  TPopupDialog(QWidget* parent, int escapeResult) : QDialog(parent), escapeResult_(escapeResult) {}

  // Nobody waits for a result from a non-modal message, so there the result is dropped and the
  // window only closes.
  void ButtonClicked(int result) {
    if (isModal())
      done(result);
    else
      close();
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Escape must be caught before QDialog sees it: the base class would call reject(), and a
    // Yes/No question would then return mrCancel instead of mrNo.
    if (e->key() == Qt::Key_Escape) {
      e->accept();
      if (isModal())
        done(escapeResult_);
      else
        close();
      return;
    }
    QDialog::keyPressEvent(e);
  }
  void closeEvent(QCloseEvent* e) override {
    // The close button gives mrCancel even when the set has no Cancel, so callers asking Yes/No
    // must expect a third result.
    if (isModal())
      QDialog::closeEvent(e);  // reject(): the cancel result
    else
      e->accept();
  }
  void reject() override {
    if (isModal()) done(mrCancel);
  }

 private:
  int escapeResult_;
};

// A hidden owner counts as none, and 1024x768 stands in when the system reports no screen.
TDialogWindow DialogGeometry() {
  QWidget* owner = g_owner.data();
  QScreen* primary = QGuiApplication::primaryScreen();
  QRect primaryWork = primary ? primary->availableGeometry() : QRect(0, 0, 1024, 768);
  if (owner && owner->isVisible()) {
    QScreen* screen = owner->screen();
    QRect work = screen ? screen->availableGeometry() : primaryWork;
    // geometry() is the client area only; the placement is about whole windows.
    return PlaceDialogWindow(TOwnerWindow{owner->frameGeometry(), owner->geometry()}, work,
                             primaryWork);
  }
  return PlaceDialogWindow(std::nullopt, primaryWork, primaryWork);
}

// Edit belongs to Window through Qt's parent link and dies with it; it stays null when no input
// line was asked for.
struct TBuiltDialog {
  std::unique_ptr<TPopupDialog> Window;
  QLineEdit* Edit = nullptr;
};

TBuiltDialog BuildDialog(const std::string& title, const std::string& text, TMsgDlgButtons buttons,
                         bool withInput, const std::string& inputText) {
  TBuiltDialog built;
  // Parented to the main window: closing it never leaves a message behind
  // that keeps the program running. A message that does not block, shown
  // while a modal window is up, belongs to that window instead: the modal
  // window would otherwise hold back its OK and Escape until it closes.
  QWidget* parent = g_owner.data();
  if (buttons == TMsgDlgButtons{mbOK})
    if (QWidget* modal = QApplication::activeModalWidget()) parent = modal;
  auto* dlg = new TPopupDialog(parent, EscapeResult(buttons));
  built.Window.reset(dlg);
  dlg->setObjectName("dlgPopup");
  // Closing this window must not count as closing the program's last one.
  dlg->setAttribute(Qt::WA_QuitOnClose, false);
  dlg->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                      Qt::MSWindowsFixedSizeDialogHint);
  dlg->setWindowTitle(Q(title));
  QPalette pal = dlg->palette();
  pal.setColor(QPalette::Window, BgrColor(kBackground));
  pal.setColor(QPalette::WindowText, BgrColor(kText));
  pal.setColor(QPalette::Base, BgrColor(kBackground));
  pal.setColor(QPalette::Text, BgrColor(kText));
  dlg->setPalette(pal);
  dlg->setAutoFillBackground(true);
  // Placement follows the registered owner even when the parent chosen above is another modal
  // window.
  const TDialogWindow geo = DialogGeometry();
  dlg->setFixedSize(geo.ClientSize);
  dlg->move(geo.FramePos);  // a window's position is that of its frame

  auto* layout = new QVBoxLayout(dlg);
  layout->setContentsMargins(12, 12, 12, 0);
  layout->setSpacing(12);

  auto* titleLabel = new QLabel(dlg);
  titleLabel->setObjectName("lblDialogTitle");
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setWordWrap(true);
  titleLabel->setText(Q(title));
  QFont tf = titleLabel->font();
  tf.setBold(true);
  // The size is raised to at least 12 points (9 becomes 12, 14 stays). A font set in pixels
  // reports -1 and is left alone.
  if (tf.pointSizeF() > 0) tf.setPointSizeF(std::max(tf.pointSizeF(), 12.0));
  titleLabel->setFont(tf);
  QPalette tp = titleLabel->palette();
  tp.setColor(QPalette::WindowText, BgrColor(kTitle));
  titleLabel->setPalette(tp);
  layout->addWidget(titleLabel);

  auto* body = new QPlainTextEdit(dlg);
  body->setObjectName("memDialogText");
  body->setReadOnly(true);
  body->setFrameShape(QFrame::NoFrame);
  body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->setFocusPolicy(Qt::ClickFocus);  // Tab skips it
  body->setPalette(pal);
  body->setPlainText(Q(text));
  if (withInput) {
    body->setFixedHeight(80);
    layout->addWidget(body);
    built.Edit = new QLineEdit(dlg);
    built.Edit->setObjectName("edDialogInput");
    QPalette ep = built.Edit->palette();
    ep.setColor(QPalette::Text, Qt::black);
    ep.setColor(QPalette::Base, Qt::white);
    built.Edit->setPalette(ep);
    built.Edit->setText(Q(inputText));
    layout->addWidget(built.Edit);
    layout->addStretch(1);
  } else {
    layout->addWidget(body, 1);
  }

  // The strip of buttons, right-aligned in the fixed order.
  auto* strip = new QWidget(dlg);
  strip->setObjectName("pnlDialogButtons");
  strip->setFixedHeight(52);
  auto* row = new QHBoxLayout(strip);
  // The top margin is 10, so 10 + 30 + 12 fills the strip's 52. The right margin of 4 adds to the
  // layout's 12, leaving the last button 16 from the window's edge.
  row->setContentsMargins(0, 52 - 12 - 30, 16 - 12, 12);
  row->setSpacing(8);
  row->addStretch(1);
  for (TMsgDlgBtn b : DialogButtonOrder(buttons)) {
    const TButtonKind& k = KindOf(b);
    auto* btn = new QPushButton(ButtonCaption(b), strip);
    btn->setObjectName(k.Name);
    btn->setFixedSize(84, 30);
    QPalette bp = btn->palette();
    bp.setColor(QPalette::ButtonText, Qt::black);
    btn->setPalette(bp);
    // Otherwise a focused button would take over Enter from the default one.
    btn->setAutoDefault(false);
    btn->setDefault(k.Default);
    const int result = k.Result;
    QObject::connect(btn, &QPushButton::clicked, dlg, [dlg, result] { dlg->ButtonClicked(result); });
    row->addWidget(btn);
  }
  layout->addWidget(strip);
  return built;
}

// Runs the dialog modally. It is freed afterwards, also on an exception,
// unless its owner went away meanwhile and took it along.
int RunModal(std::unique_ptr<TPopupDialog>& window) {
  QPointer<TPopupDialog> alive = window.get();
  // If the owner deleted the window during exec, the unique_ptr would delete it a second time; the
  // destructor lets go of the pointer first, on an exception too.
  struct TRelease {
    std::unique_ptr<TPopupDialog>& w;
    QPointer<TPopupDialog>& alive;
    ~TRelease() {
      if (!alive) (void)w.release();
    }
  } release{window, alive};
  return window->exec();
}

}  // namespace

void SetDialogOwner(QWidget* owner) { g_owner = owner; }
QWidget* DialogOwner() { return g_owner.data(); }
QDialog* CurrentInfoDialog() { return g_currentInfo.data(); }

// The order is fixed whatever the caller wrote: {mbOK, mbCancel} gives Cancel, then OK at the far
// right.
std::vector<TMsgDlgBtn> DialogButtonOrder(TMsgDlgButtons buttons) {
  std::vector<TMsgDlgBtn> out;
  for (TMsgDlgBtn b : {mbYes, mbNo, mbCancel, mbOK})
    if (buttons.Has(b)) out.push_back(b);
  return out;
}

// Escape picks the least committing answer on offer: Yes/No gives mrNo, Yes/No/Cancel gives
// mrCancel, OK alone gives mrOk.
int EscapeResult(TMsgDlgButtons buttons) {
  if (buttons.Has(mbCancel)) return mrCancel;
  if (buttons.Has(mbNo)) return mrNo;
  return mrOk;
}

QRect PlaceDialog(std::optional<QRect> owner, QRect work, QRect primary) {
  if (owner) {
    // As tall as the owner, but at least 280 and never more than the work area; the top is then
    // shifted up if the bottom would stick out.
    int height = std::min(std::max(owner->height(), 280), work.height());
    int workBottom = work.y() + work.height();
    int top = std::max(std::min(owner->y(), workBottom - height), work.y());
    int workRight = work.x() + work.width();
    int left = owner->x() + owner->width() + 8;
    // In a work area 1920 wide, an owner at x 700 and 1200 wide leaves 12 on its right, so the
    // dialog goes left, to 700 - 380 - 8 = 312. With the owner at 200 and 1700 wide neither side
    // fits, and it overlaps at 1920 - 380 = 1540.
    if (workRight - left < kDialogWidth) {
      left = owner->x() - kDialogWidth - 8;
      if (left < work.x()) left = std::max(work.x(), workRight - kDialogWidth);
    }
    return QRect(left, top, kDialogWidth, height);
  }
  int height = std::min(520, primary.height());
  return QRect(primary.x() + (primary.width() - kDialogWidth) / 2,
               primary.y() + (primary.height() - height) / 2, kDialogWidth, height);
}

TDialogWindow PlaceDialogWindow(std::optional<TOwnerWindow> owner, QRect work, QRect primary) {
  if (!owner) {
    const QRect r = PlaceDialog(std::nullopt, work, primary);
    return {r.topLeft(), r.size()};
  }
  const QRect outer = PlaceDialog(owner->Frame, work, primary);
  // The dialog's own frame is unknown before it is shown, so the owner's serves as the measure: a
  // frame of 816x639 around a client of 800x600 takes 16 and 39 off the dialog's size.
  const int decoWidth = std::max(0, owner->Frame.width() - owner->Client.width());
  const int decoHeight = std::max(0, owner->Frame.height() - owner->Client.height());
  return {outer.topLeft(), QSize(std::max(1, outer.width() - decoWidth),
                                 std::max(1, outer.height() - decoHeight))};
}

int ShowDialog(const std::string& title, const std::string& text, TMsgDlgType /*kind*/,
               TMsgDlgButtons buttons) {
  if (buttons.Empty()) buttons = {mbOK};
  TBuiltDialog built = BuildDialog(title, text, buttons, false, "");
  if (buttons == TMsgDlgButtons{mbOK}) {
    // Only one OK message stays open; a new one replaces the last.
    if (g_currentInfo) g_currentInfo->close();
    // From here the window owns itself: WA_DeleteOnClose or its parent frees it. mrOk is returned
    // at once, before the user has answered.
    QDialog* dlg = built.Window.release();
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    g_currentInfo = dlg;  // cleared by QPointer when the window is freed
    dlg->show();
    return mrOk;
  }
  return RunModal(built.Window);
}

void ShowInfo(const std::string& text) { ShowDialog("vek-player", text, mtInformation, {mbOK}); }

// The prompt fills the text area and title only the title bar. value changes only when OK is
// pressed, and an empty entry still counts as success.
bool InputDialog(const std::string& title, const std::string& prompt, std::string& value) {
  TBuiltDialog built = BuildDialog("vek-player", prompt, {mbOK, mbCancel}, true, value);
  built.Window->setWindowTitle(Q(title));
  built.Edit->setFocus();
  // The window outlives RunModal, so the text can still be read, unless the owner was destroyed
  // and took the edit line with it.
  QPointer<QLineEdit> edit = built.Edit;
  if (RunModal(built.Window) != mrOk || !edit) return false;
  value = edit->text().toStdString();
  return true;
}

void InstallAudioOutputWarningDialog() {
  SetAudioOutputWarningHandler([](const std::string& title, const std::string& text) {
    // OK alone keeps the warning from blocking the code that reports it.
    ShowDialog(title, text, mtWarning, {mbOK});
  });
}

}  // namespace vek
