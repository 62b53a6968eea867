#pragma once
// The dialogs that wait for the operator, kept above every other window of
// the program. A window manager stacks the windows one window owns as equals,
// so a pop-up that an alarm shows or raises would come up over a dialog that
// shares its owner, and a click on it would take the keyboard to a window the
// dialog blocks. Every top-level window the framework shows or raises while a
// dialog waits therefore comes up beneath it without being made active, and a
// window the dialog blocks that becomes active anyway (a click on it) hands
// the keyboard back to the dialog. User-interface thread only.
#include <QWidget>
#include <vector>

class QWindow;

namespace ui {

// The modal windows that wait now, the outermost first: the framework's
// dialogs in their runs (scripted ones too), then the modal box or file
// dialog that Qt runs over them, when there is one. Only shown windows.
std::vector<QWidget*> WaitingModalWindows();

// Whether the top-level widget `top` is to stay beneath the waiting dialogs:
// a dialog waits, and `top` is none of them, belongs to none of them (a
// window one of them opened), and is no menu or tip.
bool BeneathWaitingDialogs(const QWidget& top);

// Raises the waiting dialogs (the outermost first, so the innermost ends on
// top) where the platform stacks windows; nothing while none waits.
void RaiseWaitingDialogs();

// Raises the waiting dialogs and makes the innermost active when it is
// shown and not minimised.
void ActivateWaitingDialog();

// Called when `activated` became the active window: when a modal run waits
// and blocks it, the keyboard goes back to the dialog (on the next turn of
// the event loop, as the window system's activation is finished by then).
void HandBackFromBlockedWindow(QWindow* activated);

// Keeps a shown top-level widget from being made active by its show for
// its life, and gives it back its own setting afterwards.
class QuietShow {
 public:
  explicit QuietShow(QWidget* top);
  ~QuietShow();
  QuietShow(const QuietShow&) = delete;
  QuietShow& operator=(const QuietShow&) = delete;

 private:
  QWidget* top_;
  bool had_ = false;
};

}  // namespace ui
