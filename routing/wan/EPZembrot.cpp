/*
 * Runs a node's connections: transports queue statuses and messages, and one manager thread takes
 * them off and applies them to the routing maps, candidate lists and pipes, while callers on other
 * threads write through the same maps. m_Section guards the maps; notices for the host are
 * gathered under it and delivered later by the manager thread without it. Queued items carry a
 * generation number that rises when a server session's endpoints are cleared, so late items of the
 * old session are dropped. Destination 0 stands for the server. Sends look up the endpoint under
 * the lock and let go of it before sending.
 */
#include "routing/wan/EPZembrot.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "outside/tamsel/ZyTick.h"
#include "quorix/RTSHead.h"
#include "quorix/WireBytes.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/MonitorHostList.h"
#include "routing/ZembrotSettings.h"
#include "transport/QuorixLog.h"
#include "transport/QuorixSettings.h"

// A queued item of the manager thread, tagged with the endpoint generation
// it was queued in.
class EPZembrot::QueuedMsg final : public ZyNodeMsg {
 public:
  QueuedMsg(uint32_t generation, uint16_t type, uint32_t epid, uint16_t level, const _RTSHead& head,
            const char* data, uint16_t length)
      : ZyNodeMsg(type, epid, level, head, data, length), m_generation(generation) {}
  QueuedMsg(uint32_t generation, uint32_t epid, uint32_t dst, uint16_t status)
      : ZyNodeMsg(MSG_STATUS, epid, dst, status), m_generation(generation) {}
  uint32_t Generation() const { return m_generation; }

 private:
  uint32_t m_generation;
};

EPZembrot::EPZembrot(EPZembrotMessage* host, uint32_t selfZYID, bool sendFlag, const EPTransportFactory* factory,
                     uint32_t storeWaitMs)
    : m_pMessage(host),
      m_nSelfZYID(selfZYID),
      m_bSendFlag(sendFlag),
      m_nSysZYID(selfZYID),
      m_endpoints(this, factory),
      m_connector(*this, m_Section, m_endpoints),
      m_pipes(*this, m_Section, storeWaitMs),
      m_pipeOrders(*this, m_Section, m_pipes) {
  // The thread starts in the body, when all members exist, since ThreadMain uses them at once. The
  // monitor list is filled after that and therefore under the table lock.
  if (!StartZyThread()) QX_LOG(LOG_ERROR, "EPZembrot::EPZembrot", "the manager thread could not start");
  InitMonHostInfoList();
}

EPZembrot::~EPZembrot() {
  if (IsManagerThread()) {
    // Waiting for the thread from the thread itself would leave it running on
    // a destroyed object: refuse loudly rather than corrupt memory.
    QX_LOG(LOG_ERROR, "EPZembrot::~EPZembrot", "a manager cannot be destroyed from its own thread");
    std::abort();
  }
  {
    // WritePipeData tests m_bRun and counts itself in under this same lock. A writer is thus
    // either counted before the flag falls, and waited for below, or turned away.
    std::lock_guard<std::mutex> hold(m_writersLock);
    m_bRun = false;
  }
  // Writers waiting in a full store leave at once; then wait for every
  // writer still inside before anything they use goes.
  m_pipes.StopStores();
  {
    std::unique_lock<std::mutex> hold(m_writersLock);
    m_writersGone.wait(hold, [this] { return m_writersInside == 0; });
  }
  {
    TableGuard hold(m_Section);
    m_SRCToEPMap.clear();
  }
  // Wakes a thread that may be sleeping without limit, so that it sees m_bRun false and leaves.
  // What is cleared below is still used by that thread and has to wait until it has ended.
  m_MsgEvent.SetZyEvent();
  WaitForZyThread();
  {
    TableGuard hold(m_Section);
    m_DstEPMap.clear();
    m_VPToEPMap.clear();
    m_UDPConList.clear();
    m_MonHostInfoList.clear();
    m_hostNotices.clear();
  }
  m_MsgPool.Clear();
  m_endpoints.Clear();
}

// ---------------------------------------------------------------- thread

