// The server's and router's commands to the manager, the texts the manager
// sends to the router, its switch report 18 and the server address of a
// media proxy.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quorix/NetStatus.h"
#include "transport/socket/LanAddress.h"
#include "quorix/RTSHead.h"
#include "quorix/WireBytes.h"
#include "routing/wan/LocalAddresses.h"
#include "routing/wan/EPZembrot.h"
#include "routing/wan/RouterText.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixLog.h"

namespace {

// Server packets: the head, a u16 code, and for 334 a u32 id before the text.
constexpr uint16_t kCodeOffset = _RTSHead::kSize;
constexpr uint16_t kCodeEnd = kCommandHead;
constexpr uint16_t kIdEnd = kCodeEnd + 4;
constexpr uint16_t kRegistered = 334;
constexpr uint16_t kRefused = 335;
// The router text that nodes forward to each other: one step of a pipe set-up.
constexpr uint32_t kSetUpStep = 5;
// Relayed registration payloads: u16 code, u32 id, then the text.
constexpr uint16_t kRelayedTextOffset = 6;

}  // namespace

// A peer with a stream to this node must not speak for the server or the
// router: what would change the node's id, delete its endpoints or move its
// pipes and connections is taken only from the system node's connection.
// A set-up step (MainCmd 5) is the exception: nodes forward it to each other
// along the path. On a system node the texts its nodes send are for its host,
// whoever sends them; on an ordinary node a peer has nothing to hand the host
// through this path.
void EPZembrot::DoOCommand(uint32_t epid, _RTSHead& head, char* data, uint16_t len) {
  using Kind = RefusedCommands::Kind;
  if (data == nullptr || len < kCodeEnd) {
    QX_LOG(LOG_WARN, "EPZembrot::DoOCommand", "server packet of %u bytes has no code", len);
    return;
  }
  const uint16_t code = GetU16(data + kCodeOffset);
  const bool fromSystem = FromSystemConnection(epid, head);
  if (code == kRegistered) {
    if (len < kIdEnd) {
      QX_LOG(LOG_WARN, "EPZembrot::DoOCommand", "registration of %u bytes has no id", len);
      return;
    }
    if (!fromSystem) {
      RefuseCommand(Kind::Registration, epid, head);
      return;
    }
    m_nSelfZYID = GetU32(data + kCodeEnd);
    {
      TableGuard hold(m_Section);
      m_registrationAwaited = false;
    }
    SetSelZYIDToLocalEP();
    // The code moves over the id's upper half, right before the text, where
    // the host reads it.
    PutU16(data + kIdEnd - 2, kRegistered);
    ZyCmdPacket text(data + kIdEnd, len - kIdEnd);
    InitLocalAdder();
    ReportMyLocalInfo();
    {
      TableGuard hold(m_Section);
      SetStunSrvToLocalEP(text);
    }
    NotifyHostData(head, data + 4, static_cast<uint16_t>(len - 4));
    return;
  }
  if (code == kRefused) {
    if (!fromSystem) {
      RefuseCommand(Kind::Refusal, epid, head);
      return;
    }
    m_nSelfZYID = 0;
    TableGuard hold(m_Section);
    // The server ended the session: the host hears the refusal, then the
    // loss of the server connection, as when the connection ends any other
    // way (its statuses went with the endpoints), so that it knows to
    // connect and register again.
    const bool wasConnected = EndServerSessionLocked("the server refused the registration");
    NotifyHostData(head, data, len);
    if (wasConnected) NotifyHostStatus(0, NETSTATUS_DISCONNECT);
    return;
  }
  if (code == kRouterTextCode) {
    ZyCmdPacket text(data + kCodeEnd, len - kCodeEnd);
    if (text.GetParam("MAINID").GetUInt() == m_nSelfZYID.load()) {
      const uint32_t mainCmd = text.GetParam("MainCmd").GetUInt();
      if (mainCmd != kSetUpStep && !fromSystem) {
        RefuseCommand(Kind::Order, epid, head);
        return;
      }
      DoRouterMessae(mainCmd, text);
      return;
    }
    if (!fromSystem && !IsSystemNode()) {
      RefuseCommand(Kind::OtherText, epid, head);
      return;
    }
    QX_LOG(LOG_INFO, "EPZembrot::DoOCommand", "EPZembrot::DoOCommand ZY_SRV_ROUTER %d:%.*s\n", len - kCodeEnd,
           static_cast<int>(len - kCodeEnd), data + kCodeEnd);
  } else if (!fromSystem && !IsSystemNode()) {
    RefuseCommand(Kind::OtherCode, epid, head);
    return;
  }
  NotifyHostData(head, data, len);
}

