/*
 * Adds the skip-taskbar and skip-pager atoms to a top-level widget's _NET_WM_STATE property over
 * Qt's own X11 connection. The property is read, merged and written back whole, and only if an
 * atom was absent. Nothing happens off X11 or before the widget has a native handle. It must run
 * before the window is mapped: window managers read the property then, and a mapped window has to
 * ask through the root window instead.
 */
#include "platform/ui/qt/ToolWindows.h"

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace ui {
namespace {

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (reply == nullptr) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  // xcb allocates each reply with malloc and leaves it to the caller to free.
  std::free(reply);
  return atom;
}

}  // namespace

void KeepOffTheTaskbar(QWidget& top) {
  auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* x = x11 != nullptr ? x11->connection() : nullptr;
  if (x == nullptr || !top.isWindow() || top.windowHandle() == nullptr) return;
  const auto window = static_cast<xcb_window_t>(top.windowHandle()->winId());
  const xcb_atom_t state = Atom(x, "_NET_WM_STATE");
  const xcb_atom_t wanted[] = {Atom(x, "_NET_WM_STATE_SKIP_TASKBAR"), Atom(x, "_NET_WM_STATE_SKIP_PAGER")};
  if (state == XCB_ATOM_NONE) return;
  // The states the window has already (Qt's own among them) stay.
  std::vector<xcb_atom_t> states;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply != nullptr) {
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      // The length is in bytes and an atom takes four, so 12 bytes give 3 atoms.
      states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
  }
  bool changed = false;
  for (const xcb_atom_t atom : wanted) {
    if (atom == XCB_ATOM_NONE) continue;
    bool present = false;
    for (const xcb_atom_t had : states) present = present || had == atom;
    if (!present) {
      states.push_back(atom);
      changed = true;
    }
  }
  if (!changed) return;
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());
  xcb_flush(x);
}

}  // namespace ui
