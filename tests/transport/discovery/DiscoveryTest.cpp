// LAN discovery in two network namespaces of the test's own, joined by a
// veth pair (192.168.1.20 and 192.168.1.30): the broadcast transport's
// search answers, announcements, targets and sends at the system's ports,
// and the multicast transport's group; floods of datagrams nobody asked for
// at both receivers leave a few lines per sender. Needs root; skips with the
// reason otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "outside/tamsel/LogLimiter.h"
#include "transport/discovery/ZyBroadcast.h"
#include "transport/discovery/ZyMulticast.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/DatagramFlood.h"
#include "tests/transport/UdpTestSupport.h"

using namespace transport_test;

namespace {

// Runs real transports against hand-driven sockets across the link between the two namespaces. A
// socket belongs to the namespace in which it was created, so the tests create transports and
// sockets inside In() and afterwards use them from the test's own thread. Messages come up
// asynchronously into a recorder, which the tests poll with WaitFor; that something does not
// arrive is shown by a bounded wait. Recorders are declared before the transports that hold their
// address, so they are destroyed after them.
constexpr uint32_t kOwnId = 100;
// SetUp adds "/24" to both addresses, which puts them in one network with the directed broadcast
// 192.168.1.255.
constexpr char kNearAddress[] = "192.168.1.20";
constexpr char kFarAddress[] = "192.168.1.30";

// A plain UDP socket bound to any address and a port in the namespace where
// it was made.
class PlainSocket {
 public:
  // Port 0 lets the system pick a free port, which Port() then reports. A failed bind is only
  // remembered, so a test that depends on the port has to check Bound().
  explicit PlainSocket(uint16_t port, bool reuse = true) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Linux lets two UDP sockets share a port only if both set this option. A socket made with
    // reuse off therefore holds its port alone, whatever the other side sets.
    if (reuse) ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  PlainSocket(const char* address, uint16_t port) {
    test_support::BoundSocket bound = test_support::BindLoopback(port, address);
    // Validity has to be read before Release, which hands the descriptor over to this object; the
    // destructor closes it.
    m_bound = bound.fd.valid();
    m_fd = bound.fd.Release();
  }
  ~PlainSocket() { ::close(m_fd); }
  bool Bound() const { return m_bound; }
  int Fd() const { return m_fd; }
  uint16_t Port() const {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
  }
  void SendTo(const char* address, uint16_t port, const std::vector<char>& bytes) {
    const sockaddr_in a = test_support::LoopbackAddress(port, address);
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  // Gives nothing on a timeout or an error. A datagram without bytes is still an arrival and comes
  // back as an empty vector.
  std::optional<std::vector<char>> Receive(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    // Larger than any UDP payload over IPv4, so no datagram is cut and the sizes the tests compare
    // are the real ones.
    std::vector<char> buffer(65536);
    const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  int m_fd = -1;
  bool m_bound = false;
};

class BroadcastRecorder : public ZyBroadcastMsg, public Recorder {
 public:
  void OnBDReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override {
    Received r;
    r.level = level;
    r.head = head;
    // The bytes are copied so that the record does not depend on the caller's buffer. They start
    // at the message head, without the four prefix bytes.
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
};

class MulticastRecorder : public ZyMulticastMsg, public Recorder {
 public:
  void OnMULReceiveDataBuf(uint16_t level, _RTSHead& head, char* data, int length) override {
    Received r;
    r.level = level;
    r.head = head;
    r.data.assign(data, data + length);
    Add(std::move(r));
  }
};

// Takes a whole datagram as read from a socket, so the text starts after 4 prefix, 9 head and 2
// code bytes. TextOf, used on recorded messages, counts from the head instead and needs 11 for the
// same text.
ZyCmdPacket TextOfCommand(const std::vector<char>& datagram) {
  if (datagram.size() <= 15) return {};
  return ZyCmdPacket(datagram.data() + 15, datagram.size() - 15);
}

// GoogleTest makes a new fixture for each test, so every test gets namespaces of its own and the
// fixed ports cannot collide between tests. The fixture outlives the locals of the test body, so
// sockets and transports are gone before the namespaces are.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test_support::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(namespaces.Add("near", &error)) << error;
    ASSERT_TRUE(namespaces.Add("far", &error)) << error;
    ASSERT_TRUE(namespaces.Link("near", std::string(kNearAddress) + "/24", "far", std::string(kFarAddress) + "/24",
                                &error))
        << error;
    for (const char* role : {"near", "far"}) {
      ASSERT_TRUE(namespaces.IpIn(role, {"link", "set", "lo", "up"}, &error)) << error;
      const std::string device = namespaces.LinkEnd(0, std::string(role) == "near");
      // Limited broadcasts and multicast leave by the veth.
      ASSERT_TRUE(namespaces.IpIn(role, {"route", "add", "default", "dev", device}, &error)) << error;
      ASSERT_TRUE(namespaces.IpIn(role, {"route", "add", "224.0.0.0/4", "dev", device}, &error)) << error;
    }
  }
  // Runs `work` in a namespace (sockets made there stay there).
  void In(const char* role, const std::function<void()>& work) {
    // A failed assertion here leaves only In(), not the calling test, so callers must check what
    // the work was meant to produce before using it.
    std::string error;
    ASSERT_TRUE(namespaces.RunInside(role, work, &error)) << error;
  }
  // Returns null if Run fails. The transport is both built and started inside the namespace, so
  // its sockets open there whichever of the two steps creates them.
  std::unique_ptr<ZyBroadcast> StartBroadcast(BroadcastRecorder& up) {
    std::unique_ptr<ZyBroadcast> bd;
    In("near", [&] {
      bd = std::make_unique<ZyBroadcast>(&up, kOwnId, 1);
      _ZYHOSTInfo any;
      if (!bd->Run(any)) bd.reset();
    });
    return bd;
  }

  test_support::TestNamespaces namespaces;
};

TEST_F(Discovery, ASearchIsAnsweredAtBothPortsAndLocallyAndPassedUpAsFound) {
  BroadcastRecorder up;
  auto bd = StartBroadcast(up);
  ASSERT_TRUE(bd);
  std::unique_ptr<PlainSocket> local, announce, broadcast, searcher;
  // This one sits on the transport's own side and hears the answer sent locally; the two sockets
  // in the far namespace hear the ones that cross the link.
  In("near", [&] { local = std::make_unique<PlainSocket>("127.0.0.1", 2627); });
  In("far", [&] {
    announce = std::make_unique<PlainSocket>(2627);
    broadcast = std::make_unique<PlainSocket>(2726);
    searcher = std::make_unique<PlainSocket>(0);
  });
  ASSERT_TRUE(local->Bound() && announce->Bound() && broadcast->Bound());
  ZyCmdPacket search;
  search.SetParam("MainCmd", 24);
  search.SetParam("ZYID", 200);
  // The search has MainCmd 24 and names node 200. Each listener must get an answer with MainCmd 25
  // and the transport's own id, while its owner gets MainCmd 26 with the searcher as DSTZYID.
  searcher->SendTo(kNearAddress, 2726, BuildCommandMessage(RTS_IBCMD, 101, 0, 200, search.PacketToString()));
  for (PlainSocket* at : {announce.get(), broadcast.get(), local.get()}) {
    std::optional<std::vector<char>> answer = at->Receive(3000);
    ASSERT_TRUE(answer);
    ASSERT_GE(answer->size(), 15u);
    // Byte 4 is the first of the head, after the prefix: class 2 in the high half and version 2 in
    // the low half.
    EXPECT_EQ(static_cast<uint8_t>((*answer)[4]), 0x22);
    const ZyCmdPacket text = TextOfCommand(*answer);
    EXPECT_EQ(text.GetParam("MainCmd").GetInt(), 25);
    EXPECT_EQ(text.GetParam("ZYID").GetUInt(), kOwnId);
  }
  ASSERT_TRUE(WaitFor([&] { return up.OfClass(RTS_IBCMD).size() == 1; }));
  const ZyCmdPacket found = TextOf(up.OfClass(RTS_IBCMD)[0], 11);
  EXPECT_EQ(found.GetParam("MainCmd").GetInt(), 26);
  EXPECT_EQ(found.GetParam("DSTZYID").GetUInt(), 200u);
  EXPECT_EQ(found.GetParam("ZYID").GetUInt(), kOwnId);

  // One's own search and a command without text are ignored.
  ZyCmdPacket own = search;
  own.SetParam("ZYID", kOwnId);
  searcher->SendTo(kNearAddress, 2726, BuildCommandMessage(RTS_IBCMD, 101, 0, kOwnId, own.PacketToString()));
  searcher->SendTo(kNearAddress, 2726, BuildCommandMessage(RTS_IBCMD, 101, 0, 200, ""));
  // The loop above has already taken the one answer to the valid search from this socket, so
  // anything arriving now would be an answer to one of the two ignored datagrams.
  EXPECT_FALSE(announce->Receive(300));
  EXPECT_EQ(up.OfClass(RTS_IBCMD).size(), 1u);
}

TEST_F(Discovery, AnAnnouncementGoesUpWithTheSendersAddressEvenWhenItCarriedOne) {
  BroadcastRecorder up;
  auto bd = StartBroadcast(up);
  ASSERT_TRUE(bd);
  std::unique_ptr<PlainSocket> sender;
  In("far", [&] { sender = std::make_unique<PlainSocket>(0); });
  ZyCmdPacket announcement;
  announcement.SetParam("Ip", "1.2.3.4");
  announcement.SetParam("Prot", 40000);
  announcement.SetParam("MacIP", "mac+1");
  std::string text = announcement.PacketToString();
  // The terminating zero is part of the payload and counts in its length.
  text.push_back('\0');
  sender->SendTo(kNearAddress, 2726, BuildControlMessage(RTS_SRVCMD, 0, 0, text.data(), text.size()));
  // Other classes go up unchanged; 14 is ignored.
  sender->SendTo(kNearAddress, 2726, BuildControlMessage(RTS_NATREPLY, 0, 0, "x", 1));
  sender->SendTo(kNearAddress, 2726, BuildControlMessage(RTS_DATA, 0, 0, "yz", 2));
  // Three messages are sent but only two may come up. The ignored one goes out before the data
  // message, so the arrival of the latter leaves it no excuse of being merely late.
  ASSERT_TRUE(WaitFor([&] { return up.MessageCount() == 2; }));
  const Received r = up.OfClass(RTS_SRVCMD).at(0);
  // This class carries no command code, so the text follows the nine head bytes directly, unlike
  // the offset 11 used for the search.
  const ZyCmdPacket got = TextOf(r, 9);
  EXPECT_EQ(got.GetParam("Ip").GetString(), kFarAddress);
  EXPECT_EQ(got.GetParam("MacIP").GetString(), "mac+1");
  EXPECT_EQ(got.GetParam("Prot").GetUShort(), 40000);
  EXPECT_EQ(up.OfClass(RTS_DATA).at(0).data.size(), 11u);
  EXPECT_TRUE(up.OfClass(RTS_NATREPLY).empty());
}

TEST_F(Discovery, DirectedTargetsComeFromAddressAndMaskAndSendsGoToBothPortsOfEach) {
  BroadcastRecorder up;
  auto bd = StartBroadcast(up);
  ASSERT_TRUE(bd);
  // The limited broadcast alone first: 100 bytes become two datagrams of 113.
  std::unique_ptr<PlainSocket> announce, broadcast;
  In("far", [&] {
    announce = std::make_unique<PlainSocket>(2627);
    broadcast = std::make_unique<PlainSocket>(2726);
  });
  std::vector<char> data(100, 'd');
  _RTSHead head = MakeControlHead(RTS_SRVCMD, 0, 0, data.size());
  // The result is the payload length, 100, although two datagrams go out and each is 13 bytes
  // longer than that.
  EXPECT_EQ(bd->SendNetData(0, 0, head, data.data(), 100, false), 100);
  for (PlainSocket* at : {announce.get(), broadcast.get()}) {
    std::optional<std::vector<char>> got = at->Receive(3000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 113u);
  }
  struct Case {
    const char* ip;
    const char* mask;
  };
  // An entry needs both address and mask, so the two with an empty string add no target. The
  // option answers 0 in every case, so only GetTargets shows what was taken.
  for (const Case& c : {Case{"192.168.1.20", "255.255.255.0"}, Case{"10.1.0.7", ""}, Case{"", "255.0.0.0"},
                        Case{"10.1.0.7", "255.255.0.0"}, Case{"172.16.5.5", "255.255.255.252"},
                        Case{"192.168.9.9", "255.255.255.0"}}) {
    ZyCmdPacket args;
    args.SetParam("Ip", c.ip);
    args.SetParam("netmask", c.mask);
    args.SetParam("GetWay", "192.168.1.1");
    EXPECT_EQ(bd->SetNetBaseOption(NETOPT_BROADCAST_NET, args), 0);
  }
  const std::vector<std::string> expected = {"255.255.255.255", "192.168.1.255", "10.1.255.255", "172.16.5.7"};
  EXPECT_EQ(bd->GetTargets(), expected);
  ZyCmdPacket other;
  EXPECT_EQ(bd->SetNetBaseOption(NETOPT_BIND_PORT, other), 0);
  // Both the limited and the directed broadcast of the veth's network reach
  // the far side.
  EXPECT_EQ(bd->SendNetData(0, 0, head, data.data(), 100, false), 100);
  // Only port 2627 is counted, and its earlier datagram was read above, so the count starts from
  // an empty queue. The targets in 10.1 and 172.16 are not addresses of the far side and add
  // nothing; the loop ends after half a second of silence.
  int arrived = 0;
  while (announce->Receive(500)) ++arrived;
  EXPECT_EQ(arrived, 2);
}

TEST_F(Discovery, ATakenPortFailsRun) {
  std::unique_ptr<PlainSocket> taker;
  // Starts true so that the final check can pass only if Run was really called and failed.
  bool ran = true;
  In("near", [&] {
    // Bound without address reuse, so the transport cannot share the port even if its own socket
    // allows sharing.
    taker = std::make_unique<PlainSocket>(2726, false);
    BroadcastRecorder up;
    ZyBroadcast bd(&up, kOwnId, 1);
    _ZYHOSTInfo any;
    ran = bd.Run(any);
  });
  ASSERT_TRUE(taker->Bound());
  EXPECT_FALSE(ran);
}

TEST_F(Discovery, MulticastJoinsTheGroupAndPassesCommandsUpWithTheSender) {
  MulticastRecorder nearUp, farUp;
  std::unique_ptr<ZyMulticast> nearCast, farCast;
  _ZYHOSTInfo group;
  group.SetHost("239.1.2.3");
  group.port = 5454;
  bool nearRan = false, farRan = false;
  In("near", [&] {
    nearCast = std::make_unique<ZyMulticast>(&nearUp, 1, 1, 0);
    nearRan = nearCast->Run(group);
  });
  In("far", [&] {
    farCast = std::make_unique<ZyMulticast>(&farUp, 2, 2, 0);
    farRan = farCast->Run(group);
  });
  // Both must have joined before the first send: a group datagram reaches only members present at
  // that moment, and the notice is sent just once.
  ASSERT_TRUE(nearRan && farRan);
  EXPECT_FALSE(farCast->Run(group));  // once
  ZyCmdPacket notice;
  notice.SetParam("Ip", "9.9.9.9");
  notice.SetParam("Who", "near");
  nearCast->NotifyCmdPacket(notice);
  ASSERT_TRUE(WaitFor([&] { return farUp.OfClass(RTS_IBCMD).size() == 1; }, 3000));
  // A notice has its text straight after the head, offset 9, although its class is the one that
  // carries a code in the broadcast test.
  const ZyCmdPacket got = TextOf(farUp.OfClass(RTS_IBCMD)[0], 9);
  EXPECT_EQ(got.GetParam("Ip").GetString(), kNearAddress);
  EXPECT_EQ(got.GetParam("Who").GetString(), "near");
  std::vector<char> data(20, 'm');
  _RTSHead head = MakeControlHead(RTS_SRVCMD, 0, 0, data.size());
  // The multicast transport answers 0 for a send that succeeds, where the broadcast transport
  // answers the payload length. The 20 bytes arrive as 9 + 20 = 29.
  EXPECT_EQ(nearCast->SendNetData(0, 0, head, data.data(), 20, false), 0);
  ASSERT_TRUE(WaitFor([&] { return farUp.OfClass(RTS_SRVCMD).size() == 1; }, 3000));
  EXPECT_EQ(farUp.OfClass(RTS_SRVCMD)[0].data.size(), 29u);
  // Loopback is off: the sender hears nothing of its own.
  EXPECT_EQ(nearUp.MessageCount(), 0u);
}

// The last settle mark that came up: a class-5 message whose payload is
// "settled N", sent after a burst of a flood.
class SettleMarks : public ZyBroadcastMsg, public ZyMulticastMsg {
 public:
  void OnBDReceiveDataBuf(uint16_t, _RTSHead& head, char* data, int length) override { Saw(head, data, length); }
  void OnMULReceiveDataBuf(uint16_t, _RTSHead& head, char* data, int length) override { Saw(head, data, length); }
  // Sends marks from `fd` to `to` until one comes up.
  bool Settled(int fd, const sockaddr_in& to) {
    // A mark can be lost like any other datagram, for instance when the flood has filled the
    // receive buffer, so a new one is sent after each three seconds without success, up to 20
    // times.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int mark = ++m_sent;
      const std::string text = "settled " + std::to_string(mark);
      const std::vector<char> bytes = BuildControlMessage(RTS_DATA, 0, 0, text.data(), text.size());
      ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      // The numbers only grow, so a late mark from an earlier burst is smaller than the one
      // awaited and cannot end the wait too soon.
      if (WaitFor([&] { return m_last.load() >= mark; }, 3000)) return true;
    }
    return false;
  }

