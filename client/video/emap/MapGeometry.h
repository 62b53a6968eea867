#pragma once
// MapGeometry: the arithmetic of the e-map view, free of windows. A map
// picture of w x h pixels is shown at a zoom level z with the factor
// f(z) = z * k / 100 (k = 10 up to level 2, 20 above): its size is scaled in
// integers, it is centred in the view when smaller, and an icon whose corner
// on the picture at 100 % is (PinX, PinY) stands at trunc(x0 + PinX * f).
#include <optional>

#include "platform/ui/Gdi.h"

namespace emap {

// The view's levels: every map load shows level 4, a double-click on a
// locked map toggles to 5 and back.
inline constexpr int kLoadZoom = 4;
inline constexpr int kToggledZoom = 5;

// The icon's corner lies this far up and left of the drop point.
inline constexpr int kDropOffset = 12;

double ZoomFactor(int zoom);

// (w * z * k) / 100 per axis in integers; (0, 0) for level 0.
ui::Size ScaledSize(ui::Size picture, int zoom);

// Where a scaled picture is drawn in a client area: centred, each offset 0
// where the picture is the larger.
ui::Rect CentredPictureRect(ui::Size client, ui::Size scaled);

// The icon's corner in document coordinates.
ui::Point IconCorner(ui::Point pictureOrigin, ui::Point pin, int zoom);

// The map position of a point of the client area, at the given scroll
// position: trunc((p + scroll - origin) / f).
ui::Point MapFromView(ui::Point client, ui::Point scroll, ui::Point pictureOrigin, int zoom);

// Per axis: the picture's extent where the client area holds the whole
// scaled picture, else the client area's extent.
ui::Rect VisiblePictureRect(ui::Size client, const ui::Rect& picture, ui::Size scaled);

// Whether an icon dragged to `step` (view client coordinates) stays on the
// picture: its picture part (one frame, frameWidth wide) inside the visible
// picture, the label band free to stick out to the right.
bool AcceptsDragStep(const ui::Rect& step, const ui::Rect& visible, int frameWidth);

// The scroll position that brings an icon past the right or bottom edge to
// the middle of the client area; nothing when the scaled picture fits the
// client area in both axes.
std::optional<ui::Point> ScrollToIcon(ui::Point iconCorner, const ui::Rect& client, ui::Size scaled);

}  // namespace emap
