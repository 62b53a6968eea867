/*
 * Sorts received datagrams by their 4-byte prefix and builds outgoing control messages in layers.
 * A command is packed as code plus text and passed on as an ordinary payload, which gets a fresh
 * head and then the prefix. An empty vector means the message was too large.
 */
#include "transport/ControlMessage.h"

#include <cstring>

#include "quorix/WireBytes.h"

ZyPrefixInfo ClassifyPrefix(const char* data, std::size_t received, bool testSubstream) {
  if (data == nullptr || received < DatagramPrefix::kSize) return {ZyPrefixKind::TooShort, 0};
  const DatagramPrefix prefix = DatagramPrefix::FromBytes(data);
  const uint16_t word = prefix.GetWord();
  const uint16_t length = prefix.GetLength();
  ZyPrefixKind kind;
  // Tested first, so the substream test below never rejects a control message.
  if (prefix.GetSeq() == 0 && word >= kMinControlWord) {
    kind = ZyPrefixKind::Control;
  } else if (testSubstream && ((word & 0x000E) > 8 || word < 16)) {
    // Returns before the length check, so a bad word is WrongData even if it also claims too many
    // bytes. Word 0x001A masks to 10, above 8, and ends here.
    return {ZyPrefixKind::WrongData, length};
  } else {
    kind = ZyPrefixKind::StreamData;
  }
  if (length > received) return {ZyPrefixKind::Truncated, length};
  return {kind, length};
}

_RTSHead MakeControlHead(uint8_t msgClass, uint16_t index, uint32_t senderId, std::size_t payload) {
  _RTSHead head;
  head.kind = ControlHeadByte(msgClass);
  head.SetIndex(index);
  head.SetLength(static_cast<uint16_t>(_RTSHead::kSize + payload));
  head.SetID(senderId);
  return head;
}

std::vector<char> BuildControlMessageWithHead(const _RTSHead& head, const char* data, std::size_t n) {
  const std::size_t total = kControlPayloadAt + n;
  if (total > kMaxControlMessage) return {};
  std::vector<char> message(total);
  DatagramPrefix prefix;
  prefix.SetSeq(0);
  prefix.SetWord(ControlWord(static_cast<uint16_t>(total)));
  prefix.ToBytes(message.data());
  head.ToBytes(message.data() + DatagramPrefix::kSize);
  // With null data and n above 0 the payload stays zero-filled.
  if (n > 0 && data != nullptr) std::memcpy(message.data() + kControlPayloadAt, data, n);
  return message;
}

std::vector<char> BuildControlMessage(uint8_t msgClass, uint16_t index, uint32_t senderId, const char* payload,
                                      std::size_t n) {
  // Checked before the head is made, because that narrows the length to 16 bits.
  if (n > kMaxControlPayload) return {};
  return BuildControlMessageWithHead(MakeControlHead(msgClass, index, senderId, n), payload, n);
}

std::vector<char> BuildCommandMessage(uint8_t msgClass, uint16_t code, uint16_t index, uint32_t senderId,
                                      std::string_view text) {
  if (text.size() + 2 > kMaxControlPayload) return {};
  std::vector<char> payload(2 + text.size());
  PutU16(payload.data(), code);
  if (!text.empty()) std::memcpy(payload.data() + 2, text.data(), text.size());
  // A 5-byte text gives a payload of 7, a head length of 16 and 20 bytes in all.
  return BuildControlMessage(msgClass, index, senderId, payload.data(), payload.size());
}

// `length` counts from the head, without the prefix. A result of 0 may also be a code that really
// is 0.
uint16_t CommandCode(const char* fromHead, std::size_t length) {
  if (fromHead == nullptr || length < kCommandHead) return 0;
  return GetU16(fromHead + _RTSHead::kSize);
}
