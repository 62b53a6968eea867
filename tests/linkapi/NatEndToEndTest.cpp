// The stack end to end across NAT: p2psrv in a public network namespace and
// example nodes (ostrevo_node, one process each), each behind a NAT of its
// own (tests/support/NatNamespaces.h). The nodes register, p2psrv's router
// links them and opens pipes, and numbered payloads written at one end must
// reach the other's NetWANCallback with the pipe id, whole and in order:
// directly between the NATs, relayed by p2psrv, along a route through a third
// node, over TCP when UDP is dropped for a node, and through a seeded lossy
// relay. Needs root, `ip` and `nft`; skips otherwise.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "linkapi/Ostrevo.h"
#include "stream/testing/UdpRelay.h"
#include "tests/linkapi/ProgramLines.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/NatNamespaces.h"

namespace {
namespace nat_end_to_end_test_cpp {

using linkapi_test::Has;
using linkapi_test::Program;
using linkapi_test::Starts;
using linkapi_test::Word;
using test_support::NatNamespaces;
using test_support::NatSite;

constexpr int kServerId = 2;
// p2psrv listens on one port number for UDP and TCP, so that the port
// ladder's TCP try of the server's own port finds it. The port is fixed:
// the public namespace is this test's own.
constexpr int kServerPort = 7000;
constexpr int kWaitMs = 20000;
// The node's UDP endpoints: the first that reaches p2psrv carries that
// connection only; the other learns the NAT's public address from p2psrv's
// address reflection, which the router's NAT links need.
const std::vector<std::string> kTwoEndpoints = {"--udp-port", "40001", "--udp-port", "40002"};

// The `nth` (1 first) line of a program's output, read already or still to
// come within `ms`, that matches; empty when there is none.
std::string Nth(Program& program, const std::function<bool(const std::string&)>& matches, int nth, int ms) {
  int count = 0;
  for (const std::string& line : program.Lines()) {
    if (matches(line) && ++count == nth) return line;
  }
  return program.WaitLine([&](const std::string& line) { return matches(line) && ++count == nth; }, ms);
}

std::string First(Program& program, const std::function<bool(const std::string&)>& matches, int ms) {
  return Nth(program, matches, 1, ms);
}

// A series of numbered payloads written to a pipe.
struct Series {
  int msgClass;
  int level;
  int count;
  int rate;  // per second
};

constexpr int kSize = 1000;
// Media at the I-frame and the P-frame level, then acknowledged data.
const std::vector<Series> kMediaAndData = {
    {OSTREVO_CLASS_MEDIA, 2, 40, 100},
    {OSTREVO_CLASS_MEDIA, 3, 40, 100},
    {OSTREVO_CLASS_DATA, 0, 200, 200},
};

struct Node {
  std::string name;
  NatSite site;
  std::unique_ptr<Program> program;
  std::string id;  // p2psrv's id for it
};

class NatEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test_support::NatUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_net.Start(&error)) << error;
    std::vector<std::string> args = m_net.Exec(NatNamespaces::kPublic);
    const std::string port = std::to_string(kServerPort);
    for (const std::string& arg :
         {std::string(test_support::kAppRoot) + "/p2psrv", std::string("--bind"), std::string(NatNamespaces::kServerAddress),
          std::string("--udp"), port, std::string("--tcp"), port, std::string("--id"), std::to_string(kServerId)}) {
      args.push_back(arg);
    }
    m_server = std::make_unique<Program>(args);
    ASSERT_FALSE(First(
                     *m_server, [](const std::string& l) { return Has(l, " listening on udp "); }, kWaitMs)
                     .empty())
        << "p2psrv did not start";
  }

  // What the programs printed, to read why a case failed.
  void TearDown() override {
    if (!HasFailure()) return;
    auto show = [](const std::string& name, Program* program) {
      if (program == nullptr) return;
      program->WaitLine([](const std::string&) { return false; }, 200);
      std::string text;
      const std::vector<std::string>& lines = program->Lines();
      for (std::size_t n = lines.size() > 40 ? lines.size() - 40 : 0; n < lines.size(); ++n) text += lines[n] + "\n";
      std::printf("--- the last lines of %s:\n%s", name.c_str(), text.c_str());
    };
    show("p2psrv", m_server.get());
    for (const auto& node : m_nodes) show(node->name, node->program.get());
  }

  // A site behind a NAT for a node; Start runs the node.
  Node& AddSite(const std::string& name) {
    m_nodes.push_back(std::make_unique<Node>());
    Node& node = *m_nodes.back();
    node.name = name;
    std::string error;
    EXPECT_TRUE(m_net.AddSite(name, &node.site, &error)) << error;
    return node;
  }

  // Runs the site's node: it connects to `server` (default p2psrv) from the
  // UDP endpoints `ports` and registers.
  void Start(Node& node, const std::vector<std::string>& ports = kTwoEndpoints, const std::string& server = {}) {
    std::vector<std::string> args = m_net.Exec(node.name);
    args.push_back(std::string(test_support::kAppRoot) + "/ostrevo_node");
    args.push_back("--server");
    args.push_back(server.empty() ? std::string(NatNamespaces::kServerAddress) + ":" + std::to_string(kServerPort)
                                  : server);
    args.push_back("--name");
    args.push_back(node.name);
    args.insert(args.end(), ports.begin(), ports.end());
    node.program = std::make_unique<Program>(args);
  }

  // A site and its node, registered.
  Node& AddNode(const std::string& name) {
    Node& node = AddSite(name);
    Start(node);
    Registered(node);
    return node;
  }

  // Waits for the node's (0, 9) and its 334, and for p2psrv's line of it:
  // seen at its NAT's public address over UDP, or over `tcp`.
  void Registered(Node& node, int ms = kWaitMs, bool tcp = false) {
    Program& p = *node.program;
    EXPECT_FALSE(First(
                     p, [](const std::string& l) { return l == "wan 0 9 0"; }, ms)
                     .empty())
        << node.name << " did not connect";
    const std::string accepted = First(
        p, [](const std::string& l) { return Starts(l, "wan 0 3 ") && Has(l, " code=334 "); }, kWaitMs);
    ASSERT_FALSE(accepted.empty()) << node.name << " was not registered";
    EXPECT_TRUE(Has(accepted, std::string("ServerIP=") + NatNamespaces::kServerAddress + "\\r\\n")) << accepted;
    const std::string seen = First(
        *m_server,
        [&](const std::string& l) {
          return Word(l, 2) == "registered" &&
                 (tcp ? Word(l, 5) == "tcp" : Starts(Word(l, 4), node.site.publicAddress + ":"));
        },
        kWaitMs);
    ASSERT_FALSE(seen.empty()) << "p2psrv did not register " << node.name << " at " << node.site.publicAddress;
    node.id = Word(seen, 3);
  }

  // A router command: p2psrv's answer from "ok" or "error" on.
  std::string Router(const std::string& command) {
    EXPECT_TRUE(m_server->Send(command));
    const std::string line = Nth(
        *m_server, [](const std::string& l) { return Word(l, 2) == "ok" || Word(l, 2) == "error"; }, ++m_answers,
        kWaitMs);
    const std::size_t at = line.find(Word(line, 2) + " ");
    return at == std::string::npos ? std::string() : line.substr(at);
  }

  // Waits until every registered node has reported its NAT's public address.
  void PublicAddressesKnown(int nodes) {
    std::string answer;
    for (int tries = 0; tries < 75; ++tries) {
      answer = Router("nodes");
      int known = 0;
      for (std::size_t at = 0; (at = answer.find(std::string(" public ") + NatNamespaces::kPublicNet, at)) != std::string::npos; ++at) ++known;
      if (known >= nodes) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "the nodes did not report their public addresses: " << answer;
  }

  void Link(const Node& from, const Node& to) {
    const std::string answer = Router("link " + from.id + " " + to.id + " nat");
    EXPECT_TRUE(Starts(answer, "ok link ")) << answer;
  }

  // Opens a pipe along `route` (destination first, origin last, router ids)
  // and waits until it runs at both ends; its id, or empty. The router is not
  // told when a link's connect ends, so over new links a pipe that fails
  // because a hop is not up yet is opened again, a bounded number of times.
  std::string Pipe(const std::vector<std::string>& route, Node& destination, Node& origin) {
    std::string command = "pipe";
    for (const std::string& id : route) command += " " + id;
    std::string pipe;
    std::string up;
    for (int tries = 0; tries < 30; ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const std::string answer = Router(command);
      if (!Starts(answer, "ok pipe ")) {
        ADD_FAILURE() << command << ": " << answer;
        return {};
      }
      pipe = Word(answer, 2);
      up = First(
          *m_server, [&](const std::string& l) { return Has(l, " pipe " + pipe + " ") && !Has(l, " ok pipe "); },
          kWaitMs);
      if (!Has(up, " pipe " + pipe + " route ") || !Has(up, " failed at ")) break;
    }
    if (!Has(up, " pipe " + pipe + " up on route ")) {
      ADD_FAILURE() << "pipe " << pipe << " did not come up: " << up;
      return {};
    }
    for (Node* end : {&destination, &origin}) {
      if (First(
              *end->program, [&](const std::string& l) { return l == "wan " + pipe + " 13 0"; }, kWaitMs)
              .empty()) {
        ADD_FAILURE() << end->name << " did not hear that pipe " << pipe << " runs";
        return {};
      }
    }
    return pipe;
  }

  // Writes the series one after the other at `from`; `to` checks after each
  // that every payload so far came whole and in order, once, with the pipe
  // id (the node counts the payloads of each pipe id apart).
  void Carry(const std::string& pipe, Node& from, Node& to, const std::vector<Series>& series) {
    int total = 0;
    for (const Series& s : series) {
      const int ms = 1000 * s.count / s.rate + kWaitMs;
      ASSERT_TRUE(
          to.program->Send("expect " + pipe + " " + std::to_string(total + s.count) + " " + std::to_string(ms)));
      ASSERT_TRUE(from.program->Send("write " + pipe + " " + std::to_string(s.msgClass) + " " +
                                     std::to_string(s.level) + " " + std::to_string(s.count) + " " +
                                     std::to_string(kSize) + " " + std::to_string(s.rate) + " " +
                                     std::to_string(total)));
      total += s.count;
      const std::string result = Nth(
          *to.program, [&](const std::string& l) { return Starts(l, "expect ") && Word(l, 2) == pipe; },
          ++m_expects[to.name], ms + 5000);
      ASSERT_TRUE(Starts(result, "expect ok "))
          << "class " << s.msgClass << " level " << s.level << " on pipe " << pipe << " from " << from.name << " to "
          << to.name << ": " << (result.empty() ? "no answer" : result);
    }
    // Each payload arrived once, as the class it was written as.
    std::map<std::string, int> written;
    std::map<std::string, int> arrived;
    for (const Series& s : series) written[std::to_string(s.msgClass)] += s.count;
    for (const std::string& line : to.program->Lines()) {
      if (Starts(line, "wan " + pipe + " ") && Has(line, " seq=")) ++arrived[Word(line, 2)];
    }
    EXPECT_EQ(arrived, written) << "payloads by class on pipe " << pipe << " at " << to.name;
  }

  // Closes every node; each must end with status 0.
  void CloseNodes() {
    for (const auto& node : m_nodes) ASSERT_TRUE(node->program->Send("close"));
    for (const auto& node : m_nodes) {
      EXPECT_FALSE(First(
                       *node->program, [](const std::string& l) { return l == "closed"; }, kWaitMs)
                       .empty())
          << node->name << " did not close";
      EXPECT_EQ(node->program->Wait(), 0) << node->name;
    }
  }

  std::string Counting(const Node& from, const Node& to) {
    std::string error;
    return m_net.CountBetween(from.site, to.site, &error) ? std::string() : error;
  }
  long Counted(const Node& from, const Node& to) { return m_net.Counted(from.site, to.site); }

  // Declared first, so that the programs end before the namespaces go.
  NatNamespaces m_net;
  std::unique_ptr<Program> m_server;
  std::vector<std::unique_ptr<Node>> m_nodes;
  std::map<std::string, int> m_expects;
  int m_answers = 0;
};

