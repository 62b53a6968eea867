/*
 * Passes transport creation on to the wrapped factory and notes UDP centres and TCP servers on the
 * way through. The caller of MakeTransport owns the result; the maps hold plain pointers that do
 * not keep a transport alive. Lookups give null for an unknown EPID or one of the other kind.
 */
#include "sim/p2psrv/P2PListeningTransports.h"

P2PListeningTransports::P2PListeningTransports(const EPTransportFactory* inner)
    : m_inner(inner != nullptr ? *inner : RealTransportFactory()) {}

std::unique_ptr<ZyNetBase> P2PListeningTransports::MakeTransport(EPTransportKind kind, EPNode& upcalls,
                                                                 uint32_t ownZYID, uint32_t epid) const {
  std::unique_ptr<ZyNetBase> transport = m_inner.MakeTransport(kind, upcalls, ownZYID, epid);
  std::lock_guard<std::mutex> hold(m_lock);
  // An EPID made again names the new transport only.
  m_udp.erase(epid);
  // Both maps are cleared, since the new transport may be of another kind than the old one.
  m_tcp.erase(epid);
  if (auto* udp = dynamic_cast<ZyUDPCenter*>(transport.get())) m_udp[epid] = udp;
  if (auto* tcp = dynamic_cast<ZyTCPServer*>(transport.get())) m_tcp[epid] = tcp;
  return transport;
}

ZyUDPCenter* P2PListeningTransports::Udp(uint32_t epid) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_udp.find(epid);
  return found != m_udp.end() ? found->second : nullptr;
}

ZyTCPServer* P2PListeningTransports::Tcp(uint32_t epid) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_tcp.find(epid);
  return found != m_tcp.end() ? found->second : nullptr;
}

bool P2PListeningTransports::TcpPeer(uint32_t epid, uint32_t session, std::string& ip, uint16_t& port) const {
  // Tcp has released the lock by the time the session is looked up, so the endpoint has to stay
  // alive throughout this call.
  ZyTCPServer* server = Tcp(epid);
  return server != nullptr && server->GetSessionPeer(session, ip, port);
}

void P2PListeningTransports::Forget() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_udp.clear();
  m_tcp.clear();
}
