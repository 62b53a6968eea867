/*
 * Runs the server that registers nodes, links them to each other and lays pipes of several hops
 * across them. Start creates the manager, whose upcalls bring the registrations and the nodes'
 * reports; operator lines come in through Execute. Linking, opening and moving only send requests
 * and record them; a link or route counts as up or failed once a node reports back. Both sides
 * share `m_nodes`, `m_links` and `m_pipes` under `m_lock`, and helpers that take no Guard, such as
 * SendToNode and CloseLocked, expect the caller to hold it. Losing a node or a hop closes the
 * pipes it hits or moves them through the router.
 */
#include "sim/p2psrv/P2PRouter.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "transport/ControlMessage.h"
#include "transport/socket/LanAddress.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "quorix/WireBytes.h"
#include "quorix/ZYHostInfo.h"
#include "transport/QuorixLog.h"

namespace {

// Builds the numbered field names of the router texts: "LANIP_" and 2 give "LANIP_2".
std::string Indexed(const char* key, std::size_t i) { return key + std::to_string(i); }

// A registration result as DowitchSYS* take it: u16 code, u32 id, the text.
std::vector<char> ResultPayload(uint16_t code, uint32_t id, const ZyCmdPacket& text) {
  const std::string bytes = text.PacketToString();
  // The 6 bytes in front are the u16 code at 0 and the u32 id at 2, so a text of 10 bytes makes a
  // payload of 16.
  std::vector<char> payload(6 + bytes.size());
  PutU16(payload.data(), code);
  PutU32(payload.data() + 2, id);
  std::memcpy(payload.data() + 6, bytes.data(), bytes.size());
  return payload;
}

// A TCP port free at this moment (the listening list takes fixed ports only).
uint16_t FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // Zeroed, so the address is any and the port 0, which lets the system pick a free port at the
  // bind; getsockname then tells which one it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // Still 0 when the bind or the name query failed, which Start takes as no port to be had.
  return port;
}

// The reflection server a 334 names: `stunIp`:`stunPort` when configured,
// else the router's UDP port at `bind` (empty for any address, so that the
// node uses the address it reached the router at).
void SetReflectionServer(ZyCmdPacket& text, const std::string& stunIp, uint16_t stunPort, const std::string& bind,
                         uint16_t udpPort) {
  if (!stunIp.empty()) {
    text.SetParam("ServerIP", stunIp);
    text.SetParam("ServerPort", static_cast<unsigned>(stunPort));
    return;
  }
  const bool anyAddress = bind.empty() || bind == "0.0.0.0";
  text.SetParam("ServerIP", anyAddress ? std::string() : bind);
  text.SetParam("ServerPort", static_cast<unsigned>(udpPort));
}

std::string Ok(const std::string& text) { return "ok " + text; }
std::string Error(const std::string& text) { return "error " + text; }

}  // namespace

// A first pipe id outside 1..kMaxPipeId falls back to 1, since 0 stands for "no id" in NextPipeId.
P2PRouter::P2PRouter(const P2PRouterConfig& config, P2PRouterObserver* observer)
    : m_config(config),
      m_observer(observer),
      m_registry(config.maxNodes),
      m_transports(config.factory),
      m_nextPipeId(config.firstPipeId >= 1 && config.firstPipeId <= kMaxPipeId ? config.firstPipeId : 1) {}

P2PRouter::~P2PRouter() { Stop(); }

bool P2PRouter::Start() {
  // A second Start while running changes nothing and succeeds.
  if (m_manager) return true;
  if (m_config.id < 2 || m_config.id > 65534) {
    m_error = "the server's id must lie in 2..65534 (1 marks a peer whose id is unknown)";
    return false;
  }
  // With a fixed TCP port, or without TCP, there is nothing to draw again, so one attempt decides.
  if (!m_config.withTcp || m_config.tcpPort != 0) return StartOn(m_config.tcpPort);
  // A port drawn free is closed again before the TCP server binds it, so
  // another program may take it in between: a few draws before giving up.
  constexpr int kDraws = 8;
  for (int draw = 0; draw < kDraws; ++draw) {
    const uint16_t tcpPort = FreeTcpPort();
    if (tcpPort == 0) {
      m_error = "no free TCP port";
      return false;
    }
    if (StartOn(tcpPort)) return true;
    // Only a lost TCP port is worth another draw. When the UDP port could not be bound, a
    // different TCP port would not help.
    if (!m_tcpBindFailed) return false;
  }
  return false;
}

