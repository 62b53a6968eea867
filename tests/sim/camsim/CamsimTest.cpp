// The simulated camera's HTTP commands, LAN discovery answers, login
// answers, pictures and command line, from raw sockets on loopback.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "outside/kerrowin/LanSearchRecords.h"
#include "outside/kerrowin/Net.h"
#include "outside/kerrowin/Protocol.h"
#include "sim/camsim/Camera.h"
#include "sim/camsim/CameraSet.h"
#include "sim/camsim/EventPulse.h"
#include "platform/sys/Clock.h"
#include "sim/camsim/HttpService.h"
#include "platform/media/JpegEncoder.h"
#include "sim/camsim/TestPicture.h"
#include "tests/support/LoopbackSocket.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/base64.h>
}

namespace camsim {
namespace {

using namespace std::chrono_literals;
using kerrowin::net::Fd;

// Starts simulated cameras inside the test process and talks to them over loopback sockets, then
// compares the answers with what the camera object says of itself. A test builds a config, starts
// the camera and only then asks it for its ports. Small blocking clients carry the traffic: plain
// helpers for HTTP, a datagram socket for discovery, and a framed client that has to log in before
// pictures and events reach it. The camera works on threads of its own, so a change that has no
// answer to wait for is awaited with WaitUntil or flushed out by a later request. The picture and
// command line tests mostly call the functions directly.
camsim::CameraConfig QuickCamera(int channels = 1) {
  CameraConfig config;
  config.name = "Gate";
  config.channels = channels;
  // With 0 here the port is not known beforehand, so the discovery tests ask DiscoveryPort() once
  // the camera has started.
  config.discoveryPort = 0;
  config.mainWidth = 320;
  config.mainHeight = 240;
  config.subWidth = 160;
  config.subHeight = 120;
  // The frame rate is left at its default, and tests further down count on that being 10 a second:
  // one expects 10 to be announced, another expects pictures taken 100 ms apart. Setting a rate
  // here would break both.
  return config;
}

// A refused connection does not end the test here. The caller gets a default Fd, and the failure
// shows in its own expectation, for instance as status 0 from Get.
Fd ConnectTo(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  const auto address = kerrowin::net::Ipv4Address("127.0.0.1", port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return {};
  return fd;
}

// Everything the peer sends until it closes or `timeout` passes.
std::string ReadAll(int fd, std::chrono::milliseconds timeout, bool* closed = nullptr) {
  std::string text;
  // The deadline is fixed once, before the loop, so a peer that keeps trickling bytes cannot
  // stretch the wait beyond `timeout`.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (closed) *closed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return text;
    pollfd p{fd, POLLIN, 0};
    // A time-out leaves *closed false, and so does a failed poll. What was read up to then is
    // still returned, so a caller may get part of an answer.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return text;
    char buffer[2048];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative count an error such as a reset. Both count as
    // closed, because the tests only ask whether the camera let go of the connection.
    if (n <= 0) {
      if (closed) *closed = true;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Basic(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  // Base64 turns 3 bytes into 4 characters and adds a terminator, so 256 bytes hold the code of up
  // to 189 bytes: 63 * 4 + 1 = 253. "qelwo:qelwo" is 11 bytes and takes 16 characters. For a
  // longer text the encoder writes nothing, and the result would be a bare "Basic ".
  char out[256] = {};
  av_base64_encode(out, sizeof out, reinterpret_cast<const std::uint8_t*>(plain.data()), static_cast<int>(plain.size()));
  return std::string("Basic ") + out;
}

// The status code of one GET, 0 when no answer came.
int Get(std::uint16_t port, const std::string& target, const std::string& authorization) {
  Fd fd = ConnectTo(port);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost:127.0.0.1\r\nAccept:*/*\r\nUser-Agent:http client\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += "\r\n";
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  // ReadAll returns early only when the camera closes the connection. Tests that put a short limit
  // on a Get therefore also rely on the camera closing once it has answered.
  const std::string answer = ReadAll(fd.get(), 5s);
  if (answer.size() < 12) return 0;
  // In "HTTP/1.1 200" the version and the blank take positions 0 to 8, so the code sits at 9 to
  // 11. That is also why an answer under 12 characters counts as none.
  return std::stoi(answer.substr(9, 3));
}

// ---- HTTP commands ----

TEST(CamsimHttpTest, CommandsAnswer200Or401AndTheCameraRemembersThem) {
  Camera camera(QuickCamera());
  ASSERT_TRUE(camera.Start());
  const std::string good = Basic("qelwo", "qelwo");
  struct Case {
    std::string target;
    std::string authorization;
    int status;
  };
  // The rows run in this order against one camera, and the checks after the loop depend on it. The
  // first row sets mode 2 and the refused ones ask for mode 1, so a refused command that ran would
  // show. The leap day row changes the date in between, so the last accepted row has to set it
  // back. 2100 is no leap year, being divisible by 100 but not by 400, while 2024 is one.
  const Case cases[] = {
      {"/vb.htm?ircutmode=2", good, 200},
      {"/vb.htm?ircutmode=1", Basic("qelwo", "wrong"), 401},
      {"/vb.htm?ircutmode=1", Basic("nobody", "qelwo"), 401},
      {"/vb.htm?ircutmode=1", "", 401},
      {"/vb.htm?ircutmode=1", "Basic %%%", 401},
      {"/vb.htm?newdate=2026/12/15&newtime=07:26:38", good, 200},
      {"/vb.htm?ircutmode=x", good, 400},
      {"/vb.htm?newdate=2026-12-15&newtime=07:26:38", good, 400},
      {"/vb.htm?newdate=2026/12/15", good, 400},
      {"/vb.htm?newdate=2026/02/30&newtime=07:26:38", good, 400},
      {"/vb.htm?newdate=2026/13/01&newtime=07:26:38", good, 400},
      {"/vb.htm?newdate=2026/00/10&newtime=07:26:38", good, 400},
      {"/vb.htm?newdate=2026/12/15&newtime=24:00:00", good, 400},
      {"/vb.htm?newdate=2026/12/15&newtime=12:60:00", good, 400},
      {"/vb.htm?newdate=2026/12/15&newtime=12:00:61", good, 400},
      {"/vb.htm?newdate=2100/02/29&newtime=12:00:00", good, 400},
      {"/vb.htm?newdate=2024/02/29&newtime=23:59:59", good, 200},
      {"/vb.htm?newdate=2026/12/15&newtime=07:26:38", good, 200},
      {"/index.html", good, 404},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(camera.HttpPort(), c.target, c.authorization), c.status) << c.target;
  const HttpState state = camera.Http();
  EXPECT_EQ(state.irCutMode, 2);  // refused commands changed nothing
  EXPECT_EQ(state.date, "2026/12/15");
  EXPECT_EQ(state.time, "07:26:38");
  // Wrong password, unknown user, no header and undecodable credentials make four. The rows
  // answered 400 or 404 carried a good login and are not counted.
  EXPECT_EQ(state.unauthorised, 4);
}

TEST(CamsimHttpTest, FaultModesDelaySilenceOrCloseEarly) {
  Camera camera(QuickCamera());
  ASSERT_TRUE(camera.Start());
  const std::string request = "GET /vb.htm?ircutmode=1 HTTP/1.1\r\nAuthorization: " + Basic("qelwo", "qelwo") + "\r\n\r\n";

  // Each call passes a whole new set of faults, with those not named left at their defaults, so
  // the previous fault ends where the next begins.
  camera.SetHttpFaults({.closeEarly = true});
  {
    Fd fd = ConnectTo(camera.HttpPort());
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    // Starts as the opposite of what is expected, here and in the silent case below, so the check
    // passes only if ReadAll really set it.
    bool closed = false;
    EXPECT_EQ(ReadAll(fd.get(), 5s, &closed), "");
    EXPECT_TRUE(closed);
  }
  camera.SetHttpFaults({.silent = true});
  {
    Fd fd = ConnectTo(camera.HttpPort());
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    bool closed = true;
    EXPECT_EQ(ReadAll(fd.get(), 600ms, &closed), "");
    EXPECT_FALSE(closed);  // held open, never answered
  }
  camera.SetHttpFaults({.delayMs = 700});
  {
    Fd fd = ConnectTo(camera.HttpPort());
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    // The answer is due after 700 ms, so a read of 300 ms has to come back empty with a good
    // margin. The second read goes on with the same connection and picks the answer up.
    EXPECT_EQ(ReadAll(fd.get(), 300ms), "");  // not yet
    EXPECT_EQ(ReadAll(fd.get(), 5s).substr(0, 12), "HTTP/1.1 200");
  }
  EXPECT_EQ(camera.Http().irCutMode, 1);
}

TEST(CamsimHttpTest, IdleAndSilentConnectionsHoldNobodyUpAndAnOverlongHeadIsRefusedWhole) {
  Camera camera(QuickCamera());
  ASSERT_TRUE(camera.Start());
  const std::string good = Basic("qelwo", "qelwo");
  // Idle clients that never send a head, and one that sends half of it.
  std::vector<Fd> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(ConnectTo(camera.HttpPort()));
  // The request line is sent but no blank line follows, so the head stays unfinished and the
  // camera can only wait for more or give up.
  Fd half = ConnectTo(camera.HttpPort());
  ::send(half.get(), "GET /vb.htm?ircutmode=3 HTTP/1.1\r\n", 35, MSG_NOSIGNAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(camera.HttpPort(), "/vb.htm?ircutmode=2", good), 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);  // well inside the head time-out of the others
  // The dawdlers are dropped unanswered once their time is up.
  bool closed = false;
  // The 5 s only have to outlast the camera's head time-out. An empty text together with a close
  // means that the connection was dropped without even an error status.
  EXPECT_EQ(ReadAll(half.get(), 5s, &closed), "");
  EXPECT_TRUE(closed);

  // A head over the limit is answered 431; the command at its start is not run.
  {
    Fd fd = ConnectTo(camera.HttpPort());
    // The command and a valid login stand at the very start, ahead of 5000 bytes of padding. A
    // camera that acted on the part it had already read would switch to mode 5, which the check
    // after this block would catch.
    std::string request = "GET /vb.htm?ircutmode=5 HTTP/1.1\r\nAuthorization: " + good + "\r\nX-Pad: " +
                          std::string(5000, 'a') + "\r\n\r\n";
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadAll(fd.get(), 5s).substr(0, 12), "HTTP/1.1 431");
  }
  // Still the 2 set by the answered request above: neither the unfinished head asking for 3 nor
  // the overlong one asking for 5 took effect.
  EXPECT_EQ(camera.Http().irCutMode, 2);

  // Held silent requests do not stall answered ones once the fault is off.
  camera.SetHttpFaults({.silent = true});
  // The connections are kept here to hold them open. Clearing the vector later closes them, and
  // that is what the camera's silentClosed count waits for.
  std::vector<Fd> silent;
  const std::string request = "GET /vb.htm?ircutmode=4 HTTP/1.1\r\nAuthorization: " + good + "\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    silent.push_back(ConnectTo(camera.HttpPort()));
    ::send(silent.back().get(), request.data(), request.size(), MSG_NOSIGNAL);
  }
  // All three must be held before the fault is lifted. A request the camera only got to afterwards
  // would be answered normally, and neither count would reach 3.
  ASSERT_TRUE(camera.WaitUntil([&] { return camera.Http().silentHeld == 3; }, 5s));
  camera.SetHttpFaults({});
  EXPECT_EQ(Get(camera.HttpPort(), "/vb.htm?ircutmode=1", good), 200);
  silent.clear();
  EXPECT_TRUE(camera.WaitUntil([&] { return camera.Http().silentClosed == 3; }, 5s));
  // The held requests asked for mode 4, so finding 1 shows that they were not run late, neither
  // when the fault was lifted nor when they were closed.
  EXPECT_EQ(camera.Http().irCutMode, 1);
}

TEST(CamsimHttpTest, RequestAndCredentialParsing) {
  // The header name is in small letters and two blanks precede its value: names match in either
  // case, and blanks around a value are dropped while the one inside it stays.
  const auto request = ParseHttpRequest("GET /vb.htm?a=1 HTTP/1.1\r\nHost:x\r\nauthorization:  Basic eDp5\r\n\r\n");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->target, "/vb.htm?a=1");
  EXPECT_EQ(request->authorization, "Basic eDp5");
  EXPECT_EQ(ParseBasicCredential(request->authorization), std::make_pair(std::string("x"), std::string("y")));
  // A name in capitals, and a stray '\r' at the end of a name or a line,
  // which goes with the blanks around them.
  const auto strayReturns = ParseHttpRequest("GET / HTTP/1.1\r\nAUTHORIZATION\r: Basic eDp5 \r\r\n\r\n");
  ASSERT_TRUE(strayReturns);
  EXPECT_EQ(strayReturns->authorization, "Basic eDp5");
  EXPECT_EQ(ParseBasicCredential("bAsIc \teDp5\t\r"), std::make_pair(std::string("x"), std::string("y")));
  // A request line without the HTTP version is refused even though the head is properly ended, and
  // so is text that has no request line at all.
  EXPECT_FALSE(ParseHttpRequest("GET /\r\n\r\n"));
  EXPECT_FALSE(ParseHttpRequest("garbage"));
  EXPECT_FALSE(ParseBasicCredential("Digest abc"));
  EXPECT_FALSE(ParseBasicCredential("Basic eHk="));  // "xy": no colon
}

// ---- LAN discovery ----

TEST(CamsimDiscoveryTest, RecordsHaveTheirByteLayout) {
  LanSearchRequest request = LanSearchRequest::Make(kLanSearchCommandSetNetwork);
  request.SetText(request.text1, "192.0.2.5");
  request.SetText(request.text4, "192.0.2.1");
  request.flag = 7;
  const auto bytes = request.Encode();
  // The magic is eleven characters and a NUL, twelve bytes in all, so the NUL is at index 11 and
  // the command byte follows at 12. The memcmp length takes in the NUL on purpose: the decoder
  // checks it too, as the noNul case below shows.
  EXPECT_EQ(std::memcmp(bytes.data(), "quendarion.\0", 12), 0);
  EXPECT_EQ(bytes[12], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[13])), "192.0.2.5");
  // text4 starts 144 bytes after text1. The offsets are spelled out as numbers so that a change to
  // the record's fields fails here and does not silently alter what goes over the network.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[157])), "192.0.2.1");
  EXPECT_EQ(bytes[253], 7);

  LanSearchReply reply = LanSearchReply::Make();
  LanSearchReply::PutBigEndian(reply.httpPort, 8080);
  // A name of 100 characters is cut to 65, and byte 155, the last one before the port field at 156
  // to 159, stays zero, so the text cannot run on into the port.
  reply.SetName(std::string(100, 'n'));  // longer than the field
  const auto replyBytes = reply.Encode();
  EXPECT_EQ(replyBytes[12], 1);
  EXPECT_EQ(replyBytes[158], 0x1F);  // 8080 = 0x00001F90, big-endian
  EXPECT_EQ(replyBytes[159], 0x90);
  EXPECT_EQ(reply.Name().size(), 65u);
  EXPECT_EQ(replyBytes[155], 0);

  // Magic with another character in place of the NUL, or not a reply.
  auto noNul = replyBytes;
  noNul[11] = 'x';
  EXPECT_FALSE(LanSearchReply::Decode(noNul));
  auto echo = replyBytes;
  // A reply carries command 1 at this place. Searches and replies share the magic, so this byte is
  // what keeps another kind of record from being taken for an answer.
  echo[12] = 2;
  EXPECT_FALSE(LanSearchReply::Decode(echo));
  EXPECT_FALSE(LanSearchRequest::Decode(std::span(bytes).first(255)));
}

// Sends and receives on one bound socket. The camera answers to the address and port a search came
// from, so a second socket for receiving would get nothing.
class Udp {
 public:
  Udp() : fd_(test_support::BindLoopback().fd) {}
  void SendTo(std::uint16_t port, std::span<const std::uint8_t> bytes) {
    const auto to = kerrowin::net::Ipv4Address("127.0.0.1", port);
    ::sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&*to), sizeof *to);
  }
  // Takes one datagram a call. The result is empty on a time-out, an error or an empty datagram,
  // which callers cannot tell apart. The 1024 bytes leave ample room for a reply of 208; a longer
  // datagram would be cut there.
  std::vector<std::uint8_t> Receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    std::vector<std::uint8_t> bytes(1024);
    const ssize_t n = ::recv(fd_.get(), bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

 private:
  Fd fd_;
};

TEST(CamsimDiscoveryTest, SearchIsAnsweredToItsSourceAndJunkIsNot) {
  Camera camera(QuickCamera(4));
  ASSERT_TRUE(camera.Start());
  Udp udp;
  auto junk = LanSearchRequest::Make(kLanSearchCommandSearch).Encode();
  // Spoils one letter of the magic and leaves the rest valid. The next datagram is the same record
  // cut to 10 bytes, shorter than the magic itself.
  junk[3] = 'X';
  udp.SendTo(camera.DiscoveryPort(), junk);
  udp.SendTo(camera.DiscoveryPort(), std::span(junk).first(10));
  LanSearchRequest search = LanSearchRequest::Make(kLanSearchCommandSearch);
  search.SetText(search.text1, "127.0.0.1");
  udp.SendTo(camera.DiscoveryPort(), search.Encode());
  // The first answer is the search's: the junk before it got none.
  const auto bytes = udp.Receive(5s);
  ASSERT_EQ(bytes.size(), 208u);
  const auto reply = LanSearchReply::Decode(bytes);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->DeviceKind().find("IPCAMERA"), std::string::npos);
  EXPECT_EQ(reply->Address(), "127.0.0.1");
  EXPECT_EQ(reply->Name(), "Gate");
  // The reply has to name the ports the camera really listens on, since a client that finds a
  // camera by search has nothing else to connect by.
  EXPECT_EQ(LanSearchReply::GetBigEndian(reply->httpPort), camera.HttpPort());
  EXPECT_EQ(LanSearchReply::GetBigEndian(reply->devicePort), camera.DevicePort());
  EXPECT_EQ(reply->Channels(), 4);
  // Catches an answer to the junk that came after the search's own, and a search answered twice.
  EXPECT_TRUE(udp.Receive(200ms).empty());
}

TEST(CamsimDiscoveryTest, SetNetworkAppliesOnlyToTheAnnouncedAddress) {
  Camera camera(QuickCamera());
  ASSERT_TRUE(camera.Start());
  Udp udp;
  // text1 picks the camera by the address it announces at present. text2, text3 and text4 carry
  // the new address, netmask and gateway, as the checks at the end of the test confirm.
  auto setNetwork = [&](const std::string& present, const std::string& address) {
    LanSearchRequest r = LanSearchRequest::Make(kLanSearchCommandSetNetwork);
    r.SetText(r.text1, present);
    r.SetText(r.text2, address);
    r.SetText(r.text3, "255.255.0.0");
    r.SetText(r.text4, "10.9.0.1");
    udp.SendTo(camera.DiscoveryPort(), r.Encode());
  };
  setNetwork("127.0.0.9", "10.9.0.5");   // another camera's
  setNetwork("127.0.0.1", "10.9.0.999");  // not an address
  // A search behind them: once it is answered, both were handled.
  udp.SendTo(camera.DiscoveryPort(), LanSearchRequest::Make(kLanSearchCommandSearch).Encode());
  ASSERT_FALSE(udp.Receive(5s).empty());
  EXPECT_EQ(camera.Network().address, "127.0.0.1");

  setNetwork("127.0.0.1", "10.9.0.5");
  // The command gets no reply that could be waited for, so the test watches the camera's state.
  // The other two values are read only after the address has changed.
  ASSERT_TRUE(camera.WaitUntil([&] { return camera.Network().address == "10.9.0.5"; }, 5s));
  EXPECT_EQ(camera.Network().netmask, "255.255.0.0");
  EXPECT_EQ(camera.Network().gateway, "10.9.0.1");
  udp.SendTo(camera.DiscoveryPort(), LanSearchRequest::Make(kLanSearchCommandSearch).Encode());
  const auto reply = LanSearchReply::Decode(udp.Receive(5s));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Address(), "10.9.0.5");
}

// ---- device protocol answers ----

namespace wire = kerrowin::wire;

// A raw login to the device port, reading frames as they come.
class DeviceClient {
 public:
  explicit DeviceClient(const Camera& camera) : fd_(ConnectTo(camera.DevicePort())) {}

  // Sends a hello (and a proof with `password`) and returns the camera's login status.
  std::optional<wire::LoginStatus> Login(const wire::Hello& hello, const std::string& password) {
    const auto helloBytes = wire::Encode(hello);
    ::send(fd_.get(), helloBytes.data(), helloBytes.size(), MSG_NOSIGNAL);
    auto first = Next();
    if (!first) return std::nullopt;
    // The camera may settle a login on the hello alone, and then there is no challenge to answer.
    // Any other first frame is read as the challenge.
    if (first->first == wire::MessageType::kLoginResult) return Result(first->second);
    const auto challenge = wire::DecodeChallenge(first->second);
    // The digest is made from the password, the camera's nonce and the hello just sent. The
    // password itself does not travel, and a proof fits only this one exchange.
    const auto proof = wire::Encode(wire::Proof{wire::LoginDigest(password, challenge->serverNonce, hello)});
    ::send(fd_.get(), proof.data(), proof.size(), MSG_NOSIGNAL);
    auto second = Next();
    if (!second || second->first != wire::MessageType::kLoginResult) return std::nullopt;
    return Result(second->second);
  }
  // The login result, once Login had one.
  const std::optional<wire::LoginResult>& LoginResult() const { return result_; }

  // The next frame, nothing when none came within 5 s.
  std::optional<std::pair<wire::MessageType, wire::Bytes>> Next() {
    for (int i = 0; i < 50; ++i) {
      // Frames already buffered are handed out before the socket is polled. One recv can bring
      // several frames, and polling first would wait for bytes that have already been read. The
      // payload is copied so that the result does not hang on the reader's buffer.
      if (auto frame = reader_.Next()) return std::make_pair(frame->type, wire::Bytes(frame->payload.begin(), frame->payload.end()));
      pollfd p{fd_.get(), POLLIN, 0};
      // The 5 s cover one wait for bytes and start anew after a read. A frame that arrives in
      // pieces may take longer, up to the 50 rounds of the loop.
      if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
      auto space = reader_.Space();
      const ssize_t n = ::recv(fd_.get(), space.data(), space.size(), 0);
      if (n <= 0) return std::nullopt;
      // Space lends the reader's own free buffer and Commit says how much of it was filled.
      // Without the Commit the bytes would not count, and Next would find no frame in them.
      reader_.Commit(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  // The pictures that come within `window` (steady clock): each one's time
  // and when it arrived.
  std::vector<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> Pictures(
      std::chrono::milliseconds window) {
    std::vector<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> pictures;
    const auto end = std::chrono::steady_clock::now() + window;
    // The window is checked between frames only, so the last wait can run past it. Callers compute
    // rates from the arrival times and not from the window's length.
    while (std::chrono::steady_clock::now() < end) {
      const auto frame = Next();
      if (!frame) break;
      if (frame->first != wire::MessageType::kVideo) continue;
      if (const auto video = wire::DecodeVideo(frame->second)) {
        // The arrival time is when this client got to the picture, not when it reached the socket.
        // Pictures that piled up unread would seem to have come together, so callers start this
        // straight after the login.
        pictures.emplace_back(video->timestampMs, std::chrono::steady_clock::now());
      }
    }
    return pictures;
  }

 private:
  std::optional<wire::LoginStatus> Result(const wire::Bytes& payload) {
    // Kept whole and not just as a status, so that a test can also look at the announced frame
    // rate. A payload that does not decode clears the earlier result.
    result_ = wire::DecodeLoginResult(payload);
    if (!result_) return std::nullopt;
    return result_->status;
  }

  Fd fd_;
  // Lives as long as the connection, because bytes read beyond one frame belong to the next. The
  // camera may send pictures right behind the login result.
  wire::FrameReader reader_;
  std::optional<wire::LoginResult> result_;
};

// The client goes away on return and its connection closes with it. The login test depends on
// this: the sessions in its log end without a further step.
std::optional<wire::LoginStatus> TryLogin(const Camera& camera, const wire::Hello& hello, const std::string& password) {
  DeviceClient client(camera);
  return client.Login(hello, password);
}

TEST(CamsimDeviceTest, LoginAnswers) {
  CameraConfig config = QuickCamera(2);
  config.accounts = {{"admin", "s3cret"}, {"view", ""}};
  Camera camera(config);
  ASSERT_TRUE(camera.Start());
  struct Case {
    const char* what;
    wire::Hello hello;
    std::string password;
    wire::LoginStatus status;
  };
  // A hello holds channel, stream, a fresh nonce and the user. Channels count from 1 and streams
  // from 0, so with two channels 3 and 0 are both refused, and so is stream 2. The two rows that
  // get in come first and in this order, which is what the session log is compared with below.
  const Case cases[] = {
      {"right", {2, 1, wire::RandomNonce(), "admin"}, "s3cret", wire::LoginStatus::kOk},
      {"empty password", {1, 0, wire::RandomNonce(), "view"}, "", wire::LoginStatus::kOk},
      {"wrong password", {1, 0, wire::RandomNonce(), "admin"}, "S3cret", wire::LoginStatus::kUnauthorised},
      {"unknown user", {1, 0, wire::RandomNonce(), "root"}, "s3cret", wire::LoginStatus::kUnauthorised},
      {"no such channel", {3, 0, wire::RandomNonce(), "admin"}, "s3cret", wire::LoginStatus::kNoChannel},
      {"channel 0", {0, 0, wire::RandomNonce(), "admin"}, "s3cret", wire::LoginStatus::kNoChannel},
      {"no such stream", {1, 2, wire::RandomNonce(), "admin"}, "s3cret", wire::LoginStatus::kNoChannel},
  };
  for (const Case& c : cases) EXPECT_EQ(TryLogin(camera, c.hello, c.password), c.status) << c.what;
  camera.RefuseLogins(10s);
  // Account, password and channel are all valid here, so the refusal can only come from
  // RefuseLogins.
  EXPECT_EQ(TryLogin(camera, {1, 0, wire::RandomNonce(), "admin"}, "s3cret"), wire::LoginStatus::kRefused);

  // The session log holds the logins that got in, with their channel and
  // stream, each ended when its connection closed. The camera notices a
  // close on the session's own thread, so the first session's end may be
  // logged after the second began: only each session's own order is fixed.
  ASSERT_TRUE(camera.WaitUntil(
      [&] {
        const auto log = camera.SessionLog();
        return log.size() == 2 && !log[0].Running() && !log[1].Running();
      },
      10s));
  const std::vector<SessionRecord> log = camera.SessionLog();
  EXPECT_EQ(log[0].channel, 2);
  EXPECT_EQ(log[0].stream, 1);
  EXPECT_EQ(log[1].channel, 1);
  EXPECT_EQ(log[1].stream, 0);
  // Less or equal, because a start and an end, or two starts, may fall on the same tick.
  EXPECT_LE(log[0].startTick, log[0].endTick);
  EXPECT_LE(log[0].startTick, log[1].startTick);
  EXPECT_LE(log[1].startTick, log[1].endTick);
}

TEST(CamsimDeviceTest, GarbageEndsTheSessionAndTheCameraGoesOn) {
  Camera camera(QuickCamera());
  ASSERT_TRUE(camera.Start());
  // One text that belongs to another protocol and one run of bytes that is no text at all. The
  // camera has to close both connections by itself, and the login afterwards shows that it still
  // serves others.
  for (const std::string& junk : {std::string("GET / HTTP/1.1\r\n\r\n"), std::string(64, '\xff')}) {
    Fd fd = ConnectTo(camera.DevicePort());
    ::send(fd.get(), junk.data(), junk.size(), MSG_NOSIGNAL);
    bool closed = false;
    ReadAll(fd.get(), 5s, &closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(TryLogin(camera, {1, 0, wire::RandomNonce(), "qelwo"}, "qelwo"), wire::LoginStatus::kOk);
}

TEST(CamsimDeviceTest, ASetClockShowsInThePicturesTime) {
  Camera camera(QuickCamera());
  ASSERT_TRUE(camera.Start());
  ASSERT_EQ(Get(camera.HttpPort(), "/vb.htm?newdate=2031/03/04&newtime=05:06:07", Basic("qelwo", "qelwo")), 200);
  DeviceClient client(camera);
  ASSERT_EQ(client.Login({1, 1, kerrowin::wire::RandomNonce(), "qelwo"}, "qelwo"), kerrowin::wire::LoginStatus::kOk);
  std::optional<kerrowin::wire::Video> video;
  // Other frames, such as sound, may come before the first picture, so up to 100 are looked
  // through. A silent camera ends the test earlier, when Next gives nothing.
  for (int i = 0; i < 100 && !video; ++i) {
    const auto frame = client.Next();
    ASSERT_TRUE(frame);
    if (frame->first == kerrowin::wire::MessageType::kVideo) video = kerrowin::wire::DecodeVideo(frame->second);
  }
  ASSERT_TRUE(video);
  const platform::sys::LocalTime shown = platform::sys::ToLocalTime(video->timestampMs);
  EXPECT_EQ(shown.year, 2031);
  EXPECT_EQ(shown.month, 3);
  EXPECT_EQ(shown.day, 4);
  EXPECT_EQ(shown.hour, 5);
  EXPECT_EQ(shown.minute, 6);
  // The clock runs on between the HTTP command and the first picture, so 4 to 10 is accepted.
  // Seconds that small stay well clear of the next minute, which is why the other fields can be
  // compared exactly.
  EXPECT_NEAR(shown.second, 7, 3);
}

// A camera that sends faster than it announces, or whose clock runs fast or
// strays, for the client's tests: it still announces its frame rate, and its
// pictures' times follow its own clock.
TEST(CamsimDeviceTest, ACameraCanSendFasterThanItSaysAndKeepAClockOfItsOwn) {
  struct Case {
    const char* what;
    int sendRate;
    int speedPercent;
    int jitterMs;
    double picturesPerSecond;  // what arrives
    double clockPerSecond;     // what the pictures' times cover in a second
  };
  // A send rate of 0 means the configured 10 a second. The time step expected between pictures is
  // the last column over the one before it: 1000 / 50 = 20 ms, 3000 / 10 = 300 ms and 1000 / 10 =
  // 100 ms.
  const Case cases[] = {
      {"five times its rate", 50, 100, 0, 50, 1000},
      {"a clock three times fast", 0, 300, 0, 10, 3000},
      {"a clock that strays", 0, 100, 3000, 10, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraConfig config = QuickCamera();
    config.audio = false;
    config.sendRate = c.sendRate;
    config.clockSpeedPercent = c.speedPercent;
    config.clockJitterMs = c.jitterMs;
    Camera camera(config);
    ASSERT_TRUE(camera.Start());
    DeviceClient client(camera);
    ASSERT_EQ(client.Login({1, 1, wire::RandomNonce(), "qelwo"}, "qelwo"), wire::LoginStatus::kOk);
    ASSERT_TRUE(client.LoginResult());
    EXPECT_EQ(client.LoginResult()->frameRate, 10) << "the rate announced stays the configured one";
    const auto pictures = client.Pictures(3s);
    ASSERT_GE(pictures.size(), 10u);
    const double seconds = std::chrono::duration<double>(pictures.back().second - pictures.front().second).count();
    ASSERT_GT(seconds, 1.5);
    // n pictures span n - 1 intervals: 30 pictures over 2.9 s make 29 / 2.9 = 10 a second. The
    // quarter allowed either way takes up uneven scheduling, so 7.5 to 12.5 passes for a rate of
    // 10.
    EXPECT_NEAR((pictures.size() - 1) / seconds, c.picturesPerSecond, c.picturesPerSecond * 0.25);
    // Each picture's time steps on by the clock's share of a picture
    // interval; a stray moves one picture off that step, by at most its bound.
    const double step = c.clockPerSecond / c.picturesPerSecond;
    double largestStray = 0;
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      largestStray =
          std::max(largestStray, std::abs(static_cast<double>(pictures[i].first - pictures[i - 1].first) - step));
    }
    if (c.jitterMs == 0) {
      // Times are whole milliseconds, so rounding at both ends of a step can shift it slightly.
      // The arrival times play no part here, which is why the limit can be this tight.
      EXPECT_LE(largestStray, 2) << "the pictures' times keep to the clock";
      const double covered = static_cast<double>(pictures.back().first - pictures.front().first);
      EXPECT_NEAR(covered / seconds, c.clockPerSecond, c.clockPerSecond * 0.25);
    } else {
      // With a bound of 3000 ms some step has to be off by more than 1000 ms, or the jitter is not
      // at work.
      EXPECT_GT(largestStray, c.jitterMs / 3) << "the pictures' times stray";
      // Two neighbours can stray in opposite directions, one 3000 ms early and the next 3000 ms
      // late. A step can then be off by 6000 ms, plus 2 for rounding.
      EXPECT_LE(largestStray, 2 * c.jitterMs + 2);
    }
  }
}

// A network that hands the camera's pictures over in bursts, after stalls
// or each a little late at random, for the client's tests: the pictures
// arrive so, in order, and none of them is lost on the way.
TEST(CamsimDeviceTest, TheNetworkCanHandPicturesOverInBurstsAfterStallsOrLateAndLosesNone) {
  struct Case {
    const char* what;
    int burst;
    int stallMs;
    int stallEvery;
    int delayMs;
  };
  // Each row turns on one disturbance and leaves the other two at 0. The 5 in the rows without a
  // stall is the command line's default interval and has nothing to act on there.
  const Case cases[] = {
      {"five at a time", 5, 0, 5, 0},
      {"a 1-s stall every 2 s", 0, 1000, 2, 0},
      {"up to 300 ms late", 0, 0, 5, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraConfig config = QuickCamera();
    config.burstPictures = c.burst;
    config.stallMs = c.stallMs;
    config.stallEverySeconds = c.stallEvery;
    config.randomDelayMs = c.delayMs;
    Camera camera(config);
    ASSERT_TRUE(camera.Start());
    DeviceClient client(camera);
    ASSERT_EQ(client.Login({1, 1, wire::RandomNonce(), "qelwo"}, "qelwo"), wire::LoginStatus::kOk);
    const auto pictures = client.Pictures(4500ms);
    // About 45 pictures are taken in the window. Asking for 30 leaves room for those still held
    // back by a burst or a stall when it closes.
    ASSERT_GE(pictures.size(), 30u);
    // Taken every 100 ms, each after the one before: none was lost.
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      // A lost picture would leave a step of 200 ms and a swapped pair a negative one, so this one
      // check covers both loss and order.
      ASSERT_NEAR(static_cast<double>(pictures[i].first - pictures[i - 1].first), 100, 30) << i;
    }
    // How much later than its time each one arrived, against the earliest.
    std::vector<double> late;
    // Compares the time passed on arrival with the time passed on the camera's clock, both counted
    // from the first picture. One taken 400 ms after the first and arriving 900 ms after it is 500
    // ms late. The first may itself have been delayed, which makes others negative, so only the
    // spread between least and most is used below.
    for (const auto& [taken, arrived] : pictures) {
      late.push_back(std::chrono::duration<double, std::milli>(arrived - pictures.front().second).count() -
                     static_cast<double>(taken - pictures.front().first));
    }
    const double least = *std::min_element(late.begin(), late.end());
    const double most = *std::max_element(late.begin(), late.end());
    std::vector<double> gaps;  // between arrivals
    for (std::size_t i = 1; i < pictures.size(); ++i) {
      gaps.push_back(std::chrono::duration<double, std::milli>(pictures[i].second - pictures[i - 1].second).count());
    }
    if (c.burst > 0) {
      // Four of each five come within moments of the one before, the fifth
      // half a second on.
      const auto together = std::count_if(gaps.begin(), gaps.end(), [](double gap) { return gap < 40; });
      // The window can open and close in the middle of a burst, so the share is not exactly 4 in
      // 5. 35 short gaps of 44 give 0.795 and 36 give 0.818, both within the 0.05 allowed.
      EXPECT_NEAR(static_cast<double>(together) / static_cast<double>(gaps.size()), 0.8, 0.05);
      EXPECT_GT(*std::max_element(gaps.begin(), gaps.end()), 400);
    } else if (c.stallMs > 0) {
      EXPECT_GT(*std::max_element(gaps.begin(), gaps.end()), 850) << "a stall";
      EXPECT_GT(most - least, 850) << "the pictures of a stall come late";
    } else {
      EXPECT_GT(most - least, 150) << "late at random";
      // Delays lie between 0 and 300 ms, so two pictures differ by 300 at most. The rest up to 400
      // is allowance for scheduling.
      EXPECT_LT(most - least, 400);
    }
  }
}

// An event raised the moment a login is answered goes to that session: the
// camera knows a session before it answers its login. Many logins, each on
// its own connection, while events of another channel keep the camera's
// session list busy, so that its threads meet in every order.
TEST(CamsimDeviceTest, AnEventRaisedAsSoonAsALoginIsAnsweredReachesThatSession) {
  CameraConfig config = QuickCamera(2);
  // Without sound the frames are mostly pictures, so the limit of 30 frames below really stands
  // for about 3 s. Audio frames would use it up sooner.
  config.audio = false;
  Camera camera(config);
  ASSERT_TRUE(camera.Start());
  std::atomic<bool> done{false};
  std::thread busy([&] {
    for (int n = 0; n < 50'000'000 && !done; ++n) camera.RaiseVideoLoss(2);  // nobody watches channel 2
  });
  int missed = 0;
  for (int i = 0; i < 200; ++i) {
    DeviceClient client(camera);
    ASSERT_EQ(client.Login({1, 1, wire::RandomNonce(), "qelwo"}, "qelwo"), wire::LoginStatus::kOk);
    // Raised directly after the login result was read, with no pause, since the moment between the
    // answer and the session being known is what is tested. The input number goes round from 1 to
    // 4.
    camera.RaiseAlarmInput(1, i % 4 + 1);
    bool seen = false;
    for (int frames = 0; frames < 30 && !seen; ++frames) {  // 3 s of pictures
      const auto frame = client.Next();
      if (!frame) break;
      if (frame->first != wire::MessageType::kEvent) continue;
      const auto event = wire::DecodeEvent(frame->second);
      seen = event && event->code == wire::kEventAlarmInput && event->value == i % 4 + 1;
    }
    // Misses are counted and checked after the loop, so a failure tells how many of the 200 logins
    // were affected and not just that one was.
    missed += seen ? 0 : 1;
  }
  done = true;
  // The thread uses the camera and `done`, so it has to be finished before either goes out of
  // scope.
  busy.join();
  EXPECT_EQ(missed, 0);
}

TEST(CamsimDeviceTest, ThePulseRaisesMotionAndAlarmInputOnEveryChannel) {
  std::vector<std::unique_ptr<Camera>> cameras;
  cameras.push_back(std::make_unique<Camera>(QuickCamera(2)));
  ASSERT_TRUE(cameras[0]->Start());
  DeviceClient client(*cameras[0]);
  // Logs in on channel 2, so a pulse that reached only the first channel would leave the set
  // empty.
  ASSERT_EQ(client.Login({2, 1, wire::RandomNonce(), "qelwo"}, "qelwo"), wire::LoginStatus::kOk);
  EventPulse pulse(cameras, 1, 1);
  pulse.Start();
  std::set<std::uint16_t> seen;
  for (int i = 0; i < 200 && seen.size() < 3; ++i) {
    const auto frame = client.Next();
    ASSERT_TRUE(frame);
    if (frame->first != wire::MessageType::kEvent) continue;
    const auto event = wire::DecodeEvent(frame->second);
    ASSERT_TRUE(event);
    if (event->channel == 2) seen.insert(event->code);
  }
  pulse.Stop();
  // Compares the whole set, so a missing code fails and so does a different one seen on this
  // channel. Repeats do not matter, and the loop stops as soon as three different codes are in.
  EXPECT_EQ(seen, (std::set<std::uint16_t>{wire::kEventMotionStart, wire::kEventMotionEnd, wire::kEventAlarmInput}));
}

// ---- pictures ----

TEST(CamsimPictureTest, ChannelsLookDifferentAndPicturesEncodeToTheirSize) {
  std::uint8_t u1, v1, u2, v2;
  ChannelColour(1, &u1, &v1);
  ChannelColour(2, &u2, &v2);
  // One differing component is enough for two colours to be told apart, hence the or.
  EXPECT_TRUE(u1 != u2 || v1 != v2);

  YuvPicture picture = MakePicture(640, 360);
  PictureText text{"Gate", 1, false, 1765783598123, 42, 10, {}};
  RenderTestPicture(text, picture);
  // A copy, because the next call draws into the same picture. The frame number is the only thing
  // changed in between, so any difference comes from it.
  const std::vector<std::uint8_t> first = picture.y;
  text.frameNumber = 47;  // the bar moved
  RenderTestPicture(text, picture);
  EXPECT_NE(first, picture.y);

  // A camera's own background: flat, the same colour in every channel.
  text.background = 0x3050D0;
  std::uint8_t y, u, v;
  RgbToYuv(0x3050D0, &y, &u, &v);
  for (int channel : {1, 2}) {
    text.channel = channel;
    RenderTestPicture(text, picture);
    // Covers the whole plane, bar and texts included: with a flat background they may change
    // brightness only, not colour.
    EXPECT_TRUE(std::all_of(picture.u.begin(), picture.u.end(), [&](std::uint8_t c) { return c == u; }));
    EXPECT_TRUE(std::all_of(picture.v.begin(), picture.v.end(), [&](std::uint8_t c) { return c == v; }));
    // Row 200, column 600 of a picture 640 wide. Brightness is checked at this one point, as the
    // bar and the texts do change it elsewhere.
    EXPECT_EQ(picture.y[static_cast<std::size_t>(200 * 640 + 600)], y);  // clear of the bar and the texts
  }
  text.background.reset();

  platform::media::JpegEncoder encoder(640, 360, 6);
  const auto jpeg = encoder.Encode(picture);
  ASSERT_GT(jpeg.size(), 4u);
  // FF D8 is the marker that opens a JPEG stream. The decoder below then has to accept the data
  // and find the same size in it.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  // av_new_packet allocates the padding that libavcodec's decoders may read past the end of the
  // data. The encoder's own vector does not promise that, so the bytes are copied over.
  av_new_packet(packet, static_cast<int>(jpeg.size()));
  std::memcpy(packet->data, jpeg.data(), jpeg.size());
  AVFrame* frame = av_frame_alloc();
  EXPECT_EQ(avcodec_send_packet(context, packet), 0);
  EXPECT_EQ(avcodec_receive_frame(context, frame), 0);
  EXPECT_EQ(frame->width, 640);
  EXPECT_EQ(frame->height, 360);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
}

// ---- command line ----

TEST(CamsimCommandLineTest, OptionsAndAddresses) {
  std::string error;
  bool help = false;
  // One option and its value a row.
  // clang-format off
  const auto options = ParseCameraSetOptions({
      "--count", "16",
      "--first", "127.0.0.10",
      "--channels", "4",
      "--fps", "5",
      "--user", "admin:a:b",
      "--no-audio",
      "--discovery-address", "0.0.0.0",
      "--motion-every", "30",
      "--alarm-input-every", "45",
      "--send-fps", "50",
      "--clock-speed", "300",
      "--clock-jitter", "10000"},
      &error, &help);
  // clang-format on
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->count, 16);
  EXPECT_EQ(options->camera.channels, 4);
  EXPECT_EQ(options->camera.frameRate, 5);
  ASSERT_EQ(options->camera.accounts.size(), 1u);
  // The user ends at the first colon and the rest is the password, so a password may contain
  // colons itself.
  EXPECT_EQ(options->camera.accounts[0].password, "a:b");
  EXPECT_FALSE(options->camera.audio);
  EXPECT_EQ(options->camera.devicePort, 8000);
  EXPECT_EQ(options->camera.discoveryAddress, "0.0.0.0");
  EXPECT_EQ(options->motionEverySeconds, 30);
  EXPECT_EQ(options->alarmInputEverySeconds, 45);
  EXPECT_EQ(options->camera.sendRate, 50);
  EXPECT_EQ(options->camera.clockSpeedPercent, 300);
  EXPECT_EQ(options->camera.clockJitterMs, 10000);
  const auto network = ParseCameraSetOptions(
      {"--burst", "10", "--stall-ms", "600", "--stall-every", "7", "--random-delay-ms", "300"}, &error, &help);
  ASSERT_TRUE(network) << error;
  EXPECT_EQ(network->camera.burstPictures, 10);
  EXPECT_EQ(network->camera.stallMs, 600);
  EXPECT_EQ(network->camera.stallEverySeconds, 7);
  EXPECT_EQ(network->camera.randomDelayMs, 300);
  EXPECT_EQ(ParseCameraSetOptions({}, &error, &help)->camera.stallEverySeconds, 5);

  const std::vector<std::vector<std::string>> bad = {
      {"--count", "0"},
      {"--count", "x"},
      {"--fps"},
      {"--first", "127.0.0"},
      {"--user", "nopassword"},
      {"--bogus", "1"},
      {"--main", "12x12"},
      {"--count", "3", "--first", "255.255.255.254"},
      {"--discovery-address", "any"},
      {"--motion-every", "0"},
      {"--alarm-input-every", "x"},
      {"--send-fps", "0"},
      {"--clock-speed", "0"},
      {"--clock-jitter", "-1"},
  };
  for (const auto& args : bad) EXPECT_FALSE(ParseCameraSetOptions(args, &error, &help)) << args[0];
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--burst", "1"}, {"--stall-ms", "0"}, {"--stall-every", "0"}, {"--random-delay-ms", "10001"}}) {
    // Each value lies just outside what its option takes. A stall of 0 is how the config says that
    // there is none, but as an option it is refused: leaving the option out does that.
    EXPECT_FALSE(ParseCameraSetOptions(args, &error, &help)) << args[0];
  }

  // Counting carries into the next part of the address, and the last of these shows that it does
  // not wrap round to 0.0.0.0.
  EXPECT_EQ(NthAddress("127.0.0.255", 1), "127.0.1.0");
  EXPECT_EQ(NthAddress("127.0.0.1", 15), "127.0.0.16");
  EXPECT_FALSE(NthAddress("255.255.255.255", 1));
}

// What a bad command line is told, and that help ends the walk where it
// stands: a fault before it wins, anything after it is not looked at.
TEST(CamsimCommandLineTest, FaultsNameTheOptionAndHelpEndsTheWalk) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // nullptr: parsed, with help asked for
  };
  // An option that ends the line cannot be told from an unknown one, so the first message names
  // both possibilities, while an unknown option with a value after it gets the plainer one.
  const Case cases[] = {
      {{"--fps"}, "missing value or unknown option: --fps"},
      {{"--bogus", "1"}, "unknown option: --bogus"},
      {{"--no-audio", "--count", "x", "--help"}, "bad --count: x"},
      {{"--no-audio", "--help", "--bogus"}, nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    bool help = false;
    const auto options = ParseCameraSetOptions(c.args, &error, &help);
    if (c.error == nullptr) {
      ASSERT_TRUE(options) << c.args[0];
      EXPECT_TRUE(help);
      // What stood before --help still took effect, although the walk stopped there.
      EXPECT_FALSE(options->camera.audio);
    } else {
      EXPECT_FALSE(options) << c.args[0];
      EXPECT_EQ(error, c.error);
      EXPECT_FALSE(help);
    }
  }
}

TEST(CamsimCommandLineTest, ACameraSetStartsOnConsecutiveAddressesAndSaysWhere) {
  CameraSetOptions options;
  options.count = 3;
  options.firstAddress = "127.0.0.21";
  options.camera = QuickCamera();
  options.camera.devicePort = 0;
  options.camera.httpPort = 0;
  std::string error;
  const auto cameras = StartCameraSet(options, &error);
  ASSERT_EQ(cameras.size(), 3u) << error;
  // The first address plus two. Names are numbered from 1, so the third camera is camsim-03, and
  // the "Gate" from the config is replaced.
  EXPECT_EQ(cameras[2]->Config().address, "127.0.0.23");
  EXPECT_EQ(cameras[2]->Config().name, "camsim-03");
  const std::string line = DescribeCamera(*cameras[0]);
  EXPECT_NE(line.find("device 127.0.0.21:" + std::to_string(cameras[0]->DevicePort())), std::string::npos) << line;
  EXPECT_NE(line.find("channels 1"), std::string::npos);

  // A port taken on the same address: the whole set fails, and says which.
  CameraSetOptions clash = options;
  clash.count = 1;
  clash.camera.devicePort = cameras[0]->DevicePort();
  EXPECT_TRUE(StartCameraSet(clash, &error).empty());
  EXPECT_NE(error.find("camsim-01"), std::string::npos);
}

}  // namespace
}  // namespace camsim
