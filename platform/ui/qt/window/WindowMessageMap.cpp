// The window procedure's routing: the message map first (commands, notes
// and what controls take back from their parent), then the typed handlers,
// whose defaults hand the message to Default().
#include "platform/ui/Window.h"

#include <cstdint>

#include "platform/ui/Dc.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {

// Returns true when the message was handled, with the answer in *result; false makes WindowProc go
// on to DefWindowProc. The first map entry for the message wins and keeps the typed handler from
// running. Cases that do not write *result leave the 0 that WindowProc put there.
bool Window::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  for (const MapEntry& e : impl_->messages.entries) {
    if (e.type == MapEntry::Type::Message && e.message == message) {
      *result = e.onMessage(wParam, lParam);
      return true;
    }
  }
  // Both halves are read as signed, so points left of or above the origin survive: an lParam of
  // 0x0005FFFB gives x = -5, y = 5. Messages that carry no point ignore this value.
  const Point point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const UINT flags = static_cast<UINT>(wParam);
  switch (message) {
    case WM_COMMAND:
      if (OnCommand(wParam, lParam)) {
        *result = 0;
        return true;
      }
      return false;
    case WM_NOTIFY:
      return OnNotify(wParam, lParam, result);
    case WM_DRAWITEM: {
      auto* record = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
      if (record == nullptr) return false;
      // A menu item has no control behind it, so only other items are first offered to the control
      // that is to be drawn.
      if (record->CtlType != ODT_MENU) {
        Window* control = FromHandle(record->hwndItem);
        if (control != nullptr && control != this && control->OnChildNotify(message, wParam, lParam, result))
          return true;
      }
      OnDrawItem(static_cast<int>(wParam), record);
      *result = 1;
      return true;
    }
    case WM_MEASUREITEM: {
      auto* record = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      if (record == nullptr) return false;
      if (record->CtlType != ODT_MENU) {
        // The measure record carries no window handle, unlike the draw record, so the control is
        // found by its id.
        Window* control = GetDlgItem(static_cast<int>(record->CtlID));
        if (control != nullptr && control->OnChildNotify(message, wParam, lParam, result)) return true;
      }
      OnMeasureItem(static_cast<int>(wParam), record);
      *result = 1;
      return true;
    }
    // Here wParam is a pointer to a Dc and lParam a pointer to a Window, not handles. The answer
    // is the address of a Brush, or 0 for none, so the brush must outlive the call.
    case WM_CTLCOLOR: {
      auto* dc = reinterpret_cast<Dc*>(wParam);
      auto* control = reinterpret_cast<Window*>(lParam);
      if (dc == nullptr) return false;
      if (control != nullptr && control != this && control->OnChildNotify(message, wParam, lParam, result)) return true;
      *result = reinterpret_cast<LRESULT>(OnCtlColor(*dc, control, 0));
      return true;
    }
    case WM_CREATE:
      *result = OnCreate();
      return true;
    case WM_DESTROY:
      OnDestroy();
      return true;
    case WM_PAINT:
      OnPaint();
      return true;
    case WM_ERASEBKGND: {
      auto* dc = reinterpret_cast<Dc*>(wParam);
      if (dc == nullptr) return false;
      *result = OnEraseBkgnd(*dc) ? 1 : 0;
      return true;
    }
    case WM_SIZE:
      // Width and height are taken as unsigned words, while WM_MOVE below reads signed ones
      // because a position can be negative.
      OnSize(flags, LOWORD(lParam), HIWORD(lParam));
      return true;
    case WM_MOVE:
      OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return true;
    case WM_SHOWWINDOW:
      OnShowWindow(wParam != 0, static_cast<UINT>(lParam));
      return true;
    case WM_MOUSEMOVE:
      OnMouseMove(flags, point);
      return true;
    case WM_LBUTTONDOWN:
      OnLButtonDown(flags, point);
      return true;
    case WM_LBUTTONUP:
      OnLButtonUp(flags, point);
      return true;
    case WM_LBUTTONDBLCLK:
      OnLButtonDblClk(flags, point);
      return true;
    case WM_RBUTTONDOWN:
      OnRButtonDown(flags, point);
      return true;
    case WM_RBUTTONUP:
      OnRButtonUp(flags, point);
      return true;
    case WM_RBUTTONDBLCLK:
      OnRButtonDblClk(flags, point);
      return true;
    case WM_MBUTTONDOWN:
      OnMButtonDown(flags, point);
      return true;
    // The wheel delta is the signed high word: 0xFF88 becomes -120. A false from the handler only
    // sets the result to 0; the message still counts as handled, so the default does not run a
    // second time.
    case WM_MOUSEWHEEL:
      *result =
          OnMouseWheel(static_cast<UINT>(LOWORD(wParam)), static_cast<std::int16_t>(HIWORD(wParam)), point) ? 1 : 0;
      return true;
    case WM_MOUSEHOVER:
      OnMouseHover(flags, point);
      return true;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      return true;
    // System keys share the handler with plain ones. Default() takes the message from the frame,
    // so the difference is not lost there.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      OnKeyDown(flags, static_cast<UINT>(LOWORD(lParam)), static_cast<UINT>(HIWORD(lParam)));
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      OnKeyUp(flags, static_cast<UINT>(LOWORD(lParam)), static_cast<UINT>(HIWORD(lParam)));
      return true;
    case WM_SETFOCUS:
      // The other window arrives as a handle and may be null after the lookup.
      OnSetFocus(FromHandle(wParam));
      return true;
    case WM_KILLFOCUS:
      OnKillFocus(FromHandle(wParam));
      return true;
    case WM_TIMER:
      OnTimer(static_cast<UINT>(wParam));
      return true;
    case WM_CLOSE:
      OnClose();
      return true;
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return true;
    case WM_NCHITTEST:
      *result = OnNcHitTest(point);
      return true;
    case WM_CONTEXTMENU:
      OnContextMenu(FromHandle(wParam), point);
      return true;
    // The scroll bar comes as a Window pointer in lParam, whereas WM_COMMAND carries a handle
    // there.
    case WM_HSCROLL:
      OnHScroll(static_cast<UINT>(LOWORD(wParam)), static_cast<UINT>(HIWORD(wParam)),
                reinterpret_cast<Window*>(lParam));
      return true;
    case WM_VSCROLL:
      OnVScroll(static_cast<UINT>(LOWORD(wParam)), static_cast<UINT>(HIWORD(wParam)),
                reinterpret_cast<Window*>(lParam));
      return true;
    default:
      return false;
  }
}

