/*
 * Ties one transport to one manager. RunNetEP makes and starts the transport, after which the
 * manager's calls are forwarded to it, most of them as option codes with a packet. In the other
 * direction the transport's upcalls funnel into HandUp for data and Status for state changes,
 * which pass them to the owner under a shared lock until Detach clears it. Without a transport the
 * forwarding calls do nothing or return a failure value.
 */
#include "routing/endpoint/EPNode.h"

#include <mutex>

#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "transport/QuorixLog.h"

// Only references are kept: the owner must stay valid until Detach returns or the endpoint is
// destroyed, and a factory passed in must outlive the endpoint.
EPNode::EPNode(EPNodeMessage* owner, uint32_t ownZYID, uint32_t epid, const EPTransportFactory* factory)
    : m_ownZYID(ownZYID), m_epid(epid), m_owner(owner),
      m_factory(factory != nullptr ? *factory : RealTransportFactory()) {}

// The transport's destructor stops its threads, so no upcall reaches this
// endpoint afterwards.
EPNode::~EPNode() { m_transport.reset(); }

bool EPNode::RunNetEP(_ZYHOSTInfo& host) {
  if (m_transport != nullptr) {
    QX_LOG(LOG_ERROR, "EPNode::RunNetEP", "!!!!");
    return false;
  }
  // Set before anything can fail, so GetProto reports the host's type even when no transport
  // results.
  m_type = host.type;
  const EPTransportKind kind = EPTransportKindOf(host.type);
  // Success without a transport: HasTransport stays false, and later sends and connects return -1.
  if (kind == EPTransportKind::None) return true;
  // Held in a local until Run succeeds. A transport that fails to start is destroyed on return and
  // m_transport stays null, so RunNetEP may be tried again. Upcalls that arrive during Run still
  // get through, since they need only the owner and the EPID.
  std::unique_ptr<ZyNetBase> transport = m_factory.MakeTransport(kind, *this, m_ownZYID, m_epid);
  if (transport == nullptr || !transport->Run(host)) {
    QX_LOG(LOG_ERROR, "EPNode::RunNetEP", "Run EP error!");
    return false;
  }
  m_transport = std::move(transport);
  return true;
}

int EPNode::SendNetData(uint32_t dstZYID, uint16_t level, _RTSHead& head, char* data, uint16_t length,
                        bool block) {
  if (m_transport == nullptr || data == nullptr || length == 0) return -1;
  return m_transport->SendNetData(dstZYID, level, head, data, length, block);
}

int EPNode::SendNetData(uint32_t dstZYID, uint16_t level, char* data, uint16_t length, bool block) {
  if (m_transport == nullptr || data == nullptr || length == 0) return -1;
  return m_transport->SendNetData(dstZYID, level, data, length, block);
}

int EPNode::EPConnect(_ZYHOSTInfo& host, uint32_t dstZYID) {
  return m_transport != nullptr ? m_transport->ZyConnect(host, dstZYID) : -1;
}

void EPNode::EPReConnect(uint32_t dstZYID) {
  if (m_transport != nullptr) m_transport->ZyReConnect(dstZYID);
}

void EPNode::EPDisConnect(uint32_t dstZYID) {
  if (m_transport != nullptr) m_transport->ZyDisConnect(dstZYID);
}

int EPNode::TestConnect(_ZYHOSTInfo& host, ZyCmdPacket& packet, uint32_t dstZYID) {
  return m_transport != nullptr ? m_transport->ZyTestConnect(host, packet, dstZYID) : -1;
}

// The common path of the option wrappers below. They discard its result, so their callers cannot
// tell a missing transport from an option that was refused.
int EPNode::SetOption(uint16_t code, ZyCmdPacket& packet) {
  return m_transport != nullptr ? m_transport->SetNetBaseOption(code, packet) : -1;
}

// Writes the id into the caller's packet before handing it on. True means only that there was a
// transport to give it to; the option's own result is not looked at.
bool EPNode::UpdateZYID(uint32_t id, ZyCmdPacket& packet) {
  if (m_transport == nullptr) return false;
  packet.SetParam("ZYID", static_cast<unsigned>(id));
  m_transport->SetNetBaseOption(NETOPT_UPDATE_ZYID, packet);
  return true;
}

void EPNode::SetStunSrv(ZyCmdPacket& packet) { SetOption(NETOPT_STUN_SERVER, packet); }
void EPNode::ReleaseEP(ZyCmdPacket& packet) { SetOption(NETOPT_SYS_FAIL, packet); }
void EPNode::DoTryNAT(ZyCmdPacket& packet) { SetOption(NETOPT_TRY_NAT, packet); }

// The transport answers by filling the packet. The key is spelt "Prot" and has to match the one
// the transport writes.
uint16_t EPNode::GetEPListenPort() {
  if (m_transport == nullptr) return 0;
  ZyCmdPacket packet;
  m_transport->GetNetBaseOption(NETOPT_BIND_PORT, packet);
  return packet.GetParam("Prot").GetUShort();
}

