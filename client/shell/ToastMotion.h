#pragma once
// How the notification toast moves, apart from its window: it rises from
// the bottom edge of the screen 2 pixels a tick (timer 101, every 5 ms) until
// it is fully up, holds (timer 100, 5000 ms) while and until the mouse is
// off it, then sinks 2 pixels a tick (timer 102, every 5 ms); the mouse over
// a sinking toast lifts it again (timer 101 at 10 ms). Every tick reads the
// cursor, the work area and the screen height anew, and places the window at
// x = work area right - design width, y = screen height - shown, at its
// design size, so what is below the screen's edge is off screen. Once it
// has sunk out (or is closed) the window is hidden until the next rise.
//
// User-interface thread only. The host is the toast's window in the
// program and a fake in tests.
#include "platform/sys/Geometry.h"

class ToastMotion {
 public:
  static constexpr unsigned kHoldTimer = 100;
  static constexpr unsigned kRiseTimer = 101;
  static constexpr unsigned kSinkTimer = 102;
  static constexpr unsigned kStepMs = 5;
  static constexpr unsigned kLiftStepMs = 10;
  static constexpr unsigned kHoldMs = 5000;
  static constexpr int kStepPixels = 2;

  class Host {
   public:
    virtual ~Host() = default;
    virtual void SetTimer(unsigned id, unsigned intervalMs) = 0;
    virtual void KillTimer(unsigned id) = 0;
    // Moves the window (screen coordinates) and repaints it without erasing.
    virtual void Place(const platform::sys::Rect& window) = 0;
    virtual platform::sys::Point CursorPos() const = 0;
    virtual platform::sys::Rect WorkArea() const = 0;
    virtual int ScreenHeight() const = 0;
    // Shows or hides the window: it is hidden while nothing of it is up,
    // so that no edge of it stays over the windows below the screen's edge
    // (a window manager may keep a window partly on screen).
    virtual void SetVisible(bool visible) = 0;
  };

  // `design` is the window's full size; `window` where it stands now.
  ToastMotion(Host& host, platform::sys::Size design, const platform::sys::Rect& window);

  // A message: (re)starts the rise; up already, it restarts the hold.
  void Start();
  // A tick of timer 100, 101 or 102; other ids do nothing.
  void Tick(unsigned id);
  // The close box, or full screen: down at once, every timer stopped. The
  // window goes to the work area's bottom edge with height 0.
  void Close();

  int Shown() const { return shown_; }
  bool Rising() const { return rising_; }
  bool Holding() const { return holding_; }
  bool Sinking() const { return sinking_; }
  const platform::sys::Rect& Window() const { return window_; }

 private:
  bool CursorInside() const;
  void PlaceAtShown();
  void StopHold();
  void StopSink();

  Host& host_;
  platform::sys::Size design_;
  platform::sys::Rect window_;
  int shown_ = 0;  // pixels raised above the screen's bottom edge
  bool rising_ = false;
  bool holding_ = false;
  bool sinking_ = false;
};
