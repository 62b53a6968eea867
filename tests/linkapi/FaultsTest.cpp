// The stack's faults end to end, each case in a process of its own, with
// p2psrv, the example node and the close probe as separate programs on
// loopback: a destination killed while its origin writes level-0 data, the
// server killed and started again on its ports, a server that never answers,
// NetClose while callbacks flow and while a writer waits in NetWrite, the
// server besieged by peers that never finish a TCP frame, and two nodes
// started at one instant, again and again.
//
// The waits follow the protocol's own times: a peer that goes silent is given
// up after about 130 s (the connector) or 150 s (the acceptor), a UDP connect
// after 30 resends a second apart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/linkapi/NodeHarness.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TestNamespaces.h"

namespace {

using namespace linkapi_test;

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
  // B's dead port is noticed at once, so the writer may still be within its
  // 30 s of writing: the writes after the pipe's end fail at once, paced as
  // they were asked for.
  EXPECT_FALSE(nodes.a->WaitLineInAnyOrder(Is("wrote 3000 to pipe " + p), 50000).empty()) << "A's writer hangs";
  nodes.a->Send("close");
  EXPECT_FALSE(nodes.a->WaitLine(Is("closed"), 20000).empty());
  EXPECT_EQ(nodes.a->Wait(), 0);
  // One pipe stopped, one 14, however many routes the pipe had at A.
  EXPECT_EQ(std::count(nodes.a->Lines().begin(), nodes.a->Lines().end(), "wan 0 14 0"), 1) << Tail(*nodes.a, 40);
}

// Runs `body` in a network namespace of the test's own, with one address
// besides loopback for the nodes to report and link over; the programs it
// starts stay there. False, with the reason, when no namespace can be made.
bool RunInANetworkOfItsOwn(const std::function<void()>& body, std::string& why) {
  why = test_support::NamespacesUnavailable();
  if (!why.empty()) return false;
  test_support::TestNamespaces spaces;
  if (!spaces.Add("nodes", &why) || !spaces.Add("far", &why) ||
      !spaces.Link("nodes", "10.77.0.1/24", "far", "10.77.0.2/24", &why) ||
      !spaces.IpIn("nodes", {"link", "set", "lo", "up"}, &why)) {
    return false;
  }
  // The programs start from a thread inside the namespace, and stay there.
  return spaces.RunInside("nodes", body, &why);
}

void RestartTheServerOnItsPorts() {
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

// In a network of its own where it can be made: the server's ports, freed by
// its end, are then taken by no program of a test running beside it before
// the server starts again on them.
TEST(Faults, AfterTheServerIsRestartedTheNodesConnectAgainAndANewPipeCarriesData) {
  std::string why;
  if (!RunInANetworkOfItsOwn(RestartTheServerOnItsPorts, why)) {
    if (why != test_support::NamespacesUnavailable()) FAIL() << why;
    RestartTheServerOnItsPorts();
  }
}

// A loopback port that takes everything and answers nothing: a bound UDP
// socket that is never read and a TCP listener that never accepts, on one
// port number. Without `swallow`, a port with nothing behind it.
struct SilentPort {
  explicit SilentPort(bool swallow) {
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      Close();
      udp = test_support::BindLoopback();
      if (!udp.fd.valid()) continue;
      tcp = test_support::BindLoopback(udp.port, "127.0.0.1", SOCK_STREAM);
      if (!tcp.fd.valid() || ::listen(tcp.fd.get(), 4) != 0) continue;
      port = udp.port;
    }
    if (!swallow) Close();
  }
  void Close() {
    udp = {};
    tcp = {};
  }
  test_support::BoundSocket udp;
  test_support::BoundSocket tcp;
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
          std::vector<std::string>{test_support::kOstrevoCloseProbe, "127.0.0.1", std::to_string(server.UdpPort())});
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

