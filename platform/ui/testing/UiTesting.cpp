/*
 * Lets a test drive windows as a user would and check what came of it. The script classes hold a
 * hook for their lifetime and answer modal dialogs, message boxes and popup menus in place of a
 * user. Mouse and key helpers turn Win32-style messages and key codes into Qt events for a widget
 * they pick, while WindowSystemClick hands its click to the QWindow and leaves the picking to Qt.
 * Stacking, focus and taskbar state are asked of the X server where there is a connection to one.
 * For pictures, SavePng writes what Render draws and ShotProblems reads the file back.
 */
#include "platform/ui/testing/UiTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QTest>
#include <QWindow>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <xcb/xcb.h>

#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/qt/AppInternals.h"
#include "platform/ui/qt/GdiImpl.h"
#include "platform/ui/qt/QtConvert.h"
#include "platform/ui/qt/WindowImpl.h"

#ifndef VISTREL_UI_SHOTS_DIR
// A build may define its own folder; this default is relative to the working directory.
#define VISTREL_UI_SHOTS_DIR "ui-shots"
#endif

namespace ui::testing {

// The hook captures this, so the script must stay at its address while installed. A request is
// recorded before it is answered, which means runs_ also lists those that found no answer waiting;
// these are counted as unexpected and cancelled, so that no dialog is left waiting.
ModalScript::ModalScript() {
  SetModalHook([this](ModalRequest& request) -> std::optional<ModalAnswer> {
    runs_.push_back(
        Run{request.kind, request.templateId, request.symbol, request.caption, request.filter, request.initialPath});
    if (answers_.empty()) {
      ++unexpected_;
      return ModalAnswer{IDCANCEL, {}};
    }
    // The entry leaves the queue before its action runs, so a dialog opened from inside that
    // action takes the next answer and not this one again.
    Entry entry = std::move(answers_.front());
    answers_.pop_front();
    // A request without a dialog object skips the action but still gets the result and path.
    if (entry.action && request.dialog) entry.action(*request.dialog);
    return ModalAnswer{entry.result, entry.path};
  });
}

// Clears the hook instead of putting an earlier one back, so two scripts of this kind should not
// overlap in time.
ModalScript::~ModalScript() { SetModalHook(nullptr); }

void ModalScript::Answer(int result, std::function<void(Dialog&)> action) {
  answers_.push_back(Entry{result, {}, std::move(action)});
}

void ModalScript::AnswerFile(const std::string& path, int result) { answers_.push_back(Entry{result, path, {}}); }

// Answers are used up in the order they were queued; once they run out, further boxes get the
// default. As with ModalScript, the interceptor captures this and is removed by the destructor.
MessageBoxScript::MessageBoxScript(int defaultAnswer) : default_(defaultAnswer) {
  SetMessageBoxInterceptor([this](const MessageBoxRequest& request) {
    asked_.push_back(request);
    if (answers_.empty()) return default_;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  });
}

MessageBoxScript::~MessageBoxScript() { SetMessageBoxInterceptor(nullptr); }

// The tracking is counted even when no act was given.
MenuScript::MenuScript(std::function<void(PopupMenu::Tracking&)> act) {
  PopupMenu::SetTrackHook([this, act](PopupMenu::Tracking& tracking) {
    ++tracked_;
    if (act) act(tracking);
  });
}

MenuScript::~MenuScript() { PopupMenu::SetTrackHook(nullptr); }

namespace {
// A dialog is asked through its own type, so that a GetDlgItem declared in Dialog is the one
// called. Callers test the result for null.
Window* Item(Window& parent, int id) {
  if (auto* dialog = dynamic_cast<Dialog*>(&parent)) return dialog->GetDlgItem(id);
  return parent.GetDlgItem(id);
}
}  // namespace

void SetText(Window& parent, int id, const std::string& text) {
  if (Window* w = Item(parent, id)) w->SetWindowText(text);
}

std::string GetText(Window& parent, int id) {
  Window* w = Item(parent, id);
  return w ? w->GetWindowText() : std::string();
}

void SetCheck(Window& parent, int id, int state) {
  if (auto* b = dynamic_cast<Button*>(Item(parent, id))) b->SetCheck(state);
}

int GetCheck(Window& parent, int id) {
  auto* b = dynamic_cast<Button*>(Item(parent, id));
  return b ? b->GetCheck() : 0;
}

// An id that belongs to no Button, such as a command without a control, is sent as a BN_CLICKED
// command instead.
void Click(Window& parent, int id) {
  if (auto* b = dynamic_cast<Button*>(Item(parent, id))) {
    b->Click();
  } else {
    FireCommand(parent, id, BN_CLICKED);
  }
}

// The header lives on this stack frame and SendMessage uses it before returning. It is a bare
// NMHDR, so this suits only codes whose handler reads no further than that structure.
LRESULT FireNotify(Window& parent, int id, int code) {
  NMHDR header;
  header.code = code;
  header.idFrom = id;
  Window* control = Item(parent, id);
  header.hwndFrom = control ? control->GetSafeHwnd() : kNoWindow;
  // The control's direct parent gets the message, which may be a window nested inside the one
  // passed in; without a control or a parent it goes to the window passed in.
  Window* receiver = control && control->GetParent() ? control->GetParent() : &parent;
  return receiver->SendMessage(WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&header));
}

