// What the LAN and the WAN control worker of a UDP transport share: the
// worker thread and its queue (received control messages, stream frames and
// local commands, handled one at a time, oldest first), the pending requests
// with the table lock that guards them beside the worker's peer table, and
// starting and stopping. Each worker brings its peer table, its handlers and
// its checks through the hooks below.
//
// Thread: the worker (this object's ZyThread), started by StartBH and
// stopped by StopBH (flag, wake, join); a worker's destructor calls StopBH,
// since the hooks are its own. Other threads only queue, or call the table
// operations under the table lock.
// Locks: `m_tableLock` (re-entrant) guards the pending requests and the
// worker's own tables; the queue and the line limiter have their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyCritSection.h"
#include "outside/tamsel/ZyThread.h"
#include "transport/udp/LeqPacket.h"
#include "transport/udp/ZyUDPData.h"

class UDPControlWorker : public ZyThread {
 public:
  UDPControlWorker(const UDPControlWorker&) = delete;
  UDPControlWorker& operator=(const UDPControlWorker&) = delete;

  // Starts the worker thread; false when it runs already.
  bool StartBH();
  // Stops the thread, then empties the queue and the worker's tables.
  void StopBH();
  bool IsRunning() const { return m_running.load(); }

  void PushUDPDataBH(const char* msg, std::size_t len, const std::string& ip, uint16_t port);
  void DoBHCmd(uint16_t cmd, const std::string& ip, uint16_t port);

  // One queued item as the worker handles it; tests and fuzzing call it on
  // a worker that was never started.
  void HandleItem(ZyUDPData& item);

  // Views for tests and diagnosis, each under the table lock.
  std::size_t GetLeqCount();
  bool FindLeqUDPData(const std::string& ip, uint16_t port, _LeqPacket& out);
  // Queued items that are too short to hold a head, dropped.
  uint64_t GetShortItems() const { return m_shortItems.load(); }

 protected:
  using Address = ZyPeerAddress;

  // `name` is the worker's class name and `kind` its short name, as its
  // log lines give them.
  UDPControlWorker(const char* name, const char* kind) : m_name(name), m_kind(kind) {}
  ~UDPControlWorker() override = default;

  // Hands what is queued to HandleItem, then waits up to `idleMs` for more
  // (0: without limit) while nothing is queued.
  void PumpQueue(uint32_t idleMs);
  void DowithUDPData(ZyUDPData* item);
  void ClearLeqMap();

  // Before the thread starts, whether or not it runs already.
  virtual void BeforeStart() {}
  // Once the run flag is cleared, before the thread is woken and joined.
  virtual void AfterRunCleared() {}
  // Empties the worker's tables once its thread is gone.
  virtual void ClearTables() = 0;
  // A received control message, from its head on (`size` counts its zero
  // byte); items too short to hold a head are counted and dropped before.
  virtual void OnReceived(_RTSHead& head, char* msg, std::size_t size, const Address& sender) = 0;
  // A local command about the peer at the item's address.
  virtual void DowithUDPCmd(ZyUDPData* item) = 0;
  // A stream session's frame; a worker without stream frames treats it as
  // the local command it is not.
  virtual void OnStreamFrame(ZyUDPData& item) { DowithUDPCmd(&item); }

  ZyCritSection m_tableLock;
  ZyPendingRequests m_leqs;
  ZyControlQueue m_queue;
  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_shortItems{0};
  // The lines that received messages cause, keyed by sender (QX_LOG_FROM):
  // a flood from anyone leaves a few lines an interval.
  ZyLogLimiter m_senderLines;

 private:
  const char* m_name;
  const char* m_kind;
};
