// The WAN manager of one node: it owns the node's WAN endpoints, connects the
// node to the server and to peers from lists of candidates, carries pipe data
// along the routes the router sets up, answers the router's and server's
// commands and tells its host (EPZembrotMessage) what happens.
//
// Threads: transport threads only queue their upcalls (OnUpdateEPStatus,
// OnReceiveData); the manager thread (a ZyThread the destructor stops and
// joins) handles them one at a time (statuses, commands, level-0 data and
// acknowledgements ahead of sequenced pipe data, each in arrival order:
// ManagerQueue), and sends held level-0
// data again when it stays unacknowledged (ZembrotSettings); caller threads
// connect and write pipe data. A queued item carries the endpoint generation it was
// queued in: DelSysConnect starts EPIDs at 1 again in a new generation, and
// items of endpoints it deleted are dropped, so a late status of an old
// endpoint 1 cannot act on a new endpoint 1.
//
// Locks, in this order: `m_Section` (the table lock, re-entrant) guards every
// table except the endpoints; the endpoint table's own lock (shared while an
// endpoint is looked up or used for a short call, exclusive while endpoints
// are made or deleted) comes after it. Sends hold neither: they take a
// reference to their endpoint, since a send may wait in its transport for
// room. The host is never called under the table lock: handlers queue
// what the host must hear and it is delivered once the lock is released.
// `m_writersLock` counts the writers inside WritePipeData so that the
// destructor can wait for them.
//
// Teardown: the manager must not be destroyed from its own thread (a host
// callback); the destructor would have to wait for itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "outside/tamsel/ZyEvent.h"
#include "outside/tamsel/ZyNodeMsg.h"
#include "outside/tamsel/ZyThread.h"
#include "quorix/NodeIds.h"
#include "routing/wan/CandidateConnector.h"
#include "routing/endpoint/EPNodeMessage.h"
#include "routing/wan/EPZembrotMessage.h"
#include "routing/endpoint/EndpointTable.h"
#include "routing/endpoint/ManagerQueue.h"
#include "routing/PacketInfo.h"
#include "routing/pipes/PipeDataPath.h"
#include "routing/wan/RefusedCommands.h"
#include "routing/wan/RouterPipeOrders.h"

// A listening endpoint made by CreateLocalSrv.
struct LocalPortInfo {
  uint16_t port = 0;  // the record's port, or the one the transport reports for port 0
  uint16_t type = 0;
  uint32_t EPID = 0;
};

