// p2psrv_light_bench: p2psrv with many more nodes than one machine can run
// as real nodes. A light node speaks only what registration over TCP needs:
// the plain handshake (id 0, the server's answer), the registration (333 as
// a control frame, the server's 334 with the node's id), the class-9
// message that starts the server's end of the stream session, and from then
// on the connection's TCP keep-alive, which the system answers. Thousands
// of them run in one driver process on one thread (epoll), out of p2psrv's
// process. Run by hand, never by ctest; needs root for the open-file limits.
//
//   p2psrv_light_bench [--counts 1000,5000,10000,20000] [--per-driver N] [--idle S]
//
// For each count: a fresh p2psrv on 127.0.0.1 (its TCP cap the count and a
// margin), the nodes spread over drivers of N each (default 5000) and over
// loopback source addresses (200 a source), all told to go at once, each
// driver keeping a window of connections in their handshake (the server's
// listen backlog is 200), taken in turn from its sources and at most
// kWaitingPerSource from one; a node whose connection the server closes
// before its registration tries again, as a real node does (the server
// holds only a share of an address's connections that have not started
// their stream session). Then: the time until p2psrv printed the last
// registration, its RSS, threads and sockets, and S seconds (default 20) at
// rest: its CPU, its two busiest threads (the TCP check step and the event
// loop), and the rest per node; and the nodes still held at the end and
// those p2psrv lost meanwhile.
//
//   p2psrv_light_bench --udp-waves W [--wave-nodes N] [--per-driver N] [--log-file PATH]
//
// Waves of UDP nodes (P2PRegisteringNode, a WAN UDP transport each, N to a
// driver process, default 250), all from 127.0.0.1, against one p2psrv:
// each wave registers, then all its nodes leave at once (each sends its
// quit) as the next wave starts, so that new nodes may get the ports of
// nodes whose quit p2psrv has not read yet. For each wave: the nodes
// registered, those whose session ended before they left, the quits p2psrv
// noticed within 2 s and in all (and the last one's delay), the nodes that
// registered on the address of a session p2psrv still held, the datagrams
// the kernel dropped at p2psrv's UDP socket for a full receive buffer, and
// p2psrv's RSS and threads. With a log file p2psrv writes its log there at the
// information level.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ProcStats.h"
#include "bench/support/RegisteringDriver.h"
#include "bench/support/ScaleRun.h"
#include "bench/support/Usage.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "transport/ControlMessage.h"
#include "tests/linkapi/ProgramLines.h"
#include "tests/transport/TransportTestSupport.h"

