/*
 * Repacks each forwarded mouse message, since its coordinates count from the receiving window's
 * corner: with the surface at (1, 14) in its parent, (5, 5) becomes (6, 19).
 */
#include "client/video/playback/PlaybackSurface.h"

namespace {

// Both ends are included; wheel messages lie above the range.
bool IsMouseMessage(ui::UINT message) { return message >= ui::WM_MOUSEMOVE && message <= ui::WM_MBUTTONUP; }

}  // namespace

CPlaybackSurface::CPlaybackSurface() { SetBackground(ui::RGB(0, 0, 0)); }

ui::LRESULT CPlaybackSurface::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  ui::Window* parent = GetParent();
  if (parent != nullptr && IsMouseMessage(message)) {
    ui::Point point{ui::GET_X_LPARAM(lParam), ui::GET_Y_LPARAM(lParam)};
    ClientToScreen(point);
    parent->ScreenToClient(point);
    return parent->SendMessage(message, wParam, ui::MAKELPARAM(point.x, point.y));
  }
  return ui::VideoSurface::WindowProc(message, wParam, lParam);
}
