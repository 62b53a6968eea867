/*
 * Writes two 24-bit numbers into a YUV picture as dark and light cells and reads them back from a
 * luma plane. Drawing and reading share one cell geometry, derived from the picture's size alone,
 * so a plane scaled to another size no longer lines up. Bits run from the highest at the left to
 * the lowest, with the frame number in the upper row and the serial in the lower.
 */
#include "sim/cloudsim/FrameCode.h"

#include <algorithm>
#include <cstring>

namespace cloudsim {
namespace {

constexpr std::uint8_t kDark = 16;
constexpr std::uint8_t kLight = 235;

// A picture 1280 wide gets cells of 32 pixels, so the margin and 24 cells take 800; below 160 wide
// the minimum of 4 applies.
int CellSize(int width) { return std::max(4, width / 40); }

// Top-left corner of cell `bit` of row `row`; the mark sits left of the middle.
void CellAt(int width, int height, int row, int bit, int* x, int* y) {
  const int cell = CellSize(width);
  *x = cell + bit * cell;
  *y = height / 2 - cell + row * cell;
}

}  // namespace

void DrawFrameCode(camsim::YuvPicture& picture, const FrameCode& code) {
  const int cell = CellSize(picture.width);
  for (int row = 0; row < 2; ++row) {
    const std::uint32_t value = row == 0 ? code.frame : code.serial;
    for (int bit = 0; bit < kFrameCodeBits; ++bit) {
      int x0 = 0, y0 = 0;
      CellAt(picture.width, picture.height, row, bit, &x0, &y0);
      const bool one = (value >> (kFrameCodeBits - 1 - bit)) & 1;
      for (int y = y0; y < y0 + cell && y < picture.height; ++y) {
        // Beyond the right edge the width turns negative and must not reach memset as a huge size.
        const int w = std::min(cell, picture.width - x0);
        if (w > 0) std::memset(picture.y.data() + static_cast<std::size_t>(y) * picture.width + x0, one ? kLight : kDark, static_cast<std::size_t>(w));
      }
      // Neutral colour under the cells, so that chroma does not bleed into them.
      for (int y = y0 / 2; y < (y0 + cell) / 2 && y < picture.height / 2; ++y) {
        for (int x = x0 / 2; x < (x0 + cell) / 2 && x < picture.width / 2; ++x) {
          picture.u[static_cast<std::size_t>(y) * (picture.width / 2) + x] = 128;
          picture.v[static_cast<std::size_t>(y) * (picture.width / 2) + x] = 128;
        }
      }
    }
  }
}

std::optional<FrameCode> ReadFrameCode(const std::uint8_t* luma, int width, int height, int stride) {
  if (luma == nullptr || width <= 0 || height <= 0) return std::nullopt;
  const int cell = CellSize(width);
  FrameCode code;
  for (int row = 0; row < 2; ++row) {
    std::uint32_t value = 0;
    for (int bit = 0; bit < kFrameCodeBits; ++bit) {
      int x0 = 0, y0 = 0;
      CellAt(width, height, row, bit, &x0, &y0);
      const int cx = x0 + cell / 2;
      const int cy = y0 + cell / 2;
      if (cx >= width || cy >= height) return std::nullopt;
      const int sample = luma[static_cast<std::size_t>(cy) * stride + cx];
      // Cells are drawn at 16 and 235, so lossy coding may lift a dark one to 80 or lower a light
      // one to 170; a single sample in between rejects the whole mark.
      if (sample > 80 && sample < 170) return std::nullopt;
      value = (value << 1) | (sample >= 170 ? 1u : 0u);
    }
    (row == 0 ? code.frame : code.serial) = value;
  }
  return code;
}

}  // namespace cloudsim
