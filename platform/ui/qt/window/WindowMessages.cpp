// Sending and posting to windows, the frame of the message being handled,
// and the system's default processing of a message (Default, DefWindowProc).
#include "platform/ui/Window.h"

#include <QWidget>
#include <QWindow>

#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WidgetFactory.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// Counts nested dispatches rather than keeping a flag, so the end of an inner message does not
// look like the end of the outer one.
int g_dispatchDepth = 0;

}  // namespace

bool InsideEventDispatch() { return g_dispatchDepth > 0; }

bool PostMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam, platform::msg::PayloadPtr payload) {
  return platform::msg::PostTargetMessage(target, message, wParam, lParam, std::move(payload));
}

// On the UI thread the window's procedure runs directly, and a handle without a window gives 0.
// Other threads go through the message layer.
LRESULT SendMessage(HWND target, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Application::IsUiThread()) {
    Window* window = FromHandle(target);
    return window ? window->SendMessage(message, wParam, lParam) : 0;
  }
  return platform::msg::SendTargetMessage(target, message, wParam, lParam);
}

// Pushes a frame for the message, runs WindowProc and pops the frame. Default, DefWindowProc and
// CurrentMessage read that frame. It lives on this call's stack, so no pointer to it may be kept
// after the return.
LRESULT Window::Impl::Dispatch(UINT message, WPARAM wParam, LPARAM lParam, QEvent* event,
                               std::function<bool(QEvent*)>* base, platform::msg::Message* posted) {
  MessageFrame frame;
  frame.message = message;
  frame.wParam = wParam;
  frame.lParam = lParam;
  frame.qtEvent = event;
  frame.base = base;
  frame.posted = posted;
  frame.previous = messages.current;
  messages.current = &frame;
  // A handler may destroy the window. This weak reference is taken beforehand and tells afterwards
  // whether messages, a member, can still be touched.
  std::weak_ptr<char> alive = self->alive_;
  ++g_dispatchDepth;
  LRESULT result = self->WindowProc(message, wParam, lParam);
  --g_dispatchDepth;
  if (!alive.expired() && messages.current == &frame) messages.current = frame.previous;
  return result;
}

bool Window::PostMessage(UINT message, WPARAM wParam, LPARAM lParam, platform::msg::PayloadPtr payload) {
  // The ui:: is needed because the member of the same name hides the free function.
  return ui::PostMessage(GetSafeHwnd(), message, wParam, lParam, std::move(payload));
}

LRESULT Window::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow()) return 0;
  // With no event and no base, DefWindowProc has no Qt handling to run and may synthesize input
  // instead.
  return impl_->Dispatch(message, wParam, lParam, nullptr, nullptr);
}

std::intptr_t Window::OnMessage(platform::msg::Message& message) {
  if (!IsWindow()) return 0;
  return impl_->Dispatch(message.id, message.wParam, message.lParam, nullptr, nullptr, &message);
}

// Searches outward, so a message sent while a posted one is being handled still finds the posted
// one. Null means that no frame came from the queue.
platform::msg::Message* Window::CurrentMessage() {
  for (MessageFrame* f = impl_->messages.current; f != nullptr; f = f->previous) {
    if (f->posted) return f->posted;
  }
  return nullptr;
}

void Window::SendCommandToParent(Window& control, int notifyCode) {
  Window* parent = control.GetParent();
  if (parent == nullptr || !parent->IsWindow()) return;
  // The control's handle goes in lParam, where OnCommand looks it up to reflect the command.
  parent->SendMessage(WM_COMMAND, MAKEWPARAM(control.GetDlgCtrlID(), notifyCode), control.GetSafeHwnd());
}

// Fills in the sender fields itself, so callers set only the code and their own data. The send is
// synchronous, so the header can be a local of the caller.
LRESULT Window::SendNotifyToParent(Window& control, NMHDR& header) {
  header.hwndFrom = control.GetSafeHwnd();
  header.idFrom = control.GetDlgCtrlID();
  Window* parent = control.GetParent();
  if (parent == nullptr || !parent->IsWindow()) return 0;
  return parent->SendMessage(WM_NOTIFY, static_cast<WPARAM>(header.idFrom), reinterpret_cast<LPARAM>(&header));
}

LRESULT Window::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (OnWndMsg(message, wParam, lParam, &result)) return result;
  return DefWindowProc(message, wParam, lParam);
}

