// p2psrv as the router of the networking stack: its transports are the
// endpoints of a WAN manager (EPZembrot) in system mode, under the server's
// own id S, and this object is that manager's host. Over the registry it
// hands out node ids (333 answered through DowitchSYSSuccess, or refused
// through DowitchSYSFail), keeps what each node reports of itself (its local
// addresses, MainCmd 16, and its public ones, MainCmd 15), links two nodes
// (MainCmd 9, with 28 to both for public addresses), opens pipes along a path
// of nodes (MainCmd 5; on the origin's 20 it sends 7 to both ends, and the
// pipe is up only when both went out, else it fails at the end it could not
// tell and is closed), moves them to a second route (5 along the new path,
// then 33) and closes them (8 to the ends, 6 to the relays, 31 and 33 with
// route 0 to the origin, then 10 for links no other pipe uses). S itself may
// stand in a path: its own manager relays the pipe's data with the nodes'
// own code.
//
// Commands come through the calls below or as text lines (Execute), each
// answered with one line. A node lost by its transport (status 8, or the
// manager's MainCmd 10 for it) leaves the registry; the pipes it ends are
// closed, and those it relays move to a route through the router. A node
// that reports the loss of a peer (MainCmd 10) has the pipes whose route
// uses that hop moved the same way (closed when they already go through the
// router).
//
// The UDP transport itself answers public-address queries (class 13), so the
// router is the nodes' reflection server too.
//
// Threads: the manager's thread calls the host side (OnReceivePipeData,
// OnUpdatePipeStatus); callers' threads run commands. `m_lock` guards the
// node, link and pipe tables and is taken before any of the manager's locks
// (the manager never calls its host under its own). The observer is called
// under `m_lock` and must not call back into the router. Stop or the
// destructor destroys the manager (its thread joined, quits sent to every
// peer); neither may run on the manager's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "outside/tamsel/ZyCmdPacket.h"
#include "routing/endpoint/EPTransportFactory.h"
#include "routing/wan/EPZembrot.h"
#include "routing/wan/EPZembrotMessage.h"
#include "sim/p2psrv/P2PRegistry.h"
#include "sim/p2psrv/P2PRouterCommand.h"
#include "sim/p2psrv/P2PListeningTransports.h"

struct P2PRouterConfig {
  uint32_t id = 2;         // S, 2..65534
  uint16_t udpPort = 0;    // 0: a free port
  uint16_t tcpPort = 0;    // 0: a free port
  bool withTcp = true;
  std::string bind = "0.0.0.0";  // only what 334 names; the endpoints listen on every address
  std::string stunIp;      // the reflection server named in 334; empty: this router
  uint16_t stunPort = 0;
  std::size_t maxNodes = 0;  // 0: no limit
  // The first pipe id given (1..kMaxPipeId); later pipes take the free ids
  // after the last one given, wrapping. The program starts each run at
  // another id, so that a node of the last run never takes a new pipe for
  // one of its old ones.
  uint32_t firstPipeId = 1;
  const EPTransportFactory* factory = nullptr;  // null: Quorix's transports
};

// What the router tells its host (the program prints it). Calls come under
// the router's lock, one at a time.
class P2PRouterObserver {
 public:
  virtual ~P2PRouterObserver() = default;
  virtual void OnRegistered(const P2PRegistration& entry) { (void)entry; }
  // `status` 7 or 8 from the transport; 0 when a newer registration of the
  // same address replaced it.
  virtual void OnLost(const P2PRegistration& entry, uint16_t status) { (void)entry, (void)status; }
  virtual void OnRefused(const std::string& ip, uint16_t port, P2PTransport transport, const char* reason) {
    (void)ip, (void)port, (void)transport, (void)reason;
  }
  virtual void OnLinked(uint32_t a, uint32_t b, bool lan) { (void)a, (void)b, (void)lan; }
  virtual void OnLinkFailed(uint32_t a, uint32_t b) { (void)a, (void)b; }
  virtual void OnPipeUp(uint32_t pipe, uint32_t route) { (void)pipe, (void)route; }
  virtual void OnPipeFailed(uint32_t pipe, uint32_t route, uint32_t at) { (void)pipe, (void)route, (void)at; }
  virtual void OnPipeClosed(uint32_t pipe, const char* why) { (void)pipe, (void)why; }
};

class P2PRouter : public EPZembrotMessage {
 public:
  static constexpr uint32_t kMaxRoute = 7;  // a route id has three bits in a pipe head
  // Pipe ids run 1..65534: a node's host hears a pipe's stop only for an id
  // below 65535.
  static constexpr uint32_t kMaxPipeId = 65534;

  struct LocalAddress {
    std::string ip;
    bool lan = false;
    uint16_t port = 0;
    uint16_t type = 0;
    uint32_t epid = 0;
  };
  struct PublicAddress {
    std::string ip;
    uint16_t port = 0;
  };
  struct Node {
    P2PRegistration registration;
    std::vector<LocalAddress> local;            // MainCmd 16
    std::map<uint32_t, PublicAddress> nat;      // MainCmd 15, by the node's EPID
  };
  enum class RouteState { kSettingUp, kUp, kFailed };
  struct Route {
    std::vector<uint32_t> path;  // destination first, origin last
    RouteState state = RouteState::kSettingUp;
  };
  struct Pipe {
    uint32_t id = 0;
    std::map<uint32_t, Route> routes;
    uint32_t current = 0;  // the route the origin sends on (0: not yet running)
    uint32_t Destination() const { return routes.begin()->second.path.front(); }
    uint32_t Origin() const { return routes.begin()->second.path.back(); }
  };
  enum class LinkState { kConnecting, kUp, kFailed };
  struct Link {
    LinkState state = LinkState::kConnecting;
    bool lan = false;
  };

