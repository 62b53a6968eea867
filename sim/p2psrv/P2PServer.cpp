/*
 * Registers nodes over UDP and TCP and tells an observer who came, was refused or was lost. The
 * transports' upcalls only copy what they need into a queue; one worker thread takes the events in
 * order, changes the registry and sends the answers, so registrations and losses are handled one
 * at a time. Start brings up the transports before the worker, and Stop ends the worker before the
 * transports it sends through.
 */
#include "sim/p2psrv/P2PServer.h"

#include <sys/socket.h>

#include <cstring>

#include "outside/tamsel/Log.h"
#include "quorix/ControlMessage.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"

namespace {
// A command begins with the RTS head and a two-byte code; its text starts after both.
constexpr std::size_t kCommandHead = _RTSHead::kSize + 2;
// Room for a burst of registrations on the server's one UDP socket.
constexpr int kReceiveBufferBytes = 4 << 20;

// Low byte first, whatever the machine's own order: 0x1234 goes out as 34 12.
void PutU16(char* out, uint16_t v) {
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>(v >> 8);
}

void PutU32(char* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

P2PServer::P2PServer(const P2PServerConfig& config, P2PServerObserver* observer)
    : m_config(config), m_observer(observer), m_registry(config.maxNodes) {}

P2PServer::~P2PServer() { Stop(); }

bool P2PServer::Start() {
  if (m_running.load()) return true;
  if (m_config.id < 2 || m_config.id > 65534) {
    m_error = "the server's id must lie in 2..65534 (1 marks a peer whose id is unknown)";
    return false;
  }
  m_udp = std::make_unique<ZyUDPCenter>(this, m_config.id, kEndpointUdp, 0);
  _ZYHOSTInfo local;
  local.SetHost(m_config.bind);
  local.port = m_config.udpPort;
  if (!m_udp->Run(local)) {
    m_error = "UDP port " + std::to_string(m_config.udpPort) + " on " + m_config.bind + " cannot be bound";
    m_udp.reset();
    return false;
  }
  int bytes = kReceiveBufferBytes;
  m_udp->SetIntOptions(SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  if (m_config.withTcp) {
    m_tcp = std::make_unique<ZyTCPServer>(this, m_config.id, kEndpointTcp);
    _ZYHOSTInfo tcpLocal;
    tcpLocal.SetHost(m_config.bind);
    tcpLocal.port = m_config.tcpPort;
    tcpLocal.type = ZYHOST_TCP_SERVER;
    if (!m_tcp->Run(tcpLocal)) {
      m_error = "TCP port " + std::to_string(m_config.tcpPort) + " on " + m_config.bind + " cannot be bound";
      m_tcp.reset();
      m_udp.reset();
      return false;
    }
  }
  // Must be true before the thread starts, or ThreadMain would return at once; until then Queue
  // drops what the transports bring.
  m_running.store(true);
  if (!StartZyThread()) {
    m_running.store(false);
    m_error = "no thread for the server";
    m_tcp.reset();
    m_udp.reset();
    return false;
  }
  return true;
}

void P2PServer::Stop() {
  {
    // The flag changes under the queue's lock so that the worker cannot test it, miss the notify
    // and then sleep for good, which would hang the join below.
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_running.store(false);
  }
  m_queued.notify_all();
  WaitForZyThread();
  // The transports go last: the UDP one sends every connected peer its quit.
  m_tcp.reset();
  m_udp.reset();
  // Events the worker did not reach are dropped, so a later Start does not handle them.
  std::lock_guard<std::mutex> hold(m_queueLock);
  m_queue.clear();
}

uint16_t P2PServer::GetUdpPort() { return m_udp ? m_udp->ReturnBindPort() : 0; }
uint16_t P2PServer::GetTcpPort() { return m_tcp ? m_tcp->GetListenPort() : 0; }

// ---- upcalls (transport threads: queue only) ------------------------------------

void P2PServer::Queue(Event event) {
  {
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (!m_running.load()) return;
    m_queue.push_back(std::move(event));
  }
  m_queued.notify_one();
}

void P2PServer::OnUDPReceiveDataBuf(uint16_t, _RTSHead& head, char* data, int length) {
  // The cast keeps the comparison signed: a negative length would otherwise turn into a huge one
  // and pass.
  if (head.GetClass() != RTS_OCMD || data == nullptr || length < static_cast<int>(kCommandHead)) return;
  if (CommandCode(data, static_cast<std::size_t>(length)) != ZYCMD_SYS_REG) return;
  Event event{Event::kRegister, P2PTransport::Udp, {}, 0, 0};
  event.text.assign(data + kCommandHead, data + length);
  Queue(std::move(event));
}

void P2PServer::UpdateUDPStatus(uint32_t dstId, uint32_t, uint16_t status) {
  if ((status == NETSTATUS_DISCONNECT || status == NETSTATUS_OUT) && dstId != 0) {
    Queue(Event{Event::kLost, P2PTransport::Udp, {}, dstId, status});
  }
}

void P2PServer::OnTCPSrvReceiveBuf(uint16_t, _RTSHead& head, char* data, uint16_t length) {
  if (head.GetClass() != RTS_OCMD || data == nullptr || length < kCommandHead) return;
  if (CommandCode(data, length) != ZYCMD_SYS_REG) return;
  Event event{Event::kRegister, P2PTransport::Tcp, {}, 0, 0};
  event.text.assign(data + kCommandHead, data + length);
  Queue(std::move(event));
}

void P2PServer::UpdateTCPSrvStatus(uint32_t zyId, uint16_t status) {
  if (status == NETSTATUS_OUT && zyId != 0) Queue(Event{Event::kLost, P2PTransport::Tcp, {}, zyId, status});
}

// ---- the worker ------------------------------------------------------------------

void P2PServer::ThreadMain() {
  for (;;) {
    Event event;
    {
      std::unique_lock<std::mutex> hold(m_queueLock);
      m_queued.wait(hold, [this] { return !m_running.load() || !m_queue.empty(); });
      if (!m_running.load()) return;
      event = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Run without the queue's lock, so the transports' threads are not held up while a
    // registration is answered.
    Handle(event);
    ++m_handled;
  }
}

void P2PServer::Handle(const Event& event) {
  if (event.kind == Event::kRegister) {
    Register(event);
  } else {
    Lost(event);
  }
}

// A configured `stunIp` wins and brings its own port. Without one the text names this server and
// the UDP port passed in, also for a node that registered over TCP.
void SetReflectionServer(ZyCmdPacket& text, const std::string& stunIp, uint16_t stunPort, const std::string& bind,
                         uint16_t udpPort) {
  if (!stunIp.empty()) {
    text.SetParam("ServerIP", stunIp);
    text.SetParam("ServerPort", static_cast<unsigned>(stunPort));
    return;
  }
  // An empty address tells the node to use the one it reached us at.
  const bool anyAddress = bind.empty() || bind == "0.0.0.0";
  text.SetParam("ServerIP", anyAddress ? std::string() : bind);
  text.SetParam("ServerPort", static_cast<unsigned>(udpPort));
}

std::vector<char> P2PServer::AcceptedPayload(uint32_t id) {
  ZyCmdPacket text;
  SetReflectionServer(text, m_config.stunIp, m_config.stunPort, m_config.bind, GetUdpPort());
  const std::string bytes = text.PacketToString();
  // Two bytes of code, four of id, then the text from offset 6; 40 bytes of text make 46. The RTS
  // head is not part of it and is made in Register.
  std::vector<char> payload(2 + 4 + bytes.size());
  PutU16(payload.data(), ZYCMD_SYS_REG_OK);
  PutU32(payload.data() + 2, id);
  std::memcpy(payload.data() + 6, bytes.data(), bytes.size());
  return payload;
}

void P2PServer::Refuse(P2PTransport transport, const std::string& ip, uint16_t port, uint32_t session,
                       const char* reason) {
  ZyCmdPacket args;
  args.SetParam("ZYID", 0);
  if (transport == P2PTransport::Udp) {
    args.SetParam("Ip", ip);
    args.SetParam("Prot", static_cast<unsigned>(port));
    if (m_udp) m_udp->SetNetBaseOption(NETOPT_SYS_FAIL, args);
  } else {
    // Prot holds the port for UDP but the session number for TCP, in Register's texts as here.
    args.SetParam("Prot", session);
    if (m_tcp) m_tcp->SetNetBaseOption(NETOPT_SYS_FAIL, args);
  }
  if (m_observer != nullptr) m_observer->OnRefused(ip, port, transport, reason);
}

void P2PServer::Register(const Event& event) {
  const ZyCmdPacket text(event.text.data(), event.text.size());
  std::string ip;
  uint16_t port = 0;
  uint32_t session = 0;
  if (event.transport == P2PTransport::Udp) {
    ip = text.GetParam("Ip").GetString();
    port = text.GetParam("Prot").GetUShort();
  } else {
    session = text.GetParam("Prot").GetUInt();
    // For TCP the text gives the session, and the address is asked of the transport; a session
    // already gone ends here, with no answer and no call to the observer.
    if (!m_tcp || !m_tcp->GetSessionPeer(session, ip, port)) return;  // the connection went meanwhile
  }
  // Tested before the registry is touched, so a refused node takes no id and replaces no entry.
  if (m_refuseAll.load()) {
    Refuse(event.transport, ip, port, session, "refusing registrations");
    return;
  }
  std::optional<P2PRegistration> replaced;
  const std::optional<P2PRegistration> entry = m_registry.Register(ip, port, event.transport, session, &replaced);
  // Told first, so the observer hears the old entry go before the new one comes.
  if (replaced && m_observer != nullptr) m_observer->OnLost(*replaced, 0);
  if (!entry) {
    Refuse(event.transport, ip, port, session, "registry full");
    return;
  }
  ZyCmdPacket bind;
  bind.SetParam("ZYID", entry->id);
  std::vector<char> payload = AcceptedPayload(entry->id);
  _RTSHead head = MakeControlHead(RTS_OCMD, 0, m_config.id, payload.size());
  int sent = -1;
  if (event.transport == P2PTransport::Udp) {
    bind.SetParam("Prot", static_cast<unsigned>(port));
    bind.SetParam("Ip", ip);
    // The answer below is addressed by the new id, so the transport must first learn which address
    // that id stands for; TCP does the same with the session.
    m_udp->SetNetBaseOption(NETOPT_UPDATE_ZYID, bind);
    sent = m_udp->SendNetData(entry->id, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false);
  } else {
    bind.SetParam("Prot", session);
    m_tcp->SetNetBaseOption(NETOPT_UPDATE_ZYID, bind);
    sent = m_tcp->SendNetData(entry->id, 0, head, payload.data(), static_cast<uint16_t>(payload.size()), false);
  }
  // The entry is taken back and the observer hears a refusal instead of OnRegistered; an entry
  // this one replaced stays gone.
  if (sent < 0) {
    // The node's connection is not up (any more): nothing to answer on.
    m_registry.Remove(entry->id);
    if (m_observer != nullptr) m_observer->OnRefused(ip, port, event.transport, "not connected");
    return;
  }
  if (m_observer != nullptr) m_observer->OnRegistered(*entry);
}

void P2PServer::Lost(const Event& event) {
  const std::optional<P2PRegistration> entry = m_registry.Find(event.id);
  // An id registered over one transport is not dropped by a loss on the other. `entry` is a copy,
  // still good for the observer after Remove.
  if (!entry || entry->transport != event.transport) return;
  m_registry.Remove(event.id);
  if (m_observer != nullptr) m_observer->OnLost(*entry, event.status);
}
