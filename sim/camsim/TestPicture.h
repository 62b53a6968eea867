#pragma once
// The simulated camera's picture: a clean test card of our own in planar
// YUV 4:2:0 (full range), with a background colour of the channel, the camera
// name, the channel and stream, a running clock and a bar that moves across.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/YuvPicture.h"

namespace camsim {

using YuvPicture = platform::media::YuvPicture;

struct PictureText {
  std::string cameraName;
  int channel = 1;
  bool mainStream = true;
  std::int64_t wallMs = 0;       // the clock shown
  std::int64_t frameNumber = 0;  // moves the bar
  int frameRate = 10;
  std::optional<std::uint32_t> background{};  // 0xRRGGBB, flat; none: the channel's colour over a gradient
};

// Full-range YCbCr (as JPEG holds it) of a 0xRRGGBB colour.
void RgbToYuv(std::uint32_t rgb, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v);

// The background chroma of a channel (U, V); channels differ from each other.
void ChannelColour(int channel, std::uint8_t* u, std::uint8_t* v);

// Renders into `picture`, which keeps its size (even width and height).
void RenderTestPicture(const PictureText& text, YuvPicture& picture);
YuvPicture MakePicture(int width, int height);

}  // namespace camsim
