// The broadcast transport of LAN discovery: it binds the broadcast port
// (2726 by default) on every local address and sends each message, one
// datagram per target, to the announce port (2627) and the broadcast port of
// every target: the limited broadcast first, then up to three directed
// broadcasts of local networks (option 27). It answers the search command
// itself and passes every other control message up, an announcement
// (class 11) with "Ip" set to the address it came from. No peer table, no
// stream session.
//
// Thread: the receive thread (this object's ZyThread), started by Run and
// stopped by the destructor (flag, shutdown, join). Sends run on the
// caller's thread. Lock: `m_targetLock` guards the target table.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/NetOptions.h"
#include "quorix/TransportUpcalls.h"
#include "quorix/ZyNetBase.h"
#include "transport/socket/ZyUDPSocket.h"

class ZyBroadcast : public ZyNetBase, public ZyThread, public ZyUDPSocket {
 public:
  static constexpr std::size_t kReceiveBuffer = 10240;
  static constexpr std::size_t kMaxTargets = 4;
  // A failed receive waits this long before the next.
  static constexpr uint32_t kFailedReceivePauseMs = 5;
  // Discovery commands ("MainCmd" of a class-2 command with code 101).
  enum : int { kSearch = 24, kSearchAnswer = 25, kFound = 26, kExit = 27 };

  ZyBroadcast(ZyBroadcastMsg* upcall, uint32_t ownId, uint32_t endpoint);
  ~ZyBroadcast() override;
  ZyBroadcast(const ZyBroadcast&) = delete;
  ZyBroadcast& operator=(const ZyBroadcast&) = delete;

  // ZyNetBase. Run answers false when the broadcast port cannot be bound (or
  // the transport runs already).
  bool Run(_ZYHOSTInfo& local) override;
  int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) override;
  int GetNetBaseOption(uint16_t, ZyCmdPacket&) override { return 0; }
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket&, uint32_t) override { return 0; }
  int ZyConnect(_ZYHOSTInfo&, uint32_t) override { return 0; }
  void ZyReConnect(uint32_t) override {}
  void ZyDisConnect(uint32_t) override {}
  int SendNetData(uint32_t, uint16_t, char*, uint16_t, bool) override { return 0; }
  // One datagram (the caller's head and `len` bytes) to every target at both
  // ports; answers `len`, or -1 when the message would exceed 4095 bytes.
  int SendNetData(uint32_t dst, uint16_t level, _RTSHead& head, char* data, uint16_t len, bool block) override;

  // The broadcast command form of `cmd` to ip's announce and broadcast ports
  // and to the local announce address.
  void SendCmdPacket(const std::string& ip, uint32_t unused, ZyCmdPacket& cmd);
  void SearchZYEP();
  void ExitZYEP();
  void DoIBCMD(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port);
  void DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port);

  void ThreadMain() override;
  // One received datagram of `got` bytes, as the receive thread handles it.
  void HandleDatagram(char* buffer, std::size_t got, const std::string& ip, uint16_t port);

  std::vector<std::string> GetTargets();
  // Received datagrams that were no whole control message, dropped.
  uint64_t GetIgnoredDatagrams() const { return m_ignored.load(); }

 private:
  void SendToTargets(const std::vector<char>& message);
  // A discovery command with the own id, six times to the limited broadcast.
  void SendToLimitedBroadcast(int mainCmd);

  ZyBroadcastMsg* m_upcall;
  std::atomic<bool> m_running{false};
  std::vector<char> m_buffer;
  const uint32_t m_ownId;
  std::mutex m_targetLock;
  std::vector<std::string> m_targets;
  uint16_t m_broadcastPort = 0;
  uint16_t m_announcePort = 0;
  std::string m_localAnnounce;
  std::atomic<uint64_t> m_ignored{0};
  // A writer whose message cannot go is refused once per call.
  ZyLogLimiter m_refusedSends;
};
