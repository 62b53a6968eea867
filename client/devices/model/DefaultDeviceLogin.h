#pragma once
// The credential given to cameras that were given no other: the rows the LAN
// auto-add makes, the add-device dialog's defaults and the batch IR-cut
// command. It is a setting of the application; the shipped value is the
// cameras' factory account, kept here once.
#include <string>

inline constexpr char kShippedDeviceLoginName[] = "qelwo";
inline constexpr char kShippedDevicePassword[] = "qelwo";

struct DefaultDeviceLogin {
  std::string loginName = kShippedDeviceLoginName;
  std::string password = kShippedDevicePassword;
};