// The manager's parts: CandidateConnector connects from candidate lists,
// RouterPipeOrders carries out the router's pipe orders and PipeDataPath
// carries pipe data; each reaches the manager only through its host
// interface.
class EPZembrot : public ZyThread,
                  public EPNodeMessage,
                  private PipeDataPathHost,
                  private CandidateConnectorHost,
                  private RouterPipeOrdersHost {
 public:
  // Message types of the manager thread's queue.
  enum : uint16_t { MSG_MEDIA = 0, MSG_STATUS = 1, MSG_COMMAND = 2 };

  // A null factory means Quorix's transports; `storeWaitMs` bounds a level-0
  // writer's wait on a full pipe.
  EPZembrot(EPZembrotMessage* host, uint32_t selfZYID, bool sendFlag, const EPTransportFactory* factory = nullptr,
            uint32_t storeWaitMs = CNoLostDataBug::kDefaultWaitMs);
  ~EPZembrot() override;
  EPZembrot(const EPZembrot&) = delete;
  EPZembrot& operator=(const EPZembrot&) = delete;

  // Connection set-up (caller threads).
  void SetConPriority(int priority);
  void SetMonHostInfoList(const char* text, unsigned short len);
  bool CreateLocalSrv();
  bool CreateProxySrv(_ZYHOSTInfo& host);
  uint32_t CreateTempUDPEP();
  void DelSysConnect();
  bool AddRemoteHostInfo(_ZYHOSTInfo& host, uint16_t state, uint16_t dataID, uint32_t dst, uint32_t epid);
  bool CommitRemoteHostInfo(uint32_t dst, bool lanFirst);

  // Sends one message on the caller's thread: to the router (types 2 and 3,
  // or id 0) or on a pipe (types 4 and 5). 0 sent or not sendable yet, -1 on
  // an error.
  int WritePipeData(const _ZYPacketInfo& info, char* data, uint16_t len, bool unused = false);

  uint32_t GetSelfZYID() const { return m_nSelfZYID.load(); }
  uint32_t GetDstZYIDInfo(unsigned) const { return 0; }
  bool SetZyOption(unsigned short, ZyCmdPacket&) { return false; }
  bool AddVPToEP(unsigned short key, unsigned short value);
  void RemoveVPFromEP(unsigned short key, unsigned short value);
  bool IsManagerThread() const { return std::this_thread::get_id() == m_threadId.load(); }

  // Registration results a switch relays (data: u16 code, u32 id, command
  // text); manager thread.
  void DowitchSYSSuccess(uint32_t sw, uint32_t node, _RTSHead& head, char* data, uint16_t len);
  void DowitchSYSFail(uint32_t sw, uint32_t node, _RTSHead& head, char* data, uint16_t len);
  // Where InitLocalAdder takes the node's addresses from; the interfaces'
  // non-loopback IPv4 addresses unless a test sets another source.
  void SetLocalAddressSource(std::function<std::vector<std::string>()> source);
  // MainCmd 18 to the router: the local endpoints and their addresses.
  void SendMCUInfoToSwitch(uint32_t asCode, uint32_t asType);
  // Remembers "ServerIP" and "ServerPort" as the server's address without
  // connecting.
  void ConnectMediaProxy(ZyCmdPacket& text);

  // Upcalls of the endpoints (transport threads): queued for the manager.
  void OnUpdateEPStatus(uint32_t dstZYID, uint32_t epid, uint16_t status) override;
  void OnReceiveData(uint32_t epid, uint16_t level, _RTSHead& head, char* data, uint16_t length) override;

  // A view of the tables for tests and diagnostics (copies, taken under the
  // table lock).
  struct Snapshot {
    std::map<uint32_t, uint16_t> conState;
    std::map<uint32_t, uint32_t> dstEP;
    std::map<uint32_t, uint32_t> sysRouter;
    std::vector<LocalPortInfo> localPorts;
    std::vector<uint32_t> localEPIDs;  // m_UDPConList's keys
    std::map<uint32_t, DstHostListMap::List> candidates;
    std::vector<_ZYHOSTInfo> monHosts;
    std::vector<std::string> localAddresses;
    std::vector<uint32_t> sibNodes;
    std::size_t endpoints = 0;
    RefusedCommands refusedCommands;  // class-3 packets a peer sent as the server would
    bool sysConnected = false;
    uint32_t selfZYID = 0;
    uint32_t sysZYID = 0;
    std::string srvIP;
    uint16_t srvPort = 0;
    ManagerQueueBound::Statistics queue;  // the queue of received messages
  };
  Snapshot TakeSnapshot();
  bool HasEndpoint(uint32_t epid) { return m_endpoints.Has(epid); }
  // The pipe tables and stores, for the router's set-up commands and tests;
  // callers hold the table lock around the tables.
  PipeDataPath& Pipes() { return m_pipes; }
  std::recursive_mutex& TableLock() { return m_Section; }

 protected:
  void ThreadMain() override;

 private:
  class QueuedMsg;
  struct HostNotice {
    bool isStatus = true;
    uint32_t id = 0;
    uint16_t status = 0;
    _RTSHead head;
    std::vector<char> data;
  };
  using TableGuard = std::lock_guard<std::recursive_mutex>;

  // Manager thread.
  void HandleQueued(ZyNodeMsg& msg);
  void DoEPNodeStutas(uint32_t dst, uint32_t epid, uint16_t status);
  void DoEPNodeCmd(uint32_t epid, _RTSHead& head, char* data, uint16_t size);
  void DoMediaData(uint32_t epid, uint16_t level, _RTSHead& head, char* data, uint16_t size);
  void DoConSuccess(uint32_t epid, uint32_t dst);
  void DoConnected(uint32_t epid, uint32_t dst);
  void DoConFail(uint32_t epid, uint32_t dst);
  void DoDisConnect(uint32_t epid, uint32_t dst);
  void DoConOut(uint32_t epid, uint32_t dst);
  void DoConWarn(uint32_t epid, uint32_t dst);

  // The host hears these once the table lock is released (FlushHostNotices).
  void NotifyHostStatus(uint32_t id, uint16_t status);
  void NotifyHostData(const _RTSHead& head, const char* data, uint16_t len);
  // A relayed registration result for the host, the code at offset 9.
  void NotifyHostRelayedResult(const _RTSHead& head, uint16_t code, const char* data, uint16_t len);
  // Delivers queued notices; only the manager thread does, after each item
  // it handled and before it waits, holding no table lock. A caller's call
  // that queued notices (a reconnect ending the pipes of the session before,
  // a ladder that failed at once) wakes the thread and returns: the host
  // hears them on the manager's thread, never inside a call of its own,
  // where a caller that holds its own lock across the call and takes it in
  // its callback would wait for itself.
  void FlushHostNotices();
  void WakeForHostNotices() {
    if (!IsManagerThread()) m_MsgEvent.SetZyEvent();
  }
  void ReportSysConFail(const char* log);

  // The server session's end when the server refused the registration or
  // left it unanswered: every endpoint and the pipes of the session go, so
  // that the next connect starts anew. True when the server connection was
  // up, for the caller to tell the host (7). Table lock held.
  bool EndServerSessionLocked(const char* why);
  // A registration request (333) the host writes to the server over a
  // server connection that is up must be answered (334 or 335) within the
  // handshake time-out; otherwise the session ends as when the server
  // refuses it, and the host hears 7, so that a node pointed at something
  // that is no server (another node's port) is told instead of waiting for
  // ever.
  void AwaitRegistrationAnswer(const _ZYPacketInfo& info, const char* data, uint16_t len);
  // Manager thread: ends the session when the answer is overdue; the
  // milliseconds until it is due otherwise, 0 when nothing is awaited.
  uint32_t CheckRegistrationAnswer(uint32_t now);

  // Pipes that end at this node. EndPipe is the one way a pipe ends here,
  // whatever the cause: it goes from the tables, its store goes with what
  // it holds, a writer waiting in the store returns with a failure, and the
  // host hears 14 once, when this node was one of the pipe's ends (or
  // `wasEnd` says it was, for a pipe a removal has taken from the tables
  // already). A pipe the tables no longer know is not told twice.
  void EndPipe(uint32_t pipe, bool wasEnd);
  void EndPipes(const std::vector<uint32_t>& pipes, const char* why);
  // After a connection was lost: on an ordinary node without a server
  // connection nobody is left to move or close a pipe that used the lost
  // connection, so every pipe with a hop that has no connection ends here.
  // With the server connection up the router decides (MainCmd 10 told it).
  void EndPipesNobodyRepairs(const char* why);

  // Endpoints and the peer table (the connector's host).
  uint32_t NewEPNode(_ZYHOSTInfo& host) override;
  bool NewLocalEPNode(_ZYHOSTInfo& host);
  uint32_t NewProxyEPNode(_ZYHOSTInfo& host);
  void DelEPNodeMap(uint32_t epid) override { m_endpoints.DelEPNodeMap(epid); }
  bool IsLocalEP(uint32_t epid) const override { return m_UDPConList.count(epid) != 0; }
  std::vector<uint32_t> LocalUDPEPIDs() const override;
  void DelConnectDstID(uint32_t dst) override;
  void OnConnectFailedAtOnce(uint32_t dst, uint32_t epid) override;
  void OnCandidatesExhausted(uint32_t dst) override;
  uint32_t FindSYSRouterMap(uint32_t id);
  uint32_t GetEPIDFromDstID(uint32_t dst) const;
  void InitMonHostInfoList();

  // Commands and the texts to the router (EPZembrotCommands.cpp).
  void DoIBCmd(const _RTSHead& head, const char* payload, uint16_t len);
  void DoOCommand(uint32_t epid, _RTSHead& head, char* data, uint16_t len);
  // Whether a class-3 packet that arrived on `epid` under `head` came from
  // the system node's connection (or from the host itself, EPID 0): only
  // then are registration results, router orders and the router's texts for
  // other nodes taken.
  bool FromSystemConnection(uint32_t epid, const _RTSHead& head);
  bool IsSystemNode() const {
    const uint32_t self = m_nSelfZYID.load();
    return IsSystemNodeId(self);
  }
  // Whether a peer that connected to this node (statuses 10 and 8) names a
  // system node (or none, 0): on a node that is not a system node that is a
  // claim, since the system connection is the one this node opened itself.
  bool ClaimsSystemNode(uint32_t dst) const { return dst < kFirstOrdinaryNodeId && !IsSystemNode(); }
  // Counts a refused packet and logs the first of its kind.
  void RefuseCommand(RefusedCommands::Kind kind, uint32_t epid, const _RTSHead& head);
  void DoZYOKCommand(uint32_t epid, _RTSHead& head, const char* payload, uint16_t len);
  void DoRspStun(uint32_t epid, const char* payload, uint32_t len);
  void DoRouterMessae(uint32_t mainCmd, ZyCmdPacket& text);
  void RouterDisConnect(ZyCmdPacket& text);
  void SetSelZYIDToLocalEP();
  void SetStunSrvToLocalEP(ZyCmdPacket& text);
  int InitLocalAdder();
  void ReportMyLocalInfo();
  void SendPacketToRouter(const ZyCmdPacket& packet) override { SendDataToRouter(packet.PacketToString()); }
  void SendDataToRouter(const std::string& text);
  void NotifyRouterConFail(uint32_t dst);
  void NotifyRouterConDisConnect(uint32_t dst);
  void NotifyRouterSysConChange(uint32_t sys);
  void NotifyRouterPeer(uint32_t mainCmd, uint32_t dst);
  int WriteToRouter(const _ZYPacketInfo& info, char* data, uint16_t len);

  // PipeDataPathHost and RouterPipeOrdersHost.
  bool SendDataToEP(uint32_t dstZYID, uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length) override;
  bool EPDoAddPipe(uint32_t pipe, uint32_t neighbour) override;
  bool EPDoRemPipe(uint32_t pipe, uint32_t neighbour) override;
  bool EPDoPipeOption(uint16_t option, uint32_t pipe, uint32_t neighbour);
  uint32_t SelfZYID() const override { return m_nSelfZYID.load(); }
  void OnReceivePipeData(_RTSHead& head, char* data, uint16_t length) override;
  bool OnManagerThread() const override { return IsManagerThread(); }
  void OnAckedDataHeld() override {
    // While a resend is armed the thread wakes by then anyway.
    m_ackedDataStored.store(true);
    if (!m_resendArmed.load()) m_MsgEvent.SetZyEvent();
  }

  // Tables (m_Section).
  std::recursive_mutex m_Section;
  std::map<uint32_t, uint16_t> m_ConStateMap;
  std::map<uint16_t, std::list<uint16_t>> m_VPToEPMap;
  std::map<uint32_t, uint32_t> m_SRCToEPMap;
  std::map<uint32_t, uint32_t> m_DstEPMap;
  std::map<uint32_t, uint32_t> m_SYSRouterMap;
  std::vector<std::string> m_LocalAddrList;
  EPZembrotMessage* m_pMessage;  // not owned
  std::atomic<uint32_t> m_nSelfZYID;
  bool m_bSendFlag;
  std::vector<LocalPortInfo> m_LocalPortList;
  std::vector<uint32_t> m_SibNodeIDList;
  bool m_bSysConnected = false;
  // A registration written to the server and not yet answered, and Tamsel's
  // tick by which its answer is due.
  bool m_registrationAwaited = false;
  uint32_t m_registrationDueAt = 0;
  bool m_bLocalSrvCreated = false;
  uint32_t m_nSysZYID;
  std::map<uint32_t, _ZYHOSTInfo> m_UDPConList;
  std::vector<_ZYHOSTInfo> m_MonHostInfoList;
  std::vector<uint32_t> m_SysConDstIDList;
  std::vector<HostNotice> m_hostNotices;
  RefusedCommands m_refusedCommands;
  std::function<std::vector<std::string>()> m_localAddressSource;

  // Endpoints (their own lock, after the table lock).
  EndpointTable m_endpoints;
  // Bumped by DelSysConnect after its endpoints are gone.
  std::atomic<uint32_t> m_generation{0};

  // The candidate lists and the server's address (under m_Section).
  CandidateConnector m_connector;
  // Pipe tables, stores and the pipe data path (under m_Section), and the
  // router's orders on them.
  PipeDataPath m_pipes;
  RouterPipeOrders m_pipeOrders;

  // Manager thread and its queue.
  ManagerQueue m_MsgPool;
  ZyEvent m_MsgEvent;
  std::atomic<bool> m_ackedDataStored{false};  // a writer stored level-0 data
  std::atomic<bool> m_resendArmed{false};      // the thread's timed resend is armed
  std::atomic<bool> m_bRun{true};
  std::atomic<std::thread::id> m_threadId{};

  // Writers inside WritePipeData.
  std::mutex m_writersLock;
  std::condition_variable m_writersGone;
  int m_writersInside = 0;

  // Refused writes to the router and lost sends to a neighbour happen once
  // per call of a looping writer: one line each destination, then one an
  // interval.
  ZyLogLimiter m_refusedRouterWrites;
  ZyLogLimiter m_lostSends;
  // Peers that connect as a system node, one line each claimed id an
  // interval.
  ZyLogLimiter m_falseClaims;
};