void FireCommand(Window& parent, int id, int code) {
  Window* control = Item(parent, id);
  Window* receiver = control && control->GetParent() ? control->GetParent() : &parent;
  // The id sits in the low word and the code in the high one: id 5 with code 2 gives 0x00020005.
  receiver->SendMessage(WM_COMMAND, MAKEWPARAM(id, code), control ? control->GetSafeHwnd() : 0);
}

// Sends one mouse event synchronously, so the handlers have run by the time it returns. The point
// is in client coordinates and travels through screen coordinates, because the widget that finally
// gets the event may have another origin. Messages not listed in the switch count as a move.
void Mouse(Window& window, UINT message, Point client, WPARAM keys) {
  QWidget* target = window.impl().client;
  if (target == nullptr) return;
  Point screen = client;
  window.ClientToScreen(screen);
  const QPoint global = ToQPoint(screen);
  // A point of the client area beside the viewport (a list's header) goes to
  // the widget there, as the mouse would.
  if (!target->rect().contains(target->mapFromGlobal(global)) && window.impl().widget) {
    QWidget* widget = window.impl().widget;
    if (QWidget* child = widget->childAt(widget->mapFromGlobal(global))) target = child;
  }
  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButton button = Qt::NoButton;
  switch (message) {
    case WM_LBUTTONDOWN: type = QEvent::MouseButtonPress; button = Qt::LeftButton; break;
    case WM_LBUTTONUP: type = QEvent::MouseButtonRelease; button = Qt::LeftButton; break;
    case WM_LBUTTONDBLCLK: type = QEvent::MouseButtonDblClick; button = Qt::LeftButton; break;
    case WM_RBUTTONDOWN: type = QEvent::MouseButtonPress; button = Qt::RightButton; break;
    case WM_RBUTTONUP: type = QEvent::MouseButtonRelease; button = Qt::RightButton; break;
    default: break;
  }
  // Qt expects the buttons held after the event: a press includes its own button and a release
  // leaves it out. WM_LBUTTONUP with MK_LBUTTON in keys therefore ends with no button held.
  Qt::MouseButtons buttons = Qt::NoButton;
  if (keys & MK_LBUTTON) buttons |= Qt::LeftButton;
  if (keys & MK_RBUTTON) buttons |= Qt::RightButton;
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) buttons |= button;
  if (type == QEvent::MouseButtonRelease) buttons &= ~button;
  const QPointF local(target->mapFromGlobal(global));
  QMouseEvent event(type, local, QPointF(global), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

void ClickAt(Window& window, Point client) {
  Mouse(window, WM_LBUTTONDOWN, client);
  Mouse(window, WM_LBUTTONUP, client);
}

// Keeps the order Windows uses: down, up, double-click in place of the second down, up.
void DoubleClickAt(Window& window, Point client) {
  ClickAt(window, client);
  Mouse(window, WM_LBUTTONDBLCLK, client);
  Mouse(window, WM_LBUTTONUP, client);
}

void Key(Window& window, int virtualKey) {
  QWidget* target = window.impl().client;
  if (target == nullptr) return;
  QApplication::setActiveWindow(target->window());
  target->setFocus();
  // Focus may have landed on another widget than the target, for example its focus proxy, and the
  // key must go where the keyboard really is.
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : target;
  QKeyEvent down(QEvent::KeyPress, QtKeyFromVirtualKey(virtualKey), Qt::NoModifier);
  QApplication::sendEvent(focus, &down);
  // The key press may have closed the window, as Escape or Enter does in a dialog. The release
  // goes to whichever widget has the focus by now, and only while the window still exists.
  if (QApplication::focusWidget() == nullptr && !window.IsWindow()) return;
  QWidget* now = QApplication::focusWidget() ? QApplication::focusWidget() : focus;
  QKeyEvent up(QEvent::KeyRelease, QtKeyFromVirtualKey(virtualKey), Qt::NoModifier);
  if (window.IsWindow()) QApplication::sendEvent(now, &up);
}

// Types the text byte by byte, so it suits ASCII only.
void TypeKeys(Window& window, const std::string& text) {
  QWidget* target = window.impl().widget;
  if (target == nullptr) return;
  QApplication::setActiveWindow(target->window());
  QWidget* focus = QApplication::focusWidget();
  // Focus already inside the window, such as on an editor within it, is left alone. Otherwise it
  // arrives as if by Tab, which makes a line edit select its content, so the typing replaces the
  // old text.
  if (focus == nullptr || (focus != target && !target->isAncestorOf(focus))) target->setFocus(Qt::TabFocusReason);
  for (char c : text) {
    // Read again for each character, since a keystroke can move the focus or close the window.
    QWidget* now = QApplication::focusWidget();
    if (now == nullptr) return;
    QTest::keyClick(now, c);
  }
}

void PasteKeys(const std::string& text) {
  QApplication::clipboard()->setText(ToQ(text));
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return;
  const QKeySequence paste(QKeySequence::Paste);
  if (paste.isEmpty()) return;
  // The first key combination of the platform's paste shortcut. The clipboard was filled
  // beforehand, because the key click pastes at once.
  const QKeyCombination keys = paste[0];
  QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
}

// Returns whether a Paste entry was found and triggered. The timer has to be started before the
// event is sent, because sendEvent does not return while the menu is open.
bool PasteFromMenu(const std::string& text) {
  QApplication::clipboard()->setText(ToQ(text));
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr) return false;
  bool picked = false;
  // The menu runs its own loop: Paste is picked from inside it.
  QTimer::singleShot(0, focus, [&picked] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    const QString paste = QLineEdit::tr("&Paste");
    for (QAction* action : menu->actions()) {
      // Compared by its beginning because Qt appends the shortcut to the entry's text after a tab.
      if (!picked && action->text().startsWith(paste)) {
        picked = true;
        action->trigger();
      }
    }
    // Ends the menu's loop, and with it the sendEvent below, whether or not an entry matched.
    menu->close();
  });
  const QPoint at(2, 2);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, focus->mapToGlobal(at));
  QApplication::sendEvent(focus, &event);
  return picked;
}