void EPZembrot::ThreadMain() {
  m_threadId = std::this_thread::get_id();
  // The timed resend of held level-0 data: armed for Tamsel's tick
  // `resendAt` while something is held. A message stored meanwhile is due
  // an interval after it, never before an armed time, so a store only needs
  // a look when nothing was armed.
  bool resendArmed = false;
  uint32_t resendAt = 0;
  // One pass handles at most one queued item and then returns to the timers; the loop sleeps only
  // when the queue is empty.
  while (m_bRun) {
    uint32_t now = ZyMSGetTick();
    // The flag is cleared before the held data is looked at, so a store made during that look sets
    // it again and a later pass sees it.
    const bool stored = m_ackedDataStored.exchange(false);
    // The signed difference stays right when the 32-bit tick wraps: with resendAt 5, a now of
    // 0xFFFFFFFB gives -10, not yet due, and a now of 6 gives 1, due.
    if ((stored && !resendArmed) || (resendArmed && static_cast<int32_t>(now - resendAt) >= 0)) {
      // Due messages go again now, busy queue or not.
      const uint32_t due = m_pipes.ResendDueAckedData();
      // The resend itself takes time, so the tick is read again before the new interval is added.
      // While resendArmed is false, resendAt means nothing.
      now = ZyMSGetTick();
      resendArmed = due != PipeDataPath::kNothingDue;
      resendAt = now + due;
      m_resendArmed.store(resendArmed);
    }
    const uint32_t registrationDue = CheckRegistrationAnswer(now);
    std::unique_ptr<ZyNodeMsg> msg = m_MsgPool.Pop();
    if (msg == nullptr) {
      // A writer that stored while nothing was armed may not have woken this
      // thread (it read the old arming): look again before sleeping.
      if (!resendArmed && m_ackedDataStored.load()) continue;
      // Notices a caller's call queued; one queued after this flush sets the
      // event, so the wait below returns at once.
      FlushHostNotices();
      uint32_t wait = 0;  // without limit
      if (resendArmed) {
        const int32_t left = static_cast<int32_t>(resendAt - now);
        // A due time already reached must not become 0, which would be a sleep without limit; 1
        // brings the loop round almost at once.
        wait = left > 0 ? static_cast<uint32_t>(left) : 1;
      }
      // A registration the host wrote while the notices were delivered is
      // armed by now; its answer's due time bounds the sleep too.
      const uint32_t answerDue = registrationDue != 0 ? registrationDue : CheckRegistrationAnswer(ZyMSGetTick());
      // The nearer deadline wins: with 300 left for the resend and 120 for the answer, the wait is
      // 120. A wait of 0 has no limit, so an awaited answer replaces it.
      if (answerDue != 0 && (wait == 0 || answerDue < wait)) wait = answerDue;
      m_MsgEvent.WaitZyEvent(wait);
      continue;
    }
    HandleQueued(*msg);
    FlushHostNotices();
  }
}

void EPZembrot::HandleQueued(ZyNodeMsg& msg) {
  // An item from before the endpoints were cleared names an endpoint of the old session, and
  // applying it could change the new session's maps. The cast needs everything put into m_MsgPool
  // to be a QueuedMsg.
  if (static_cast<QueuedMsg&>(msg).Generation() != m_generation.load()) {
    QX_LOG(LOG_INFO, "EPZembrot::ThreadMain", "dropped an item of a deleted endpoint %u", msg.GetEPID());
    return;
  }
  switch (msg.GetMsgType()) {
    case MSG_STATUS:
      DoEPNodeStutas(msg.GetDstID(), msg.GetEPID(), static_cast<uint16_t>(msg.GetStatus()));
      break;
    case MSG_COMMAND:
      DoEPNodeCmd(msg.GetEPID(), msg.GetRTSHead(), msg.GetDataBuf(), msg.GetDataLen());
      break;
    case MSG_MEDIA:
      DoMediaData(msg.GetEPID(), msg.GetLevel(), msg.GetRTSHead(), msg.GetDataBuf(), msg.GetDataLen());
      break;
    default:
      break;
  }
}

// Only queues the status; the maps change later, on the manager thread. OnConnectFailedAtOnce
// takes the same way, so a connect that fails at once does not change the candidate list while the
// connector is still working on it. No byte limit is passed for statuses and commands, unlike for
// media.
void EPZembrot::OnUpdateEPStatus(uint32_t dstZYID, uint32_t epid, uint16_t status) {
  m_MsgPool.PushControl(std::make_unique<QueuedMsg>(m_generation.load(), epid, dstZYID, status));
  m_MsgEvent.SetZyEvent();
}

void EPZembrot::OnReceiveData(uint32_t epid, uint16_t level, _RTSHead& head, char* data, uint16_t length) {
  if (!m_bRun) return;
  // The data holds the whole message, its head included.
  if (data == nullptr || length < _RTSHead::kSize) return;
  const uint8_t msgClass = head.GetClass();
  const uint32_t generation = m_generation.load();
  if (msgClass != RTS_MEDIA && msgClass != RTS_DATA) {
    m_MsgPool.PushControl(std::make_unique<QueuedMsg>(generation, MSG_COMMAND, epid, level, head, data, length));
  } else if (!m_MsgPool.PushPipeMessage(head, length, GetZembrotSettings().managerQueueBytes, [&] {
               return std::make_unique<QueuedMsg>(generation, MSG_MEDIA, epid, level, head, data, length);
             })) {
    // Past the bound media is dropped here, on the transport's thread,
    // which never waits for the manager.
    return;
  }
  m_MsgEvent.SetZyEvent();
}

void EPZembrot::DoEPNodeCmd(uint32_t epid, _RTSHead& head, char* data, uint16_t size) {
  if (data == nullptr || size < _RTSHead::kSize) return;
  char* payload = data + _RTSHead::kSize;
  // The size check above keeps this from going below zero. A message that is only a head gives 0,
  // so the handlers must cope with an empty payload.
  const uint16_t payloadLen = static_cast<uint16_t>(size - _RTSHead::kSize);
  switch (head.GetClass()) {
    case RTS_IBCMD:
      DoIBCmd(head, payload, payloadLen);
      break;
    // DoOCommand takes the whole message with its head; the other handlers get the payload behind
    // it.
    case RTS_OCMD:
      DoOCommand(epid, head, data, size);
      break;
    case RTS_CONNECT_ACK:
      DoZYOKCommand(epid, head, payload, payloadLen);
      break;
    case RTS_SRVCMD:
      m_connector.DoTestConnect(payload, payloadLen);
      break;
    case RTS_NATREPLY:
      DoRspStun(epid, payload, payloadLen);
      break;
    default:
      break;
  }
}

