// The builders of control messages that both UDP transports offer: the A
// forms address a peer record (its address and connection index), the B
// forms an address (index 0). Each answers 0, or -1 when the message cannot
// be built (longer than 4095 bytes). A transport provides the one send.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"

template <typename Record>
class ZyControlBuilders {
 public:
  virtual ~ZyControlBuilders() = default;
  // One control message of `msgClass` with connection `index` to ip:port.
  virtual int SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index,
                                 const char* payload, std::size_t n) = 0;

 protected:
  int SendCmdPacketA(const Record& rec, uint16_t cls) { return Send(rec.ip, rec.port, cls, rec.connIndex, nullptr, 0); }
  int SendCmdPacketA(const Record& rec, uint16_t cls, ZyCmdPacket& text) {
    return SendText(rec.ip, rec.port, cls, rec.connIndex, text.PacketToString());
  }
  int SendCmdPacketA(const Record& rec, uint16_t cls, uint16_t code, ZyCmdPacket& text) {
    return SendCommand(rec.ip, rec.port, cls, rec.connIndex, code, text.PacketToString());
  }
  int SendCmdPacketA(const Record& rec, uint16_t cls, const char* data, uint16_t len) {
    return Send(rec.ip, rec.port, cls, rec.connIndex, data, data == nullptr ? 0 : len);
  }
  int SendCmdPacketB(const std::string& ip, uint16_t port, uint16_t cls) { return Send(ip, port, cls, 0, nullptr, 0); }
  int SendCmdPacketB(const std::string& ip, uint16_t port, uint16_t cls, ZyCmdPacket& text) {
    return SendText(ip, port, cls, 0, text.PacketToString());
  }
  int SendCmdPacketB(const std::string& ip, uint16_t port, uint16_t cls, uint16_t code, ZyCmdPacket& text) {
    return SendCommand(ip, port, cls, 0, code, text.PacketToString());
  }
  int SendCmdPacketB(const std::string& ip, uint16_t port, uint16_t cls, const char* data, uint16_t len) {
    return Send(ip, port, cls, 0, data, data == nullptr ? 0 : len);
  }

 private:
  int Send(const std::string& ip, uint16_t port, uint16_t cls, uint16_t index, const char* data, std::size_t n) {
    return SendControlMessage(ip, port, static_cast<uint8_t>(cls), index, data, n);
  }
  int SendText(const std::string& ip, uint16_t port, uint16_t cls, uint16_t index, const std::string& text) {
    return Send(ip, port, cls, index, text.data(), text.size());
  }
  // A command: the u16 code, then the text.
  int SendCommand(const std::string& ip, uint16_t port, uint16_t cls, uint16_t index, uint16_t code,
                  const std::string& text) {
    std::vector<char> payload(2 + text.size());
    payload[0] = static_cast<char>(code & 0xFF);
    payload[1] = static_cast<char>(code >> 8);
    if (!text.empty()) std::memcpy(payload.data() + 2, text.data(), text.size());
    return Send(ip, port, cls, index, payload.data(), payload.size());
  }
};
