// The program p2psrv as a child process: its lines, nodes that lose it when
// it stops (its quits) or is killed (their keep-alive, on a clock 25 times
// faster than real time), and register again when it is back on its port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/p2psrv/P2PRegisteringNode.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/UdpTestSupport.h"

extern char** environ;

using namespace transport_test;

namespace {
namespace restart_test_cpp {

// p2psrv with its output read line by line.
class ServerProcess {
 public:
  explicit ServerProcess(uint16_t udpPort) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string program = std::string(test_support::kAppRoot) + "/p2psrv";
    const std::string port = std::to_string(udpPort);
    std::vector<std::string> args = {program, "--bind", "127.0.0.1", "--udp", port, "--tcp", "0", "--id", "5"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
    m_reader = std::thread([this] { Read(); });
  }
  ~ServerProcess() {
    Signal(SIGKILL);
    Wait();
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) ::close(m_out);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  void Signal(int signal) {
    if (m_pid > 0) ::kill(m_pid, signal);
  }
  // The exit status once it ended (-1 when killed or not started).
  int Wait() {
    if (m_pid <= 0) return m_status;
    int status = 0;
    if (::waitpid(m_pid, &status, 0) == m_pid) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return m_status;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  // Every line so far, for a failure's message.
  std::string Printed() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    return all;
  }
  // The first line that holds every one of `parts` in order, waited for.
  std::optional<std::string> WaitLine(const std::vector<std::string>& parts, int ms) {
    std::optional<std::string> found;
    WaitFor([&] {
      for (const std::string& line : Lines()) {
        std::size_t at = 0;
        bool all = true;
        for (const std::string& part : parts) {
          at = line.find(part, at);
          if (at == std::string::npos) {
            all = false;
            break;
          }
          at += part.size();
        }
        if (all) {
          found = line;
          return true;
        }
      }
      return false;
    }, ms);
    return found;
  }

 private:
  void Read() {
    std::string partial;
    char buffer[512];
    for (ssize_t n; (n = ::read(m_out, buffer, sizeof buffer)) > 0;) {
      partial.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(partial.substr(0, end));
        partial.erase(0, end + 1);
      }
    }
  }

  pid_t m_pid = -1;
  int m_status = -1;
  int m_out = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

constexpr int kWaitMs = 10000;

TEST(P2PSrvProgram, NodesLoseARestartedServerAndRegisterWithItAgain) {
  ScaledClock clock(25);
  // A port of our own: one the transport draws for itself could be taken by
  // a test running beside this one while the server is down.
  const uint16_t port = FreeUdpPort();
  ASSERT_NE(port, 0);
  auto server = std::make_unique<ServerProcess>(port);
  const std::string udpAt = "p2psrv 5 listening on udp 127.0.0.1:" + std::to_string(port) + " and tcp 127.0.0.1:";
  ASSERT_TRUE(server->WaitLine({udpAt}, kWaitMs)) << "p2psrv did not start";

  P2PRegisteringNode a, b;
  ASSERT_TRUE(a.Start() && b.Start());
  for (P2PRegisteringNode* node : {&a, &b}) {
    node->Register("127.0.0.1", port);
    ASSERT_EQ(node->Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  }
  EXPECT_NE(a.GetId(), b.GetId());
  for (P2PRegisteringNode* node : {&a, &b}) {
    const std::string where = " 127.0.0.1:" + std::to_string(node->Transport().ReturnBindPort()) + " udp";
    EXPECT_TRUE(server->WaitLine({"registered " + std::to_string(node->GetId()) + where}, kWaitMs)) << where;
  }

  // Stopped: its quits tell the nodes at once.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(), 0);
  EXPECT_TRUE(server->WaitLine({"p2psrv stopping on SIGTERM with 2 nodes registered"}, kWaitMs));
  EXPECT_TRUE(server->WaitLine({"p2psrv stopped"}, kWaitMs));
  EXPECT_TRUE(a.WaitFor(P2PRegisteringNode::State::kLost, 3000));
  EXPECT_TRUE(b.WaitFor(P2PRegisteringNode::State::kLost, 3000));
  EXPECT_EQ(a.Transport().GetRTSessionCount(), 0u);

  // Back on the same port: the nodes connect again and get ids.
  server = std::make_unique<ServerProcess>(port);
  ASSERT_TRUE(server->WaitLine({"listening"}, kWaitMs));
  for (P2PRegisteringNode* node : {&a, &b}) {
    node->Register("127.0.0.1", port);
    ASSERT_EQ(node->Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
    EXPECT_GE(node->GetId(), 0xFFFFu);
  }

  // Killed: no quit; the nodes' keep-alive (or a stream that cannot get
  // its last frames acknowledged) gives the server up. How long the
  // keep-alive takes (about 130 s) is the stepped state machine's test: on
  // this clock every pass a loaded machine runs late stretches it 25 times,
  // so the bound here only ends a hung run.
  server->Signal(SIGKILL);
  server->Wait();
  EXPECT_TRUE(a.WaitFor(P2PRegisteringNode::State::kLost, clock.Real(600000)));
  EXPECT_TRUE(b.WaitFor(P2PRegisteringNode::State::kLost, clock.Real(600000)));
  server = std::make_unique<ServerProcess>(port);
  ASSERT_TRUE(server->WaitLine({"listening"}, kWaitMs));
  a.Register("127.0.0.1", port);
  EXPECT_EQ(a.Wait(kWaitMs), P2PRegisteringNode::State::kRegistered);
  // A node that leaves is printed as lost.
  const uint32_t id = a.GetId();
  a.Transport().ZyDisConnect(5);
  EXPECT_TRUE(server->WaitLine({"lost " + std::to_string(id) + " 127.0.0.1:", " udp"}, kWaitMs))
      << "p2psrv printed:\n" << server->Printed();
}

TEST(P2PSrvProgram, ABadCommandLineSaysWhatIsWrongAndExitsWithTwo) {
  const std::string program = std::string(test_support::kAppRoot) + "/p2psrv";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--bind", "localhost", "--udp", "1", "--tcp", "1", "--id", "5"}, "--bind needs a dotted IPv4 address"},
      {{"--bind", "127.0.0.1", "--udp", "70000", "--tcp", "1", "--id", "5"}, "--udp needs a port 0..65535"},
      {{"--bind", "127.0.0.1", "--udp", "1", "--tcp", "1", "--id", "1"}, "--id needs a server id 2..65534"},
      {{"--bind", "127.0.0.1", "--udp", "1", "--tcp", "1"}, "--bind, --udp, --tcp and --id are needed"},
      {{"--bind", "127.0.0.1", "--udp", "1", "--tcp", "1", "--id", "5", "--stun", "1.2.3.4"}, "--stun needs ADDR:PORT"},
      {{"--port", "1"}, "unknown option --port"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(test_support::RunProgram(args, &output), 2) << c.says;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_NE(output.find("usage: p2psrv"), std::string::npos);
  }
}

}  // namespace restart_test_cpp
}  // namespace