void EPZembrot::DoMediaData(uint32_t epid, uint16_t level, _RTSHead& head, char* data, uint16_t size) {
  m_pipes.OnPipeMessage(epid, level, head, data, size);
}

// ---------------------------------------------------------------- statuses

void EPZembrot::DoEPNodeStutas(uint32_t dst, uint32_t epid, uint16_t status) {
  {
    TableGuard hold(m_Section);
    // Recorded before the handler runs. The two statuses that end a connection remove the entry
    // again, while a failed connect leaves its status behind.
    m_ConStateMap[dst] = status;
  }
  switch (status) {
    case NETSTATUS_CONNECT_FAIL:
      DoConFail(epid, dst);
      break;
    case NETSTATUS_DISCONNECT: {
      {
        TableGuard hold(m_Section);
        m_ConStateMap.erase(dst);
      }
      DoDisConnect(epid, dst);
      break;
    }
    case NETSTATUS_OUT: {
      DoConOut(epid, dst);
      TableGuard hold(m_Section);
      m_ConStateMap.erase(dst);
      break;
    }
    case NETSTATUS_ACCEPTED:
      DoConSuccess(epid, dst);
      break;
    case NETSTATUS_SUCCESS:
      DoConnected(epid, dst);
      break;
    case NETSTATUS_QUIT:
      DoConWarn(epid, dst);
      break;
    default:
      break;
  }
}

void EPZembrot::DoConSuccess(uint32_t epid, uint32_t dst) {
  QX_LOG(LOG_INFO, "EPZembrot::DoConSuccess", "EPZembrot::DoConSuccess nDstID = %d, nEPID = %d \n", dst, epid);
  TableGuard hold(m_Section);
  if (dst != 0) {
    m_DstEPMap[dst] = epid;
    m_connector.DelDstIDFromDstIDHostListMap(dst, epid);
    return;
  }
  // More than one candidate of the server may succeed. The first wins, and later successes change
  // nothing while m_bSysConnected is set.
  if (m_bSysConnected) return;
  m_bSysConnected = true;
  // The server is filed under 0 in both maps, because WriteToRouter looks in m_SYSRouterMap and
  // SendDataToEP in m_DstEPMap; with one entry missing, half of the sends would find no route.
  m_SYSRouterMap[0] = epid;
  m_DstEPMap[0] = epid;
  m_connector.DelDstIDFromDstIDHostListMap(0, epid);
  // The transport that reached the server becomes the process's connect priority, replacing an
  // earlier choice; an endpoint of another type leaves the priority as it is.
  m_endpoints.WithEPNode(epid, [](EPNode& node) {
    if (node.GetProto() == ZYHOST_TCP_DIRECT) g_nConPriority = CONPRIORITY_TCP;
    if (node.GetProto() == ZYHOST_UDP_CENTER) g_nConPriority = CONPRIORITY_UDP;
  });
  NotifyHostStatus(0, NETSTATUS_ACCEPTED);
}

void EPZembrot::DoConnected(uint32_t epid, uint32_t dst) {
  if (dst == 0) {
    // Every registration of a node that has no id yet passes here: nothing
    // to file, and nothing wrong.
    QX_LOG(LOG_TRACE, "EPZembrot::DoConnected", "a peer without an id connected on endpoint %u: nothing to file", epid);
    return;
  }
  // Filing such a peer would replace the endpoint m_DstEPMap holds for the system node, and data
  // meant for that id would go to the peer.
  if (ClaimsSystemNode(dst)) {
    QX_LOG_LIMITED(m_falseClaims, dst, LOG_WARN, "EPZembrot::DoConnected",
                   "a peer connected on endpoint %u as the system node %u: not filed", epid, dst);
    return;
  }
  QX_LOG(LOG_TRACE, "EPZembrot::DoConnected", "EPZembrot::DoConnected nEPID = %d, nDstID = %d \n", epid, dst);
  TableGuard hold(m_Section);
  m_DstEPMap[dst] = epid;
  // The second entry lets WriteToRouter address the peer by its id, as that method searches only
  // m_SYSRouterMap.
  if (m_nSelfZYID < kFirstOrdinaryNodeId) m_SYSRouterMap[dst] = epid;
}

void EPZembrot::DoConFail(uint32_t epid, uint32_t dst) {
  QX_LOG(LOG_WARN, "EPZembrot::DoConFail", "EPZembrot::DoConFail nDstID = %d \n", dst);
  TableGuard hold(m_Section);
  // A UDP endpoint can serve several candidates, so it stays while one of this destination is
  // still listed with it; deleting it would take the path from the others. Listening endpoints
  // stay in any case.
  if (!m_connector.Candidates().UsesEPID(dst, epid) && !IsLocalEP(epid)) DelEPNodeMap(epid);
  // Reports the destination exhausted when this failure empties its list.
  m_connector.DelHostInfoFromDstIDHostListMap(dst);
}

