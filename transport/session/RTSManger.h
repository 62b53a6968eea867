// The stream sessions of one UDP transport slot: creates and deletes them,
// finds them by the peer's address or node id, queues received stream
// datagrams and control texts for its own thread, and runs two pump threads:
// one moves queued frames into the sessions' sending halves, the other steps
// the sending halves (cutting datagrams, resends, last-seq requests). While a
// pump has work it steps about once a millisecond; otherwise it sleeps until
// it is woken (a frame sent, a control text handled, a queued frame placed)
// or until the earliest time a sending half asked for (its next last-seq
// request, at most ZyUDPTimings::streamWaitMs ahead), so idle sessions cost
// no CPU.
//
// Threads: the manager thread (inbound items: every receive-side call into a
// session), the send pump (RTSMangerHelpr), the retransmit pump
// (RTSMangerHelprEx), and the transport's threads creating, binding,
// deleting and sending. Each thread is started once its object is whole and
// stopped by its owner (flag, wake, join).
// Locks: `m_sessionLock` (reader/writer): shared for look-ups and for the
// short per-session calls of the manager's own threads; exclusive for
// creating, deleting, binding and clearing. A sender takes a reference to
// its session under the shared lock and sends without it: a blocking send
// may wait a second for room in the ring, and a waiting writer holds back
// new readers, among them the threads that make that room. A session taken
// out of the maps is closed (a waiting sender leaves at once) and goes with
// its last reference. The inbound pool has its own lock. Each pump's wake
// lock (RTSPump::m_wakeLock) is innermost: it is taken with or without the
// session lock and nothing is taken under it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyCritSectionEX.h"
#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyThread.h"
#include "transport/session/RTSData.h"
#include "quorix/ZyNetBase.h"

class RTSManger;
class ZyRTSSession;

// One pump thread. Wake() marks work and ends the thread's wait; a wake that
// comes while a pass runs is kept for the wait after it, so work queued just
// before the thread goes to sleep is never missed.
// Lock: `m_wakeLock` guards `m_pending` and `m_running`; it is never held
// during a pass.
class RTSPump : public ZyThread {
 public:
  // A pass's answer: step again after the 1 ms pace, or sleep until woken.
  static constexpr uint32_t kPace = 0;
  static constexpr uint32_t kUntilWoken = 0xFFFFFFFFu;

  explicit RTSPump(RTSManger* manager) : m_manager(manager) {}
  void Wake();
  void ThreadMain() final;

 protected:
  bool StartPump();
  // Clears the run flag and wakes the thread; the caller then joins it.
  void StopPump();
  // One pass over the manager's sessions: kPace, kUntilWoken, or the
  // milliseconds to sleep unless woken first.
  virtual uint32_t Pass() = 0;

  RTSManger* m_manager;

 private:
  // Sleeps as `next` says; false once stopped.
  bool WaitForWork(uint32_t next);

  std::mutex m_wakeLock;
  std::condition_variable m_woken;
  bool m_pending = false;
  bool m_running = false;
};

class RTSMangerHelpr : public RTSPump {
 public:
  explicit RTSMangerHelpr(RTSManger* manager) : RTSPump(manager) {}
  ~RTSMangerHelpr() override;
  bool RunHelpr();
  void StopHelpr();
  void PushOutData() { Wake(); }

 private:
  uint32_t Pass() override;
};

class RTSMangerHelprEx : public RTSPump {
 public:
  explicit RTSMangerHelprEx(RTSManger* manager) : RTSPump(manager) {}
  ~RTSMangerHelprEx() override;
  bool RunHelprEx();
  void StopHelprEx();

 private:
  uint32_t Pass() override;
};

class RTSManger : public ZyThread, public RTSDataPool {
 public:
  RTSManger(ZyNetInter* owner, uint32_t ownZYID, uint16_t index, bool useDstId);
  ~RTSManger() override;

  bool NewRTSession(const std::string& ip, uint16_t port, uint32_t dstZYID, uint16_t protoVer);
  void DelRTSession(const std::string& ip, uint16_t port);
  bool BindIDtoIPANDPort(uint32_t dstZYID, const std::string& ip, uint16_t port);
  bool GetIPAndPortByDstID(uint32_t dstZYID, std::string& ip, uint16_t& port);
  uint32_t GetDstIDByIPAndPort(const std::string& ip, uint16_t port);
  int AddPipeToDstID(uint32_t dstZYID, uint32_t pipe);
  int RemovePipeFormDstID(uint32_t dstZYID, uint32_t pipe);
  // Queues an inbound item (kind 1 a control text, 4 a stream datagram).
  int PushInRTSData(const std::string& ip, uint16_t port, uint16_t kind, char* data, uint16_t len);
  int PushOutRTSData(uint32_t dstZYID, uint16_t substream, _RTSHead& head, char* data, uint16_t len, bool block);
  int PushOutRTSData(uint32_t dstZYID, uint16_t substream, char* data, uint16_t len, bool block);
  // The same send as PushOutRTSData with a head.
  int DoRTSOutData(uint32_t dstZYID, uint16_t substream, _RTSHead& head, char* data, uint16_t len, bool block);
  // One pass of the send pump: the front queued frame of every session into
  // its sending half (the retransmit pump is woken when one was offered);
  // true while frames stay queued.
  bool CheckRTSSession();
  // One pass of the retransmit pump: every sending half stepped; the
  // milliseconds until the first of them next has work
  // (FaldrisOut::kNoStepDue: none until woken).
  uint32_t CheckRTSSessionEx();

  uint16_t GetIndexID() const { return m_index; }
  void SetMySelfZYID(uint32_t id) { m_ownZYID.store(id); }
  int GetRelRTSCnt() { return 0; }
  int DoRTSEvent() { return 0; }
  void SetRTSOption() {}
  // The number of sessions (by address and by id), for tests.
  std::size_t GetSessionCount();
  std::size_t GetIdCount();
  // Blocking sends waiting for ring room in this manager's sessions now.
  int GetWaitingSendCount();

  void ThreadMain() override;

 private:
  using Address = std::pair<std::string, uint16_t>;

  void DoRTSData(RTSData& item);
  // Both pumps look again: a frame may have been queued or placed.
  void WakePumps();
  void ClearRTSession();
  // Removes the session at an address from both maps (exclusive lock held)
  // and closes it; the caller drops it after releasing the lock.
  std::shared_ptr<ZyRTSSession> TakeSessionLocked(const Address& address);
  // The caller holds the lock, shared or exclusive.
  std::shared_ptr<ZyRTSSession> SessionOfId(uint32_t dstZYID);
  // A reference to the session of `dstZYID`, taken under the shared lock.
  std::shared_ptr<ZyRTSSession> RefOfId(uint32_t dstZYID);

  ZyNetInter* m_owner;
  std::atomic<bool> m_running{true};
  bool m_useDstId;
  std::atomic<uint32_t> m_ownZYID;
  uint16_t m_index;
  ZyEvent m_inbound;
  ZyCritSectionEX m_sessionLock;
  std::map<Address, std::shared_ptr<ZyRTSSession>> m_byAddress;
  std::map<uint32_t, std::shared_ptr<ZyRTSSession>> m_byId;  // the same sessions
  std::unique_ptr<RTSMangerHelpr> m_sendPump;
  std::unique_ptr<RTSMangerHelprEx> m_resendPump;
  // A writer to a peer without a session is refused once per call.
  ZyLogLimiter m_lostSends;
  // Stream data that comes for a session gone, keyed by sender.
  ZyLogLimiter m_arrivalLines;
};