namespace {

using linkapi_test::Has;
using linkapi_test::Program;
using linkapi_test::Starts;
using transport_test::Frame;

constexpr int kPerSource = 200;  // below the server's 256 per source address
constexpr int kWindow = 150;     // handshakes in flight, over all drivers
// Handshakes in flight from one source: below the server's 16 connections
// of an address that have not started their stream session, since a
// registered one still counts there until the server's next check step.
constexpr int kWaitingPerSource = 12;
constexpr int kTries = 100;         // connections a node begins before it counts as failed
constexpr int kDriverLimitS = 300;  // a driver gives up on the nodes not in by then

std::string Source(int node) { return "127.0.1." + std::to_string(1 + node / kPerSource); }

// ---- the driver: light nodes on one thread --------------------------------

struct LightNode {
  enum class State { kIdle, kConnecting, kAnswer, kRegistering, kRegistered, kFailed };
  int fd = -1;
  State state = State::kIdle;
  std::vector<char> in;
  uint32_t id = 0;
  int tries = 0;  // connections begun
};

bool SendAll(int fd, const std::vector<char>& bytes) {
  // Small writes on a fresh connection: the socket buffer takes them whole.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

uint32_t U32(const char* at) {
  uint32_t v = 0;
  std::memcpy(&v, at, 4);
  return v;
}

class Driver {
 public:
  Driver(uint16_t port, int first, int count, int window)
      : m_port(port), m_first(first), m_nodes(static_cast<std::size_t>(count)), m_window(window) {}

  int Run() {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    if (!ReadLine(line) || line != "go") return 1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kDriverLimitS);
    const std::vector<std::size_t> order = StartOrder();
    m_inFlightAt.assign(SourceCount(), 0);
    std::size_t next = 0;
    std::vector<epoll_event> events(1024);
    while (m_settled < m_nodes.size() && std::chrono::steady_clock::now() < limit) {
      const auto room = [this](std::size_t index) {
        return m_inFlightAt[static_cast<std::size_t>(SourceSlot(index))] < kWaitingPerSource;
      };
      while (m_inFlight < m_window) {
        if (!m_again.empty() && room(m_again.front())) {
          Start(m_again.front());
          m_again.pop_front();
        } else if (next < order.size() && room(order[next])) {
          Start(order[next++]);
        } else {
          break;
        }
      }
      const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < n; ++i)
        Step(events[static_cast<std::size_t>(i)].data.u32, events[static_cast<std::size_t>(i)].events);
    }
    std::printf("done %zu\n", m_nodes.size() - m_registered);
    std::fflush(stdout);
    // At rest: the connections stay open and read what comes, until "stop".
    pollfd control{0, POLLIN, 0};
    for (;;) {
      const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 200);
      for (int i = 0; i < n; ++i)
        Step(events[static_cast<std::size_t>(i)].data.u32, events[static_cast<std::size_t>(i)].events);
      if (::poll(&control, 1, 0) > 0) break;
    }
    std::size_t held = 0;
    for (const LightNode& node : m_nodes) held += node.state == LightNode::State::kRegistered ? 1 : 0;
    std::printf("held %zu\n", held);
    std::fflush(stdout);
    return 0;
  }

 private:
  // The driver's source address of its node `index`, counted from its first.
  int SourceSlot(std::size_t index) const {
    return (m_first + static_cast<int>(index)) / kPerSource - m_first / kPerSource;
  }

  // The driver's source addresses (it has a node at least).
  std::size_t SourceCount() const { return static_cast<std::size_t>(SourceSlot(m_nodes.size() - 1)) + 1; }

  // The nodes in turn from each source: the first of every source, then the
  // second, ..., so that the window spreads over the sources.
  std::vector<std::size_t> StartOrder() const {
    std::vector<std::vector<std::size_t>> bySource(SourceCount());
    for (std::size_t i = 0; i < m_nodes.size(); ++i) bySource[static_cast<std::size_t>(SourceSlot(i))].push_back(i);
    std::vector<std::size_t> order;
    for (std::size_t round = 0; order.size() < m_nodes.size(); ++round) {
      for (const auto& source : bySource) {
        if (round < source.size()) order.push_back(source[round]);
      }
    }
    return order;
  }

  std::size_t IndexOf(const LightNode& node) const { return static_cast<std::size_t>(&node - m_nodes.data()); }

  void InFlight(std::size_t index, int change) {
    m_inFlight += change;
    m_inFlightAt[static_cast<std::size_t>(SourceSlot(index))] += change;
  }

  static bool ReadLine(std::string& line) {
    line.clear();
    char c;
    while (::read(0, &c, 1) == 1) {
      if (c == '\n') return true;
      line += c;
    }
    return false;
  }

  void Start(std::size_t index) {
    LightNode& node = m_nodes[index];
    node.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, Source(m_first + static_cast<int>(index)).c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (node.fd < 0 || ::bind(node.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(node.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
      Fail(node);
      return;
    }
    node.state = LightNode::State::kConnecting;
    ++node.tries;
    InFlight(index, 1);
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(index);
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, node.fd, &e);
  }

  void Fail(LightNode& node) {
    const bool handshaking = node.state == LightNode::State::kConnecting || node.state == LightNode::State::kAnswer ||
                             node.state == LightNode::State::kRegistering;
    if (handshaking && node.tries < kTries) {
      // Closed at the door: the node begins again once its turn comes.
      InFlight(IndexOf(node), -1);
      ::close(node.fd);
      node.fd = -1;
      node.in.clear();
      node.state = LightNode::State::kIdle;
      m_again.push_back(IndexOf(node));
      return;
    }
    if (node.state == LightNode::State::kRegistered) --m_registered;
    if (node.state != LightNode::State::kIdle && node.state != LightNode::State::kRegistered &&
        node.state != LightNode::State::kFailed) {
      InFlight(IndexOf(node), -1);
    }
    if (node.state != LightNode::State::kFailed && node.state != LightNode::State::kRegistered) ++m_settled;
    if (node.fd >= 0) ::close(node.fd);
    node.fd = -1;
    node.state = LightNode::State::kFailed;
  }

  void Step(uint32_t index, uint32_t events) {
    LightNode& node = m_nodes[index];
    if (node.fd < 0) return;
    if (node.state == LightNode::State::kConnecting) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(node.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0 || (events & (EPOLLERR | EPOLLHUP)) != 0) {
        Fail(node);
        return;
      }
      const std::vector<char> id(4, 0);
      if (!SendAll(node.fd, id)) {
        Fail(node);
        return;
      }
      node.state = LightNode::State::kAnswer;
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u32 = index;
      ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, node.fd, &e);
      return;
    }
    char bytes[4096];
    for (;;) {
      const ssize_t got = ::recv(node.fd, bytes, sizeof bytes, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      if (got <= 0) {
        Fail(node);
        return;
      }
      // At rest only the registration matters: what else comes is read and dropped.
      if (node.state == LightNode::State::kRegistered) continue;
      node.in.insert(node.in.end(), bytes, bytes + got);
      if (!Parse(node)) {
        Fail(node);
        return;
      }
    }
  }

  // False when the node cannot go on.
  bool Parse(LightNode& node) {
    if (node.state == LightNode::State::kAnswer) {
      if (node.in.size() < 8) return true;
      node.in.erase(node.in.begin(), node.in.begin() + 8);
      ZyCmdPacket request;
      request.SetParam("MainCmd", "Register");
      const std::vector<char> message = BuildCommandMessage(RTS_OCMD, ZYCMD_SYS_REG, 0, 0, request.PacketToString());
      if (!SendAll(node.fd, Frame(message))) return false;
      node.state = LightNode::State::kRegistering;
    }
    while (node.state == LightNode::State::kRegistering && node.in.size() >= 2) {
      const std::size_t n = static_cast<uint8_t>(node.in[0]) | (static_cast<uint8_t>(node.in[1]) << 8);
      if (node.in.size() < n + 2) return true;
      const char* message = node.in.data() + 2;
      // A control message: the prefix, the head, the code, then the id.
      constexpr std::size_t kPrefix = 4;
      if (n >= kPrefix + _RTSHead::kSize + 6 && (static_cast<uint8_t>(message[kPrefix]) >> 4) == RTS_OCMD) {
        const uint16_t code = CommandCode(message + kPrefix, n - kPrefix);
        if (code == ZYCMD_SYS_REG_FAIL) return false;
        if (code == ZYCMD_SYS_REG_OK) {
          node.id = U32(message + kPrefix + _RTSHead::kSize + 2);
          // The server's end of the stream session starts on this.
          const std::vector<char> connected = BuildControlMessage(RTS_CONNECT_ACK, 0, node.id, nullptr, 0);
          if (!SendAll(node.fd, Frame(connected))) return false;
          node.state = LightNode::State::kRegistered;
          node.in.clear();
          node.in.shrink_to_fit();
          InFlight(IndexOf(node), -1);
          ++m_registered;
          ++m_settled;
          return true;
        }
      }
      node.in.erase(node.in.begin(), node.in.begin() + static_cast<std::ptrdiff_t>(n + 2));
    }
    return true;
  }

  uint16_t m_port;
  int m_first;
  std::vector<LightNode> m_nodes;
  int m_window;
  int m_epoll = -1;
  int m_inFlight = 0;
  std::vector<int> m_inFlightAt;    // handshakes in flight from each of the driver's sources
  std::deque<std::size_t> m_again;  // nodes closed at the door, to begin again
  std::size_t m_registered = 0;
  std::size_t m_settled = 0;  // registered or failed
};

