#pragma once
// The credential given to cameras that were given no other: the rows the LAN
// auto-add makes, the add-device dialog's defaults and the batch IR-cut
// command. It is a setting of the application; the shipped value is the
// cameras' factory account, which the device library holds.
#include <string>

#include "outside/kerrowin/ShippedDeviceLogin.h"

struct DefaultDeviceLogin {
  std::string loginName = kShippedDeviceLoginName;
  std::string password = kShippedDevicePassword;
};
