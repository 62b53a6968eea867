#pragma once
// The Qt side of a ui::Window: the widget behind it and the translation of Qt
// events into the system's messages. Only the framework's own sources (and
// its test support) include this header.
#include <QAbstractScrollArea>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ui/Window.h"

class QTimer;

namespace ui {

// One message being handled: what Default() and CurrentMessage() refer to.
struct MessageFrame {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  QEvent* qtEvent = nullptr;                   // the Qt event it came from
  std::function<bool(QEvent*)>* base = nullptr;  // the widget's own handling
  bool baseRan = false;
  bool baseResult = false;
  platform::msg::Message* posted = nullptr;    // a posted message with its payload
  MessageFrame* previous = nullptr;
};

struct Window::MapEntry {
  enum class Type { Message, Command, CommandRange, Notify, NotifyReflect, CommandReflect };
  Type type = Type::Message;
  UINT message = 0;
  int id = 0;
  int last = 0;
  int code = 0;
  MessageHandler onMessage;
  std::function<void()> onCommand;
  std::function<void(int)> onRange;
  NotifyHandler onNotify;
  ReflectHandler onReflect;
  std::function<bool()> onCommandReflect;
};

struct Window::Impl {
  explicit Impl(Window* owner) : self(owner) {}

  // Every field below is read and written on the user-interface thread only
  // (the thread the window was created on), so none takes a lock; other
  // threads reach a window only by posting through its handle.

  // The window itself: its widget, handle, identity, style and text.
  // Window.cpp creates, hands over and tears these down; WindowStyle.cpp owns
  // the style, text and font, WindowFamily.cpp the parent.
  Window* self;
  QPointer<QWidget> widget;  // the window rectangle
  QPointer<QWidget> client;  // the client area (the widget itself, or a viewport)
  std::function<bool(QEvent*)> baseEvent;          // the widget's own event()
  std::function<bool(QEvent*)> baseViewportEvent;  // a scroll area's viewport handling
  std::function<void(Window::Impl*)> rehost;       // moves the widget to another window
  WidgetKind kind = WidgetKind::Generic;
  std::unique_ptr<platform::msg::ScopedTarget> target;
  HWND handle = kNoWindow;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  Window* parent = nullptr;  // parent of a child, owner of a top-level window
  std::string text;
  Font font;
  bool hasFont = false;
  bool destroying = false;

  // The message map (WindowMessageMap.cpp) and the messages being handled,
  // innermost first (WindowMessages.cpp).
  struct Messages {
    std::vector<MapEntry> entries;
    MessageFrame* current = nullptr;
  } messages;

  // Painting: WindowPainting.cpp owns these; the paint event (WindowEvents.cpp)
  // shows the layered picture and the overlay, which drawing contexts on the
  // client area (Dc.cpp) draw into between paints.
  struct Paint {
    Brush classBackground;
    bool redrawSuppressed = false;
    bool inPaint = false;
    int layeredAlpha = 255;
    QImage overlay;                   // what client contexts drew since the last paint
    QImage layeredPicture;            // per-pixel alpha content (UpdateLayeredWindow)
    PaintFilter filter;               // SetPaintFilter: the client's painting goes through it
    COLORREF filterClear = CLR_NONE;  // pixels of this colour show what lies behind
    QColor filterGround;              // the client's own background under its painting
    bool filterAutoFill = false;      // whether the client filled its background before
  } paint;

  // Input: the cursor, mouse tracking and hover (WindowInput.cpp); the mouse
  // events (WindowEvents.cpp) keep the last position and restart the hover.
  struct Input {
    Cursor cursor;
    DWORD trackFlags = 0;
    unsigned hoverMs = 400;
    QTimer* hoverTimer = nullptr;
    Point lastMouse;
  } input;

  // The window region (WindowGeometry.cpp).
  struct Geometry {
    Region region;
  } geometry;

  // The ids of the running timers (WindowTimers.cpp); Window.cpp stops them
  // when the window goes.
  struct Timers {
    std::set<UINT> ids;
  } timers;

  // Builds the widget of `kind` under `parentWidget` (null: top-level).
  void CreateWidget(WidgetKind kind, QWidget* parentWidget, DWORD style, DWORD exStyle);
  // A Qt event on the widget (or its viewport): translated into a message
  // and handed to WindowProc; `base` is the widget's own handling.
  bool HandleEvent(QWidget* receiver, QEvent* event, std::function<bool(QEvent*)>& base);
  // The widget is going away (deleted by its parent or by DestroyWindow).
  void WidgetDying();
  // Runs WindowProc with a frame so that Default() finds the Qt event.
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam, QEvent* event, std::function<bool(QEvent*)>* base,
                   platform::msg::Message* posted = nullptr);
  Point ToClient(QWidget* receiver, QPointF pos) const;
  void ApplyCursor();
  void ApplyRegion();
};

// Moves a created window (its widget and handle) from one object to another
// (a template control taken over by a control class).
void TransferWindow(Window& from, Window& to);

// The client area in the coordinates of the client widget. For most windows
// it is the client widget's rectangle; for a scroll area it is the part of the
// widget inside its frame and left of and above its scroll bars: the viewport
// with the margins beside it (a list view's header stands in the client area,
// above the rows, as the system's header control does). So its top-left
// corner, the client origin, lies at or above and left of the viewport's.
QRect ClientArea(const Window::Impl& impl);
inline QPoint ClientOrigin(const Window::Impl& impl) { return ClientArea(impl).topLeft(); }

// Finds the framework window a widget belongs to (the widget itself or its
// nearest hosted ancestor).
Window* WindowOfWidget(const QWidget* widget);
QWidget* ClientWidget(const Window* window);

// The widget of a window: a Qt widget class with its event() routed through
// the window.
template <class Base>
class Hosted : public Base {
 public:
  template <class... Args>
  explicit Hosted(Window::Impl* host, Args&&... args) : Base(std::forward<Args>(args)...), host_(host) {
    host_->baseEvent = [this](QEvent* e) { return Base::event(e); };
    if constexpr (std::is_base_of_v<QAbstractScrollArea, Base>) {
      host_->baseViewportEvent = [this](QEvent* e) { return Base::viewportEvent(e); };
    }
    host_->rehost = [this](Window::Impl* h) { Rehost(h); };
  }
  ~Hosted() override {
    if (host_) host_->WidgetDying();
  }
  void Rehost(Window::Impl* host) {
    host_ = host;
    if (host_) {
      host_->baseEvent = [this](QEvent* e) { return Base::event(e); };
      host_->rehost = [this](Window::Impl* h) { Rehost(h); };
      if constexpr (std::is_base_of_v<QAbstractScrollArea, Base>) {
        host_->baseViewportEvent = [this](QEvent* e) { return Base::viewportEvent(e); };
      }
    }
  }
  Window::Impl* host() const { return host_; }

 protected:
  bool event(QEvent* e) override {
    if (host_ == nullptr) return Base::event(e);
    return host_->HandleEvent(this, e, host_->baseEvent);
  }
  bool viewportEventImpl(QWidget* viewport, QEvent* e) {
    return host_->HandleEvent(viewport, e, host_->baseViewportEvent);
  }

 private:
  Window::Impl* host_;
};

// A scroll area (list and tree views, scroll views): events of the viewport
// go through the window too.
template <class Base>
class HostedScrollArea : public Hosted<Base> {
 public:
  using Hosted<Base>::Hosted;

 protected:
  bool viewportEvent(QEvent* e) override {
    if (this->host() == nullptr) return Base::viewportEvent(e);
    return this->viewportEventImpl(this->viewport(), e);
  }
};

}  // namespace ui