// ---- the measuring side ----------------------------------------------------

struct Row {
  int nodes = 0;
  int registered = 0;
  int held = 0;
  int lost = 0;
  double seconds = 0;
  bench::ProcessSample empty, full;
  double idleCpuMsPerS = 0;
  double idleBusiestThreadMsPerS = 0;
  double idleSecondThreadMsPerS = 0;
  std::string load;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Raises the soft open-file limit to `wanted`, or as far as the hard one
// goes (raising that needs a privilege a container may not give); the limit
// reached.
rlim_t RaiseOpenFileLimit(rlim_t wanted) {
  rlimit limits{};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) return 0;
  if (limits.rlim_max < wanted) {
    rlimit raised = limits;
    raised.rlim_max = wanted;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
  }
  limits.rlim_cur = std::min(wanted, limits.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limits);
  return ::getrlimit(RLIMIT_NOFILE, &limits) == 0 ? limits.rlim_cur : 0;
}

bool Measure(const char* self, int count, int perDriver, int idleSeconds, Row& row) {
  row.nodes = count;
  // The server and every driver inherit this limit; the server needs a
  // descriptor a node and its own (p2psrv keeps 64 back).
  const rlim_t limit = RaiseOpenFileLimit(static_cast<rlim_t>(count) + 4096);
  if (limit < static_cast<rlim_t>(count) + 100) {
    std::fprintf(stderr, "p2psrv_light_bench: the open-file limit goes to %llu only: %d nodes need %d\n",
                 static_cast<unsigned long long>(limit), count, count + 100);
    return false;
  }
  Program server({std::string(VISTREL_APP_ROOT) + "/p2psrv", "--bind", "127.0.0.1", "--udp", "0", "--tcp", "0", "--id",
                  "2", "--tcp-max", std::to_string(count + 1000), "--log", "3"});
  const std::string listening = server.WaitLine([](const std::string& l) { return Has(l, "listening on udp"); }, 10000);
  if (listening.empty()) return false;
  const uint16_t port = static_cast<uint16_t>(std::atoi(listening.c_str() + listening.rfind(':') + 1));
  const pid_t pid = server.Pid();
  if (pid <= 0 || port == 0) return false;
  row.empty = bench::SampleProcess(pid);
  const int drivers = (count + perDriver - 1) / perDriver;
  const int window = std::max(1, kWindow / drivers);
  std::vector<std::unique_ptr<Program>> driven;
  std::vector<int> sizes;
  for (int first = 0; first < count; first += perDriver) {
    const int size = std::min(perDriver, count - first);
    sizes.push_back(size);
    driven.push_back(std::make_unique<Program>(std::vector<std::string>{
        self, "--driver", std::to_string(port), std::to_string(first), std::to_string(size), std::to_string(window)}));
  }
  for (auto& d : driven) {
    if (d->WaitLine([](const std::string& l) { return l == "ready"; }, 30000) != "ready") return false;
  }
  const auto go = std::chrono::steady_clock::now();
  for (auto& d : driven) d->Send("go");
  // p2psrv prints a line per registration: read them as they come, or its
  // output pipe fills and the server stops in its own print.
  const auto registration = [](const std::string& l) { return Has(l, " registered "); };
  // Until the last registration printed (those refused print none: the
  // wait for more ends after a minute without one).
  for (int seen = 0; seen < count && !server.WaitLine(registration, 60000).empty(); ++seen) {
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - go).count();
  }
  for (std::size_t d = 0; d < driven.size(); ++d) {
    const std::string done =
        driven[d]->WaitLine([](const std::string& l) { return Starts(l, "done "); }, (kDriverLimitS + 60) * 1000);
    if (!done.empty()) row.registered += sizes[d] - std::atoi(done.c_str() + 5);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the registrations' own work settles
  row.full = bench::SampleProcess(pid);
  const bench::RestSample rest = bench::SampleAtRest(pid, idleSeconds);
  row.idleCpuMsPerS = rest.cpuMsPerS;
  row.idleBusiestThreadMsPerS = rest.busiestMsPerS;
  row.idleSecondThreadMsPerS = rest.secondMsPerS;
  row.load = LoadAverage();
  server.WaitLine([](const std::string&) { return false; }, 1000);  // what it printed at rest
  for (const std::string& l : server.Lines()) row.lost += Has(l, " lost ") ? 1 : 0;
  for (auto& d : driven) {
    d->Send("stop");
    const std::string held = d->WaitLine([](const std::string& l) { return Starts(l, "held "); }, 30000);
    if (!held.empty()) row.held += std::atoi(held.c_str() + 5);
  }
  driven.clear();
  // The nodes' ends make p2psrv print a line each: read them up to its end,
  // or its output pipe fills and it cannot leave.
  server.Signal(SIGTERM);
  server.WaitLine([](const std::string&) { return false; }, 60000);
  return true;
}