// Peers that complete the TCP handshake, begin a frame of 65,533 bytes and
// then trickle a byte a second into it, each from a loopback address of its
// own. While `again` holds, a peer the server ended connects again and
// begins anew, so the siege stands as long as the test wants it to.
// Threads: one, which makes, feeds and watches every connection; the
// counters are atomics, the lifetimes are guarded by `m_lock`.
class SlowFramePeers {
 public:
  SlowFramePeers(int count, int port) : m_port(port), m_peers(count) {
    for (int i = 0; i < count; ++i) m_peers[i].source = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    m_thread = std::thread([this] { Run(); });
  }
  ~SlowFramePeers() {
    m_stop = true;
    m_thread.join();
    for (Peer& peer : m_peers) {
      if (peer.fd >= 0) ::close(peer.fd);
    }
  }
  // Peers whose frame has begun and that the server holds now.
  int Held() const { return m_held.load(); }
  // Connections the server ended, and the peers that failed to connect.
  int Ended() const { return m_ended.load(); }
  int Failed() const { return m_failed.load(); }
  void StopComingBack() { m_again = false; }
  bool AllEnded() const { return m_open.load() == 0; }
  // How long the connections the server ended lived from their connect on.
  // Both limits that end them run for 10 s, from later on: the frame
  // time-out from the frame's first bytes, and the server's time for a
  // connection to start its stream session from its handshake.
  std::chrono::milliseconds ShortestLife() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_shortest;
  }

 private:
  enum class State { kNone, kAnswer, kSlow };
  struct Peer {
    std::string source;
    int fd = -1;
    State state = State::kNone;
    int answered = 0;
    std::chrono::steady_clock::time_point opened;
  };

  void Open(Peer& peer) {
    peer.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, peer.source.c_str(), &address.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(m_port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    const char id[4] = {0, 0, 0, 0};
    peer.opened = std::chrono::steady_clock::now();
    if (peer.fd < 0 || ::bind(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::connect(peer.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
        ::send(peer.fd, id, 4, MSG_NOSIGNAL) != 4) {
      if (peer.fd >= 0) ::close(peer.fd);
      peer.fd = -1;
      peer.state = State::kNone;
      ++m_failed;
      return;
    }
    ::fcntl(peer.fd, F_SETFL, ::fcntl(peer.fd, F_GETFL, 0) | O_NONBLOCK);
    peer.state = State::kAnswer;
    peer.answered = 0;
    ++m_open;
  }
  void End(Peer& peer) {
    if (peer.state == State::kSlow) {
      --m_held;
      ++m_ended;
      const auto life =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - peer.opened);
      std::lock_guard<std::mutex> hold(m_lock);
      m_shortest = std::min(m_shortest, life);
    }
    ::close(peer.fd);
    peer.fd = -1;
    peer.state = State::kNone;
    --m_open;
  }
  void Run() {
    for (Peer& peer : m_peers) Open(peer);
    auto trickled = std::chrono::steady_clock::now();
    std::vector<pollfd> polled;
    std::vector<Peer*> of;
    while (!m_stop.load()) {
      polled.clear();
      of.clear();
      for (Peer& peer : m_peers) {
        if (peer.fd < 0) continue;
        polled.push_back({peer.fd, POLLIN, 0});
        of.push_back(&peer);
      }
      if (::poll(polled.data(), polled.size(), 100) < 0) continue;
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        Peer& peer = *of[i];
        char bytes[8];
        const ssize_t got = ::recv(peer.fd, bytes, peer.state == State::kAnswer ? 8 - peer.answered : 8, 0);
        if (got <= 0) {
          End(peer);
          continue;
        }
        if (peer.state != State::kAnswer || (peer.answered += static_cast<int>(got)) < 8) continue;
        // The answer is whole: the frame head of 65,533 bytes and its first byte.
        const char begin[3] = {'\xFD', '\xFF', 1};
        if (::send(peer.fd, begin, 3, MSG_NOSIGNAL) != 3) {
          End(peer);
          continue;
        }
        peer.state = State::kSlow;
        ++m_held;
      }
      if (std::chrono::steady_clock::now() - trickled >= std::chrono::seconds(1)) {
        trickled = std::chrono::steady_clock::now();
        const char more = 1;
        for (Peer& peer : m_peers) {
          if (peer.state == State::kSlow) ::send(peer.fd, &more, 1, MSG_NOSIGNAL);
        }
      }
      if (m_again.load()) {
        for (Peer& peer : m_peers) {
          if (peer.fd < 0) Open(peer);
        }
      }
    }
  }

  const int m_port;
  std::vector<Peer> m_peers;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_again{true};
  std::atomic<int> m_held{0};
  std::atomic<int> m_open{0};
  std::atomic<int> m_ended{0};
  std::atomic<int> m_failed{0};
  std::mutex m_lock;
  std::chrono::milliseconds m_shortest = std::chrono::hours(1);
  std::thread m_thread;
};

