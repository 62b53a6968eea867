/*
 * Moves the toast by timer ticks through rise, hold and sink, each phase killing its timer as it
 * starts the next. `shown_` is the toast's height above the screen's bottom edge; ticks step it
 * and the window is placed from it. The cursor over the window prolongs the hold and turns a sink
 * back into a rise.
 */
#include "client/shell/ToastMotion.h"

ToastMotion::ToastMotion(Host& host, platform::sys::Size design, const platform::sys::Rect& window)
    : host_(host), design_(design), window_(window) {}

// Keeps `shown_`, so a toast already up does not jump: its next rise tick stops the old hold and
// begins a new one.
void ToastMotion::Start() {
  host_.SetTimer(kRiseTimer, kStepMs);
  rising_ = true;
}

bool ToastMotion::CursorInside() const { return window_.Contains(host_.CursorPos()); }

void ToastMotion::PlaceAtShown() {
  const platform::sys::Rect work = host_.WorkArea();
  const int left = work.right - design_.cx;
  const int top = host_.ScreenHeight() - shown_;
  window_ = platform::sys::Rect{left, top, left + design_.cx, top + design_.cy};
  host_.Place(window_);
}

void ToastMotion::StopHold() {
  if (!holding_) return;
  host_.KillTimer(kHoldTimer);
  holding_ = false;
}

void ToastMotion::StopSink() {
  if (!sinking_) return;
  host_.KillTimer(kSinkTimer);
  sinking_ = false;
}

void ToastMotion::Tick(unsigned id) {
  switch (id) {
    case kRiseTimer:
      StopSink();
      StopHold();
      // Tested before stepping, so the toast ends above its full height: with a height of 100 and
      // steps of 5 it would stop at 105.
      if (shown_ > design_.cy) {
        host_.KillTimer(kRiseTimer);
        host_.SetTimer(kHoldTimer, kHoldMs);
        holding_ = true;
        rising_ = false;
        return;
      }
      shown_ += kStepPixels;
      PlaceAtShown();
      host_.SetVisible(true);
      return;
    case kHoldTimer:
      if (CursorInside()) return;  // held; the next look comes 5 s later
      host_.KillTimer(kHoldTimer);
      host_.SetTimer(kSinkTimer, kStepMs);
      holding_ = false;
      sinking_ = true;
      return;
    case kSinkTimer:
      StopHold();
      if (CursorInside()) {
        host_.KillTimer(kSinkTimer);
        host_.SetTimer(kRiseTimer, kLiftStepMs);
        sinking_ = false;
        rising_ = true;
        // This tick still sinks it once.
      }
      if (shown_ < 0) {
        host_.KillTimer(kSinkTimer);
        sinking_ = false;
        if (!rising_) host_.SetVisible(false);
        return;
      }
      shown_ -= kStepPixels;
      PlaceAtShown();
      if (shown_ <= 0 && !rising_) host_.SetVisible(false);
      return;
    default:
      return;
  }
}

// Resetting `shown_` makes the next Start rise from the bottom again.
void ToastMotion::Close() {
  shown_ = 0;
  const platform::sys::Rect work = host_.WorkArea();
  window_ = platform::sys::Rect{work.right - design_.cx, work.bottom, work.right, work.bottom};
  host_.Place(window_);
  host_.SetVisible(false);
  StopSink();
  StopHold();
  if (rising_) {
    host_.KillTimer(kRiseTimer);
    rising_ = false;
  }
}
