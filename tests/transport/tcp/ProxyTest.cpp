// The TCP client through real proxies: tinyproxy for HTTP CONNECT (mode 4)
// and the tunnel request (mode 5), microsocks for SOCKS5 (mode 7), and a SYN
// dropped by nftables. As root every test runs in a network namespace of its
// own with the system's fixed ports; otherwise on loopback with free ports
// the settings name (the tunnel and the dropped SYN then skip).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quorix/NetStatus.h"
#include "transport/tcp/ZyTCPClient.h"
#include "transport/tcp/ZyTCPServer.h"
#include "transport/tcp/ZyTCPSession.h"
#include "transport/tcp/ProxyExchange.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/TransportTestSupport.h"

using namespace transport_test;
using platform::sys::testing_support::TempDir;

namespace proxy_test_cpp {

constexpr uint32_t kServerId = 0x20002;
constexpr uint32_t kClientId = 0x10001;

// Probes by really connecting, again and again for up to 5 s, and closes the connection it gets.
// The program probed therefore sees one extra short-lived connection, so this must not be pointed
// at a listener whose single accept belongs to the test.
bool WaitListening(uint16_t port) {
  return WaitFor([&] {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }, 5000);
}

// Where a test runs: its own namespace (fixed ports) or loopback.
class Lab {
 public:
  Lab() {
    if (test_support::NamespacesUnavailable().empty()) {
      std::string error;
      m_inside = m_namespaces.Add("lab", &error) && m_namespaces.IpIn("lab", {"link", "set", "lo", "up"}, &error);
    }
  }
  bool InNamespace() const { return m_inside; }
  // Outside a namespace each call asks FreePort again, so a test calls this once per role and
  // hands the same value to the program, the settings and the probe.
  uint16_t Port(uint16_t fixed) const { return m_inside ? fixed : FreePort(); }
  // A failed ASSERT inside the work leaves only the work, not the test body that called Run; hence
  // the tests keep all that depends on it inside. Sockets belong to the namespace they are opened
  // in, so servers, clients and listeners are built in there too.
  void Run(const std::function<void()>& work) {
    if (!m_inside) {
      work();
      return;
    }
    std::string error;
    ASSERT_TRUE(m_namespaces.RunInside("lab", work, &error)) << error;
  }
  // In a namespace {"tinyproxy", "-d"} becomes ip netns exec, the namespace's name, then tinyproxy
  // -d; on loopback the arguments come back unchanged.
  std::vector<std::string> Command(std::vector<std::string> args) const {
    if (m_inside) args.insert(args.begin(), {"ip", "netns", "exec", m_namespaces.Name("lab")});
    return args;
  }
  test_support::TestNamespaces& Namespaces() { return m_namespaces; }

 private:
  test_support::TestNamespaces m_namespaces;
  bool m_inside = false;
};

// tinyproxy in the foreground with its own configuration.
std::unique_ptr<ChildProcess> StartTinyproxy(Lab& lab, const TempDir& dir, uint16_t port,
                                             const std::vector<uint16_t>& connectPorts) {
  const std::filesystem::path config = dir.path() / "tinyproxy.conf";
  std::ofstream out(config);
  out << "User nobody\nGroup nogroup\nPort " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
      << "Allow 127.0.0.1\nLogLevel Critical\n";
  // Once one ConnectPort is listed, tinyproxy refuses CONNECT to any other port with a 403; the
  // refusal test builds on this. An empty list would allow every port.
  for (uint16_t p : connectPorts) out << "ConnectPort " << p << "\n";
  // Closing flushes the text to disk before the child starts; otherwise tinyproxy could read an
  // empty or partial configuration.
  out.close();
  return std::make_unique<ChildProcess>(lab.Command({"tinyproxy", "-d", "-c", config.string()}));
}

_ZYHOSTInfo Record(const char* host, uint16_t port, uint16_t type) {
  _ZYHOSTInfo record;
  record.SetHost(host);
  record.port = port;
  record.type = type;
  return record;
}

// Each test gets a fresh fixture, and so a namespace and a directory of its own. The namespace is
// made while the members are constructed, before SetUp decides whether to skip.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("tinyproxy") || !HaveProgram("microsocks")) {
      GTEST_SKIP() << "needs tinyproxy and microsocks (scripts/setup installs them)";
    }
  }
  Lab lab;
  TempDir dir;
};