// ---- waves of UDP nodes ----------------------------------------------------

// What the kernel dropped at the UDP socket bound to `port` (p2psrv binds
// its UDP port on every address) for a full receive buffer: the last column
// of /proc/net/udp; -1 when the socket is not found.
long SocketDrops(uint16_t port) {
  std::ifstream in("/proc/net/udp");
  char local[32];
  std::snprintf(local, sizeof local, ":%04X", port);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string slot, address;
    fields >> slot >> address;
    if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0) continue;
    std::string last;
    for (std::string field; fields >> field;) last = field;
    return std::atol(last.c_str());
  }
  return -1;
}

// The receive buffer's size in bytes as `ss` reports it ("?" without ss).
std::string ReceiveBuffer(uint16_t port) {
  const std::string command = "ss -uamn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    ::pclose(pipe);
  }
  const std::size_t at = out.find(",rb");
  if (at == std::string::npos) return "?";
  return out.substr(at + 3, out.find(',', at + 1) - at - 3);
}

struct WaveRow {
  int registered = 0;
  int endedBeforeLeaving = 0;  // the drivers' count: sessions that ended before the stop
  int onHeldAddress = 0;       // registered where p2psrv still held an earlier wave's node
  int quitsWithin2s = 0;
  int quits = 0;
  double lastQuitS = 0;
  long drops = 0;
  double rssMb = 0;
  long threads = 0;
};