bool EPZembrot::FromSystemConnection(uint32_t epid, const _RTSHead& head) {
  // EPID 0 is no transport's: the host hands its own texts in so.
  if (epid == 0) return true;
  // A system node is its own: nobody on the wire speaks for it.
  if (IsSystemNode()) return false;
  TableGuard hold(m_Section);
  // Only a system node's id names the server; a node made with an id of its
  // own starts with that id there and knows no server's id until an accept.
  uint32_t sys = m_nSysZYID;
  if (sys >= kFirstOrdinaryNodeId) sys = 0;
  // The server's accept maps its id to its connection and its connect
  // status maps 0 there (when UDP and TCP candidates race, each may come
  // from another endpoint); a take-over maps both to the new system node's.
  // One UDP endpoint carries the server's session beside peers' sessions,
  // and its transport writes each session's id into the head, so the id
  // must match too. A server whose id is not known (a TCP tunnel exchanges
  // none) has its endpoint to itself.
  const auto mapsHere = [&](uint32_t id) {
    const auto found = m_DstEPMap.find(id);
    return found != m_DstEPMap.end() && found->second == epid;
  };
  if (!mapsHere(sys) && !mapsHere(0)) return false;
  return sys == 0 || head.GetID() == sys;
}

void EPZembrot::RefuseCommand(RefusedCommands::Kind kind, uint32_t epid, const _RTSHead& head) {
  bool first = false;
  {
    TableGuard hold(m_Section);
    first = m_refusedCommands.Add(kind);
  }
  if (first) {
    QX_LOG(LOG_WARN, "EPZembrot::DoOCommand",
           "%s from %u on endpoint %u refused: not the system node's connection (further ones are only counted)",
           RefusedCommands::Name(kind), head.GetID(), epid);
  }
}

void EPZembrot::DoRouterMessae(uint32_t mainCmd, ZyCmdPacket& text) {
  switch (mainCmd) {
    case 5:
      m_pipeOrders.RouterAddPipe(text);
      break;
    case 6:
      m_pipeOrders.RouterRemPipe(text);
      break;
    case 7: {
      const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
      QX_LOG(LOG_INFO, "EPZembrot::RunPIPE", "EPZembrot::RunPIPE nPipeID = %u", pipe);
      NotifyHostStatus(pipe, 13);
      break;
    }
    case 8: {
      // The router removes a pipe at its origin route by route, one 8 each:
      // the host hears 14 once, from the 8 that leaves nothing of the pipe.
      const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
      const auto held = [&] {
        TableGuard hold(m_Section);
        PipeTables& tables = m_pipes.Tables();
        return tables.HasAnyRoute(pipe) || tables.IsBind(pipe) || tables.FindPipeManger(pipe) != nullptr;
      };
      const bool before = held();
      if (m_pipeOrders.RouterRemPipe(text) && before && !held()) EndPipe(pipe, true);
      break;
    }
    case 9:
      if (!m_connector.RouterConnect(text)) NotifyRouterConFail(text.GetParam("DSTZYID").GetUInt());
      break;
    case 10:
      RouterDisConnect(text);
      break;
    case 28:
      m_connector.RouterNatIPTryConnect(text);
      break;
    case 31:
      m_pipeOrders.DelDstZYIDFromPipeNoLostDataBuf(text);
      break;
    case 33: {
      const uint32_t route = text.GetParam("ROUNTID").GetUInt();
      const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
      QX_LOG(LOG_INFO, "EPZembrot::SetPipeRunRountID", "EPZembrot::SetPipeRunRountID nPipeID = %d, nRountID = %d \n",
             pipe, route);
      m_pipes.SetPipeRunRountID(pipe, route);
      break;
    }
    default:
      QX_LOG(LOG_INFO, "EPZembrot::DoRouterMessae", "MainCmd %u ignored", mainCmd);
      break;
  }
}

void EPZembrot::RouterDisConnect(ZyCmdPacket& text) {
  if (text.GetParam("ZYID").GetUInt() != m_nSelfZYID.load()) return;
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  TableGuard hold(m_Section);
  const uint32_t epid = GetEPIDFromDstID(dst);
  if (epid == 0) return;
  m_endpoints.WithEPNode(epid, [dst](EPNode& node) { node.EPDisConnect(dst); });
  m_DstEPMap.erase(dst);
  // No status follows a disconnect asked for: a temporary endpoint made for
  // this peer goes now unless it is local or serves another destination.
  if (IsLocalEP(epid) || m_connector.Candidates().UsesEPIDAnywhere(epid)) return;
  for (const auto& entry : m_DstEPMap) {
    if (entry.second == epid) return;
  }
  DelEPNodeMap(epid);
}