// Whether the mapping that starts at `start` is the address sanitizer's
// shadow of the program's memory. The sanitizer shadows every page the
// program maps and keeps the shadow of pages it unmapped resident: a server
// that maps each connection's buffers afresh grows its shadow with every
// connection it ever had (about 1 MB for each thousand), however much of its
// own memory it gave back, so that a siege that stood a round longer ended
// higher. The shadow is the sanitizer's, not what the program holds.
// (x86-64 Linux: the low shadow, the gap and the high shadow lie in
// [0x7fff8000, 0x10007fff8000).)
bool InSanitizerShadow(unsigned long long start) {
#if defined(__SANITIZE_ADDRESS__) && defined(__x86_64__)
  return start >= 0x7fff8000ULL && start < 0x10007fff8000ULL;
#else
  (void)start;
  return false;
#endif
}

// What a program holds of its own, resident, in KB (0 when it cannot be
// read): its anonymous pages, the sanitizer's shadow left out. The pages of
// its program and libraries count in its resident size too, and a machine
// short of memory drops and reads them again between two readings, whatever
// the program holds.
long ResidentKB(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/smaps");
  long resident = 0;
  bool counted = false;  // the current mapping is the program's own
  bool read = false;
  for (std::string line; std::getline(maps, line);) {
    // A mapping's first line is its address range ("start-end perms ..."),
    // its fields' lines are "Name:   value kB".
    const std::size_t dash = line.find('-');
    const std::size_t colon = line.find(':');
    if (dash != std::string::npos && (colon == std::string::npos || dash < colon) && dash > 0 &&
        std::isxdigit(static_cast<unsigned char>(line[0]))) {
      counted = !InSanitizerShadow(std::stoull(line.substr(0, dash), nullptr, 16));
      continue;
    }
    if (Starts(line, "Anonymous:")) {
      read = true;
      if (counted) resident += std::stol(line.substr(10));
    }
  }
  return read ? resident : 0;
}

// Two nodes registered over TCP with a pipe relayed by the server, and
// level-0 data written from one to the other arriving whole and in order.
void CarryThroughTheServer(Server& server, const std::string& tag, int count) {
  TwoNodes nodes;
  nodes.a = StartNode(server, "alpha-" + tag, true);
  ASSERT_TRUE(Registered(*nodes.a)) << tag << ": A was not registered" << Tail(*nodes.a);
  nodes.aId = server.NextRegistration(10000);
  nodes.b = StartNode(server, "beta-" + tag, true);
  ASSERT_TRUE(Registered(*nodes.b)) << tag << ": B was not registered" << Tail(*nodes.b);
  nodes.bId = server.NextRegistration(10000);
  ASSERT_NE(nodes.aId, 0u);
  ASSERT_NE(nodes.bId, 0u);
  const std::string answer = server.Command("pipe " + std::to_string(nodes.bId) + " 7 " + std::to_string(nodes.aId));
  const unsigned pipe = static_cast<unsigned>(NumberAfter(answer, " ok pipe "));
  ASSERT_NE(pipe, 0u) << tag << ": " << answer;
  ASSERT_TRUE(PipeRuns(*nodes.b, pipe)) << tag << Tail(*nodes.b);
  ASSERT_TRUE(PipeRuns(*nodes.a, pipe)) << tag << Tail(*nodes.a);
  const std::string p = std::to_string(pipe);
  nodes.b->Send("expect " + p + " " + std::to_string(count) + " 60000");
  nodes.a->Send("write " + p + " 5 0 " + std::to_string(count) + " 1000 0");
  EXPECT_FALSE(nodes.b->WaitLine(StartsWith("expect ok " + p + " "), 65000).empty())
      << tag << ": the data did not arrive whole" << Tail(*nodes.b);
  for (Program* node : {nodes.a.get(), nodes.b.get()}) {
    node->Send("close");
    EXPECT_EQ(node->WaitLine(Is("closed"), 20000), "closed") << tag;
    EXPECT_EQ(node->Wait(), 0) << tag;
  }
}

