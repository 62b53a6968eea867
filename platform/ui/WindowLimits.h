#pragma once
// The smallest size a top-level window may be made, by the user or by the
// program alike (the window manager's sizing included).
#include "platform/ui/Window.h"

namespace ui {

// `width` x `height` is the least the window may be; 0 x 0 lifts the limit.
// A window smaller now grows to it.
void SetMinimumWindowSize(Window& window, int width, int height);
// The limit set, 0 x 0 when none.
Size GetMinimumWindowSize(const Window& window);

}  // namespace ui
