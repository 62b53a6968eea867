#pragma once
// The one window base. Every window of the program (frames, dialogs, pages,
// controls, owner-drawn pieces) is a ui::Window: it has a handle that other
// threads post to, a control id, a parent and an owner, and it receives the
// system's messages through WindowProc, which runs its message map and then
// the typed virtual handlers below; each default handler does what the
// system's default window procedure would.
//
// All of it runs on the user-interface thread, except PostMessage (through
// the handle, from any thread).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/msg/MessageTarget.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/WinDefs.h"

namespace ui {

class Dc;
class Window;
class PopupMenu;

// A window handle: the message target of the window. Pointer-sized, never
// reused within a run, so a stale handle names no window.
using HWND = platform::msg::TargetHandle;
inline constexpr HWND kNoWindow = platform::msg::kNoTarget;

// The window of a handle, or null (user-interface thread only).
Window* FromHandle(HWND handle);

// Posts to a window from any thread; the payload is freed when the window is
// gone. Deliveries run in order on the user-interface thread.
bool PostMessage(HWND target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                 platform::msg::PayloadPtr payload = nullptr);
// A direct call on the user-interface thread; from another thread it waits
// for the answer (never call it so while holding a lock).
LRESULT SendMessage(HWND target, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// The header of every WM_NOTIFY record; the records below extend it.
struct NMHDR {
  HWND hwndFrom = kNoWindow;
  std::intptr_t idFrom = 0;
  int code = 0;
};

// Owner-draw records (WM_DRAWITEM, WM_MEASUREITEM): the rectangle and the
// selected, disabled, focus and checked states of the item.
struct DRAWITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemAction = ODA_DRAWENTIRE;
  UINT itemState = 0;
  HWND hwndItem = kNoWindow;
  Dc* hDC = nullptr;
  Rect rcItem;
  std::intptr_t itemData = 0;
};

struct MEASUREITEMSTRUCT {
  UINT CtlType = 0;
  UINT CtlID = 0;
  UINT itemID = 0;
  UINT itemWidth = 0;
  UINT itemHeight = 0;
  std::intptr_t itemData = 0;
};

// How a window is made: the Qt widget behind it. Controls pick theirs; plain
// windows are Generic.
enum class WidgetKind {
  Generic,
  PushButton,
  CheckBox,
  RadioButton,
  GroupBox,
  Static,
  Edit,
  ComboBox,
  ListBox,
  ListView,
  TreeView,
  IpAddress,
  DateTimePicker,
  Progress,
  Slider,
  ScrollView,
  VideoSurface,
};

class Window : public platform::msg::MessageReceiver {
 public:
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // --- creation and destruction --------------------------------------------
  // Creates the window. A WS_CHILD window lives inside `parent`'s client area;
  // any other window is a top-level window owned by `parent` (may be null).
  // Hidden unless `style` has WS_VISIBLE. Sends WM_CREATE; false when the
  // window already exists or OnCreate answered -1.
  bool Create(const std::string& text, DWORD style, const Rect& rect, Window* parent, int id = 0, DWORD exStyle = 0);
  bool CreateEx(DWORD exStyle, const std::string& text, DWORD style, const Rect& rect, Window* parent, int id = 0) {
    return Create(text, style, rect, parent, id, exStyle);
  }
  // Destroys the window and its children (WM_DESTROY to each, parent first);
  // the object stays and may create a window again.
  bool DestroyWindow();
  bool IsWindow() const;  // the window exists
  HWND GetSafeHwnd() const;

  // --- identity and family ---------------------------------------------------
  int GetDlgCtrlID() const;
  void SetDlgCtrlID(int id);
  Window* GetParent() const;   // the parent of a child, the owner of a top-level window
  Window* GetOwner() const;
  Window* GetTopLevelParent();
  Window* GetDlgItem(int id) const;  // a direct or nested child with that control id
  std::vector<Window*> GetChildren() const;
  // Moves a child window into another parent (the video surface keeps working).
  Window* SetParent(Window* newParent);
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  void ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
  void ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
  virtual WidgetKind Kind() const { return WidgetKind::Generic; }

  // --- showing, enabling, text -----------------------------------------------
  bool ShowWindow(int command);
  bool IsWindowVisible() const;
  bool IsIconic() const;
  bool IsZoomed() const;
  bool EnableWindow(bool enable = true);
  bool IsWindowEnabled() const;
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void SetFont(const Font& font, bool redraw = true);
  Font GetFont() const;
  // The icon of a top-level window (the system's big and small icon are one
  // picture here); a null bitmap removes it.
  void SetIcon(const Bitmap& icon, bool bigIcon);
  bool HasIcon() const;
  void SetForegroundWindow();
  void BringWindowToTop();