class WaveRun {
 public:
  WaveRun(const char* self, int nodes, int perDriver, std::string logFile)
      : m_self(self), m_nodes(nodes), m_perDriver(perDriver), m_logFile(std::move(logFile)) {}

  bool Start() {
    m_server = std::make_unique<Program>(
        std::vector<std::string>{std::string(VISTREL_APP_ROOT) + "/p2psrv", "--bind", "127.0.0.1", "--udp", "0",
                                 "--tcp", "0", "--id", "2", "--log", m_logFile.empty() ? "3" : "1"},
        linkapi_test::ProgramSetting{m_logFile, {}, nullptr});
    const std::string listening =
        m_server->WaitLine([](const std::string& l) { return Has(l, "listening on udp"); }, 10000);
    if (listening.empty()) return false;
    // "... listening on udp 127.0.0.1:PORT and tcp 127.0.0.1:PORT"
    const std::size_t udp = listening.find("udp 127.0.0.1:");
    if (udp == std::string::npos) return false;
    m_port = static_cast<uint16_t>(std::atoi(listening.c_str() + udp + 14));
    if (m_port == 0) return false;
    std::printf("p2psrv's UDP receive buffer: %s bytes\n\n", ReceiveBuffer(m_port).c_str());
    return true;
  }

  // Starts wave `w`'s drivers and waits until its nodes registered (the
  // earlier wave's nodes leave meanwhile).
  bool Register(int w, WaveRow& row) {
    m_wave = w;
    for (int first = 0; first < m_nodes; first += m_perDriver) {
      m_drivers[w].push_back(std::make_unique<Program>(std::vector<std::string>{
          m_self, "--udp-driver", std::to_string(m_port), std::to_string(std::min(m_perDriver, m_nodes - first))}));
    }
    const auto ready = [](const std::string& l) { return l == "ready"; };
    const auto done = [](const std::string& l) { return Starts(l, "done "); };
    for (auto& d : m_drivers[w]) {
      if (WaitDriver(*d, ready, 120000).empty()) return false;
    }
    for (auto& d : m_drivers[w]) d->Send("go");
    for (auto& d : m_drivers[w]) {
      if (WaitDriver(*d, done, 90000).empty()) return false;
    }
    Pump(1000);  // the last registrations' lines
    for (const auto& [id, node] : m_nodesById) {
      row.registered += node.wave == w ? 1 : 0;
      row.onHeldAddress += node.wave == w && node.onHeld ? 1 : 0;
    }
    const auto sample = bench::SampleProcess(m_server->Pid());
    row.rssMb = sample.rssKb / 1024.0;
    row.threads = sample.threads;
    return true;
  }

  // Tells wave `w`'s nodes to leave, all at once.
  void Leave(int w, WaveRow& row) {
    m_dropsAtLeave[w] = SocketDrops(m_port);
    m_left[w] = std::chrono::steady_clock::now();
    for (auto& d : m_drivers[w]) d->Send("stop");
    const auto lostLine = [](const std::string& l) { return Starts(l, "lost "); };
    for (auto& d : m_drivers[w]) {
      const std::string lost = WaitDriver(*d, lostLine, 30000);
      if (!lost.empty()) row.endedBeforeLeaving += std::atoi(lost.c_str() + 5);
    }
  }

