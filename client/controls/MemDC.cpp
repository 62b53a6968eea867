/*
 * Prepares a bitmap with the target's font and colours, and copies it back on destruction.
 */
#include "client/controls/MemDC.h"

CMemDC::CMemDC(ui::Dc& target, const ui::Rect* rect, bool copyBackground)
    : target_(target), rect_(rect != nullptr ? *rect : target.GetClipBox()) {
  if (rect_.IsEmpty()) return;
  bitmap_ = ui::Bitmap::Create(rect_.Width(), rect_.Height(), target.GetBkColor());
  SelectBitmap(bitmap_);
  // Maps target coordinates onto the bitmap: with a rectangle at (10, 20), that point is the
  // bitmap's pixel (0, 0).
  SetWindowOrg(rect_.left, rect_.top);
  SelectFont(target.GetCurrentFont());
  SetTextColor(target.GetTextColor());
  SetBkColor(target.GetBkColor());
  if (copyBackground)
    BitBlt(rect_.left, rect_.top, rect_.Width(), rect_.Height(), target, rect_.left, rect_.top, ui::SRCCOPY);
}

CMemDC::~CMemDC() {
  // No bitmap was made for an empty rectangle.
  if (bitmap_.IsNull()) return;
  target_.BitBlt(rect_.left, rect_.top, rect_.Width(), rect_.Height(), *this, rect_.left, rect_.top, ui::SRCCOPY);
}
