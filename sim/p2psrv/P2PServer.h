// The registration server of the networking stack: a WAN UDP transport and
// a TCP server under the server's own node id S (2..65534). A node that asks
// to be registered (333) gets the next id of the registry, its connection is
// bound to that id (option 10) and it is answered 334 + u32 id + a text
// naming the address-reflection server ("ServerIP", "ServerPort": the
// server's own UDP address, or the configured one). When the registry is
// full, or the server is told to refuse, the node gets 335 (option 18). A
// node lost by its transport leaves the registry. The UDP transport itself
// answers public-address queries (class 13), so the server is the
// reflection server too.
//
// The process's event loop (CreateQuorix) must run before Start, for the TCP
// server.
//
// Threads: the server's worker (this object's ZyThread) handles the
// transports' upcalls, which only queue; it is started by Start and stopped
// by Stop or the destructor (flag, wake, join) before the transports go,
// which sends every peer its quit and joins their threads.
// Lock: `m_queueLock` guards the queue; the registry has its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/TransportUpcalls.h"
#include "quorix/ZyTCPServer.h"
#include "quorix/ZyUDPCenter.h"
#include "sim/p2psrv/P2PRegistry.h"

struct P2PServerConfig {
  std::string bind = "0.0.0.0";
  uint16_t udpPort = 0;   // 0: a free port
  uint16_t tcpPort = 0;   // 0: a free port
  bool withTcp = true;
  uint32_t id = 2;        // the server's node id, 2..65534
  // The reflection server named in 334; empty: this server's UDP address.
  std::string stunIp;
  uint16_t stunPort = 0;
  std::size_t maxNodes = 0;  // 0: no limit
};

// The reflection server a 334 names: `stunIp`:`stunPort` when configured,
// else this server's UDP port at `bind` (empty for any address, so that the
// node uses the address it reached the server at).
void SetReflectionServer(ZyCmdPacket& text, const std::string& stunIp, uint16_t stunPort, const std::string& bind,
                         uint16_t udpPort);

// What the server tells its host (the program prints it). Calls come from
// the server's worker thread, one at a time.
class P2PServerObserver {
 public:
  virtual ~P2PServerObserver() = default;
  virtual void OnRegistered(const P2PRegistration& entry) { (void)entry; }
  // `status` 7 or 8 from the transport; 0 when a newer registration of the
  // same address replaced it.
  virtual void OnLost(const P2PRegistration& entry, uint16_t status) { (void)entry, (void)status; }
  virtual void OnRefused(const std::string& ip, uint16_t port, P2PTransport transport, const char* reason) {
    (void)ip, (void)port, (void)transport, (void)reason;
  }
};

class P2PServer : public ZyUDPCenterMessage, public ZyTCPSrvMessage, public ZyThread {
 public:
  static constexpr uint32_t kEndpointUdp = 1;
  static constexpr uint32_t kEndpointTcp = 2;

  P2PServer(const P2PServerConfig& config, P2PServerObserver* observer);
  ~P2PServer() override;
  P2PServer(const P2PServer&) = delete;
  P2PServer& operator=(const P2PServer&) = delete;

  // Binds both transports and starts; false with the reason in GetError().
  bool Start();
  void Stop();
  const std::string& GetError() const { return m_error; }

  uint16_t GetUdpPort();
  uint16_t GetTcpPort();
  uint32_t GetId() const { return m_config.id; }
  P2PRegistry& Registry() { return m_registry; }
  // Refuse every registration from now on (or accept again).
  void SetRefuseAll(bool refuse) { m_refuseAll.store(refuse); }
  ZyUDPCenter* GetUdp() { return m_udp.get(); }
  ZyTCPServer* GetTcp() { return m_tcp.get(); }
  // Registrations handled and upcalls queued so far (for waits in tests).
  uint64_t GetHandled() const { return m_handled.load(); }

  // ZyUDPCenterMessage.
  void OnUDPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override;
  void UpdateUDPStatus(uint32_t dstId, uint32_t epValue, uint16_t status) override;
  // ZyTCPSrvMessage.
  void OnTCPSrvReceiveBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) override;
  void UpdateTCPSrvStatus(uint32_t zyId, uint16_t status) override;

  void ThreadMain() override;

 private:
  struct Event {
    enum Kind { kRegister, kLost } kind;
    P2PTransport transport;
    std::vector<char> text;  // the 333 text (with the keys the transport added)
    uint32_t id = 0;
    uint16_t status = 0;
  };
  void Queue(Event event);
  void Handle(const Event& event);
  void Register(const Event& event);
  void Lost(const Event& event);
  void Refuse(P2PTransport transport, const std::string& ip, uint16_t port, uint32_t session, const char* reason);
  // 334 + id + the reflection server's text, as a command payload.
  std::vector<char> AcceptedPayload(uint32_t id);

  const P2PServerConfig m_config;
  P2PServerObserver* m_observer;
  P2PRegistry m_registry;
  std::unique_ptr<ZyUDPCenter> m_udp;
  std::unique_ptr<ZyTCPServer> m_tcp;
  std::string m_error;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_refuseAll{false};
  std::atomic<uint64_t> m_handled{0};
  std::mutex m_queueLock;
  std::condition_variable m_queued;
  std::deque<Event> m_queue;
};
