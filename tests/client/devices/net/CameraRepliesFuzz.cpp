// Fuzz target of what cameras send back: LAN discovery replies and the status
// line of an HTTP response header.
//
// Input: one datagram, read both as a reply record and as a header, and as
// the address text that the found-device list sorts by. An accepted reply has
// every text ended inside its field and a dotted IPv4 address, whose sort
// value is that address; its bytes are the datagram's, zero behind a short
// one.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/devices/net/HttpSocket.h"
#include "client/devices/net/LanSearch.h"
#include "client/devices/base/TextHelpers.h"

namespace {

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto reply = ReadLanSearchReply({data, size})) {
    Require(size >= 13 && size <= sizeof(LanSearchReply), "accepted a datagram of the wrong size");
    Require(reply->deviceKind[sizeof reply->deviceKind - 1] == 0, "kind not ended in its field");
    Require(reply->address[sizeof reply->address - 1] == 0, "address not ended in its field");
    Require(reply->name[sizeof reply->name - 1] == 0, "name not ended in its field");
    in_addr address{};
    Require(::inet_pton(AF_INET, reply->address, &address) == 1, "accepted an address that is no IPv4 text");
    const auto bytes = reply->Encode();
    for (std::size_t i = size; i < bytes.size(); ++i) Require(bytes[i] == 0, "bytes behind a short reply");
    Require(std::memcmp(bytes.data(), data, 13) == 0, "magic or type changed");
    Require(IPStringToDWord(reply->Address()) == ntohl(address.s_addr), "the sort value is not the address");
  }
  static_cast<void>(IPStringToDWord({reinterpret_cast<const char*>(data), size}));
  const int status = ReadHttpStatusCode({reinterpret_cast<const char*>(data), size});
  Require(status >= 0 && status <= 999, "status out of range");
  return 0;
}
