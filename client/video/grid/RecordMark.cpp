/*
 * Draws the letter R on a video frame for a window whose recording flag is set, with a font held
 * in one shared atomic pointer. Each draw takes its own reference, so deleting the objects cannot
 * free a font in use. Without overlay objects nothing is drawn.
 */
#include "client/video/grid/RecordMark.h"

#include <atomic>
#include <memory>

#include "client/video/grid/PlayWindow.h"
#include "platform/media/VideoFrame.h"
#include "platform/ui/Dc.h"

namespace {

constexpr ui::COLORREF kMarkColor = 0x0000FF;

struct OverlayObjects {
  ui::Font font = ui::Font::Create(18, 0, ui::FW_BOLD, false, false, "宋体");
};

// Made and freed on the user-interface thread; the hooks load it.
std::atomic<std::shared_ptr<const OverlayObjects>> g_overlay;

}  // namespace

// A 400 by 300 client gives (360, 250, 390, 290).
platform::sys::Rect RecordMarkRect(int clientWidth, int clientHeight) {
  return platform::sys::Rect{clientWidth - 40, clientHeight - 50, clientWidth - 10, clientHeight - 10};
}

void CreateOverlayObjects() {
  // A second call keeps the font already made.
  if (!g_overlay.load()) g_overlay.store(std::make_shared<const OverlayObjects>());
}

void DeleteOverlayObjects() { g_overlay.store(nullptr); }

bool HasOverlayObjects() { return g_overlay.load() != nullptr; }

void DrawRecordMark(const CPlayWindow& window, platform::media::DrawSurface& surface) {
  if (!window.markRecording_.load(std::memory_order_acquire)) return;
  const std::shared_ptr<const OverlayObjects> overlay = g_overlay.load();
  if (!overlay) return;
  // The window's client rectangle in the frame's pixels: the video area
  // starts one pixel in.
  platform::sys::Rect mark = RecordMarkRect(window.markWidth_.load(), window.markHeight_.load());
  // Shifted from client to frame pixels: (360, 250, 390, 290) becomes (359, 249, 389, 289).
  mark = {mark.left - 1, mark.top - 1, mark.right - 1, mark.bottom - 1};
  ui::SurfaceDc dc(surface);
  dc.SetBkMode(ui::TRANSPARENT);
  dc.SetTextColor(kMarkColor);
  dc.SelectFont(overlay->font);
  dc.DrawText("R", mark, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE | ui::DT_NOPREFIX);
}
