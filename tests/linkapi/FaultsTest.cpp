// The stack's faults end to end, each case in a process of its own, with
// p2psrv, the example node and the close probe as separate programs on
// loopback: a destination killed while its origin writes level-0 data, the
// server killed and started again on its ports, a server that never answers,
// and NetClose while callbacks flow and while a writer waits in NetWrite.
//
// The waits follow the protocol's own times: a peer that goes silent is given
// up after about 130 s (the connector) or 150 s (the acceptor), a UDP connect
// after 30 resends a second apart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/linkapi/ProgramLines.h"

namespace {

using linkapi_test::Has;
using linkapi_test::Program;
using linkapi_test::Starts;

const std::string kBin = VISTREL_APP_ROOT;

// Longest wait for a silent peer to be given up at either end, with room for
// a loaded machine.
constexpr int kPeerLostMs = 220000;

// The number after `prefix` in `line` (0 when there is none).
unsigned long NumberAfter(const std::string& line, const std::string& prefix) {
  const std::size_t at = line.find(prefix);
  return at == std::string::npos ? 0 : std::stoul("0" + line.substr(at + prefix.size(), 10).substr(0, 10));
}

std::function<bool(const std::string&)> Is(const std::string& text) {
  return [text](const std::string& l) { return l == text; };
}
std::function<bool(const std::string&)> StartsWith(const std::string& text) {
  return [text](const std::string& l) { return Starts(l, text); };
}
std::function<bool(const std::string&)> Contains(const std::string& text) {
  return [text](const std::string& l) { return Has(l, text); };
}

// The last lines a program printed, for a failure's message.
std::string Tail(const Program& program, std::size_t count = 15) {
  const std::vector<std::string>& lines = program.Lines();
  std::string text;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    text += "\n  | " + lines[i];
  }
  return text;
}

// A line the program printed already or prints within `ms`, for events
// whose order between them is open.
bool Printed(Program& program, const std::function<bool(const std::string&)>& matches, int ms) {
  for (const std::string& line : program.Lines()) {
    if (matches(line)) return true;
  }
  return !program.WaitLine(matches, ms).empty();
}

// p2psrv on loopback: its ports, the ids it gives, its router commands.
class Server {
 public:
  // Port 0: any free one.
  bool Start(int udpPort = 0, int tcpPort = 0) {
    m_program = std::make_unique<Program>(std::vector<std::string>{kBin + "/p2psrv", "--bind", "127.0.0.1", "--udp",
                                                                   std::to_string(udpPort), "--tcp",
                                                                   std::to_string(tcpPort), "--id", "7"});
    const std::string line = m_program->WaitLine(Contains(" listening on udp 127.0.0.1:"), 10000);
    if (line.empty()) return false;
    m_udpPort = static_cast<int>(NumberAfter(line, "udp 127.0.0.1:"));
    m_tcpPort = static_cast<int>(NumberAfter(line, "tcp 127.0.0.1:"));
    return m_udpPort != 0;
  }
  Program& Lines() { return *m_program; }
  void Kill() {
    m_program->Signal(SIGKILL);
    m_program->Wait();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(m_udpPort); }
  int UdpPort() const { return m_udpPort; }
  int TcpPort() const { return m_tcpPort; }