TEST_F(ProxyTest, HttpProxyModeReachesTheServerAndCarriesAStream) {
  lab.Run([&] {
    const uint16_t proxyPort = lab.Port(808);
    const uint16_t targetPort = lab.Port(7076);
    auto proxy = StartTinyproxy(lab, dir, proxyPort, {targetPort});
    // Starting the process does not wait for its socket; a connect made too early would be refused
    // and look like a proxy failure.
    ASSERT_TRUE(WaitListening(proxyPort)) << "tinyproxy did not start";
    ServerRecorder serverUp;
    ZyTCPServer server(&serverUp, kServerId, 1);
    _ZYHOSTInfo local = Record("127.0.0.1", targetPort, ZYHOST_TCP_SERVER);
    ASSERT_TRUE(server.Run(local));

    ClientRecorder clientUp;
    ZyTCPClient client(&clientUp, kClientId, 1, 0);
    ZyTCPConnectSettings settings;
    settings.httpProxyHost = "127.0.0.1";
    settings.httpProxyPort = proxyPort;
    settings.hostAddress = "127.0.0.1";
    settings.httpTargetPort = targetPort;
    client.SetConnectSettings(settings);
    _ZYHOSTInfo remote = Record("127.0.0.1", 1, ZYHOST_TCP_HTTP_PROXY);  // its port is not used
    client.ZyConnect(remote, 0);
    // The client was built and told to connect with id 0, so a status under kServerId shows that
    // it learned the id over the connection.
    ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(kServerId, kSuccess) == 1; }));  // the peer's id
    // The two ends finish separately: success at the client does not yet say that the server has
    // registered the stream.
    ASSERT_TRUE(WaitFor([&] { return server.HasStreamSession(kClientId); }));
    for (uint32_t i = 0; i < 30; ++i) {
      std::vector<char> payload = NumberedPayload(i, 2000);
      _RTSHead head = DataHead(payload.size());
      ASSERT_EQ(client.SendNetData(kServerId, 0, head, payload.data(), 2000, true), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return serverUp.OfClass(RTS_DATA).size() == 30; }, 10000));
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(FrameNumber(serverUp.OfClass(RTS_DATA)[i]), i);
  });
}

// Two failures of different origin on one client: first the proxy's own rule refuses the port (in
// the namespace 7076 is allowed and 7077 asked for), then the proxy allows the port but cannot
// reach a listener there. The ids 5 and 6 keep the two attempts' statuses apart.
TEST_F(ProxyTest, HttpProxyRefusalsFailTheConnect) {
  lab.Run([&] {
    const uint16_t proxyPort = lab.Port(808);
    const uint16_t allowed = lab.Port(7076);
    auto proxy = StartTinyproxy(lab, dir, proxyPort, {allowed});
    ASSERT_TRUE(WaitListening(proxyPort));
    ClientRecorder clientUp;
    ZyTCPClient client(&clientUp, kClientId, 1, 0);
    ZyTCPConnectSettings settings;
    settings.httpProxyHost = "127.0.0.1";
    settings.httpProxyPort = proxyPort;
    settings.hostAddress = "127.0.0.1";
    // A port the proxy does not allow: its 403.
    settings.httpTargetPort = static_cast<uint16_t>(allowed + 1);
    client.SetConnectSettings(settings);
    _ZYHOSTInfo remote = Record("127.0.0.1", 1, ZYHOST_TCP_HTTP_PROXY);
    client.ZyConnect(remote, 5);
    ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(5, kFail) == 1; }));
    EXPECT_EQ(client.GetState(), ZyTCPClient::kFailed);
    EXPECT_FALSE(client.GetSession());
    // An allowed port where nobody listens: a dead target.
    settings.httpTargetPort = allowed;
    client.SetConnectSettings(settings);
    client.ZyConnect(remote, 6);
    ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(6, kFail) == 1; }, 10000));
  });
}

