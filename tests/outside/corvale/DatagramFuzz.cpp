// Datagrams from the wire into the decoders and a link's joins: the input is
// a run of datagrams, each with a two-byte little-endian length in front.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/corvale/PeerLink.h"
#include "outside/corvale/Wire.h"

namespace {

using namespace corvale;

// A body whose kind cannot be read becomes kind 0, which has no case here, so no decoder runs. The
// decoders' results are dropped: the run only needs them to return.
void DecodeBody(wire::ByteView body) {
  switch (wire::BodyKind(body).value_or(static_cast<wire::Kind>(0))) {
    case wire::Kind::kApp: wire::DecodeAppMessage(body); break;
    case wire::Kind::kMediaOpen: wire::DecodeMediaOpen(body); break;
    case wire::Kind::kMediaClose: wire::DecodeMediaClose(body); break;
    case wire::Kind::kDial: wire::DecodeDial(body); break;
    case wire::Kind::kHangup: wire::DecodeHangup(body); break;
    case wire::Kind::kMediaChunk: wire::DecodeMediaChunk(body); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LinkLimits limits;
  limits.maxJoins = 2;
  limits.maxMediaCalls = 4;
  limits.maxFrameBytes = 64 * 1024;
  std::size_t sent = 0;
  // The callback holds sent by reference, so sent is declared first and outlives the link.
  PeerLink link(wire::Head{}, [&](wire::ByteView d) { sent += d.size(); }, limits);
  std::int64_t now = 1000;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    // Low byte first: 05 01 gives 5 + 256 = 261.
    const std::size_t length = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    // A length that runs past the input is cut to what is left: 300 claimed with 20 bytes
    // remaining gives a 20-byte datagram, and the loop then ends.
    const std::size_t n = std::min(length, size - pos);
    const wire::ByteView bytes(data + pos, n);
    pos += n;
    now += 7;
    const auto datagram = wire::DecodeDatagram(bytes);
    if (!datagram) continue;
    const wire::ByteView p = datagram->payload;
    switch (datagram->head.type) {
      case wire::Type::kHello: wire::DecodeHello(p); break;
      case wire::Type::kChallenge: wire::DecodeChallenge(p); break;
      case wire::Type::kProof: wire::DecodeProof(p); break;
      case wire::Type::kLoginResult: wire::DecodeLoginResult(p); break;
      case wire::Type::kKeepAlive:
      case wire::Type::kKeepAliveAck: wire::DecodeKeepAlive(p); break;
      case wire::Type::kBye: wire::DecodeBye(p); break;
      case wire::Type::kLan: wire::DecodeLan(p); break;
      default: break;
    }
    std::vector<LinkEvent> events;
    std::vector<LinkCompletion> completions;
    // The link gets each datagram that decoded, sign-in types too, whatever the payload's own
    // decoder returned.
    link.Receive(*datagram, now, events, completions);
    for (const LinkEvent& event : events) {
      if (const auto* message = std::get_if<LinkMessage>(&event)) DecodeBody(message->body);
    }
    // Tick looks 6000 ms ahead but now stays put, so the next Receive comes with an earlier time:
    // Tick at 7007, then Receive at 1014.
    if (n % 5 == 0) link.Tick(now + 6000, events, completions);
    for (auto& completion : completions) completion();
  }
  return 0;
}
