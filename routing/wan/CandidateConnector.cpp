/*
 * Works through a peer's list of candidate addresses until one connects or the list is empty.
 * RouterConnect fills the list from the router's message and starts the first attempt, UDP or TCP
 * first by g_nConPriority. TCP candidates are connected directly, one at a time; UDP candidates
 * are tested first, unless one is alone in the list, and DoTestConnect takes the results. A failed
 * connect or test removes its candidate and starts the next step. The list is shared under the
 * table lock, which nested calls take again, so that lock must allow re-entry by its holder.
 */
#include "routing/wan/CandidateConnector.h"

#include <string>

#include "outside/tamsel/ZyTick.h"
#include "transport/socket/LanAddress.h"
#include "routing/wan/ConPriority.h"
#include "routing/wan/RouterText.h"
#include "transport/QuorixLog.h"

namespace {
// The pause before the first public candidate when LAN addresses go first,
// and before the server's first candidate on the DNS port.
constexpr uint32_t kTestPauseMs = 500;
constexpr uint16_t kDnsPort = 53;
}  // namespace

bool CandidateConnector::CommitRemoteHostInfoLocked(uint32_t dst, bool lanFirst) {
  QX_LOG(LOG_INFO, "EPZembrot::CommitRemoteHostInfo", "EPZembrot::CommitRemoteHostInfo nDstID = %d \n", dst);
  TableGuard hold(m_tableLock);
  switch (g_nConPriority.load()) {
    case CONPRIORITY_UDP:
      return PriorityUDPCon(dst, lanFirst);
    case CONPRIORITY_TCP:
      return PriorityTCPCon(dst, lanFirst);
    default:
      // With any other priority nothing is started, and RouterConnect then discards the list.
      return false;
  }
}

bool CandidateConnector::PriorityUDPCon(uint32_t dst, bool lanFirst) {
  if (m_DstIDHostListMap.HasUDP(dst)) {
    TryConUDP(dst, lanFirst);
    // True says that there was a UDP candidate to try, not that a test was sent. TCP candidates
    // wait until the last UDP candidate is gone.
    return true;
  }
  return ConTCPFromDstIDHost(dst);
}

bool CandidateConnector::PriorityTCPCon(uint32_t dst, bool lanFirst) {
  // The tests start only if the list holds no TCP candidate at all; otherwise they follow when the
  // last TCP connect has failed.
  if (ConTCPFromDstIDHost(dst)) return true;
  if (!m_DstIDHostListMap.HasUDP(dst)) return false;
  TryConUDP(dst, lanFirst);
  return true;
}

bool CandidateConnector::ConTCPFromDstIDHost(uint32_t dst) {
  DstHostListMap::List* list = m_DstIDHostListMap.Find(dst);
  if (list == nullptr) return false;
  for (DstHostInfo& candidate : *list) {
    // Takes the first TCP candidate in list order, whatever its state. The others wait for
    // DelHostInfoFromDstIDHostListMap to remove this one when it fails.
    if (candidate.IsUDP()) continue;
    QX_LOG(LOG_INFO, "EPZembrot::ConTCPFromDstIDHost", "EPZembrot::ConTCPFromDstIDHost nDstID = %d \n", dst);
    // Marked first, so that a connect that fails at once finds its candidate.
    candidate.state = DSTHOST_STATE_CONNECTING;
    ConRemoteHostInfo(candidate.host, dst, 0);
    // Leaves the loop at once: the connect may already have failed and changed the list being
    // walked.
    return true;
  }
  return false;
}

