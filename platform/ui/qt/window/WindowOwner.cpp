#include "platform/ui/qt/WindowOwner.h"

#include <QApplication>
#include <QWindow>

#include "platform/ui/Application.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// `widget`'s top-level window when it is shown and is not `self`.
QWidget* ShownWindow(QWidget* widget, const QWidget* self) {
  if (widget == nullptr) return nullptr;
  QWidget* top = widget->window();
  return top != self && top->isVisible() ? top : nullptr;
}

// Reaches QWidget::create, which makes the widget's window and nothing else.
struct MadeWindow : QWidget {
  using QWidget::create;
};

}  // namespace

QWidget* OwnerWindowWidget(Window* parent, const QWidget* self) {
  if (parent != nullptr && parent->IsWindow()) return parent->impl().widget->window();
  if (QWidget* modal = ShownWindow(QApplication::activeModalWidget(), self)) return modal;
  if (QWidget* active = ShownWindow(QApplication::activeWindow(), self)) return active;
  Window* main = Application::GetMainWindow();
  return main != nullptr && main->IsWindow() ? ShownWindow(main->impl().widget, self) : nullptr;
}

Qt::WindowFlags OwnedWindowFunctions(DWORD style) {
  Qt::WindowFlags functions = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MAXIMIZEBOX) functions |= Qt::WindowMaximizeButtonHint;
  return functions;
}

void TieToOwner(QWidget& window, QWidget* owner, DWORD style) {
  if (!window.isWindow() || owner == nullptr) return;
  QWidget* ownerWindow = owner->window();
  if (ownerWindow == &window) return;
  const Qt::WindowFlags flags = window.windowFlags();
  if ((flags & Qt::WindowType_Mask) == Qt::Window) {
    // The buttons a plain window was given go: only the owned window's stay.
    const Qt::WindowFlags kept =
        flags & ~(Qt::WindowType_Mask | Qt::WindowMinMaxButtonsHint | Qt::WindowFullscreenButtonHint |
                  Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    const Qt::WindowFlags functions =
        (flags & Qt::FramelessWindowHint) ? Qt::WindowFlags() : OwnedWindowFunctions(style);
    window.setWindowFlags(kept | Qt::Dialog | functions);
  }
  // Its window is made here, before it shows, so that the tie has a window
  // to go on (a widget parent ties it when it is made). Made, not asked for
  // its id: asking marks it native, and Qt then makes every child of the
  // widget parent a native window of its own.
  // An owner that has not been shown yet (a window its own creation makes)
  // gets its window made too.
  if (ownerWindow->windowHandle() == nullptr) (ownerWindow->*(&MadeWindow::create))(0, true, true);
  QWindow* ownerHandle = ownerWindow->windowHandle();
  if (ownerHandle == nullptr) return;
  (window.*(&MadeWindow::create))(0, true, true);
  if (QWindow* handle = window.windowHandle()) handle->setTransientParent(ownerHandle);
}

void MakeModal(QWidget& window) {
  const QWindow* handle = window.windowHandle();
  const bool owned = window.parentWidget() != nullptr || (handle != nullptr && handle->transientParent() != nullptr);
  window.setWindowModality(owned ? Qt::WindowModal : Qt::ApplicationModal);
}

}  // namespace ui
