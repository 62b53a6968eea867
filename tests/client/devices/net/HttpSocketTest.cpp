// The HTTP command client: request texts, status lines, and requests to a
// simulated camera's web server and to a scripted server on loopback.
#include "client/devices/net/HttpSocket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "client/devices/base/Base64.h"
#include "client/devices/net/CameraCommand.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "platform/sys/Clock.h"
#include "sim/camsim/Camera.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TestNamespaces.h"

namespace {

using namespace std::chrono_literals;

// Short time-outs for the failure cases, so that a silent camera costs half a second.
constexpr CameraCommandTimeouts kQuickTimeouts{2000, 500, 500, false};

// Basic authentication sends "user:password" in Base64: "user" and "pw" become "user:pw" and then
// dXNlcjpwdw==, the credential used in the request cases below.
std::string Credential(const std::string& user, const std::string& password) {
  const std::string text = user + ":" + password;
  return Base64Encode(text.data(), text.size());
}

TEST(HttpRequestTest, TextHasItsLinesInOrder) {
  struct Case {
    const char* what;
    const char* credential;
    const char* cookie;
    const char* referer;
    // A start of 0 leaves the range line out altogether. With a start of 100, an end of 200 gives
    // "bytes=100-200", while an end of 50 gives the open "bytes=100-".
    int rangeStart, rangeEnd;
    std::string expected;
  };
  const std::string head = "GET /vb.htm?ircutmode=1 HTTP/1.1\r\nHost:10.0.0.5\r\n";
  const std::string common = "Accept:*/*\r\nUser-Agent:http client\r\nConnection:Keep-Alive\r\n";
  const Case cases[] = {
      {"nothing optional: six lines and the empty line", nullptr, nullptr, nullptr, 0, 0, head + common + "\r\n"},
      {"everything", "dXNlcjpwdw==", "id=7", "http://10.0.0.5/", 100, 200,
       head + "Referer:http://10.0.0.5/\r\n" + common +
           "Set Cookie:0id=7\r\nRange: bytes=100-200\r\nAuthorization: Basic dXNlcjpwdw==\r\n\r\n"},
      {"a range end below its start is left out", nullptr, nullptr, nullptr, 100, 50,
       head + common + "Range: bytes=100-\r\n\r\n"},
      {"a range that starts at 0 is no range", nullptr, nullptr, nullptr, 0, 50, head + common + "\r\n"},
  };
  for (const Case& c : cases) {
    CHttpSocket http;
    // Starts at a value that no request can have, so a length that was never written shows up.
    int length = -1;
    const std::string& request = http.BuildGetRequest("10.0.0.5", "/vb.htm?ircutmode=1", &length, c.credential,
                                                      c.cookie, c.referer, c.rangeStart, c.rangeEnd);
    EXPECT_EQ(request, c.expected) << c.what;
    EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.what;
  }
}

TEST(HttpRequestTest, LongTextsAreNeverCut) {
  CHttpSocket http;
  // Path and credential together pass 2300 characters, so a fixed buffer of 2 KiB anywhere in the
  // building would show.
  const std::string path = "/" + std::string(1500, 'p');
  const std::string credential(800, 'c');
  int length = 0;
  const std::string& request =
      http.BuildGetRequest("host", path.c_str(), &length, credential.c_str(), nullptr, nullptr, 1, 2);
  // The 4 counts "GET " in front of the path.
  EXPECT_EQ(request.substr(0, 4 + path.size()), "GET " + path);
  // The authorization line is the last one, so finding it whole together with the empty line shows
  // that the end of the request survived too.
  EXPECT_NE(request.find("Authorization: Basic " + credential + "\r\n\r\n"), std::string::npos);
  EXPECT_EQ(length, static_cast<int>(request.size()));
}

TEST(HttpStatusTest, OnlyAStatusLineGivesACode) {
  // The code must be exactly three digits: "20" is too short and "2000" too long. Nothing has to
  // follow them, so a text that ends right after "200" still counts. Everything else gives 0.
  const std::pair<std::string, int> cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", 200},
      {"HTTP/1.0 401 Unauthorized\r\n", 401},
      {"HTTP/1.1 404\r\n", 404},
      {"HTTP/1.1 200", 200},
      {"", 0},
      {"HTTP/1.1 20", 0},
      {"HTTP/1.1 2x0 OK\r\n", 0},
      {"HTTP/1.1 2000 OK\r\n", 0},
      {"HTTX/1.1 200 OK\r\n", 0},
      {"SSH-2.0-OpenSSH_9.2\r\n", 0},
  };
  for (const auto& [header, code] : cases) EXPECT_EQ(ReadHttpStatusCode(header), code) << header;
}