bool CandidateConnector::ConTestSuccessFromDstIDHost(uint32_t dst) {
  DstHostListMap::List* list = m_DstIDHostListMap.Find(dst);
  if (list == nullptr) return false;
  bool anyUDP = false;
  for (DstHostInfo& candidate : *list) {
    if (!candidate.IsUDP()) continue;
    anyUDP = true;
    // Only a candidate whose test was answered is connected; the untested and the waiting ones are
    // passed over.
    if (candidate.state != DSTHOST_STATE_ANSWERED) continue;
    QX_LOG(LOG_INFO, "EPZembrot::ConTestSuccessFromDstIDHost", "EPZembrot::ConTestSuccessFromDstIDHost nDstID = %d \n",
           dst);
    candidate.state = DSTHOST_STATE_CONNECTING;
    ConRemoteHostInfo(candidate.host, dst, candidate.EPID);
    return true;
  }
  // With UDP candidates but none answered, the pending tests decide.
  return anyUDP;
}

void CandidateConnector::TryConUDP(uint32_t dst, bool lanFirst) {
  DstHostListMap::List* list = m_DstIDHostListMap.Find(dst);
  if (list == nullptr || list->empty()) return;
  // A candidate alone in the list is connected without a test, as there is nothing to choose
  // between. The callers check HasUDP first, so this one is UDP.
  if (list->size() == 1) {
    DstHostInfo& only = list->front();
    only.state = DSTHOST_STATE_CONNECTING;
    ConRemoteHostInfo(only.host, dst, only.EPID);
    return;
  }
  // A failed test may shorten the list while it is walked, so walk a copy of
  // the UDP candidates and find each one again before testing it.
  struct Pending {
    _ZYHOSTInfo host;
    uint16_t dataID;
    uint32_t EPID;
    // Position in the whole list, TCP candidates included, not among the UDP ones.
    bool firstOfList;
  };
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const DstHostInfo& candidate = (*list)[i];
    if (candidate.IsUDP()) pending.push_back({candidate.host, candidate.dataID, candidate.EPID, i == 0});
  }
  bool lanPaused = false;
  bool dnsPaused = false;
  for (Pending& p : pending) {
    // An earlier failure in this loop may have removed the candidate since the copy was made.
    if (m_DstIDHostListMap.FindCandidate(dst, p.dataID, p.EPID) == nullptr) continue;
    if (lanFirst && !lanPaused && !IsLanIP(p.host.host)) {
      lanPaused = true;
      // The pause gives the LAN tests already sent time to answer, and comes once. For LAN,
      // public, public it falls before the second candidate only; a public candidate at the head
      // of the list has nothing to wait for.
      if (!p.firstOfList) ZySleep(kTestPauseMs);
    }
    if (dst == 0 && !dnsPaused && p.host.port == kDnsPort) {
      dnsPaused = true;
      ZySleep(kTestPauseMs);
    }
    ZyCmdPacket packet;
    // DoTestConnect reads the same parameter names, and DATAID with EPID finds the candidate
    // there, so names and spelling must stay in step.
    packet.SetParam("MainCmd", 14);
    packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
    packet.SetParam("Ip", p.host.host);
    packet.SetParam("Prot", static_cast<unsigned>(p.host.port));
    packet.SetParam("DATAID", static_cast<unsigned>(p.dataID));
    packet.SetParam("EPID", static_cast<unsigned>(p.EPID));
    // Stays -1 when the endpoint is gone or has no transport, so these cases are handled like a
    // test that could not be sent.
    int result = -1;
    m_endpoints.WithEPNode(p.EPID, [&](EPNode& node) {
      if (!node.HasTransport()) return;
      QX_LOG(LOG_TRACE, "EPZembrot::TryConUDP", "TestConnect nDstID = %d, IP = %s, port = %d, dataID = %d \n", dst,
             p.host.host, p.host.port, p.dataID);
      result = node.TestConnect(p.host, packet, dst);
    });
    if (result != -1) continue;
    // A test that cannot be sent, or a candidate whose endpoint is gone, is
    // a test that timed out.
    if (DelTimeOutHostInfoFromDstIDHostListMap(dst, p.dataID, p.EPID)) {
      CandidatesExhausted(dst, "EPZembrot::DoTestConnectTimeOut  sys DoConFail\n");
      // True means that the last candidate is gone, so the rest of the copy is of no use.
      return;
    }
  }
}