TEST_F(NatEndToEnd, ADirectPipeBetweenTwoNatsCarriesMediaAndData) {
  Node& a = AddNode("a");
  Node& b = AddNode("b");
  ASSERT_FALSE(HasFatalFailure());
  PublicAddressesKnown(2);
  ASSERT_EQ(Counting(a, b), "");
  ASSERT_EQ(Counting(b, a), "");
  Link(a, b);
  const std::string pipe = Pipe({b.id, a.id}, b, a);
  ASSERT_FALSE(pipe.empty());
  Carry(pipe, a, b, kMediaAndData);
  // Every payload went from NAT A to NAT B without p2psrv, and B's answers
  // came back the same way.
  EXPECT_GE(Counted(a, b), 280);
  EXPECT_GT(Counted(b, a), 0);
  CloseNodes();
}

TEST_F(NatEndToEnd, APipeRelayedByTheServerCarriesMediaAndData) {
  Node& a = AddNode("a");
  Node& b = AddNode("b");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(Counting(a, b), "");
  const std::string pipe = Pipe({b.id, std::to_string(kServerId), a.id}, b, a);
  ASSERT_FALSE(pipe.empty());
  Carry(pipe, a, b, kMediaAndData);
  EXPECT_EQ(Counted(a, b), 0) << "datagrams went from NAT A to NAT B past the relay";
  CloseNodes();
}