// Delivers just the close event to the top-level widget. Unlike QWidget::close(), this does not
// hide the widget by itself; what happens is up to the handler.
void CloseBox(Window& window) {
  QWidget* widget = window.impl().widget;
  if (widget == nullptr) return;
  QCloseEvent event;
  QApplication::sendEvent(widget->window(), &event);
}

namespace {

QEvent::Type MouseType(UINT message, Qt::MouseButton& button) {
  button = Qt::NoButton;
  switch (message) {
    case WM_LBUTTONDOWN: button = Qt::LeftButton; return QEvent::MouseButtonPress;
    case WM_LBUTTONUP: button = Qt::LeftButton; return QEvent::MouseButtonRelease;
    case WM_LBUTTONDBLCLK: button = Qt::LeftButton; return QEvent::MouseButtonDblClick;
    case WM_RBUTTONDOWN: button = Qt::RightButton; return QEvent::MouseButtonPress;
    case WM_RBUTTONUP: button = Qt::RightButton; return QEvent::MouseButtonRelease;
    default: return QEvent::MouseMove;
  }
}

// Gives the buttons held after the event: a left press with keys 0 yields the left button, a left
// release with MK_LBUTTON yields none.
Qt::MouseButtons Buttons(QEvent::Type type, Qt::MouseButton button, WPARAM keys) {
  Qt::MouseButtons buttons = Qt::NoButton;
  if (keys & MK_LBUTTON) buttons |= Qt::LeftButton;
  if (keys & MK_RBUTTON) buttons |= Qt::RightButton;
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) buttons |= button;
  if (type == QEvent::MouseButtonRelease) buttons &= ~button;
  return buttons;
}

}  // namespace

