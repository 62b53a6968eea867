#pragma once
// CPictureImage: a picture file (BMP, JPEG, PNG, GIF) held in memory,
// measured in pixels and drawn scaled into a rectangle. The e-map view draws
// its map with it and the picture window a snapshot. User-interface thread.
#include <string>

#include "platform/ui/Dc.h"
#include "platform/ui/Gdi.h"

class CPictureImage {
 public:
  CPictureImage() = default;

  // 1 when the file was opened: the picture held before is replaced by the
  // file's, or by none when it does not decode (HasPicture tells). 0 when the
  // file cannot be opened; the picture held before stays.
  int Load(const std::string& path);
  bool HasPicture() const { return !picture_.IsNull(); }
  // Width and height in pixels; (0, 0) without a picture. The context is
  // kept for the callers' signature: pixels are the screen's.
  ui::Size GetSize(const ui::Dc* dc = nullptr) const;
  // Draws the whole picture scaled into `rect`; an all-zero rectangle means
  // the picture's own size at (0, 0). Without a picture it draws nothing and
  // answers false.
  bool Render(ui::Dc& dc, const ui::Rect& rect, const ui::Rect* bounds = nullptr) const;
  void Release() { picture_ = ui::Bitmap(); }

 private:
  ui::Bitmap picture_;
};
