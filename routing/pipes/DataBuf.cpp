/*
 * Builds and reads the stored form of a message, whose prefix lets a receiver tell its data id and
 * destination before the payload.
 */
#include "routing/pipes/DataBuf.h"

#include <cstring>

#include "quorix/WireBytes.h"

std::vector<char> EncodeStoredMessage(uint8_t dataId, uint32_t dstZYID, const char* payload, std::size_t length) {
  std::vector<char> message(kStoredPrefixSize + length);
  PutU32(message.data(), dataId);
  PutU32(message.data() + 4, dstZYID);
  // An empty message may come with a null payload, which memcpy must not be given.
  if (length != 0) std::memcpy(message.data() + kStoredPrefixSize, payload, length);
  return message;
}

std::optional<StoredPrefix> DecodeStoredPrefix(const char* data, std::size_t length) {
  if (data == nullptr || length < kStoredPrefixSize) return std::nullopt;
  return StoredPrefix{GetU32(data), GetU32(data + 4)};
}

// Stored bytes are shared and const, so the destination is changed in a copy.
std::vector<char> AddressStoredMessage(const std::vector<char>& message, uint32_t dstZYID) {
  std::vector<char> copy = message;
  if (copy.size() >= kStoredPrefixSize) PutU32(copy.data() + 4, dstZYID);
  return copy;
}