  // The id of the next registration the server prints; 0 after `ms`.
  unsigned NextRegistration(int ms) {
    return static_cast<unsigned>(NumberAfter(m_program->WaitLine(Contains(" registered "), ms), " registered "));
  }
  // A router command and its answer line ("ok ..." or "error ...").
  std::string Command(const std::string& command) {
    m_program->Send(command);
    return m_program->WaitLine([](const std::string& l) { return Has(l, " ok ") || Has(l, " error "); }, 10000);
  }
  // Links origin and destination, opens a pipe between them; its id, or 0.
  unsigned OpenPipe(unsigned destination, unsigned origin) {
    // A node reports its local addresses just after it registered; until
    // then the router refuses the link.
    const std::string link = "link " + std::to_string(origin) + " " + std::to_string(destination) + " lan";
    bool linked = false;
    for (int attempt = 0; attempt < 20 && !linked; ++attempt) {
      if (attempt > 0) ::usleep(500000);
      linked = Has(Command(link), " ok link ");
    }
    if (!linked) return 0;
    // The router hears nothing when the link's connect tests end.
    ::sleep(2);
    const unsigned pipe = static_cast<unsigned>(
        NumberAfter(Command("pipe " + std::to_string(destination) + " " + std::to_string(origin)), " ok pipe "));
    // The pipe's coming up is printed by the router's network thread, so it
    // may come before the command's answer.
    if (pipe == 0 ||
        m_program->WaitLineInAnyOrder(Contains(" pipe " + std::to_string(pipe) + " up on route "), 15000).empty()) {
      return 0;
    }
    return pipe;
  }

 private:
  std::unique_ptr<Program> m_program;
  int m_udpPort = 0;
  int m_tcpPort = 0;
};

std::unique_ptr<Program> StartNode(const Server& server, const std::string& name) {
  return std::make_unique<Program>(
      std::vector<std::string>{kBin + "/ostrevo_node", "--server", server.Address(), "--name", name});
}

// The example node's line for the server's 334, or the probe's.
bool Registered(Program& node, int ms = 20000) {
  return !node
              .WaitLine([](const std::string& l) {
                return (Starts(l, "wan 0 3 ") && Has(l, " code=334 ")) || l == "registered";
              }, ms)
              .empty();
}

bool PipeRuns(Program& node, unsigned pipe) {
  return !node.WaitLine(Is("wan " + std::to_string(pipe) + " 13 0"), 10000).empty();
}

// A pipe from `origin` to `destination` that runs at both ends.
void RunningPipe(Server& server, Program& destination, unsigned destinationId, Program& origin, unsigned originId,
                 unsigned& pipe) {
  pipe = server.OpenPipe(destinationId, originId);
  ASSERT_NE(pipe, 0u) << "no pipe" << Tail(server.Lines());
  ASSERT_TRUE(PipeRuns(destination, pipe)) << Tail(destination);
  ASSERT_TRUE(PipeRuns(origin, pipe)) << Tail(origin);
}

// A registers, then B: the server's ids in that order.
struct TwoNodes {
  std::unique_ptr<Program> a;
  std::unique_ptr<Program> b;
  unsigned aId = 0;
  unsigned bId = 0;
};

// `startB` starts B (the example node when empty), after A registered.
void RegisterTwo(Server& server, TwoNodes& nodes,
                 const std::function<std::unique_ptr<Program>()>& startB = nullptr) {
  nodes.a = StartNode(server, "alpha");
  ASSERT_TRUE(Registered(*nodes.a)) << "A was not registered";
  nodes.aId = server.NextRegistration(5000);
  nodes.b = startB ? startB() : StartNode(server, "beta");
  ASSERT_TRUE(Registered(*nodes.b)) << "B was not registered";
  nodes.bId = server.NextRegistration(5000);
  ASSERT_NE(nodes.aId, 0u);
  ASSERT_NE(nodes.bId, 0u);
}

