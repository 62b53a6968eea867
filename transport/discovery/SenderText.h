// Discovery passes some texts up with "Ip" set to the address they came
// from. The text is rebuilt in a buffer of its own: "Ip" may make it longer
// than the datagram was.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "quorix/RTSHead.h"

// The head, then the text read from `text` (n bytes) with "Ip" = ip, then a
// zero byte; the message's length (head and text) in `length`.
inline std::vector<char> WithSenderIp(const _RTSHead& head, const char* text, std::size_t n, const std::string& ip,
                                      int& length) {
  ZyCmdPacket packet(text, n);
  packet.SetParam("Ip", ip);
  const std::string bytes = packet.PacketToString();
  std::vector<char> message(_RTSHead::kSize + bytes.size() + 1, '\0');
  head.ToBytes(message.data());
  std::memcpy(message.data() + _RTSHead::kSize, bytes.data(), bytes.size());
  length = static_cast<int>(_RTSHead::kSize + bytes.size());
  return message;
}
