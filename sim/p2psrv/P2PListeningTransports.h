// The transport factory under the router's manager: it makes what the
// factory it wraps makes (Quorix's transports unless a test gives another)
// and remembers, by EPID, the UDP centres and TCP servers among them, so
// that the router can ask its listening transports what the manager's
// upcalls do not say (the peer address of a TCP session).
//
// The transports stay the endpoints'; a pointer here is valid while the
// endpoint of its EPID lives, which for the router's listening endpoints is
// until the manager is destroyed. `Forget` drops every pointer then.
// Lock: `m_lock` guards the maps (MakeTransport runs on the thread that
// creates endpoints, lookups on the router's).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "transport/tcp/ZyTCPServer.h"
#include "transport/wan/ZyUDPCenter.h"
#include "routing/endpoint/EPTransportFactory.h"

class P2PListeningTransports final : public EPTransportFactory {
 public:
  // `inner` null: Quorix's transports. It must outlive this object.
  explicit P2PListeningTransports(const EPTransportFactory* inner);

  std::unique_ptr<ZyNetBase> MakeTransport(EPTransportKind kind, EPNode& upcalls, uint32_t ownZYID,
                                           uint32_t epid) const override;

  ZyUDPCenter* Udp(uint32_t epid) const;
  ZyTCPServer* Tcp(uint32_t epid) const;
  // The address a TCP session of the server of `epid` comes from; false
  // when there is no such server or session.
  bool TcpPeer(uint32_t epid, uint32_t session, std::string& ip, uint16_t& port) const;
  void Forget();

 private:
  const EPTransportFactory& m_inner;
  mutable std::mutex m_lock;
  mutable std::map<uint32_t, ZyUDPCenter*> m_udp;
  mutable std::map<uint32_t, ZyTCPServer*> m_tcp;
};
