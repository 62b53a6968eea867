#include "client/controls/PictureImage.h"

#include <fstream>

int CPictureImage::Load(const std::string& path) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe.is_open()) return 0;
  }
  Release();
  picture_ = ui::Bitmap::Load(path);
  return 1;
}

ui::Size CPictureImage::GetSize(const ui::Dc*) const {
  if (picture_.IsNull()) return ui::Size{0, 0};
  return picture_.GetSize();
}

bool CPictureImage::Render(ui::Dc& dc, const ui::Rect& rect, const ui::Rect*) const {
  if (picture_.IsNull()) return false;
  ui::Rect target = rect;
  if (target.left == 0 && target.top == 0 && target.right == 0 && target.bottom == 0) {
    target = ui::Rect{0, 0, picture_.Width(), picture_.Height()};
  }
  dc.DrawImage(picture_, target, ui::Rect{0, 0, picture_.Width(), picture_.Height()});
  return true;
}
