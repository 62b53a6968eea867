// What the logs of p2psrv and of example nodes hold, both programs on
// loopback with their standard error in files of the test's.
//
// Datagrams nobody asked for, sent by the hundred thousand at p2psrv's UDP
// port and at a registered node's, with both programs writing their log at the
// information level: every class of control message from a host without a
// session, messages that name a session that is not the sender's, stream data
// and malformed datagrams, each shape from a sender of its own. Each sender
// leaves at most a few lines an interval of the log limiter, the lines name
// it, and the node stays registered throughout.
//
// Nodes that register and close as they normally do, over UDP and over TCP,
// one at a time and several at once, leave no line at the default level,
// neither at p2psrv nor at the nodes; nor does a pipe whose end closes or is
// killed while data flows leave one at p2psrv, beside its operator's line.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "outside/tamsel/LogLimiter.h"
#include "tests/linkapi/NodeHarness.h"
#include "tests/transport/DatagramFlood.h"
#include "transport/ControlMessage.h"

namespace {

using namespace linkapi_test;
using test_support::BoundSocket;
using transport_test::FloodResult;
using transport_test::FloodShape;
using transport_test::kFloodShapes;
using transport_test::NamesPort;

// Datagrams of each shape: thousands of times the lines a sender may leave,
// and few enough that the two floods of every shape, each burst waiting for
// the receiver's answer, end in minutes on a loaded machine.
constexpr int kFlood = 10000;
// Lines that one sender may leave an interval: a shape reaches one or two
// lines of the receive paths.
constexpr int kLinesPerInterval = 3;
constexpr uint32_t kServerId = 7;

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Files of the test's, removed at its end.
struct Removed {
  std::string path;
  explicit Removed(std::string name) : path(std::move(name)) {}
  Removed(const Removed&) = delete;
  Removed& operator=(const Removed&) = delete;
  ~Removed() { std::remove(path.c_str()); }
};

// Floods `port` with every shape and checks the log at `errors`: each
// sender's lines, and no line beyond the senders' that the flood caused.
void FloodAndCount(const char* target, uint16_t port, uint32_t named, const std::string& errors) {
  const std::size_t before = ReadLines(errors).size();
  std::map<std::string, FloodResult> floods;
  std::vector<BoundSocket> senders;  // held to the end: a port used again would mix two senders up
  for (const FloodShape& shape : kFloodShapes) {
    senders.emplace_back();
    const FloodResult result =
        transport_test::Flood(shape, kFlood, port, named, transport_test::WanSettle(), senders.back());
    ASSERT_NE(result.port, 0) << target << ": " << shape.name << ": the flood was not read";
    floods[shape.name] = result;
  }
  const std::vector<std::string> lines = ReadLines(errors);
  std::size_t namedLines = 0;
  for (const FloodShape& shape : kFloodShapes) {
    const FloodResult& result = floods[shape.name];
    int count = 0;
    std::string sample;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (!NamesPort(lines[i], result.port)) continue;
      ++count;
      if (sample.empty()) sample = lines[i];
    }
    namedLines += static_cast<std::size_t>(count);
    const int intervals = 1 + static_cast<int>(result.seconds * 1000 / ZyLogLimiter::kDefaultIntervalMs);
    EXPECT_LE(count, kLinesPerInterval * intervals) << target << ": " << shape.name << " left " << count << " lines in "
                                                    << result.seconds << " s, for example:\n  " << sample;
  }
  // Lines that name no sender of the flood: those of the target's own work.
  std::string unnamed;
  std::size_t unnamedCount = 0;
  for (std::size_t i = before; i < lines.size(); ++i) {
    bool any = false;
    for (const auto& [name, result] : floods) any = any || NamesPort(lines[i], result.port);
    if (any) continue;
    if (++unnamedCount <= 5) unnamed += "\n  " + lines[i];
  }
  EXPECT_LE(unnamedCount, 10u) << target << ": lines that name no sender:" << unnamed;
  std::size_t warnings = 0;
  for (std::size_t i = before; i < lines.size(); ++i) warnings += lines[i][0] >= '2' ? 1 : 0;
  std::printf("%s: %zu lines of the flood's senders, %zu others, %zu of all at warning level or above\n", target,
              namedLines, unnamedCount, warnings);
}

TEST(Flood, UnsolicitedDatagramsOfEveryShapeLeaveAFewLinesPerSenderAtTheServerAndAtANode) {
  const std::string base = "/tmp/flood_test_" + std::to_string(::getpid());
  const Removed serverErrors(base + ".p2psrv.err");
  const Removed nodeErrors(base + ".node.err");
  Server server({}, "127.0.0.1", {"--log", "1"});
  ASSERT_TRUE(server.Start(0, 0, ProgramSetting{serverErrors.path, {}, nullptr})) << "p2psrv did not start";
  Node node;
  Register(server, node,
           std::make_unique<Program>(std::vector<std::string>{kBin + "/ostrevo_node", "--server", server.Address(),
                                                              "--name", "flooded", "--log", "1"},
                                     ProgramSetting{nodeErrors.path, {}, nullptr}),
           "flooded");
  // Its address as the server saw it: the node's one UDP port.
  std::string registered;
  for (const std::string& line : server.Lines().Lines()) {
    if (Has(line, " registered " + std::to_string(node.id) + " 127.0.0.1:")) registered = line;
  }
  const uint16_t nodePort = static_cast<uint16_t>(NumberAfter(registered, "127.0.0.1:"));
  ASSERT_NE(nodePort, 0) << Tail(server.Lines());

  FloodAndCount("p2psrv", static_cast<uint16_t>(server.UdpPort()), node.id, serverErrors.path);
  FloodAndCount("the node", nodePort, kServerId, nodeErrors.path);

  // Neither end lost the other.
  for (const std::string& line : server.Lines().Lines()) EXPECT_FALSE(Has(line, " lost ")) << line;
  for (const std::string& line : node.program->Lines()) EXPECT_FALSE(Starts(line, "wan 0 7 ")) << line;
  EXPECT_TRUE(Has(server.Command("nodes"), " " + std::to_string(node.id) + " 127.0.0.1:"));
  Close(*node.program);
}