  // Waits until wave `w`'s drivers ended and p2psrv noticed each of its
  // nodes leave, at most 60 s from the stop; then the wave's quits.
  void Settle(int w, WaveRow& row) {
    for (auto& d : m_drivers[w]) {
      while (::waitpid(d->Pid(), nullptr, WNOHANG) == 0) Pump(50);
    }
    m_drivers[w].clear();
    const auto until = m_left[w] + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && Held(w) > 0) Pump(100);
    for (const auto& [id, node] : m_nodesById) {
      if (node.wave != w || !node.lost) continue;
      const double s = std::chrono::duration<double>(node.lostAt - m_left[w]).count();
      ++row.quits;
      row.quitsWithin2s += s <= 2.0 ? 1 : 0;
      row.lastQuitS = std::max(row.lastQuitS, s);
    }
    row.drops = SocketDrops(m_port) - m_dropsAtLeave[w];
  }

 private:
  struct Node {
    int wave = 0;
    std::string address;
    bool onHeld = false;
    bool lost = false;
    std::chrono::steady_clock::time_point lostAt;
  };

  int Held(int w) const {
    int held = 0;
    for (const auto& [id, node] : m_nodesById) held += node.wave == w && !node.lost ? 1 : 0;
    return held;
  }

  // Reads p2psrv's lines for `ms` (its output pipe would fill and stop it):
  // "DAY TIME registered ID ADDRESS udp", "DAY TIME lost ID ADDRESS ...".
  void Pump(int ms) {
    m_server->WaitLine([](const std::string&) { return false; }, ms);
    const std::vector<std::string>& lines = m_server->Lines();
    for (; m_read < lines.size(); ++m_read) {
      std::istringstream words(lines[m_read]);
      std::string day, time, what, address;
      unsigned id = 0;
      words >> day >> time >> what >> id >> address;
      if (what == "registered") {
        Node& node = m_nodesById[id];
        node.wave = m_wave;
        node.address = address;
        node.onHeld = m_heldAt[address] > 0;
        ++m_heldAt[address];
      } else if (what == "lost" && m_nodesById.count(id) != 0 && !m_nodesById[id].lost) {
        Node& node = m_nodesById[id];
        node.lost = true;
        node.lostAt = std::chrono::steady_clock::now();
        --m_heldAt[node.address];
      }
    }
  }

  // A driver's line, reading p2psrv's meanwhile; empty after `ms`.
  std::string WaitDriver(Program& driver, const std::function<bool(const std::string&)>& matches, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const std::string line = driver.WaitLine(matches, 50);
      if (!line.empty()) return line;
      Pump(50);
      if (std::chrono::steady_clock::now() >= end) return {};
    }
  }

  const char* m_self;
  int m_nodes;
  int m_perDriver;
  std::string m_logFile;
  int m_wave = 0;
  std::unique_ptr<Program> m_server;
  uint16_t m_port = 0;
  std::map<int, std::vector<std::unique_ptr<Program>>> m_drivers;
  std::map<int, std::chrono::steady_clock::time_point> m_left;
  std::map<int, long> m_dropsAtLeave;
  std::map<unsigned, Node> m_nodesById;
  std::map<std::string, int> m_heldAt;  // nodes p2psrv holds at each address
  std::size_t m_read = 0;
};

void PrintWave(int wave, const WaveRow& row) {
  std::printf("| %d | %d | %d | %d | %d | %d | %.1f | %ld | %.1f | %ld | %s |\n", wave, row.registered,
              row.endedBeforeLeaving, row.onHeldAddress, row.quitsWithin2s, row.quits, row.lastQuitS, row.drops,
              row.rssMb, row.threads, LoadAverage().c_str());
  std::fflush(stdout);
}

