// The router's orders that set up and take down pipes hop by hop, connect a
// node to a peer, try a peer's public addresses and take a destination out of
// a pipe's acknowledged delivery; the answers 20 and 21 to a pipe set-up, the
// switch report 18 and the server address of a media proxy.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "transport/socket/LanAddress.h"
#include "quorix/RTSHead.h"
#include "routing/wan/EPZembrot.h"
#include "transport/QuorixLog.h"

namespace {

constexpr uint16_t kRouterTextCode = 101;
// A router text names at most this many path nodes or addresses: the
// counts come from outside and drive loops and key look-ups.
constexpr unsigned kMaxListCount = 64;

unsigned CappedCount(const ZyCmdPacket& text, const char* key) {
  const unsigned count = text.GetParam(key).GetUInt();
  if (count <= kMaxListCount) return count;
  QX_LOG(LOG_WARN, "EPZembrot::RouterCommand", "%s = %u cut to %u", key, count, kMaxListCount);
  return kMaxListCount;
}

std::string Indexed(const char* key, unsigned index) { return key + std::to_string(index); }

uint32_t PathId(const ZyCmdPacket& text, unsigned index) { return text.GetParam(Indexed("ZYID", index)).GetUInt(); }

}  // namespace

// ---------------------------------------------------------------- pipes

bool EPZembrot::RouterAddPipe(ZyCmdPacket& text) {
  const unsigned size = CappedCount(text, "ZYSIZE");
  const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  const unsigned pos = text.GetParam("Pos").GetUShort();
  const uint32_t origin = text.GetParam("ZYID").GetUInt();
  const uint32_t route = text.GetParam("ROUNTID").GetUInt();
  const uint32_t self = m_nSelfZYID.load();
  // A step that is not the origin's forwards to the path id after its own
  // position, which must lie on the path.
  if (size == 0 || pipe == 0 || size < pos || (origin != self && pos >= size)) {
    QX_LOG(LOG_WARN, "EPZembrot::RouterAddPipe", "error RouterAddPipe size == %d,pipe = %d,nPos = %d\n", size, pipe,
           pos);
    NotifyRounterAddFail(origin, pipe, dst, route);
    return false;
  }
  QX_LOG(LOG_TRACE, "EPZembrot::RouterAddPipe", "EPZembrot::RouterAddPipe nPipeID = %d, nDstID = %d, nRoutID = %d \n",
         pipe, dst, route);
  const uint32_t up = PathId(text, pos + 1);
  if (dst == self) {
    QX_LOG(LOG_INFO, "EPZembrot::RouterAddPipe", "Reach on MYSlef\n");
    bool added = false;
    {
      TableGuard hold(m_Section);
      // The check value is the route id as the router gave it; no next hop
      // is ever equal to it, so the check removes nothing (kept as it is).
      for (unsigned index = 1; index < size; ++index) {
        if (!ProcessBackRouter(pipe, route, PathId(text, index))) break;
      }
      added = m_pipes.Tables().AddEPToPIPE(0, up, pipe, route);
      if (added) {
        m_pipes.Tables().BindPipe(pipe, origin);
        text.SetParam("Pos", static_cast<unsigned>(pos + 1));
      }
    }
    if (!added) {
      NotifyRounterAddFail(origin, pipe, dst, route);
      return false;
    }
    return ForwardRouterStep(up, pipe, origin, dst, route, text);
  }
  const uint32_t down = pos == 0 ? 0 : PathId(text, pos - 1);
  text.SetParam("Pos", static_cast<unsigned>(pos + 1));
  bool added = false;
  {
    TableGuard hold(m_Section);
    added = EPDoAddPipe(pipe, down) && m_pipes.Tables().AddEPToPIPE(down, up, pipe, route);
    if (added) m_pipes.Tables().AddRountNextIDTOPipeDstIDMap(pipe, dst, route, down);
  }
  if (!added) {
    NotifyRounterAddFail(origin, pipe, dst, route);
    return false;
  }
  if (origin == self) {
    {
      TableGuard hold(m_Section);
      m_pipes.Tables().SetPipeStartRunRountID(pipe, route);
    }
    m_pipes.Stores().AddDstZYIDToPipeNoLostDatabuf(pipe, dst);
    NotifyRounterAddSuccess(origin, pipe, dst, route);
    return true;
  }
  QX_LOG(LOG_INFO, "EPZembrot::RouterAddPipe", "add  ep = %d to PIPE = %d\n", down, pipe);
  return ForwardRouterStep(up, pipe, origin, dst, route, text);
}