bool CandidateConnector::ConRemoteHostInfo(_ZYHOSTInfo host, uint32_t dst, uint32_t epid) {
  QX_LOG(LOG_INFO, "EPZembrot::ConRemoteHostInfo", "EPZembrot::ConRemoteHostInfo nDstID = %d\n ", dst);
  TableGuard hold(m_tableLock);
  if (dst == 0) {
    // Destination 0 is the server; its address is remembered at each attempt, before the outcome
    // is known.
    m_strSrvIP = host.host;
    m_nSrvPort = host.port;
  }
  if (host.type == ZYHOST_TCP_DIRECT) {
    _ZYHOSTInfo local;
    local.SetHost("0.0.0.0");
    local.port = 0;
    local.type = ZYHOST_TCP_DIRECT;
    local.word = host.word;
    const uint32_t client = m_host.NewEPNode(local);
    // An endpoint id of 0 means that none was created, and the short circuit then skips the
    // connect. Failure is passed on by CandidateCannotConnect and not by the result, which is true
    // on every path.
    if (client == 0 || ConEPNode(client, host, dst) == -1) CandidateCannotConnect(dst, client);
    return true;
  }
  bool connecting = false;
  // Other types connect through the endpoint the candidate was listed with. An id of 0, a missing
  // endpoint or one without transport leaves `connecting` false, and the candidate fails at once.
  if (epid != 0) {
    m_endpoints.WithEPNode(epid, [&](EPNode& node) {
      if (!node.HasTransport()) return;
      node.EPConnect(host, dst);
      connecting = true;
    });
  }
  if (!connecting) CandidateCannotConnect(dst, epid);
  return true;
}

void CandidateConnector::CandidateCannotConnect(uint32_t dst, uint32_t epid) {
  // No transport will report this connect: fail it as a transport would, on
  // the manager thread, so that the list moves on.
  QX_LOG(LOG_WARN, "EPZembrot::ConRemoteHostInfo", "no endpoint can connect nDstID = %d, nEPID = %d", dst, epid);
  m_host.OnConnectFailedAtOnce(dst, epid);
}

int CandidateConnector::ConEPNode(uint32_t epid, _ZYHOSTInfo& host, uint32_t dst) {
  // Remains -1 when the endpoint no longer exists, which the caller treats as a failed connect.
  int result = -1;
  m_endpoints.WithEPNode(epid, [&](EPNode& node) { result = node.EPConnect(host, dst); });
  return result;
}

void CandidateConnector::DoTestConnect(const char* text, uint16_t len) {
  if (text == nullptr || len == 0) return;
  const ZyCmdPacket packet(text, len);
  const int status = packet.GetParam("Status").GetInt();
  // Status 0 is an answered test and -1 one that timed out; anything else is ignored.
  if (status != 0 && status != -1) return;
  const uint32_t dst = packet.GetParam("DSTZYID").GetUInt();
  const uint16_t port = packet.GetParam("Prot").GetUShort();
  const std::string ip = packet.GetParam("Ip").GetString();
  const uint16_t dataID = packet.GetParam("DATAID").GetUShort();
  const uint32_t epid = packet.GetParam("EPID").GetUInt();
  TableGuard hold(m_tableLock);
  if (status == -1) {
    QX_LOG(LOG_INFO, "EPZembrot::DoTestConnect", " EPZembrot::DoTestConnectTimeOut nDstZYID = %d, nPort =%d, strIP = %s\n",
           dst, port, ip.c_str());
    // Timed-out tests take the same path as tests that TryConUDP could not send. Only the removal
    // that empties the list reports the peer as exhausted.
    if (DelTimeOutHostInfoFromDstIDHostListMap(dst, dataID, epid)) {
      CandidatesExhausted(dst, "EPZembrot::DoTestConnectTimeOut  sys DoConFail\n");
    }
    return;
  }
  QX_LOG(LOG_INFO, "EPZembrot::DoTestConnect", " EPZembrot::DoTestConnectSuccess nDstZYID = %d, nPort =%d, strIP = %s\n",
         dst, port, ip.c_str());
  // The run state decides what an answer does: 0 ignores it, 2 connects this candidate at once,
  // and any other value only marks it answered, for ConTestSuccessFromDstIDHost to pick up after a
  // failed connect.
  const int running = m_DstIDHostListMap.RunState(dst);
  if (running == 0) return;
  DstHostInfo* candidate = m_DstIDHostListMap.FindCandidate(dst, dataID, epid);
  // The candidate may have been removed while its test was under way; a late answer for it is
  // dropped.
  if (candidate == nullptr) return;
  // The connect goes to the address reported with the answer, which may differ from the one the
  // router listed.
  candidate->host.SetHost(ip);
  candidate->host.port = port;
  if (running == 2) {
    candidate->state = DSTHOST_STATE_CONNECTING;
    ConRemoteHostInfo(candidate->host, dst, epid);
  } else if (candidate->state != DSTHOST_STATE_CONNECTING) {
    candidate->state = DSTHOST_STATE_ANSWERED;
  }
}

