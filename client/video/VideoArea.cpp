/*
 * Draws black with an optional centred text while the surface has no frame, and passes mouse
 * messages up to the parent. Everything else is left to VideoSurface.
 */
#include "client/video/VideoArea.h"

#include "platform/ui/Dc.h"

namespace {

ui::LogFont AreaFont() {
  ui::LogFont log;
  log.height = 14;
  log.faceName = "宋体";
  return log;
}

// Wheel messages lie above this range; they carry screen coordinates, which the client conversion
// in WindowProc would not suit.
bool IsMouseMessage(ui::UINT message) { return message >= ui::WM_MOUSEMOVE && message <= ui::WM_MBUTTONUP; }

}  // namespace

CVideoArea::CVideoArea() : font_(AreaFont()) { SetBackground(0); }

void CVideoArea::SetText(const std::string& text) {
  text_ = text;
  if (text_.empty()) {
    // Without a picture this repaint wipes the old text.
    Invalidate(false);
  } else {
    ClearFrame();
  }
}

ui::LRESULT CVideoArea::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  ui::Window* parent = GetParent();
  if (parent != nullptr && IsMouseMessage(message)) {
    ui::Point point{ui::GET_X_LPARAM(lParam), ui::GET_Y_LPARAM(lParam)};
    ClientToScreen(point);
    parent->ScreenToClient(point);
    return parent->SendMessage(message, wParam, ui::MAKELPARAM(point.x, point.y));
  }
  return ui::VideoSurface::WindowProc(message, wParam, lParam);
}

void CVideoArea::PaintWithoutFrame(ui::Dc& dc, const ui::Rect& client) {
  dc.FillSolidRect(client, 0);
  if (text_.empty()) return;
  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(kTextColor);
  const ui::Font old = dc.SelectFont(font_);
  dc.DrawText(text_, client, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
  // The previous font goes back, so the caller's context does not keep font_ selected.
  dc.SelectFont(old);
}