TEST(HttpSocketTest, NothingIsSentWithoutAConnection) {
  CHttpSocket http;
  // Before any request the status is -1, which differs from the 0 of a request that got no status
  // line.
  EXPECT_EQ(http.GetStatusCode(), -1);
  EXPECT_FALSE(http.SendRequest());
  EXPECT_TRUE(http.SetNonBlocking(1));  // no socket yet
  EXPECT_FALSE(http.SetTimeout(100, 0));
  EXPECT_FALSE(http.Connect(nullptr, 80, 100));
  EXPECT_TRUE(http.Create(AF_INET));
  // 0 and 65536 are the nearest values outside the valid ports 1 to 65535.
  EXPECT_FALSE(http.Connect("127.0.0.1", 0, 100));
  EXPECT_FALSE(http.Connect("127.0.0.1", 65536, 100));
  EXPECT_TRUE(http.Close());
}

TEST(HttpSocketTest, ARefusedConnectFails) {
  // A port that nobody listens on: bound, never listening.
  const test_support::BoundSocket holder = test_support::BindLoopback(0, "127.0.0.1", SOCK_STREAM);
  ASSERT_TRUE(holder.fd.valid());
  const int port = holder.port;

  CHttpSocket http;
  ASSERT_TRUE(http.Create(AF_INET));
  EXPECT_FALSE(http.Connect("127.0.0.1", port, 2000));
  EXPECT_FALSE(http.IsConnected());
  // The whole command reports a failed connect with a code of its own, apart from the one for a
  // camera that connects but does not answer.
  EXPECT_EQ(SendCameraCommand("127.0.0.1", port, IrCutCommandPath(1), "u", "p", kQuickTimeouts),
            kCameraCommandNoConnection);
}

// A camera address where connection requests vanish: in a namespace of the
// test's own, the address has a fixed neighbour entry for a link-layer
// address that no one on the link owns, so nothing ever answers.
TEST(HttpSocketTest, AConnectToASilentAddressEndsAtItsTimeOut) {
  // The helper returns the reason as text, and an empty text means that namespaces can be used.
  if (const std::string why = test_support::NamespacesUnavailable(); !why.empty()) {
    GTEST_SKIP() << "the silent address " << why;
  }
  test_support::TestNamespaces net;
  std::string error;
  ASSERT_TRUE(net.Add("client", &error) && net.Add("void", &error)) << error;
  ASSERT_TRUE(net.Link("client", "10.214.0.1/24", "void", "10.214.0.2/24", &error)) << error;
  // Without the permanent entry the address lookup on the link would fail, and the connect could
  // end early with "host unreachable" instead of running into its time-out.
  ASSERT_TRUE(net.IpIn("client", {"neigh", "add", "10.214.0.9", "lladdr", "02:00:00:00:00:09", "dev",
                                  net.LinkEnd(0, true), "nud", "permanent"},
                       &error))
      << error;
  ASSERT_TRUE(net.RunInside("client", [] {
    CHttpSocket http;
    ASSERT_TRUE(http.Create(AF_INET));
    const std::int64_t start = platform::sys::ProcessClock().TickMs();
    EXPECT_FALSE(http.Connect("10.214.0.9", 80, 700));
    const std::int64_t waited = platform::sys::ProcessClock().TickMs() - start;
    EXPECT_FALSE(http.IsConnected());
    // It waited for its time-out, not for the system's (two minutes of SYNs).
    EXPECT_GE(waited, 650);
    EXPECT_LT(waited, 10'000);
  }, &error)) << error;
}

// A camera on loopback with its web server only.
class CameraHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim::CameraConfig config;
    config.discovery = false;
    config.audio = false;
    config.frameRate = 1;
    camera_ = std::make_unique<camsim::Camera>(config);
    std::string error;
    ASSERT_TRUE(camera_->Start(&error)) << error;
  }

  // The result is 0 when the camera answered 200. Another status is returned as it is, such as
  // 401, and the kCameraCommand codes stand for a failed connection or a missing answer.
  int Send(const std::string& path, const std::string& user, const std::string& password,
           const CameraCommandTimeouts& timeouts) {
    return SendCameraCommand("127.0.0.1", camera_->HttpPort(), path, user, password, timeouts);
  }

  std::unique_ptr<camsim::Camera> camera_;
};