void EPZembrot::DoIBCmd(const _RTSHead&, const char* payload, uint16_t len) {
  if (payload == nullptr || len < 2 || GetU16(payload) != kRouterTextCode) return;
  const ZyCmdPacket text(payload + 2, len - 2);
  if (text.GetParam("ZYID").GetUInt() != m_nSelfZYID.load()) return;
  const uint32_t sibling = text.GetParam("DSTZYID").GetUInt();
  {
    TableGuard hold(m_Section);
    if (std::find(m_SibNodeIDList.begin(), m_SibNodeIDList.end(), sibling) == m_SibNodeIDList.end()) {
      m_SibNodeIDList.push_back(sibling);
    }
  }
  SendDataToRouter(std::string(payload + 2, len - 2));
}

void EPZembrot::DoZYOKCommand(uint32_t epid, _RTSHead& head, const char* payload, uint16_t len) {
  const uint32_t self = m_nSelfZYID.load();
  const uint32_t peer = head.GetID();
  QX_LOG(LOG_INFO, "EPZembrot::DoZYOKCommand", "EPZembrot::DoZYOKCommand m_nSelfZYID = %d, zyid = %d, nEPID = %d\n",
         self, peer, epid);
  if (peer < kFirstOrdinaryNodeId) {
    // Until a system node is known an accept under a system node's id is
    // taken for its, but only while the server connection is being made or
    // on its endpoint: an ordinary node's (a peer dialled by id before the
    // server answered) never is, nor a peer's that answers as a system node
    // once the server connection is up. The server's accept is no link to
    // tell the router of, nor is a peer's under a system node's id.
    TableGuard hold(m_Section);
    const auto server = m_SYSRouterMap.find(0);
    const bool onServerConnection = !m_bSysConnected || (server != m_SYSRouterMap.end() && server->second == epid);
    if (m_nSysZYID == 0 && onServerConnection) {
      m_nSysZYID = peer;
      m_DstEPMap[peer] = epid;
    } else if (!onServerConnection && peer != 0) {
      QX_LOG(LOG_WARN, "EPZembrot::DoZYOKCommand",
             "a peer on endpoint %u accepted as the system node %u: not taken, not reported", epid, peer);
    }
    return;
  }
  if (self == 0) return;
  ZyCmdPacket text(payload != nullptr ? payload : "", payload != nullptr ? len : 0);
  text.SetParam("ZYID", static_cast<unsigned>(self));
  text.SetParam("EPID", static_cast<unsigned>(epid));
  text.SetParam("DSTZYID", static_cast<unsigned>(peer));
  text.SetParam("HPOTO", 14);
  text.SetParam("MainCmd", 11);
  const std::string ip = text.GetParam("Ip").GetString();
  const bool lan = IsLanIP(ip);
  QX_LOG(LOG_INFO, "EPZembrot::DoZYOKCommand", lan ? "%s is Local IP .......\n" : "%s is NAT IP ........\n", ip.c_str());
  text.SetParam("ConLan", lan ? 1 : 0);
  QX_LOG(LOG_INFO, "EPZembrot::DoZYOKCommand", "i am connect success %d \n", peer);
  SendPacketToRouter(text);
}

void EPZembrot::DoRspStun(uint32_t epid, const char* payload, uint32_t len) {
  const uint32_t self = m_nSelfZYID.load();
  if (payload == nullptr || len == 0 || self == 0) return;
  ZyCmdPacket text(payload, len);
  text.SetParam("ZYID", static_cast<unsigned>(self));
  text.SetParam("EPID", static_cast<unsigned>(epid));
  text.SetParam("HPOTO", 14);
  text.SetParam("MainCmd", 15);
  SendPacketToRouter(text);
}

void EPZembrot::SetSelZYIDToLocalEP() {
  TableGuard hold(m_Section);
  const uint32_t self = m_nSelfZYID.load();
  for (const auto& entry : m_UDPConList) {
    m_endpoints.WithEPNode(entry.first, [&](EPNode& node) {
      QX_LOG(LOG_INFO, "EPZembrot::SetSelZYIDToLocalEP", "EPZembrot::SetSelZYIDToLocalEP nEPID = %d, nZYID = %d \n",
             entry.first, self);
      ZyCmdPacket packet;
      packet.SetParam("ZYID", static_cast<unsigned>(self));
      node.SetSelZYID(packet);
    });
  }
}