TEST(Faults, ADestinationKilledMidTransferClosesTheOriginsPipeAndNothingHangs) {
  Server server;
  ASSERT_TRUE(server.Start());
  TwoNodes nodes;
  ASSERT_NO_FATAL_FAILURE(RegisterTwo(server, nodes));
  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RunningPipe(server, *nodes.b, nodes.bId, *nodes.a, nodes.aId, pipe));
  const std::string p = std::to_string(pipe);

  // 30 s of level-0 data; B is killed once the first 20 messages arrived, so
  // that A's writer soon waits for acknowledgements that never come.
  nodes.a->Send("write " + p + " 5 0 3000 1000 100");
  ASSERT_FALSE(nodes.b->WaitLine(Contains("wan " + p + " 5 1000 seq=20"), 15000).empty()) << "no data reached B";
  ASSERT_TRUE(nodes.b->Signal(SIGKILL));

  EXPECT_FALSE(server.Lines().WaitLine(Contains(" lost " + std::to_string(nodes.bId) + " "), kPeerLostMs).empty())
      << "the server did not notice B's loss";
  EXPECT_TRUE(Printed(server.Lines(), Contains(" pipe " + p + " closed "), 10000)) << "pipe not closed"
                                                                                << Tail(server.Lines());
  EXPECT_FALSE(nodes.a->WaitLine(Is("wan 0 14 0"), 10000).empty()) << "A did not hear (0, 14)";
  // The writer's thread prints its end, maybe before the callback's (0, 14).
  EXPECT_FALSE(nodes.a->WaitLineInAnyOrder(Is("wrote 3000 to pipe " + p), 20000).empty()) << "A's writer hangs";
  nodes.a->Send("close");
  EXPECT_FALSE(nodes.a->WaitLine(Is("closed"), 20000).empty());
  EXPECT_EQ(nodes.a->Wait(), 0);
  // One pipe stopped, one 14, however many routes the pipe had at A.
  EXPECT_EQ(std::count(nodes.a->Lines().begin(), nodes.a->Lines().end(), "wan 0 14 0"), 1) << Tail(*nodes.a, 40);
}

TEST(Faults, AfterTheServerIsRestartedTheNodesConnectAgainAndANewPipeCarriesData) {
  Server server;
  ASSERT_TRUE(server.Start());
  TwoNodes nodes;
  ASSERT_NO_FATAL_FAILURE(RegisterTwo(server, nodes));
  const int udpPort = server.UdpPort();
  const int tcpPort = server.TcpPort();
  server.Kill();
  Server again;
  ASSERT_TRUE(again.Start(udpPort, tcpPort)) << "p2psrv did not start again on its ports";

  // Each node gives the silent server up, hears (0, 7), connects again and
  // registers again with the new server.
  for (Program* node : {nodes.a.get(), nodes.b.get()}) {
    ASSERT_FALSE(node->WaitLine(Is("wan 0 7 0"), kPeerLostMs).empty()) << "no (0, 7)";
  }
  nodes.a->Send("reconnect");
  ASSERT_TRUE(Registered(*nodes.a)) << "A did not register again";
  const unsigned aId = again.NextRegistration(5000);
  nodes.b->Send("reconnect");
  ASSERT_TRUE(Registered(*nodes.b)) << "B did not register again";
  const unsigned bId = again.NextRegistration(5000);
  ASSERT_NE(aId, 0u);
  ASSERT_NE(bId, 0u);
  ASSERT_NE(aId, bId);

  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RunningPipe(again, *nodes.b, bId, *nodes.a, aId, pipe));
  const std::string p = std::to_string(pipe);
  nodes.b->Send("expect " + p + " 20 20000");
  nodes.a->Send("write " + p + " 5 0 20 1000 100");
  EXPECT_FALSE(nodes.b->WaitLine(StartsWith("expect ok " + p + " "), 25000).empty()) << "the new pipe carried no data";
  for (Program* node : {nodes.a.get(), nodes.b.get()}) {
    node->Send("close");
    EXPECT_EQ(node->WaitLine(Is("closed"), 20000), "closed");
    EXPECT_EQ(node->Wait(), 0);
  }
}

// A loopback port that takes everything and answers nothing: a bound UDP
// socket that is never read and a TCP listener that never accepts, on one
// port number. Without `swallow`, a port with nothing behind it.
struct SilentPort {
  explicit SilentPort(bool swallow) {
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      Close();
      udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof address;
      if (::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        continue;
      }
      tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(tcp, 4) != 0) continue;
      port = ntohs(address.sin_port);
    }
    if (!swallow) Close();
  }
  ~SilentPort() { Close(); }
  void Close() {
    if (udp >= 0) ::close(udp);
    if (tcp >= 0) ::close(tcp);
    udp = tcp = -1;
  }
  int udp = -1;
  int tcp = -1;
  int port = 0;
};

