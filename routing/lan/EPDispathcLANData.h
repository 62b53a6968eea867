// The dispatch thread of the LAN manager: pipe media and data (classes 4 and
// 5) reach the host here, so that bulk data never waits behind the manager's
// control work, nor the control work behind it.
//
// Thread: this object's ZyThread, started by StartLANDispatch and joined by
// the destructor. ReceiveLANData runs on the transports' threads and only
// queues a copy; the queue has its own lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "outside/tamsel/RTSHead.h"
#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyNodeMsg.h"
#include "outside/tamsel/ZyThread.h"
#include "routing/lan/EPLAZembrotMessage.h"

class EPDispathcLANData : public ZyThread {
 public:
  // `host` is not owned and must outlive this object.
  explicit EPDispathcLANData(EPLAZembrotMessage* host);
  ~EPDispathcLANData() override;
  EPDispathcLANData(const EPDispathcLANData&) = delete;
  EPDispathcLANData& operator=(const EPDispathcLANData&) = delete;

  // Sets running and starts the thread; false when it cannot start.
  bool StartLANDispatch();
  // Ends the loop: running cleared, the queue emptied, the thread woken. The
  // thread is joined by the destructor.
  void StopLANDispatch();
  // Queues a copy of one message (its head included) from LAN peer `source`
  // while running; dropped otherwise.
  void ReceiveLANData(uint32_t endpoint, uint16_t source, const _RTSHead& head, const char* msg, uint16_t len);

  void ThreadMain() override;

 private:
  EPLAZembrotMessage* m_host;
  ZyNodeMsgPool m_queue;
  std::atomic<bool> m_running{false};
  ZyEvent m_wake;
};