bool P2PRouter::StartOn(uint16_t tcpPort) {
  // Cleared for each attempt, so that Start does not judge this draw by the result of the one
  // before.
  m_tcpBindFailed = false;
  m_manager = std::make_unique<EPZembrot>(this, m_config.id, true, &m_transports);
  // The listening endpoints: the UDP port asked for (the manager adds one on
  // any port of its own) and the TCP server.
  ZyCmdPacket listen;
  // With no UDP port configured the list names none, and the endpoint the manager adds by itself
  // is the one picked up below.
  listen.SetParam("UDPSize", m_config.udpPort != 0 ? 1 : 0);
  listen.SetParam("UDPPort0", static_cast<unsigned>(m_config.udpPort));
  listen.SetParam("TCPSize", tcpPort != 0 ? 1 : 0);
  listen.SetParam("TCPPort0", static_cast<unsigned>(tcpPort));
  const std::string text = listen.PacketToString();
  m_manager->SetMonHostInfoList(text.c_str(), static_cast<unsigned short>(text.size()));
  m_manager->CreateLocalSrv();
  const std::vector<LocalPortInfo> ports = m_manager->TakeSnapshot().localPorts;
  {
    Guard hold(m_lock);  // a node may already ask through a fixed port
    m_udpPort = 0;
    m_tcpPort = 0;
    m_udpEPID = 0;
    m_tcpEPID = 0;
    // Register looks endpoints up here and drops requests that name another one, so the types of
    // an earlier start must not linger.
    m_endpointTypes.clear();
    for (const LocalPortInfo& port : ports) {
      m_endpointTypes[port.EPID] = port.type;
      // The first matching UDP endpoint is taken. With a fixed port the number must match too,
      // otherwise the manager's own endpoint on some other port would pass for the one asked for
      // and hide a failed bind.
      if (port.type == ZYHOST_UDP_CENTER && m_udpPort == 0 &&
          (m_config.udpPort == 0 || port.port == m_config.udpPort)) {
        m_udpPort = port.port;
        m_udpEPID = port.EPID;
      }
      if (port.type == ZYHOST_TCP_SERVER && port.port == tcpPort) {
        m_tcpPort = port.port;
        m_tcpEPID = port.EPID;
      }
    }
    // TCP counts only when it was asked for: with `tcpPort` 0 a UDP port alone is success.
    if (m_udpPort != 0 && (tcpPort == 0 || m_tcpPort != 0)) return true;
    m_error = m_udpPort == 0 ? "UDP port " + std::to_string(m_config.udpPort) + " cannot be bound"
                             : "TCP port " + std::to_string(tcpPort) + " cannot be bound";
    // UDP is bound at this point only if TCP was the part that failed, and that is what lets Start
    // draw again.
    m_tcpBindFailed = m_udpPort != 0;
  }
  // Called after the block above has released the lock, because Stop joins the manager's thread,
  // which may be waiting for that lock in an upcall.
  Stop();
  return false;
}

void P2PRouter::Stop() {
  // The manager goes first: its thread is joined and every peer hears its
  // quit before the tables go. It is taken out under the lock, so commands
  // and its own last upcalls see it gone, and destroyed outside it, since
  // its thread may be waiting for the lock in an upcall.
  std::unique_ptr<EPZembrot> manager;
  {
    Guard hold(m_lock);
    manager = std::move(m_manager);
  }
  // On a second Stop, or one without a Start, the pointer is null and this does nothing, so the
  // destructor can call Stop in any state.
  manager.reset();
  // Comes after the manager's end, since the manager was built on `m_transports` and works with it
  // until then.
  m_transports.Forget();
  Guard hold(m_lock);
  m_udpEPID = 0;
  m_tcpEPID = 0;
  m_pipes.clear();
  m_links.clear();
  m_nodes.clear();
}

ZyUDPCenter* P2PRouter::GetUdp() {
  Guard hold(m_lock);
  // The manager is tested as well as the endpoint id, because Stop takes the manager out first and
  // zeroes the ids only later.
  return m_manager ? m_transports.Udp(m_udpEPID) : nullptr;
}

ZyTCPServer* P2PRouter::GetTcp() {
  Guard hold(m_lock);
  return m_manager ? m_transports.Tcp(m_tcpEPID) : nullptr;
}

// Takes effect at the next registration; nodes already registered stay.
void P2PRouter::SetRefuseAll(bool refuse) {
  Guard hold(m_lock);
  m_refuseAll = refuse;
}

// ---------------------------------------------------------------- host side

void P2PRouter::OnUpdatePipeStatus(unsigned id, unsigned short status) {
  // A node gone silent or quitting (8): the manager reports it by status.
  if (id != 0 && status == NETSTATUS_OUT) NodeLost(id, status);
}

void P2PRouter::OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) {
  // The length must cover the head and the u16 code before either is read. A message of exactly
  // kCommandHead bytes passes and has an empty text.
  if (head.GetClass() != RTS_OCMD || data == nullptr || len < kCommandHead) return;
  const uint16_t code = GetU16(data + _RTSHead::kSize);
  const ZyCmdPacket text(data + kCommandHead, len - kCommandHead);
  if (code == ZYCMD_SYS_REG) {
    Register(head, text);
  } else if (code == ZYCMD_ROUTER_TEXT) {
    RouterText(text);
  }
}