TEST_F(NatEndToEnd, APipeAlongARouteThroughAThirdNodeCarriesMediaAndData) {
  Node& a = AddNode("a");
  Node& b = AddNode("b");
  Node& c = AddNode("c");
  ASSERT_FALSE(HasFatalFailure());
  PublicAddressesKnown(3);
  for (const auto& [from, to] : {std::pair<Node*, Node*>{&a, &c}, {&c, &b}, {&a, &b}}) {
    ASSERT_EQ(Counting(*from, *to), "");
  }
  Link(a, c);
  Link(c, b);
  const std::string pipe = Pipe({b.id, c.id, a.id}, b, a);
  ASSERT_FALSE(pipe.empty());
  Carry(pipe, a, b, kMediaAndData);
  EXPECT_GE(Counted(a, c), 280);
  EXPECT_GE(Counted(c, b), 280);
  EXPECT_EQ(Counted(a, b), 0);
  CloseNodes();
}

// UDP dropped at A's NAT: A's UDP tries of the ladder give up after the
// protocol's 30 s, it registers over TCP to the same port number, and a pipe
// relayed by p2psrv carries its data to B.
TEST_F(NatEndToEnd, ANodeWhoseUdpIsDroppedRegistersOverTcpAndItsRelayedPipeCarriesData) {
  std::string error;
  Node& a = AddSite("a");
  ASSERT_TRUE(m_net.BlockUdp(a.site, &error)) << error;
  const auto started = std::chrono::steady_clock::now();
  Start(a);
  Registered(a, 90000, true);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(waited, std::chrono::seconds(29)) << "A connected before its UDP tries gave up";
  Node& b = AddNode("b");
  ASSERT_FALSE(HasFatalFailure());
  const std::string pipe = Pipe({b.id, std::to_string(kServerId), a.id}, b, a);
  ASSERT_FALSE(pipe.empty());
  Carry(pipe, a, b, kMediaAndData);
  CloseNodes();
}