LRESULT Window::Default() {
  MessageFrame* f = impl_->messages.current;
  // Outside a dispatch there is no message to repeat.
  if (f == nullptr) return 0;
  return DefWindowProc(f->message, f->wParam, f->lParam);
}

bool Window::PreTranslateMessage(UINT, WPARAM, LPARAM) { return false; }
bool Window::OnDialogKey(int, Window*) { return false; }

// Runs the Qt widget's own handling first, if there is an event for it, and then the system
// behaviour for the message.
LRESULT Window::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  Impl& d = *impl_;
  MessageFrame* f = d.messages.current;
  LRESULT result = 0;
  bool ranBase = false;
  // The base runs only for the very message in the frame, and once. The flag is set before the
  // call, so a second Default(), even from within the base, does not deliver the event again.
  if (f != nullptr && f->message == message && f->wParam == wParam && f->lParam == lParam && f->qtEvent && f->base &&
      *f->base && !f->baseRan) {
    f->baseRan = true;
    f->baseResult = (*f->base)(f->qtEvent);
    ranBase = true;
  }
  switch (message) {
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are reserved for the system and must be masked off: 0xF063 becomes
      // 0xF060, SC_CLOSE.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // Sent as a message so that OnClose can keep the window open; DestroyWindow runs only if
          // WM_CLOSE reaches the default.
          SendMessage(WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          if (d.widget && d.widget->isWindow()) d.widget->showMinimized();
          break;
        case SC_MAXIMIZE:
          if (d.widget && d.widget->isWindow()) d.widget->showMaximized();
          break;
        case SC_RESTORE:
          if (d.widget && d.widget->isWindow()) d.widget->showNormal();
          break;
        default:
          break;
      }
      return 0;
    case WM_ERASEBKGND: {
      auto* dc = reinterpret_cast<Dc*>(wParam);
      if (dc != nullptr && !d.paint.classBackground.IsNull()) {
        dc->FillRect(GetClientRect(), d.paint.classBackground);
        return 1;
      }
      return 0;
    }
    case WM_RBUTTONUP: {
      Point p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // WM_CONTEXTMENU carries screen coordinates, while the button message has client ones.
      ClientToScreen(p);
      SendMessage(WM_CONTEXTMENU, GetSafeHwnd(), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_CONTEXTMENU:
      // Climbs from child to parent until a handler takes it. wParam stays the window first
      // clicked.
      if ((d.style & WS_CHILD) && d.parent) return d.parent->SendMessage(WM_CONTEXTMENU, wParam, lParam);
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_NCLBUTTONDOWN:
      // windowHandle is null until Qt has made the top-level window. The move itself is then left
      // to the platform.
      if (wParam == HTCAPTION && d.widget && d.widget->window()->windowHandle()) {
        d.widget->window()->windowHandle()->startSystemMove();
      }
      return 0;
    case WM_SETTEXT:
      // lParam points to a std::string, not to characters. The text is copied and kept even when
      // there is no widget to show it.
      if (lParam != 0) {
        d.text = *reinterpret_cast<const std::string*>(lParam);
        if (d.widget) SetWidgetText(d, d.text);
      }
      return 1;
    case WM_SETFONT:
      // wParam points to a Font, which is copied; a nonzero lParam asks for a repaint.
      if (wParam != 0) {
        d.font = *reinterpret_cast<const Font*>(wParam);
        d.hasFont = true;
        if (d.widget) d.widget->setFont(ToQFont(d.font));
        if (lParam && d.widget) d.widget->update();
      }
      return 0;
    case WM_SETREDRAW:
      d.paint.redrawSuppressed = wParam == 0;
      if (d.client) {
        d.client->setUpdatesEnabled(wParam != 0);
        // The client can be the widget itself, so the outer widget is switched only when it is a
        // different one.
        if (d.client != d.widget && d.widget) d.widget->setUpdatesEnabled(wParam != 0);
      }
      return 0;
    default:
      break;
  }
  // Only messages without a case of their own get this far. When the base already ran, Qt has had
  // the event, and synthesizing it would handle the same input twice.
  if (!ranBase && d.widget) {
    // A message the window was sent rather than an event Qt delivered: give
    // the widget the matching event (a double click passed on as a press).
    SynthesizeInput(d, message, wParam, lParam);
  }
  return result;
}

}  // namespace ui