// Turns a request into a registry entry and an answer. The lock is held from the lookup of the
// endpoint to the last observer call, so a report from the new node, which needs the same lock,
// finds it in `m_nodes`.
void P2PRouter::Register(const _RTSHead& head, const ZyCmdPacket& request) {
  (void)head;
  const uint32_t epid = request.GetParam("EPID").GetUInt();
  Guard hold(m_lock);
  if (!m_manager) return;  // stopping
  const auto type = m_endpointTypes.find(epid);
  if (type == m_endpointTypes.end()) return;  // not through one of our listening endpoints
  // The transport follows from the endpoint the request names, and it decides how "Prot" is read:
  // a port on UDP, a connection number on TCP.
  const P2PTransport transport = type->second == ZYHOST_TCP_SERVER ? P2PTransport::Tcp : P2PTransport::Udp;
  std::string ip;
  uint16_t port = 0;
  uint32_t session = 0;
  if (transport == P2PTransport::Udp) {
    ip = request.GetParam("Ip").GetString();
    port = request.GetParam("Prot").GetUShort();
  } else {
    // The TCP server names only its connection; the registry shows where
    // the connection comes from.
    session = request.GetParam("Prot").GetUInt();
    if (m_transports.Tcp(epid) == nullptr) {
      // Transports of another factory: the connection is all there is.
      ip = "session";
      // Keeps the low 16 bits of the connection number, so session 70000 shows as port 4464; the
      // full number stays in `session`.
      port = static_cast<uint16_t>(session);
    } else if (!m_transports.TcpPeer(epid, session, ip, port)) {
      QX_LOG(LOG_INFO, "P2PRouter::Register", "TCP session %u went before its registration", session);
      return;
    }
  }
  // Comes after the address has been worked out, so that the observer can be told who was refused.
  if (m_refuseAll) {
    Refuse(request, "refusing registrations");
    if (m_observer != nullptr) m_observer->OnRefused(ip, port, transport, "refusing registrations");
    return;
  }
  std::optional<P2PRegistration> replaced;
  const std::optional<P2PRegistration> entry = m_registry.Register(ip, port, transport, session, &replaced);
  // The node's former id is reported lost, with status 0, before the new one is reported
  // registered; an observer that counts nodes by these two calls stays right.
  if (replaced) {
    m_nodes.erase(replaced->id);
    if (m_observer != nullptr) m_observer->OnLost(*replaced, 0);
  }
  if (!entry) {
    Refuse(request, "registry full");
    if (m_observer != nullptr) m_observer->OnRefused(ip, port, transport, "registry full");
    return;
  }
  // The endpoint binds the node by "EPID", "Ip" and "Prot".
  ZyCmdPacket answer;
  answer.SetParam("EPID", epid);
  if (transport == P2PTransport::Udp) answer.SetParam("Ip", ip);
  // Gives back the value the request carried in "Prot": the port on UDP, the full connection
  // number on TCP.
  answer.SetParam("Prot", transport == P2PTransport::Udp ? static_cast<unsigned>(port) : session);
  SetReflectionServer(answer, m_config.stunIp, m_config.stunPort, m_config.bind, m_udpPort);
  std::vector<char> payload = ResultPayload(ZYCMD_SYS_REG_OK, entry->id, answer);
  _RTSHead reply = MakeControlHead(RTS_OCMD, 0, m_config.id, payload.size());
  m_manager->DowitchSYSSuccess(m_config.id, entry->id, reply, payload.data(), static_cast<uint16_t>(payload.size()));
  // Starts an empty record under the new id. The local and public addresses are filled in by the
  // node's reports 16 and 15.
  m_nodes[entry->id].registration = *entry;
  if (m_observer != nullptr) m_observer->OnRegistered(*entry);
}

// The caller holds `m_lock` and has seen that `m_manager` is set.
void P2PRouter::Refuse(ZyCmdPacket request, const char* reason) {
  QX_LOG(LOG_INFO, "P2PRouter::Refuse", "registration refused: %s", reason);
  // A refused node has no id, so 0 goes out and the request's own text is sent back with it,
  // including the "EPID" and "Prot" it came with.
  std::vector<char> payload = ResultPayload(ZYCMD_SYS_REG_FAIL, 0, request);
  _RTSHead reply = MakeControlHead(RTS_OCMD, 0, m_config.id, payload.size());
  m_manager->DowitchSYSFail(m_config.id, 0, reply, payload.data(), static_cast<uint16_t>(payload.size()));
}

void P2PRouter::RouterText(const ZyCmdPacket& text) {
  const uint32_t mainCmd = text.GetParam("MainCmd").GetUInt();
  const uint32_t from = text.GetParam("ZYID").GetUInt();
  switch (mainCmd) {
    case 10: {  // a connection lost: at the router, a node; elsewhere, a node's peer
      const uint32_t peer = text.GetParam("DSTZYID").GetUInt();
      // The same report has two meanings: sent by the router's own manager, the peer itself is
      // gone; sent by a node, only the connection between the two is.
      if (from == m_config.id) {
        NodeLost(peer, NETSTATUS_DISCONNECT);
      } else {
        PeerLost(from, peer);
      }
      return;
    }
    case 11: {  // a link is up
      Guard hold(m_lock);
      const uint32_t peer = text.GetParam("DSTZYID").GetUInt();
      // Only the reporting node has to be registered. The link is created if no command asked for
      // it, so links the nodes made by themselves are recorded too.
      if (m_nodes.count(from) == 0) return;
      Link& link = m_links[Key(from, peer)];
      link.state = LinkState::kUp;
      // Replaces what LinkNodes assumed by the way the connection was really made.
      link.lan = text.GetParam("ConLan").GetUInt() == 1;
      if (m_observer != nullptr) m_observer->OnLinked(from, peer, link.lan);
      return;
    }
    case 12: {  // connecting failed
      Guard hold(m_lock);
      const uint32_t peer = text.GetParam("DSTZYID").GetUInt();
      const auto link = m_links.find(Key(from, peer));
      // A failure that arrives after the link came up is stale and must not take it down, and a
      // pair with no record is ignored.
      if (link == m_links.end() || link->second.state == LinkState::kUp) return;
      link->second.state = LinkState::kFailed;
      if (m_observer != nullptr) m_observer->OnLinkFailed(from, peer);
      return;
    }
    case 15: {  // a public address of one of the node's endpoints
      Guard hold(m_lock);
      const auto node = m_nodes.find(from);
      if (node == m_nodes.end()) return;
      PublicAddress address{text.GetParam("NATIP").GetString(), text.GetParam("NATPORT").GetUShort()};
      // An incomplete report leaves the address known before in place.
      if (address.ip.empty() || address.port == 0) return;
      // Kept by endpoint, so a newer report for the same endpoint replaces the older one and other
      // endpoints add to the list.
      node->second.nat[text.GetParam("EPID").GetUInt()] = address;
      return;
    }
    case 16: {  // the node's local addresses
      Guard hold(m_lock);
      const auto node = m_nodes.find(from);
      if (node == m_nodes.end()) return;
      // The count comes from the node and is capped, which bounds the loop whatever the text
      // claims.
      const std::size_t count = std::min<std::size_t>(text.GetParam("LOCALCNT").GetUShort(), P2PRouterCommand::kMaxPath);
      // Each report replaces the whole list, so one with a count of 0 empties it.
      node->second.local.clear();
      for (std::size_t i = 0; i < count; ++i) {
        LocalAddress address;
        address.ip = text.GetParam(Indexed("LOCALIP_", i)).GetString();
        address.lan = text.GetParam(Indexed("LANIP_", i)).GetUInt() == 1;
        address.port = text.GetParam(Indexed("LOCALPORT_", i)).GetUShort();
        address.type = text.GetParam(Indexed("LOCALPOTO_", i)).GetUShort();
        address.epid = text.GetParam(Indexed("EPID_", i)).GetUInt();
        // Incomplete entries are skipped, so positions can shift: of three reported with the
        // second lacking a port, the stored list holds the first and third at 0 and 1.
        if (!address.ip.empty() && address.port != 0 && address.type != 0) node->second.local.push_back(address);
      }
      return;
    }
    case 20:
      OnPipeAdded(text);
      return;
    case 21:
      OnPipeAddFailed(text);
      return;
    default:
      return;  // 13 (a warning) and 34 change nothing here
  }
}