bool CandidateConnector::DelHostInfoFromDstIDHostListMap(uint32_t dst) {
  QX_LOG(LOG_INFO, "EPZembrot::DelHostInfoFromDstIDHostListMap", "EPZembrot::DelHostInfoFromDstIDHostListMap nDstID = %d \n",
         dst);
  uint16_t kind = DSTHOST_KIND_TCP;
  // Removes the candidate whose connect failed and tells its kind, which decides what is tried
  // next.
  switch (m_DstIDHostListMap.RemoveConnecting(dst, kind)) {
    case DstHostRemoval::NoList:
      return false;
    case DstHostRemoval::Emptied:
      // Reported here, once: a later failure finds no list and says nothing.
      CandidatesExhausted(dst, "EPZembrot  sys DoConFail\n");
      return false;
    default:
      break;
  }
  if (kind == DSTHOST_KIND_UDP) {
    // After a UDP failure an answered UDP candidate comes first, then the tests still pending; TCP
    // is tried only when no UDP candidate is left.
    if (!ConTestSuccessFromDstIDHost(dst)) ConTCPFromDstIDHost(dst);
  } else if (!ConTCPFromDstIDHost(dst) && m_DstIDHostListMap.HasUDP(dst)) {
    TryConUDP(dst, false);
  }
  return true;
}

bool CandidateConnector::DelTimeOutHostInfoFromDstIDHostListMap(uint32_t dst, uint16_t dataID, uint32_t epid) {
  switch (m_DstIDHostListMap.RemoveCandidate(dst, dataID, epid)) {
    case DstHostRemoval::NoList:
    case DstHostRemoval::NotFound:
      return false;
    case DstHostRemoval::Emptied:
      if (!m_host.IsLocalEP(epid)) m_host.DelEPNodeMap(epid);
      // True only when this removal emptied the list; the caller must then call
      // CandidatesExhausted.
      return true;
    case DstHostRemoval::Remaining:
      break;
  }
  // Candidates of a peer can share an endpoint, so it goes with its last user. If two candidates
  // use temporary endpoint 12, the first timeout keeps it and the second deletes it. The node's
  // local endpoints are never deleted here.
  if (!m_host.IsLocalEP(epid) && !m_DstIDHostListMap.UsesEPID(dst, epid)) m_host.DelEPNodeMap(epid);
  // TCP takes over as soon as the last UDP candidate has timed out.
  if (!m_DstIDHostListMap.HasUDP(dst)) ConTCPFromDstIDHost(dst);
  return false;
}