// Registers `count` nodes (over TCP with `tcp`), each with its standard
// error in a file of its own, then closes them all at once.
void RegisterAndClose(Server& server, int count, bool tcp, const std::string& base,
                      std::vector<std::unique_ptr<Removed>>& files) {
  std::vector<Node> nodes(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    files.push_back(std::make_unique<Removed>(base + ".node" + std::to_string(files.size()) + ".err"));
    const std::string name = std::string(tcp ? "tcp" : "udp") + std::to_string(i);
    Register(server, nodes[static_cast<std::size_t>(i)],
             StartNode(server, name, tcp, {files.back()->path, {}, nullptr}), name);
  }
  for (Node& node : nodes) node.program->Send("close");
  for (Node& node : nodes) {
    EXPECT_EQ(node.program->WaitLine(Is("closed"), 30000), "closed") << Tail(*node.program);
    EXPECT_EQ(node.program->Wait(), 0);
  }
  for (const Node& node : nodes) {
    EXPECT_FALSE(server.Lines().WaitLineInAnyOrder(Contains(" lost " + std::to_string(node.id) + " "), 30000).empty())
        << "p2psrv did not see node " << node.id << " go" << Tail(server.Lines());
  }
}

TEST(Departures, NodesThatCloseAsTheyNormallyDoLeaveNoLineAtTheDefaultLevel) {
  const std::string base = "/tmp/departures_test_" + std::to_string(::getpid());
  std::vector<std::unique_ptr<Removed>> files;
  files.push_back(std::make_unique<Removed>(base + ".p2psrv.err"));
  const std::string serverErrors = files.back()->path;
  Server server;
  ASSERT_TRUE(server.Start(0, 0, ProgramSetting{serverErrors, {"ZY_LOG_LEVEL"}, nullptr})) << "p2psrv did not start";
  RegisterAndClose(server, 1, false, base, files);
  RegisterAndClose(server, 1, true, base, files);
  RegisterAndClose(server, 4, false, base, files);
  RegisterAndClose(server, 3, true, base, files);
  // What a quit that crossed the node's own could still draw comes before the
  // server's next answer.
  EXPECT_TRUE(Has(server.Command("nodes"), " ok nodes 0"));
  for (const std::unique_ptr<Removed>& file : files) {
    for (const std::string& line : ReadLines(file->path)) ADD_FAILURE() << file->path << ": " << line;
  }
}

// Pipes whose destination is killed while their origin writes, one linked
// straight and one through p2psrv, and one whose destination closes:
// p2psrv closes each ("pipe N closed (an end is gone)"), and the pipe's
// orders it can no longer deliver to the node that went (its close, the
// removal of its hop) are routine, not warnings.
TEST(Departures, APipeWhoseEndIsGoneLeavesNoLineAtTheServerAtTheDefaultLevel) {
  const Removed serverErrors("/tmp/pipe_end_test_" + std::to_string(::getpid()) + ".p2psrv.err");
  Server server;
  ASSERT_TRUE(server.Start(0, 0, ProgramSetting{serverErrors.path, {"ZY_LOG_LEVEL"}, nullptr}))
      << "p2psrv did not start";
  Node a;
  Register(server, a, StartNode(server, "alpha"), "alpha");
  struct Case {
    const char* name;
    bool relayed;
    bool killed;
  };
  for (const Case& c : {Case{"beta", false, true}, Case{"gamma", true, true}, Case{"delta", false, false}}) {
    SCOPED_TRACE(std::string(c.relayed ? "relayed" : "direct") + (c.killed ? ", killed" : ", closed"));
    Node destination;
    Register(server, destination, StartNode(server, c.name), c.name);
    unsigned pipe = 0;
    if (c.relayed) {
      pipe = RelayedPipe(server, destination, a);
      ASSERT_NE(pipe, 0u);
    } else {
      ASSERT_NO_FATAL_FAILURE(RunningPipe(server, *destination.program, destination.id, *a.program, a.id, pipe));
    }
    const std::string p = std::to_string(pipe);
    a.program->Send("write " + p + " 5 0 600 1000 100");
    ASSERT_FALSE(destination.program->WaitLine(Contains("wan " + p + " 5 1000 seq=20"), 15000).empty())
        << "no data arrived";
    if (c.killed) {
      ASSERT_TRUE(destination.program->Signal(SIGKILL));
    } else {
      destination.program->Send("close");
    }
    EXPECT_TRUE(Printed(server.Lines(), Contains(" pipe " + p + " closed "), kPeerLostMs)) << Tail(server.Lines());
    EXPECT_FALSE(a.program->WaitLine(Is("wan 0 14 0"), 10000).empty()) << "A did not hear (0, 14)" << Tail(*a.program);
    // A takes its next command once this writer is done.
    EXPECT_FALSE(a.program->WaitLineInAnyOrder(Is("wrote 600 to pipe " + p), 20000).empty()) << Tail(*a.program);
    // What the close drew at p2psrv comes before its next answer.
    EXPECT_TRUE(Has(server.Command("nodes"), " ok nodes "));
  }
  for (const std::string& line : ReadLines(serverErrors.path)) ADD_FAILURE() << "p2psrv: " << line;
  Close(*a.program);
}

}  // namespace
