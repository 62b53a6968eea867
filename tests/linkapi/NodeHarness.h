// What the end-to-end cases of the link API share: p2psrv and the example
// node as child programs on loopback, the lines they print and the waits on
// them, and the steps that register nodes and open pipes.
//
// The waits follow the protocol's own times: a peer that goes silent is given
// up 20 s after it last answered what this node sent it, and one that is
// sent nothing after about 130 s (the connector) or 150 s (the acceptor); a
// UDP connect after 30 resends a second apart.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "tests/linkapi/ProgramLines.h"
#include "tests/support/BuildPaths.h"

namespace linkapi_test {

inline const std::string kBin = test_support::kAppRoot;

// Longest wait for a silent peer to be given up at either end, with room for
// a loaded machine.
inline constexpr int kPeerLostMs = 220000;

// The number after `prefix` in `line` (0 when there is none).
inline unsigned long NumberAfter(const std::string& line, const std::string& prefix) {
  const std::size_t at = line.find(prefix);
  return at == std::string::npos ? 0 : std::stoul("0" + line.substr(at + prefix.size(), 10).substr(0, 10));
}

inline std::function<bool(const std::string&)> Is(const std::string& text) {
  return [text](const std::string& l) { return l == text; };
}
inline std::function<bool(const std::string&)> StartsWith(const std::string& text) {
  return [text](const std::string& l) { return Starts(l, text); };
}
inline std::function<bool(const std::string&)> Contains(const std::string& text) {
  return [text](const std::string& l) { return Has(l, text); };
}

// The last lines a program printed, for a failure's message.
inline std::string Tail(const Program& program, std::size_t count = 15) {
  const std::vector<std::string>& lines = program.Lines();
  std::string text;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    text += "\n  | " + lines[i];
  }
  return text;
}

// A line the program printed already or prints within `ms`, for events
// whose order between them is open.
inline bool Printed(Program& program, const std::function<bool(const std::string&)>& matches, int ms) {
  for (const std::string& line : program.Lines()) {
    if (matches(line)) return true;
  }
  return !program.WaitLine(matches, ms).empty();
}

// p2psrv on loopback (or at `bind`, run by the words `exec` put before it,
// in a network namespace): its ports, the ids it gives, its router commands.
class Server {
 public:
  // `options`: more of p2psrv's options ("--max", "1").
  explicit Server(std::vector<std::string> exec = {}, std::string bind = "127.0.0.1",
                  std::vector<std::string> options = {})
      : m_exec(std::move(exec)), m_bind(std::move(bind)), m_options(std::move(options)) {}

  // Port 0: any free one. The server draws its own from a range that holds
  // the ports a node's connect keeps for its fallbacks and never tries over
  // UDP at the server's own (8000, 2628, 53): drawn there, the server is
  // started again, as its operator would move it.
  bool Start(int udpPort = 0, int tcpPort = 0, const ProgramSetting& setting = {}) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (attempt > 0) Kill();
      if (!StartOnce(udpPort, tcpPort, setting)) return false;
      if (udpPort != 0 || !IsFallbackUdpPort(m_udpPort)) return true;
    }
    return false;
  }
  static bool IsFallbackUdpPort(int port) { return port == 8000 || port == 2628 || port == 53; }
  Program& Lines() { return *m_program; }
  void Kill() {
    m_program->Signal(SIGKILL);
    m_program->Wait();
  }
  std::string Address() const { return m_bind + ":" + std::to_string(m_udpPort); }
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
  bool StartOnce(int udpPort, int tcpPort, const ProgramSetting& setting) {
    std::vector<std::string> args = m_exec;
    for (const std::string& arg : {kBin + "/p2psrv", std::string("--bind"), m_bind, std::string("--udp"),
                                   std::to_string(udpPort), std::string("--tcp"), std::to_string(tcpPort),
                                   std::string("--id"), std::string("7")}) {
      args.push_back(arg);
    }
    args.insert(args.end(), m_options.begin(), m_options.end());
    m_program = std::make_unique<Program>(args, setting);
    // The bound only ends a run that hangs: a loaded machine may take many
    // seconds to start a sanitized p2psrv.
    const std::string line = m_program->WaitLine(Contains(" listening on udp " + m_bind + ":"), 60000);
    if (line.empty()) return false;
    m_udpPort = static_cast<int>(NumberAfter(line, "udp " + m_bind + ":"));
    m_tcpPort = static_cast<int>(NumberAfter(line, "tcp " + m_bind + ":"));
    return m_udpPort != 0;
  }

  std::vector<std::string> m_exec;
  std::string m_bind;
  std::vector<std::string> m_options;
  std::unique_ptr<Program> m_program;
  int m_udpPort = 0;
  int m_tcpPort = 0;
};

// The example node with the server at `address` (its UDP port), registering
// over UDP; run by the words `exec` put before it (in a network namespace),
// with `more` arguments after its own.
inline std::unique_ptr<Program> StartNodeAt(const std::string& address, const std::string& name,
                                            const std::vector<std::string>& exec = {},
                                            const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = exec;
  for (const std::string& arg : {kBin + "/ostrevo_node", std::string("--server"), address, std::string("--name"), name}) {
    args.push_back(arg);
  }
  args.insert(args.end(), more.begin(), more.end());
  return std::make_unique<Program>(args);
}

