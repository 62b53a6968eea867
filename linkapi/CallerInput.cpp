#include "linkapi/CallerInput.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// "255.255.255.255" and its end.
constexpr std::size_t kAddressBytes = 16;

// Reads no further than the text's end or `size` bytes.
bool EndsWithin(const char* text, std::size_t size) { return ::strnlen(text, size) < size; }

}  // namespace

std::string_view FieldText(const char* field, std::size_t size) { return {field, ::strnlen(field, size)}; }

const char* ServerRecordFault(const _ZYHOSTInfo& server) {
  if (!EndsWithin(server.host, sizeof server.host)) return "its host text does not end within its 256 bytes";
  if (!EndsWithin(server.idText, sizeof server.idText)) return "its id text does not end within its 255 bytes";
  if (!EndsWithin(server.secondText, sizeof server.secondText)) {
    return "its second text does not end within its 255 bytes";
  }
  // No connect to port 0 ever answers, and the ladder would wait on it.
  if (server.port == 0) return "it names port 0";
  return nullptr;
}

const char* LanPeerFault(const char* ip, int port) {
  if (ip == nullptr) return "no address";
  in_addr address{};
  if (!EndsWithin(ip, kAddressBytes) || ::inet_pton(AF_INET, ip, &address) != 1) {
    return "the address is no dotted IPv4 address";
  }
  if (port < 0 || port > 65535) return "the port is outside 0..65535";
  return nullptr;
}