void EPZembrot::SetStunSrvToLocalEP(ZyCmdPacket& text) {
  TableGuard hold(m_Section);
  const std::string ip = text.GetParam("ServerIP").GetString();
  const uint16_t port = text.GetParam("ServerPort").GetUShort();
  if (ip.empty() || port == 0) {
    text.SetParam("ServerIP", m_connector.SrvIP());
    text.SetParam("ServerPort", static_cast<unsigned>(m_connector.SrvPort()));
  }
  QX_LOG(LOG_INFO, "EPZembrot::SetStunSrvToLocalEP", "EPZembrot::SetStunSrvToLocalEP strIP = %s, nPort = %d \n",
         ip.c_str(), port);
  for (const auto& entry : m_UDPConList) {
    m_endpoints.WithEPNode(entry.first, [&](EPNode& node) {
      QX_LOG(LOG_INFO, "EPZembrot::SetStunSrvToLocalEP", "EPZembrot::SetStunSrvToLocalEP nEPID = %d\n", entry.first);
      node.SetStunSrv(text);
    });
  }
}

void EPZembrot::SetLocalAddressSource(std::function<std::vector<std::string>()> source) {
  TableGuard hold(m_Section);
  m_localAddressSource = std::move(source);
}

int EPZembrot::InitLocalAdder() {
  TableGuard hold(m_Section);
  m_LocalAddrList = m_localAddressSource ? m_localAddressSource() : InterfaceIPv4Addresses();
  return 0;
}

void EPZembrot::ReportMyLocalInfo() {
  ZyCmdPacket packet;
  {
    TableGuard hold(m_Section);
    unsigned count = 0;
    if (!m_LocalPortList.empty()) {
      const LocalPortInfo& first = m_LocalPortList.front();
      for (const std::string& address : m_LocalAddrList) {
        const std::string index = std::to_string(count++);
        packet.SetParam("LOCALIP_" + index, address);
        packet.SetParam("LANIP_" + index, IsLanIP(address) ? 1 : 0);
        packet.SetParam("LOCALPORT_" + index, static_cast<unsigned>(first.port));
        packet.SetParam("LOCALPOTO_" + index, static_cast<unsigned>(first.type));
        packet.SetParam("EPID_" + index, static_cast<unsigned>(first.EPID));
      }
    }
    packet.SetParam("ZYID", static_cast<unsigned>(m_nSelfZYID.load()));
    packet.SetParam("MainCmd", 16);
    packet.SetParam("LOCALCNT", count);
  }
  SendPacketToRouter(packet);
}

void EPZembrot::DowitchSYSSuccess(uint32_t sw, uint32_t node, _RTSHead& head, char* data, uint16_t len) {
  if (data == nullptr || len < kRelayedTextOffset) return;
  const uint32_t self = m_nSelfZYID.load();
  if (self == sw) {
    ZyCmdPacket text(data + kRelayedTextOffset, len - kRelayedTextOffset);
    const uint32_t epid = text.GetParam("EPID").GetUInt();
    std::shared_ptr<EPNode> endpoint;
    {
      TableGuard hold(m_Section);
      m_SYSRouterMap[node] = epid;
      m_DstEPMap[node] = epid;
      endpoint = m_endpoints.Find(epid);
      if (endpoint != nullptr) endpoint->UpdateZYID(node, text);
    }
    // The send may wait in the transport: no lock is held for it.
    if (endpoint != nullptr) endpoint->SendNetData(node, 0, head, data, len, m_bSendFlag);
    return;
  }
  if (self != 0) {
    std::shared_ptr<EPNode> endpoint;
    {
      TableGuard hold(m_Section);
      const auto toward = m_SYSRouterMap.find(sw);
      if (toward == m_SYSRouterMap.end()) return;
      m_SYSRouterMap[node] = toward->second;
      endpoint = m_endpoints.Find(toward->second);
    }
    if (endpoint != nullptr) endpoint->SendNetData(sw, 0, head, data, len, m_bSendFlag);
    return;
  }
  m_nSelfZYID = node;
  SetSelZYIDToLocalEP();
  NotifyHostRelayedResult(head, kRegistered, data, len);
}

