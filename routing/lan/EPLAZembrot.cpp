#include "routing/lan/EPLAZembrot.h"

#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "transport/QuorixSettings.h"
#include "quorix/RTSHead.h"
#include "routing/lan/LanAnnouncement.h"
#include "routing/lan/LanIdentity.h"
#include "transport/QuorixLog.h"

namespace {

// "MSGTYPE" of a queued item: an endpoint's status, or a message it received.
constexpr int kStatusMsgType = 1;
constexpr int kDataMsgType = 2;

// The id map's ids run 1..2000; a free one is looked for among this many.
constexpr uint32_t kLastMapId = 2000;
constexpr int kMapIdTries = 100;

// A number of the manager's own generator for the MacIP, so that two managers
// made in the same millisecond still differ.
unsigned IdentityNumber() {
  std::random_device seed;
  std::mt19937 generator(seed());
  return std::uniform_int_distribution<unsigned>(0, 0x7FFFFFFF)(generator);
}

std::unique_ptr<EPNodeMSG> QueuedItem(const ZyCmdPacket& head, const char* body, uint16_t size) {
  const std::string text = head.PacketToString();
  return std::make_unique<EPNodeMSG>(text.c_str(), body, size);
}

}  // namespace

EPLAZembrot::EPLAZembrot(EPLAZembrotMessage* host, bool block) : m_host(host), m_block(block), m_dispatch(host) {
  // The dispatcher runs before the endpoints, which hand it data at once.
  if (!m_dispatch.StartLANDispatch()) QX_LOG(LOG_ERROR, "EPLAZembrot::EPLAZembrot", "no LAN dispatch thread");
  InitLANNode();
  m_ownMacIP = MacIPText(FirstHardwareAddress(), IdentityNumber());
  if (m_lanEP != nullptr) {
    ZyCmdPacket identity;
    identity.SetParam("MacIP", m_ownMacIP);
    m_lanEP->DoLANInitMacIP(identity);
  }
  // The manager thread starts last, so that it never sees an endpoint or the
  // identity half made; what the endpoints queued before waits for it.
  if (!StartZyThread()) QX_LOG(LOG_ERROR, "EPLAZembrot::EPLAZembrot", "no LAN manager thread");
}

EPLAZembrot::~EPLAZembrot() {
  m_running.store(false);
  m_dispatch.StopLANDispatch();
  m_wake.SetZyEvent();
  WaitForZyThread();
  // The transports stop their threads here; upcalls arriving meanwhile find
  // the queue and the dispatcher still alive, and drop their data.
  m_broadcastEP.reset();
  m_lanEP.reset();
  m_queue.ClearPool();
  // m_dispatch's destructor joins its thread.
}

void EPLAZembrot::InitLANNode() {
  const ZyDiscoverySettings discovery = GetQuorixSettings().discovery;
  if (m_broadcastEP == nullptr) {
    auto endpoint = std::make_unique<EPNode>(this, 0, kBroadcastEPID);
    _ZYHOSTInfo record;
    record.SetHost(discovery.limitedBroadcast);
    record.port = discovery.broadcastPort;
    record.type = ZYHOST_BROADCAST;
    if (!endpoint->RunNetEP(record)) {
      QX_LOG(LOG_ERROR, "EPLAZembrot::InitLANNode", "MulCast Run Fail!!!");
      return;
    }
    m_broadcastEP = std::move(endpoint);
    InitNetInfo();
  }
  if (m_lanEP == nullptr) {
    auto endpoint = std::make_unique<EPNode>(this, kLanEPID, kLanEPID);
    _ZYHOSTInfo record;
    record.SetHost("0.0.0.0");
    record.port = 0;
    record.type = ZYHOST_UDP_LAN;
    if (!endpoint->RunNetEP(record)) {
      QX_LOG(LOG_ERROR, "EPLAZembrot::InitLANNode", "Lan Run Fail!!!");
      return;
    }
    m_lanEP = std::move(endpoint);
    m_ownLANPort = m_lanEP->GetEPListenPort();
  }
}

void EPLAZembrot::InitNetInfo() {
  if (m_broadcastEP == nullptr) {
    QX_LOG(LOG_WARN, "EPLAZembrot::InitNetInfo", "m_pMULEPNode = NULL error \n ");
    return;
  }
  for (const BroadcastTarget& target : DirectedBroadcastTargets()) {
    ZyCmdPacket net;
    net.SetParam("Ip", target.ip);
    net.SetParam("netmask", target.netmask);
    net.SetParam("GetWay", target.gateway);
    m_broadcastEP->SetMULNetInfo(net);
  }
}