// Works from a screen point with no window given. An open popup gets the event even when the point
// lies outside it, as a popup holding the mouse would; that is how a click beside a menu can
// dismiss it.
void ScreenMouse(UINT message, Point screen, WPARAM keys) {
  const QPoint global = ToQPoint(screen);
  QWidget* target = QApplication::activePopupWidget();
  if (target == nullptr) {
    const auto tops = QApplication::topLevelWidgets();
    for (auto it = tops.rbegin(); it != tops.rend() && target == nullptr; ++it) {
      // The frame counts too, so a point on a title bar finds its window; childAt then finds
      // nothing and the window itself gets the event.
      if ((*it)->isVisible() && (*it)->frameGeometry().contains(global)) target = *it;
    }
    if (target == nullptr) return;
    if (QWidget* child = target->childAt(target->mapFromGlobal(global))) target = child;
  }
  Qt::MouseButton button = Qt::NoButton;
  const QEvent::Type type = MouseType(message, button);
  QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, Buttons(type, button, keys),
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// An open popup takes the keys ahead of the focus widget, as menus do.
void PressKey(int virtualKey) {
  QWidget* target = QApplication::activePopupWidget();
  if (target == nullptr) target = QApplication::focusWidget();
  if (target == nullptr) return;
  // The press may destroy its target, for instance Escape on a menu; the QPointer then turns null
  // and the release is dropped.
  QPointer<QWidget> alive(target);
  QKeyEvent down(QEvent::KeyPress, QtKeyFromVirtualKey(virtualKey), Qt::NoModifier);
  QApplication::sendEvent(target, &down);
  if (!alive) return;
  QKeyEvent up(QEvent::KeyRelease, QtKeyFromVirtualKey(virtualKey), Qt::NoModifier);
  QApplication::sendEvent(target, &up);
}

std::vector<Rect> ShownMenus() {
  std::vector<std::pair<int, Rect>> menus;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->objectName() == QStringLiteral("uiPopupMenu")) {
      menus.emplace_back(top->property("uiMenuDepth").toInt(), FromQRect(top->geometry()));
    }
  }
  // Qt's list of top-level widgets has no order to rely on, so the menus are sorted by depth, with
  // the smallest depth first.
  std::sort(menus.begin(), menus.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Rect> rects;
  for (const auto& menu : menus) rects.push_back(menu.second);
  return rects;
}

std::vector<Window*> ShownTopLevelWindows() {
  std::vector<Window*> shown;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    // Top-level widgets that belong to no Window are left out.
    if (Window* window = WindowOfWidget(top)) shown.push_back(window);
  }
  return shown;
}

namespace {

// Finds the owner the window system was told about, not the QWidget parent. Only windows of type
// Qt::Dialog are considered, and the native handle must exist already, so a dialog that has not
// been created natively yet has no owner here.
Window* TransientOwnerOf(const QWidget* top) {
  if (top == nullptr || !top->isWindow() || top->windowType() != Qt::Dialog) return nullptr;
  const QWindow* handle = top->windowHandle();
  const QWindow* owner = handle ? handle->transientParent() : nullptr;
  if (owner == nullptr) return nullptr;
  for (QWidget* candidate : QApplication::topLevelWidgets()) {
    if (candidate->windowHandle() == owner) return WindowOfWidget(candidate);
  }
  return nullptr;
}

}  // namespace

