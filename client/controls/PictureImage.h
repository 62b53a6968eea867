#pragma once
// CPictureImage: a picture file (BMP, JPEG, PNG, GIF) held in memory,
// measured in pixels and drawn scaled into a rectangle. The e-map view draws
// its map with it and the picture window a snapshot. A picture too large to
// hold whole (a site plan of many thousand pixels a side) is held scaled
// down, and still measures and draws as its own size. User-interface thread.
#include <string>

#include "platform/ui/Dc.h"
#include "platform/ui/Gdi.h"

class CPictureImage {
 public:
  // Pictures of more pixels are held scaled down to about this many.
  static constexpr long long kHeldPixels = 4096LL * 4096;
  // Pictures of more pixels are not read at all: too large.
  static constexpr long long kLargestPixels = 100'000'000;

  CPictureImage() = default;

  // 1 when the file was opened: the picture held before is replaced by the
  // file's, or by none when it does not decode (HasPicture tells, Problem
  // why). 0 when the file cannot be opened; the picture held before stays.
  int Load(const std::string& path);
  bool HasPicture() const { return !picture_.IsNull(); }
  // Why the last Load left no picture: damaged or too large (None after a
  // load that decoded, Unopened after one that returned 0).
  ui::PictureProblem Problem() const { return problem_; }
  // Width and height in pixels, the picture's own even when it is held
  // scaled down; (0, 0) without a picture. The context is kept for the
  // callers' signature: pixels are the screen's.
  ui::Size GetSize(const ui::Dc* dc = nullptr) const;
  // Draws the whole picture scaled into `rect`; an all-zero rectangle means
  // the picture's own size at (0, 0). Without a picture it draws nothing and
  // answers false.
  bool Render(ui::Dc& dc, const ui::Rect& rect, const ui::Rect* bounds = nullptr) const;
  void Release() {
    picture_ = ui::Bitmap();
    size_ = {};
  }

 private:
  ui::Bitmap picture_;
  ui::Size size_;
  ui::PictureProblem problem_ = ui::PictureProblem::None;
};
