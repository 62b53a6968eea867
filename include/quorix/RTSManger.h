// The stream sessions of one UDP transport slot: creates and deletes them,
// finds them by the peer's address or node id, queues received stream
// datagrams and control texts for its own thread, and runs two pump threads
// that step every session's outgoing queue and sending half about once a
// millisecond.
//
// Threads: the manager thread (inbound items: every receive-side call into a
// session), the send pump (RTSMangerHelpr), the retransmit pump
// (RTSMangerHelprEx), and the transport's threads creating, binding,
// deleting and sending. Each thread is started once its object is whole and
// stopped by its owner (flag, wake, join).
// Lock: `m_sessionLock` (reader/writer): shared for look-ups and per-session
// calls, so a session is never deleted in use; exclusive for creating,
// deleting, binding and clearing. The inbound pool has its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "outside/tamsel/ZyCritSectionEX.h"
#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/RTSData.h"
#include "quorix/ZyNetBase.h"

class RTSManger;
class ZyRTSSession;

class RTSMangerHelpr : public ZyThread {
 public:
  explicit RTSMangerHelpr(RTSManger* manager) : m_manager(manager) {}
  ~RTSMangerHelpr() override;
  bool RunHelpr();
  void StopHelpr();
  void PushOutData() {}
  void ThreadMain() override;

 private:
  std::atomic<bool> m_running{false};
  RTSManger* m_manager;
};

class RTSMangerHelprEx : public ZyThread {
 public:
  explicit RTSMangerHelprEx(RTSManger* manager) : m_manager(manager) {}
  ~RTSMangerHelprEx() override;
  bool RunHelprEx();
  void StopHelprEx();
  void ThreadMain() override;

 private:
  std::atomic<bool> m_running{false};
  RTSManger* m_manager;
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
  int DoRTSOutData(uint32_t dstZYID, uint16_t substream, _RTSHead& head, char* data, uint16_t len, bool block);
  void CheckRTSSession();
  void CheckRTSSessionEx();

  uint16_t GetIndexID() const { return m_index; }
  void SetMySelfZYID(uint32_t id) { m_ownZYID.store(id); }
  int GetRelRTSCnt() { return 0; }
  int DoRTSEvent() { return 0; }
  void SetRTSOption() {}
  // The number of sessions (by address and by id), for tests.
  std::size_t GetSessionCount();
  std::size_t GetIdCount();

  void ThreadMain() override;

 private:
  using Address = std::pair<std::string, uint16_t>;

  void DoRTSData(RTSData& item);
  void ClearRTSession();
  // Removes the session at an address from both maps (exclusive lock held);
  // the caller deletes it.
  std::unique_ptr<ZyRTSSession> TakeSessionLocked(const Address& address);
  ZyRTSSession* SessionOfId(uint32_t dstZYID);

  ZyNetInter* m_owner;
  std::atomic<bool> m_running{true};
  bool m_useDstId;
  std::atomic<uint32_t> m_ownZYID;
  uint16_t m_index;
  ZyEvent m_inbound;
  ZyCritSectionEX m_sessionLock;
  std::map<Address, std::unique_ptr<ZyRTSSession>> m_byAddress;
  std::map<uint32_t, ZyRTSSession*> m_byId;
  std::unique_ptr<RTSMangerHelpr> m_sendPump;
  std::unique_ptr<RTSMangerHelprEx> m_resendPump;
};