// One siege of p2psrv by `peers` peers that never finish a frame: all of them
// held, two nodes served through the server while the siege stands (the
// peers the server ends come back), then every peer ended, none before the
// time-outs (10 s), once they stop coming back. `heldKB` is the server's
// resident size while the peers were held.
void BesiegeOnce(Server& server, pid_t pid, int count, const std::string& tag, long* heldKB) {
  auto peers = std::make_unique<SlowFramePeers>(count, server.TcpPort());
  const auto held = [&] { return peers->Held() >= count; };
  for (int i = 0; i < 1200 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(held()) << tag << ": " << peers->Held() << " of " << count << " held, " << peers->Failed() << " failed";
  *heldKB = ResidentKB(pid);

  ASSERT_NO_FATAL_FAILURE(CarryThroughTheServer(server, "during-" + tag, 200));
  EXPECT_GT(peers->Held(), 0) << tag << ": the siege did not stand while the nodes were served";

  peers->StopComingBack();
  for (int i = 0; i < 1200 && !peers->AllEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(peers->AllEnded()) << tag << ": " << peers->Held() << " peers still held";
  EXPECT_GE(peers->ShortestLife(), std::chrono::milliseconds(10000)) << tag << ": a peer was ended before the time-out";
  EXPECT_GE(peers->Ended(), count) << tag;
}

// p2psrv against 1,000 peers that never finish a frame, twice: each is ended
// once the frame time-out passed, however its bytes trickle in, nodes
// register and carry data through the server while the siege stands and
// after it, and what the peers held is given back. The first siege leaves
// the server's allocator and tables at their working size; the second must
// then end where the first did, within half of what its peers held over
// that, which a server that kept their memory would not give back.
TEST(Faults, AThousandPeersThatNeverFinishAFrameAreEndedAndNodesAreServedThroughout) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096) {
    files.rlim_cur = std::max<rlim_t>(files.rlim_max, 4096);
    files.rlim_max = std::max(files.rlim_max, files.rlim_cur);
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) GTEST_SKIP() << "cannot raise the open-file limit to 4096";
  }
  // Under the address sanitizer the server's freed memory would sit in the
  // sanitizer's quarantine, and pages it freed would stay resident until the
  // sanitizer's allocator gives them back: without a quarantine, and with
  // free pages given back within a tenth of a second, its resident size is
  // what it holds, not how many peers came and went while the nodes were
  // served.
  const char* given = ::getenv("ASAN_OPTIONS");
  const std::string saved = given != nullptr ? given : "";
  ::setenv("ASAN_OPTIONS",
           (saved + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=100")
               .c_str(),
           1);
  // The C library's allocator keeps one arena for every thread that met
  // another in it, each holding what was freed there: how many the server
  // has depends on how a busy machine schedules its threads, not on what it
  // holds. With one, what the first siege freed serves the second.
  Server server;
  const bool started = server.Start(0, 0, {"", {"MALLOC_ARENA_MAX=1"}});
  if (given != nullptr) {
    ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(started);
  const pid_t pid = server.Lines().Pid();
  const long startKB = ResidentKB(pid);
  ASSERT_GT(startKB, 0);

  constexpr int kPeers = 1000;
  long firstHeldKB = 0;
  ASSERT_NO_FATAL_FAILURE(BesiegeOnce(server, pid, kPeers, "first", &firstHeldKB));
  const long firstKB = ResidentKB(pid);
  long secondHeldKB = 0;
  ASSERT_NO_FATAL_FAILURE(BesiegeOnce(server, pid, kPeers, "second", &secondHeldKB));
  const long allowanceKB = std::max<long>((secondHeldKB - firstKB) / 2, 1024);
  long secondKB = ResidentKB(pid);
  for (int i = 0; i < 600 && secondKB > firstKB + allowanceKB; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    secondKB = ResidentKB(pid);
  }
  std::printf(
      "p2psrv resident: %ld KB at start; %ld KB with %d slow peers held, %ld KB after they ended; "
      "%ld KB held again, %ld KB after the second siege ended (allowed %ld KB over the first)\n",
      startKB, firstHeldKB, kPeers, firstKB, secondHeldKB, secondKB, allowanceKB);
  EXPECT_LE(secondKB, firstKB + allowanceKB) << "the second siege's peers were not given back: " << firstKB
                                             << " KB after the first, " << secondKB << " KB after the second";

  ASSERT_NO_FATAL_FAILURE(CarryThroughTheServer(server, "after", 200));
}

// A line the program printed after its first `from` lines (read already, or
// within `ms`): for lines whose text an earlier round printed too.
std::string LineAfter(Program& program, std::size_t from, const std::function<bool(const std::string&)>& matches,
                      int ms) {
  const std::vector<std::string>& lines = program.Lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (matches(lines[i])) return lines[i];
  }
  return program.WaitLine(matches, ms);
}

