/*
 * Turns a zoom level into pixel positions and back, with no state of its own. ZoomFactor feeds
 * both IconCorner, which places a pin, and MapFromView, which undoes that placement, so the two
 * must go on sharing one factor. ScaledSize does the same scaling in integers, and its result is
 * the `scaled` size that the centring, visibility and scroll functions compare with the client
 * area.
 */
#include "client/video/emap/MapGeometry.h"

#include <cmath>

namespace emap {

namespace {

// The step doubles after level 2, so the scale jumps: level 2 gives 2 * 10 = 20 %, level 3 gives 3
// * 20 = 60 %, level 5 gives 100 %.
int ZoomStep(int zoom) { return zoom <= 2 ? 10 : 20; }

int Truncated(double value) { return static_cast<int>(std::trunc(value)); }

}  // namespace

double ZoomFactor(int zoom) { return zoom * ZoomStep(zoom) / 100.0; }

ui::Size ScaledSize(ui::Size picture, int zoom) {
  if (zoom == 0) return {0, 0};
  const int k = ZoomStep(zoom);
  return {picture.cx * zoom * k / 100, picture.cy * zoom * k / 100};
}

ui::Rect CentredPictureRect(ui::Size client, ui::Size scaled) {
  int x0 = (client.cx - scaled.cx) / 2;
  int y0 = (client.cy - scaled.cy) / 2;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  return {x0, y0, x0 + scaled.cx, y0 + scaled.cy};
}

ui::Point IconCorner(ui::Point pictureOrigin, ui::Point pin, int zoom) {
  const double f = ZoomFactor(zoom);
  return {Truncated(pictureOrigin.x + pin.x * f), Truncated(pictureOrigin.y + pin.y * f)};
}

ui::Point MapFromView(ui::Point client, ui::Point scroll, ui::Point pictureOrigin, int zoom) {
  const double f = ZoomFactor(zoom);
  // Level 0 has factor 0, and the inverse below would be infinite and could not be cast to int.
  if (f == 0.0) return {0, 0};
  const double inverse = 1.0 / f;
  return {Truncated((client.x + scroll.x - pictureOrigin.x) * inverse),
          Truncated((client.y + scroll.y - pictureOrigin.y) * inverse)};
}

ui::Rect VisiblePictureRect(ui::Size client, const ui::Rect& picture, ui::Size scaled) {
  ui::Rect visible{0, 0, client.cx, client.cy};
  if (client.cx >= scaled.cx) {
    visible.left = picture.left;
    visible.right = picture.right;
  }
  if (client.cy >= scaled.cy) {
    visible.top = picture.top;
    visible.bottom = picture.bottom;
  }
  return visible;
}

bool AcceptsDragStep(const ui::Rect& step, const ui::Rect& visible, int frameWidth) {
  return step.left >= visible.left && step.top >= visible.top && step.left + frameWidth < visible.right &&
         step.bottom < visible.bottom;
}

std::optional<ui::Point> ScrollToIcon(ui::Point iconCorner, const ui::Rect& client, ui::Size scaled) {
  if (scaled.cx <= client.Width() && scaled.cy <= client.Height()) return std::nullopt;
  // With a client area from 0 to 800 and an icon at x = 900 this gives 900 - 800 + 400 = 500,
  // which puts the icon at 400, the middle. An axis on which the icon is not past the edge scrolls
  // to 0.
  const int sx = iconCorner.x > client.right ? iconCorner.x - client.right + client.Width() / 2 : 0;
  const int sy = iconCorner.y > client.bottom ? iconCorner.y - client.bottom + client.Height() / 2 : 0;
  return ui::Point{sx, sy};
}

}  // namespace emap