TEST_F(CameraHttpTest, TheRightCredentialGets200) {
  const DefaultDeviceLogin login;
  CHttpSocket http;
  ASSERT_TRUE(http.Create(AF_INET));
  ASSERT_TRUE(http.Connect("127.0.0.1", camera_->HttpPort(), 2000));
  EXPECT_EQ(http.GetPeerAddress(), "127.0.0.1");
  EXPECT_EQ(http.GetPort(), camera_->HttpPort());
  ASSERT_TRUE(http.SetTimeout(2000, 0));
  ASSERT_TRUE(http.SetTimeout(2000, 1));
  const std::string credential = Credential(login.loginName, login.password);
  // The length is not wanted here, so its pointer may be null. The built request stays in the
  // client, and SendRequest takes it from there.
  http.BuildGetRequest("127.0.0.1", "/vb.htm?ircutmode=2", nullptr, credential.c_str(), nullptr, nullptr, 0, 0);
  ASSERT_TRUE(http.SendRequest());
  EXPECT_EQ(http.GetStatusCode(), 200);
  EXPECT_TRUE(http.GetResponseHeader().ends_with("\r\n\r\n"));
  // The status alone would not prove that the command was carried out, so the camera's own state
  // is checked. The second command uses another mode, 1, so that the 2 left from this one cannot
  // pass for it.
  EXPECT_EQ(camera_->Http().irCutMode, 2);
  EXPECT_TRUE(http.Close());

  EXPECT_EQ(Send(IrCutCommandPath(1), login.loginName, login.password, kIrCutCommandTimeouts), 0);
  EXPECT_EQ(camera_->Http().irCutMode, 1);
}

TEST_F(CameraHttpTest, AWrongCredentialGets401) {
  // Each half of the credential is wrong once while the other is right, so a camera that checked
  // only one of them would be noticed.
  EXPECT_EQ(Send(IrCutCommandPath(1), kShippedDeviceLoginName, "wrong", kIrCutCommandTimeouts), 401);
  EXPECT_EQ(Send(IrCutCommandPath(1), "nobody", kShippedDevicePassword, kIrCutCommandTimeouts), 401);
  EXPECT_EQ(camera_->Http().unauthorised, 2);
  EXPECT_FALSE(camera_->Http().irCutMode.has_value());
}

TEST_F(CameraHttpTest, TheClockCommandWaitsForALateAnswer) {
  // Non-blocking before the request, as the clock setting sends it: the
  // camera's answer comes after the first read finds nothing.
  camera_->SetHttpFaults({.delayMs = 300});
  // Single digits on purpose: month 3 has to become 03 and 7:8:9 has to become 07:08:09.
  const platform::sys::LocalTime time{2024, 3, 5, 7, 8, 9};
  EXPECT_EQ(ClockCommandPath(time), "/vb.htm?newdate=2024/03/05&newtime=07:08:09");
  EXPECT_EQ(Send(ClockCommandPath(time), kShippedDeviceLoginName, kShippedDevicePassword, kClockCommandTimeouts), 0);
  EXPECT_EQ(camera_->Http().date, "2024/03/05");
  EXPECT_EQ(camera_->Http().time, "07:08:09");
}