// The address the server saw a node at, as the node's own 334 names it
// ("Ip" and "Prot"; the example prints CR LF as \r\n): what tells two nodes
// apart that registered at once, in whichever order.
std::string AddressIn334(const std::string& line) {
  const auto value = [&line](const std::string& key) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size();
    return line.substr(from, line.find("\\r", from) - from);
  };
  return value("Ip=") + ":" + value("Prot=");
}

// Opens the pipe from `origin` to `destination`, linked already: its id once
// the server reports it up, 0 when every attempt got an error line instead
// (the destination may take the step before its side of the new link is
// done, and then answers that it cannot forward it). `trouble` says so when
// the command was refused or the server said nothing of an attempt.
unsigned OpenLinkedPipe(Server& server, unsigned destination, unsigned origin, std::string& trouble) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) ::usleep(300000);
    const std::size_t mark = server.Lines().Lines().size();
    const std::string answer = server.Command("pipe " + std::to_string(destination) + " " + std::to_string(origin));
    const std::string pipe = std::to_string(NumberAfter(answer, " ok pipe "));
    if (pipe == "0") {
      trouble = "answered " + answer;
      return 0;
    }
    // Printed by the router's thread, maybe before the command's answer.
    const std::string outcome = LineAfter(server.Lines(), mark, [&](const std::string& l) {
      return Has(l, " pipe " + pipe + " up on route ") || (Has(l, " pipe " + pipe + " route ") && Has(l, " failed at "));
    }, 15000);
    if (outcome.empty()) {
      trouble = "nothing of pipe " + pipe;
      return 0;
    }
    if (Has(outcome, " up on route ")) return static_cast<unsigned>(std::stoul(pipe));
  }
  return 0;
}