Window* TransientOwner(Window& window) {
  return window.impl().widget ? TransientOwnerOf(window.impl().widget->window()) : nullptr;
}

Window* TopModalOwner() { return TransientOwnerOf(QApplication::activeModalWidget()); }

// A QDialog is rejected, which ends its loop with the rejected result without asking closeEvent.
// Another modal widget is closed and may refuse; true tells only that a modal widget was there.
bool CloseTopModal() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr) return false;
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
  } else {
    modal->close();
  }
  return true;
}

namespace {

TitleBarFunctions FunctionsOfWidget(const QWidget* top) {
  TitleBarFunctions functions;
  if (top == nullptr || !top->isWindow()) return functions;
  Qt::WindowFlags flags = top->windowFlags();
  const bool customized = flags & Qt::CustomizeWindowHint;
  // A plain window whose flags name no button counts as having them all. With the customize hint
  // the flags are taken literally, so a missing button is really absent.
  if (top->windowType() == Qt::Window && !customized) {
    const Qt::WindowFlags buttons = Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    if (!(flags & buttons)) flags |= buttons;
  }
  // No title bar if the window is frameless, or if it is customized without the title hint.
  functions.titleBar = !(flags & Qt::FramelessWindowHint) && !(customized && !(flags & Qt::WindowTitleHint));
  if (!functions.titleBar) {
    // Without a title bar all three read true, so look at titleBar before concluding that a button
    // exists.
    functions.minimize = functions.maximize = functions.close = true;
    return functions;
  }
  functions.minimize = flags & Qt::WindowMinimizeButtonHint;
  functions.maximize = flags & Qt::WindowMaximizeButtonHint;
  functions.close = flags & Qt::WindowCloseButtonHint;
  return functions;
}

}  // namespace

TitleBarFunctions FunctionsOf(Window& window) {
  return window.impl().widget ? FunctionsOfWidget(window.impl().widget->window()) : TitleBarFunctions{};
}

TitleBarFunctions TopModalFunctions() { return FunctionsOfWidget(QApplication::activeModalWidget()); }

Window* ActiveWindow() { return WindowOfWidget(QApplication::activeWindow()); }

namespace {

// Null when Qt runs on another platform than X11, the offscreen one included; callers must handle
// that. The connection belongs to Qt and must not be closed.
xcb_connection_t* XServer() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

// The window's ancestor just below the root: what the server stacks (a
// window manager's frame, or the window itself without one).
xcb_window_t StackedWindow(xcb_connection_t* x, xcb_window_t window) {
  // Climbs one parent at a time: for window 3 inside frame 2 below root 1 it returns 2, and for a
  // window directly below the root the window itself. A failed query, as for an id of
  // XCB_WINDOW_NONE, ends the climb with XCB_WINDOW_NONE.
  for (;;) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr);
    if (tree == nullptr) return XCB_WINDOW_NONE;
    const xcb_window_t parent = tree->parent;
    const xcb_window_t root = tree->root;
    // xcb hands over replies for the caller to free, so the fields are copied out first.
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) return window;
    window = parent;
  }
}

xcb_window_t TopLevelId(Window& window) {
  QWidget* widget = window.impl().widget;
  // Without a native window there is no id yet. It is tested first because winId() on the widget
  // would create one.
  if (widget == nullptr || widget->window()->windowHandle() == nullptr) return XCB_WINDOW_NONE;
  return static_cast<xcb_window_t>(widget->window()->windowHandle()->winId());
}

}  // namespace