bool CandidateConnector::DelDstIDFromDstIDHostListMap(uint32_t dst, uint32_t connectedEPID) {
  QX_LOG(LOG_INFO, "EPZembrot::DelDstIDFromDstIDHostListMap",
         "EPZembrot::DelDstIDFromDstIDHostListMap nDstID = %d, nConEPID = %d \n", dst, connectedEPID);
  const DstHostListMap::List* list = m_DstIDHostListMap.Find(dst);
  if (list == nullptr) return false;
  for (const DstHostInfo& candidate : *list) {
    // Passes over candidates without an endpoint, the endpoint named by the caller and the node's
    // local ones, which leaves a temporary endpoint that is no longer needed.
    if (candidate.EPID == 0 || candidate.EPID == connectedEPID || m_host.IsLocalEP(candidate.EPID)) continue;
    QX_LOG(LOG_INFO, "EPZembrot::DelDstIDFromDstIDHostListMap", "DelEPNodeMap nEPID = %d \n", candidate.EPID);
    m_host.DelEPNodeMap(candidate.EPID);
    // RouterConnect gives its candidates one temporary endpoint, so the walk ends at the first one
    // found.
    break;
  }
  m_DstIDHostListMap.Erase(dst);
  return true;
}

void CandidateConnector::CandidatesExhausted(uint32_t dst, const char* sysLog) {
  // The host is told for each peer; the log line is written only for destination 0, the server.
  m_host.OnCandidatesExhausted(dst);
  if (dst == 0) QX_LOG(LOG_WARN, "EPZembrot::CandidatesExhausted", "%s", sysLog);
}

uint32_t CandidateConnector::CreateTempUDPEP() {
  QX_LOG(LOG_INFO, "EPZembrot::CreateTempUDPEP", "CreateTempUDPEP ........\n");
  _ZYHOSTInfo host;
  host.SetHost("0.0.0.0");
  host.port = 0;
  host.type = ZYHOST_UDP_CENTER;
  return m_host.NewEPNode(host);
}

// ---------------------------------------------------------------- the router's connect orders