// `rounds` times, two example nodes released at one instant by a start gate
// register with one server in whichever order their requests reach it; each
// is known by the address the server saw it at. A links to B and opens a
// pipe from A to B; a pipe the server reports up runs at both ends and
// carries A's level-0 data to B whole and in order, and an attempt the
// server does not report up gets an error line.
void StartTwoAtOneInstant(int rounds) {
  Server server;
  ASSERT_TRUE(server.Start());
  constexpr int kMessages = 20;
  int bRegisteredFirst = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string tag = std::to_string(round);
    linkapi_test::StartGate gate;
    ASSERT_TRUE(gate.Ok());
    ProgramSetting held;
    held.gate = &gate;
    TwoNodes nodes;
    nodes.a = StartNode(server, "alpha-" + tag, false, held);
    nodes.b = StartNode(server, "beta-" + tag, false, held);
    gate.Open();

    // The server's two registrations, in its order: id by address.
    std::map<std::string, unsigned> idAt;
    unsigned first = 0;
    for (int i = 0; i < 2; ++i) {
      const std::string line = server.Lines().WaitLine(Contains(" registered "), 30000);
      ASSERT_FALSE(line.empty()) << "only " << i << " registrations" << Tail(server.Lines());
      const std::string rest = line.substr(line.find(" registered ") + 12);
      const unsigned id = static_cast<unsigned>(std::stoul("0" + linkapi_test::Word(rest, 0)));
      idAt[linkapi_test::Word(rest, 1)] = id;
      if (i == 0) first = id;
    }
    for (auto [node, id] : {std::pair{nodes.a.get(), &nodes.aId}, std::pair{nodes.b.get(), &nodes.bId}}) {
      const std::string registered = node->WaitLineInAnyOrder(
          [](const std::string& l) { return Starts(l, "wan 0 3 ") && Has(l, " code=334 "); }, 30000);
      ASSERT_FALSE(registered.empty()) << "a node was not registered" << Tail(*node);
      const auto known = idAt.find(AddressIn334(registered));
      ASSERT_NE(known, idAt.end()) << "no registration from " << AddressIn334(registered) << Tail(server.Lines());
      *id = known->second;
    }
    ASSERT_NE(nodes.aId, nodes.bId);
    if (first == nodes.bId) ++bRegisteredFirst;

    // A connects to B; the router hears of it from A's accept.
    const std::string a = std::to_string(nodes.aId);
    const std::string b = std::to_string(nodes.bId);
    bool linked = false;
    for (int attempt = 0; attempt < 20 && !linked; ++attempt) {
      if (attempt > 0) ::usleep(500000);
      linked = Has(server.Command("link " + a + " " + b + " lan"), " ok link ");
    }
    ASSERT_TRUE(linked) << Tail(server.Lines());
    ASSERT_FALSE(server.Lines().WaitLineInAnyOrder(Contains(" linked " + a + " " + b + " "), 30000).empty())
        << Tail(server.Lines());

    std::string trouble;
    const unsigned pipe = OpenLinkedPipe(server, nodes.bId, nodes.aId, trouble);
    ASSERT_TRUE(trouble.empty()) << trouble << Tail(server.Lines());
    ASSERT_NE(pipe, 0u) << "no attempt came up" << Tail(server.Lines());
    const std::string p = std::to_string(pipe);
    // Reported up: both ends were told, and A's data reaches B.
    EXPECT_TRUE(PipeRuns(*nodes.a, pipe)) << "A was not told pipe " << p << " runs" << Tail(*nodes.a);
    EXPECT_TRUE(PipeRuns(*nodes.b, pipe)) << "B was not told pipe " << p << " runs" << Tail(*nodes.b);
    nodes.b->Send("expect " + p + " " + std::to_string(kMessages) + " 30000");
    nodes.a->Send("write " + p + " 5 0 " + std::to_string(kMessages) + " 1000 0");
    EXPECT_FALSE(nodes.b->WaitLine(StartsWith("expect ok " + p + " whole=" + std::to_string(kMessages) + " "), 35000)
                     .empty())
        << "pipe " << p << ", reported up, did not carry A's data to B" << Tail(*nodes.b) << Tail(*nodes.a);
    EXPECT_FALSE(nodes.a->WaitLineInAnyOrder(Is("wrote " + std::to_string(kMessages) + " to pipe " + p), 30000).empty());
    for (Program* node : {nodes.a.get(), nodes.b.get()}) {
      node->Send("close");
      EXPECT_FALSE(node->WaitLine(Is("closed"), 20000).empty());
      EXPECT_EQ(node->Wait(), 0);
    }
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("B registered first in %d of %d rounds\n", bRegisteredFirst, rounds);
}

// 30 rounds in a network namespace of the test's own, with one address
// besides loopback for the nodes to report and link over: no other test's
// programs, whose servers hand out the same ids from the same small range
// of random ports, can reach these.
TEST(Faults, NodesStartedAtOneInstantAreToldApartAndEveryPipeReportedUpCarriesData) {
  const std::string unavailable = test_support::NamespacesUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  std::string why;
  ASSERT_TRUE(RunInANetworkOfItsOwn([] { StartTwoAtOneInstant(30); }, why)) << why;
}

