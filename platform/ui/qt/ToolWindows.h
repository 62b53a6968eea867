#pragma once
// A tool window (WS_EX_TOOLWINDOW: the notification toast) has no entry in
// the desktop's task bar or pager. Qt tells the window manager a tool
// window's type but not that it skips the task bar, so the window system is
// told so itself. User-interface thread only.
#include <QWidget>

namespace ui {

// Called as the top-level tool window `top` is about to be shown (the
// window manager reads the state when the window appears; it drops it when
// the window is hidden, so it is told at every show). Nothing where the
// platform is no X server.
void KeepOffTheTaskbar(QWidget& top);

}  // namespace ui
