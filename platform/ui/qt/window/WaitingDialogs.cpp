#include "platform/ui/qt/WaitingDialogs.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "platform/ui/Dialog.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

bool Shown(const QWidget* top) { return top != nullptr && top->isWindow() && top->isVisible(); }

// Whether the top-level widget `top` is `owner` or belongs to it: made by it
// or one of its windows, or transient for it or for one of its windows.
bool IsOrBelongsTo(const QWidget& top, const QWidget& owner) {
  if (&top == &owner) return true;
  for (const QWidget* parent = top.parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
    if (parent->window() == &owner) return true;
  }
  const QWindow* ownerHandle = owner.windowHandle();
  const QWindow* handle = top.windowHandle();
  return ownerHandle != nullptr && handle != nullptr && ownerHandle->isAncestorOf(handle, QWindow::IncludeTransients);
}

// The window a modal window is modal to, null for one modal to the program.
const QWidget* ModalOwner(const QWidget& modal) {
  if (modal.windowModality() != Qt::WindowModal) return nullptr;
  if (const QWidget* parent = modal.parentWidget()) return parent->window();
  const QWindow* handle = modal.windowHandle();
  const QWindow* owner = handle != nullptr ? handle->transientParent() : nullptr;
  if (owner == nullptr) return nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowHandle() == owner) return top;
  }
  return nullptr;
}

// Whether the modal window `modal` keeps input from the top-level `top`, as
// Qt blocks it: every other window for one modal to the program, the
// windows of its owner for one modal to its owner.
bool BlockedBy(const QWidget& top, const QWidget& modal) {
  // A menu (the tray icon's among them) or a tip is never handed back.
  if (top.windowType() == Qt::Popup || top.windowType() == Qt::ToolTip) return false;
  if (IsOrBelongsTo(top, modal)) return false;
  if (modal.windowModality() == Qt::ApplicationModal) return true;
  const QWidget* owner = ModalOwner(modal);
  return owner != nullptr && IsOrBelongsTo(top, *owner);
}

QWidget* TopLevelOf(const QWindow* window) {
  if (window == nullptr) return nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowHandle() == window) return top;
  }
  return nullptr;
}

}  // namespace

std::vector<QWidget*> WaitingModalWindows() {
  std::vector<QWidget*> waiting;
  std::vector<Dialog*> runs = ModalDialogRuns();
  for (Dialog* dialog : runs) {
    QWidget* top = dialog->impl().widget ? dialog->impl().widget->window() : nullptr;
    if (Shown(top) && std::find(waiting.begin(), waiting.end(), top) == waiting.end()) waiting.push_back(top);
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (Shown(modal) && std::find(waiting.begin(), waiting.end(), modal) == waiting.end()) waiting.push_back(modal);
  return waiting;
}

bool BeneathWaitingDialogs(const QWidget& top) {
  if (!top.isWindow()) return false;
  const Qt::WindowType type = top.windowType();
  if (type == Qt::Popup || type == Qt::ToolTip) return false;
  const std::vector<QWidget*> waiting = WaitingModalWindows();
  if (waiting.empty()) return false;
  return std::none_of(waiting.begin(), waiting.end(),
                      [&top](const QWidget* dialog) { return IsOrBelongsTo(top, *dialog); });
}

void RaiseWaitingDialogs() {
  if (!OnScreenPlatform()) return;
  for (QWidget* dialog : WaitingModalWindows()) {
    if (!dialog->isMinimized()) dialog->raise();
  }
}

void ActivateWaitingDialog() {
  const std::vector<QWidget*> waiting = WaitingModalWindows();
  if (waiting.empty()) return;
  RaiseWaitingDialogs();
  QWidget* innermost = waiting.back();
  if (!innermost->isMinimized()) innermost->activateWindow();
}

void HandBackFromBlockedWindow(QWindow* activated) {
  QWidget* modal = QApplication::activeModalWidget();
  QWidget* top = TopLevelOf(activated);
  if (!Shown(modal) || top == nullptr || !BlockedBy(*top, *modal)) return;
  QPointer<QWidget> dialog(modal);
  QTimer::singleShot(0, modal, [dialog] {
    // Only while the same dialog still waits, and the keyboard is still away from it.
    if (!dialog || QApplication::activeModalWidget() != dialog.data() || !dialog->isVisible()) return;
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && IsOrBelongsTo(*active, *dialog)) return;
    ActivateWaitingDialog();
  });
}

QuietShow::QuietShow(QWidget* top) : top_(top) {
  if (top_ == nullptr) return;
  had_ = top_->testAttribute(Qt::WA_ShowWithoutActivating);
  top_->setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (QWindow* handle = top_->windowHandle()) handle->setProperty("_q_showWithoutActivating", true);
}

QuietShow::~QuietShow() {
  if (top_ == nullptr || had_) return;
  top_->setAttribute(Qt::WA_ShowWithoutActivating, false);
  if (QWindow* handle = top_->windowHandle()) handle->setProperty("_q_showWithoutActivating", false);
}

}  // namespace ui
