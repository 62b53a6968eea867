#pragma once
// The window a dialog or box belongs to, and the tie the window manager is
// told about. A window manager keeps a window above the one it is transient
// for, so a click on the owner never buries a modal run; without the tie it
// restacks them as unrelated windows. A dialog opened without a parent
// belongs to what the operator is working in: the modal window on top, else
// the active window, else the main window.
#include <QWidget>

#include "platform/ui/Window.h"

namespace ui {

// The top-level widget that a dialog or box opened from `parent` belongs to:
// the parent's own top-level window, or, without a parent, the shown window
// described above (never `self`); null when the program shows none.
QWidget* OwnerWindowWidget(Window* parent, const QWidget* self = nullptr);

// The title-bar functions of a window owned by another: its title, the
// system menu, the close box and, where `style` has WS_MAXIMIZEBOX, the
// maximise box; never a minimise box. A window manager minimises a window's
// owners with it (and a modal one leaves nothing to click), so a click there
// would take the whole program off the screen; only a window of no owner,
// the main window, minimises.
Qt::WindowFlags OwnedWindowFunctions(DWORD style);

// Makes the top-level widget `window` (before it is shown) a dialog of
// `owner`: a window of the dialog type with the functions of an owned window
// of `style`, transient for the owner's window. Without an owner it stays an
// ordinary window of its own, as an unowned dialog is on the desktop.
void TieToOwner(QWidget& window, QWidget* owner, DWORD style);

// Makes `window` (before it is shown) modal to the window it belongs to
// when it has one: that window and the windows it owns wait for it, and a
// window of no owner (the tray icon's) still answers. Without an owner it is
// modal to the whole program.
void MakeModal(QWidget& window);

}  // namespace ui