TEST_F(CameraHttpTest, ASilentCameraAndAnEarlyCloseAreFailures) {
  const struct {
    const char* what;
    camsim::HttpFaults faults;
    CameraCommandTimeouts timeouts;
  } cases[] = {
      {"silent", {.silent = true}, kQuickTimeouts},
      {"silent, non-blocking", {.silent = true}, {2000, 500, 500, true}},
      {"closed without an answer", {.closeEarly = true}, kQuickTimeouts},
      {"answering after the receive time-out", {.delayMs = 1500}, kQuickTimeouts},
  };
  // All four faults end in the same result: the connection is made, but no status line arrives
  // within the 500 ms receive time-out. The delayed answer would come only after 1500 ms.
  for (const auto& c : cases) {
    camera_->SetHttpFaults(c.faults);
    EXPECT_EQ(Send(IrCutCommandPath(1), kShippedDeviceLoginName, kShippedDevicePassword, c.timeouts),
              kCameraCommandNoAnswer)
        << c.what;
  }
  EXPECT_FALSE(camera_->Http().irCutMode.has_value());

  // Step by step: the header read is empty, and it says so.
  camera_->SetHttpFaults({.closeEarly = true});
  CHttpSocket http;
  ASSERT_TRUE(http.Create(AF_INET));
  ASSERT_TRUE(http.Connect("127.0.0.1", camera_->HttpPort(), 2000));
  ASSERT_TRUE(http.SetTimeout(500, 0));
  http.BuildGetRequest("127.0.0.1", "/vb.htm?ircutmode=1", nullptr, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(http.SendRequest());
  // It is 0 and not the initial -1, because a request was tried and no status line came back.
  EXPECT_EQ(http.GetStatusCode(), 0);
  EXPECT_TRUE(http.GetResponseHeader().empty());
}

TEST_F(CameraHttpTest, ACancelEndsTheRequestInFlightAtOnceAndClosesIt) {
  // Time-outs far beyond the test's own limits: only the cancel can end it.
  constexpr CameraCommandTimeouts kLong{2000, 600'000, 600'000, false};
  camera_->SetHttpFaults({.silent = true});
  HttpCancel cancel;
  int result = 1;
  std::thread worker([&] {
    result = SendCameraCommand("127.0.0.1", camera_->HttpPort(), IrCutCommandPath(1), kShippedDeviceLoginName,
                               kShippedDevicePassword, kLong, &cancel);
  });
  // The camera has the whole request and keeps silent; the client waits for the answer.
  ASSERT_TRUE(camera_->WaitUntil([&] { return camera_->Http().silentHeld == 1; }, 10s));
  cancel.Cancel();
  // The join also makes `result` readable here without a lock, since the worker has finished
  // writing it.
  worker.join();
  EXPECT_EQ(result, kCameraCommandNoAnswer);
  EXPECT_TRUE(camera_->WaitUntil([&] { return camera_->Http().silentClosed == 1; }, 10s))
      << "the camera sees the connection closed";

  // Once cancelled, nothing more connects.
  camera_->SetHttpFaults({});
  // A cancel stays in force: the same object stops a later command before it connects, so the
  // camera's connection count remains 1 even though it would now answer.
  EXPECT_EQ(SendCameraCommand("127.0.0.1", camera_->HttpPort(), IrCutCommandPath(1), kShippedDeviceLoginName,
                              kShippedDevicePassword, kIrCutCommandTimeouts, &cancel),
            kCameraCommandNoConnection);
  EXPECT_EQ(camera_->Http().connections, 1);
  EXPECT_FALSE(camera_->Http().irCutMode.has_value());

  // A cancel that is never used changes nothing: the command is answered.
  HttpCancel unused;
  EXPECT_EQ(SendCameraCommand("127.0.0.1", camera_->HttpPort(), IrCutCommandPath(3), kShippedDeviceLoginName,
                              kShippedDevicePassword, kIrCutCommandTimeouts, &unused),
            0);
  EXPECT_EQ(camera_->Http().irCutMode, 3);
}

// Accepts one connection on loopback, reads the request head, answers with
// `answer` and closes. Thread: serves that one connection with bounded waits;
// the destructor joins it.
class ScriptedServer {
 public:
  // The socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns. Port 0 lets the system pick a free port, which Port() then reports.
  explicit ScriptedServer(std::string answer) : answer_(std::move(answer)) {
    test_support::BoundSocket bound = test_support::BindLoopback(0, "127.0.0.1", SOCK_STREAM);
    EXPECT_TRUE(bound.fd.valid());
    port_ = bound.port;
    // The descriptor moves from the local holder to the member; without the release it would be
    // closed when the constructor ends.
    listener_.Reset(bound.fd.Release());
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
  }

  int Port() const { return port_; }
  // Waits until the connection was served; the request as it arrived.
  std::string Finish() {
    // The thread writes `request_` without a lock, so it may be read only after the join. The
    // joinable check lets the destructor run after Finish without joining twice.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    pollfd wait{listener_.get(), POLLIN, 0};
    // Each wait ends after 5 s, so a client that never connects or stops sending cannot hang the
    // join. `request_` then holds whatever had arrived.
    if (::poll(&wait, 1, 5000) != 1) return;
    // The handle closes the connection when Serve returns. The client needs that to see the end of
    // an answer that has no empty line.
    SocketHandle client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The search covers all the text gathered so far, so an empty line split between two reads is
    // still found.
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd data{client.get(), POLLIN, 0};
      char buffer[4096];
      if (::poll(&data, 1, 5000) != 1) return;
      const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    ::send(client.get(), answer_.data(), answer_.size(), MSG_NOSIGNAL);
  }

  std::string answer_;
  SocketHandle listener_;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

TEST(HttpSocketTest, TheHeaderIsReadUpToItsEndOrItsLimit) {
  // The full header has 17 + 8 + 2000 + 4 = 2029 characters, more than the client keeps, so the
  // expected text is its first kMaxHeader characters.
  const std::string longHeader = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n";
  const struct {
    const char* what;
    std::string answer;
    // What SendRequest returns: true once a status code could be read, even if the header was cut
    // or never ended. When it is false, the text that did arrive is still kept as the header.
    bool read;
    int status;
    std::string header;
  } cases[] = {
      {"a header and a body", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", true, 200,
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"},
      {"a header cut at the limit", longHeader, true, 200, longHeader.substr(0, CHttpSocket::kMaxHeader)},
      {"a status line, then closed", "HTTP/1.1 404 Not Found\r\n", true, 404, "HTTP/1.1 404 Not Found\r\n"},
      {"half a status line", "HTTP/1.1 20", false, 0, "HTTP/1.1 20"},
      {"another protocol", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, 0, "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.answer);
    CHttpSocket http;
    ASSERT_TRUE(http.Create(AF_INET));
    ASSERT_TRUE(http.Connect("localhost", server.Port(), 2000)) << c.what;
    ASSERT_TRUE(http.SetTimeout(2000, 0));
    const std::string credential = Credential("admin", "secret");
    // Copied into a string of its own, to be compared after the client has been closed.
    const std::string request =
        http.BuildGetRequest("localhost", "/vb.htm?ircutmode=0", nullptr, credential.c_str(), nullptr, nullptr, 0, 0);
    EXPECT_EQ(http.SendRequest(), c.read) << c.what;
    EXPECT_EQ(http.GetStatusCode(), c.status) << c.what;
    EXPECT_EQ(http.GetResponseHeader(), c.header) << c.what;
    http.Close();
    // Finish waits for the server's thread, so the comparison sees the complete request, which
    // must match the built text byte for byte.
    EXPECT_EQ(server.Finish(), request) << c.what;
  }
}

}  // namespace
