// LAN discovery on loopback: the search goes to a scripted responder on
// 127.0.0.1 instead of the multicast group and the broadcast address.
#include "client/devices/net/LanSearch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/devices/net/PingHost.h"
#include "platform/sys/Log.h"
#include "tests/client/devices/net/LanSearchListener.h"
#include "tests/client/devices/net/LanSearchResponder.h"
#include "tests/support/LeakCheck.h"

namespace {

using namespace std::chrono_literals;
using devices_testing::Bytes;
using devices_testing::CameraReply;
using devices_testing::Encoded;
using devices_testing::Received;
using devices_testing::Responder;

// With one destination each socket sends one datagram per search, which the tests below rely on
// when they compare datagrams with sockets or replies. `silenceMs` is how long the search waits
// without a reply before it posts its end, so a test that pumps until the end takes at least that
// long.
LanSearchSettings LoopbackSettings(std::uint16_t port, int silenceMs = 500) {
  LanSearchSettings settings;
  settings.destinations = {"127.0.0.1"};
  settings.port = port;
  settings.silenceMs = silenceMs;
  return settings;
}

TEST(LanSearchReplyTest, AcceptsCameraRepliesOnly) {
  // Every case below starts from a fresh encoding of this reply and changes one thing, so a
  // refusal can only come from that change. The offsets follow the encoded layout: the type is
  // byte 12, the kind starts at 13, the address at 60 and the name at 90.
  const LanSearchReply good = CameraReply("camera", "192.168.1.64", 80, 554, 4);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"a camera reply", [](Bytes&) {}, true},
      {"another character after the magic's letters", [](Bytes& b) { b[11] = 'x'; }, false},
      {"an echo of a request (type 2)", [](Bytes& b) { b[12] = 2; }, false},
      {"an address part above 255", [](Bytes& b) { std::memcpy(&b[60], "192.168.1.300", 14); }, false},
      {"three parts only", [](Bytes& b) { std::memcpy(&b[60], "192.168.1\0", 10); }, false},
      {"no address", [](Bytes& b) { b[60] = 0; }, false},
      {"an address that fills its field", [](Bytes& b) { std::memset(&b[60], '1', 30); }, false},
      {"nothing after the type", [](Bytes& b) { b.resize(13); }, false},
  };
  for (const Case& c : cases) {
    Bytes bytes = Encoded(good);
    c.change(bytes);
    EXPECT_EQ(ReadLanSearchReply(bytes).has_value(), c.accepted) << c.what;
  }
  // Empty input has no byte to compare, so the length has to be checked before the magic and the
  // type.
  EXPECT_FALSE(ReadLanSearchReply({}));
}

TEST(LanSearchReplyTest, TextsEndInsideTheirFields) {
  Bytes bytes = Encoded(CameraReply("", "10.0.0.7", 80, 554, 0));
  std::memset(&bytes[13], 'K', 47);  // kind without its NUL, running into the address
  std::memset(&bytes[90], 'N', 66);  // name without its NUL, running into the ports
  const auto reply = ReadLanSearchReply(bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->DeviceKind(), std::string(46, 'K'));
  EXPECT_EQ(reply->deviceKind[46], '\0');
  EXPECT_EQ(reply->Address(), "10.0.0.7");
  EXPECT_EQ(reply->Name(), std::string(65, 'N'));
  EXPECT_EQ(reply->name[65], '\0');
  // The reply was encoded with a channel count of 0, which reads as one channel.
  EXPECT_EQ(reply->Channels(), 1);
}