// One loss can arrive both as a pipe status and as report 10. The second call finds no
// registration left, so the observer hears OnLost once.
void P2PRouter::NodeLost(uint32_t id, uint16_t status) {
  Guard hold(m_lock);
  const std::optional<P2PRegistration> entry = m_registry.Remove(id);
  // Goes before the pipes are closed, so that CloseLocked finds the node missing and sends it no
  // disconnect.
  m_nodes.erase(id);
  for (auto link = m_links.begin(); link != m_links.end();) {
    // Erasing gives back the next element; moving on from an erased one would be invalid.
    link = link->first.first == id || link->first.second == id ? m_links.erase(link) : std::next(link);
  }
  // The pipes are only collected in the loop, since CloseLocked erases from `m_pipes` and would
  // break the iteration.
  std::vector<uint32_t> gone;
  std::vector<uint32_t> moved;
  for (const auto& [pipe, info] : m_pipes) {
    // Without one of its ends a pipe has no use and is closed; if only a relay went, it can take
    // another route.
    if (info.Destination() == id || info.Origin() == id) {
      gone.push_back(pipe);
      continue;
    }
    // Before a pipe runs, `current` is 0 and its first route stands in. There is at least one, as
    // OpenPipe adds route 1 and MovePipe takes back only what it added itself. A relay on another
    // route than this one does not count.
    const std::vector<uint32_t>& path = info.routes.at(info.current != 0 ? info.current : info.routes.begin()->first).path;
    if (std::find(path.begin(), path.end(), id) != path.end()) moved.push_back(pipe);
  }
  for (uint32_t pipe : gone) CloseLocked(pipe, "an end is gone");
  for (uint32_t pipe : moved) RerouteLocked(pipe, "a relay is gone");
  // Comes last, so the observer hears of the closed pipes before it hears of the node.
  if (entry && m_observer != nullptr) m_observer->OnLost(*entry, status);
}

// Both nodes stay registered; only their link goes, and the pipes whose route in use crosses it
// are moved.
void P2PRouter::PeerLost(uint32_t a, uint32_t b) {
  Guard hold(m_lock);
  m_links.erase(Key(a, b));
  std::vector<uint32_t> hit;
  for (const auto& [pipe, info] : m_pipes) {
    const std::vector<uint32_t>& path = info.routes.at(info.current != 0 ? info.current : info.routes.begin()->first).path;
    // Checks neighbours on the path: for {D, R, O} the hops are D-R and R-O. A pipe that holds
    // both nodes but not next to each other is left alone.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      if (Key(path[i], path[i + 1]) == Key(a, b)) {
        hit.push_back(pipe);
        break;
      }
    }
  }
  for (uint32_t pipe : hit) RerouteLocked(pipe, "a hop of its route is lost");
}

// A pipe whose route lost a hop goes through the router, which both ends
// reach over their server connection; when it already does, or no route id
// is left, it is closed.
void P2PRouter::RerouteLocked(uint32_t pipeId, const char* why) {
  const auto found = m_pipes.find(pipeId);
  if (found == m_pipes.end()) return;
  Pipe& pipe = found->second;
  // Paths run from the destination to the origin, here with the router as the only relay.
  const std::vector<uint32_t> viaRouter{pipe.Destination(), m_config.id, pipe.Origin()};
  const uint32_t current = pipe.current != 0 ? pipe.current : pipe.routes.begin()->first;
  for (const auto& [id, r] : pipe.routes) {
    // Already on its way there (two nodes may report one loss).
    if (id != current && r.path == viaRouter && r.state != RouteState::kFailed) return;
  }
  const uint32_t route = FreeRoute(pipe);
  // CheckPath fails here when one of the ends is no longer registered, and then the pipe cannot be
  // saved.
  if (pipe.routes.at(current).path == viaRouter || route == 0 || !CheckPath(viaRouter).empty()) {
    CloseLocked(pipeId, why);
    return;
  }
  // `current` stays as it is until the origin reports the new route. For example, a pipe on route
  // 1 {D, R, O} that loses R gets route 2 {D, router, O}, and OnPipeAdded switches to it.
  pipe.routes[route].path = viaRouter;
  if (!SendSetUp(pipeId, route, viaRouter)) {
    CloseLocked(pipeId, why);
    return;
  }
  QX_LOG(LOG_INFO, "P2PRouter::RerouteLocked", "pipe %u moves to route %u through the router (%s)", pipeId, route, why);
}

