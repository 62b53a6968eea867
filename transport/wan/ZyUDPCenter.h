// The WAN UDP transport: one socket between this node and peers across the
// internet (the server among them), its control plane (ZyUDPCenterBH: the
// connect handshake, tests and NAT tries, keep-alive, quit, public-address
// discovery) and the peers' stream sessions on up to 20 RTSMangers. Peers are
// known by node id and by address; a peer whose id lies in 1..65534 is a
// system node (a server).
//
// Threads: the receive thread (this object's ZyThread), the control worker
// and its timer, the stream managers' threads (sending datagrams, complete
// frames, stream statuses) and the endpoint's threads (options, connect,
// test, disconnect, sends). Each is started by Run or when a manager is first
// needed and stopped by the destructor (flag, wake, join).
// Locks: the session table (RTSessionSlots) has its own reader/writer lock;
// the control worker's table lock comes before it, never after. `m_natLock`
// guards the public address; the line limiter has its own. Complete
// frames of control classes are handed to the control worker's queue, so no
// handler runs on a manager's thread under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "transport/session/RTSessionSlots.h"
#include "quorix/TransportUpcalls.h"
#include "transport/udp/ZyControlBuilders.h"
#include "quorix/ZyNetBase.h"
#include "transport/wan/ZyUDPCenterBH.h"
#include "transport/socket/ZyUDPSocket.h"

class ZyUDPCenter : public ZyNetBase, public ZyThread, public ZyUDPSocket, public ZyNetInter,
                    public ZyUDPCenterBHOwner,
                    public ZyControlBuilders<_WANEPInfo> {
 public:
  static constexpr std::size_t kReceiveBuffer = 65535;

  ZyUDPCenter(ZyUDPCenterMessage* upcall, uint32_t ownId, uint32_t endpoint, uint16_t reserved);
  ~ZyUDPCenter() override;
  ZyUDPCenter(const ZyUDPCenter&) = delete;
  ZyUDPCenter& operator=(const ZyUDPCenter&) = delete;

  int GetClass() override { return ZYCLASS_UDP_CENTER; }
  std::string GetMyNatAddr();
  uint16_t GetMyNatPort() override;

  // ZyNetBase.
  bool Run(_ZYHOSTInfo& local) override;
  int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) override;
  int GetNetBaseOption(uint16_t code, ZyCmdPacket& args) override;
  int ZyTestConnect(_ZYHOSTInfo& remote, ZyCmdPacket& text, uint32_t dstId) override;
  int ZyConnect(_ZYHOSTInfo& remote, uint32_t dstId) override;
  void ZyReConnect(uint32_t) override {}
  void ZyDisConnect(uint32_t dstId) override;
  int SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block) override;
  int SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                  bool block) override;

  // ZyNetInter (the stream sessions and the control worker).
  void StatusUpdate(uint32_t first, uint32_t dstId, uint16_t status, const std::string& ip, uint16_t port,
                    uint32_t version) override;
  void TranslateData(char* ip, uint16_t port, char* datagram, uint16_t length) override;
  void ReachOnePacket(uint16_t level, _RTSHead& head, char* frame, uint16_t length, const char* ip,
                      uint16_t port) override;

  // The control worker's side (ZyUDPCenterBHOwner).
  int SendControlMessage(const std::string& ip, uint16_t port, uint8_t msgClass, uint16_t index,
                         const char* payload, std::size_t n) override;
  // A control message or frame to act on or pass up: from its head on, `len`
  // counting the zero byte that follows it.
  void DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) override;
  void RemoveRTSession(const std::string& ip, uint16_t port) override;

  // Stream sessions: placed for an id at an address (1: id not known yet).
  int AddRTSession(uint32_t id, const std::string& ip, uint16_t port, uint16_t version);
  void ResetRTSSelfID(uint32_t id);

  void ThreadMain() override;

  // Views for tests and diagnosis.
  uint32_t GetOwnID() const override { return m_ownId.load(); }
  bool IsSysCon() const { return m_sysCon.load(); }
  ZyUDPCenterBH* GetControlWorker() { return m_worker.get(); }
  // Datagrams dropped for their length, their prefix or a short head.
  uint64_t GetBadDatagrams() const { return m_badDatagrams.load(); }
  bool HasRTSession(const std::string& ip, uint16_t port);
  bool HasRTSessionOfId(uint32_t id);
  std::size_t GetRTSessionCount();
  // The manager slot of an address's session, -1 without one.
  int GetRTSessionSlot(const std::string& ip, uint16_t port);

 private:
  using Address = std::pair<std::string, uint16_t>;

  void ReceiveData(char* data, uint16_t len, const std::string& ip, uint16_t port);
  // Hands each queued port unreachable to the control worker (any thread).
  void NoteUnreachablePeers();
  void DoEventRTSession(const std::string& ip, uint16_t port, char* msg, int len);
  void DoSearch(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port);
  void DoRegistration(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port);
  void PassUpWithText(uint16_t first, _RTSHead& head, const char* msg, std::size_t keep, const ZyCmdPacket& text,
                      const char* failure);
  void UpdateZYID(ZyCmdPacket& args);
  void RefuseRegistration(ZyCmdPacket& args);
  void DoPipe(uint16_t code, ZyCmdPacket& args);
  void Report(uint32_t dstId, uint16_t status);
  // The line of a peer's status, at the level its kind asks.
  void LogStatus(uint32_t dstId, uint16_t status, const std::string& ip, uint16_t port);
  uint16_t EndpointWord() const { return static_cast<uint16_t>(m_endpoint & 0xFFFF); }

  std::mutex m_natLock;
  std::string m_natIp;
  uint16_t m_natPort = 0;
  ZyUDPCenterMessage* m_upcall;
  std::atomic<uint32_t> m_ownId;
  const uint32_t m_endpoint;
  std::atomic<bool> m_running{false};
  std::vector<char> m_buffer;
  std::unique_ptr<ZyUDPCenterBH> m_worker;
  RTSessionSlots m_sessions{this, false};
  std::atomic<bool> m_sysCon{false};
  std::atomic<uint64_t> m_badDatagrams{0};
  // Lines that received datagrams and the statuses of peers cause, keyed by
  // sender (QX_LOG_FROM).
  ZyLogLimiter m_senderLines;
};