// Goes through the transport's get call, unlike DelLANInfoGroup, which uses the set call.
void EPNode::AddLANInfoGroup(ZyCmdPacket& packet) {
  if (m_transport != nullptr) m_transport->GetNetBaseOption(NETOPT_ADD_LAN_EP, packet);
}

void EPNode::DelLANInfoGroup(ZyCmdPacket& packet) { SetOption(NETOPT_REM_LAN_EP, packet); }
void EPNode::DoAddPipe(ZyCmdPacket& packet) { SetOption(NETOPT_ADD_PIPE, packet); }
void EPNode::DoRemPipe(ZyCmdPacket& packet) { SetOption(NETOPT_REM_PIPE, packet); }
void EPNode::DoLANInitMacIP(ZyCmdPacket& packet) { SetOption(NETOPT_SELF_MACIP, packet); }
void EPNode::SetSelZYID(ZyCmdPacket& packet) { SetOption(NETOPT_SELF_ZYID, packet); }
void EPNode::SetMULNetInfo(ZyCmdPacket& packet) { SetOption(NETOPT_BROADCAST_NET, packet); }

// The exclusive lock waits for upcalls already inside the owner to finish. It must therefore not
// be called from within such an upcall, nor while holding a lock the owner's handlers need, or it
// would deadlock. The transport itself runs on until the endpoint is destroyed.
void EPNode::Detach() {
  std::unique_lock<std::shared_mutex> hold(m_ownerLock);
  m_owner = nullptr;
}

void EPNode::HandUp(uint16_t level, _RTSHead& head, char* data, int length) {
  // A transport never hands up more than a frame; a length outside a frame's
  // range is a fault of the caller and is not passed on cut short.
  if (length < 0 || length > 0xFFFF) return;
  // Held across the owner's call, not just the pointer check, so the owner cannot be detached
  // halfway through. Being shared, it lets several transport threads hand up at once, and the
  // owner's handler must cope with that.
  std::shared_lock<std::shared_mutex> hold(m_ownerLock);
  if (m_owner != nullptr) m_owner->OnReceiveData(m_epid, level, head, data, static_cast<uint16_t>(length));
}

// The EPID is a parameter because the UDP upcalls report a value of their own, while the TCP ones
// pass m_epid.
void EPNode::Status(uint32_t dst, uint32_t epid, uint16_t status) {
  std::shared_lock<std::shared_mutex> hold(m_ownerLock);
  if (m_owner != nullptr) m_owner->OnUpdateEPStatus(dst, epid, status);
}

void EPNode::OnTCPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) {
  HandUp(level, head, data, length);
}
// Data that comes without a frame head is ignored; the overload with a head is the one that hands
// up.
void EPNode::OnTCPReceiveDataBuf(uint32_t, char*, uint16_t) {}

void EPNode::OnTCPConnectFail(uint32_t dstId) {
  Status(dstId, m_epid, NETSTATUS_CONNECT_FAIL);
}
void EPNode::OnTCPConnectSuccess(uint32_t dstId) {
  Status(dstId, m_epid, NETSTATUS_ACCEPTED);
}
void EPNode::OnTCPDisconnect(uint32_t dstId) {
  Status(dstId, m_epid, NETSTATUS_DISCONNECT);
}

void EPNode::OnTCPSrvReceiveBuf(uint32_t, char*, uint16_t) {}
void EPNode::OnTCPSrvReceiveBuf(uint16_t level, _RTSHead& head, char* data, uint16_t length) {
  HandUp(level, head, data, length);
}
void EPNode::UpdateTCPSrvStatus(uint32_t zyId, uint16_t status) {
  Status(zyId, m_epid, status);
}

void EPNode::OnBDReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
  HandUp(level, head, data, length);
}
void EPNode::OnMULReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
  HandUp(level, head, data, length);
}
void EPNode::OnUDPLanReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
  HandUp(level, head, data, length);
}
// The peer's 16-bit index takes the place of the destination id: index 3 reaches the owner as
// destination 3.
void EPNode::UpdateUDPLanStatus(uint16_t peerIndex, uint32_t epValue, uint16_t status) {
  Status(peerIndex, epValue, status);
}
void EPNode::OnUDPReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) {
  HandUp(level, head, data, length);
}
void EPNode::UpdateUDPStatus(uint32_t dstId, uint32_t epValue, uint16_t status) {
  Status(dstId, epValue, status);
}
void EPNode::OnUDPSrvReceiveBuf(uint16_t level, _RTSHead& head, char* data, int length) {
  HandUp(level, head, data, length);
}
void EPNode::UpdateUDPSrvStatus(uint32_t dstZYID, uint32_t epid, uint16_t status) {
  Status(dstZYID, epid, status);
}
