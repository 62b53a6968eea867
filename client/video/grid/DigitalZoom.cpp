/*
 * Computes which part of a video is shown when zooming around a point or panning. Both operations
 * map client distances through the current region into video pixels, build a new region, then push
 * it back inside the picture without changing its size. The caller keeps the returned region and
 * passes it in as `current` next time, so zooms and pans build on each other.
 */
#include "client/video/grid/DigitalZoom.h"

#include <cmath>

using platform::sys::Point;
using platform::sys::Rect;
using platform::sys::Size;

ZoomRegion WholePicture(int videoWidth, int videoHeight) {
  return ZoomRegion{0, static_cast<double>(videoWidth), 0, static_cast<double>(videoHeight)};
}

// For 1280 x 720, level 9 gives 1280 - 960 = 320 by 720 - 540 = 180. The division truncates: level
// 1 takes off 1280 / 12 = 106, leaving 1174.
Size ZoomedSize(int videoWidth, int videoHeight, int level) {
  return Size{videoWidth - videoWidth * level / 12, videoHeight - videoHeight * level / 12};
}

std::optional<ZoomRegion> ZoomAt(const ZoomRegion& current, int level, int videoWidth, int videoHeight, int clientWidth,
                                 int clientHeight, Point point) {
  if (videoWidth <= 0 || videoHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) return std::nullopt;
  const Size visible = ZoomedSize(videoWidth, videoHeight, level);
  const int cx = static_cast<int>(current.left + (current.right - current.left) * point.x / clientWidth);
  const int cy = static_cast<int>(current.top + (current.bottom - current.top) * point.y / clientHeight);
  ZoomRegion r;
  r.left = cx - visible.cx / 2.0;
  r.right = cx + visible.cx / 2.0;
  r.top = cy - visible.cy / 2.0;
  r.bottom = cy + visible.cy / 2.0;
  // An overhang is moved to the opposite side, not cut off, so the zoom level's size holds. With a
  // visible width of 320 and cx = 100, the range -60..260 becomes 0..320.
  if (r.left < 0) {
    r.right += std::fabs(r.left);
    r.left = 0;
  }
  if (r.top < 0) {
    r.bottom += std::fabs(r.top);
    r.top = 0;
  }
  if (r.right > videoWidth) {
    r.left = videoWidth - visible.cx;
    r.right = videoWidth;
  }
  if (r.bottom > videoHeight) {
    r.top = videoHeight - visible.cy;
    r.bottom = videoHeight;
  }
  return r;
}

std::optional<ZoomRegion> PanBy(const ZoomRegion& current, int videoWidth, int videoHeight, int clientWidth,
                                int clientHeight, Point last, Point now) {
  if (videoWidth <= 0 || videoHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) return std::nullopt;
  const double sw = current.right - current.left;
  const double sh = current.bottom - current.top;
  // Last minus now makes the picture follow the mouse: moving 64 pixels right in a client 640
  // wide, with a region 320 wide, gives dx = -32. The cast drops fractions, so a move worth less
  // than one video pixel does not shift the region.
  const int dx = static_cast<int>(sw * (last.x - now.x) / clientWidth);
  const int dy = static_cast<int>(sh * (last.y - now.y) / clientHeight);
  ZoomRegion r{current.left + dx, current.right + dx, current.top + dy, current.bottom + dy};
  // A region pushed over an edge is rebuilt from the size taken before the move, so panning
  // against the border does not shrink it.
  if (r.left < 0) {
    r.left = 0;
    r.right = static_cast<int>(std::fabs(sw));
  }
  if (r.top < 0) {
    r.top = 0;
    r.bottom = static_cast<int>(std::fabs(sh));
  }
  if (r.right > videoWidth) {
    r.right = videoWidth;
    r.left = videoWidth - std::fabs(sw);
  }
  if (r.bottom > videoHeight) {
    r.bottom = videoHeight;
    r.top = videoHeight - std::fabs(sh);
  }
  return r;
}

Rect ZoomPixels(const ZoomRegion& region) {
  return Rect{static_cast<int>(region.left), static_cast<int>(region.top), static_cast<int>(region.right),
              static_cast<int>(region.bottom)};
}
