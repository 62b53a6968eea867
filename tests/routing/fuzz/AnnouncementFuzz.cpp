// Fuzz target: a received LAN announcement, the whole message from its head
// on, and the same text encoded again as a node would send it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "routing/lan/LanAnnouncement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* message = reinterpret_cast<const char*>(data);
  const auto packet = ParseAnnouncement(message, size);
  if (packet) {
    IsIgnoredAnnouncement(*packet, "00-11-22-33-44-55+1");
    (void)packet->GetParam("Prot").GetUShort();
    (void)packet->GetParam("status").GetInt();
  }
  if (size > 9) {
    const std::string text(message + 9, size - 9);
    const auto encoded = EncodeAnnouncement(text.c_str(), 40000, "00-11-22-33-44-55+1");
    if (encoded && (encoded->empty() || encoded->size() > kMaxAnnouncementPayload || encoded->back() != '\0')) {
      std::abort();
    }
  }
  return 0;
}