TEST(LanSearchReplyTest, NamesInTheCamerasCodePageReadAsUtf8) {
  Bytes bytes = Encoded(CameraReply("", "10.0.0.7", 80, 554, 1));
  // These ten bytes, two per character, are not valid UTF-8: C3 is followed by C5, which is no
  // continuation byte. That is how the two encodings can be told apart.
  const std::string gbName = "\xc7\xb0\xc3\xc5\xc9\xe3\xcf\xf1\xbb\xfa";  // 前门摄像机 in GB18030
  std::memcpy(&bytes[90], gbName.data(), gbName.size());
  const auto reply = ReadLanSearchReply(bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Name(), "前门摄像机");

  // A UTF-8 name that the camera cut inside a character keeps what is whole.
  Bytes cutBytes = Encoded(CameraReply("", "10.0.0.7", 80, 554, 1));
  // The name ends in E5 89, the first two of the three bytes of a UTF-8 character. The same pair
  // is also a valid GB18030 character, so a reader that took every broken UTF-8 text for GB18030
  // would show a wrong character after the 60 letters.
  const std::string cutName = std::string(60, 'a') + std::string("前").substr(0, 2);
  std::memcpy(&cutBytes[90], cutName.data(), cutName.size());
  const auto cut = ReadLanSearchReply(cutBytes);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Name(), std::string(60, 'a'));
}

TEST(LanSearchReplyTest, AddressTextsHaveTheFirstPartHighest) {
  // The number splits into the bytes C0, A8, 01 and 40, which are 192, 168, 1 and 64.
  EXPECT_EQ(LanAddressText(0xC0A80140), "192.168.1.64");
  EXPECT_EQ(LanAddressText(0), "0.0.0.0");
  EXPECT_EQ(LanAddressText(0xFFFFFFFF), "255.255.255.255");
}

