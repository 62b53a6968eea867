#include "client/manage/devices/WebAddress.h"

namespace {

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> CameraWebAddress(std::string_view host, int httpPort) {
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!IsHostCharacter(c)) return std::nullopt;
  }
  return "http://" + std::string(host) + ":" + std::to_string(httpPort);
}