// No value means there is no X server to ask. False also covers a window that is not on the server
// and a query that failed, so it does not prove the opposite order.
std::optional<bool> StackedAbove(Window& upper, Window& lower) {
  xcb_connection_t* x = XServer();
  if (x == nullptr) return std::nullopt;
  const xcb_window_t up = StackedWindow(x, TopLevelId(upper));
  const xcb_window_t low = StackedWindow(x, TopLevelId(lower));
  if (up == XCB_WINDOW_NONE || low == XCB_WINDOW_NONE) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  if (tree == nullptr) return false;
  // The root's children, the lowest first.
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  // -1 stands for not found. With children 7, 4, 9, an upper window 9 and a lower window 7 get
  // places 2 and 0, hence true. Two windows under the same frame get equal places, hence false.
  int upAt = -1;
  int lowAt = -1;
  for (int i = 0; i < count; ++i) {
    if (children[i] == up) upAt = i;
    if (children[i] == low) lowAt = i;
  }
  std::free(tree);
  return upAt >= 0 && lowAt >= 0 && upAt > lowAt;
}

// Asks the server who has the keyboard, since Qt's idea of the active window can differ from it;
// without X, Qt's answer is used. Null when the focus is on something other than a shown top-level
// window of this program.
Window* KeyboardFocusWindow() {
  xcb_connection_t* x = XServer();
  if (x == nullptr) return ActiveWindow();
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
  if (focus == nullptr) return nullptr;
  const xcb_window_t focused = focus->focus;
  std::free(focus);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowHandle() == nullptr || !top->isVisible()) continue;
    if (static_cast<xcb_window_t>(top->windowHandle()->winId()) == focused) return WindowOfWidget(top);
  }
  return nullptr;
}

std::optional<bool> SkipsTheTaskbar(Window& window) {
  xcb_connection_t* x = XServer();
  if (x == nullptr) return std::nullopt;
  const xcb_window_t id = TopLevelId(window);
  // The 0 lets the server create a name it does not know yet. A failed reply gives XCB_ATOM_NONE,
  // and free accepts the null pointer.
  const auto atom = [x](const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return found;
  };
  const xcb_atom_t state = atom("_NET_WM_STATE");
  const xcb_atom_t skip = atom("_NET_WM_STATE_SKIP_TASKBAR");
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(x, xcb_get_property(x, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply == nullptr) return false;
  bool skips = false;
  // A window without the property gives a reply of another type and format 0, so it counts as not
  // skipping the taskbar.
  if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The length is in bytes and an atom takes 4, so 12 bytes hold 3 atoms.
    for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) skips = skips || atoms[i] == skip;
  }
  std::free(reply);
  return skips;
}

void ActivateAsOnAClick(Window& window) {
  QWidget* widget = window.impl().widget;
  if (widget == nullptr) return;
  if (OnScreenPlatform()) widget->window()->raise();
  widget->window()->activateWindow();
}

// Unlike Mouse, this gives the click to the native window's QWindow, so Qt finds the widget under
// the point and applies its own rules, such as a modal dialog blocking the windows behind it. The
// point is mapped from the client widget to its top-level window first.
void WindowSystemClick(Window& window, Point client) {
  QWidget* target = window.impl().client;
  if (target == nullptr || target->window()->windowHandle() == nullptr) return;
  QWindow* handle = target->window()->windowHandle();
  const QPoint at = target->mapTo(target->window(), ToQPoint(client));
  QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
}

// Queued, not run here: act runs when the event loop next turns. Call it before something that
// blocks in its own loop, such as a modal dialog, to act from inside that loop.
void RunSoon(std::function<void()> act) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(act), Qt::QueuedConnection);
}

void Pump(int ms) { Application::ProcessEvents(ms); }

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Time is checked between rounds of events only, so a slow handler can stretch the wait
// beyond the timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

Bitmap Render(Window& window) { return PrintWindow(window); }

Bitmap RenderWithAlpha(Window& window) { return PrintWindow(window, true); }