// Offers the command to the control that sent it, then searches this window's own entries. False
// means that neither took it.
bool Window::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  // Sign-extended so that negative codes compare equal to the int in the map: 0xFFFF becomes -1.
  const int code = static_cast<std::int16_t>(HIWORD(wParam));
  Window* control = FromHandle(lParam);
  // The test against this keeps a window from reflecting a command to itself.
  if (control != nullptr && control != this) {
    LRESULT r = 0;
    if (control->OnChildNotify(WM_COMMAND, wParam, lParam, &r)) return true;
  }
  for (const MapEntry& e : impl_->messages.entries) {
    // Code 0 is a menu choice and 1 an accelerator, so an entry mapped with 0 takes both. For id
    // 100 mapped with code 0, codes 0 and 1 run the handler and code 2 does not.
    if (e.type == MapEntry::Type::Command && e.id == id && (e.code == code || (e.code == 0 && code == 1))) {
      e.onCommand();
      return true;
    }
    // Both ends belong to the range: 10 to 12 takes id 12 but not 13. Codes other than 0 and 1 are
    // control notifications and pass by.
    if (e.type == MapEntry::Type::CommandRange && id >= e.id && id <= e.last && (code == 0 || code == 1)) {
      e.onRange(id);
      return true;
    }
  }
  return false;
}

// The sender is known from the header alone; wParam is not used. As with commands, the sending
// control gets the first chance through OnChildNotify.
bool Window::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header == nullptr) return false;
  Window* control = FromHandle(header->hwndFrom);
  if (control != nullptr && control != this && control->OnChildNotify(WM_NOTIFY, header->idFrom, lParam, result)) {
    return true;
  }
  for (const MapEntry& e : impl_->messages.entries) {
    // Code and id must both match. The result starts at 0, so a handler that leaves it alone
    // answers 0.
    if (e.type == MapEntry::Type::Notify && e.code == header->code && e.id == header->idFrom) {
      *result = 0;
      e.onNotify(header, result);
      return true;
    }
  }
  return false;
}

// Runs on the control, called by the window that received its message. True ends the parent's
// handling; false lets the parent go on with its own map or typed handler. Messages other than
// WM_NOTIFY and WM_COMMAND are declined here.
bool Window::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    for (const MapEntry& e : impl_->messages.entries) {
      if (e.type == MapEntry::Type::NotifyReflect && e.code == header->code) {
        *result = 0;
        // A handler that returns false passes the note on to the parent. Later entries with the
        // same code are not tried.
        if (e.onReflect(header, result)) return true;
        return false;
      }
    }
  } else if (message == WM_COMMAND) {
    const int code = static_cast<std::int16_t>(HIWORD(wParam));
    for (const MapEntry& e : impl_->messages.entries) {
      // Only the code is compared, since the entry belongs to the control itself and its id adds
      // nothing.
      if (e.type == MapEntry::Type::CommandReflect && e.code == code) return e.onCommandReflect();
    }
  }
  return false;
}