TEST_F(ProxyTest, TunnelModeSendsTheExactRequestThroughTheProxy) {
  if (!lab.InNamespace()) GTEST_SKIP() << "the tunnel names the fixed port 10544: needs root for a namespace";
  lab.Run([&] {
    auto proxy = StartTinyproxy(lab, dir, 808, {10544});
    ASSERT_TRUE(WaitListening(808));
    // ListenLoopback takes a variable, since it writes back the port it got when given 0; here the
    // port is fixed beforehand.
    uint16_t tunnelPort = 10544;
    const int listener = ListenLoopback(tunnelPort);
    ASSERT_GE(listener, 0);
    ClientRecorder clientUp;
    ZyTCPClient client(&clientUp, kClientId, 1, 0);
    _ZYHOSTInfo remote = Record("127.0.0.1", 808, ZYHOST_TCP_TUNNEL);
    client.ZyConnect(remote, 8);
    const int accepted = ::accept(listener, nullptr, nullptr);
    // Preset to 1, so that the zeros checked below must have come from the connection.
    char port[2] = {1, 1};
    ASSERT_TRUE(ReadExact(accepted, port, 2));  // the second port, 0 in this system
    EXPECT_EQ(port[0], 0);
    EXPECT_EQ(port[1], 0);
    // With no id exchange the status carries the id given to ZyConnect, 8, unlike the proxy mode
    // above, which reports the server's own.
    ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(8, kSuccess) == 1; }));
    ASSERT_TRUE(client.GetSession());
    EXPECT_FALSE(client.GetSession()->HasRTSSession());  // no ids were exchanged
    // The connection is the client's: raw bytes reach the listener framed.
    char hello[3] = {'a', 'b', 'c'};
    ASSERT_EQ(client.GetSession()->SendData(hello, 3), 0);
    // Two bytes of length come before the three of payload, so the text starts at frame + 2.
    char frame[5];
    ASSERT_TRUE(ReadExact(accepted, frame, 5));
    EXPECT_EQ(std::string(frame + 2, 3), "abc");
    ::close(accepted);
    ::close(listener);
  });
}

// rightPassword must be true in a case without login, because the test expects a failed connect
// whenever it is false.
struct SocksCase {
  const char* name;
  bool withLogin;
  bool rightPassword;
};

// ProxyTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SocksTest : public ProxyTest, public ::testing::WithParamInterface<SocksCase> {};

TEST_P(SocksTest, Socks5ModeReachesAListenerThatSeesTheSecondPort) {
  const SocksCase c = GetParam();
  lab.Run([&] {
    const uint16_t socksPort = lab.Port(1080);
    std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)};
    if (c.withLogin) args.insert(args.end(), {"-u", "watcher", "-P", "s3cret"});
    ChildProcess socks(lab.Command(args));
    ASSERT_TRUE(WaitListening(socksPort)) << "microsocks did not start";
    uint16_t targetPort = 0;
    const int listener = ListenLoopback(targetPort);
    ClientRecorder clientUp;
    ZyTCPClient client(&clientUp, kClientId, 1, 0);
    ZyTCPConnectSettings settings;
    settings.socksHost = "127.0.0.1";
    settings.socksPort = socksPort;
    if (c.withLogin) {
      settings.socksUser = "watcher";
      settings.socksPassword = c.rightPassword ? "s3cret" : "wrong";
    }
    client.SetConnectSettings(settings);
    _ZYHOSTInfo remote = Record("127.0.0.1", targetPort, ZYHOST_TCP_SOCKS5);
    client.ZyConnect(remote, 9);
    // With a wrong password the proxy never connects onward, so this case must return before the
    // accept below, which would block.
    if (!c.rightPassword) {
      ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(9, kFail) == 1; }));
      EXPECT_EQ(client.GetState(), ZyTCPClient::kFailed);
      ::close(listener);
      return;
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    char port[2] = {1, 1};
    ASSERT_TRUE(ReadExact(accepted, port, 2));
    EXPECT_EQ(port[0], 0);
    EXPECT_EQ(port[1], 0);
    ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(9, kSuccess) == 1; }));
    EXPECT_EQ(client.GetState(), ZyTCPClient::kConnected);
    ASSERT_TRUE(client.GetSession());
    ::close(accepted);
    ::close(listener);
  });
}

