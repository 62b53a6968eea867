/*
 * Turns a host record's type code into a transport kind, and a kind into a new transport object.
 * The table lookup alone decides which codes share a kind, so the factory only switches on the
 * result. The factory keeps no state, which lets one instance serve every caller.
 */
#include "routing/endpoint/EPTransportFactory.h"

#include <array>

#include "transport/discovery/ZyBroadcast.h"
#include "transport/discovery/ZyMulticast.h"
#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPServer.h"
#include "transport/wan/ZyUDPCenter.h"
#include "transport/lan/ZyUDPLan.h"
#include "routing/endpoint/EPNode.h"

EPTransportKind EPTransportKindOf(uint16_t typeCode) {
  using K = EPTransportKind;
  // Indexed by type code - 1.
  static constexpr std::array<K, 16> kByType = {
      K::Broadcast, K::None,      K::TCPClient, K::TCPClient, K::None,      K::TCPClient, K::TCPClient, K::None,
      K::TCPServer, K::TCPServer, K::None,      K::TCPServer, K::TCPServer, K::UDPCenter, K::Multicast, K::UDPLan,
  };
  // Zero must be refused before the subtraction, which would otherwise index outside the table.
  // Code 16 reads entry 15, UDPLan; code 17 gives None, and so do gaps inside the table such as 2
  // and 5.
  if (typeCode == 0 || typeCode > kByType.size()) return K::None;
  return kByType[typeCode - 1];
}

namespace {

class QuorixTransportFactory final : public EPTransportFactory {
 public:
  std::unique_ptr<ZyNetBase> MakeTransport(EPTransportKind kind, EPNode& upcalls, uint32_t ownZYID,
                                           uint32_t epid) const override {
    switch (kind) {
      case EPTransportKind::Broadcast:
        return std::make_unique<ZyBroadcast>(&upcalls, ownZYID, epid);
      case EPTransportKind::TCPClient:
        return std::make_unique<ZyTCPClient>(&upcalls, ownZYID, epid, 0);
      case EPTransportKind::TCPServer:
        return std::make_unique<ZyTCPServer>(&upcalls, ownZYID, epid);
      case EPTransportKind::UDPCenter:
        return std::make_unique<ZyUDPCenter>(&upcalls, ownZYID, epid, 0);
      case EPTransportKind::Multicast:
        return std::make_unique<ZyMulticast>(&upcalls, ownZYID, epid, 0);
      case EPTransportKind::UDPLan:
        return std::make_unique<ZyUDPLan>(&upcalls, ownZYID, epid);
      case EPTransportKind::None:
        break;
    }
    // Reached for None and for a value outside the enumeration, so a caller has to check for null.
    return nullptr;
  }
};

}  // namespace

const EPTransportFactory& RealTransportFactory() {
  // Built on the first call; C++ makes that initialization safe when several threads arrive
  // together.
  static const QuorixTransportFactory factory;
  return factory;
}
