// A window's family: control ids, parent and owner, the children in its
// client area and the lookup of a control by id, moving a child to another
// parent, and the window a widget belongs to.
#include "platform/ui/Window.h"

#include <QVariant>
#include <QWidget>
#include <functional>

#include "platform/ui/qt/WindowImpl.h"

namespace ui {

// Climbs from the widget to the nearest ancestor that carries a window pointer, so an inner part
// of a control resolves to that control. A torn-down widget has its property blanked and is passed
// over.
Window* WindowOfWidget(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant v = w->property("uiWindow");
    if (v.isValid()) {
      auto* window = reinterpret_cast<Window*>(v.value<quintptr>());
      if (window != nullptr) return window;
    }
  }
  return nullptr;
}

QWidget* ClientWidget(const Window* window) {
  return window && window->impl().client ? window->impl().client.data() : nullptr;
}

int Window::GetDlgCtrlID() const { return impl_->id; }
void Window::SetDlgCtrlID(int id) { impl_->id = id; }
Window* Window::GetParent() const { return impl_->parent; }
// Parent and owner share one field; the WS_CHILD style tells which of the two it is.
Window* Window::GetOwner() const { return impl_->parent; }

Window* Window::GetTopLevelParent() {
  Window* w = this;
  while ((w->GetStyle() & WS_CHILD) && w->GetParent() != nullptr) w = w->GetParent();
  return w;
}

// Gathers direct children only: the search goes down through plain helper widgets but stops at a
// widget that belongs to another window.
std::vector<Window*> Window::GetChildren() const {
  std::vector<Window*> children;
  if (!impl_->client) return children;
  std::function<void(QWidget*)> collect = [&](QWidget* w) {
    for (QObject* o : w->children()) {
      auto* child = qobject_cast<QWidget*>(o);
      if (child == nullptr) continue;
      Window* window = nullptr;
      const QVariant v = child->property("uiWindow");
      if (v.isValid()) window = reinterpret_cast<Window*>(v.value<quintptr>());
      if (window != nullptr && window != this) {
        // A window's client widget carries the same pointer as its outer widget, so only the outer
        // one counts. Owned top-level windows lack WS_CHILD and are left out.
        if ((window->GetStyle() & WS_CHILD) && window->impl().widget == child) children.push_back(window);
      } else if (!child->isWindow()) {
        collect(child);
      }
    }
  };
  collect(impl_->client);
  return children;
}

// Direct children are all tried before any grandchild, so with id 5 at both levels the direct one
// wins. Deeper levels are then searched branch by branch.
Window* Window::GetDlgItem(int id) const {
  std::vector<Window*> children = GetChildren();
  for (Window* child : children) {
    if (child->GetDlgCtrlID() == id) return child;
  }
  for (Window* child : children) {
    if (Window* nested = child->GetDlgItem(id)) return nested;
  }
  return nullptr;
}

Window* Window::SetParent(Window* newParent) {
  Impl& d = *impl_;
  Window* old = d.parent;
  if (!d.widget) return old;
  // Qt hides a widget when its parent changes and may move it, so both states are saved and
  // restored below. isVisibleTo also counts a child as visible while its parent is hidden.
  const bool visible = d.widget->isVisibleTo(d.widget->parentWidget());
  const QRect geometry = d.widget->geometry();
  if (newParent != nullptr && newParent->IsWindow()) {
    if (d.style & WS_CHILD) {
      d.widget->setParent(ClientWidget(newParent));
    } else {
      // The flags are passed on because the one-argument setParent would turn the window into an
      // embedded child.
      d.widget->setParent(newParent->impl().widget->window(), d.widget->windowFlags());
    }
  } else {
    d.widget->setParent(nullptr);
  }
  d.parent = newParent;
  d.widget->setGeometry(geometry);
  if (visible) d.widget->show();
  return old;
}

}  // namespace ui
