#pragma once
// A small, quick simulated camera for tests: 10 pictures a second, 320 x 240
// main and 160 x 120 sub stream, no LAN discovery.
#include <string>

#include "sim/camsim/Camera.h"

namespace test_support {

inline camsim::CameraConfig SmallCamera(const std::string& address = "127.0.0.1", int channels = 1) {
  camsim::CameraConfig config;
  config.name = "testcam";
  config.address = address;
  config.discovery = false;
  config.channels = channels;
  config.frameRate = 10;
  config.mainWidth = 320;
  config.mainHeight = 240;
  config.subWidth = 160;
  config.subHeight = 120;
  return config;
}

}  // namespace test_support