TEST(LanSearchTest, EverySocketSendsItsOwnAddressAndRepliesArePosted) {
  Responder responder(
      [](const Bytes&) { return std::vector<Bytes>{Encoded(CameraReply("cam-1", "127.0.0.1", 8080, 8000, 2))}; });
  devices_testing::LanSearchListener listener;
  LanSearchSettings settings = LoopbackSettings(responder.Port());
  // The unusable destination stands first, so the search has to pass over it to reach the
  // responder's address.
  settings.destinations.insert(settings.destinations.begin(), "not-an-address");
  // The capture has to start before the search is constructed, because the constructor is what
  // logs the bad destination.
  platform::sys::ScopedLogCapture log;
  CLanSearch search(settings);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("not-an-address"), std::string::npos);

  ASSERT_EQ(search.Start(listener.Handle()), 1);
  ASSERT_TRUE(listener.PumpUntilEnd());

  // The responder records a datagram before it answers it, so the request behind each reply the
  // listener holds is already in this copy.
  const auto requests = responder.ReceivedSoFar();
  ASSERT_FALSE(requests.empty());  // one per local adapter, loopback among them
  bool fromLoopback = false;
  for (const Received& r : requests) {
    ASSERT_EQ(r.bytes.size(), 256u);
    const auto request = LanSearchRequest::Decode(r.bytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, kLanSearchCommandSearch);
    // The source address the responder saw is independent of the packet's text, so the two agree
    // only if each socket names the address it sends from.
    EXPECT_EQ(LanSearchRequest::Text(request->text1), r.from);  // its own adapter's address
    fromLoopback |= r.from == "127.0.0.1";
    // Everything after the first text is zero.
    EXPECT_TRUE(std::all_of(r.bytes.begin() + 61, r.bytes.end(), [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_TRUE(fromLoopback);

  // One answer goes out per datagram, so a reply that was lost or posted twice would make the
  // counts differ.
  ASSERT_EQ(listener.replies.size(), requests.size());
  for (const auto& reply : listener.replies) {
    EXPECT_EQ(reply.Name(), "cam-1");
    EXPECT_EQ(reply.Address(), "127.0.0.1");
    EXPECT_EQ(LanSearchReply::GetBigEndian(reply.httpPort), 8080u);
    EXPECT_EQ(LanSearchReply::GetBigEndian(reply.devicePort), 8000u);
    EXPECT_EQ(reply.Channels(), 2);
  }
  EXPECT_EQ(listener.ends, 1);
}

TEST(LanSearchTest, AShortReplyCarriesNoBytesOfTheOneBefore) {
  // The long reply goes out first with values in all its fields. Had the receive buffer kept
  // anything of it, the short reply behind it would show ports 8081 and 8001 and nine channels.
  // Both replies are declared before the responder, whose thread reads them by reference until its
  // destructor joins it.
  const LanSearchReply full = CameraReply(std::string(60, 'x'), "127.0.0.9", 8081, 8001, 9);
  Bytes shortReply = Encoded(CameraReply("short", "127.0.0.10", 0, 0, 0));
  shortReply.resize(100);  // ends inside the name field: no ports, no channel count
  Responder responder([&](const Bytes&) { return std::vector<Bytes>{Encoded(full), shortReply}; });
  devices_testing::LanSearchListener listener;
  CLanSearch search(LoopbackSettings(responder.Port()));
  ASSERT_EQ(search.Start(listener.Handle()), 1);
  ASSERT_TRUE(listener.PumpUntilEnd());

  Bytes expected = shortReply;
  // A whole reply is 208 bytes, so the 108 that were cut off must read as zeros.
  expected.resize(208, 0);
  const auto shortOnes = listener.RepliesOf("short");
  ASSERT_FALSE(shortOnes.empty());
  EXPECT_EQ(listener.RepliesOf(std::string(60, 'x')).size(), shortOnes.size());
  for (const auto& reply : shortOnes) {
    EXPECT_EQ(Encoded(reply), expected);
    EXPECT_EQ(LanSearchReply::GetBigEndian(reply.httpPort), 0u);
    EXPECT_EQ(reply.Channels(), 1);
  }
}

TEST(LanSearchTest, JunkIsDroppedAndTheSearchGoesOn) {
  // The usable reply comes last of the five. It reaches the listener only if the search keeps
  // reading after a wrong type, a wrong magic, an address that is a host name and a datagram of
  // one byte.
  Responder responder([](const Bytes&) {
    Bytes echo = Encoded(CameraReply("echo", "127.0.0.1", 80, 554, 1));
    echo[12] = 2;
    Bytes badMagic = Encoded(CameraReply("bad magic", "127.0.0.1", 80, 554, 1));
    badMagic[11] = '!';
    return std::vector<Bytes>{echo, badMagic, Encoded(CameraReply("bad address", "localhost", 80, 554, 1)),
                              Bytes{'q'}, Encoded(CameraReply("good", "127.0.0.1", 80, 554, 1))};
  });
  devices_testing::LanSearchListener listener;
  CLanSearch search(LoopbackSettings(responder.Port()));
  ASSERT_EQ(search.Start(listener.Handle()), 1);
  ASSERT_TRUE(listener.PumpUntilEnd());
  ASSERT_FALSE(listener.replies.empty());
  EXPECT_EQ(listener.RepliesOf("good").size(), listener.replies.size());
}

TEST(LanSearchTest, ASilentNetworkEndsTheSearchAfterItsSilence) {
  Responder responder([](const Bytes&) { return std::vector<Bytes>{}; });
  devices_testing::LanSearchListener listener;
  // This search uses the default silence instead of the short one of the other tests; the check
  // below holds it to at least 3000 ms. The time is taken before the start, so the measured span
  // covers the whole wait.
  CLanSearch search(LoopbackSettings(responder.Port(), LanSearchSettings{}.silenceMs));
  const std::int64_t start = platform::sys::ProcessClock().TickMs();
  ASSERT_EQ(search.Start(listener.Handle()), 1);
  ASSERT_TRUE(listener.PumpUntilEnd(10s));
  EXPECT_GE(platform::sys::ProcessClock().TickMs() - start, 3000);
  EXPECT_TRUE(listener.replies.empty());
  search.Stop();
  EXPECT_FALSE(search.IsRunning());
}

TEST(LanSearchTest, StopEndsARunningSearchWithoutAnEndMessage) {
  Responder responder([](const Bytes&) { return std::vector<Bytes>{}; });
  devices_testing::LanSearchListener listener;
  // With a minute of silence the search cannot end by itself during the test, so any end must come
  // from `Stop`.
  CLanSearch search(LoopbackSettings(responder.Port(), 60'000));
  for (int round = 0; round < 3; ++round) {  // every search, not only the first
    ASSERT_EQ(search.Start(listener.Handle()), 1);
    EXPECT_TRUE(search.IsRunning());
    const std::int64_t start = platform::sys::ProcessClock().TickMs();
    search.Stop();  // right after the start
    EXPECT_FALSE(search.IsRunning());
    // Woken, not waited out: well under the minute of silence even on a
    // loaded machine.
    EXPECT_LT(platform::sys::ProcessClock().TickMs() - start, 30'000);
  }
  // The condition never holds, so this pumps for the full 200 ms and gives a late end message time
  // to arrive before the count is checked.
  listener.PumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(listener.ends, 0);
}

TEST(LanSearchTest, SetNetworkGoesOutOnTheSocketsOfASearchThatEnded) {
  Responder responder([](const Bytes&) { return std::vector<Bytes>{}; });
  devices_testing::LanSearchListener listener;
  CLanSearch search(LoopbackSettings(responder.Port(), 200));
  ASSERT_EQ(search.Start(listener.Handle()), 1);
  ASSERT_TRUE(listener.PumpUntilEnd());
  search.Stop();  // ended by itself: nothing to do
  const std::size_t searches = responder.ReceivedSoFar().size();

  const int sockets = search.SetNetwork(0xC0A80140, 0xC0A80141, 0xFFFFFF00, 0xC0A80101, 7);
  // Both calls send one datagram per socket here, so the number of sockets equals the number of
  // search requests recorded before. A smaller number would mean that the ended search had given
  // up sockets.
  EXPECT_EQ(static_cast<std::size_t>(sockets), searches);
  // The listener only serves as a bounded wait here; the assertion on the count below reports a
  // timeout.
  listener.PumpUntil([&] { return responder.ReceivedSoFar().size() == 2 * searches; }, 5s);
  const auto received = responder.ReceivedSoFar();
  ASSERT_EQ(received.size(), 2 * searches);
  // The entries before `searches` are the search requests, so the loop starts behind them.
  for (std::size_t i = searches; i < received.size(); ++i) {
    const auto request = LanSearchRequest::Decode(received[i].bytes);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, kLanSearchCommandSetNetwork);
    EXPECT_EQ(LanSearchRequest::Text(request->text1), "192.168.1.64");
    EXPECT_EQ(LanSearchRequest::Text(request->text2), "192.168.1.65");
    EXPECT_EQ(LanSearchRequest::Text(request->text3), "255.255.255.0");
    EXPECT_EQ(LanSearchRequest::Text(request->text4), "192.168.1.1");
    EXPECT_EQ(request->flag, 7);
    EXPECT_EQ(received[i].bytes[254], 0);
    EXPECT_EQ(received[i].bytes[255], 0);
  }
}

TEST(LanSearchTest, RepliesToAListenerThatIsGoneAreFreed) {
  Responder responder(
      [](const Bytes&) { return std::vector<Bytes>{Encoded(CameraReply("cam", "127.0.0.1", 80, 554, 1))}; });
  CLanSearch search(LoopbackSettings(responder.Port(), 200));
  {
    devices_testing::LanSearchListener gone;
    ASSERT_EQ(search.Start(gone.Handle()), 1);
  }
  // The replies come to a target that is gone. Another listener's pump
  // serves as a bounded wait.
  devices_testing::LanSearchListener waiting;
  EXPECT_TRUE(waiting.PumpUntil([&] { return !search.IsRunning(); }, 10s));
  // Without a recorded request no reply would have been sent, and the checks below would prove
  // nothing.
  EXPECT_FALSE(responder.ReceivedSoFar().empty());
  EXPECT_TRUE(waiting.replies.empty());
  // Their copies were freed: nothing is left that no one points at.
  if (!test_support::kCanCheckLeaks) GTEST_SKIP() << "the leak check needs the sanitizer build";
  EXPECT_FALSE(test_support::LeaksFound());
}

TEST(PingHostTest, LoopbackAnswersAndNoHostDoesNot) {
  EXPECT_EQ(PingHost(nullptr, 100), 0);
  const SocketHandle ping(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  // The raw socket is tried only when the datagram one is refused. If neither opens, the test is
  // skipped, since a result of 0 could then not be told from a host that does not answer.
  const SocketHandle raw(ping.valid() ? -1 : ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!ping.valid() && !raw.valid()) GTEST_SKIP() << "no ICMP socket: neither ping_group_range nor root allows one";
  EXPECT_EQ(PingHost("127.0.0.1", 2000), 1);
  EXPECT_EQ(PingHost("127.0.0.1", 2000), 1);  // each echo waits for its own reply
}

}  // namespace