// Entries are appended and searched from the front, so a second handler for the same message is
// never reached. The other Map methods add to the same list.
void Window::MapMessage(UINT message, MessageHandler handler) {
  MapEntry e;
  e.type = MapEntry::Type::Message;
  e.message = message;
  e.onMessage = std::move(handler);
  impl_->messages.entries.push_back(std::move(e));
}

// The code is compared with a sign-extended 16-bit value, so one outside -32768 to 32767 never
// matches.
void Window::MapCommand(int id, std::function<void()> handler, int notifyCode) {
  MapEntry e;
  e.type = MapEntry::Type::Command;
  e.id = id;
  e.code = notifyCode;
  e.onCommand = std::move(handler);
  impl_->messages.entries.push_back(std::move(e));
}

void Window::MapCommandRange(int first, int last, std::function<void(int)> handler) {
  MapEntry e;
  e.type = MapEntry::Type::CommandRange;
  e.id = first;
  e.last = last;
  e.onRange = std::move(handler);
  impl_->messages.entries.push_back(std::move(e));
}

// The code comes before the id here, the reverse of MapCommand.
void Window::MapNotify(int code, int id, NotifyHandler handler) {
  MapEntry e;
  e.type = MapEntry::Type::Notify;
  e.code = code;
  e.id = id;
  e.onNotify = std::move(handler);
  impl_->messages.entries.push_back(std::move(e));
}

// Map this on the control that sends the note, not on its parent.
void Window::MapNotifyReflect(int code, ReflectHandler handler) {
  MapEntry e;
  e.type = MapEntry::Type::NotifyReflect;
  e.code = code;
  e.onReflect = std::move(handler);
  impl_->messages.entries.push_back(std::move(e));
}

void Window::MapCommandReflect(int notifyCode, std::function<bool()> handler) {
  MapEntry e;
  e.type = MapEntry::Type::CommandReflect;
  e.code = notifyCode;
  e.onCommandReflect = std::move(handler);
  impl_->messages.entries.push_back(std::move(e));
}

// --- default typed handlers ------------------------------------------------------------

int Window::OnCreate() { return static_cast<int>(Default()); }
void Window::OnDestroy() { Default(); }
void Window::PostNcDestroy() {}

// Generic and scroll view windows have no drawing of their own, so a PaintDc is opened just for
// its erase. Other kinds go to Default(), which can run the Qt widget's own painting.
void Window::OnPaint() {
  if (Kind() == WidgetKind::Generic || Kind() == WidgetKind::ScrollView) {
    PaintDc dc(*this);  // erases the background, paints nothing else
  } else {
    Default();
  }
}

// True only if the default filled the background, which needs a class background brush.
bool Window::OnEraseBkgnd(Dc&) { return Default() != 0; }
// Default() repeats the message with the parameters in the current frame, not the arguments passed
// here. An override that calls this with changed values therefore does not change what the default
// sees.
void Window::OnSize(UINT, int, int) { Default(); }
void Window::OnMove(int, int) { Default(); }
void Window::OnShowWindow(bool, UINT) { Default(); }
void Window::OnMouseMove(UINT, Point) { Default(); }
void Window::OnLButtonDown(UINT, Point) { Default(); }
void Window::OnLButtonUp(UINT, Point) { Default(); }
void Window::OnLButtonDblClk(UINT, Point) { Default(); }
void Window::OnRButtonDown(UINT, Point) { Default(); }
void Window::OnRButtonUp(UINT, Point) { Default(); }
void Window::OnRButtonDblClk(UINT, Point) { Default(); }
void Window::OnMButtonDown(UINT, Point) { Default(); }
bool Window::OnMouseWheel(UINT, int, Point) { return Default() != 0; }
void Window::OnMouseHover(UINT, Point) { Default(); }
void Window::OnMouseLeave() { Default(); }
void Window::OnKeyDown(UINT, UINT, UINT) { Default(); }
void Window::OnKeyUp(UINT, UINT, UINT) { Default(); }
void Window::OnSetFocus(Window*) { Default(); }
void Window::OnKillFocus(Window*) { Default(); }
void Window::OnTimer(UINT) { Default(); }
void Window::OnClose() { Default(); }
void Window::OnSysCommand(UINT, LPARAM) { Default(); }
LRESULT Window::OnNcHitTest(Point) { return Default(); }
void Window::OnContextMenu(Window*, Point) { Default(); }
// Empty, yet OnWndMsg still answers 1, so the message does not reach DefWindowProc.
void Window::OnDrawItem(int, DRAWITEMSTRUCT*) {}
void Window::OnMeasureItem(int, MEASUREITEMSTRUCT*) {}
// Null means no brush and turns into a result of 0.
const Brush* Window::OnCtlColor(Dc&, Window*, UINT) { return nullptr; }
void Window::OnHScroll(UINT, UINT, Window*) { Default(); }
void Window::OnVScroll(UINT, UINT, Window*) { Default(); }

}  // namespace ui
