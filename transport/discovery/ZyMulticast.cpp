/*
 * Sends control messages to one multicast group and passes received ones up from its own thread.
 * Run binds the port, stores the group, joins it and starts the thread, and the sends rely on the
 * group and port it stored. Received commands are rebuilt with the sender's address; other
 * messages go up straight from the receive buffer.
 */
#include "transport/discovery/ZyMulticast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "outside/tamsel/ZyTick.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixLog.h"
#include "transport/udp/UdpReceiveLoop.h"
#include "transport/discovery/SenderText.h"

ZyMulticast::ZyMulticast(ZyMulticastMsg* upcall, uint32_t, uint32_t, uint16_t) : m_upcall(upcall) {}

ZyMulticast::~ZyMulticast() {
  // The group is left only if Run had succeeded, and before the socket is shut down. The receive
  // loop is stopped in either case.
  if (m_running.exchange(false)) {
    LeaveGroup();
  }
  StopReceiveLoop(*this, *this);
}

bool ZyMulticast::Run(_ZYHOSTInfo& group) {
  if (m_running.load()) return false;
  // Raised early, so each failing exit below has to lower it again; otherwise a later Run would be
  // refused.
  m_running.store(true);
  if (m_buffer.empty()) m_buffer.assign(kReceiveBuffer, '\0');
  EnableReuse();
  if (!Create("0.0.0.0", group.port)) {
    QX_LOG(LOG_ERROR, "ZyMulticast::Run", "UDP port %d cannot be bound", group.port);
    m_running.store(false);
    return false;
  }
  m_group = group.host;
  m_port = group.port;
  // Needs the bound socket and `m_group`, so it follows both. A failed join is only logged: Run
  // goes on and the transport can still send.
  if (!JoinGroup()) QX_LOG(LOG_INFO, "ZyMulticast::Run", "group %s not joined", m_group.c_str());
  SetTimeToLive(64);
  // The host then does not deliver its own sends back to local members; ThreadMain has no filter
  // for own messages.
  SetLoopBack(false);
  if (!StartZyThread()) {
    m_running.store(false);
    return false;
  }
  return true;
}

bool ZyMulticast::GroupRequest(int option) {
  ip_mreq request{};
  // Takes a dotted IPv4 address only, so a host name makes the request fail. Joining and leaving
  // build the same record, which lets the drop match the earlier join.
  if (::inet_pton(AF_INET, m_group.c_str(), &request.imr_multiaddr) != 1) return false;
  request.imr_interface.s_addr = htonl(INADDR_ANY);
  return SetIntOptions(IPPROTO_IP, option, &request, sizeof request) == 0;
}

bool ZyMulticast::JoinGroup() { return GroupRequest(IP_ADD_MEMBERSHIP); }
bool ZyMulticast::LeaveGroup() { return GroupRequest(IP_DROP_MEMBERSHIP); }

bool ZyMulticast::SetTimeToLive(int ttl) {
  // The system default of 1 would keep multicast datagrams on the local network.
  return SetIntOptions(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
}

bool ZyMulticast::SetLoopBack(bool on) {
  int value = on ? 1 : 0;
  return SetIntOptions(IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value) == 0;
}

int ZyMulticast::SendNetData(uint32_t, uint16_t, _RTSHead& head, char* data, uint16_t len, bool) {
  std::vector<char> message = BuildControlMessageWithHead(head, data, len);
  if (message.empty()) {
    QX_LOG(LOG_WARN, "ZyMulticast::SendNetData", "error 389282\n");
    return -1;
  }
  SendTo(m_group, m_port, message.data(), static_cast<int>(message.size()));
  // Success is 0 here, whereas ZyBroadcast::SendNetData answers the payload length.
  return 0;
}

void ZyMulticast::NotifyCmdPacket(ZyCmdPacket& cmd) {
  const std::string text = cmd.PacketToString();
  // Carries the command class, so a receiving ZyMulticast adds "Ip" to it in ThreadMain.
  std::vector<char> message = BuildControlMessage(RTS_IBCMD, 0, 0, text.data(), text.size());
  if (message.empty()) {
    QX_LOG(LOG_WARN, "ZyMulticast::NotifyCmdPacket", "error 3197382\n");
    return;
  }
  SendTo(m_group, m_port, message.data(), static_cast<int>(message.size()));
}

void ZyMulticast::ThreadMain() {
  RunReceiveLoop(*this, m_buffer, m_running, kFailedReceivePauseMs,
                 [this](char* buffer, std::size_t got, const std::string& ip, uint16_t port) {
                   const ZyPrefixInfo prefix = ClassifyPrefix(buffer, got, false);
                   if (prefix.kind != ZyPrefixKind::Control) return;
                   char* msg = buffer + DatagramPrefix::kSize;
                   _RTSHead head = _RTSHead::FromBytes(msg);
                   // Version 0 is dropped before any upcall; the log line is limited per sender,
                   // so one noisy peer does not hide the others.
                   if (head.GetVersion() == 0) {
                     QX_LOG_FROM(m_senderLines, ip, port, LOG_WARN, "ZyMulticast::ThreadMain",
                                 "message from <%s:%d> dropped: version 0", ip.c_str(), port);
                     return;
                   }
                   if (m_upcall == nullptr) return;
                   if (head.GetClass() == RTS_IBCMD) {
                     int length = 0;
                     // `message` lives only until the upcall returns, so a receiver that needs the
                     // bytes longer must copy them.
                     std::vector<char> message =
                         WithSenderIp(head, buffer + kControlPayloadAt, prefix.length - kControlPayloadAt, ip, length);
                     m_upcall->OnMULReceiveDataBuf(0, head, message.data(), length);
                   } else {
                     // Passed without a copy: `msg` lies in `m_buffer`, which the next receive
                     // fills again. The length leaves out the prefix.
                     m_upcall->OnMULReceiveDataBuf(0, head, msg, prefix.length - static_cast<int>(DatagramPrefix::kSize));
                   }
                 });
}