void EPZembrot::DoDisConnect(uint32_t epid, uint32_t dst) {
  TableGuard hold(m_Section);
  if (!IsLocalEP(epid)) DelEPNodeMap(epid);
  // The lost node leaves this list before the failover below reads its front, so it cannot be
  // chosen as its own replacement.
  if (dst < kFirstOrdinaryNodeId) std::erase(m_SysConDstIDList, dst);
  m_DstEPMap.erase(dst);
  // Only destination 0 or the current system node means the loss of the server connection; the
  // loss of another neighbour is finished here.
  if (dst != 0 && dst != m_nSysZYID) {
    QX_LOG(LOG_INFO, "EPZembrot::DoDisConnect", "EPZembrot  EP DoDisConnect nZYID = %d, nDSTZYID = %d \n",
           m_nSelfZYID.load(), dst);
    NotifyRouterConDisConnect(dst);
    EndPipesNobodyRepairs("a neighbour's connection is lost while the server connection is down");
    return;
  }
  // The routes to the server go before the pipes are examined, because EndPipesNobodyRepairs
  // returns at once while m_SYSRouterMap has an entry for 0.
  m_SYSRouterMap.erase(0);
  m_DstEPMap.erase(0);
  m_DstEPMap.erase(m_nSysZYID);
  // Another system connection takes over. If node 3 was the system node and 7 is now at the front,
  // entry 0 points to the endpoint of 7, m_nSysZYID becomes 7 and the router is told; the branch
  // returns before the host's disconnect notice and before pipes are ended.
  if (!m_SysConDstIDList.empty() && m_SysConDstIDList.front() != 0) {
    const uint32_t sys = m_SysConDstIDList.front();
    const uint32_t via = GetEPIDFromDstID(sys);
    m_SYSRouterMap[0] = via;
    m_DstEPMap[0] = via;
    m_nSysZYID = sys;
    NotifyRouterSysConChange(sys);
    QX_LOG(LOG_INFO, "EPZembrot::DoDisConnect",
           "EPZembrot::DoDisConnect sys Connect Change nSysZYID = %d, nEPIP = %d \n", sys, via);
    return;
  }
  // No answer can come over the lost connection. Left set, the flag would let
  // CheckRegistrationAnswer end a session a second time when the deadline passes.
  m_registrationAwaited = false;
  NotifyHostStatus(dst, NETSTATUS_DISCONNECT);
  QX_LOG(LOG_INFO, "EPZembrot::DoDisConnect", "EPZembrot  sys DoDisConnect\n");
  // The pipes through the server end with it; direct ones carry on.
  EndPipesNobodyRepairs("the server connection is lost");
}

void EPZembrot::DoConOut(uint32_t epid, uint32_t dst) {
  QX_LOG(LOG_TRACE, "EPZembrot::DoConOut", "EPZembrot::DoConOut nEPID = %d, nDstID = %d \n", epid, dst);
  // Such a peer was never filed; the system connection is not its to end.
  if (ClaimsSystemNode(dst)) return;
  TableGuard hold(m_Section);
  if (m_nSelfZYID < kFirstOrdinaryNodeId && m_pMessage != nullptr) {
    m_SYSRouterMap.erase(dst);
    NotifyHostStatus(dst, NETSTATUS_OUT);
  }
  // Removed before the pipes are checked, so that this neighbour already counts as a cut hop.
  m_DstEPMap.erase(dst);
  EndPipesNobodyRepairs("a neighbour went away while the server connection is down");
}

void EPZembrot::DoConWarn(uint32_t epid, uint32_t dst) {
  QX_LOG(LOG_WARN, "EPZembrot::DoConWarn", "--->Connect warning!!! nEPID = %d nDstID = %d\n", epid, dst);
  // The router hears only of warnings on other endpoints than the server's; a warning on that one,
  // or without an endpoint, is just logged.
  if (epid != 0 && epid != FindSYSRouterMap(0)) NotifyRouterPeer(13, dst);
}

// ---------------------------------------------------------------- host

void EPZembrot::NotifyHostStatus(uint32_t id, uint16_t status) {
  // Queues the notice instead of calling the host, because callers may hold m_Section. A host
  // called under it could block on a lock of its own whose holder is waiting for m_Section.
  if (m_pMessage == nullptr) return;
  TableGuard hold(m_Section);
  HostNotice notice;
  notice.id = id;
  notice.status = status;
  m_hostNotices.push_back(std::move(notice));
  WakeForHostNotices();
}

void EPZembrot::NotifyHostData(const _RTSHead& head, const char* data, uint16_t len) {
  if (m_pMessage == nullptr || data == nullptr) return;
  TableGuard hold(m_Section);
  HostNotice notice;
  notice.isStatus = false;
  notice.head = head;
  // Copied, since the caller's buffer need not live until the notice is delivered.
  notice.data.assign(data, data + len);
  m_hostNotices.push_back(std::move(notice));
  WakeForHostNotices();
}

// Swaps the queue out under the lock and calls the host without it, then looks again, because the
// host's own calls may queue more; it ends when a pass finds nothing. A single flushing thread
// keeps the notices in the order they were queued.
void EPZembrot::FlushHostNotices() {
  for (;;) {
    std::vector<HostNotice> notices;
    {
      TableGuard hold(m_Section);
      notices.swap(m_hostNotices);
    }
    if (notices.empty() || m_pMessage == nullptr) return;
    for (HostNotice& notice : notices) {
      if (notice.isStatus) {
        m_pMessage->OnUpdatePipeStatus(notice.id, notice.status);
      } else {
        m_pMessage->OnReceivePipeData(notice.head, notice.data.data(), static_cast<uint16_t>(notice.data.size()));
      }
    }
  }
}

