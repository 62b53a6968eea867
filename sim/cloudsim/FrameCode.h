#pragma once
// A machine-readable mark in the test picture: two rows of 24 cells, dark or
// light, that give the frame number and the serial of the device, so that a
// test (or a person's tool) can tell from a decoded picture which device and
// which frame it shows. The cells are large enough to survive JPEG and H.264.
#include <cstdint>
#include <optional>

#include "sim/camsim/TestPicture.h"

namespace cloudsim {

inline constexpr int kFrameCodeBits = 24;

struct FrameCode {
  std::uint32_t frame = 0;   // low 24 bits
  std::uint32_t serial = 0;  // low 24 bits
};

void DrawFrameCode(camsim::YuvPicture& picture, const FrameCode& code);
// Reads the mark from a luma plane of the same size the mark was drawn at;
// nothing when a cell is neither dark nor light.
std::optional<FrameCode> ReadFrameCode(const std::uint8_t* luma, int width, int height, int stride);

}  // namespace cloudsim
