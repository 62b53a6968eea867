#pragma once
// A set of cameras on consecutive addresses, as the camsim program starts them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/camsim/Camera.h"

namespace camsim {

struct CameraSetOptions {
  int count = 1;
  std::string firstAddress = "127.0.0.1";
  std::string namePrefix = "camsim";
  CameraConfig camera;  // address and name are set per camera
  int motionEverySeconds = 0;      // 0: no motion raised on a timer
  int alarmInputEverySeconds = 0;  // 0: no alarm input raised on a timer
};

// Parses the command line; nothing (and a message in `error`) when it is
// wrong; `help` is set for --help.
std::optional<CameraSetOptions> ParseCameraSetOptions(const std::vector<std::string>& args, std::string* error,
                                                      bool* help);
std::string CameraSetUsage();

// The address `index` steps after `first` ("127.0.0.1" + 2 = "127.0.0.3");
// nothing when it leaves the address space.
std::optional<std::string> NthAddress(const std::string& first, int index);

// Starts every camera; on a failure stops those started and says why.
std::vector<std::unique_ptr<Camera>> StartCameraSet(const CameraSetOptions& options, std::string* error);

// "camsim-01  device 127.0.0.1:8000  http 127.0.0.1:8080  discovery ...".
std::string DescribeCamera(const Camera& camera);

}  // namespace camsim
