#pragma once
// The arithmetic of a play window's digital zoom: ten levels (0 the whole
// picture, 9 a quarter of its width and height) around the point the mouse
// was pressed, and panning by mouse moves, in video pixels. The region never
// leaves the picture. Pure functions; the play window keeps the state.
#include <optional>

#include "platform/sys/Geometry.h"

inline constexpr int kMaxZoomLevel = 9;

// The source region: left, right, top, bottom in video pixels.
struct ZoomRegion {
  double left = 0;
  double right = 1280;
  double top = 0;
  double bottom = 720;
  bool operator==(const ZoomRegion&) const = default;
};

// The whole picture.
ZoomRegion WholePicture(int videoWidth, int videoHeight);

// The visible size at a level: W - W·L / 12 by H - H·L / 12 (integer division).
platform::sys::Size ZoomedSize(int videoWidth, int videoHeight, int level);

// The region of `level` (1..9) centred where `point` (client coordinates of
// a client of `clientWidth` x `clientHeight`) falls in the current region,
// held inside the picture. Nothing when a size is 0 (nothing to divide by).
std::optional<ZoomRegion> ZoomAt(const ZoomRegion& current, int level, int videoWidth, int videoHeight, int clientWidth,
                                 int clientHeight, platform::sys::Point point);

// The region moved against the mouse's move from `last` to `now` (client
// coordinates), held inside the picture. Nothing when a size is 0.
std::optional<ZoomRegion> PanBy(const ZoomRegion& current, int videoWidth, int videoHeight, int clientWidth,
                                int clientHeight, platform::sys::Point last, platform::sys::Point now);

// The region as the device library takes it: left, top, right, bottom,
// each truncated.
platform::sys::Rect ZoomPixels(const ZoomRegion& region);

// One step in (at most 9) or out (at least 0).
inline int ZoomInLevel(int level) { return level < kMaxZoomLevel ? level + 1 : kMaxZoomLevel; }
inline int ZoomOutLevel(int level) { return level > 0 ? level - 1 : 0; }