// Unlike NotifyHostData, this calls the host at once, on the caller's thread and without a copy,
// so pipe data can overtake a notice that is still queued.
void EPZembrot::OnReceivePipeData(_RTSHead& head, char* data, uint16_t length) {
  if (m_pMessage != nullptr) m_pMessage->OnReceivePipeData(head, data, length);
}

// ---------------------------------------------------------------- pipes ending

void EPZembrot::EndPipe(uint32_t pipe, bool wasEnd) {
  TableGuard hold(m_Section);
  // The host hears of the pipe when either m_pipes or the caller's wasEnd says it ended here, and
  // once even if both do. EndPipes passes false and so relies on m_pipes alone.
  const bool end = m_pipes.EndPipe(pipe);
  if (end || wasEnd) NotifyHostStatus(pipe, 14);
}

void EPZembrot::EndPipes(const std::vector<uint32_t>& pipes, const char* why) {
  if (pipes.empty()) return;
  QX_LOG(LOG_WARN, "EPZembrot::EndPipes", "%zu pipes end at this node: %s", pipes.size(), why);
  // EndPipe and NotifyHostStatus lock m_Section again, which works only because it is re-entrant.
  // Holding it across the loop keeps other threads from seeing half of the pipes ended.
  TableGuard hold(m_Section);
  for (uint32_t pipe : pipes) EndPipe(pipe, false);
}

void EPZembrot::EndPipesNobodyRepairs(const char* why) {
  TableGuard hold(m_Section);
  // An entry for 0 means that the server is still reachable, and then the pipes are left as they
  // are.
  if (IsSystemNode() || m_SYSRouterMap.count(0) != 0) return;
  // A hop is cut when nothing maps it to an endpoint, or its endpoint went
  // with the lost connection.
  const auto cut = [this](uint32_t hop) {
    const auto found = m_DstEPMap.find(hop);
    return found == m_DstEPMap.end() || !m_endpoints.Has(found->second);
  };
  EndPipes(m_pipes.Tables().PipesWithHop(cut), why);
}

// ---------------------------------------------------------------- endpoints

uint32_t EPZembrot::NewEPNode(_ZYHOSTInfo& host) {
  TableGuard hold(m_Section);
  return m_endpoints.NewEPNode(m_nSelfZYID, host);
}

bool EPZembrot::NewLocalEPNode(_ZYHOSTInfo& host) {
  TableGuard hold(m_Section);
  uint16_t port = host.port;
  // A host with port 0 gets its number from the endpoint, so m_LocalPortList records the port in
  // use; a given port, say 8000, is kept. The callback writes to a local variable and must
  // therefore run before NewEPNode returns.
  const uint32_t epid = m_endpoints.NewEPNode(m_nSelfZYID, host, [&port](EPNode& node) {
    if (port == 0) port = node.GetEPListenPort();
  });
  if (epid == 0) return false;
  m_LocalPortList.push_back({port, host.type, epid});
  m_UDPConList[epid] = host;
  QX_LOG(LOG_INFO, "EPZembrot::NewLocalEPNode", "NewLocalEPNode Success nPort = %d \n ", port);
  return true;
}

uint32_t EPZembrot::NewProxyEPNode(_ZYHOSTInfo& host) {
  TableGuard hold(m_Section);
  const uint32_t epid = m_endpoints.NewEPNode(m_nSelfZYID, host);
  if (epid != 0) m_UDPConList[epid] = host;
  return epid;
}

// Takes no lock, so the caller must hold m_Section. m_UDPConList also holds hosts of other types,
// which the test on the type leaves out.
std::vector<uint32_t> EPZembrot::LocalUDPEPIDs() const {
  std::vector<uint32_t> epids;
  for (const auto& [epid, host] : m_UDPConList) {
    if (host.type == ZYHOST_UDP_CENTER) epids.push_back(epid);
  }
  return epids;
}

uint32_t EPZembrot::FindSYSRouterMap(uint32_t id) {
  TableGuard hold(m_Section);
  const auto found = m_SYSRouterMap.find(id);
  return found == m_SYSRouterMap.end() ? 0 : found->second;
}

// Takes no lock, unlike FindSYSRouterMap: the caller must hold m_Section. 0 means that the node is
// not mapped to an endpoint.
uint32_t EPZembrot::GetEPIDFromDstID(uint32_t dst) const {
  const auto found = m_DstEPMap.find(dst);
  return found == m_DstEPMap.end() ? 0 : found->second;
}

void EPZembrot::DelConnectDstID(uint32_t dst) {
  TableGuard hold(m_Section);
  m_DstEPMap.erase(dst);
}

// ---------------------------------------------------------------- connecting

bool EPZembrot::AddRemoteHostInfo(_ZYHOSTInfo& host, uint16_t state, uint16_t dataID, uint32_t dst, uint32_t epid) {
  TableGuard hold(m_Section);
  // Only lists the candidate; connecting waits for CommitRemoteHostInfo. The local UDP endpoints
  // are read now, so one made later is not tried for this host.
  m_connector.Candidates().Add(dst, host, state, dataID, LocalUDPEPIDs(), epid);
  QX_LOG(LOG_INFO, "EPZembrot::AddHostInfoToDstIDHostListMap",
         "AddHostInfoToDstIDHostListMap nDstID = %d, nDataID = %d\n ", dst, dataID);
  return true;
}

