/*
 * Sends discovery messages to a small table of broadcast targets and sorts what arrives on the
 * broadcast port. Run must come first: it reads the ports and addresses from the settings, binds
 * the socket, resets the target table and starts the receive thread. That thread gives each
 * datagram to HandleDatagram, which passes RTS_SRVCMD messages up with the sender's address and
 * leaves the rest to DoSelfMsg. Commands go on to DoIBCMD, which answers a search and rewrites the
 * ids before the upcall. Upcalls therefore run on the receive thread.
 */
#include "transport/discovery/ZyBroadcast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "outside/tamsel/ZyTick.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixSettings.h"
#include "transport/QuorixLog.h"
#include "transport/udp/UdpReceiveLoop.h"
#include "transport/discovery/SenderText.h"

ZyBroadcast::ZyBroadcast(ZyBroadcastMsg* upcall, uint32_t ownId, uint32_t)
    : m_upcall(upcall), m_ownId(ownId) {
  EnableReuse();
}

ZyBroadcast::~ZyBroadcast() {
  // Cleared before the loop is stopped, so that the receive thread finds it false when it wakes.
  // The object is both the thread and the socket, hence the two arguments.
  m_running.store(false);
  StopReceiveLoop(*this, *this);
}

bool ZyBroadcast::Run(_ZYHOSTInfo&) {
  if (m_running.load()) return false;
  if (m_buffer.empty()) m_buffer.assign(kReceiveBuffer, '\0');
  // The host record is ignored; the ports and addresses come from the settings alone.
  const ZyDiscoverySettings settings = GetQuorixSettings().discovery;
  m_broadcastPort = settings.broadcastPort;
  m_announcePort = settings.announcePort;
  m_localAnnounce = settings.localAnnounce;
  EnableBroadcast();
  if (!Create("0.0.0.0", m_broadcastPort)) {
    QX_LOG(LOG_ERROR, "ZyBroadcast::Run", "UDP port %d cannot be bound: no LAN discovery", m_broadcastPort);
    return false;
  }
  EnableReuse();
  {
    std::lock_guard<std::mutex> hold(m_targetLock);
    // Replaces the whole table, so networks given through SetNetBaseOption before Run are lost and
    // must be set after it.
    m_targets.assign(1, settings.limitedBroadcast);
  }
  // Raised before the thread starts, because the receive loop runs on this flag, and lowered again
  // on failure so that Run can be tried once more.
  m_running.store(true);
  if (!StartZyThread()) {
    m_running.store(false);
    return false;
  }
  return true;
}

int ZyBroadcast::SetNetBaseOption(uint16_t code, ZyCmdPacket& args) {
  // The answer is 0 in every case, so the caller cannot tell from it whether a target was added.
  if (code != NETOPT_BROADCAST_NET) {
    QX_LOG(LOG_WARN, "ZyBroadcast::SetNetBaseOption", "SetNetBaseOption error.cmd = %d", code);
    return 0;
  }
  const std::string ip = args.GetParam("Ip").GetString();
  const std::string mask = args.GetParam("netmask").GetString();
  if (ip.empty() || mask.empty()) return 0;
  in_addr address{};
  in_addr netmask{};
  if (::inet_pton(AF_INET, ip.c_str(), &address) != 1 || ::inet_pton(AF_INET, mask.c_str(), &netmask) != 1) {
    QX_LOG(LOG_INFO, "ZyBroadcast::SetNetBaseOption", "no broadcast target from <%s/%s>", ip.c_str(), mask.c_str());
    return 0;
  }
  in_addr target{};
  target.s_addr = address.s_addr | ~netmask.s_addr;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &target, text, sizeof text);
  std::lock_guard<std::mutex> hold(m_targetLock);
  // One place is taken by the limited broadcast, which leaves three; further networks are dropped
  // without a log line. Duplicates are not looked for, so a network given twice takes two places.
  if (m_targets.size() < kMaxTargets) m_targets.emplace_back(text);
  return 0;
}

std::vector<std::string> ZyBroadcast::GetTargets() {
  std::lock_guard<std::mutex> hold(m_targetLock);
  return m_targets;
}

void ZyBroadcast::SendToTargets(const std::vector<char>& message) {
  // Works on a copy of the table, so the lock is not held while sending. With four targets, one
  // message becomes eight datagrams.
  const std::vector<std::string> targets = GetTargets();
  std::vector<char> bytes = message;
  for (const std::string& target : targets) {
    SendTo(target, m_announcePort, bytes.data(), static_cast<int>(bytes.size()));
    SendTo(target, m_broadcastPort, bytes.data(), static_cast<int>(bytes.size()));
  }
}

int ZyBroadcast::SendNetData(uint32_t, uint16_t, _RTSHead& head, char* data, uint16_t len, bool) {
  const std::vector<char> message = BuildControlMessageWithHead(head, data, len);
  if (message.empty()) {
    QX_LOG_LIMITED(m_refusedSends, 0, LOG_WARN, "ZyBroadcast::SendNetData",
                   "error 389282: a message of %u bytes does not fit a control message", len);
    return -1;
  }
  SendToTargets(message);
  // Counts the payload without the head and says that the message was built, not that any datagram
  // arrived.
  return len;
}

