#pragma once
// The control panel's user and local-log buttons. Each constructs its dialog,
// runs it modally and destroys it. Neither needs a right: the user manager
// shows an operator who is not an administrator only his own row, the log
// viewer only his own rows. User-interface thread only.
#include "platform/ui/Window.h"

// The user manager; whether it ran.
bool RunUserManagerDialog(ui::Window* parent = nullptr);
// The log viewer; whether it ran.
bool RunLogSearchDialog(ui::Window* parent = nullptr);
