// Input: the focus, the mouse capture, hover and leave tracking, the cursor
// of a window and of the program, the window under a point and the state of
// keys and buttons.
#include "platform/ui/Window.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QTimer>

#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

Qt::CursorShape ShapeOf(StandardCursor shape) {
  switch (shape) {
    case StandardCursor::Arrow:
      return Qt::ArrowCursor;
    case StandardCursor::No:
      return Qt::ForbiddenCursor;
    case StandardCursor::Hand:
      return Qt::PointingHandCursor;
    case StandardCursor::Wait:
      return Qt::WaitCursor;
    case StandardCursor::SizeAll:
      return Qt::SizeAllCursor;
    case StandardCursor::IBeam:
      return Qt::IBeamCursor;
    case StandardCursor::Cross:
      return Qt::CrossCursor;
  }
  return Qt::ArrowCursor;
}

// Holds the last cursor given to SetCursor; a window's own cursor is kept apart in its
// input.cursor.
Cursor g_currentCursor;

}  // namespace

QCursor ToQCursor(const Cursor& cursor);

QCursor ToQCursor(const Cursor& cursor) {
  if (cursor.IsStandard()) return QCursor(ShapeOf(cursor.Shape()));
  return QCursor(QPixmap::fromImage(BitmapImage(cursor.Picture())), cursor.HotSpot().x, cursor.HotSpot().y);
}

void Window::Impl::ApplyCursor() {
  // Without a client widget the choice just stays in input.cursor.
  if (client) client->setCursor(ToQCursor(input.cursor));
}

Window* Window::GetCaptureWindowRaw() { return WindowOfWidget(QWidget::mouseGrabber()); }

Window* Window::SetFocus() {
  // Read before the focus moves, because the caller gets the previous focus window, or null if
  // there was none.
  Window* old = GetFocus();
  if (impl_->client) impl_->client->setFocus(Qt::OtherFocusReason);
  return old;
}

Window* Window::GetFocus() { return WindowOfWidget(QApplication::focusWidget()); }

Window* Window::SetCapture() {
  Window* old = GetCapture();
  if (impl_->client) impl_->client->grabMouse();
  return old;
}

// Releases whichever widget holds the mouse; the caller need not know which window that is.
void Window::ReleaseCapture() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

Window* Window::GetCapture() { return GetCaptureWindowRaw(); }

// Adds to or cancels the hover and leave requests in trackFlags. It fails only when the window has
// no widget.
bool Window::TrackMouseEvent(DWORD flags, unsigned hoverMs) {
  Impl& d = *impl_;
  if (!d.widget) return false;
  if (flags & TME_CANCEL) {
    // A running hover timer is left alone here; its callback finds TME_HOVER cleared and returns
    // without sending anything.
    d.input.trackFlags &= ~flags;
    return true;
  }
  d.input.trackFlags |= flags & (TME_HOVER | TME_LEAVE);
  d.input.hoverMs = hoverMs;
  if ((flags & TME_HOVER) && d.input.hoverTimer == nullptr) {
    d.input.hoverTimer = new QTimer(d.widget);
    d.input.hoverTimer->setSingleShot(true);
    // The callback keeps the handle instead of this, and looks the window up again when the timer
    // fires, so a handle that no longer finds a window ends it quietly.
    const HWND handle = d.handle;
    QObject::connect(d.input.hoverTimer, &QTimer::timeout, [handle] {
      Window* window = FromHandle(handle);
      if (window == nullptr || !(window->impl().input.trackFlags & TME_HOVER)) return;
      // Cleared before the dispatch, so one request gives one WM_MOUSEHOVER and the handler can
      // ask for the next one itself.
      window->impl().input.trackFlags &= ~TME_HOVER;
      const Point p = window->impl().input.lastMouse;
      window->impl().Dispatch(WM_MOUSEHOVER, 0, MAKELPARAM(p.x, p.y), nullptr, nullptr);
    });
  }
  // Starting a timer that already runs restarts its wait, so a repeated request postpones the
  // hover. A time of 0 becomes 1 ms.
  if ((flags & TME_HOVER) && d.input.hoverTimer)
    d.input.hoverTimer->start(static_cast<int>(hoverMs == 0 ? 1 : hoverMs));
  return true;
}

void Window::SetWindowCursor(const Cursor& cursor) {
  impl_->input.cursor = cursor;
  impl_->ApplyCursor();
}

const Cursor& Window::GetWindowCursor() const { return impl_->input.cursor; }

Window* WindowFromPoint(Point screenPoint) {
  QWidget* w = QApplication::widgetAt(ToQPoint(screenPoint));
  if (w == nullptr) {
    // Platforms without a window stack of their own: the topmost visible
    // top-level window that holds the point.
    const auto tops = QApplication::topLevelWidgets();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
      QWidget* top = *it;
      if (!top->isVisible() || !top->frameGeometry().contains(ToQPoint(screenPoint))) continue;
      // childAt wants coordinates local to the top-level widget, hence the mapping. It gives null
      // over bare background, and then the top-level widget itself is taken.
      QWidget* child = top->childAt(top->mapFromGlobal(ToQPoint(screenPoint)));
      w = child ? child : top;
      break;
    }
  }
  return WindowOfWidget(w);
}

Point GetCursorPos() { return LastCursorPos(); }

void SetCursorPos(Point screenPoint) {
  // The stored position is what GetCursorPos returns, so it is updated along with the real
  // pointer.
  SetLastCursorPos(screenPoint);
  QCursor::setPos(ToQPoint(screenPoint));
}

// Shows the cursor on the capturing window if there is one, otherwise on the window under the
// pointer. The target's input.cursor is not changed, so a later ApplyCursor on that window puts
// its own cursor back.
void SetCursor(const Cursor& cursor) {
  g_currentCursor = cursor;
  Window* target = Window::GetCapture();
  if (target == nullptr) target = WindowFromPoint(GetCursorPos());
  if (target != nullptr && target->impl().client) target->impl().client->setCursor(ToQCursor(cursor));
}

const Cursor& CurrentCursor() { return g_currentCursor; }

// Reports only whether a key or button is down, as the high bit 0x8000, which makes the short
// negative. The low toggle bit is never set, and a key not listed in the switch reads as up.
short GetKeyState(int virtualKey) {
  const Qt::MouseButtons buttons = QGuiApplication::mouseButtons();
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  bool down = false;
  switch (virtualKey) {
    case 0x01:
      down = buttons & Qt::LeftButton;
      break;
    case 0x02:
      down = buttons & Qt::RightButton;
      break;
    case 0x04:
      down = buttons & Qt::MiddleButton;
      break;
    case VK_SHIFT:
      down = mods & Qt::ShiftModifier;
      break;
    case VK_CONTROL:
      down = mods & Qt::ControlModifier;
      break;
    case VK_MENU:
      down = mods & Qt::AltModifier;
      break;
    default:
      break;
  }
  return down ? static_cast<short>(0x8000) : 0;
}

short GetAsyncKeyState(int virtualKey) { return GetKeyState(virtualKey); }

}  // namespace ui