bool CandidateConnector::RouterConnect(ZyCmdPacket& text) {
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  const uint16_t ipType = text.GetParam("IPTYPE").GetUShort();
  m_host.DelConnectDstID(dst);
  // Made before IPTYPE is checked, so each way out that does not put it to use must delete it: an
  // unknown IPTYPE, a message without a UDP address and a failed commit.
  uint32_t temp = CreateTempUDPEP();
  QX_LOG(LOG_INFO, "EPZembrot::RouterConnect", "CreateTempUPDEP EPID = %d \n", temp);
  const char* ipKey = nullptr;
  const char* portKey = nullptr;
  const char* typeKey = nullptr;
  // IPTYPE 3 reads the MCU keys and 2 the NAT keys; any other value is refused.
  const bool local = ipType == 3;
  if (local) {
    QX_LOG(LOG_TRACE, "EPZembrot::RouterConnect", "EPZembrot::RouterConnect B plan   %s \n",
           text.PacketToString().c_str());
    ipKey = "MCUIP_";
    portKey = "MCUPORT_";
    typeKey = "MCUPOTO_";
  } else if (ipType == 2) {
    QX_LOG(LOG_TRACE, "EPZembrot::RouterConnect", "EPZembrot::RouterConnect A Out plan   %s \n",
           text.PacketToString().c_str());
    ipKey = "NATIP_";
    portKey = "NATPORT_";
    typeKey = "NATPOTO_";
  } else {
    if (temp != 0) m_host.DelEPNodeMap(temp);
    QX_LOG(LOG_WARN, "EPZembrot::RouterConnect", "EPZembrot::RouterConnect   error \n");
    return false;
  }
  bool committed = false;
  {
    TableGuard hold(m_tableLock);
    const unsigned count = CappedCount(text, "LOCALCNT");
    uint16_t dataID = 0;
    bool udpAdded = false;
    for (unsigned index = 0; index < count; ++index) {
      const std::string ip = text.GetParam(Indexed(ipKey, index)).GetString();
      const uint16_t port = text.GetParam(Indexed(portKey, index)).GetUShort();
      const uint16_t type = text.GetParam(Indexed(typeKey, index)).GetUShort();
      // An incomplete entry is skipped without using up a data id: of three entries with no port
      // in the second, the first gets 1 and the third 2.
      if (ip.empty() || port == 0 || type == 0) {
        if (!local) QX_LOG(LOG_TRACE, "EPZembrot::RouterConnect", "Invaildate addr.");
        continue;
      }
      _ZYHOSTInfo host;
      host.SetHost(ip);  // cut to what the record holds
      host.port = port;
      host.type = type;
      QX_LOG(LOG_INFO, "EPZembrot::RouterConnect",
             local ? "-->EP AddLocalRemoteHostInfo nPort = %d, nProto=%d\n"
                   : "-->EP AddOutRemoteHostInfo nPort = %d, nProto=%d\n",
             port, type);
      // Only WAN UDP addresses are tested through the temporary endpoint.
      const bool udp = type == ZYHOST_UDP_CENTER;
      udpAdded = udpAdded || udp;
      // The id is raised before use, so ids start at 1 and a dataID of 0 after the loop means that
      // nothing was added.
      m_DstIDHostListMap.Add(dst, host, DSTHOST_STATE_NEW, ++dataID, m_host.LocalUDPEPIDs(), udp ? temp : 0);
    }
    if (!udpAdded && temp != 0) {
      QX_LOG(LOG_INFO, "EPZembrot::RouterConnect",
             local ? "EPZembrot::RouterConnect B  Del TempEPID = %d \n" : "EPZembrot::RouterConnect A  Del TempEPID = %d \n",
             temp);
      m_host.DelEPNodeMap(temp);
      // Cleared so that the failure path below does not delete the endpoint a second time.
      temp = 0;
    }
    if (dataID == 0) {
      // Nothing to try; a list made by nothing goes too.
      const DstHostListMap::List* list = m_DstIDHostListMap.Find(dst);
      if (list != nullptr && list->empty()) m_DstIDHostListMap.Erase(dst);
      return false;
    }
    committed = CommitRemoteHostInfoLocked(dst, true);
    if (!committed) {
      // Naming `temp` as the connected endpoint spares it in this call; it is deleted below, once
      // no other peer's list uses it.
      DelDstIDFromDstIDHostListMap(dst, temp);
      // Nothing will use the temporary endpoint now: it goes with its socket.
      if (temp != 0 && !m_DstIDHostListMap.UsesEPIDAnywhere(temp)) m_host.DelEPNodeMap(temp);
    }
  }
  return committed;
}

void CandidateConnector::RouterNatIPTryConnect(ZyCmdPacket& text) {
  const uint32_t zyid = text.GetParam("ZYID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  QX_LOG(LOG_INFO, "EPZembrot::RouterNatIPTryConnect", "RouterNatIPTryConnect nZYID = %d nDstID = %d \n", zyid, dst);
  ZyCmdPacket packet;
  packet.SetParam("MainCmd", 28);
  packet.SetParam("ZYID", static_cast<unsigned>(zyid));
  packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
  const unsigned count = CappedCount(text, "LOCALCNT");
  TableGuard hold(m_tableLock);
  // Each local UDP endpoint tries each address: two endpoints and three addresses make six
  // DoTryNAT calls. The one packet is reused, with EPID set per endpoint and the address per try.
  // No candidate list is read or changed.
  for (const uint32_t epid : m_host.LocalUDPEPIDs()) {
    packet.SetParam("EPID", static_cast<unsigned>(epid));
    m_endpoints.WithEPNode(epid, [&](EPNode& node) {
      for (unsigned index = 0; index < count; ++index) {
        const std::string ip = text.GetParam(Indexed("NATIP_", index)).GetString();
        const uint16_t port = text.GetParam(Indexed("NATPORT_", index)).GetUShort();
        packet.SetParam("NATIP", ip);
        packet.SetParam("NATPORT", static_cast<unsigned>(port));
        QX_LOG(LOG_TRACE, "EPZembrot::RouterNatIPTryConnect", "------try %s:%d", ip.c_str(), port);
        node.DoTryNAT(packet);
      }
    });
  }
}
