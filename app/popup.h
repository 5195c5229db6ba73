// The program's own message dialogs: a narrow, tall dark panel beside the
// main window. A message with only OK does not block (one at a time: a new
// one closes the previous); questions and the text prompt are modal and
// answer the pressed button's result. Callers translate title and text.
#pragma once
#include <QRect>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace vek {

// What the message is; every kind looks the same.
enum TMsgDlgType { mtWarning = 0, mtInformation = 2, mtConfirmation = 3 };

enum TMsgDlgBtn { mbYes = 0, mbNo = 1, mbOK = 2, mbCancel = 3 };

// A set of buttons.
class TMsgDlgButtons {
 public:
  TMsgDlgButtons() = default;
  TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons) bits_ |= 1u << b;
  }
  bool Has(TMsgDlgBtn b) const { return bits_ & (1u << b); }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TMsgDlgButtons&) const = default;

 private:
  unsigned bits_ = 0;
};

// Modal results.
enum : int { mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// The main window, recorded as the first step of its creation: the parent of
// every dialog (so no message outlives it) and the window they stand beside.
void SetDialogOwner(QWidget* owner);
QWidget* DialogOwner();

// The pressed button's result for a modal dialog; OK (1) at once for an
// OK-only (or empty) set, whose dialog stays open without blocking.
int ShowDialog(const std::string& title, const std::string& text, TMsgDlgType kind,
               TMsgDlgButtons buttons);
// ShowDialog titled "vek-player", information, OK only.
void ShowInfo(const std::string& text);
// Modal prompt with OK and Cancel; true and value := the edited text on OK,
// false with value unchanged otherwise.
bool InputDialog(const std::string& title, const std::string& prompt, std::string& value);

// The non-modal OK-only dialog that is open, or null.
QDialog* CurrentInfoDialog();

// Pure rules of the dialog, shared with the tests.
// Buttons of the set from left to right (fixed order Yes, No, Cancel, OK).
std::vector<TMsgDlgBtn> DialogButtonOrder(TMsgDlgButtons buttons);
// Escape: Cancel when present, else No when present, else OK.
int EscapeResult(TMsgDlgButtons buttons);
// Geometry (screen pixels) beside a visible owner (ownerBounds and the work
// area of the owner's monitor), else centred on the primary work area. The
// rectangles are whole windows, frames included, as the user sees them.
QRect PlaceDialog(std::optional<QRect> ownerBounds, QRect ownerWorkArea, QRect primaryWorkArea);

// The owner as the window system shows it: its frame rectangle and, inside
// it, its client area.
struct TOwnerWindow {
  QRect Frame;
  QRect Client;
};
// Where the dialog window goes: the position of its frame and the size of
// its client area. The frame is placed by PlaceDialog; the dialog's
// decorations are taken to be as thick as the owner's, so that the whole
// dialog, title bar included, keeps to the owner's height and the work area.
struct TDialogWindow {
  QPoint FramePos;
  QSize ClientSize;
  bool operator==(const TDialogWindow&) const = default;
};
TDialogWindow PlaceDialogWindow(std::optional<TOwnerWindow> owner, QRect ownerWorkArea,
                                QRect primaryWorkArea);

// Shows the audio-output warning of common/audioout through ShowDialog
// (warning, OK only). The main window installs it once at creation.
void InstallAudioOutputWarningDialog();

}  // namespace vek
