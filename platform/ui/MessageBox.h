#pragma once
// The message-box hook. The program's own message box (a later part of the
// client) installs the handler; every error, warning and question goes
// through MessageBox. It may be called from any thread: off the
// user-interface thread the request is carried there, and the caller waits
// for the answer only when it asks for one (MessageBox) - never call it so
// while holding a lock. PostMessageBox does not wait. The database layer's
// error reporter plugs in here too.
#include <functional>
#include <string>

#include "platform/ui/Window.h"

namespace ui {

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  int mode = MB_MODE_OK;  // 0 OK, 1 OK/Cancel, 3 Yes/No/Cancel, 4 Yes/No
  HWND parent = kNoWindow;
  bool system = false;  // the system's own box (start-up, before the program's box exists)
};

// The answer: IDOK (1) for OK or Yes, IDCANCEL (2) for Cancel, the close box
// or Esc (and No in mode 4), IDNO (7) for No in mode 3.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Installs the program's box (null: the framework's plain box).
void SetMessageBoxHandler(MessageBoxHandler handler);
// Tests: answers every request before the handler sees it.
void SetMessageBoxInterceptor(MessageBoxHandler interceptor);

int MessageBox(const std::string& text, const std::string& caption, int mode = MB_MODE_OK, Window* parent = nullptr);
void PostMessageBox(const std::string& text, const std::string& caption, int mode = MB_MODE_OK,
                    HWND parent = kNoWindow);
// The system's own box with an OK button.
int SystemMessageBox(const std::string& text, const std::string& caption);

}  // namespace ui