  // --- geometry (pixels) -----------------------------------------------------
  Rect GetWindowRect() const;  // screen coordinates
  Rect GetClientRect() const;  // (0, 0, width, height) of the client area
  void ClientToScreen(Point& p) const;
  void ClientToScreen(Rect& r) const;
  void ScreenToClient(Point& p) const;
  void ScreenToClient(Rect& r) const;
  // x, y in the parent's client coordinates (screen for top-level windows).
  void MoveWindow(int x, int y, int width, int height, bool repaint = true);
  void MoveWindow(const Rect& rect, bool repaint = true) {
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
  }
  bool SetWindowPos(const Window* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void CenterWindow(Window* alternateOwner = nullptr);
  // The window shape (rounded rectangles); a null region removes it.
  void SetWindowRgn(const Region& region, bool redraw = true);
  const Region& GetWindowRgn() const;

  // --- painting ---------------------------------------------------------------
  void Invalidate(bool erase = true);
  void InvalidateRect(const Rect* rect, bool erase = true);
  void ValidateRect(const Rect* rect);
  void UpdateWindow();  // paints pending invalid parts now
  void RedrawWindow(const Rect* rect = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  void SetRedraw(bool redraw);  // WM_SETREDRAW: suppressed windows do not repaint
  bool IsRedrawSuppressed() const;
  // The brush that WM_ERASEBKGND fills with by default (null: nothing).
  void SetClassBackground(const Brush& brush);
  const Brush& GetClassBackground() const;
  void SetToolTipText(const std::string& text);
  // Window opacity 0..255 of a top-level window (layered windows); a fade
  // steps it through the timer host over `ms` milliseconds.
  void SetLayeredAlpha(int alpha);
  int GetLayeredAlpha() const;
  // `done` runs once the fade has ended, as code after a blocking fade would.
  void AnimateFadeIn(int ms, std::function<void()> done = {});
  // Per-pixel alpha content of a frameless translucent window.
  void UpdateLayeredWindow(const Bitmap& picture, Point screenPos);
  // Paints the client area through a filter: what the window paints, over
  // its own background, is drawn off screen into an RGB picture of the client
  // area's size, the filter changes that picture in place, and the result is
  // shown without its pixels of `clearColor` (CLR_NONE: all of them), which
  // show what lies behind the window instead. The window's own background is
  // then no longer filled on the screen; child windows of the client area are
  // part of the picture. A null filter paints as before. For a window that
  // exists (a window class sets it in OnCreate).
  using PaintFilter = std::function<void(Bitmap& picture)>;
  void SetPaintFilter(PaintFilter filter, COLORREF clearColor);

  // --- input -----------------------------------------------------------------
  Window* SetFocus();                 // returns the window that had the focus
  static Window* GetFocus();
  Window* SetCapture();               // returns the window that had the capture
  static void ReleaseCapture();
  static Window* GetCapture();
  // Requests WM_MOUSEHOVER after the mouse rests hoverMs and WM_MOUSELEAVE
  // when it leaves (TME_ flags); each fires once per request.
  bool TrackMouseEvent(DWORD flags, unsigned hoverMs = 400);
  // The cursor shown over this window (its class cursor).
  void SetWindowCursor(const Cursor& cursor);
  const Cursor& GetWindowCursor() const;

  // --- timers (through the process timer host) --------------------------------
  UINT SetTimer(UINT id, UINT elapseMs);
  bool KillTimer(UINT id);

  // --- messages ----------------------------------------------------------------
  // Posts to this window (any thread); sends are direct calls.
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, platform::msg::PayloadPtr payload = nullptr);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // The message being handled, with its payload (posted records), or null.
  platform::msg::Message* CurrentMessage();
  // Sends a WM_COMMAND from a control to its parent (the framework's command call).
  static void SendCommandToParent(Window& control, int notifyCode);
  // Sends WM_NOTIFY from a control to its parent; returns the handler's result.
  static LRESULT SendNotifyToParent(Window& control, NMHDR& header);

  // The window procedure: the message map, then the typed handlers.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The system's default processing of a message.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default processing of the message being handled.
  LRESULT Default();
  // Input messages pass here first, innermost window first up to the
  // top-level window; true swallows the message (key filters).
  virtual bool PreTranslateMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Enter or Esc typed in this window or a child (focus): true when this
  // window took it (dialogs turn them into IDOK and IDCANCEL).
  virtual bool OnDialogKey(int virtualKey, Window* focus);

 protected:
  // --- message map ------------------------------------------------------------
  // Handlers run before the typed handlers; the first entry that matches wins.
  using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
  void MapMessage(UINT message, MessageHandler handler);
  template <class T>
  void MapMessage(UINT message, LRESULT (T::*handler)(WPARAM, LPARAM)) {
    MapMessage(message, [this, handler](WPARAM w, LPARAM l) { return (static_cast<T*>(this)->*handler)(w, l); });
  }
  // WM_COMMAND with a notification code (BN_CLICKED = 0 is also a menu command).
  void MapCommand(int id, std::function<void()> handler, int notifyCode = BN_CLICKED);
  template <class T>
  void MapCommand(int id, void (T::*handler)(), int notifyCode = BN_CLICKED) {
    MapCommand(id, [this, handler] { (static_cast<T*>(this)->*handler)(); }, notifyCode);
  }
  void MapCommandRange(int first, int last, std::function<void(int id)> handler);
  template <class T>
  void MapCommandRange(int first, int last, void (T::*handler)(int)) {
    MapCommandRange(first, last, [this, handler](int id) { (static_cast<T*>(this)->*handler)(id); });
  }
  // WM_NOTIFY from control `id` with `code`.
  using NotifyHandler = std::function<void(NMHDR*, LRESULT*)>;
  void MapNotify(int code, int id, NotifyHandler handler);
  template <class T>
  void MapNotify(int code, int id, void (T::*handler)(NMHDR*, LRESULT*)) {
    MapNotify(code, id, [this, handler](NMHDR* h, LRESULT* r) { (static_cast<T*>(this)->*handler)(h, r); });
  }
  // A notification of this control, reflected back to it before its parent
  // sees it. A handler that returns false lets the parent see it too.
  using ReflectHandler = std::function<bool(NMHDR*, LRESULT*)>;
  void MapNotifyReflect(int code, ReflectHandler handler);
  // WM_COMMAND notification of this control reflected to it (false: the parent sees it too).
  void MapCommandReflect(int notifyCode, std::function<bool()> handler);

  // --- typed handlers (each default does the system's default processing) ----
  virtual int OnCreate();  // -1 refuses the creation
  virtual void OnDestroy();
  virtual void PostNcDestroy();  // after the window is gone (self-deleting windows)
  virtual void OnPaint();
  virtual bool OnEraseBkgnd(Dc& dc);
  virtual void OnSize(UINT type, int cx, int cy);
  virtual void OnMove(int x, int y);
  virtual void OnShowWindow(bool show, UINT status);
  virtual void OnMouseMove(UINT flags, Point point);
  virtual void OnLButtonDown(UINT flags, Point point);
  virtual void OnLButtonUp(UINT flags, Point point);
  virtual void OnLButtonDblClk(UINT flags, Point point);
  virtual void OnRButtonDown(UINT flags, Point point);
  virtual void OnRButtonUp(UINT flags, Point point);
  virtual void OnRButtonDblClk(UINT flags, Point point);
  virtual void OnMButtonDown(UINT flags, Point point);
  virtual bool OnMouseWheel(UINT flags, int delta, Point screenPoint);
  virtual void OnMouseHover(UINT flags, Point point);
  virtual void OnMouseLeave();
  virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
  virtual void OnKeyUp(UINT key, UINT repeat, UINT flags);
  virtual void OnSetFocus(Window* oldFocus);
  virtual void OnKillFocus(Window* newFocus);
  virtual void OnTimer(UINT id);
  virtual void OnClose();
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  virtual LRESULT OnNcHitTest(Point screenPoint);
  virtual void OnContextMenu(Window* window, Point screenPoint);
  // WM_COMMAND: true when handled. The default reflects the control's
  // notification to it, then runs the command map.
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
  // WM_NOTIFY (lParam is the NMHDR): the default reflects, then the notify map.
  virtual bool OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // Owner-draw requests of child controls and of menus this window owns.
  virtual void OnDrawItem(int controlId, DRAWITEMSTRUCT* record);
  virtual void OnMeasureItem(int controlId, MEASUREITEMSTRUCT* record);
  // WM_CTLCOLOR: a child static, button or edit asks for its colours. The
  // answer is the brush that fills its background (null brush: transparent);
  // no answer keeps the system's look.
  virtual const Brush* OnCtlColor(Dc& dc, Window* control, UINT controlType);
  // A message of this control reflected from the parent (owner-draw, colour,
  // notifications); true when handled. Controls override it.
  virtual bool OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void OnHScroll(UINT code, UINT pos, Window* scrollBar);
  virtual void OnVScroll(UINT code, UINT pos, Window* scrollBar);

 public:
  // The framework's state behind the window (Qt widgets); not for window classes.
  struct Impl;
  Impl& impl() const { return *impl_; }
  std::intptr_t OnMessage(platform::msg::Message& message) override;

 protected:
  // Runs the message map and the typed handlers; false when nothing took it.
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

 private:
  friend struct Impl;
  friend void TransferWindow(Window& from, Window& to);
  struct MapEntry;
  // WM_DESTROY to this window and its children, then the handle goes.
  void TearDown();
  static Window* GetCaptureWindowRaw();
  std::unique_ptr<Impl> impl_;

 protected:
  std::shared_ptr<char> alive_;  // expires with the object: dispatch checks it after handlers
};

// The window's client area as it shows now (its children in it), drawn
// off screen: the system's print-window. RGB over white, or with the alpha of
// a translucent window over a transparent ground.
Bitmap PrintWindow(Window& window, bool withAlpha = false);

// The window under a screen point (the innermost one), or null.
Window* WindowFromPoint(Point screenPoint);
// The cursor position in screen coordinates.
Point GetCursorPos();
void SetCursorPos(Point screenPoint);
// Sets the cursor shown now (over the capture window or the window under the mouse).
void SetCursor(const Cursor& cursor);
// The cursor SetCursor set last (tests read it).
const Cursor& CurrentCursor();
// Key state of the mouse buttons and modifier keys (VK_ codes: high bit when down).
short GetKeyState(int virtualKey);
short GetAsyncKeyState(int virtualKey);

}  // namespace ui