// Grabs what the screen shows, with whatever covers the window, where Render has the window
// printed. A widget without its own native window gives an empty bitmap. The conversion to RGB32
// drops the alpha channel.
Bitmap Shown(Window& window) {
  QWidget* widget = window.impl().widget;
  if (widget == nullptr || widget->windowHandle() == nullptr) return Bitmap();
  QScreen* screen = widget->windowHandle()->screen();
  if (screen == nullptr) return Bitmap();
  return BitmapFromImage(screen->grabWindow(widget->winId()).toImage().convertToFormat(QImage::Format_RGB32));
}

std::string ShotsFolder() {
  // An existing folder is no error; one that cannot be created throws.
  std::filesystem::create_directories(VISTREL_UI_SHOTS_DIR);
  return VISTREL_UI_SHOTS_DIR;
}

std::string SavePng(Window& window, const std::string& name) {
  const std::string path = (std::filesystem::path(ShotsFolder()) / (name + ".png")).string();
  // The path is returned whatever comes of the write; ShotProblems notices a file that does not
  // read back.
  Render(window).SavePng(path);
  return path;
}

namespace {

// A pixel clearly unlike the ground: some channel 60 or more apart.
bool IsInk(COLORREF pixel, COLORREF ground) {
  // Channels are compared one by one: 200 against 140 is 60 apart and counts as ink, 199 against
  // 140 does not.
  const auto apart = [](int a, int b) { return a > b ? a - b : b - a; };
  return apart(GetRValue(pixel), GetRValue(ground)) >= 60 || apart(GetGValue(pixel), GetGValue(ground)) >= 60 ||
         apart(GetBValue(pixel), GetBValue(ground)) >= 60;
}

}  // namespace

// An empty result means no problem was found. An unreadable or one-coloured picture is reported at
// once, without looking at the text places; after that, the places lacking text are gathered into
// one string separated by semicolons.
std::string ShotProblems(const std::string& path, const std::vector<Rect>& textPlaces) {
  const Bitmap shot = Bitmap::Load(path);
  if (shot.IsNull() || shot.Width() == 0 || shot.Height() == 0) return path + " does not read back as a picture";
  const COLORREF first = shot.GetPixel(0, 0);
  bool oneColour = true;
  for (int y = 0; y < shot.Height() && oneColour; ++y) {
    for (int x = 0; x < shot.Width() && oneColour; ++x) oneColour = shot.GetPixel(x, y) == first;
  }
  if (oneColour) return path + " is all one colour";
  std::string problems;
  for (const Rect& place : textPlaces) {
    // Clipped to the picture so that GetPixel stays within it. A place wholly outside leaves an
    // empty area, finds no ink and is reported as having no text.
    const Rect area{std::max(place.left, 0), std::max(place.top, 0), std::min(place.right, shot.Width()),
                    std::min(place.bottom, shot.Height())};
    std::map<COLORREF, int> counts;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) ++counts[shot.GetPixel(x, y)];
    }
    COLORREF ground = 0;
    // Starts below any count, so the first colour is always taken. The ground is the commonest
    // colour of this place, which lets text on a differently coloured button or row be judged
    // against its own background; on a tie the lower colour value wins.
    int most = -1;
    for (const auto& [colour, count] : counts) {
      if (count > most) {
        most = count;
        ground = colour;
      }
    }
    int ink = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) ink += IsInk(shot.GetPixel(x, y), ground);
    }
    // A character of the smallest text has more than this.
    if (ink < 8) {
      problems += (problems.empty() ? "" : "; ") + path + ": no text at (" + std::to_string(place.left) + ", " +
                  std::to_string(place.top) + ") - (" + std::to_string(place.right) + ", " +
                  std::to_string(place.bottom) + ")";
    }
  }
  return problems;
}

