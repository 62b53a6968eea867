// The registration a node sends once its server connection is up, for the
// test programs that call the link API themselves: code 333 and the text
// "MainCmd=Register" with the node's name, acknowledged, to the server.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "linkapi/Ostrevo.h"

namespace linkapi_test {

inline void SendRegistration(const std::string& name) {
  const std::string text = "MainCmd=Register\r\nName=" + name + "\r\n";
  std::vector<char> payload(2 + text.size());
  const uint16_t code = OSTREVO_CMD_REGISTER;
  std::memcpy(payload.data(), &code, 2);
  std::memcpy(payload.data() + 2, text.data(), text.size());
  _ZYPacketInfo info{};
  info.level = OSTREVO_LEVEL_ACKED;
  info.type = OSTREVO_CLASS_COMMAND;
  NetWrite(&info, payload.data(), static_cast<int>(payload.size()));
}

}  // namespace linkapi_test