void EPZembrot::DowitchSYSFail(uint32_t sw, uint32_t node, _RTSHead& head, char* data, uint16_t len) {
  if (data == nullptr || len < kRelayedTextOffset) return;
  const uint32_t self = m_nSelfZYID.load();
  if (self == sw) {
    ZyCmdPacket text(data + kRelayedTextOffset, len - kRelayedTextOffset);
    TableGuard hold(m_Section);
    uint32_t epid = 0;
    if (node != 0) {
      const auto found = m_SYSRouterMap.find(node);
      if (found != m_SYSRouterMap.end()) epid = found->second;
      m_SYSRouterMap.erase(node);
      m_DstEPMap.erase(node);
      text.SetParam("ZYID", static_cast<unsigned>(node));
    } else {
      epid = text.GetParam("EPID").GetUInt();
    }
    m_endpoints.WithEPNode(epid, [&](EPNode& endpoint) { endpoint.ReleaseEP(text); });
    return;
  }
  if (self != 0) return;
  NotifyHostRelayedResult(head, kRefused, data, len);
}

// The relayed payload has no head, so the code written over the id's upper
// half would stand at offset 0; the host reads a server packet's code at
// offset 9 (as DoOCommand hands it 334), so it gets 9 bytes of room, the code
// and the text.
void EPZembrot::NotifyHostRelayedResult(const _RTSHead& head, uint16_t code, const char* data, uint16_t len) {
  std::vector<char> message(_RTSHead::kSize + sizeof(uint16_t) + (len - kRelayedTextOffset));
  PutU16(message.data() + _RTSHead::kSize, code);
  std::memcpy(message.data() + _RTSHead::kSize + sizeof(uint16_t), data + kRelayedTextOffset,
              len - kRelayedTextOffset);
  NotifyHostData(head, message.data(), static_cast<uint16_t>(message.size()));
}

void EPZembrot::SendDataToRouter(const std::string& text) {
  const std::size_t bodySize = sizeof(uint16_t) + text.size();
  if (bodySize + _RTSHead::kSize > 0xFFFF) {
    QX_LOG(LOG_ERROR, "EPZembrot::SendDataToRouter", "router text of %zu bytes too long", text.size());
    return;
  }
  const uint32_t self = m_nSelfZYID.load();
  if (self >= kFirstOrdinaryNodeId) {
    std::vector<char> body(bodySize);
    body[0] = static_cast<char>(kRouterTextCode & 0xFF);
    body[1] = static_cast<char>(kRouterTextCode >> 8);
    std::memcpy(body.data() + 2, text.data(), text.size());
    _ZYPacketInfo info;
    info.type = RTS_OCMD;
    info.level = 0;
    info.id = 0;
    info.sendLevel = 0;
    WriteToRouter(info, body.data(), static_cast<uint16_t>(body.size()));
    return;
  }
  // Without an id of its own (or as a system node) the host is the router.
  _RTSHead head;
  head.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
  head.SetIndex(0);
  head.SetLength(_RTSHead::kSize);
  head.SetID(self);
  std::vector<char> data(_RTSHead::kSize + bodySize);
  data[_RTSHead::kSize] = static_cast<char>(kRouterTextCode & 0xFF);
  data[_RTSHead::kSize + 1] = static_cast<char>(kRouterTextCode >> 8);
  std::memcpy(data.data() + kCommandHead, text.data(), text.size());
  NotifyHostData(head, data.data(), static_cast<uint16_t>(data.size()));
}

void EPZembrot::NotifyRouterPeer(uint32_t mainCmd, uint32_t dst) {
  ZyCmdPacket packet;
  packet.SetParam("MainCmd", static_cast<unsigned>(mainCmd));
  packet.SetParam("ZYID", static_cast<unsigned>(m_nSelfZYID.load()));
  packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
  SendDataToRouter(packet.PacketToString());
}

void EPZembrot::NotifyRouterConFail(uint32_t dst) { NotifyRouterPeer(12, dst); }
void EPZembrot::NotifyRouterConDisConnect(uint32_t dst) { NotifyRouterPeer(10, dst); }
void EPZembrot::NotifyRouterSysConChange(uint32_t sys) { NotifyRouterPeer(34, sys); }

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
}

void EPZembrot::ConnectMediaProxy(ZyCmdPacket& text) {
  _ZYHOSTInfo host;
  host.SetHost(text.GetParam("ServerIP").GetString());
  host.port = text.GetParam("ServerPort").GetUShort();
  host.type = ZYHOST_UDP_CENTER;
  TableGuard hold(m_Section);
  m_connector.ConRemoteHostInfo(host, 0, 0);
}
