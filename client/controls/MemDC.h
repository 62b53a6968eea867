#pragma once
// CMemDC: an off-screen context laid over a target context for one paint.
// Drawing uses the target's coordinates; the destructor copies the covered
// rectangle to the target, so a control paints without flicker.
//
// The background is the target's pixels of the rectangle with copy
// background, else the target's background colour. A target whose pixels
// cannot be read back (a window's paint context, which draws straight onto
// the screen) gives its background colour either way.
#include "platform/ui/Dc.h"

class CMemDC : public ui::MemoryDc {
 public:
  // `rect` null: the target's clip box.
  CMemDC(ui::Dc& target, const ui::Rect* rect = nullptr, bool copyBackground = false);
  ~CMemDC() override;
  CMemDC(const CMemDC&) = delete;
  CMemDC& operator=(const CMemDC&) = delete;

  const ui::Rect& CoveredRect() const { return rect_; }

 private:
  ui::Dc& target_;
  ui::Rect rect_;
  ui::Bitmap bitmap_;
};
