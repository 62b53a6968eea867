/*
 * Keeps the decoded bitmap apart from the picture's own size, so that measuring and drawing do not
 * depend on how far the bitmap was scaled down.
 */
#include "client/controls/PictureImage.h"

int CPictureImage::Load(const std::string& path) {
  ui::PictureFile picture = ui::ReadPictureFile(path, kHeldPixels, kLargestPixels);
  problem_ = picture.problem;
  // Leaving before Release is what keeps the old picture; problem_ already tells of the failed
  // load.
  if (picture.problem == ui::PictureProblem::Unopened) return 0;
  Release();
  if (picture.problem == ui::PictureProblem::None) {
    picture_ = std::move(picture.bitmap);
    size_ = picture.size;
  }
  return 1;
}

ui::Size CPictureImage::GetSize(const ui::Dc*) const {
  if (picture_.IsNull()) return ui::Size{0, 0};
  return size_;
}

bool CPictureImage::Render(ui::Dc& dc, const ui::Rect& rect, const ui::Rect*) const {
  if (picture_.IsNull()) return false;
  ui::Rect target = rect;
  if (target.left == 0 && target.top == 0 && target.right == 0 && target.bottom == 0) {
    target = ui::Rect{0, 0, size_.cx, size_.cy};
  }
  // The source is the whole bitmap as held, which may be smaller than size_.
  dc.DrawImage(picture_, target, ui::Rect{0, 0, picture_.Width(), picture_.Height()});
  return true;
}