// Finds the pipe and route a report names; `pipe` is set only when both exist. The pointers lead
// into `m_pipes`, so they hold only under the lock and until the pipe is closed.
P2PRouter::Route* P2PRouter::AnsweredRoute(const ZyCmdPacket& text, Pipe*& pipe) {
  const auto found = m_pipes.find(text.GetParam("PIPEID").GetUInt());
  if (found == m_pipes.end()) return nullptr;
  const auto route = found->second.routes.find(text.GetParam("ROUNTID").GetUInt());
  if (route == found->second.routes.end()) return nullptr;
  pipe = &found->second;
  return &route->second;
}

void P2PRouter::OnPipeAdded(const ZyCmdPacket& text) {
  Guard hold(m_lock);
  Pipe* pipe = nullptr;
  Route* route = AnsweredRoute(text, pipe);
  // Set-up starts at the destination and ends at the origin, so only the origin's word means that
  // the whole route stands.
  if (route == nullptr || text.GetParam("ZYID").GetUInt() != pipe->Origin()) return;
  route->state = RouteState::kUp;
  const uint32_t routeId = text.GetParam("ROUNTID").GetUInt();
  if (pipe->current == 0) {
    // Running: both ends hear it (status 13 at their hosts). It is up only
    // when both could be told: an end the router cannot reach would never
    // take the pipe's data nor know of it, so the pipe is named failed
    // there and closed, and the end that was told hears it stop.
    uint32_t untold = 0;
    for (uint32_t end : {pipe->Destination(), pipe->Origin()}) {
      ZyCmdPacket run;
      run.SetParam("MainCmd", 7);
      run.SetParam("MAINID", end);
      run.SetParam("PIPEID", pipe->id);
      // The send comes first in the condition, so the second end is still told when the first
      // could not be; `untold` keeps the first that failed.
      if (!SendToNode(end, run) && untold == 0) untold = end;
    }
    if (untold != 0) {
      route->state = RouteState::kFailed;
      if (m_observer != nullptr) m_observer->OnPipeFailed(pipe->id, routeId, untold);
      CloseLocked(pipe->id, "an end cannot be told it runs");
      // CloseLocked has erased the pipe, so `pipe` and `route` must not be touched any more.
      return;
    }
    pipe->current = routeId;
  } else if (pipe->current != routeId) {
    // A move: the origin sends on the new route from now on and resends
    // what it still holds there.
    pipe->current = routeId;
    ZyCmdPacket move;
    move.SetParam("MainCmd", 33);
    move.SetParam("MAINID", pipe->Origin());
    move.SetParam("ROUNTID", routeId);
    move.SetParam("PIPEID", pipe->id);
    SendToNode(pipe->Origin(), move);
  }
  if (m_observer != nullptr) m_observer->OnPipeUp(pipe->id, routeId);
}

void P2PRouter::OnPipeAddFailed(const ZyCmdPacket& text) {
  Guard hold(m_lock);
  Pipe* pipe = nullptr;
  Route* route = AnsweredRoute(text, pipe);
  // A late failure does not undo a route that is already up.
  if (route == nullptr || route->state == RouteState::kUp) return;
  // The pipe and the route stay in the table: a running pipe goes on over its current route, and a
  // failed route's number is not used again.
  route->state = RouteState::kFailed;
  if (m_observer != nullptr) {
    m_observer->OnPipeFailed(pipe->id, text.GetParam("ROUNTID").GetUInt(), text.GetParam("ZYID").GetUInt());
  }
}

// Gives the lowest free number, 3 when 1 and 2 are taken, or 0 when 1..kMaxRoute are all in use.
// Routes are kept until the pipe closes, so each move uses one up.
uint32_t P2PRouter::FreeRoute(const Pipe& pipe) {
  for (uint32_t route = 1; route <= kMaxRoute; ++route) {
    if (pipe.routes.count(route) == 0) return route;
  }
  return 0;
}

// ---------------------------------------------------------------- commands

std::string P2PRouter::Execute(std::string_view line) {
  P2PRouterCommand command;
  std::string error;
  if (!ParseRouterCommand(line, command, error)) return Error(error);
  switch (command.kind) {
    case P2PRouterCommand::Kind::kNone:
      // An empty answer, with neither "ok" nor "error" in front.
      return std::string();
    case P2PRouterCommand::Kind::kLink:
      return LinkNodes(command.ids[0], command.ids[1], command.mode);
    case P2PRouterCommand::Kind::kPipe:
      return OpenPipe(command.ids);
    case P2PRouterCommand::Kind::kMove:
      return MovePipe(command.pipe, command.ids);
    case P2PRouterCommand::Kind::kClose:
      return ClosePipe(command.pipe);
    case P2PRouterCommand::Kind::kNodes:
      return ListNodes();
  }
  return Error("unknown command");
}

std::vector<P2PRouter::PublicAddress> P2PRouter::PublicAddresses(const Node& node) const {
  std::vector<PublicAddress> addresses;
  for (const auto& [epid, address] : node.nat) addresses.push_back(address);
  return addresses;
}

void P2PRouter::AddNatTry(ZyCmdPacket& text, const std::vector<PublicAddress>& addresses) const {
  text.SetParam("LOCALCNT", static_cast<unsigned>(addresses.size()));
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    text.SetParam(Indexed("NATIP_", i), addresses[i].ip);
    text.SetParam(Indexed("NATPORT_", i), static_cast<unsigned>(addresses[i].port));
  }
}

