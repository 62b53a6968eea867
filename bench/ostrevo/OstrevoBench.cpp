// ostrevo_bench: pipe data between two nodes that link libOstrevo.so, each a
// process of its own, set up by the program p2psrv; beside ENet through the
// same seeded relay. Run by hand, never by ctest; needs root (the run takes a
// network namespace of its own, so it may fix its ports and add nftables
// rules).
//
//   ostrevo_bench [--mb MB] [--paced S] [--idle S] [--paths direct,relayed,tcp] [--losses 0,1,5] [--no-enet]
//                 [--verbose]
//   ostrevo_bench --tcp-loss-runs N [--tcp-loss-seconds S] [--tcp-loss PERCENT]
//
// The second form sets the tcp path up N times (default 5) with PERCENT
// (default 30) of the TCP segments dropped each way, and has A write
// 1000-byte level-0 messages at 50 a second for S seconds (default 180;
// a writer that the path slows may take two minutes more): a run is kept
// when neither A nor p2psrv gave the other up and B got every message A
// wrote once and in order; each run also shows how many A wrote and the
// longest that one of its writes waited.
//
// For each path and loss: p2psrv and two ostrevo_bench_node processes, A
// (sender) and B (receiver), register; then
//  - direct: the router links A to B by their local addresses and opens a
//    pipe from A to B. A's datagrams to B go through the relay: an nftables
//    rule of the namespace sends what either node sends to the other's port
//    to the relay's side of it, as a NAT in front of each node would;
//  - relayed: A's server address is the relay, so everything A sends to
//    p2psrv and hears from it crosses the relay; the pipe runs through p2psrv;
//  - tcp: A connects over TCP first (the record's type 3) and its pipe runs
//    through p2psrv. A UDP relay cannot carry TCP: loss on A's TCP
//    connection is an nftables rule dropping that share of its segments at
//    random (not seeded).
// Each path measures, for level-0 data (class 5) and media (class 4, one
// message in 25 at level 2, the others at level 3) of 1, 8 and 32 KB: a flood
// (MB megabytes written as fast as NetWrite returns; goodput = bytes
// delivered / (last arrival - first send)) and a paced run (at most 100
// messages and 256 KB per second for S seconds; one-way latency p50/p99).
// Also: each node's time from ConRemoteHostInfo to (0, 9), and each node's
// CPU per second while idle with the pipe open. ENet runs the same sizes
// through the same relay, straight (direct) and through a forwarding ENet
// process (relayed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Runs.h"
#include "bench/support/Usage.h"
#include "outside/tamsel/Log.h"
#include "stream/testing/UdpRelay.h"
#include "tests/linkapi/ProgramLines.h"
#include "tests/support/TestNamespaces.h"