// ---- upcalls (transport threads) ---------------------------------------------------

void EPLAZembrot::OnUpdateEPStatus(uint32_t peer, uint32_t endpoint, uint16_t status) {
  ZyCmdPacket head;
  head.SetParam("MSGTYPE", kStatusMsgType);
  head.SetParam("DSTZYID", peer);
  head.SetParam("EPID", endpoint);
  head.SetParam("Status", static_cast<unsigned>(status));
  m_queue.PushFrontEPMSG(QueuedItem(head, nullptr, 0));
  m_wake.SetZyEvent();
}

void EPLAZembrot::OnReceiveData(uint32_t endpoint, uint16_t source, _RTSHead& head, char* msg, uint16_t len) {
  if (!m_running.load()) {
    QX_LOG(LOG_INFO, "EPLAZembrot::OnReceiveData", "!!!");
    return;
  }
  const uint8_t msgClass = head.GetClass();
  if (msgClass == RTS_MEDIA || msgClass == RTS_DATA) {
    if (m_host != nullptr) m_dispatch.ReceiveLANData(endpoint, source, head, msg, len);
    return;
  }
  ZyCmdPacket item;
  item.SetParam("MSGTYPE", kDataMsgType);
  item.SetParam("MainCmd", static_cast<unsigned>(msgClass));
  item.SetParam("ZYID", head.GetID());
  item.SetParam("LEVEL", static_cast<unsigned>(source));
  item.SetParam("EPID", endpoint);
  if (msgClass == RTS_OCMD) {
    m_queue.PushFrontEPMSG(QueuedItem(item, msg, len));
  } else {
    m_queue.PushEPMSG(QueuedItem(item, msg, len));
  }
  m_wake.SetZyEvent();
}

// ---- the manager thread ----------------------------------------------------------

void EPLAZembrot::ThreadMain() {
  while (m_running.load()) {
    std::unique_ptr<EPNodeMSG> item = m_queue.PopEPMSG();
    if (item == nullptr) {
      m_wake.WaitZyEvent(0);
      continue;
    }
    HandleItem(*item);
  }
}

void EPLAZembrot::HandleItem(const EPNodeMSG& item) {
  const char* text = item.GetEPNodeMSGHead();
  const ZyCmdPacket head(text, std::strlen(text));
  if (head.GetParam("MSGTYPE").GetInt() == kStatusMsgType) {
    if (m_host != nullptr) {
      m_host->OnUpdateLANPipeStatus(head.GetParam("DSTZYID").GetUShort(), head.GetParam("Status").GetUShort());
    }
    return;
  }
  const uint8_t msgClass = static_cast<uint8_t>(head.GetParam("MainCmd").GetUInt());
  _RTSHead rebuilt;
  rebuilt.SetKind(msgClass, RTS_LEVEL_NORMAL, kRTSProtocolVersion);
  rebuilt.SetIndex(0);
  rebuilt.SetLength(static_cast<uint16_t>(_RTSHead::kSize));
  rebuilt.SetID(head.GetParam("ZYID").GetUInt());
  const uint16_t source = head.GetParam("LEVEL").GetUShort();
  const char* body = item.GetEPNodeMSGBody();
  const uint16_t size = item.GetEPNodeMSGBodySize();
  if (msgClass == RTS_OCMD) {
    if (m_host == nullptr) return;
    // The host gets a buffer it may write into.
    std::vector<char> message(body, body + size);
    m_host->OnReceiveLANPipeData(source, rebuilt, message.data(), size);
  } else if (msgClass == RTS_SRVCMD) {
    DoLANCmd(head.GetParam("EPID").GetUInt(), source, rebuilt, body, size);
  }
}

// A received announcement: a peer that is there ("status" not 0) is added to
// the LAN transport or refreshed, one that leaves (0) is removed; either way
// the host hears of it with the peer's LAN id.
void EPLAZembrot::DoLANCmd(uint32_t, uint16_t, _RTSHead& head, const char* msg, uint16_t len) {
  if (msg == nullptr || len < _RTSHead::kSize + 1) return;
  std::optional<ZyCmdPacket> parsed = ParseAnnouncement(msg, len);
  if (!parsed || IsIgnoredAnnouncement(*parsed, m_ownMacIP)) return;
  ZyCmdPacket& packet = *parsed;
  // A peer is known by the address its announcement came from: an id in the
  // text names no peer, and only the transport's answer is handed up.
  packet.RemoveParam("ZYID");
  {
    std::lock_guard<std::mutex> hold(m_announceLock);
    if (m_lanEP == nullptr) return;
    if (packet.GetParam("status").GetInt() != 0) {
      m_lanEP->AddLANInfoGroup(packet);
    } else {
      m_lanEP->DelLANInfoGroup(packet);
    }
  }
  const uint16_t lanId = packet.GetParam("ZYID").GetUShort();
  if (lanId == 0 || m_host == nullptr) return;
  std::string text = packet.PacketToString();
  QX_LOG(LOG_TRACE, "EPLAZembrot::DoLANCmd", "DoLANCmd strIP = %s, port = %d \n %s \n",
         packet.GetParam("Ip").GetString().c_str(), packet.GetParam("Prot").GetUShort(), text.c_str());
  if (text.size() > 0xFFFF) return;
  m_host->OnReceiveLANPipeData(lanId, head, text.data(), static_cast<uint16_t>(text.size()));
}

