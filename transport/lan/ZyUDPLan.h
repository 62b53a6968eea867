// The LAN UDP transport: one socket between nodes of the same local network,
// its control plane (ZyUDPLanBH: LAN ids, the handshake, keep-alive) and the
// peers' stream sessions on up to 20 RTSMangers, found by LAN id. There is no
// server, no registration and no address reflection; peers carry a MAC/IP
// identity text ("MacIP").
//
// Threads: the receive thread (this object's ZyThread), the control worker,
// the stream managers' threads and the endpoint's threads (options,
// ZyConnect, sends). Started by Run; stopped by the destructor (flag, wake,
// join), whose worker sends its quits before the socket closes.
// Locks: the control worker's table lock, then the session table's own lock
// (RTSessionSlots); `m_macLock` guards the own MacIP; the line limiter has
// its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "transport/session/RTSessionSlots.h"
#include "quorix/TransportUpcalls.h"
#include "transport/udp/ZyControlBuilders.h"
#include "quorix/ZyNetBase.h"
#include "transport/lan/ZyUDPLanBH.h"
#include "transport/socket/ZyUDPSocket.h"

class ZyUDPLan : public ZyNetBase, public ZyThread, public ZyUDPSocket, public ZyNetInter,
                 public ZyUDPLanBHOwner,
                 public ZyControlBuilders<_LANEPInfo> {
 public:
  static constexpr std::size_t kReceiveBuffer = 65535;
  // The MacIP text of a connect request is at most this long.
  static constexpr std::size_t kMaxMacIPText = 128;

  ZyUDPLan(ZyUDPLanMessage* upcall, uint32_t ownId, uint32_t endpoint);
  ~ZyUDPLan() override;
  ZyUDPLan(const ZyUDPLan&) = delete;
  ZyUDPLan& operator=(const ZyUDPLan&) = delete;

  int GetClass() override { return ZYCLASS_UDP_LAN; }

  // ZyNetBase.
  bool Run(_ZYHOSTInfo& local) override;
  int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) override;
  int GetNetBaseOption(uint16_t code, ZyCmdPacket& args) override;
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket&, uint32_t) override { return 0; }
  int ZyConnect(_ZYHOSTInfo& remote, uint32_t lanId) override;
  void ZyReConnect(uint32_t) override {}
  void ZyDisConnect(uint32_t lanId) override;
  int SendNetData(uint32_t lanId, uint16_t level, char* data, uint16_t length, bool block) override;
  int SendNetData(uint32_t lanId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                  bool block) override;

  // ZyNetInter.
  void StatusUpdate(uint32_t reserved, uint32_t lanId, uint16_t status, const std::string& ip, uint16_t port,
                    uint32_t version) override;
  void TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) override;
  void ReachOnePacket(uint16_t lanId, _RTSHead& head, char* frame, uint16_t length, const char* ip,
                      uint16_t port) override;

  // ZyUDPLanBHOwner.
  int SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index,
                         const char* payload, std::size_t n) override;
  void DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port, uint16_t lanId) override;
  void RemoveRTSession(const std::string& ip, uint16_t port) override;

  int AddRTSession(uint16_t lanId, const std::string& ip, uint16_t port, uint16_t version);
  void DoIBCmd(_RTSHead&, char*, uint16_t, const std::string&, uint16_t) {}

  void ThreadMain() override;

  // Views for tests and diagnosis.
  ZyUDPLanBH* GetControlWorker() { return m_worker.get(); }
  std::string GetOwnMacIP();
  uint64_t GetBadDatagrams() const { return m_badDatagrams.load(); }
  bool HasRTSession(const std::string& ip, uint16_t port) { return m_sessions.HasAddress(ip, port); }
  bool HasRTSessionOfId(uint16_t lanId) { return m_sessions.HasId(lanId); }
  std::size_t GetRTSessionCount() { return m_sessions.GetCount(); }

 private:
  void ReceiveData(char* data, uint16_t len, const std::string& ip, uint16_t port);
  void DoEventRTSession(const std::string& ip, uint16_t port, char* msg, int len);
  int AddPeer(ZyCmdPacket& args);
  int RemovePeer(ZyCmdPacket& args);

  std::mutex m_macLock;
  std::string m_ownMacIP;
  ZyUDPLanMessage* m_upcall;
  std::atomic<uint32_t> m_ownId;
  const uint32_t m_endpoint;
  std::atomic<bool> m_running{false};
  std::vector<char> m_buffer;
  std::unique_ptr<ZyUDPLanBH> m_worker;
  RTSessionSlots m_sessions{this, true};
  std::atomic<uint64_t> m_badDatagrams{0};
  // Lines that received datagrams cause, keyed by sender (QX_LOG_FROM).
  ZyLogLimiter m_senderLines;
};