 private:
  void Saw(const _RTSHead& head, const char* data, int length) {
    constexpr std::string_view kMark = "settled ";
    // Flood datagrams can come up here too, so class, length and text are all checked. The length
    // must exceed 9 + 8 = 17, which leaves at least one character for the number.
    if (head.GetClass() != RTS_DATA || length <= static_cast<int>(_RTSHead::kSize + kMark.size())) return;
    const std::string_view payload(data + _RTSHead::kSize, static_cast<std::size_t>(length) - _RTSHead::kSize);
    if (payload.substr(0, kMark.size()) != kMark) return;
    // The payload has no terminator, so the digits are copied into a string before atoi reads
    // them.
    m_last = std::atoi(std::string(payload.substr(kMark.size())).c_str());
  }

  // Written from the upcalls and read by the waiting test, hence atomic; m_sent is touched only by
  // the caller of Settled.
  std::atomic<int> m_last{0};
  int m_sent = 0;
};

// Every shape of datagram nobody asked for, from a sender of its own each in
// the far namespace, at the broadcast port and at the multicast group: at the
// information level each sender leaves a few lines an interval, each naming
// it, and no line names nobody.
TEST_F(Discovery, UnsolicitedDatagramsOfEveryShapeLeaveAFewLinesPerSender) {
  constexpr int kFlood = 20000;
  test_support::CapturedLog log(LOG_INFO);
  SettleMarks marks;
  std::unique_ptr<ZyBroadcast> bd;
  std::unique_ptr<ZyMulticast> cast;
  _ZYHOSTInfo group;
  group.SetHost("239.1.2.3");
  group.port = 5454;
  bool ran = false;
  In("near", [&] {
    _ZYHOSTInfo any;
    bd = std::make_unique<ZyBroadcast>(&marks, kOwnId, 1);
    ran = bd->Run(any);
    cast = std::make_unique<ZyMulticast>(&marks, kOwnId, 1, 0);
    ran = ran && cast->Run(group);
  });
  ASSERT_TRUE(ran);
  struct Target {
    const char* name;
    const char* address;
    uint16_t port;
  };
  for (const Target& target :
       {Target{"broadcast port", kNearAddress, 2726}, Target{"multicast group", "239.1.2.3", 5454}}) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    ::inet_pton(AF_INET, target.address, &to.sin_addr);
    // Lines logged while starting, or during the previous target's floods, lie below this index
    // and are left out of the counts.
    const std::size_t before = log.Count();
    std::vector<std::unique_ptr<PlainSocket>> senders;  // held to the end: a port used again would mix two senders up
    std::vector<std::pair<const char*, FloodResult>> floods;
    for (const FloodShape& shape : kFloodShapes) {
      In("far", [&] { senders.push_back(std::make_unique<PlainSocket>(0)); });
      ASSERT_TRUE(senders.back()->Bound());
      // The callback sends settle marks from the flooding socket itself. Once a mark has come up,
      // the receiver has worked through what it got before it, so the log can be judged.
      const FloodResult result = FloodFrom(shape, kFlood, senders.back()->Fd(), senders.back()->Port(), to, 0,
                                           [&marks](int fd, const sockaddr_in& at) { return marks.Settled(fd, at); });
      ASSERT_NE(result.port, 0) << target.name << ": " << shape.name << ": the flood was not read";
      floods.emplace_back(shape.name, result);
    }
    const std::vector<std::string> lines = log.Lines();
    for (const auto& [name, result] : floods) {
      int count = 0;
      std::string sample;
      for (std::size_t i = before; i < lines.size(); ++i) {
        if (!NamesPort(lines[i], result.port, kFarAddress)) continue;
        if (count++ == 0) sample = lines[i];
      }
      // The interval that has begun counts as a whole one: a flood lasting two and a half
      // intervals gives 1 + 2 = 3 and may leave up to 9 lines.
      const int intervals = 1 + static_cast<int>(result.seconds * 1000 / ZyLogLimiter::kDefaultIntervalMs);
      EXPECT_LE(count, 3 * intervals) << target.name << ": " << name << " left " << count
                                      << " lines, for example: " << sample;
    }
    std::size_t others = 0;
    for (std::size_t i = before; i < lines.size(); ++i) {
      bool named = false;
      for (const auto& [name, result] : floods) named = named || NamesPort(lines[i], result.port, kFarAddress);
      // Each line that matches none of the senders is counted, but only the first three are
      // reported, which is enough to fail the test without flooding its output.
      if (!named && ++others <= 3) ADD_FAILURE() << target.name << ": a line that names no sender: " << lines[i];
    }
    std::printf("%s: %zu lines in all\n", target.name, lines.size() - before);
  }
}

}  // namespace