// ---- operations (host threads) ---------------------------------------------------

uint16_t EPLAZembrot::JoinLAN(const char* ip, uint16_t port) {
  if (m_lanEP == nullptr || ip == nullptr) return 0;
  ZyCmdPacket peer;
  peer.SetParam("Ip", ip);
  peer.SetParam("Prot", static_cast<unsigned>(port));
  m_lanEP->AddLANInfoGroup(peer);
  return peer.GetParam("ZYID").GetUShort();
}

void EPLAZembrot::LeaveLAN(uint16_t id) {
  if (m_lanEP == nullptr) return;
  ZyCmdPacket peer;
  peer.SetParam("ZYID", static_cast<unsigned>(id));
  m_lanEP->DelLANInfoGroup(peer);
}

int EPLAZembrot::LANConRemoteHostInfo(uint16_t id) {
  if (m_lanEP == nullptr) return -1;
  _ZYHOSTInfo none;
  none.type = ZYHOST_UDP_CENTER;
  return m_lanEP->EPConnect(none, id);
}

int EPLAZembrot::WritePipeData(uint16_t id, const _ZYPacketInfo& info, char* data, uint16_t len, bool) {
  if (!m_running.load()) {
    QX_LOG_LIMITED(m_refusedWrites, id, LOG_WARN, "EPLAZembrot::WritePipeData",
                   "WritePipeData!!! to LAN peer %u: the LAN manager is stopping", id);
    return -1;
  }
  // The head's length field counts the head.
  if (len > 0xFFFF - _RTSHead::kSize) return -1;
  _RTSHead head;
  head.kind = static_cast<uint8_t>((info.type << 4) | (((info.level << 2) | kRTSProtocolVersion) & 0x0F));
  head.SetIndex(0);
  head.SetLength(static_cast<uint16_t>(len + _RTSHead::kSize));
  head.SetID(info.id);
  EPNode* endpoint = id == 0 ? m_broadcastEP.get() : m_lanEP.get();
  if (endpoint == nullptr) return -1;
  return endpoint->SendNetData(id, info.sendLevel, head, data, len, m_block);
}

void EPLAZembrot::ReFlash(const char* text, uint16_t) {
  // What is queued stays: statuses, data, and peers' announcements that
  // arrived a moment before this one leaves (two nodes announcing together
  // would otherwise miss each other).
  std::optional<std::string> announcement = EncodeAnnouncement(text, m_ownLANPort, m_ownMacIP);
  if (!announcement) return;
  _ZYPacketInfo info;
  info.level = RTS_LEVEL_NORMAL;
  info.id = 0;
  info.type = RTS_SRVCMD;
  info.sendLevel = 0;
  WritePipeData(0, info, announcement->data(), static_cast<uint16_t>(announcement->size()), m_block);
}

int EPLAZembrot::GetLANEPNodeInfo(uint16_t, char*, short) { return 0; }

int EPLAZembrot::NewEPLANode(_ZYHOSTInfo&) { return 0; }

bool EPLAZembrot::AddDstIDToLANInfo(const std::string& ip, uint16_t port) {
  std::lock_guard<std::mutex> hold(m_announceLock);
  for (int tries = 0; tries < kMapIdTries; ++tries) {
    uint32_t id = m_lastMapId + 1;
    if (id > kLastMapId) id = 1;
    m_lastMapId = id;
    if (m_idMap.emplace(id, std::make_pair(ip, port)).second) return true;
  }
  return false;
}

bool EPLAZembrot::FindIPAndPortFromLANInfo(const std::string& ip, uint16_t port) {
  std::lock_guard<std::mutex> hold(m_announceLock);
  for (const auto& [id, address] : m_idMap) {
    if (address.first == ip && address.second == port) return true;
  }
  return false;
}
