#pragma once
// Pieces of the framework's Qt side shared between its sources.
#include <QMouseEvent>
#include <memory>

#include "platform/ui/WinDefs.h"

namespace ui {

class PaintPacer;

int VirtualKeyFromQt(int qtKey);
int QtKeyFromVirtualKey(int virtualKey);
// The message of a Qt mouse event (WM_MOUSEMOVE, WM_LBUTTONDOWN ...), 0 for none.
UINT MouseMessageFromQt(const QMouseEvent* event);
// MK_ flags of a mouse event.
WPARAM MouseFlagsFromQt(const QMouseEvent* event);
// The cursor position as the last mouse event left it (screen coordinates).
Point LastCursorPos();
void SetLastCursorPos(Point p);
// Whether any framework window is handling a Qt event right now (widgets are
// then deleted later, never inside their own handler).
bool InsideEventDispatch();
// The application's pacer of video paints (null without an application).
std::shared_ptr<PaintPacer> VideoPaintPacer();
// Whether top-level windows go to a real screen. The offscreen platform
// stacks, fades and shapes none of them (and warns on every try), so those
// calls are left out there; what they change is still kept and answered.
bool OnScreenPlatform();
// Where a top-level window's frame of `frame` (screen coordinates) comes to
// stand so that it lies inside the work area of the screen that holds its
// centre; a frame larger than the work area keeps its top-left corner there.
Point KeptInWorkArea(const Rect& frame);

}  // namespace ui
