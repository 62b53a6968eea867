// A window's life: creating its widget and handle, handing a created window
// to another object, tearing it down and destroying it. The handle map that
// FromHandle reads is kept here, beside what enters and leaves it.
#include "platform/ui/Window.h"

#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <unordered_map>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WidgetFactory.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// Handle to window, for the user-interface thread only.
std::unordered_map<HWND, Window*>& HandleMap() {
  // Built on first use, so no static initialisation order matters.
  static std::unordered_map<HWND, Window*> map;
  return map;
}

}  // namespace

Window* FromHandle(HWND handle) {
  auto it = HandleMap().find(handle);
  return it == HandleMap().end() ? nullptr : it->second;
}

// Hands the live widget of `from` to `to` without recreating it. Nothing happens if `from` has no
// widget or `to` already has one. `to` gets a handle of its own, so the old handle stops resolving
// in FromHandle.
void TransferWindow(Window& from, Window& to) {
  Window::Impl& a = from.impl();
  Window::Impl& b = to.impl();
  if (!a.widget || b.widget) return;
  HandleMap().erase(a.handle);
  a.target.reset();
  b.kind = a.kind;
  b.widget = a.widget;
  b.client = a.client;
  b.style = a.style;
  b.exStyle = a.exStyle;
  b.id = a.id;
  b.parent = a.parent;
  b.text = a.text;
  b.font = a.font;
  b.hasFont = a.hasFont;
  b.paint.classBackground = a.paint.classBackground;
  b.paint.filter = std::move(a.paint.filter);
  b.paint.filterClear = a.paint.filterClear;
  b.paint.filterGround = a.paint.filterGround;
  b.paint.filterAutoFill = a.paint.filterAutoFill;
  b.target = std::make_unique<platform::msg::ScopedTarget>(to, Application::UiQueue());
  b.handle = b.target->handle();
  HandleMap()[b.handle] = &to;
  // WindowOfWidget and GetChildren find a window through this property; left alone, it would still
  // lead to `from`.
  const QVariant self = QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(&to));
  b.widget->setProperty("uiWindow", self);
  if (b.client) b.client->setProperty("uiWindow", self);
  if (a.rehost) {
    // Called through a copy, so the callable outlives any change the call makes to the member.
    auto rehost = a.rehost;
    rehost(&b);
  }
  // With its widget cleared, `from` can be destroyed later without deleting what `to` now holds.
  a.widget = nullptr;
  a.client = nullptr;
  a.rehost = nullptr;
  a.baseEvent = nullptr;
  a.baseViewportEvent = nullptr;
  a.handle = kNoWindow;
  // Sent last, when the handle map and the widget's property already name `to`. Unlike in Create,
  // the result is not looked at.
  b.Dispatch(WM_CREATE, 0, 0, nullptr, nullptr);
}

// --- Impl ------------------------------------------------------------------------

void Window::Impl::CreateWidget(WidgetKind k, QWidget* parentWidget, DWORD st, DWORD ex) {
  kind = k;
  CreateKindWidget(*this, k, parentWidget, st, ex);
  // A raw pointer stored as an integer: it does not keep the window alive, so TearDown must blank
  // it.
  widget->setProperty("uiWindow", QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(self)));
  // Without tracking, Qt reports moves only while a button is down, and WM_MOUSEMOVE would be
  // missing for a plain hover.
  widget->setMouseTracking(true);
  if (client && client != widget) {
    client->setProperty("uiWindow", QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(self)));
    client->setMouseTracking(true);
  }
}

void Window::Impl::WidgetDying() {
  if (destroying) return;
  self->TearDown();
}

// --- Window ----------------------------------------------------------------------------

Window::Window() : impl_(std::make_unique<Impl>(this)), alive_(std::make_shared<char>(0)) {}

// The widget pointer is taken before TearDown clears it. Inside an event dispatch the widget may
// still be on the call stack, so it is hidden and its deletion waits for the event loop.
Window::~Window() {
  if (impl_->widget) {
    QWidget* widget = impl_->widget.data();
    TearDown();
    if (widget) {
      if (InsideEventDispatch()) {
        widget->hide();
        widget->deleteLater();
      } else {
        delete widget;
      }
    }
  }
}