// A folder of the test's own for the programs' standard error, removed with
// what it holds.
class ErrorFiles {
 public:
  ErrorFiles() : m_dir(std::filesystem::temp_directory_path() / ("ostrevo-stderr-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  ~ErrorFiles() { std::filesystem::remove_all(m_dir); }
  ErrorFiles(const ErrorFiles&) = delete;
  ErrorFiles& operator=(const ErrorFiles&) = delete;
  // A program's setting: its standard error in the file `name`, and the
  // environment's log level replaced by `level` ("" removes it).
  ProgramSetting For(const std::string& name, const std::string& level = "") const {
    return {(m_dir / name).string(), {level.empty() ? "ZY_LOG_LEVEL" : "ZY_LOG_LEVEL=" + level}};
  }
  // The lines the program wrote to that file.
  std::vector<std::string> Lines(const std::string& name) const {
    std::ifstream in(m_dir / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path m_dir;
};

// The lines of a log whose level is `level` ("0 file:line function: text").
int LinesOfLevel(const std::vector<std::string>& lines, char level) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [level](const std::string& l) {
    return l.size() > 2 && l[0] == level && l[1] == ' ';
  }));
}

std::string Joined(const std::vector<std::string>& lines, std::size_t count = 30) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < count; ++i) text += "\n  | " + lines[i];
  return text;
}

// Two nodes register with the server, their standard error and the
// server's in `errors`, B over TCP when `bOverTcp`; A writes `messages`
// level-0 messages of 200 bytes to B through a pipe and B takes them whole.
// `whileUp` runs before the nodes close and the server ends.
void RunASession(const ErrorFiles& errors, bool bOverTcp, int messages, const std::function<void()>& whileUp) {
  Server server;
  ASSERT_TRUE(server.Start(0, 0, errors.For("p2psrv")));
  TwoNodes nodes;
  ASSERT_NO_FATAL_FAILURE(RegisterTwo(
      server, nodes, [&] { return StartNode(server, "beta", bOverTcp, errors.For("b")); },
      [&] { return StartNode(server, "alpha", false, errors.For("a")); }));
  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RunningPipe(server, *nodes.b, nodes.bId, *nodes.a, nodes.aId, pipe));
  const std::string p = std::to_string(pipe);
  const std::string count = std::to_string(messages);
  nodes.b->Send("expect " + p + " " + count + " 120000");
  nodes.a->Send("write " + p + " 5 0 " + count + " 200 0");
  EXPECT_FALSE(nodes.b->WaitLine(StartsWith("expect ok " + p + " "), 125000).empty()) << Tail(*nodes.b);
  whileUp();
  for (Program* node : {nodes.a.get(), nodes.b.get()}) {
    node->Send("close");
    EXPECT_EQ(node->WaitLine(Is("closed"), 20000), "closed");
    EXPECT_EQ(node->Wait(), 0);
  }
  server.Lines().Signal(SIGTERM);
  EXPECT_EQ(server.Lines().Wait(), 0);
}

constexpr const char* kPrograms[] = {"a", "b", "p2psrv"};

void ExpectAtMost(const ErrorFiles& errors, std::size_t most) {
  for (const char* program : kPrograms) {
    const std::vector<std::string> lines = errors.Lines(program);
    EXPECT_LE(lines.size(), most) << program << " wrote " << lines.size() << " lines:" << Joined(lines);
  }
}

// At the default level the stack writes no line per message: a node pair
// that moves thousands of messages through a pipe, and the server between
// them, leave the lines of their connections' events on standard error,
// however many messages went.
TEST(Faults, AtTheDefaultLevelNoProgramWritesALinePerMessage) {
  ErrorFiles errors;
  ASSERT_NO_FATAL_FAILURE(RunASession(errors, false, 3000, [] {}));
  ExpectAtMost(errors, 60);
}

// A routine session is no warning: two nodes, one over UDP and one over
// TCP, registering, linking and carrying a pipe write nothing at the default
// level, and neither does the server; their ends, which the others see as
// peers lost, leave a few lines.
TEST(Faults, ARoutineSessionWritesNoLineAtTheDefaultLevel) {
  ErrorFiles errors;
  ASSERT_NO_FATAL_FAILURE(RunASession(errors, true, 20, [&errors] { ExpectAtMost(errors, 0); }));
  ExpectAtMost(errors, 8);
}

