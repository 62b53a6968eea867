// The TCP transport that accepts connections from peers and relays.
//
// Threads: the accept thread (this object's ZyThread), the handshake thread
// (ValiateTCPConnect), the check thread (CheckTCPSession, every 10 ms, not in
// raw mode), the deferred-clear thread (ClearRateor), plus the event loop
// running the sessions and the endpoint's threads sending and setting
// options. Each is started once its object is whole and stopped by its
// owner (flag, wake, join); the blocked accept is woken by shutting the
// listening socket down before the join.
// Lock: `m_tableLock` (reader/writer) guards both tables, the sessions'
// source addresses and which of them still wait for their stream session:
// readers are the look-ups, the pipe options and the check step; writers
// add, re-key, refuse, clear and promote connections (the check step takes
// the write lock only when it found stream sessions started). A send
// takes a reference to its connection under the read lock and sends without
// it (a blocking send may wait for room, which the check step makes).
// Connections are held by shared reference and go with the last one, never
// under the lock (ClearRateor's, a sender's, or the destructor's after
// taking them out). The admission counts (connections in all and per source
// address, waiting or not, against the settings' caps) have their own
// lock, a leaf: taken alone by the accept and handshake threads, inside the
// table lock by its writers. The line limiters have their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "outside/tamsel/ZyCritSectionEX.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "quorix/TransportUpcalls.h"
#include "quorix/ZyNetBase.h"
#include "transport/socket/ZyTCPSocket.h"
#include "outside/tamsel/LogLimiter.h"
#include "transport/tcp/TcpAdmission.h"
#include "transport/socket/WakeFd.h"

class ClearRateor;
class ZyTCPServer;
class ZyTCPSession;

// The handshake thread: reads each accepted peer's id (or, in the tunnel
// form, the request text and then the id), answers, and adds the
// connection; a peer that does not finish within the handshake time-out of
// the settings, closes or fails is closed and dropped (and its admission
// given back).
// Lock: `m_listLock` guards the list of newly accepted sockets.
class ValiateTCPConnect : public ZyThread {
 public:
  ValiateTCPConnect(ZyTCPServer* server, ZyTCPSrvMessage* upcall, bool tunnel);
  ~ValiateTCPConnect() override;

  // `address`: the peer's, under which the server admitted the socket.
  bool AddValiateTCPSocket(uint32_t socket, const std::string& address = {});
  void ThreadMain() override;

 private:
  struct Accepted {
    uint32_t socket;
    std::string address;
  };
  void Drop(int fd, const std::string& address);

  ZyTCPServer* m_server;
  ZyLogLimiter m_peerLines;  // lines of handshakes, keyed by peer address
  ZyTCPSrvMessage* m_upcall;
  bool m_tunnel;
  std::atomic<bool> m_run{true};
  std::mutex m_listLock;
  std::vector<Accepted> m_accepted;
  WakeFd m_wake;
};

// Runs the sessions' periodic steps every 10 ms.
class CheckTCPSession : public ZyThread {
 public:
  static constexpr uint32_t kStepMs = 10;

  explicit CheckTCPSession(ZyTCPServer* server);
  ~CheckTCPSession() override;
  void ThreadMain() override;

 private:
  ZyTCPServer* m_server;
  std::atomic<bool> m_run{true};
};

class ZyTCPServer : public ZyTCPSessionMessage, public ZyNetBase, public ZyThread {
 public:
  static constexpr uint32_t kTableLockMs = 120000;
  // Sessions stepped under one hold of the table lock.
  static constexpr std::size_t kCheckBatch = 256;

  ZyTCPServer(ZyTCPSrvMessage* upcall, uint32_t ownId, uint32_t epValue);
  ~ZyTCPServer() override;
  ZyTCPServer(const ZyTCPServer&) = delete;
  ZyTCPServer& operator=(const ZyTCPServer&) = delete;

  // ZyNetBase.
  bool Run(_ZYHOSTInfo& local) override;
  int SetNetBaseOption(uint16_t code, ZyCmdPacket& args) override;
  int GetNetBaseOption(uint16_t, ZyCmdPacket&) override { return -1; }
  int ZyTestConnect(_ZYHOSTInfo&, ZyCmdPacket&, uint32_t) override { return 0; }
  int ZyConnect(_ZYHOSTInfo&, uint32_t) override { return -1; }
  void ZyReConnect(uint32_t) override {}
  void ZyDisConnect(uint32_t) override {}
  int SendNetData(uint32_t dstId, uint16_t level, char* data, uint16_t length, bool block) override;
  int SendNetData(uint32_t dstId, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                  bool block) override;

  // One raw message to the connection of a node id.
  int SendCmdData(uint32_t dstId, const char* data, uint16_t length);
  void EnableSegAB() { m_raw.store(true); }
  void DisableSegAB() { m_raw.store(false); }
  uint32_t GetMySelfID() const { return m_ownId.load(); }
  virtual int GetClass() { return ZYCLASS_TCP_SERVER; }
  // The bound port (for records that asked for port 0).
  uint16_t GetListenPort() const { return m_listen.GetLocalPort(); }

