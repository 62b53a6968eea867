/*
 * Turns a node's dictionary text into a broadcast announcement and reads received ones back.
 * Encoding adds the sender's port and MacIP; on receipt, parsing comes first and its packet goes
 * to the ignore test, which compares that MacIP with the receiver's own.
 */
#include "routing/lan/LanAnnouncement.h"

#include <cstring>
#include <memory>
#include <vector>

#include "outside/tamsel/Dict.h"
#include "quorix/RTSHead.h"

std::optional<std::string> EncodeAnnouncement(const char* text, uint16_t ownPort, const std::string& ownMacIP) {
  if (text == nullptr) return std::nullopt;
  // Scanning one byte past the limit is enough to tell a text that is too long, without reading
  // further.
  const std::size_t length = ::strnlen(text, kMaxAnnouncementPayload + 1);
  if (length > kMaxAnnouncementPayload) return std::nullopt;
  std::unique_ptr<TamselDict, void (*)(TamselDict*)> dict(DictCreate(text, static_cast<int>(length)), DictDestroy);
  if (dict == nullptr) return std::nullopt;
  DictSetInt(dict.get(), "Prot", ownPort);
  DictSetStr(dict.get(), "MacIP", ownMacIP.c_str());
  std::vector<char> buffer(length + 128);
  const int encoded = DictEncode(buffer.data(), static_cast<int>(buffer.size()), dict.get());
  if (encoded < 0 || static_cast<std::size_t>(encoded) + 1 > kMaxAnnouncementPayload) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(encoded) + 1);
}

std::optional<ZyCmdPacket> ParseAnnouncement(const char* message, std::size_t length) {
  // The short-message test must come first: it keeps the unsigned subtraction from wrapping. With
  // a 9-byte head, lengths 10 to 4091 pass.
  if (message == nullptr || length < _RTSHead::kSize + 1 || length - _RTSHead::kSize > kMaxAnnouncementPayload) {
    return std::nullopt;
  }
  const char* text = message + _RTSHead::kSize;
  const std::size_t textLength = ::strnlen(text, length - _RTSHead::kSize);
  ZyCmdPacket packet;
  if (!packet.ParseFrom(text, textLength)) return std::nullopt;
  return packet;
}

bool IsIgnoredAnnouncement(const ZyCmdPacket& packet, const std::string& ownMacIP) {
  return packet.GetParam("MacIP").GetString() == ownMacIP || packet.GetParam("userType").GetString() == "zyclient";
}