// Detaches the window from its widget, handle and timers but leaves the widget itself to the
// caller. A second call, or one made from a handler during the first, returns at once.
void Window::TearDown() {
  Impl& d = *impl_;
  if (d.destroying || !d.widget) return;
  d.destroying = true;
  std::weak_ptr<char> alive = alive_;
  platform::sys::ProcessTimerHost().KillTimers(d.handle);
  d.timers.ids.clear();
  if (d.input.hoverTimer) {
    d.input.hoverTimer->stop();
    d.input.hoverTimer->deleteLater();
    d.input.hoverTimer = nullptr;
  }
  // Sent while the handle, the widget and the children are still in place, so a handler can still
  // reach its controls.
  d.Dispatch(WM_DESTROY, 0, 0, nullptr, nullptr);
  if (alive.expired()) return;
  // Children are only detached here; Qt deletes their widgets along with the parent's.
  for (Window* child : GetChildren()) child->TearDown();
  if (Window::GetCaptureWindowRaw() == this) ReleaseCapture();
  HandleMap().erase(d.handle);
  d.target.reset();
  d.handle = kNoWindow;
  if (d.rehost) {
    auto rehost = d.rehost;
    rehost(nullptr);
  }
  d.rehost = nullptr;
  d.baseEvent = nullptr;
  d.baseViewportEvent = nullptr;
  if (d.widget) d.widget->setProperty("uiWindow", QVariant());
  if (d.client) d.client->setProperty("uiWindow", QVariant());
  d.widget = nullptr;
  d.client = nullptr;
  d.messages.current = nullptr;
  // Cleared again so that the same object can go through Create once more.
  d.destroying = false;
  if (Application::GetMainWindow() == this) {
    Application::SetMainWindow(nullptr);
    Application::Quit(0);
  }
  // Kept last because an override may delete the object, after which no member may be read.
  PostNcDestroy();
}

// Makes the widget, registers the handle, then sends WM_CREATE and shows the window. It fails if a
// widget exists, if there is no user-interface queue, or if a child has no live parent.
bool Window::Create(const std::string& text, DWORD style, const Rect& rect, Window* parent, int id, DWORD exStyle) {
  Impl& d = *impl_;
  if (d.widget) return false;
  auto queue = Application::UiQueue();
  if (!queue) return false;
  QWidget* parentWidget = nullptr;
  if (style & WS_CHILD) {
    if (parent == nullptr || !parent->IsWindow()) return false;
    parentWidget = ClientWidget(parent);
  } else if (parent != nullptr && parent->IsWindow()) {
    // A window that is not a child hangs on its owner's top-level widget, even when the owner
    // given is a control inside it.
    parentWidget = parent->impl().widget->window();
  }
  d.style = style;
  d.exStyle = exStyle;
  d.id = id;
  d.parent = parent;
  d.text = text;
  d.CreateWidget(Kind(), parentWidget, style, exStyle);
  if (!d.widget) return false;
  d.target = std::make_unique<platform::msg::ScopedTarget>(*this, queue);
  d.handle = d.target->handle();
  HandleMap()[d.handle] = this;
  if (Application::GetMainWindow() == this) Application::SetMainWindow(this);  // its handle for other threads
  SetWidgetText(d, text);
  d.widget->setGeometry(ToQRect(rect));
  if (style & WS_DISABLED) d.widget->setEnabled(false);
  std::weak_ptr<char> alive = alive_;
  const LRESULT created = d.Dispatch(WM_CREATE, 0, 0, nullptr, nullptr);
  if (alive.expired()) return false;
  // A handler vetoes the creation by answering -1, and what was built so far is destroyed.
  if (created == -1) {
    DestroyWindow();
    return false;
  }
  if (style & WS_VISIBLE) {
    d.widget->show();
  } else if (style & WS_CHILD) {
    // Qt shows a child along with its parent unless it was hidden explicitly; a top-level window
    // starts hidden anyway.
    d.widget->hide();
  }
  return true;
}

bool Window::DestroyWindow() {
  if (!impl_->widget) return false;
  // Read before TearDown, which clears the member; afterwards only this local pointer is used.
  QWidget* widget = impl_->widget.data();
  std::weak_ptr<char> alive = alive_;
  TearDown();
  if (widget != nullptr) {
    widget->hide();
    if (InsideEventDispatch()) {
      widget->deleteLater();
    } else {
      delete widget;
    }
  }
  return true;
}

bool Window::IsWindow() const { return impl_->widget != nullptr && !impl_->destroying; }
HWND Window::GetSafeHwnd() const { return impl_->handle; }

}  // namespace ui