  // `address`: the peer's, when the connection was admitted under it (its
  // place is given back when the session leaves the tables). False when the
  // session's memory cannot be had: the socket is closed then (the caller
  // gives the place back).
  bool AddTCPSession(uint32_t peerId, uint32_t socket, const std::string& address = {});
  // Clears the connection `sessionId` that broke: removes it (and the node
  // ids that still name it) and reports NETSTATUS_OUT for those ids.
  void ClearIIDSession(uint32_t sessionId, uint32_t zyId);
  void CheckTCPSessionEX();

  // Test and diagnosis views (each under the table lock).
  std::size_t GetSessionCount();
  uint32_t GetSessionOfNode(uint32_t zyId);  // 0 when none
  std::vector<uint32_t> GetSessionIds();
  // True when the connection of the node id carries a stream session.
  bool HasStreamSession(uint32_t zyId);
  // The peer's address of a connection, as this end sees it.
  bool GetSessionPeer(uint32_t sessionId, std::string& ip, uint16_t& port);
  // Connections held (admitted and not yet ended), in all and from one
  // source address; and of those, the ones still waiting for their stream
  // session.
  std::size_t GetAdmittedCount() const { return m_admission.Count(); }
  std::size_t GetAdmittedCountFrom(const std::string& address) const { return m_admission.CountFrom(address); }
  std::size_t GetWaitingCount() const { return m_admission.CountWaiting(); }
  std::size_t GetWaitingCountFrom(const std::string& address) const { return m_admission.CountWaitingFrom(address); }
  // The handshake thread gives back the place of a connection it dropped.
  void ReleaseAdmission(const std::string& address);

  // ZyTCPSessionMessage.
  void OnTCPReceiveDataBuf(uint32_t sessionId, uint32_t dstId, char* data, uint16_t length) override;
  void OnTCPReceiveDataBuf(uint32_t sessionId, uint16_t level, _RTSHead& head, char* data,
                           uint16_t length) override;
  void OnTCPDisconnected(uint32_t sessionId, uint32_t dstId) override;

  void ThreadMain() override;

 private:
  void DoOCMD(uint32_t sessionId, _RTSHead& head, char* data, uint16_t length);
  // Take a connection out of the tables and hand it to ClearRateor (callers
  // hold the write lock).
  void RemoveByNode(uint32_t zyId);
  void RemoveBySession(uint32_t sessionId);
  // Hands a session taken out of the tables to ClearRateor and gives its
  // admission back (write lock held).
  void ClearLocked(uint32_t sessionId, std::shared_ptr<ZyTCPSession> session);
  // Out of descriptors: the spare one is given up for a moment to accept the
  // first waiting peer and close it at once, so that no peer waits in the
  // backlog unanswered and the accept loop does not spin on the same error.
  // Logged once per interval. False when there was no spare descriptor.
  bool RefuseWithSpare();
  // The refusal's line, through the limiter by the peer's address.
  void LogRefusal(TcpAdmission::Verdict verdict, const std::string& address, uint16_t port);
  // Connections whose stream session started wait no longer (the check
  // step; takes the table lock).
  void PromoteStarted();
  ZyTCPSession* SessionOfNode(uint32_t zyId);
  // A reference to the connection of a node id, taken under the read lock.
  std::shared_ptr<ZyTCPSession> RefOfNode(uint32_t zyId);

  std::atomic<uint32_t> m_lastSessionId{0};
  const uint32_t m_epValue;
  std::atomic<uint32_t> m_ownId;
  ZyTCPSrvMessage* m_upcall;
  ZyTCPSocket m_listen;
  int m_spareFd = -1;              // a descriptor kept back for refusals (accept thread)
  ZyLogLimiter m_acceptFailures;   // accept thread
  ZyLogLimiter m_spareRefusals;    // accept thread
  ZyLogLimiter m_sessionsRefused;  // under the table's write lock
  ZyLogLimiter m_peerLines;        // lines that peers cause, keyed by their address
  std::atomic<bool> m_stop{false};
  ZyCritSectionEX m_tableLock;
  std::map<uint32_t, std::shared_ptr<ZyTCPSession>> m_sessions;  // session id -> session
  std::map<uint32_t, uint32_t> m_nodes;          // node id -> session id
  std::map<uint32_t, std::string> m_admitted;    // session id -> the address it was admitted under
  std::set<uint32_t> m_waiting;                  // admitted sessions whose stream session has not started
  TcpAdmission m_admission;
  bool m_tunnel = false;
  std::atomic<bool> m_raw{false};
  std::unique_ptr<ClearRateor> m_clear;
  std::unique_ptr<ValiateTCPConnect> m_validate;
  std::unique_ptr<CheckTCPSession> m_check;
};