  P2PRouter(const P2PRouterConfig& config, P2PRouterObserver* observer);
  ~P2PRouter() override;
  P2PRouter(const P2PRouter&) = delete;
  P2PRouter& operator=(const P2PRouter&) = delete;

  // Makes the manager and its listening endpoints; false with the reason in
  // GetError(). The process's event loop (CreateQuorix) must run first.
  bool Start();
  void Stop();
  const std::string& GetError() const { return m_error; }
  uint32_t GetId() const { return m_config.id; }
  uint16_t GetUdpPort() const { return m_udpPort; }
  uint16_t GetTcpPort() const { return m_tcpPort; }
  P2PRegistry& Registry() { return m_registry; }
  void SetRefuseAll(bool refuse);
  EPZembrot* Manager() { return m_manager.get(); }
  // The listening transports (for tests): the UDP endpoint on GetUdpPort()
  // and the TCP server; null before Start, after Stop, or under a factory
  // of other transports.
  ZyUDPCenter* GetUdp();
  ZyTCPServer* GetTcp();

  // Commands; each gives the line that answers it ("ok ..." or "error ...").
  std::string Execute(std::string_view line);
  std::string LinkNodes(uint32_t a, uint32_t b, P2PRouterCommand::LinkMode mode);
  std::string OpenPipe(const std::vector<uint32_t>& path);
  std::string MovePipe(uint32_t pipe, const std::vector<uint32_t>& path);
  std::string ClosePipe(uint32_t pipe);
  std::string ListNodes();

  // Copies of the tables, for tests and diagnostics.
  std::optional<Node> FindNode(uint32_t id);
  std::optional<Pipe> FindPipe(uint32_t pipe);
  std::optional<Link> FindLink(uint32_t a, uint32_t b);
  std::size_t PipeCount();

  // EPZembrotMessage: the manager's upcalls (its thread).
  void OnUpdatePipeStatus(unsigned id, unsigned short status) override;
  void OnReceivePipeData(_RTSHead& head, char* data, unsigned short len) override;

 private:
  using Guard = std::lock_guard<std::mutex>;
  using PairKey = std::pair<uint32_t, uint32_t>;
  static PairKey Key(uint32_t a, uint32_t b) { return a < b ? PairKey{a, b} : PairKey{b, a}; }

  // Start with the TCP server on `tcpPort` (0: none); false with the
  // reason in m_error, m_tcpBindFailed when only that port could not be
  // bound.
  bool StartOn(uint16_t tcpPort);
  void Register(const _RTSHead& head, const ZyCmdPacket& request);
  void Refuse(ZyCmdPacket request, const char* reason);
  void RouterText(const ZyCmdPacket& text);
  void NodeLost(uint32_t id, uint16_t status);
  void PeerLost(uint32_t a, uint32_t b);
  // The pipe and route a MainCmd 20 or 21 answers (m_lock held).
  Route* AnsweredRoute(const ZyCmdPacket& text, Pipe*& pipe);
  static uint32_t FreeRoute(const Pipe& pipe);  // 0: none left
  void OnPipeAdded(const ZyCmdPacket& text);
  void OnPipeAddFailed(const ZyCmdPacket& text);

  // m_lock held.
  std::string CheckPath(const std::vector<uint32_t>& path) const;
  bool SendSetUp(uint32_t pipe, uint32_t route, const std::vector<uint32_t>& path);
  void CloseLocked(uint32_t pipe, const char* why);
  void RerouteLocked(uint32_t pipe, const char* why);
  bool SendToNode(uint32_t node, ZyCmdPacket text);
  uint32_t NextPipeId();
  std::vector<PublicAddress> PublicAddresses(const Node& node) const;
  void AddNatTry(ZyCmdPacket& text, const std::vector<PublicAddress>& addresses) const;

  const P2PRouterConfig m_config;
  P2PRouterObserver* m_observer;  // may be null
  P2PRegistry m_registry;
  std::string m_error;
  bool m_tcpBindFailed = false;
  uint16_t m_udpPort = 0;
  uint16_t m_tcpPort = 0;
  std::map<uint32_t, uint16_t> m_endpointTypes;  // the router's listening EPIDs
  uint32_t m_udpEPID = 0;
  uint32_t m_tcpEPID = 0;
  // Made before the manager, which makes its transports through it.
  P2PListeningTransports m_transports;

  std::mutex m_lock;
  bool m_refuseAll = false;
  std::map<uint32_t, Node> m_nodes;
  std::map<PairKey, Link> m_links;
  std::map<uint32_t, Pipe> m_pipes;
  uint32_t m_nextPipeId;  // the id the next pipe tries first

  // Last: destroyed first, so its thread no longer calls the host.
  std::unique_ptr<EPZembrot> m_manager;
};