bool EPZembrot::ForwardRouterStep(uint32_t up, uint32_t pipe, uint32_t origin, uint32_t dst, uint32_t route,
                                  ZyCmdPacket& text) {
  text.SetParam("MAINID", static_cast<unsigned>(up));
  const std::string bytes = text.PacketToString();
  if (bytes.size() + sizeof(uint16_t) + _RTSHead::kSize > 0xFFFF) {
    QX_LOG(LOG_ERROR, "EPZembrot::RouterAddPipe", "error pData is NULL \n");
    NotifyRounterAddFail(origin, pipe, dst, route);
    return false;
  }
  std::vector<char> body(sizeof(uint16_t) + bytes.size());
  std::memcpy(body.data(), &kRouterTextCode, sizeof kRouterTextCode);
  std::memcpy(body.data() + sizeof(uint16_t), bytes.data(), bytes.size());
  _RTSHead head;
  head.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
  head.SetIndex(0);
  head.SetLength(static_cast<uint16_t>(bytes.size() + sizeof(uint16_t) + _RTSHead::kSize));
  head.SetID(pipe);
  if (SendDataToEP(up, 0, head, body.data(), static_cast<uint16_t>(body.size()))) return true;
  NotifyRounterAddFail(origin, pipe, dst, route);
  return false;
}

// `id` is the path id being checked; the next hops are compared with the
// route id, as the check was made.
bool EPZembrot::ProcessBackRouter(uint32_t pipe, uint32_t route, uint32_t id) {
  TableGuard hold(m_Section);
  std::vector<uint32_t> next;
  if (!m_pipes.Tables().GetDstListFromPipeAndRouter(next, pipe, route)) return false;
  if (std::find(next.begin(), next.end(), route) != next.end()) {
    QX_LOG(LOG_WARN, "EPZembrot::ProcessBackRouter",
           "EPZembrot::ProcessBackRouter exist Back nPipeID = %d nRoutID = %d, nPreZYID = %d .......error ", pipe,
           route, id);
    m_pipes.Tables().RemoveEPFromPIPE(route, pipe, route);
  }
  return true;
}

bool EPZembrot::RouterRemPipe(ZyCmdPacket& text) {
  QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "EPZembrot::RouterRemPipe ............\n");
  const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
  const uint32_t zyid = text.GetParam("ZYID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  const uint32_t next = text.GetParam("NEXTID").GetUInt();
  const uint32_t route = text.GetParam("ROUNTID").GetUInt();
  const uint32_t self = m_nSelfZYID.load();
  if (zyid != self) {
    QX_LOG(LOG_WARN, "EPZembrot::RouterRemPipe", "error RouterRemPipe DstID = %d, EPID = %d \n", dst, self);
    return false;
  }
  if (pipe == 0) {
    QX_LOG(LOG_WARN, "EPZembrot::RouterRemPipe", "error RouterRemPipe pipe = %d\n", pipe);
    return false;
  }
  TableGuard hold(m_Section);
  PipeTables& tables = m_pipes.Tables();
  if (dst == self) {
    QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "remove Reach on MYSlef nPipeID = %d, nDstZYID = %d\n", pipe, dst);
    tables.UnbindPipe(pipe);
    tables.RemoveEPFromPIPE(0, pipe, 0);
    tables.DelPipeManger(pipe);
    QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "remove Reach on MYSlef nPipeID = %d, nDstZYID = %d Success\n", pipe,
           dst);
    return true;
  }
  QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "EPZembrot::RouterRemPipe nPipeID = %d, nRountID = %d, nNextID = %d \n",
         pipe, route, next);
  EPDoRemPipe(pipe, next);
  tables.RemoveEPFromPIPE(next, pipe, route);
  tables.DelRountNextIDFromPipeDstIDMap(pipe, dst, route, next);
  QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe",
         "remove DstZYID = %d to PIPEID = %d nRountID = %d, nNextID = %d Success \n", dst, pipe, route, next);
  return true;
}

void EPZembrot::DelDstZYIDFromPipeNoLostDataBuf(ZyCmdPacket& text) {
  if (text.GetParam("ZYID").GetUInt() != m_nSelfZYID.load()) return;
  const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  QX_LOG(LOG_INFO, "EPZembrot::DelDstZYIDFromPipeNoLostDataBuf",
         "EPZembrot::DelDstZYIDFromPipeNoLostDataBuf  nPipeID = %d, nDstZYID = %d \n", pipe, dst);
  m_pipes.Stores().DelDstZYIDFromPipeNoLostDataBuf(pipe, dst);
}

void EPZembrot::NotifyRounterAdd(uint32_t mainCmd, uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route) {
  QX_LOG(mainCmd == 20 ? LOG_INFO : LOG_WARN, "EPZembrot::NotifyRounterAdd",
         mainCmd == 20 ? "NotifyRounterAddSuccess nZYID = %d, nPipeID = %d, nDstID = %d, nRountID = %d \n"
                       : "NotifyRounterAddFail nZYID = %d, nPipeID = %d, nDstID = %d, nRountID = %d \n",
         origin, pipe, dst, route);
  ZyCmdPacket packet;
  packet.SetParam("ZYID", static_cast<unsigned>(origin));
  packet.SetParam("PIPEID", static_cast<unsigned>(pipe));
  packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
  packet.SetParam("ROUNTID", static_cast<unsigned>(route));
  packet.SetParam("MainCmd", static_cast<unsigned>(mainCmd));
  SendPacketToRouter(packet);
}

void EPZembrot::NotifyRounterAddSuccess(uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route) {
  NotifyRounterAdd(20, origin, pipe, dst, route);
}

void EPZembrot::NotifyRounterAddFail(uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route) {
  NotifyRounterAdd(21, origin, pipe, dst, route);
}

