// Which transport an endpoint makes for a host record's type code, and the
// factory that makes it. Managers take a factory so that tests can put fake
// transports under real endpoints; production code uses the real one.
#pragma once

#include <cstdint>
#include <memory>

#include "quorix/ZyNetBase.h"

class EPNode;

enum class EPTransportKind : uint8_t {
  Broadcast = 0,
  TCPClient = 1,
  TCPServer = 2,
  UDPCenter = 3,
  Multicast = 4,
  UDPLan = 5,
  None = 6,
};

// The transport of a type code; type codes 0 and above 16 make none.
EPTransportKind EPTransportKindOf(uint16_t typeCode);

class EPTransportFactory {
 public:
  virtual ~EPTransportFactory() = default;
  // A transport of `kind` (never None) whose upcalls go to `upcalls`; not yet
  // started. Null when it cannot be made.
  virtual std::unique_ptr<ZyNetBase> MakeTransport(EPTransportKind kind, EPNode& upcalls, uint32_t ownZYID,
                                                   uint32_t epid) const = 0;
};

// The factory of Quorix's transports.
const EPTransportFactory& RealTransportFactory();