Bitmap WithTitleBar(const Bitmap& client, const std::string& caption) {
  // One pixel of frame remains at the left, right and bottom: a client of 200 by 100 gives 202 by
  // kTitleBarHeight + 101, with the client drawn at (1, kTitleBarHeight).
  Bitmap framed = Bitmap::Create(client.Width() + 2, client.Height() + kTitleBarHeight + 1, RGB(10, 36, 106));
  MemoryDc dc(framed);
  dc.SetBkMode(TRANSPARENT);
  dc.SetTextColor(RGB(255, 255, 255));
  dc.SelectFont(Font::Create(-13, 0, FW_BOLD, false, false, "宋体"));
  dc.DrawText(caption, Rect{8, 0, client.Width() - 30, kTitleBarHeight}, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  // The UTF-8 bytes of the multiplication sign, drawn as a close button. For a client 200 wide it
  // spans 176 to 196, clear of the caption, which ends at 170.
  dc.DrawText("\xC3\x97", Rect{client.Width() - 24, 0, client.Width() - 4, kTitleBarHeight},
              DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  dc.DrawImage(client, 1, kTitleBarHeight);
  return framed;
}

// Gives the child's rectangle in the window's client coordinates, fit for ShotProblems when the
// picture starts at the client corner. For a picture from WithTitleBar it must first be moved by 1
// across and kTitleBarHeight down.
Rect PlaceInShot(const Window& window, const Window& child) {
  Rect place = child.GetWindowRect();
  window.ScreenToClient(place);
  return place;
}

namespace {

// Keeps the first appearance of a text and its order; empty texts and repeats are dropped.
void AddShown(std::vector<std::string>& texts, const std::string& text) {
  if (text.empty() || std::find(texts.begin(), texts.end(), text) != texts.end()) return;
  texts.push_back(text);
}

// Siblings are walked by the loop and children by recursion, so a parent's text comes before those
// below it. Expansion is not looked at: items under a collapsed parent are listed too. Item 0 ends
// a level.
void AddTreeItems(std::vector<std::string>& texts, const TreeView& tree, TreeItem item) {
  for (; item != 0; item = tree.GetNextSiblingItem(item)) {
    AddShown(texts, tree.GetItemText(item));
    AddTreeItems(texts, tree, tree.GetChildItem(item));
  }
}

// Takes the window's own text, then what its kind of control holds, then its children. Rows and
// entries count even when scrolled out of view.
void GatherShown(std::vector<std::string>& texts, Window& window) {
  AddShown(texts, window.GetWindowText());
  if (const auto* list = dynamic_cast<const ListView*>(&window)) {
    for (int column = 0; column < list->GetColumnCount(); ++column) AddShown(texts, list->GetColumnHeading(column));
    for (int row = 0; row < list->GetItemCount(); ++row) {
      for (int column = 0; column < list->GetColumnCount(); ++column) AddShown(texts, list->GetItemText(row, column));
    }
  } else if (const auto* tree = dynamic_cast<const TreeView*>(&window)) {
    AddTreeItems(texts, *tree, tree->GetRootItem());
  } else if (const auto* combo = dynamic_cast<const ComboBox*>(&window)) {
    for (int i = 0; i < combo->GetCount(); ++i) AddShown(texts, combo->GetLBText(i));
  } else if (const auto* box = dynamic_cast<const ListBox*>(&window)) {
    for (int i = 0; i < box->GetCount(); ++i) AddShown(texts, box->GetText(i));
  }
  for (Window* child : window.GetChildren()) {
    // GetStyle judges visibility relative to the parent, so children are found even while the
    // window itself is not on screen; a hidden child drops out with everything inside it.
    if (child != nullptr && (child->GetStyle() & WS_VISIBLE) != 0) GatherShown(texts, *child);
  }
}

}  // namespace

std::vector<std::string> ShownTexts(Window& window) {
  std::vector<std::string> texts;
  GatherShown(texts, window);
  return texts;
}

bool HoldsCjk(std::string_view text) {
  const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Compared as whole code points, because characters from 0x20000 up would be two surrogates in a
  // QString. The character 宋 (U+5B8B) falls in the first range; a fullwidth colon (U+FF1A) counts
  // as well, though it is only punctuation.
  for (const char32_t c : q.toUcs4()) {
    if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF)) {
      return true;
    }
  }
  return false;
}

// Keeps the order of the texts given; an empty result means none of them holds such a character.
std::vector<std::string> CjkTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> found;
  for (const std::string& text : texts) {
    if (HoldsCjk(text)) found.push_back(text);
  }
  return found;
}

}  // namespace ui::testing
