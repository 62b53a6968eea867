#pragma once
// A picture's colour over a rectangle, for tests that check a window shows a
// simulated camera's pictures (each camera has a flat background of its own).
#include <cstdint>
#include <cstdlib>

#include "platform/ui/Gdi.h"

namespace test_support {

// The mean colour of a rectangle of the picture; CLR_INVALID when it holds
// no pixel.
inline ui::COLORREF MeanColour(const ui::Bitmap& picture, const ui::Rect& area) {
  long r = 0, g = 0, b = 0, n = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const ui::COLORREF c = picture.GetPixel(x, y);
      if (c == ui::CLR_INVALID) continue;
      r += ui::GetRValue(c);
      g += ui::GetGValue(c);
      b += ui::GetBValue(c);
      ++n;
    }
  }
  if (n == 0) return ui::CLR_INVALID;
  return ui::RGB(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

// Whether a colour is within `tolerance` of 0xRRGGBB in each channel.
inline bool Near(ui::COLORREF a, std::uint32_t rgb, int tolerance = 28) {
  if (a == ui::CLR_INVALID) return false;
  return std::abs(ui::GetRValue(a) - static_cast<int>((rgb >> 16) & 0xFF)) <= tolerance &&
         std::abs(ui::GetGValue(a) - static_cast<int>((rgb >> 8) & 0xFF)) <= tolerance &&
         std::abs(ui::GetBValue(a) - static_cast<int>(rgb & 0xFF)) <= tolerance;
}

}  // namespace test_support
