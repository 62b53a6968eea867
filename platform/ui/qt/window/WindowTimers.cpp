// A window's timers, which run through the process timer host and arrive as
// WM_TIMER, and the fade of a layered window, which steps on one of them.
#include "platform/ui/Window.h"

#include <algorithm>
#include <memory>

#include "platform/sys/TimerHost.h"
#include "platform/ui/qt/WindowImpl.h"

namespace ui {
namespace {

// The fade of a layered window steps through the timer host with this id.
constexpr unsigned kFadeTimerId = 0xFADE0001u;

}  // namespace

void Window::AnimateFadeIn(int ms, std::function<void()> done) {
  if (!impl_->widget) return;
  constexpr int kStepMs = 20;
  const int steps = std::max(1, ms / kStepMs);
  auto step = std::make_shared<int>(0);
  SetLayeredAlpha(0);
  ShowWindow(SW_SHOW);
  const HWND handle = GetSafeHwnd();
  platform::sys::ProcessTimerHost().SetTimer(handle, kFadeTimerId, kStepMs, [handle, step, steps, done] {
    Window* window = FromHandle(handle);
    if (window == nullptr) return;
    ++*step;
    window->SetLayeredAlpha(255 * std::min(*step, steps) / steps);
    if (*step < steps) return;
    platform::sys::ProcessTimerHost().KillTimer(handle, kFadeTimerId);
    if (done) done();
  });
}

UINT Window::SetTimer(UINT id, UINT elapseMs) {
  if (!IsWindow()) return 0;
  const HWND handle = GetSafeHwnd();
  impl_->timers.ids.insert(id);
  platform::sys::ProcessTimerHost().SetTimer(handle, id, elapseMs, [handle, id] {
    if (Window* window = FromHandle(handle)) window->SendMessage(WM_TIMER, id, 0);
  });
  return id;
}

bool Window::KillTimer(UINT id) {
  if (!IsWindow()) return false;
  const bool had = impl_->timers.ids.erase(id) > 0;
  platform::sys::ProcessTimerHost().KillTimer(GetSafeHwnd(), id);
  return had;
}

}  // namespace ui
