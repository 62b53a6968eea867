#pragma once
// Test support for windows: the offscreen application (OffscreenMain.cpp,
// linked into a test program through the target platform_ui_test_main),
// scripted answers for modal runs, message boxes and menus, setting and
// reading controls by id, firing notifications, real mouse and key input, and
// rendering a window to a bitmap or a PNG file under the build folder.
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/Window.h"

namespace ui::testing {

// Answers the next modal runs in order; each answer may act on the dialog
// first (after its initialisation). A modal run with no answer left ends
// with IDCANCEL and counts as unexpected.
class ModalScript {
 public:
  ModalScript();
  ~ModalScript();
  void Answer(int result, std::function<void(Dialog&)> action = {});
  void AnswerFile(const std::string& path, int result = IDOK);
  struct Run {
    ModalRequest::Kind kind;
    int templateId;
    std::string symbol;
    std::string caption;
    std::string filter;
    std::string initialPath;
  };
  const std::vector<Run>& Runs() const { return runs_; }
  int Unexpected() const { return unexpected_; }

 private:
  struct Entry {
    int result;
    std::string path;
    std::function<void(Dialog&)> action;
  };
  std::deque<Entry> answers_;
  std::vector<Run> runs_;
  int unexpected_ = 0;
};

// Answers message boxes and keeps what was asked.
class MessageBoxScript {
 public:
  explicit MessageBoxScript(int defaultAnswer = IDOK);
  ~MessageBoxScript();
  void Answer(int result) { answers_.push_back(result); }
  const std::vector<MessageBoxRequest>& Asked() const { return asked_; }

 private:
  std::deque<int> answers_;
  std::vector<MessageBoxRequest> asked_;
  int default_;
};

// Runs `act` when a menu is tracked, in place of the user.
class MenuScript {
 public:
  explicit MenuScript(std::function<void(PopupMenu::Tracking&)> act);
  ~MenuScript();
  int Tracked() const { return tracked_; }

