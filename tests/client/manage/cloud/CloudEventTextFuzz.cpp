// Fuzz target of the texts the cloud library hands the cloud page with its
// events: the text as the page keeps it, then read as a tree item, an
// add-device result and an invite's flag, as the page reads each by its event.
//
// Checks: the kept text is the input up to its first terminator; a value read
// from a piece holds no piece separator; a text with no separator, plain or
// encoded, is no device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/manage/cloud/CloudEventText.h"

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

bool NoSeparator(const std::string& value) { return value.find(';') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
  const std::string text = CloudEventText(bytes, length);
  Require(text.size() <= static_cast<std::size_t>(length), "kept more than the length");
  Require(text.find('\0') == std::string::npos, "kept a terminator");
  Require(std::memcmp(text.data(), bytes, text.size()) == 0, "kept other bytes");
  Require(text.size() == static_cast<std::size_t>(length) || bytes[text.size()] == '\0', "ended early");

  if (const auto item = ReadCloudTreeItem(text)) {
    Require(NoSeparator(item->alias) && NoSeparator(item->devId), "a tree value holds a separator");
  }
  if (text.find(';') == std::string::npos && text.find("%comma%") == std::string::npos) {
    Require(!ReadCloudTreeItem(text).has_value(), "a text of one piece read as a device");
  }
  const CloudAddResult added = ReadCloudAddResult(text);
  Require(NoSeparator(added.devId), "an added device id holds a separator");
  const CloudInviteFlag invite = ReadCloudInviteFlag(text);
  Require(NoSeparator(invite.devId) && NoSeparator(invite.flag), "an invite value holds a separator");
  return 0;
}
