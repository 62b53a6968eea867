/*
 * Protects and unprotects camera passwords under one and the same machine scope, which both
 * functions must keep in step.
 */
#include "client/devices/model/DevicePassword.h"

#include "platform/sys/DataProtection.h"

std::optional<std::string> ProtectLoginPsw(std::string_view password) {
  return platform::sys::ProtectText(password, platform::sys::ProtectionScope::Machine);
}

std::string UnprotectLoginPsw(std::string_view stored) {
  return platform::sys::UnprotectText(stored, platform::sys::ProtectionScope::Machine);
}