void ZyBroadcast::SendCmdPacket(const std::string& ip, uint32_t, ZyCmdPacket& cmd) {
  // The ports and `m_localAnnounce` used below are filled in by Run. An empty message means that
  // the command could not be built.
  std::vector<char> message = BuildCommandMessage(RTS_IBCMD, ZYCMD_ROUTER_TEXT, 0, m_ownId, cmd.PacketToString());
  if (message.empty()) {
    QX_LOG(LOG_WARN, "ZyBroadcast::SendCmdPacket", "error 319382\n");
    return;
  }
  const int n = static_cast<int>(message.size());
  SendTo(ip, m_announcePort, message.data(), n);
  SendTo(ip, m_broadcastPort, message.data(), n);
  SendTo(m_localAnnounce, m_announcePort, message.data(), n);
}

void ZyBroadcast::SearchZYEP() { SendToLimitedBroadcast(kSearch); }

void ZyBroadcast::ExitZYEP() { SendToLimitedBroadcast(kExit); }

void ZyBroadcast::SendToLimitedBroadcast(int mainCmd) {
  ZyCmdPacket cmd;
  cmd.SetParam("MainCmd", mainCmd);
  cmd.SetParam("ZYID", m_ownId);
  const std::string target = GetQuorixSettings().discovery.limitedBroadcast;
  // UDP may lose datagrams, so the command is repeated: six rounds of three datagrams make 18. The
  // target comes from the settings and not from `m_targets`, so directed networks get none of
  // these.
  for (int i = 0; i < 6; ++i) SendCmdPacket(target, 0, cmd);
}

void ZyBroadcast::DoIBCMD(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) {
  if (msg == nullptr || port == 0 || m_upcall == nullptr || len <= static_cast<int>(kCommandHead)) return;
  ZyCmdPacket text(msg + kCommandHead, static_cast<std::size_t>(len) - kCommandHead);
  const int mainCmd = text.GetParam("MainCmd").GetInt();
  const uint32_t senderId = text.GetParam("ZYID").GetUInt();
  // A broadcast can come back to its sender, so messages with the own id are dropped, as are those
  // without an id or with a command outside 24 to 27.
  if (senderId == 0 || senderId == m_ownId || mainCmd < kSearch || mainCmd > kExit) return;
  int passed = mainCmd;
  // Example with own id 7: a search (24) from id 9 is answered with 25 and ZYID 7, then passed up
  // as 26 with ZYID 7 and DSTZYID 9. An incoming 25 or 26 also goes up as 26, without an answer;
  // 27 stays 27.
  if (mainCmd == kSearch) {
    text.SetParam("ZYID", m_ownId);
    text.SetParam("MainCmd", kSearchAnswer);
    // Goes to the sender's address at the two discovery ports, not to the port the search came
    // from. It must precede the changes below, which are meant for the upcall only.
    SendCmdPacket(ip, 0, text);
    passed = kFound;
  } else if (mainCmd != kExit) {
    passed = kFound;
  }
  text.SetParam("MainCmd", passed);
  text.SetParam("ZYID", m_ownId);
  text.SetParam("DSTZYID", senderId);
  const std::string bytes = text.PacketToString();
  // The rewritten text may be longer than the received one, so it gets its own buffer. The extra
  // zero byte is not counted in the length passed up.
  std::vector<char> message(kCommandHead + bytes.size() + 1, '\0');
  std::memcpy(message.data(), msg, kCommandHead);
  std::memcpy(message.data() + kCommandHead, bytes.data(), bytes.size());
  m_upcall->OnBDReceiveDataBuf(0, head, message.data(), static_cast<int>(kCommandHead + bytes.size()));
}

void ZyBroadcast::DoSelfMsg(_RTSHead& head, char* msg, int len, const std::string& ip, uint16_t port) {
  switch (head.GetClass()) {
    case RTS_IBCMD:
      DoIBCMD(head, msg, len, ip, port);
      return;
    case RTS_NATREPLY:
      return;
    default:
      // `msg` points into the receive buffer when called from HandleDatagram, and the next
      // datagram overwrites it.
      if (m_upcall != nullptr) m_upcall->OnBDReceiveDataBuf(0, head, msg, len);
      return;
  }
}

void ZyBroadcast::ThreadMain() {
  RunReceiveLoop(*this, m_buffer, m_running, kFailedReceivePauseMs,
                 [this](char* buffer, std::size_t got, const std::string& ip, uint16_t port) {
                   HandleDatagram(buffer, got, ip, port);
                 });
}

void ZyBroadcast::HandleDatagram(char* buffer, std::size_t got, const std::string& ip, uint16_t port) {
  const ZyPrefixInfo prefix = ClassifyPrefix(buffer, got, false);
  // Checked before the head is read, since nothing below tests the size again.
  if (prefix.kind != ZyPrefixKind::Control) {
    ++m_ignored;
    return;
  }
  char* msg = buffer + DatagramPrefix::kSize;
  // `prefix.length` includes the prefix, while the upcalls count from the head onwards.
  const int len = prefix.length - static_cast<int>(DatagramPrefix::kSize);
  _RTSHead head = _RTSHead::FromBytes(msg);
  if (head.GetClass() == RTS_SRVCMD) {
    int length = 0;
    std::vector<char> message =
        WithSenderIp(head, buffer + kControlPayloadAt, prefix.length - kControlPayloadAt, ip, length);
    if (m_upcall != nullptr) m_upcall->OnBDReceiveDataBuf(0, head, message.data(), length);
    return;
  }
  DoSelfMsg(head, msg, len, ip, port);
}