bool EPZembrot::CommitRemoteHostInfo(uint32_t dst, bool lanFirst) {
  bool started = false;
  {
    TableGuard hold(m_Section);
    started = m_connector.CommitRemoteHostInfoLocked(dst, lanFirst);
  }
  return started;
}

void EPZembrot::OnConnectFailedAtOnce(uint32_t dst, uint32_t epid) {
  OnUpdateEPStatus(dst, epid, NETSTATUS_CONNECT_FAIL);
}

void EPZembrot::OnCandidatesExhausted(uint32_t dst) {
  if (dst != 0) {
    NotifyRouterConFail(dst);
    return;
  }
  TableGuard hold(m_Section);
  // Cleared so that DoConSuccess accepts a later successful connect to the server.
  m_bSysConnected = false;
  NotifyHostStatus(0, NETSTATUS_CONNECT_FAIL);
}

void EPZembrot::InitMonHostInfoList() {
  TableGuard hold(m_Section);
  m_MonHostInfoList = DefaultMonHostInfoList();
}

void EPZembrot::SetConPriority(int priority) {
  TableGuard hold(m_Section);
  SetConPriorityOnce(priority);
}

void EPZembrot::SetMonHostInfoList(const char* text, unsigned short len) {
  TableGuard hold(m_Section);
  if (text == nullptr) {
    QX_LOG(LOG_WARN, "EPZembrot::SetMonHostInfoList", "EPZembrot::SetMonHostInfoList error \n");
    return;
  }
  QX_LOG(LOG_INFO, "EPZembrot::SetMonHostInfoList", "EPZembrot::SetMonHostInfoList\n");
  // A len of 0 means that the text ends at its zero byte. Otherwise len is an upper bound and an
  // earlier zero still ends the text: "abc" with len 10 gives 3.
  const std::size_t length = len != 0 ? ::strnlen(text, len) : std::strlen(text);
  // Replaces the whole list, which the next CreateLocalSrv reads; endpoints already made are not
  // touched.
  m_MonHostInfoList = ParseMonHostInfoList(ZyCmdPacket(text, length));
}

bool EPZembrot::CreateLocalSrv() {
  TableGuard hold(m_Section);
  m_bLocalSrvCreated = true;
  const std::vector<_ZYHOSTInfo> list = m_MonHostInfoList;
  // Each host is copied because NewLocalEPNode takes a reference it may write to. A host whose
  // endpoint cannot be made does not stop the others, and the result is true either way.
  for (_ZYHOSTInfo host : list) NewLocalEPNode(host);
  return true;
}

bool EPZembrot::CreateProxySrv(_ZYHOSTInfo& host) {
  TableGuard hold(m_Section);
  if (NewProxyEPNode(host) == 0) return false;
  // A plain assignment, unlike SetConPriorityOnce: a proxy endpoint turns the process to UDP first
  // even if TCP was set.
  g_nConPriority = CONPRIORITY_UDP;
  return true;
}

uint32_t EPZembrot::CreateTempUDPEP() { return m_connector.CreateTempUDPEP(); }

void EPZembrot::DelSysConnect() {
  {
    TableGuard hold(m_Section);
    // Every connection goes, and the next server session knows nothing of
    // this one's pipes: none of them may carry data there.
    EndPipes(m_pipes.KnownPipes(), "the server connection is made anew");
    m_endpoints.Clear();
    // Items still queued for the endpoints just deleted belong to the old
    // generation and are dropped by the manager thread.
    ++m_generation;
    m_DstEPMap.clear();
    m_SYSRouterMap.clear();
    m_LocalPortList.clear();
    // The candidates go too, so addresses have to be added again before the next commit. The
    // monitor list is kept, and CreateLocalSrv can make the listening endpoints from it again.
    m_connector.Candidates().Clear();
    m_ConStateMap.clear();
    m_UDPConList.clear();
    m_SysConDstIDList.clear();
    m_nSelfZYID = 0;
    m_nSysZYID = 0;
    m_bSysConnected = false;
    m_registrationAwaited = false;
    m_bLocalSrvCreated = false;
    QX_LOG(LOG_INFO, "EPZembrot::DelSysConnect", "DEL EPZembrot  Info \n");
  }
}

bool EPZembrot::AddVPToEP(unsigned short key, unsigned short value) {
  TableGuard hold(m_Section);
  m_VPToEPMap[key].push_back(value);
  return true;
}

void EPZembrot::RemoveVPFromEP(unsigned short key, unsigned short value) {
  TableGuard hold(m_Section);
  std::list<uint16_t>& values = m_VPToEPMap[key];
  // Only the first equal value goes; AddVPToEP does not check for duplicates, so a value added
  // twice needs two removals.
  const auto found = std::find(values.begin(), values.end(), value);
  if (found != values.end()) values.erase(found);
}