// A's connection to p2psrv runs through the seeded relay, which sits in A's
// NAT between its two interfaces, with the same loss both ways; A's level-0
// data goes on a pipe relayed by p2psrv.
struct LossCase {
  double loss;
  uint64_t seed;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.loss * 100 << "% loss, seed " << c.seed; }

class NatEndToEndLoss : public NatEndToEnd, public ::testing::WithParamInterface<LossCase> {};

TEST_P(NatEndToEndLoss, EveryLevel0MessageArrivesOnceAndInOrder) {
  std::string error;
  Node& a = AddSite("a");
  ASSERT_FALSE(HasFatalFailure());
  auto address = [](const std::string& ip, int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
    return at;
  };
  const sockaddr_in node = address(a.site.nodeAddress, 40001);
  const sockaddr_in server = address(NatNamespaces::kServerAddress, kServerPort);
  std::unique_ptr<UdpRelay> relay;
  ASSERT_TRUE(m_net.Spaces().RunInside(
      a.site.nat,
      [&] { relay = std::make_unique<UdpRelay>(node, server, GetParam().loss, 2, GetParam().seed, INADDR_ANY); },
      &error))
      << error;
  Start(a, {"--udp-port", "40001"}, a.site.insideAddress + ":" + std::to_string(relay->PortA()));
  Registered(a);
  Node& b = AddNode("b");
  ASSERT_FALSE(HasFatalFailure());
  const std::string pipe = Pipe({b.id, std::to_string(kServerId), a.id}, b, a);
  ASSERT_FALSE(pipe.empty());
  Carry(pipe, a, b, {{OSTREVO_CLASS_DATA, 0, 300, 200}});
  EXPECT_GT(relay->BytesSent(), 300u * kSize) << "A's data did not pass the relay";
  EXPECT_GT(relay->DroppedByLoss(), 0u);
  CloseNodes();
}

INSTANTIATE_TEST_SUITE_P(Seeded, NatEndToEndLoss, ::testing::Values(LossCase{0.01, 101}, LossCase{0.05, 105}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                           return std::to_string(static_cast<int>(info.param.loss * 100 + 0.5)) + "PercentLoss";
                         });

}  // namespace nat_end_to_end_test_cpp
}  // namespace