 private:
  int tracked_ = 0;
};

// Controls by id (the parent's direct or nested child).
void SetText(Window& parent, int id, const std::string& text);
std::string GetText(Window& parent, int id);
void SetCheck(Window& parent, int id, int state);
int GetCheck(Window& parent, int id);
// Presses a button as the user does (the parent gets BN_CLICKED).
void Click(Window& parent, int id);
// Sends the parent a notification from control `id` with only its header.
LRESULT FireNotify(Window& parent, int id, int code);
// Sends the parent a WM_COMMAND notification of control `id`.
void FireCommand(Window& parent, int id, int code);

// Real input through Qt: a mouse message (WM_LBUTTONDOWN ...) at a point of
// the window's client area, and keys to the focused window.
void Mouse(Window& window, UINT message, Point client, WPARAM keys = 0);
void ClickAt(Window& window, Point client);
void DoubleClickAt(Window& window, Point client);
void Key(Window& window, int virtualKey);
// Types the characters one by one as keys, each to the widget that has the
// keyboard at that moment (a control may move it on while it is typed into);
// the keyboard goes to `window` first, as the Tab key takes it there (an
// edit's text selected), unless it is inside it already.
void TypeKeys(Window& window, const std::string& text);
// Puts the text on the clipboard and presses the paste keys where the
// keyboard is.
void PasteKeys(const std::string& text);
// Puts the text on the clipboard and picks Paste in the context menu of the
// edit that has the keyboard; false when it showed no menu with Paste.
bool PasteFromMenu(const std::string& text);
// Asks the window to close as its close box does.
void CloseBox(Window& window);

// Real input at screen points, delivered as the window system delivers it:
// while a popup (a tracked menu) is shown, to the newest popup wherever the
// point is; otherwise to the window under the point. PressKey goes to the
// newest popup or else to the focused window.
void ScreenMouse(UINT message, Point screen, WPARAM keys = 0);
void PressKey(int virtualKey);
// The screen rectangles of the popup menus shown now: the tracked menu
// first, then each open submenu.
std::vector<Rect> ShownMenus();

// The framework's top-level windows shown now (dialogs, frames, popups).
std::vector<Window*> ShownTopLevelWindows();

// The framework window that a top-level window is transient for, as the
// window manager is told (it keeps the window above that one); null when it
// is tied to none or is no dialog-type window. TopModalOwner asks the same of
// the modal window on top now, which may be no framework window (the plain
// box, a file dialog); CloseTopModal closes that one as its close box does
// (false when there is none).
Window* TransientOwner(Window& window);
Window* TopModalOwner();
bool CloseTopModal();

// The functions a top-level window's title bar offers, as the window
// system is told them: Qt's window flags, with the buttons Qt adds to a
// plain window that names none. A window without a title bar tells it no
// function it refuses (Qt says all of them). TopModalFunctions asks the same
// of the modal window on top now (a plain box, a file dialog).
struct TitleBarFunctions {
  bool titleBar = false;
  bool minimize = false;
  bool maximize = false;
  bool close = false;
};
TitleBarFunctions FunctionsOf(Window& window);
TitleBarFunctions TopModalFunctions();

// The framework's top-level window that is active now (the one the keys go
// to); null when none of its windows is.
Window* ActiveWindow();

// Where the window system stacks windows (an X server): whether the
// top-level window of `upper` stands above that of `lower`, read back from
// the server's stacking order; nothing where the platform keeps none
// (offscreen).
std::optional<bool> StackedAbove(Window& upper, Window& lower);
// The framework's top-level window that the window system's keyboard focus
// is in (the X server's input focus; offscreen, Qt's active window); null
// when it is in none of them.
Window* KeyboardFocusWindow();
// Whether the window system is told that the top-level window has no entry
// in the task bar (_NET_WM_STATE_SKIP_TASKBAR on an X server); nothing where
// the platform has no task bar to tell (offscreen).
std::optional<bool> SkipsTheTaskbar(Window& window);
// The window system makes the window active, as a window manager does when
// the operator clicks it.
void ActivateAsOnAClick(Window& window);

// A left click at a point of the window's client area, handed to Qt as the
// window system hands it one: a window a modal window blocks does not get it.
void WindowSystemClick(Window& window, Point client);

// Runs `act` once the current call returns to an event loop: the way a test
// acts while a modal loop that the next call opens (a tracked menu) runs.
void RunSoon(std::function<void()> act);

// Runs events until `done` or the time is up; true when done.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void Pump(int ms = 0);

// Every text a window shows now: its own text and that of each descendant
// with WS_VISIBLE, the column headings and cells of list views, the items of
// tree views and the entries of combo and list boxes, each once, in order.
std::vector<std::string> ShownTexts(Window& window);
// Whether a UTF-8 text holds a Chinese, Japanese or Korean character (the
// ideographs, their punctuation and the full-width forms).
bool HoldsCjk(std::string_view text);
// The texts of `texts` that hold such a character.
std::vector<std::string> CjkTexts(const std::vector<std::string>& texts);

// The window as it shows now, and the same written as PNG under the build
// folder's ui-shots (returns the path). RenderWithAlpha keeps the alpha of a
// translucent window over a transparent ground.
Bitmap Render(Window& window);
Bitmap RenderWithAlpha(Window& window);
// What the screen holds of a top-level window now: the pixels its last
// paints left in the window system's copy, not a fresh rendering.
Bitmap Shown(Window& window);
std::string SavePng(Window& window, const std::string& name);
std::string ShotsFolder();

// A window's client as it shows now under a drawn title bar with `caption`
// (24 pixels high, the client one pixel in from the left), for screenshots
// of dialogs: the desktop draws the real title bars.
Bitmap WithTitleBar(const Bitmap& client, const std::string& caption);
inline constexpr int kTitleBarHeight = 24;

// Checks that a written screenshot is worth looking at: empty when the PNG
// reads back as a picture that is not all one colour and each of
// `textPlaces` (rectangles of the picture where a text is drawn) holds ink,
// pixels that differ clearly from the most common colour of the rectangle;
// otherwise what is wrong.
std::string ShotProblems(const std::string& path, const std::vector<Rect>& textPlaces = {});
// Where a child window stands in a shot of `window` (SavePng's picture).
Rect PlaceInShot(const Window& window, const Window& child);

}  // namespace ui::testing
