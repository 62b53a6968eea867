// The router's orders that set up and take down pipes hop by hop (MainCmd 5
// and 6), take a destination out of a pipe's acknowledged delivery (31), and
// the answers 20 and 21 to a set-up.
//
// The WAN manager owns one RouterPipeOrders beside its PipeDataPath and gives
// it a RouterPipeOrdersHost: its node id, its connections to the neighbours
// and its channel to the router. The orders run on the manager's thread; the
// pipe tables they change are guarded by the manager's re-entrant table
// lock, which they take around each change. A neighbour send and a text to
// the router are made without it.
#pragma once

#include <cstdint>
#include <mutex>

#include "outside/tamsel/RTSHead.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "routing/pipes/PipeDataPath.h"

// What the orders need of their manager.
class RouterPipeOrdersHost {
 public:
  virtual ~RouterPipeOrdersHost() = default;
  virtual uint32_t SelfZYID() const = 0;
  // Sends head + payload to a neighbour; true when its transport took it.
  virtual bool SendDataToEP(uint32_t dstZYID, uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length) = 0;
  // Options 23 / 24 on the neighbour's connection; false when it has none.
  virtual bool EPDoAddPipe(uint32_t pipe, uint32_t neighbour) = 0;
  virtual bool EPDoRemPipe(uint32_t pipe, uint32_t neighbour) = 0;
  virtual void SendPacketToRouter(const ZyCmdPacket& packet) = 0;
};

class RouterPipeOrders {
 public:
  RouterPipeOrders(RouterPipeOrdersHost& host, std::recursive_mutex& tableLock, PipeDataPath& pipes)
      : m_host(host), m_tableLock(tableLock), m_pipes(pipes) {}
  RouterPipeOrders(const RouterPipeOrders&) = delete;
  RouterPipeOrders& operator=(const RouterPipeOrders&) = delete;

  // One step of a pipe set-up: this node's hop is filed and the step goes to
  // the next node, or (at the origin) the router hears 20; 21 on a failure.
  bool RouterAddPipe(ZyCmdPacket& text);
  // Takes this node's hop of a route out of the pipe; false when the text is
  // not this node's or names no pipe.
  bool RouterRemPipe(ZyCmdPacket& text);
  void DelDstZYIDFromPipeNoLostDataBuf(ZyCmdPacket& text);

 private:
  using TableGuard = std::lock_guard<std::recursive_mutex>;

  bool ForwardRouterStep(uint32_t up, uint32_t pipe, uint32_t origin, uint32_t dst, uint32_t route,
                         ZyCmdPacket& text);
  bool ProcessBackRouter(uint32_t pipe, uint32_t route, uint32_t id);
  void NotifyRounterAdd(uint32_t mainCmd, uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route);
  void NotifyRounterAddSuccess(uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route);
  void NotifyRounterAddFail(uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route);

  RouterPipeOrdersHost& m_host;
  std::recursive_mutex& m_tableLock;
  PipeDataPath& m_pipes;
};