namespace {

using linkapi_test::Has;
using linkapi_test::Program;
using linkapi_test::Starts;
using test_support::RunProgram;

// Fixed ports: the namespace is the run's own.
constexpr uint16_t kServerPort = 9000;  // UDP and TCP; the ladder tries TCP on the same port
// The nodes' own UDP ports are new for every set-up: the namespace's
// connection tracking keeps the last set-up's address translations a while.
uint16_t NodePort(int setup, bool a) { return static_cast<uint16_t>(20000 + 2 * (setup % 10000) + (a ? 1 : 0)); }
constexpr uint32_t kServerId = 2;
constexpr const char* kTable = "ostrevo_bench";
constexpr const char* kAgain = "again";  // a set-up to be made again
// The namespace's one interface beside loopback (a veth pair's end): nodes report the addresses
// of their interfaces but loopback's, and the router links them by those.
constexpr const char* kLanAddress = "10.77.0.1";

enum class Path { kDirect, kRelayed, kTcp };

const char* PathName(Path p) { return p == Path::kDirect ? "direct" : p == Path::kRelayed ? "relayed" : "tcp"; }

struct Options {
  double floodMb = 1.0;
  int pacedSeconds = 2;
  int idleSeconds = 3;
  std::vector<Path> paths = {Path::kDirect, Path::kRelayed, Path::kTcp};
  std::vector<int> lossPercents = {0, 1, 5};
  bool enet = true;
  bool verbose = false;  // p2psrv's lines of every set-up on stderr
  int tcpLossRuns = 0;   // the second form when not 0
  int tcpLossSeconds = 180;
  int tcpLossPercent = 30;
};

std::string ProgramPath(const char* name) { return std::string(VISTREL_APP_ROOT) + "/" + name; }

std::vector<std::string> Split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool Nft(const std::vector<std::string>& words) {
  std::vector<std::string> args = {"nft"};
  args.insert(args.end(), words.begin(), words.end());
  std::string output;
  if (RunProgram(args, &output) == 0) return true;
  std::fprintf(stderr, "ostrevo_bench: nft failed: %s\n", output.c_str());
  return false;
}

// The namespace's rules for one path; the table goes with the object.
class NftRules {
 public:
  NftRules() {
    m_ok = Nft({"add", "table", "ip", kTable}) &&
           Nft({"add", "chain", "ip", kTable, "pick", "{ type filter hook output priority -150 ; }"}) &&
           Nft({"add", "chain", "ip", kTable, "out", "{ type nat hook output priority -100 ; }"}) &&
           Nft({"add", "chain", "ip", kTable, "lossy", "{ type filter hook output priority 0 ; }"});
  }
  ~NftRules() { Nft({"delete", "table", "ip", kTable}); }
  bool Ok() const { return m_ok; }
  // What the node on `fromPort` sends to the one on `toPort` goes to the
  // relay's port for that side, as through a NAT in front of each node. The
  // node's temporary endpoints, which would reach the other through the
  // relay from the same address as its own endpoint, are kept out: only the
  // relay, p2psrv and the other node's endpoint reach `toPort`.
  bool ThroughRelay(uint16_t fromPort, uint16_t toPort, uint16_t relayPort, uint16_t relayOtherPort) {
    return Nft({"add", "rule", "ip", kTable, "pick", "udp", "dport", std::to_string(toPort), "udp", "sport", "!=", "{",
                std::to_string(fromPort), ",", std::to_string(relayOtherPort), ",", std::to_string(kServerPort), "}",
                "drop"}) &&
           Nft({"add", "rule", "ip", kTable, "out", "udp", "dport", std::to_string(toPort), "udp", "sport",
                std::to_string(fromPort), "dnat", "to", "127.0.0.1:" + std::to_string(relayPort)});
  }
  // Drops `percent` % of the TCP segments to and from the server's port.
  bool TcpLoss(int percent) {
    if (percent <= 0) return true;
    bool ok = true;
    for (const char* dir : {"dport", "sport"}) {
      ok = ok && Nft({"add", "rule", "ip", kTable, "lossy", "tcp", dir, std::to_string(kServerPort), "numgen",
                      "random", "mod", "1000", "<", std::to_string(percent * 10), "drop"});
    }
    return ok;
  }

 private:
  bool m_ok = false;
};

struct Cell {
  uint64_t sent = 0;
  uint64_t delivered = 0;
  uint64_t bytes = 0;
  double seconds = 0;
  double p50 = 0;
  double p99 = 0;
  uint64_t outOfOrder = 0;
  double longestWriteMs = 0;  // the longest one of the sender's writes took
};

// p2psrv and the two nodes of one path and loss.
class Setup {
 public:
  Setup(Path path, int lossPercent, uint64_t seed, bool verbose) {
    m_why = Start(path, lossPercent, seed);
    m_ok = m_why.empty();
    if (((!m_ok && m_why != kAgain) || verbose) && m_server) {
      // What p2psrv said, for the reader of a failed run.
      for (const std::string& line : m_server->Lines()) std::fprintf(stderr, "p2psrv: %s\n", line.c_str());
      if (m_relay) {
        std::fprintf(stderr, "relay: A to B by class:");
        for (int c = -1; c < 16; ++c) std::fprintf(stderr, " %llu", static_cast<unsigned long long>(m_relay->Seen(true, c)));
        std::fprintf(stderr, "; B to A:");
        for (int c = -1; c < 16; ++c) std::fprintf(stderr, " %llu", static_cast<unsigned long long>(m_relay->Seen(false, c)));
        std::fprintf(stderr, "\n");
      }
    }
  }
  ~Setup() {
    for (Program* node : {m_a.get(), m_b.get()}) {
      if (node != nullptr && node->Send("close")) node->WaitLine([](const std::string& l) { return l == "closed"; }, 10000);
    }
  }

