// Qt events on a window's widget (or on its viewport) become the system's
// messages: painting, the mouse and the wheel, keys, focus, size, move,
// showing and closing. Events with no message go to the widget's own
// handling.
#include "platform/ui/Window.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/ToolWindows.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {

// Turns one Qt event into a message and returns whether it was handled. `base` runs the widget's
// own handling. Messages that can replace that handling receive the event and `base` through
// Dispatch; notifications such as focus, size and move run `base` first and pass null for both.
bool Window::Impl::HandleEvent(QWidget* receiver, QEvent* event, std::function<bool(QEvent*)>& base) {
  const QEvent::Type type = event->type();
  const bool scrollKind = kind == WidgetKind::ListView || kind == WidgetKind::TreeView ||
                          kind == WidgetKind::ScrollView || kind == WidgetKind::ListBox;
  const bool onClient = receiver == client.data();
  // A handler may delete the window, and this Impl with it. Wherever members are read after such a
  // call, this is checked first.
  std::weak_ptr<char> alive = self->alive_;
  switch (type) {
    case QEvent::Paint: {
      if (!onClient) return base(event);
      // Reported as handled, so neither WM_PAINT nor the widget's own painting runs while redraw
      // is off.
      if (paint.redrawSuppressed) return true;
      paint.inPaint = true;
      Dispatch(WM_PAINT, 0, 0, event, &base);
      if (alive.expired()) return true;
      paint.inPaint = false;
      if (!paint.overlay.isNull() || !paint.layeredPicture.isNull()) {
        QPainter painter(client);
        if (!paint.layeredPicture.isNull()) {
          // Source mode replaces the pixels, alpha included, instead of blending over what
          // WM_PAINT drew. The overlay is then blended on top.
          painter.setCompositionMode(QPainter::CompositionMode_Source);
          painter.drawImage(0, 0, paint.layeredPicture);
          painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        if (!paint.overlay.isNull()) painter.drawImage(0, 0, paint.overlay);
        // The overlay lasts for one paint, while the layered picture stays for the next.
        paint.overlay = QImage();
      }
      if ((style & WS_BORDER) && kind == WidgetKind::Generic) {
        QPainter painter(client);
        painter.setPen(Qt::black);
        // A one-pixel outline reaches one pixel past the rectangle's width and height. For a 100
        // by 20 client the rectangle is 99 by 19, which puts the right and bottom lines on pixels
        // 99 and 19, still inside.
        painter.drawRect(client->rect().adjusted(0, 0, -1, -1));
      }
      return true;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      // In the scrolling kinds only the viewport's mouse events become messages; those on the
      // surrounding frame stay with Qt.
      if (scrollKind && !onClient) return base(event);
      auto* mouse = static_cast<QMouseEvent*>(event);
      const UINT message = MouseMessageFromQt(mouse);
      if (message == 0) return base(event);
      const Point p = ToClient(receiver, mouse->position());
      input.lastMouse = p;
      if (message == WM_MOUSEMOVE && (input.trackFlags & TME_HOVER) && input.hoverTimer != nullptr) {
        // Each move restarts the wait, so the hover timer runs out only once the mouse rests. A
        // wait of 0 becomes 1 ms.
        input.hoverTimer->start(static_cast<int>(input.hoverMs == 0 ? 1 : input.hoverMs));
      }
      Dispatch(message, MouseFlagsFromQt(mouse), MAKELPARAM(p.x, p.y), event, &base);
      // Qt offers an ignored mouse event to the parent widget, which would then see the same click
      // again.
      event->accept();
      return true;
    }
    case QEvent::Wheel: {
      if (scrollKind && !onClient) return base(event);
      auto* wheel = static_cast<QWheelEvent*>(event);
      const QPoint g = wheel->globalPosition().toPoint();
      const int delta = wheel->angleDelta().y();
      // The position is in screen coordinates, unlike the client coordinates of the other mouse
      // messages. Qt's delta needs no scaling: one notch is 120 in both systems.
      Dispatch(WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(g.x(), g.y()), event, &base);
      event->accept();
      return true;
    }
    case QEvent::Leave: {
      const bool result = base(event);
      if (alive.expired()) return result;
      if (input.trackFlags & TME_LEAVE) {
        // Leave tracking works once per request. The flag is cleared before the message goes out,
        // so that a handler can ask for it again.
        input.trackFlags &= ~TME_LEAVE;
        if (input.hoverTimer) input.hoverTimer->stop();
        Dispatch(WM_MOUSELEAVE, 0, 0, nullptr, nullptr);
      }
      return result;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      if (scrollKind && !onClient && receiver != widget.data()) return base(event);
      auto* key = static_cast<QKeyEvent*>(event);
      const int vk = VirtualKeyFromQt(key->key());
      const bool alt = key->modifiers() & Qt::AltModifier;
      const UINT message =
          type == QEvent::KeyPress ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
      // The low bits hold a repeat count of 1; bit 30 says the key was already down, so a held key
      // gives 0x40000001.
      Dispatch(message, vk, key->isAutoRepeat() ? (1 | (1 << 30)) : 1, event, &base);
      // The accepted flag is left as the dispatch set it, so an ignored key can still travel to
      // the parent widget.
      return true;
    }
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      const bool result = base(event);
      if (alive.expired()) return result;
      Dispatch(type == QEvent::FocusIn ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0, nullptr, nullptr);
      return result;
    }
    case QEvent::Resize: {
      const bool result = base(event);
      if (alive.expired() || receiver != widget.data() || !client) return result;
      UINT sizeType = 0;
      if (widget->isWindow() && widget->isMaximized()) sizeType = 2;
      // Tested after maximized, so a window minimized from the maximized state reports 1 and not
      // 2.
      if (widget->isWindow() && widget->isMinimized()) sizeType = 1;
      const QSize size = ClientArea(*this).size();
      Dispatch(WM_SIZE, sizeType, MAKELPARAM(size.width(), size.height()), nullptr, nullptr);
      return result;
    }
    case QEvent::Move: {
      const bool result = base(event);
      if (alive.expired() || receiver != widget.data()) return result;
      Dispatch(WM_MOVE, 0, MAKELPARAM(widget->x(), widget->y()), nullptr, nullptr);
      return result;
    }
    case QEvent::Show:
    case QEvent::Hide: {
      // Shown before the window system shows the window.
      if (type == QEvent::Show && receiver == widget.data() && widget->isWindow() && (exStyle & WS_EX_TOOLWINDOW))
        KeepOffTheTaskbar(*widget);
      const bool result = base(event);
      if (alive.expired() || receiver != widget.data()) return result;
      Dispatch(WM_SHOWWINDOW, type == QEvent::Show ? 1 : 0, 0, nullptr, nullptr);
      return result;
    }
    case QEvent::Close: {
      // An ignored close keeps Qt from hiding the window; what happens next is up to the handling
      // of SC_CLOSE. The event is settled before the dispatch, which may destroy the window.
      event->ignore();
      if (receiver == widget.data()) Dispatch(WM_SYSCOMMAND, SC_CLOSE, 0, nullptr, nullptr);
      return true;
    }
    case QEvent::ContextMenu:
      event->accept();
      return true;  // WM_CONTEXTMENU comes from the right button's release
    default:
      return base(event);
  }
}

}  // namespace ui