// ---------------------------------------------------------------- peers

void EPZembrot::DelConnectDstID(uint32_t dst) {
  TableGuard hold(m_Section);
  m_DstEPMap.erase(dst);
}

bool EPZembrot::RouterConnect(ZyCmdPacket& text) {
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  const uint16_t ipType = text.GetParam("IPTYPE").GetUShort();
  DelConnectDstID(dst);
  uint32_t temp = CreateTempUDPEP();
  QX_LOG(LOG_INFO, "EPZembrot::RouterConnect", "CreateTempUPDEP EPID = %d \n", temp);
  const char* ipKey = nullptr;
  const char* portKey = nullptr;
  const char* typeKey = nullptr;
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
    if (temp != 0) DelEPNodeMap(temp);
    QX_LOG(LOG_WARN, "EPZembrot::RouterConnect", "EPZembrot::RouterConnect   error \n");
    return false;
  }
  bool committed = false;
  {
    TableGuard hold(m_Section);
    const unsigned count = CappedCount(text, "LOCALCNT");
    uint16_t dataID = 0;
    bool udpAdded = false;
    for (unsigned index = 0; index < count; ++index) {
      const std::string ip = text.GetParam(Indexed(ipKey, index)).GetString();
      const uint16_t port = text.GetParam(Indexed(portKey, index)).GetUShort();
      const uint16_t type = text.GetParam(Indexed(typeKey, index)).GetUShort();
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
      m_DstIDHostListMap.Add(dst, host, DSTHOST_STATE_NEW, ++dataID, LocalUDPEPIDs(), udp ? temp : 0);
    }
    if (!udpAdded && temp != 0) {
      QX_LOG(LOG_INFO, "EPZembrot::RouterConnect",
             local ? "EPZembrot::RouterConnect B  Del TempEPID = %d \n" : "EPZembrot::RouterConnect A  Del TempEPID = %d \n",
             temp);
      DelEPNodeMap(temp);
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
      DelDstIDFromDstIDHostListMap(dst, temp);
      // Nothing will use the temporary endpoint now: it goes with its socket.
      if (temp != 0 && !m_DstIDHostListMap.UsesEPIDAnywhere(temp)) DelEPNodeMap(temp);
    }
  }
  return committed;
}

void EPZembrot::RouterNatIPTryConnect(ZyCmdPacket& text) {
  const uint32_t zyid = text.GetParam("ZYID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  QX_LOG(LOG_INFO, "EPZembrot::RouterNatIPTryConnect", "RouterNatIPTryConnect nZYID = %d nDstID = %d \n", zyid, dst);
  ZyCmdPacket packet;
  packet.SetParam("MainCmd", 28);
  packet.SetParam("ZYID", static_cast<unsigned>(zyid));
  packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
  const unsigned count = CappedCount(text, "LOCALCNT");
  TableGuard hold(m_Section);
  for (const uint32_t epid : LocalUDPEPIDs()) {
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

// ---------------------------------------------------------------- others

void EPZembrot::SendMCUInfoToSwitch(uint32_t asCode, uint32_t asType) {
  ZyCmdPacket packet;
  {
    TableGuard hold(m_Section);
    packet.SetParam("MainCmd", 18);
    packet.SetParam("AsCode", static_cast<unsigned>(asCode));
    packet.SetParam("AsType", static_cast<unsigned>(asType));
    packet.SetParam("McuNum", static_cast<unsigned>(m_UDPConList.size()));
    if (m_LocalAddrList.empty()) InitLocalAdder();
    std::vector<std::string> publicAddresses;
    for (const std::string& address : m_LocalAddrList) {
      if (!IsLanIP(address)) publicAddresses.push_back(address);
    }
    const std::vector<std::string>& anyAddresses = publicAddresses.empty() ? m_LocalAddrList : publicAddresses;
    unsigned entry = 0;
    for (const auto& connection : m_UDPConList) {
      const auto& epid = connection.first;
      const auto& host = connection.second;
      uint16_t port = host.port;
      for (const LocalPortInfo& local : m_LocalPortList) {
        if (local.EPID == epid) port = local.port;
      }
      auto add = [&](const std::string& address) {
        packet.SetParam(Indexed("McuPortN", entry), static_cast<unsigned>(port));
        packet.SetParam(Indexed("McuIpN", entry), address);
        packet.SetParam(Indexed("McuPotoN", entry), static_cast<unsigned>(host.type));
        ++entry;
      };
      if (std::strcmp(host.host, "0.0.0.0") == 0) {
        for (const std::string& address : anyAddresses) add(address);
      } else {
        add(host.host);
      }
    }
  }
  SendPacketToRouter(packet);
  FlushHostNoticesOffManagerThread();
}

void EPZembrot::ConnectMediaProxy(ZyCmdPacket& text) {
  _ZYHOSTInfo host;
  host.SetHost(text.GetParam("ServerIP").GetString());
  host.port = text.GetParam("ServerPort").GetUShort();
  host.type = ZYHOST_UDP_CENTER;
  TableGuard hold(m_Section);
  ConRemoteHostInfo(host, 0, 0);
}