EPZembrot::Snapshot EPZembrot::TakeSnapshot() {
  // One hold of the lock covers all the copies, so the maps agree with each other. Transports fill
  // m_MsgPool without this lock, so the queue's figures may be from a slightly different moment.
  TableGuard hold(m_Section);
  Snapshot s;
  s.conState = m_ConStateMap;
  s.dstEP = m_DstEPMap;
  s.sysRouter = m_SYSRouterMap;
  s.localPorts = m_LocalPortList;
  for (const auto& entry : m_UDPConList) s.localEPIDs.push_back(entry.first);
  s.candidates = m_connector.Candidates().All();
  s.monHosts = m_MonHostInfoList;
  s.localAddresses = m_LocalAddrList;
  s.sibNodes = m_SibNodeIDList;
  s.endpoints = m_endpoints.Size();
  s.refusedCommands = m_refusedCommands;
  s.sysConnected = m_bSysConnected;
  s.selfZYID = m_nSelfZYID;
  s.sysZYID = m_nSysZYID;
  s.srvIP = m_connector.SrvIP();
  s.srvPort = m_connector.SrvPort();
  s.queue = m_MsgPool.Read();
  return s;
}

// ---------------------------------------------------------------- writing

int EPZembrot::WritePipeData(const _ZYPacketInfo& info, char* data, uint16_t len, bool) {
  {
    std::lock_guard<std::mutex> hold(m_writersLock);
    if (!m_bRun) {
      QX_LOG(LOG_INFO, "EPZembrot::WritePipeData", "WritePipeData  EPZembrot have Del ........\n");
      return -1;
    }
    ++m_writersInside;
  }
  // Counts the writer out on every return path. It notifies while holding the lock, so the
  // destructor cannot get past its wait and destroy m_writersGone before notify_all has returned.
  struct Leave {
    EPZembrot& self;
    ~Leave() {
      std::lock_guard<std::mutex> hold(self.m_writersLock);
      if (--self.m_writersInside == 0) self.m_writersGone.notify_all();
    }
  } leave{*this};
  // Commands and whatever is addressed to 0 go directly to a connection; media and data with
  // another id take the pipe path, and other types are not sent and give 0.
  if (info.type == RTS_IBCMD || info.type == RTS_OCMD || info.id == 0) return WriteToRouter(info, data, len);
  if (info.type == RTS_MEDIA || info.type == RTS_DATA) return m_pipes.WritePipeData(info, data, len);
  return 0;
}

int EPZembrot::WriteToRouter(const _ZYPacketInfo& info, char* data, uint16_t len) {
  _RTSHead head;
  head.SetKind(static_cast<uint8_t>(info.type), static_cast<uint8_t>(info.level), kRTSProtocolVersion);
  head.SetIndex(0);
  head.SetLength(_RTSHead::kSize);
  head.SetID(m_nSelfZYID);
  uint32_t destination = info.id;
  uint32_t epid = 0;
  {
    TableGuard hold(m_Section);
    // The message names the system node's real id, but the route is looked up by the id as given,
    // since the server is filed under 0. With m_nSysZYID 3 and id 0, SendNetData gets 3 and the
    // endpoint comes from m_SYSRouterMap[0].
    if (destination == 0) destination = m_nSysZYID;
    const auto found = m_SYSRouterMap.find(info.id);
    if (found != m_SYSRouterMap.end()) epid = found->second;
  }
  // The send may wait in the transport: it holds the endpoint, not its lock.
  const std::shared_ptr<EPNode> node = m_endpoints.Find(epid);
  if (node == nullptr) {
    // Routine where a node has just gone (the server closing its pipes
    // writes to it): the caller hears the failure.
    QX_LOG_LIMITED(m_refusedRouterWrites, info.id, LOG_INFO, "EPZembrot::WritePipeData",
                   "error Send Data TO sys FAIL: no connection toward node %u", info.id);
    return -1;
  }
  // Head and data together must fit the 16-bit length; beyond this bound the sum in SetLength
  // would wrap to a small number.
  if (!node->HasTransport() || data == nullptr || len == 0 || len > 0xFFFF - _RTSHead::kSize) return -1;
  head.SetLength(static_cast<uint16_t>(len + _RTSHead::kSize));
  // Armed before the send, because the answer can arrive on another thread before SendNetData
  // returns.
  AwaitRegistrationAnswer(info, data, len);
  return node->SendNetData(destination, info.sendLevel, head, data, len, m_bSendFlag);
}

void EPZembrot::AwaitRegistrationAnswer(const _ZYPacketInfo& info, const char* data, uint16_t len) {
  // Watches only a registration sent to the server by a node that is not a system node. The length
  // is tested before GetU16 reads the two bytes of the command number.
  if (info.type != RTS_OCMD || info.id != 0 || len < 2 || GetU16(data) != ZYCMD_SYS_REG || IsSystemNode()) return;
  {
    TableGuard hold(m_Section);
    if (!m_bSysConnected) return;
    m_registrationAwaited = true;
    // There is one deadline, so a repeated registration moves it on.
    m_registrationDueAt = ZyMSGetTick() + GetQuorixSettings().handshakeTimeoutMs;
  }
  // The manager thread sleeps until the answer is due.
  if (!IsManagerThread()) m_MsgEvent.SetZyEvent();
}

// Returns the time left, or 0 when no answer is awaited or the wait has just ended. Exactly 0 left
// counts as overdue, because a returned 0 would tell ThreadMain that there is nothing to wait for.
uint32_t EPZembrot::CheckRegistrationAnswer(uint32_t now) {
  TableGuard hold(m_Section);
  if (!m_registrationAwaited) return 0;
  const int32_t left = static_cast<int32_t>(m_registrationDueAt - now);
  if (left > 0) return static_cast<uint32_t>(left);
  m_registrationAwaited = false;
  const uint32_t waited = GetQuorixSettings().handshakeTimeoutMs;
  QX_LOG(LOG_WARN, "EPZembrot::CheckRegistrationAnswer",
         "the server did not answer the registration within %u ms: is it a server? The server session ends", waited);
  if (EndServerSessionLocked("the server left the registration unanswered")) NotifyHostStatus(0, NETSTATUS_DISCONNECT);
  return 0;
}