// A pipe the router closes under a node that goes on writing to it: every
// write after (0, 14) is refused, acknowledged or not, and a loop of them
// leaves the first refusal, which names the pipe, and a few lines more, not a
// line per write. NetWrite still answers 0 for each.
TEST(Faults, AWriterLoopingOnAnEndedPipeLeavesAFewLines) {
  constexpr int kWrites = 20000;
  constexpr std::size_t kFewLines = 8;
  ErrorFiles errors;
  Server server;
  ASSERT_TRUE(server.Start());
  TwoNodes nodes;
  ASSERT_NO_FATAL_FAILURE(RegisterTwo(
      server, nodes, nullptr, [&] { return StartNode(server, "alpha", false, errors.For("a")); }));
  unsigned pipe = 0;
  ASSERT_NO_FATAL_FAILURE(RunningPipe(server, *nodes.b, nodes.bId, *nodes.a, nodes.aId, pipe));
  const std::string p = std::to_string(pipe);
  ASSERT_TRUE(Has(server.Command("close " + p), " ok ")) << Tail(server.Lines());
  ASSERT_TRUE(Printed(*nodes.a, Is("wan 0 14 0"), 20000)) << "A did not hear its pipe end" << Tail(*nodes.a);
  const std::vector<std::string> before = errors.Lines("a");

  // Level 0 (refused for want of a store), then levels 1 and 3 (no route).
  const std::string count = std::to_string(kWrites);
  for (const std::string level : {"0", "1", "3"}) {
    nodes.a->Send("write " + p + " 5 " + level + " " + count + " 100 0");
    EXPECT_FALSE(nodes.a->WaitLine(Is("wrote " + count + " to pipe " + p), 120000).empty()) << Tail(*nodes.a);
  }
  nodes.a->Send("close");
  EXPECT_EQ(nodes.a->WaitLine(Is("closed"), 20000), "closed");
  EXPECT_EQ(nodes.a->Wait(), 0);

  const std::vector<std::string> all = errors.Lines("a");
  const std::vector<std::string> after(all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end());
  EXPECT_LE(after.size(), kFewLines) << "A wrote " << after.size() << " lines for " << 3 * kWrites
                                     << " refused writes:" << Joined(after);
  EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const std::string& l) { return Has(l, "pipe " + p); }))
      << "no line names the pipe whose writes were refused:" << Joined(after);
}

// The environment variable ZY_LOG_LEVEL sets the level of the example node
// and of p2psrv, the node's --log option sets it over the variable, and a
// failure is written at each of these levels.
TEST(Faults, TheLogLevelVariableAndOptionRaiseWhatTheProgramsWrite) {
  ErrorFiles errors;
  Server server;
  ASSERT_TRUE(server.Start(0, 0, errors.For("p2psrv", "1")));
  struct Case {
    const char* name;
    const char* level;  // of the environment; "" none
    std::vector<std::string> options;
    bool information;  // level-1 lines written
  };
  const std::vector<Case> cases = {
      {"default", "", {}, false},
      {"variable", "1", {}, true},
      {"option", "", {"--log", "1"}, true},
      {"option over variable", "1", {"--log", "2"}, false},
      {"variable that is no level", "loud", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kBin + "/ostrevo_node", "--server", server.Address(), "--name", c.name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // A LAN peer added before the LAN side runs: a failure, logged.
    for (const char* command : {"--", "registered", "20000", ";", "lan-add", "127.0.0.1", "9000", ";", "close"}) {
      args.push_back(command);
    }
    Program node(args, errors.For(c.name, c.level));
    EXPECT_EQ(node.WaitLine(Is("closed"), 25000), "closed") << c.name << Tail(node);
    node.Wait();
    const std::vector<std::string> lines = errors.Lines(c.name);
    EXPECT_EQ(LinesOfLevel(lines, '1') > 0, c.information) << c.name << Joined(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return Has(l, "JoinLAN: !!!"); }))
        << c.name << ": the failure was not written" << Joined(lines);
    if (std::string(c.level) == "loud") {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return Starts(l, "2 ") && Has(l, "ZY_LOG_LEVEL");
      })) << "the bad value was not named" << Joined(lines);
    }
  }
  server.Lines().Signal(SIGTERM);
  server.Lines().Wait();
  EXPECT_GT(LinesOfLevel(errors.Lines("p2psrv"), '1'), 0) << "p2psrv did not take ZY_LOG_LEVEL";
}

}  // namespace