// The names become part of the test names, where gtest allows no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Logins, SocksTest,
                         ::testing::Values(SocksCase{"WithoutLogin", false, true},
                                           SocksCase{"WithLogin", true, true},
                                           SocksCase{"WrongPassword", true, false}),
                         [](const ::testing::TestParamInfo<SocksCase>& info) { return std::string(info.param.name); });

TEST(ProxyExchange, Socks5AnswersWrittenOneByteAtATimeStillSucceed) {
  // A SOCKS5 peer of our own that asks for the login method and answers every
  // byte alone, with a reply that names its bound address by name.
  uint16_t port = 0;
  const int listener = ListenLoopback(port);
  // Filled by the peer's thread and read only after the join, which makes it visible here without
  // a lock.
  std::vector<char> request;
  std::thread peer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    // Single bytes with pauses make the client's reads likely to return part of an answer, so it
    // has to collect each one to its full length.
    auto slowly = [fd](std::vector<char> bytes) {
      for (char byte : bytes) {
        WriteAll(fd, &byte, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    // Version, the number of methods (2) and the two methods; the answer 5, 2 picks user name and
    // password.
    char greeting[4];
    ReadExact(fd, greeting, 4);
    slowly({5, 2});
    char login[3];  // no user, no password
    ReadExact(fd, login, 3);
    slowly({1, 0});
    request.resize(5 + 9 + 2);
    ReadExact(fd, request.data(), request.size());
    // Success, with address type 3: a name of length 2, "ab", then port 80. The client must use
    // that length to find the reply's end, here 4 + 1 + 2 + 2 = 9 bytes.
    slowly({5, 0, 0, 3, 2, 'a', 'b', 0, 80});
    char second[2];
    ReadExact(fd, second, 2);
    // Keeps the connection open for a moment, so that the client can report success before it sees
    // the end of the stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(fd);
  });
  ClientRecorder clientUp;
  ZyTCPClient client(&clientUp, kClientId, 1, 0);
  ZyTCPConnectSettings settings;
  settings.socksHost = "127.0.0.1";
  settings.socksPort = port;
  client.SetConnectSettings(settings);
  _ZYHOSTInfo remote = Record("127.0.0.1", 0x1F90, ZYHOST_TCP_SOCKS5);
  client.ZyConnect(remote, 2);
  // EXPECT rather than ASSERT: an early return would destroy a joinable thread, which terminates
  // the whole program.
  EXPECT_TRUE(WaitFor([&] { return clientUp.CountStatus(2, kSuccess) == 1; }));
  peer.join();
  ::close(listener);
  // Port 0x1F90 goes out high byte first. The cast is needed because 0x90 does not fit a signed
  // char, and a braced list forbids narrowing.
  EXPECT_EQ(request, (std::vector<char>{5, 1, 0, 3, 9, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0x1F,
                                        static_cast<char>(0x90)}));
}

TEST(ProxyExchange, RequestsAndAnswers) {
  // The first name goes into the request line, the second into the Host header, and the port into
  // both.
  EXPECT_EQ(BuildHttpConnect("peer.example", "10.1.1.1", 7076),
            "CONNECT peer.example:7076 HTTP/1.1\r\nHost: 10.1.1.1:7076\r\nAccept:   */*\r\n"
            "Proxy-Connection:Keep-Alive\r\n\r\n");
  EXPECT_TRUE(HttpAnswerAccepted("HTTP/1.0 200 Connection established\r\n\r\n"));
  EXPECT_TRUE(HttpAnswerAccepted("HTTP/1.1 204 x\r\n\r\n"));
  EXPECT_FALSE(HttpAnswerAccepted("HTTP/1.0 403 Access violation\r\n\r\n"));
  EXPECT_FALSE(HttpAnswerAccepted("HTTP/1.0\r\n\r\n"));
  EXPECT_FALSE(HttpAnswerAccepted(""));

  // The name's length travels in one byte, so 255 is the longest that fits (5 + 255 + 2 = 262
  // bytes). A longer or empty name yields an empty request instead of a truncated one.
  EXPECT_EQ(Socks5ConnectByName(std::string(255, 'n'), 80).size(), 5u + 255 + 2);
  EXPECT_TRUE(Socks5ConnectByName(std::string(256, 'n'), 80).empty());
  EXPECT_TRUE(Socks5ConnectByName("", 80).empty());
  const std::vector<char> request = Socks5ConnectByName("ab", 0x1234);
  EXPECT_EQ(request, (std::vector<char>{5, 1, 0, 3, 2, 'a', 'b', 0x12, 0x34}));
  // Version, length 1, 'u' and a password length of 0 make four bytes: an empty password is valid,
  // while a user name of 256 is refused.
  EXPECT_EQ(Socks5Authentication("u", "").size(), 4u);
  EXPECT_TRUE(Socks5Authentication(std::string(256, 'u'), "p").empty());

  // Five bytes are enough to size a reply: the fourth is the address type and the fifth is a
  // name's length, or already the first byte of an address.
  const uint8_t ipv4[5] = {5, 0, 0, 1, 127};
  const uint8_t name[5] = {5, 0, 0, 3, 9};
  const uint8_t ipv6[5] = {5, 0, 0, 4, 0};
  const uint8_t unknown[5] = {5, 0, 0, 2, 0};
  // Four fixed bytes, the address and two for the port: 4 + 4 + 2 = 10 for IPv4, 4 + 16 + 2 = 22
  // for IPv6. A name adds its length byte. An unknown type has no computable end, hence no value.
  EXPECT_EQ(Socks5ReplyLength(ipv4), 10u);
  EXPECT_EQ(Socks5ReplyLength(name), 4u + 1 + 9 + 2);
  EXPECT_EQ(Socks5ReplyLength(ipv6), 22u);
  EXPECT_FALSE(Socks5ReplyLength(unknown).has_value());
}

TEST_F(ProxyTest, ADroppedSynFailsWithinTheConnectLimit) {
  if (!lab.InNamespace()) GTEST_SKIP() << "needs root for a namespace with its own packet filter";
  if (!HaveProgram("nft")) GTEST_SKIP() << "needs nft (scripts/setup installs nftables)";
  ScopedSettings quick([](ZyQuorixSettings& s) { s.connectTimeoutMs = 300; });
  std::string error;
  const std::string ns = lab.Namespaces().Name("lab");
  ASSERT_EQ(test_support::RunProgram({"ip", "netns", "exec", ns, "nft", "add", "table", "inet", "lab"}), 0);
  // The chain names no policy, so it accepts by default and only port 7777 is affected by the rule
  // that follows. Table, chain and rule must be added in this order.
  ASSERT_EQ(test_support::RunProgram({"ip", "netns", "exec", ns, "nft", "add", "chain", "inet", "lab", "input",
                                      "{ type filter hook input priority 0 ; }"}),
            0);
  ASSERT_EQ(test_support::RunProgram(
                {"ip", "netns", "exec", ns, "nft", "add", "rule", "inet", "lab", "input", "tcp", "dport", "7777", "drop"}),
            0);
  lab.Run([&] {
    uint16_t port = 7777;
    // A listener is there so that only the dropped SYN can stop the connect; with the port closed
    // and unfiltered, the kernel would refuse at once.
    const int listener = ListenLoopback(port);
    ClientRecorder clientUp;
    ZyTCPClient client(&clientUp, kClientId, 1, 0);
    _ZYHOSTInfo remote = Record("127.0.0.1", 7777, ZYHOST_TCP_DIRECT);
    const auto start = std::chrono::steady_clock::now();
    client.ZyConnect(remote, 3);
    ASSERT_TRUE(WaitFor([&] { return clientUp.CountStatus(3, kFail) == 1; }, 3000));
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound, 50 ms under the 300 ms limit, tells a time-out from an immediate refusal;
    // the upper one shows that the setting ended the attempt, not the kernel's much longer SYN
    // retries.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    ::close(listener);
  });
}

}  // namespace proxy_test_cpp