// The example node, registering over UDP, or over TCP first with `tcp`;
// `setting` may hold it at a start gate or keep its standard error.
inline std::unique_ptr<Program> StartNode(const Server& server, const std::string& name, bool tcp = false,
                                          const ProgramSetting& setting = {}) {
  std::vector<std::string> args = {kBin + "/ostrevo_node", "--server", server.Address(), "--name", name};
  if (tcp) {
    args[2] = "127.0.0.1:" + std::to_string(server.TcpPort());
    args.push_back("--tcp");
  }
  return std::make_unique<Program>(args, setting);
}

// The example node's line for the server's 334, or the probe's.
inline bool Registered(Program& node, int ms = 20000) {
  return !node
              .WaitLine([](const std::string& l) {
                return (Starts(l, "wan 0 3 ") && Has(l, " code=334 ")) || l == "registered";
              }, ms)
              .empty();
}

inline bool PipeRuns(Program& node, unsigned pipe) {
  return !node.WaitLine(Is("wan " + std::to_string(pipe) + " 13 0"), 10000).empty();
}

// A pipe from `origin` to `destination` that runs at both ends.
inline void RunningPipe(Server& server, Program& destination, unsigned destinationId, Program& origin, unsigned originId,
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
inline void RegisterTwo(Server& server, TwoNodes& nodes,
                 const std::function<std::unique_ptr<Program>()>& startB = nullptr,
                 const std::function<std::unique_ptr<Program>()>& startA = nullptr) {
  nodes.a = startA ? startA() : StartNode(server, "alpha");
  ASSERT_TRUE(Registered(*nodes.a)) << "A was not registered";
  nodes.aId = server.NextRegistration(5000);
  nodes.b = startB ? startB() : StartNode(server, "beta");
  ASSERT_TRUE(Registered(*nodes.b)) << "B was not registered";
  nodes.bId = server.NextRegistration(5000);
  ASSERT_NE(nodes.aId, 0u);
  ASSERT_NE(nodes.bId, 0u);
}

// A registered example node and its id.
struct Node {
  std::unique_ptr<Program> program;
  unsigned id = 0;
};

// `program`, started with the server's address, registers as the server's next id.
inline void Register(Server& server, Node& node, std::unique_ptr<Program> program, const std::string& name) {
  node.program = std::move(program);
  ASSERT_TRUE(Registered(*node.program)) << name << " was not registered" << Tail(*node.program);
  node.id = server.NextRegistration(5000);
  ASSERT_NE(node.id, 0u) << name;
}

inline void Register(Server& server, Node& node, const std::string& name) {
  Register(server, node, StartNode(server, name), name);
}

// A pipe from origin to destination through the server (id 7), running at
// both ends; its id.
inline unsigned RelayedPipe(Server& server, Node& destination, Node& origin) {
  const std::string answer =
      server.Command("pipe " + std::to_string(destination.id) + " 7 " + std::to_string(origin.id));
  const unsigned pipe = static_cast<unsigned>(NumberAfter(answer, " ok pipe "));
  EXPECT_NE(pipe, 0u) << answer;
  if (pipe == 0) return 0;
  EXPECT_TRUE(PipeRuns(*destination.program, pipe)) << Tail(*destination.program);
  EXPECT_TRUE(PipeRuns(*origin.program, pipe)) << Tail(*origin.program);
  return pipe;
}

// The origin's writer of `count` level-0 messages of 1 KB, 50 a second, on a
// thread of its own; it runs once the destination has taken message `seen`.
inline void StartWriting(Program& origin, Program& destination, unsigned pipe, int count, int seen) {
  const std::string p = std::to_string(pipe);
  origin.Send("writer " + p + " 5 0 " + std::to_string(count) + " 1000 50");
  ASSERT_FALSE(destination.WaitLine(Is("wan " + p + " 5 1000 seq=" + std::to_string(seen)), 30000).empty())
      << Tail(destination);
}

// The origin's writer is told to stop and must return within `ms`: a writer
// still inside NetWrite cannot see the stop.
inline void WriterReturns(Program& origin, unsigned pipe, int ms = 60000) {
  origin.Send("stop-writers");
  const std::string end = " to pipe " + std::to_string(pipe);
  const auto wrote = [&end](const std::string& l) {
    return Starts(l, "wrote ") && l.size() > end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_FALSE(origin.WaitLineInAnyOrder(wrote, ms).empty())
      << "the writer on pipe " << pipe << " is still inside NetWrite" << Tail(origin);
}

// A node that does not close is ended by its Program's destructor.
inline void Close(Program& node) {
  node.Send("close");
  if (node.WaitLine(Is("closed"), 30000) != "closed") {
    ADD_FAILURE() << "the node did not close" << Tail(node);
    return;
  }
  EXPECT_EQ(node.Wait(), 0);
}

}  // namespace linkapi_test