// The caller holds m_Section. Unlike DelSysConnect, this keeps the node ids, the candidate lists
// and the connection states. It returns whether the server was connected, so that a session
// already ended is not reported to the host again.
bool EPZembrot::EndServerSessionLocked(const char* why) {
  m_registrationAwaited = false;
  // Every endpoint goes: so do the pipes of the session that ends.
  EndPipes(m_pipes.KnownPipes(), why);
  m_DstEPMap.clear();
  m_VPToEPMap.clear();
  m_SRCToEPMap.clear();
  m_endpoints.Clear();
  // Raised after the endpoints are cleared, so that what they still queue while closing belongs to
  // the old generation too.
  ++m_generation;
  m_UDPConList.clear();
  m_SYSRouterMap.erase(0);
  const bool wasConnected = m_bSysConnected;
  m_bSysConnected = false;
  return wasConnected;
}

// ---------------------------------------------------------------- pipe host

bool EPZembrot::SendDataToEP(uint32_t dstZYID, uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length) {
  QX_LOG(LOG_INFO, "EPZembrot::SendDataToEP", "EPZembrot::SendDataToEP nDstZYID = %d\n", dstZYID);
  uint32_t epid = 0;
  {
    TableGuard hold(m_Section);
    const auto found = m_DstEPMap.find(dstZYID);
    if (found == m_DstEPMap.end()) return false;
    epid = found->second;
  }
  // The send may wait in the transport: it holds the endpoint, not its lock.
  const std::shared_ptr<EPNode> node = m_endpoints.Find(epid);
  // The table lock was let go after the lookup, so the endpoint may have been deleted since, even
  // though m_DstEPMap named it.
  if (node == nullptr) {
    QX_LOG_LIMITED(m_lostSends, dstZYID, LOG_WARN, "EPZembrot::SendDataToEP",
                   "SendDataToEP error 2: node %u has no endpoint", dstZYID);
    return false;
  }
  // Evaluated from left to right, so SendNetData is not called without a transport or with an
  // empty payload; each of these cases and a -1 count alike as not sent.
  const bool sent = node->HasTransport() && payload != nullptr && length > 0 &&
                    node->SendNetData(dstZYID, sendLevel, head, payload, length, m_bSendFlag) != -1;
  if (sent) {
    QX_LOG(LOG_INFO, "EPZembrot::SendDataToEP", "SendDataToEP success ......\n");
  } else {
    QX_LOG_LIMITED(m_lostSends, dstZYID, LOG_WARN, "EPZembrot::SendDataToEP",
                   "SendDataToEP error 1: the transport toward node %u refused the send", dstZYID);
  }
  return sent;
}

// The result tells whether the neighbour is mapped to an endpoint, not whether the option reached
// it: an endpoint that is gone is logged and still gives true. An option other than
// NETOPT_ADD_PIPE is handled as a removal.
bool EPZembrot::EPDoPipeOption(uint16_t option, uint32_t pipe, uint32_t neighbour) {
  TableGuard hold(m_Section);
  const uint32_t epid = GetEPIDFromDstID(neighbour);
  if (epid == 0) return false;
  const bool found = m_endpoints.WithEPNode(epid, [&](EPNode& node) {
    ZyCmdPacket packet;
    packet.SetParam("PIPEID", static_cast<unsigned>(pipe));
    packet.SetParam("ZYID", static_cast<unsigned>(neighbour));
    if (option == NETOPT_ADD_PIPE) {
      node.DoAddPipe(packet);
    } else {
      node.DoRemPipe(packet);
    }
  });
  if (!found) QX_LOG(LOG_WARN, "EPZembrot::EPDoPipeOption", "EPZembrot::EPDoRemPipe Find EPNode nEPID = %d Fail \n", epid);
  return true;
}

bool EPZembrot::EPDoAddPipe(uint32_t pipe, uint32_t neighbour) {
  QX_LOG(LOG_INFO, "EPZembrot::EPDoAddPipe", "EPZembrot::EPDoAddPipe nPipeID = %d nNextID = %d \n", pipe, neighbour);
  if (EPDoPipeOption(NETOPT_ADD_PIPE, pipe, neighbour)) return true;
  QX_LOG(LOG_WARN, "EPZembrot::EPDoAddPipe", "EPZembrot::RouterAddPipe nEPID = 0 Error .....\n ");
  return false;
}

// A missing neighbour is only traced here, while EPDoAddPipe warns: when a pipe is removed,
// DoDisConnect or DoConOut may already have erased the neighbour's mapping.
bool EPZembrot::EPDoRemPipe(uint32_t pipe, uint32_t neighbour) {
  if (EPDoPipeOption(NETOPT_REM_PIPE, pipe, neighbour)) return true;
  QX_LOG(LOG_TRACE, "EPZembrot::EPDoRemPipe", "EPZembrot::RouterRemPipe nEPID = 0, nNextID = %d Error .....\n ",
         neighbour);
  return false;
}