class SilentServer : public ::testing::TestWithParam<bool> {};

// The whole ladder fails: the caller hears (0, 6) once, and nothing more.
TEST_P(SilentServer, TheLadderEndsInOneConnectFailure) {
  SilentPort silent(GetParam());
  ASSERT_NE(silent.port, 0);
  Program node({kBin + "/ostrevo_node", "--server", "127.0.0.1:" + std::to_string(silent.port)});
  EXPECT_EQ(node.WaitLine(StartsWith("connecting "), 10000), "connecting 1");
  EXPECT_FALSE(node.WaitLine(Is("wan 0 6 0"), 120000).empty()) << "the ladder did not end in (0, 6)";
  EXPECT_TRUE(node.WaitLine(StartsWith("wan "), 10000).empty()) << "a callback after the ladder's end";
  node.Send("close");
  EXPECT_EQ(node.WaitLine(Is("closed"), 10000), "closed");
  EXPECT_EQ(node.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SilentServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PortSwallowsEverything" : "NothingListens";
                         });

// The example node A and the close probe B, registered, with a running pipe
// from the example to the probe, or from the probe to the example.
class NetCloseFaults : public ::testing::Test {
 protected:
  void Connect(bool probeWrites) {
    ASSERT_TRUE(server.Start());
    ASSERT_NO_FATAL_FAILURE(RegisterTwo(server, nodes, [this] {
      return std::make_unique<Program>(
          std::vector<std::string>{OSTREVO_CLOSE_PROBE, "127.0.0.1", std::to_string(server.UdpPort())});
    }));
    unsigned pipe = 0;
    if (probeWrites) {
      ASSERT_NO_FATAL_FAILURE(RunningPipe(server, *nodes.a, nodes.aId, *nodes.b, nodes.bId, pipe));
    } else {
      ASSERT_NO_FATAL_FAILURE(RunningPipe(server, *nodes.b, nodes.bId, *nodes.a, nodes.aId, pipe));
    }
    p = std::to_string(pipe);
  }
  Server server;
  TwoNodes nodes;
  std::string p;  // the pipe's id
};

TEST_F(NetCloseFaults, NoCallbackRunsAfterNetCloseReturnsWhileAFloodArrives) {
  ASSERT_NO_FATAL_FAILURE(Connect(false));
  // Media at level 2 does not wait for acknowledgements: 2000 a second.
  nodes.a->Send("write " + p + " 4 2 20000 1000 2000");
  ASSERT_FALSE(nodes.b->WaitLine(Is("flowing " + p), 15000).empty()) << "no flood reached the probe" << Tail(*nodes.b)
                                                                  << Tail(*nodes.a);
  nodes.b->Send("close");
  EXPECT_EQ(nodes.b->WaitLine(StartsWith("closed "), 20000), "closed late=0 writer=none");
  EXPECT_EQ(nodes.b->Wait(), 0);
}

TEST_F(NetCloseFaults, NetCloseReleasesAWriterWaitingForRoomAndNoCallbackFollows) {
  ASSERT_NO_FATAL_FAILURE(Connect(true));
  // A stopped acknowledges nothing, so the probe's level-0 store fills and
  // its writer waits inside NetWrite.
  ASSERT_TRUE(nodes.a->Signal(SIGSTOP));
  nodes.b->Send("write " + p + " 1000 20000");
  ASSERT_EQ(nodes.b->WaitLine(StartsWith("writer "), 25000), "writer waits");
  nodes.b->Send("close");
  EXPECT_EQ(nodes.b->WaitLine(StartsWith("closed "), 30000), "closed late=0 writer=returned");
  EXPECT_EQ(nodes.b->Wait(), 0);
  nodes.a->Signal(SIGCONT);
}

}  // namespace