  bool Ok() const { return m_ok; }
  const std::string& Why() const { return m_why; }
  double ConnectMsA() const { return m_connectA; }
  double ConnectMsB() const { return m_connectB; }
  // Bytes both sides sent into the relay so far (0 without one).
  uint64_t RelayBytes() const { return m_relay ? m_relay->BytesSent() : 0; }
  // Whether A heard its server lost (0, 7) or its pipe end (0, 14), and
  // whether p2psrv gave A up.
  bool AToldLost() {
    for (const std::string& line : m_a->Lines()) {
      if (line == "status 0 7" || line == "status 0 14") return true;
    }
    return false;
  }
  bool ServerLostA() {
    for (const std::string& line : m_server->Lines()) {
      if (Has(line, " lost " + std::to_string(m_idA) + " ")) return true;
    }
    return false;
  }

  // Idle CPU of A and B in ms per s over `seconds`.
  std::pair<double, double> IdleCpu(int seconds) {
    const double a0 = Cpu(*m_a), b0 = Cpu(*m_b);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return {(Cpu(*m_a) - a0) / seconds, (Cpu(*m_b) - b0) / seconds};
  }
  // `count` messages at `rate` per second (0: a flood) for at most `seconds`,
  // then what arrives until all did, or nothing more came for `quietMs`, at
  // most `drainSeconds`.
  Cell Run(int msgClass, int level, int size, uint64_t count, int rate, int seconds, int quietMs = 1000,
           int drainSeconds = 15) {
    Cell cell;
    m_b->Send("reset");
    m_b->WaitLine([](const std::string& l) { return l == "reset"; }, 5000);
    std::ostringstream send;
    send << "send " << m_pipe << ' ' << msgClass << ' ' << level << ' ' << size << ' ' << count << ' ' << rate << ' '
         << seconds;
    m_a->Send(send.str());
    const std::string sent = m_a->WaitLine([](const std::string& l) { return Starts(l, "sent "); }, (seconds + 30) * 1000);
    if (sent.empty()) return cell;
    const std::vector<std::string> s = Split(sent);
    cell.sent = std::strtoull(s[1].c_str(), nullptr, 10);
    const int64_t first = std::atoll(s[2].c_str());
    if (s.size() >= 5) cell.longestWriteMs = std::atof(s[4].c_str()) / 1000.0;

    std::vector<std::string> stats;
    uint64_t lastFrames = 0;
    auto quietSince = std::chrono::steady_clock::now();
    const auto end = quietSince + std::chrono::seconds(drainSeconds);
    for (;;) {
      m_b->Send("stats");
      stats = Split(m_b->WaitLine([](const std::string& l) { return Starts(l, "stats "); }, 5000));
      if (stats.size() < 7) return cell;
      const uint64_t frames = std::strtoull(stats[1].c_str(), nullptr, 10);
      const auto now = std::chrono::steady_clock::now();
      if (frames >= cell.sent || now >= end) break;
      if (frames != lastFrames) {
        lastFrames = frames;
        quietSince = now;
      } else if (now - quietSince > std::chrono::milliseconds(quietMs)) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    cell.delivered = std::strtoull(stats[1].c_str(), nullptr, 10);
    cell.bytes = std::strtoull(stats[2].c_str(), nullptr, 10);
    cell.p50 = std::atof(stats[3].c_str());
    cell.p99 = std::atof(stats[4].c_str());
    cell.seconds = static_cast<double>(std::atoll(stats[5].c_str()) - first) / 1e9;
    cell.outOfOrder = std::strtoull(stats[6].c_str(), nullptr, 10);
    return cell;
  }


 private:
  // The processes up, the pipe open: empty, or why not.
  std::string Start(Path path, int lossPercent, uint64_t seed) {
    static int setups = 0;
    const int setup = setups++;
    const uint16_t kPortA = NodePort(setup, true);
    const uint16_t kPortB = NodePort(setup, false);
    if (!m_rules.Ok()) return std::string("no nftables rules");
    const sockaddr_in a = UdpSocket::Loopback(kPortA);
    if (path == Path::kDirect) {
      // The nodes reach each other at the namespace's interface address.
      sockaddr_in lanA = a, lanB = UdpSocket::Loopback(kPortB);
      ::inet_pton(AF_INET, kLanAddress, &lanA.sin_addr);
      ::inet_pton(AF_INET, kLanAddress, &lanB.sin_addr);
      m_relay = std::make_unique<UdpRelay>(lanA, lanB, lossPercent / 100.0, 0, seed);
      if (!m_rules.ThroughRelay(kPortA, kPortB, m_relay->PortA(), m_relay->PortB()) ||
          !m_rules.ThroughRelay(kPortB, kPortA, m_relay->PortB(), m_relay->PortA())) {
        return std::string("no relay rules");
      }
    } else if (path == Path::kRelayed) {
      m_relay = std::make_unique<UdpRelay>(a, UdpSocket::Loopback(kServerPort), lossPercent / 100.0, 0, seed);
    } else if (!m_rules.TcpLoss(lossPercent)) {
      return std::string("no TCP loss rule");
    }
    m_server = std::make_unique<Program>(std::vector<std::string>{
        ProgramPath("p2psrv"), "--bind", "127.0.0.1", "--udp", std::to_string(kServerPort), "--tcp",
        std::to_string(kServerPort), "--id", std::to_string(kServerId)});
    if (m_server->WaitLine([](const std::string& l) { return Has(l, "listening on udp"); }, 10000).empty()) {
      return std::string("p2psrv did not start");
    }
    m_b = StartNode(kPortB, kServerPort, false, m_connectB);
    if (!m_b) return std::string("node B did not register");
    const uint16_t serverForA = path == Path::kRelayed ? m_relay->PortA() : kServerPort;
    m_a = StartNode(kPortA, serverForA, path == Path::kTcp, m_connectA);
    if (!m_a) return std::string("node A did not register");
    if (!ReadIds()) return std::string("p2psrv did not name both nodes");
    if (path == Path::kDirect && m_portSeenA == kPortA) {
      // A's server connection took its own endpoint, so its connect test to
      // B would leave from a temporary one, which the rules keep out of the
      // relay: the set-up is made again.
      return std::string(kAgain);
    }
    // A link's connect test may fail on a lost datagram: the router is asked again, a few times.
    std::string up;
    for (int attempt = 0; attempt < 5 && up.empty(); ++attempt) {
      if (path == Path::kDirect) {
        if (!Command("link " + std::to_string(m_idA) + " " + std::to_string(m_idB) + " lan")) {
          return std::string("p2psrv did not link the nodes");
        }
        // p2psrv is not told when the link's connect tests end: give them time.
        m_server->WaitLine([](const std::string& l) { return Has(l, " linked "); }, 2000);
      }
      const std::string route = path == Path::kDirect ? "" : std::to_string(kServerId) + " ";
      if (!Command("pipe " + std::to_string(m_idB) + " " + route + std::to_string(m_idA))) return std::string("no pipe");
      const std::string outcome = m_server->WaitLine(
          [](const std::string& l) { return Has(l, " up on route ") || Has(l, " failed at "); }, 20000);
      if (Has(outcome, " up on route ")) up = outcome;
    }
    if (up.empty()) return std::string("the pipe did not come up");
    const std::vector<std::string> w = Split(up.substr(up.find("pipe ")));
    m_pipe = std::atoi(w[1].c_str());
    for (Program* node : {m_a.get(), m_b.get()}) {
      if (node->WaitLine([this](const std::string& l) { return l == "pipe " + std::to_string(m_pipe); }, 10000)
              .empty()) {
        return std::string("a node did not hear the pipe run");
      }
    }
    return {};
  }

  bool Command(const std::string& line) {
    if (!m_server->Send(line)) return false;
    const std::string answer =
        m_server->WaitLine([](const std::string& l) { return Has(l, " ok ") || Has(l, " error "); }, 10000);
    if (!Has(answer, " ok ")) std::fprintf(stderr, "ostrevo_bench: p2psrv answered \"%s\" to %s\n", answer.c_str(), line.c_str());
    return Has(answer, " ok ");
  }

  std::unique_ptr<Program> StartNode(uint16_t ownPort, uint16_t serverPort, bool tcp, double& connectMs) {
    std::vector<std::string> args = {ProgramPath("ostrevo_bench_node"), "--server",
                                     "127.0.0.1:" + std::to_string(serverPort), "--udp-port", std::to_string(ownPort)};
    if (tcp) args.emplace_back("--tcp");
    auto node = std::make_unique<Program>(args);
    const std::string connected = node->WaitLine([](const std::string& l) { return Starts(l, "connected "); }, 40000);
    if (connected.empty()) return nullptr;
    connectMs = std::atof(connected.c_str() + 10) / 1000.0;
    if (node->WaitLine([](const std::string& l) { return l == "registered"; }, 20000).empty()) return nullptr;
    return node;
  }

  // "registered ID IP:PORT udp|tcp" for both: B registered first. (A node's
  // server connection may leave from a temporary endpoint of its own, so the
  // port does not tell them apart.)
  bool ReadIds() {
    const auto registration = [](const std::string& l) { return Has(l, " registered "); };
    std::vector<uint32_t> ids;
    std::vector<long> seenPorts;
    const auto take = [&](const std::string& line) {
      ids.push_back(IdOf(line));
      const std::vector<std::string> w = Split(line.substr(line.find(" registered ")));
      seenPorts.push_back(w.size() >= 3 && w[2].rfind(':') != std::string::npos
                              ? std::atol(w[2].c_str() + w[2].rfind(':') + 1)
                              : 0);
    };
    for (const std::string& line : m_server->Lines()) {
      if (registration(line)) take(line);
    }
    while (ids.size() < 2) {
      const std::string line = m_server->WaitLine(registration, 5000);
      if (line.empty()) return false;
      take(line);
    }
    m_idB = ids[0];
    m_idA = ids[1];
    m_portSeenA = static_cast<uint16_t>(seenPorts[1]);
    return m_idA != 0 && m_idB != 0 && m_idA != m_idB;
  }

  static uint32_t IdOf(const std::string& registeredLine) {
    const std::vector<std::string> w = Split(registeredLine.substr(registeredLine.find(" registered ")));
    return w.size() >= 2 ? static_cast<uint32_t>(std::strtoul(w[1].c_str(), nullptr, 10)) : 0;
  }

  static double Cpu(Program& node) {
    node.Send("cpu");
    const std::string line = node.WaitLine([](const std::string& l) { return Starts(l, "cpu "); }, 5000);
    return line.empty() ? 0 : std::atof(line.c_str() + 4);
  }

  NftRules m_rules;
  std::unique_ptr<UdpRelay> m_relay;
  std::unique_ptr<Program> m_server;
  std::unique_ptr<Program> m_b;
  std::unique_ptr<Program> m_a;
  uint32_t m_idA = 0;
  uint32_t m_idB = 0;
  uint16_t m_portSeenA = 0;  // where p2psrv saw A's registration come from
  int m_pipe = 0;
  double m_connectA = 0;
  double m_connectB = 0;
  bool m_ok = false;
  std::string m_why;
};

constexpr int kSizes[] = {1024, 8192, 32768};

// Paced: at most 100 messages and 256 KB per second.
int PacedRate(int size) { return std::min(100, 262144 / size); }

void PrintCell(const char* path, const char* stack, int loss, const char* data, int size, const Cell& flood,
               const Cell& paced) {
  const double mbs = flood.seconds > 0 ? static_cast<double>(flood.bytes) / 1e6 / flood.seconds : 0;
  std::printf("| %s | %s | %d %% | %s | %d KB | %.2f | %.1f | %.1f | %llu/%llu, %llu/%llu | %llu |\n", path, stack, loss,
              data, size / 1024, mbs, paced.p50, paced.p99, static_cast<unsigned long long>(flood.delivered),
              static_cast<unsigned long long>(flood.sent), static_cast<unsigned long long>(paced.delivered),
              static_cast<unsigned long long>(paced.sent),
              static_cast<unsigned long long>(flood.outOfOrder + paced.outOfOrder));
  std::fflush(stdout);
}

Cell FromEnet(const RunResult& r, uint64_t sent) {
  Cell cell;
  cell.sent = sent;
  cell.delivered = r.latenciesUs.size();
  cell.bytes = r.deliveredBytes;
  cell.seconds = r.seconds;
  std::vector<double> l = r.latenciesUs;
  std::sort(l.begin(), l.end());
  if (!l.empty()) {
    cell.p50 = l[static_cast<std::size_t>(0.5 * static_cast<double>(l.size() - 1))] / 1000.0;
    cell.p99 = l[static_cast<std::size_t>(0.99 * static_cast<double>(l.size() - 1))] / 1000.0;
  }
  return cell;
}

void RunEnetRows(bool forwarded, int loss, uint64_t seed, const Options& o) {
  for (int size : kSizes) {
    const uint64_t floodCount = static_cast<uint64_t>(o.floodMb * 1e6 / size);
    const uint64_t pacedCount = static_cast<uint64_t>(PacedRate(size) * o.pacedSeconds);
    Workload flood, paced;
    flood.sizes.assign(floodCount, static_cast<uint32_t>(size));
    flood.totalBytes = floodCount * static_cast<uint64_t>(size);
    paced.sizes.assign(pacedCount, static_cast<uint32_t>(size));
    paced.totalBytes = pacedCount * static_cast<uint64_t>(size);
    const LinkSetting link{loss / 100.0, 0, seed, 20.0};
    const RunResult f = RunEnet(flood, link, EnetPlan{forwarded, 0});
    const RunResult p = RunEnet(paced, link, EnetPlan{forwarded, static_cast<double>(PacedRate(size))});
    // ENet's run counts its time from before the connect: its goodput is a floor.
    PrintCell(forwarded ? "relayed" : "direct", forwarded ? "ENet + forwarder" : "ENet", loss, "reliable", size,
              FromEnet(f, floodCount), FromEnet(p, pacedCount));
  }
}

bool ParseList(const std::string& text, std::vector<int>& out) {
  out.clear();
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long v = std::strtol(item.c_str(), &end, 10);
    if (end == item.c_str() || *end != '\0' || v < 0 || v > 50) return false;
    out.push_back(static_cast<int>(v));
  }
  return !out.empty();
}

constexpr const char* kUsage =
    "usage: ostrevo_bench [--mb MB] [--paced S] [--idle S] [--paths direct,relayed,tcp] [--losses 0,1,5] [--no-enet] "
    "[--verbose]\n"
    "       ostrevo_bench --tcp-loss-runs N [--tcp-loss-seconds S] [--tcp-loss PERCENT]\n"
    "Needs root: p2psrv and two nodes in a network namespace of the run's own.\n";

// The second form: the tcp path with loss, run after run.
int RunTcpLoss(const Options& o) {
  std::printf("tcp path, %d %% of the segments dropped each way, level 0, 1000 B at 50 a second for %d s\n\n",
              o.tcpLossPercent, o.tcpLossSeconds);
  std::printf(
      "| run | kept | written | delivered once and in order | A told lost | p2psrv lost A | longest write s |\n"
      "|---|---|---|---|---|---|---|\n");
  int kept = 0;
  int made = 0;
  double longest = 0;
  for (int run = 1; run <= o.tcpLossRuns; ++run) {
    Setup setup(Path::kTcp, o.tcpLossPercent, static_cast<uint64_t>(run), o.verbose);
    if (!setup.Ok()) {
      std::printf("| %d | (no run: %s) |\n", run, setup.Why().c_str());
      continue;
    }
    ++made;
    const uint64_t count = 50 * static_cast<uint64_t>(o.tcpLossSeconds);
    // A writer that waits still writes every message: room for two minutes.
    // What waits in a path that is losing segments arrives within seconds
    // of the last write, unless the path was given up.
    const Cell cell = setup.Run(5, 0, 1000, count, 50, o.tcpLossSeconds + 120, 25000, 60);
    // A writer slowed by the path writes fewer in its time: that is
    // throughput, not loss; what it wrote must all arrive.
    const bool whole = cell.sent > 0 && cell.delivered == cell.sent && cell.outOfOrder == 0;
    const bool told = setup.AToldLost();
    const bool lost = setup.ServerLostA();
    const bool ok = whole && !told && !lost;
    kept += ok ? 1 : 0;
    longest = std::max(longest, cell.longestWriteMs / 1000.0);
    std::printf("| %d | %s | %llu | %llu (%llu out of order) | %s | %s | %.1f |\n", run, ok ? "yes" : "no",
                static_cast<unsigned long long>(cell.sent), static_cast<unsigned long long>(cell.delivered),
                static_cast<unsigned long long>(cell.outOfOrder), told ? "yes" : "no", lost ? "yes" : "no",
                cell.longestWriteMs / 1000.0);
    std::fflush(stdout);
  }
  std::printf("\nkept %d of %d runs; the longest write waited %.1f s\n", kept, made, longest);
  return made == o.tcpLossRuns && kept == made ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::AsksForHelp(argc, argv)) return bench::PrintUsage(kUsage);
  signal(SIGPIPE, SIG_IGN);
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--mb" && value) {
      o.floodMb = std::atof(argv[++i]);
    } else if (arg == "--paced" && value) {
      o.pacedSeconds = std::atoi(argv[++i]);
    } else if (arg == "--idle" && value) {
      o.idleSeconds = std::atoi(argv[++i]);
    } else if (arg == "--losses" && value) {
      if (!ParseList(argv[++i], o.lossPercents)) {
        std::fputs(kUsage, stderr);
        return 2;
      }
    } else if (arg == "--paths" && value) {
      o.paths.clear();
      std::stringstream in(argv[++i]);
      for (std::string p; std::getline(in, p, ',');) {
        if (p == "direct") o.paths.push_back(Path::kDirect);
        else if (p == "relayed") o.paths.push_back(Path::kRelayed);
        else if (p == "tcp") o.paths.push_back(Path::kTcp);
        else {
          std::fputs(kUsage, stderr);
          return 2;
        }
      }
    } else if (arg == "--tcp-loss-runs" && value) {
      o.tcpLossRuns = std::atoi(argv[++i]);
    } else if (arg == "--tcp-loss-seconds" && value) {
      o.tcpLossSeconds = std::atoi(argv[++i]);
    } else if (arg == "--tcp-loss" && value) {
      o.tcpLossPercent = std::atoi(argv[++i]);
    } else if (arg == "--verbose") {
      o.verbose = true;
    } else if (arg == "--no-enet") {
      o.enet = false;
    } else {
      return bench::RefuseOptions(kUsage);
    }
  }
  if (o.floodMb <= 0 || o.pacedSeconds <= 0 || o.idleSeconds < 0 || o.paths.empty() || o.tcpLossRuns < 0 ||
      o.tcpLossSeconds <= 0 || o.tcpLossPercent < 0 || o.tcpLossPercent > 50) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0 || RunProgram({"ip", "link", "set", "lo", "up"}) != 0 ||
      RunProgram({"ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"}) != 0 ||
      RunProgram({"ip", "addr", "add", std::string(kLanAddress) + "/24", "dev", "lan0"}) != 0 ||
      RunProgram({"ip", "link", "set", "lan0", "up"}) != 0 || RunProgram({"ip", "link", "set", "lan1", "up"}) != 0) {
    std::fprintf(stderr, "ostrevo_bench: needs root for a network namespace of its own\n%s", kUsage);
    return 1;
  }
  LOG_SetLevel(LOG_ERROR);
  if (o.tcpLossRuns > 0) return RunTcpLoss(o);
  std::printf("flood %.1f MB per cell, paced %d s, idle %d s\n\n", o.floodMb, o.pacedSeconds, o.idleSeconds);
  std::printf(
      "| path | stack | loss | data | message | flood MB/s | paced p50 ms | paced p99 ms | delivered (flood, paced) | out of "
      "order |\n|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<std::string> setupRows;
  uint64_t seed = 1;
  bool allUp = true;
  for (Path path : o.paths) {
    for (int loss : o.lossPercents) {
      ++seed;
      {
        std::unique_ptr<Setup> made;
        for (int attempt = 0; attempt < 20; ++attempt) {
          made.reset();  // its processes, ports and rules go first
          made = std::make_unique<Setup>(path, loss, seed, o.verbose);
          if (made->Why() != kAgain) break;
        }
        Setup& setup = *made;
        if (!setup.Ok()) {
          std::printf("| %s | Ostrevo | %d %% | (no run: %s) |\n", PathName(path), loss, setup.Why().c_str());
          allUp = false;
          continue;
        }
        const auto idle = setup.IdleCpu(o.idleSeconds);
        for (const auto& [msgClass, level, name] :
             {std::tuple{5, 0, "level 0"}, std::tuple{4, 2, "media 2/3"}}) {
          for (int size : kSizes) {
            const uint64_t floodCount = static_cast<uint64_t>(o.floodMb * 1e6 / size);
            const Cell flood = setup.Run(msgClass, level, size, floodCount, 0, 10);
            const int rate = PacedRate(size);
            const Cell paced = setup.Run(msgClass, level, size, static_cast<uint64_t>(rate * o.pacedSeconds), rate,
                                         o.pacedSeconds + 1);
            PrintCell(PathName(path), "Ostrevo", loss, name, size, flood, paced);
          }
        }
        char row[256];
        std::snprintf(row, sizeof row, "| %s | %d %% | %.1f | %.1f | %.2f | %.2f | %.1f |", PathName(path), loss,
                      setup.ConnectMsA(), setup.ConnectMsB(), idle.first, idle.second,
                      static_cast<double>(setup.RelayBytes()) / 1e6);
        setupRows.emplace_back(row);
      }
      if (o.enet && path != Path::kTcp) RunEnetRows(path == Path::kRelayed, loss, seed, o);
    }
  }
  std::printf(
      "\n| path | loss | A connect to (0, 9) ms | B connect ms | A idle CPU ms per s | B idle CPU ms per s | MB through the "
      "relay |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const std::string& row : setupRows) std::printf("%s\n", row.c_str());
  return allUp ? 0 : 1;
}
