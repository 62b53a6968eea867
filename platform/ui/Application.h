#pragma once
// The application object of the window framework: the Qt application, the
// user-interface thread's message queue (the backend of platform/msg), the Qt
// timer host (platform/sys), the application-wide input filters and the
// desktop services (screen geometry, opening a file with its program).
//
// One instance per process, made on the thread that becomes the
// user-interface thread; it lives until the program ends.
#include <functional>
#include <memory>
#include <string>

#include "platform/msg/MessageQueue.h"
#include "platform/msg/MessageTarget.h"
#include "platform/ui/WinDefs.h"

namespace ui {

class Window;

class Application {
 public:
  // Makes the Qt application (QT_QPA_PLATFORM chooses the platform), the
  // message queue of this thread and the timer host, installed process-wide.
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* Instance();

  // The message loop; returns the code given to Quit.
  int Run();
  static void Quit(int code = 0);
  // The program ends without its operator (a stop signal, the session's
  // end): every loop running ends, a modal one as if cancelled, the main
  // one as by Quit(0), and from now on no modal run waits for anybody: a
  // dialog, a message box, a file dialog or a popup menu answers IDCANCEL
  // (or nothing) at once. For the rest of the process.
  static void EndAllLoops();
  static bool IsEnding();

  // The window whose destruction ends the message loop (the main frame).
  static void SetMainWindow(Window* window);
  static Window* GetMainWindow();
  // Its handle, from any thread (other threads post to the main window):
  // kNoWindow while there is none or it has no window yet.
  static platform::msg::TargetHandle GetMainWindowHandle();

  // The queue of the user-interface thread: RegisterTarget uses it for windows.
  static std::shared_ptr<platform::msg::MessageQueue> UiQueue();
  static bool IsUiThread();

  // Runs pending events for at most `ms` milliseconds (tests, splash screens).
  static void ProcessEvents(int ms = 0);

  // --- application-wide filters ------------------------------------------------
  // Offered every input message (keys, mouse buttons) before any window sees
  // it; true swallows the message (the splash window's pre-filter).
  using InputFilter = std::function<bool(Window* target, UINT message, WPARAM wParam, LPARAM lParam)>;
  static void SetInputPreFilter(InputFilter filter);
  // Called for every key going down or up anywhere in the program, as a
  // keyboard hook of the user-interface thread is; it does not swallow keys.
  using KeyboardHook = std::function<void(int virtualKey, bool down)>;
  static int AddKeyboardHook(KeyboardHook hook);
  static void RemoveKeyboardHook(int token);

  struct Impl;
  Impl* impl_for_internal();

 private:
  std::unique_ptr<Impl> impl_;
};

// Screen geometry in pixels: the whole primary screen and its work area (the
// screen less task bars).
Rect GetScreenRect();
Rect GetWorkArea();
int GetSystemMetrics(int index);

// The framework's own texts (its file and folder dialogs, its standard
// buttons and menus) in a language: "zh_CN", "pt" ...; an empty name, or
// one whose translation is not installed, leaves them English. True when a
// translation was found and installed. Replaces the one installed before.
bool SetFrameworkLanguage(const std::string& locale);

// Opens a file or a URL with the desktop's default program; false, with a
// warning in the log that names it, when no program could be started. Tests
// install a handler to see the request.
bool ShellOpen(const std::string& pathOrUrl);
void SetShellOpenHandler(std::function<bool(const std::string&)> handler);

}  // namespace ui