// Asks `a` to connect to `b`. An "ok" means only that the request went out; reports 11 and 12
// bring the outcome.
std::string P2PRouter::LinkNodes(uint32_t a, uint32_t b, P2PRouterCommand::LinkMode mode) {
  Guard hold(m_lock);
  if (!m_manager) return Error("the router is not running");
  const auto na = m_nodes.find(a);
  const auto nb = m_nodes.find(b);
  if (na == m_nodes.end()) return Error("node " + std::to_string(a) + " is not registered");
  if (nb == m_nodes.end()) return Error("node " + std::to_string(b) + " is not registered");
  const Node& to = nb->second;
  // Auto takes the LAN way once `b` has reported a local address and the NAT way otherwise. It
  // does not fall back from one to the other when connecting fails.
  bool lan = mode == P2PRouterCommand::LinkMode::kLan ||
             (mode == P2PRouterCommand::LinkMode::kAuto && !to.local.empty());
  ZyCmdPacket connect;
  connect.SetParam("MainCmd", 9);
  connect.SetParam("MAINID", a);
  connect.SetParam("ZYID", a);
  connect.SetParam("DSTZYID", b);
  if (lan) {
    if (to.local.empty()) return Error("node " + std::to_string(b) + " has reported no local address");
    const std::size_t count = std::min<std::size_t>(to.local.size(), P2PRouterCommand::kMaxPath);
    connect.SetParam("IPTYPE", 3);
    connect.SetParam("LOCALCNT", static_cast<unsigned>(count));
    for (std::size_t i = 0; i < count; ++i) {
      connect.SetParam(Indexed("MCUIP_", i), to.local[i].ip);
      connect.SetParam(Indexed("MCUPORT_", i), static_cast<unsigned>(to.local[i].port));
      connect.SetParam(Indexed("MCUPOTO_", i), static_cast<unsigned>(to.local[i].type));
    }
  } else {
    const std::vector<PublicAddress> toB = PublicAddresses(to);
    const std::vector<PublicAddress> toA = PublicAddresses(na->second);
    // Only the addresses of `b` are required, since `a` is the one that connects.
    if (toB.empty()) return Error("node " + std::to_string(b) + " has reported no public address");
    // Both open their NAT toward the other before the connect starts.
    for (const auto& [self, peer, addresses] :
         {std::tuple{b, a, &toA}, std::tuple{a, b, &toB}}) {
      // The tuples pair each node with the other's addresses. When `a` has reported none, `b` is
      // not asked to try and the connect still goes ahead.
      if (addresses->empty()) continue;
      ZyCmdPacket tryNat;
      tryNat.SetParam("MainCmd", 28);
      tryNat.SetParam("MAINID", self);
      tryNat.SetParam("ZYID", self);
      tryNat.SetParam("DSTZYID", peer);
      AddNatTry(tryNat, *addresses);
      // The result is ignored; only the connect request below decides between "ok" and "error".
      SendToNode(self, tryNat);
    }
    connect.SetParam("IPTYPE", 2);
    connect.SetParam("LOCALCNT", static_cast<unsigned>(toB.size()));
    for (std::size_t i = 0; i < toB.size(); ++i) {
      connect.SetParam(Indexed("NATIP_", i), toB[i].ip);
      connect.SetParam(Indexed("NATPORT_", i), static_cast<unsigned>(toB[i].port));
      connect.SetParam(Indexed("NATPOTO_", i), static_cast<unsigned>(ZYHOST_UDP_CENTER));
    }
  }
  if (!SendToNode(a, connect)) return Error("node " + std::to_string(a) + " cannot be reached");
  // Recorded after the send, so a request that could not go out leaves no link behind. A pair
  // linked before goes back to connecting.
  Link& link = m_links[Key(a, b)];
  link.state = LinkState::kConnecting;
  link.lan = lan;
  return Ok("link " + std::to_string(a) + " " + std::to_string(b) + (lan ? " lan" : " nat"));
}

// Returns the complaint, or an empty text when the path will do. The first node is the destination
// and the last the origin.
std::string P2PRouter::CheckPath(const std::vector<uint32_t>& path) const {
  if (path.size() < 2) return "a path needs the destination and the origin";
  if (path.size() > P2PRouterCommand::kMaxPath) return "a path has too many nodes";
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Only inner positions may be the router: {D, router, O} passes, {router, O} does not.
    const bool end = i == 0 || i + 1 == path.size();
    if (path[i] == m_config.id) {
      if (end) return "the router relays; it cannot be an end of a pipe";
      continue;
    }
    if (m_nodes.count(path[i]) == 0) return "node " + std::to_string(path[i]) + " is not registered";
  }
  return std::string();
}

// Ids go round in 1..kMaxPipeId, so the id of a pipe just closed is not used again at once. After
// one full round without a free id the result is 0.
uint32_t P2PRouter::NextPipeId() {
  for (uint32_t tried = 0; tried < kMaxPipeId; ++tried) {
    const uint32_t id = m_nextPipeId;
    // The remainder makes the last id wrap: kMaxPipeId gives 0 + 1 = 1, while 5 gives 6.
    m_nextPipeId = id % kMaxPipeId + 1;
    if (m_pipes.count(id) == 0) return id;
  }
  return 0;
}

// Sends the request to the destination alone, with "Pos" 0 and the whole path in it; the report of
// the finished route comes from the origin.
bool P2PRouter::SendSetUp(uint32_t pipe, uint32_t route, const std::vector<uint32_t>& path) {
  ZyCmdPacket step;
  step.SetParam("MainCmd", 5);
  step.SetParam("MAINID", path.front());
  step.SetParam("ZYSIZE", static_cast<unsigned>(path.size()));
  step.SetParam("PIPEID", pipe);
  step.SetParam("DSTZYID", path.front());
  step.SetParam("Pos", 0);
  // "ZYID" without a number is the origin, while the numbered fields list the path: for {D, R, O},
  // ZYID0 is D, ZYID2 is O and "ZYSIZE" is 3.
  step.SetParam("ZYID", path.back());
  step.SetParam("ROUNTID", route);
  for (std::size_t i = 0; i < path.size(); ++i) step.SetParam(Indexed("ZYID", i), path[i]);
  return SendToNode(path.front(), step);
}

