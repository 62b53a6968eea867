// The multicast transport: one group and port; every control message
// received goes up, a class-2 command with "Ip" set to its sender. Nothing in
// the system creates one; it is offered as a transport.
//
// Thread: the receive thread (this object's ZyThread), started by Run and
// stopped by the destructor (flag, leave, shutdown, join). Sends run on the
// caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/NetOptions.h"
#include "quorix/TransportUpcalls.h"
#include "quorix/ZyNetBase.h"
#include "transport/socket/ZyUDPSocket.h"

class ZyMulticast : public ZyNetBase, public ZyThread, public ZyUDPSocket {
 public:
  static constexpr std::size_t kReceiveBuffer = 65535;
  // A failed receive waits this long before the next, as the broadcast
  // transport's.
  static constexpr uint32_t kFailedReceivePauseMs = 5;

  ZyMulticast(ZyMulticastMsg* upcall, uint32_t ownId, uint32_t endpoint, uint16_t unused);
  ~ZyMulticast() override;
  ZyMulticast(const ZyMulticast&) = delete;
  ZyMulticast& operator=(const ZyMulticast&) = delete;

  int GetClass() override { return ZYCLASS_MULTICAST; }

  // Binds the record's port, joins its host as the group (time-to-live 64,
  // loopback off). False when it runs already or the port cannot be bound.
  bool Run(_ZYHOSTInfo& group) override;
  int SetNetBaseOption(uint16_t, ZyCmdPacket&) override { return 0; }
  int GetNetBaseOption(uint16_t, ZyCmdPacket&) override { return 0; }
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket&, uint32_t) override { return 0; }
  int ZyConnect(_ZYHOSTInfo&, uint32_t) override { return 0; }
  void ZyReConnect(uint32_t) override {}
  void ZyDisConnect(uint32_t) override {}
  int SendNetData(uint32_t, uint16_t, char*, uint16_t, bool) override { return 0; }
  int SendNetData(uint32_t dst, uint16_t level, _RTSHead& head, char* data, uint16_t len, bool block) override;
  void NotifyCmdPacket(ZyCmdPacket& cmd);

  bool JoinGroup();
  bool LeaveGroup();
  bool SetTimeToLive(int ttl);
  bool SetLoopBack(bool on);

  void ThreadMain() override;

 private:
  bool GroupRequest(int option);

  ZyMulticastMsg* m_upcall;
  std::atomic<bool> m_running{false};
  ZyLogLimiter m_senderLines;  // the receive thread's lines, keyed by sender
  std::vector<char> m_buffer;
  std::string m_group;
  uint16_t m_port = 0;
};