int RunWaves(const char* self, int waves, int nodes, int perDriver, const std::string& logFile) {
  WaveRun run(self, nodes, perDriver, logFile);
  if (!run.Start()) {
    std::fprintf(stderr, "p2psrv_light_bench: p2psrv did not start\n");
    return 1;
  }
  std::printf(
      "| wave | registered | sessions ended before leaving | registered on a held address | quits noticed within 2 s "
      "| quits noticed | the last after s | datagrams dropped at p2psrv | p2psrv RSS MB | p2psrv threads | load |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<WaveRow> rows(static_cast<std::size_t>(waves));
  for (int w = 0; w < waves; ++w) {
    if (!run.Register(w, rows[static_cast<std::size_t>(w)])) {
      std::fprintf(stderr, "p2psrv_light_bench: wave %d did not register\n", w + 1);
      return 1;
    }
    if (w > 0) {
      run.Settle(w - 1, rows[static_cast<std::size_t>(w - 1)]);
      PrintWave(w, rows[static_cast<std::size_t>(w - 1)]);
    }
    run.Leave(w, rows[static_cast<std::size_t>(w)]);
  }
  run.Settle(waves - 1, rows.back());
  PrintWave(waves, rows.back());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc == 6 && std::string(argv[1]) == "--driver") {
    Driver driver(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                  std::max(1, std::atoi(argv[5])));
    return driver.Run();
  }
  if (argc == 4 && std::string(argv[1]) == "--udp-driver") {
    return bench::RunRegisteringDriver(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  constexpr char kUsage[] =
      "usage: p2psrv_light_bench [--counts 1000,5000,10000,20000] [--per-driver N] [--idle S]\n"
      "       p2psrv_light_bench --udp-waves W [--wave-nodes N] [--per-driver N] [--log-file PATH]\n";
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  if (argc >= 3 && std::string(argv[1]) == "--udp-waves") {
    if (argc % 2 == 0) return bench::RefuseOptions(kUsage);
    int nodes = 1000, perDriver = 250;
    std::string logFile;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--wave-nodes") {
        nodes = std::max(1, std::atoi(argv[i + 1]));
      } else if (std::string(argv[i]) == "--per-driver") {
        perDriver = std::max(1, std::atoi(argv[i + 1]));
      } else if (std::string(argv[i]) == "--log-file") {
        logFile = argv[i + 1];
      } else {
        return bench::RefuseOptions(kUsage);
      }
    }
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    return RunWaves(self, std::max(1, std::atoi(argv[2])), nodes, perDriver, logFile);
  }
  bench::ScaleOptions options;
  options.counts = {1000, 5000, 10000, 20000};
  options.perDriver = 5000;
  if (!bench::ReadScaleOptions(argc, argv, options)) return bench::RefuseOptions(kUsage);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "p2psrv_light_bench: needs root (open-file limits beyond the hard one)\n");
    return 1;
  }
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  std::printf(
      "| nodes | registered | all registered after s | held at the end | lost | p2psrv RSS MB | RSS per node KB | "
      "threads | sockets | CPU at rest ms per s | busiest thread ms per s | next busiest ms per s | "
      "the others per node µs per s | load |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<Row> rows;
  for (int count : options.counts) {
    Row row;
    if (!Measure(self, count, options.perDriver, options.idleSeconds, row)) {
      std::printf("| %d | (no run) |\n", count);
      continue;
    }
    const double n = std::max(1, row.registered);
    std::printf("| %d | %d | %.1f | %d | %d | %.1f | %.1f | %ld | %ld | %.1f | %.1f | %.1f | %.2f | %s |\n", row.nodes,
                row.registered, row.seconds, row.held, row.lost, row.full.rssKb / 1024.0,
                (row.full.rssKb - row.empty.rssKb) / n, row.full.threads, row.full.sockets, row.idleCpuMsPerS,
                row.idleBusiestThreadMsPerS, row.idleSecondThreadMsPerS,
                (row.idleCpuMsPerS - row.idleBusiestThreadMsPerS - row.idleSecondThreadMsPerS) * 1000.0 / n,
                row.load.c_str());
    std::fflush(stdout);
    rows.push_back(row);
  }
  // Slopes over the counts that all got in (beyond the server's cap the
  // rest are refused).
  std::vector<Row> whole;
  for (const Row& r : rows) {
    if (r.registered == r.nodes) whole.push_back(r);
  }
  if (whole.size() >= 2) {
    const Row& a = whole.front();
    const Row& b = whole.back();
    const double dn = b.registered - a.registered;
    if (dn > 0) {
      std::printf(
          "\nslopes from %d to %d nodes: RSS %.2f KB per node, CPU at rest %.3f µs per s per node, time to "
          "register %.3f ms per node\n",
          a.registered, b.registered, (b.full.rssKb - a.full.rssKb) / dn,
          (b.idleCpuMsPerS - a.idleCpuMsPerS) * 1000.0 / dn, (b.seconds - a.seconds) * 1000.0 / dn);
    }
  }
  return 0;
}