// An "ok" means that the set-up was sent. The pipe carries data only after the origin's report 20,
// handled in OnPipeAdded.
std::string P2PRouter::OpenPipe(const std::vector<uint32_t>& path) {
  Guard hold(m_lock);
  if (!m_manager) return Error("the router is not running");
  const std::string bad = CheckPath(path);
  if (!bad.empty()) return Error(bad);
  const uint32_t id = NextPipeId();
  if (id == 0) return Error("no pipe id is free");
  Pipe& pipe = m_pipes[id];
  pipe.id = id;
  pipe.routes[1].path = path;
  if (!SendSetUp(id, 1, path)) {
    // The id is free again, though NextPipeId comes back to it only after a round.
    m_pipes.erase(id);
    return Error("node " + std::to_string(path.front()) + " cannot be reached");
  }
  return Ok("pipe " + std::to_string(id) + " route 1");
}

std::string P2PRouter::MovePipe(uint32_t pipeId, const std::vector<uint32_t>& path) {
  Guard hold(m_lock);
  if (!m_manager) return Error("the router is not running");
  const auto found = m_pipes.find(pipeId);
  if (found == m_pipes.end()) return Error("no pipe " + std::to_string(pipeId));
  Pipe& pipe = found->second;
  // The size is tested first, as front and back of an empty path are undefined.
  if (path.size() < 2 || path.front() != pipe.Destination() || path.back() != pipe.Origin()) {
    return Error("a move keeps the pipe's ends " + std::to_string(pipe.Destination()) + " and " +
                 std::to_string(pipe.Origin()));
  }
  const std::string bad = CheckPath(path);
  if (!bad.empty()) return Error(bad);
  const uint32_t route = FreeRoute(pipe);
  if (route == 0) return Error("the pipe has no route id left");
  // The pipe goes on over its current route while this one is set up.
  pipe.routes[route].path = path;
  if (!SendSetUp(pipeId, route, path)) {
    // Taken back, so that a move that never started does not use up one of the pipe's few route
    // numbers.
    pipe.routes.erase(route);
    return Error("node " + std::to_string(path.front()) + " cannot be reached");
  }
  return Ok("move " + std::to_string(pipeId) + " route " + std::to_string(route));
}

std::string P2PRouter::ClosePipe(uint32_t pipe) {
  Guard hold(m_lock);
  if (!m_manager) return Error("the router is not running");
  if (m_pipes.count(pipe) == 0) return Error("no pipe " + std::to_string(pipe));
  CloseLocked(pipe, "closed");
  return Ok("close " + std::to_string(pipe));
}

// Takes the pipe out of the table and tells its nodes to drop it. Sends that fail are not followed
// up, since a node being gone is often why the pipe closes.
void P2PRouter::CloseLocked(uint32_t pipeId, const char* why) {
  const auto found = m_pipes.find(pipeId);
  if (found == m_pipes.end()) return;
  // A copy, because the erase destroys the entry while its paths are needed to the end. With the
  // pipe out of the table, the search for other users of its links below sees other pipes only.
  const Pipe pipe = found->second;
  m_pipes.erase(found);
  const uint32_t destination = pipe.Destination();
  const uint32_t origin = pipe.Origin();
  auto remove = [&](uint32_t mainCmd, uint32_t node, uint32_t next, uint32_t route) {
    ZyCmdPacket text;
    text.SetParam("MainCmd", mainCmd);
    text.SetParam("MAINID", node);
    text.SetParam("PIPEID", pipeId);
    text.SetParam("ZYID", node);
    text.SetParam("DSTZYID", destination);
    text.SetParam("NEXTID", next);
    text.SetParam("ROUNTID", route);
    SendToNode(node, text);
  };
  // The ends: the destination drops every route at once, the origin each.
  remove(8, destination, 0, pipe.current != 0 ? pipe.current : pipe.routes.begin()->first);
  // The origin's next node is the one before it in the path: R for {D, R, O}, and the destination
  // itself for {D, O}. Paths have at least two nodes, so the index holds.
  for (const auto& [route, r] : pipe.routes) remove(8, origin, r.path[r.path.size() - 2], route);
  for (const auto& [route, r] : pipe.routes) {
    // Each relay is given its neighbour toward the destination: in {D, R1, R2, O}, R1 gets D and
    // R2 gets R1.
    for (std::size_t i = 1; i + 1 < r.path.size(); ++i) remove(6, r.path[i], r.path[i - 1], route);
  }
  ZyCmdPacket leave;
  leave.SetParam("MainCmd", 31);
  leave.SetParam("MAINID", origin);
  leave.SetParam("ZYID", origin);
  leave.SetParam("DSTZYID", destination);
  leave.SetParam("PIPEID", pipeId);
  SendToNode(origin, leave);
  ZyCmdPacket stop;
  stop.SetParam("MainCmd", 33);
  stop.SetParam("MAINID", origin);
  // The same command moves a pipe in OnPipeAdded; there it names a route, while 0 here names none
  // and stops the origin.
  stop.SetParam("ROUNTID", 0);
  stop.SetParam("PIPEID", pipeId);
  SendToNode(origin, stop);
  // Links the pipe used and no other pipe uses are taken down.
  std::set<PairKey> used;
  for (const auto& [route, r] : pipe.routes) {
    for (std::size_t i = 0; i + 1 < r.path.size(); ++i) {
      // Hops to or from the router are left out, as they run over the nodes' server connection,
      // which has to outlive the pipe.
      if (r.path[i] != m_config.id && r.path[i + 1] != m_config.id) used.insert(Key(r.path[i], r.path[i + 1]));
    }
  }
  for (const auto& [other, info] : m_pipes) {
    for (const auto& [route, r] : info.routes) {
      // Every route of the other pipes counts, not just the one in use, so a link that a move is
      // still being set up over is kept.
      for (std::size_t i = 0; i + 1 < r.path.size(); ++i) used.erase(Key(r.path[i], r.path[i + 1]));
    }
  }
  for (const PairKey& pair : used) {
    for (const auto& [self, peer] : {std::pair{pair.first, pair.second}, std::pair{pair.second, pair.first}}) {
      // A node that is lost has already left `m_nodes`; its partner is still told to disconnect.
      if (m_nodes.count(self) == 0) continue;
      ZyCmdPacket disconnect;
      disconnect.SetParam("MainCmd", 10);
      disconnect.SetParam("MAINID", self);
      disconnect.SetParam("ZYID", self);
      disconnect.SetParam("DSTZYID", peer);
      SendToNode(self, disconnect);
    }
    m_links.erase(pair);
  }
  if (m_observer != nullptr) m_observer->OnPipeClosed(pipeId, why);
}

