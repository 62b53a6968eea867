#pragma once
// How the engine's log and toast texts name a camera.
#include <string>

#include "client/devices/model/DeviceBase.h"

// "name(ip_port)", or "name( ip_port)" in the texts that have the space.
inline std::string CameraLabel(const TDeviceBase& camera, bool spaced) {
  return camera.GetName() + (spaced ? "( " : "(") + camera.GetIP() + "_" + std::to_string(camera.GetPort()) + ")";
}