std::string P2PRouter::ListNodes() {
  Guard hold(m_lock);
  std::string line = "nodes " + std::to_string(m_nodes.size());
  for (const auto& [id, node] : m_nodes) {
    // The first node follows a colon and the others a semicolon; with no nodes the answer is just
    // "ok nodes 0".
    line += (id == m_nodes.begin()->first ? ": " : "; ") + std::to_string(id) + " " + node.registration.ip + ":" +
            std::to_string(node.registration.port) + " " + P2PTransportName(node.registration.transport);
    line += " local";
    for (const LocalAddress& a : node.local) line += " " + a.ip + ":" + std::to_string(a.port);
    line += " public";
    for (const auto& [epid, a] : node.nat) line += " " + a.ip + ":" + std::to_string(a.port);
  }
  return Ok(line);
}

// A router text to one node: through the node's system connection, or, for
// the router itself, into its own manager as if it had come in.
bool P2PRouter::SendToNode(uint32_t node, ZyCmdPacket text) {
  // Lets callers rely on the result alone while the router is stopping. They hold `m_lock`, so the
  // manager cannot be taken away during the send.
  if (!m_manager) return false;
  const std::string bytes = text.PacketToString();
  // The lengths below are passed as 16 bits, and a larger message would wrap: 65536 bytes would go
  // out as 0.
  if (kCommandHead + bytes.size() > 0xFFFF) return false;
  if (node == m_config.id) {
    std::vector<char> message(kCommandHead + bytes.size());
    PutU16(message.data() + _RTSHead::kSize, ZYCMD_ROUTER_TEXT);
    std::memcpy(message.data() + kCommandHead, bytes.data(), bytes.size());
    // The head counts what follows it, so its own size is taken off the message's.
    _RTSHead head = MakeControlHead(RTS_OCMD, 0, m_config.id, message.size() - _RTSHead::kSize);
    head.ToBytes(message.data());
    m_manager->OnReceiveData(0, 0, head, message.data(), static_cast<uint16_t>(message.size()));
    return true;
  }
  // Here the payload starts with the code; unlike the message above, no room is left for a head.
  std::vector<char> payload(2 + bytes.size());
  PutU16(payload.data(), ZYCMD_ROUTER_TEXT);
  std::memcpy(payload.data() + 2, bytes.data(), bytes.size());
  _ZYPacketInfo info;
  info.type = RTS_OCMD;
  info.level = 0;
  info.id = node;
  info.sendLevel = 0;
  const int sent = m_manager->WritePipeData(info, payload.data(), static_cast<uint16_t>(payload.size()));
  // A node that has just gone is the usual reason; the operator's lines say
  // what became of it and of its pipes.
  if (sent < 0)
    QX_LOG(LOG_INFO, "P2PRouter::SendToNode", "MainCmd %u to %u not sent", text.GetParam("MainCmd").GetUInt(), node);
  // Only a negative result is a failure; 0 counts as sent.
  return sent >= 0;
}

// Gives a copy, as do FindPipe and FindLink, so the caller can read it without the lock; later
// reports do not show in it.
std::optional<P2PRouter::Node> P2PRouter::FindNode(uint32_t id) {
  Guard hold(m_lock);
  const auto found = m_nodes.find(id);
  if (found == m_nodes.end()) return std::nullopt;
  return found->second;
}

std::optional<P2PRouter::Pipe> P2PRouter::FindPipe(uint32_t pipe) {
  Guard hold(m_lock);
  const auto found = m_pipes.find(pipe);
  if (found == m_pipes.end()) return std::nullopt;
  return found->second;
}

std::optional<P2PRouter::Link> P2PRouter::FindLink(uint32_t a, uint32_t b) {
  Guard hold(m_lock);
  // Looked up through the same Key as when the link was stored, so the pair matches the way
  // reports and commands record it.
  const auto found = m_links.find(Key(a, b));
  if (found == m_links.end()) return std::nullopt;
  return found->second;
}

std::size_t P2PRouter::PipeCount() {
  Guard hold(m_lock);
  // Also counts pipes still being set up and those whose first route failed, until they are
  // closed.
  return m_pipes.size();
}
