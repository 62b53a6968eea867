// The LAN manager with its real transports: two nodes, each in a network
// namespace of the test's own, joined by a veth pair (10.86.0.2 and
// 10.86.0.3, each with a default route through the other, so each has the
// limited and one directed broadcast target). Needs root; skips with the
// reason otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorix/NetStatus.h"
#include "quorix/RTSHead.h"
#include "routing/lan/EPLAZembrot.h"
#include "tests/support/TestNamespaces.h"
#include "tests/transport/TransportTestSupport.h"

using transport_test::WaitFor;

namespace {

constexpr char kAddressA[] = "10.86.0.2";
constexpr char kAddressB[] = "10.86.0.3";
constexpr char kDirectedBroadcast[] = "10.86.0.255";

// One host call of a manager, in the order the host heard them.
struct HostCall {
  bool status = false;
  uint16_t id = 0;
  uint16_t value = 0;  // the status, or the message class
  _RTSHead head;
  std::vector<char> data;
  std::thread::id thread;

  std::string Payload() const {
    return data.size() > _RTSHead::kSize ? std::string(data.begin() + _RTSHead::kSize, data.end()) : std::string();
  }
  ZyCmdPacket Announcement() const { return ZyCmdPacket(data.data(), data.size()); }
};

// The host of a manager: records every call. A gate, when closed, holds the
// manager thread in its next status call until it is opened.
class LanHost : public EPLAZembrotMessage {
 public:
  void OnUpdateLANPipeStatus(unsigned short id, unsigned short status) override {
    HostCall call;
    call.status = true;
    call.id = id;
    call.value = status;
    Record(std::move(call));
    std::unique_lock<std::mutex> hold(m_gateLock);
    m_held = true;
    m_gateChanged.notify_all();
    m_gateChanged.wait(hold, [this] { return m_gateOpen; });
    m_held = false;
  }
  void OnReceiveLANPipeData(unsigned short id, _RTSHead& head, char* data, unsigned short len) override {
    HostCall call;
    call.id = id;
    call.value = head.GetClass();
    call.head = head;
    call.data.assign(data, data + len);
    Record(std::move(call));
  }

  void CloseGate() {
    std::lock_guard<std::mutex> hold(m_gateLock);
    m_gateOpen = false;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> hold(m_gateLock);
    m_gateOpen = true;
    m_gateChanged.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> hold(m_gateLock);
    return m_gateChanged.wait_for(hold, std::chrono::seconds(5), [this] { return m_held; });
  }

  std::vector<HostCall> Calls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_calls;
  }
  std::vector<HostCall> OfClass(uint8_t msgClass) {
    std::vector<HostCall> out;
    for (HostCall& c : Calls()) {
      if (!c.status && c.value == msgClass) out.push_back(c);
    }
    return out;
  }
  std::vector<std::pair<uint16_t, uint16_t>> Statuses() {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const HostCall& c : Calls()) {
      if (c.status) out.emplace_back(c.id, c.value);
    }
    return out;
  }
  bool WaitClassCount(uint8_t msgClass, std::size_t n, int ms = 5000) {
    return WaitFor([&] { return OfClass(msgClass).size() >= n; }, ms);
  }
  bool WaitStatus(uint16_t id, uint16_t status, int ms = 10000) {
    return WaitFor(
        [&] {
          for (const auto& s : Statuses()) {
            if (s.first == id && s.second == status) return true;
          }
          return false;
        },
        ms);
  }

 private:
  void Record(HostCall call) {
    call.thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(std::move(call));
  }

  std::mutex m_lock;
  std::vector<HostCall> m_calls;
  std::mutex m_gateLock;
  std::condition_variable m_gateChanged;
  bool m_gateOpen = true;
  bool m_held = false;
};

// A plain UDP socket bound to any address of its namespace; it reports the
// destination address each datagram was sent to.
class ListeningSocket {
 public:
  explicit ListeningSocket(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~ListeningSocket() { ::close(m_fd); }
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  bool Bound() const { return m_bound; }

  struct Datagram {
    std::string to;
    std::vector<char> bytes;
  };
  std::optional<Datagram> Receive(int ms) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    Datagram d;
    d.bytes.resize(65536);
    iovec io{d.bytes.data(), d.bytes.size()};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_fd, &m, 0);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info{};
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
      d.to = text;
    }
    return d;
  }

 private:
  int m_fd = -1;
  bool m_bound = false;
};

_ZYPacketInfo Info(uint16_t type, uint16_t level, uint32_t id, uint16_t sendLevel = 0) {
  _ZYPacketInfo info;
  info.type = type;
  info.level = level;
  info.id = id;
  info.sendLevel = sendLevel;
  return info;
}

// A received announcement as the broadcast transport hands it up: the head,
// then the text and its NUL.
std::vector<char> AnnouncementMessage(const std::string& text) {
  _RTSHead head;
  head.SetKind(RTS_SRVCMD, RTS_LEVEL_NORMAL, kRTSProtocolVersion);
  head.SetLength(static_cast<uint16_t>(_RTSHead::kSize + text.size() + 1));
  std::vector<char> message(_RTSHead::kSize);
  head.ToBytes(message.data());
  message.insert(message.end(), text.begin(), text.end());
  message.push_back('\0');
  return message;
}

class LanManagers : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = test_support::NamespacesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(m_spaces.Add("a", &error)) << error;
    ASSERT_TRUE(m_spaces.Add("b", &error)) << error;
    ASSERT_TRUE(m_spaces.Link("a", std::string(kAddressA) + "/24", "b", std::string(kAddressB) + "/24", &error))
        << error;
    for (const char* role : {"a", "b"}) {
      ASSERT_TRUE(m_spaces.IpIn(role, {"link", "set", "lo", "up"}, &error)) << error;
      const char* gateway = std::string(role) == "a" ? kAddressB : kAddressA;
      ASSERT_TRUE(m_spaces.IpIn(role, {"route", "add", "default", "via", gateway}, &error)) << error;
    }
  }
  void TearDown() override {
    m_a.reset();
    m_b.reset();
  }

  void In(const char* role, const std::function<void()>& work) {
    std::string error;
    ASSERT_TRUE(m_spaces.RunInside(role, work, &error)) << error;
  }
  void StartA() {
    In("a", [&] { m_a = std::make_unique<EPLAZembrot>(&m_hostA, true); });
    ASSERT_TRUE(m_a->HasBroadcastEP() && m_a->HasLanEP());
  }
  void StartB() {
    In("b", [&] { m_b = std::make_unique<EPLAZembrot>(&m_hostB, true); });
    ASSERT_TRUE(m_b->HasBroadcastEP() && m_b->HasLanEP());
  }
  // Both announce themselves; answers the id each gave the other.
  void Announce(uint16_t& bAtA, uint16_t& aAtB) {
    const std::size_t seenAtA = m_hostA.OfClass(RTS_SRVCMD).size();
    const std::size_t seenAtB = m_hostB.OfClass(RTS_SRVCMD).size();
    m_a->ReFlash("status=1\r\n", 0);
    m_b->ReFlash("status=1\r\n", 0);
    ASSERT_TRUE(m_hostA.WaitClassCount(RTS_SRVCMD, seenAtA + 1));
    ASSERT_TRUE(m_hostB.WaitClassCount(RTS_SRVCMD, seenAtB + 1));
    bAtA = m_hostA.OfClass(RTS_SRVCMD).back().id;
    aAtB = m_hostB.OfClass(RTS_SRVCMD).back().id;
  }

  test_support::TestNamespaces m_spaces;
  LanHost m_hostA;
  LanHost m_hostB;
  std::unique_ptr<EPLAZembrot> m_a;
  std::unique_ptr<EPLAZembrot> m_b;
};

// An announcement goes to both ports of every target, byte for byte as the
// wire has it; the peer that hears it adds the sender and hands it up with the
// sender's LAN id, keeps the id for the repeat, and removes the sender when it
// announces "status" 0. A node ignores its own announcements and clients'.
TEST_F(LanManagers, AnnouncementsAddAndRemovePeersWithTheirLanId) {
  std::unique_ptr<ListeningSocket> announcePort;
  In("b", [&] { announcePort = std::make_unique<ListeningSocket>(2627); });
  ASSERT_TRUE(announcePort->Bound());
  StartA();
  StartB();
  EXPECT_NE(m_a->GetOwnLANPort(), 0);
  EXPECT_NE(m_a->GetOwnMacIP(), m_b->GetOwnMacIP());

  m_a->ReFlash("status=1\r\nuserType=camera\r\n", 0);
  // Limited and directed broadcast reach b's announce port with the same bytes.
  const std::string text = "status=1\r\nuserType=camera\r\nProt=" + std::to_string(m_a->GetOwnLANPort()) +
                           "\r\nMacIP=" + m_a->GetOwnMacIP() + "\r\n";
  const uint16_t total = static_cast<uint16_t>(4 + 9 + text.size() + 1);
  std::vector<char> golden = {0, 0, static_cast<char>((total << 4) & 0xFF), static_cast<char>(total >> 4),
                              static_cast<char>(0xB2), 0, 0,
                              static_cast<char>((total - 4) & 0xFF), static_cast<char>((total - 4) >> 8),
                              0, 0, 0, 0};
  golden.insert(golden.end(), text.begin(), text.end());
  golden.push_back('\0');
  std::set<std::string> destinations;
  for (int i = 0; i < 2; ++i) {
    std::optional<ListeningSocket::Datagram> got = announcePort->Receive(3000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, golden);
    destinations.insert(got->to);
  }
  EXPECT_EQ(destinations, (std::set<std::string>{"255.255.255.255", kDirectedBroadcast}));

  // b hears both datagrams at its broadcast port: one peer, one id.
  ASSERT_TRUE(m_hostB.WaitClassCount(RTS_SRVCMD, 2));
  const std::vector<HostCall> heard = m_hostB.OfClass(RTS_SRVCMD);
  const uint16_t aAtB = heard[0].id;
  EXPECT_GE(aAtB, 11);
  EXPECT_EQ(heard[1].id, aAtB);
  const ZyCmdPacket seen = heard[0].Announcement();
  EXPECT_EQ(seen.GetParam("Ip").GetString(), kAddressA);
  EXPECT_EQ(seen.GetParam("Prot").GetUShort(), m_a->GetOwnLANPort());
  EXPECT_EQ(seen.GetParam("MacIP").GetString(), m_a->GetOwnMacIP());
  EXPECT_EQ(seen.GetParam("ZYID").GetUShort(), aAtB);
  EXPECT_EQ(heard[0].head.GetClass(), RTS_SRVCMD);

  // A client's announcement is no peer; a's own came back to it and was
  // ignored too, so a hears b's plain announcement and nothing before it.
  m_b->ReFlash("status=1\r\nuserType=zyclient\r\n", 0);
  m_b->ReFlash("status=1\r\n", 0);
  ASSERT_TRUE(m_hostA.WaitClassCount(RTS_SRVCMD, 2));
  ASSERT_FALSE(m_hostA.WaitClassCount(RTS_SRVCMD, 3, 300));
  for (const HostCall& c : m_hostA.OfClass(RTS_SRVCMD)) {
    EXPECT_EQ(c.Announcement().GetParam("MacIP").GetString(), m_b->GetOwnMacIP());
    EXPECT_EQ(c.Announcement().GetParam("userType").GetString(), "");
  }
  const uint16_t bAtA = m_hostA.OfClass(RTS_SRVCMD)[0].id;

  // An id in a text names no peer: a leave from elsewhere carrying b's id
  // leaves b in place and is not handed up.
  const std::vector<char> forged =
      AnnouncementMessage("status=0\r\nZYID=" + std::to_string(bAtA) + "\r\nIp=10.86.0.9\r\nProt=4000\r\nMacIP=x+1\r\n");
  _RTSHead forgedHead = _RTSHead::FromBytes(forged.data());
  m_a->OnReceiveData(EPLAZembrot::kBroadcastEPID, 0, forgedHead, const_cast<char*>(forged.data()),
                     static_cast<uint16_t>(forged.size()));
  ASSERT_FALSE(m_hostA.WaitClassCount(RTS_SRVCMD, 3, 300));
  EXPECT_EQ(m_a->JoinLAN(kAddressB, m_b->GetOwnLANPort()), bAtA);

  // a leaves: b removes it once and hands that up with a's former id; the
  // second datagram finds no peer and is not handed up.
  m_a->ReFlash("status=0\r\n", 0);
  ASSERT_TRUE(m_hostB.WaitClassCount(RTS_SRVCMD, 3));
  ASSERT_FALSE(m_hostB.WaitClassCount(RTS_SRVCMD, 4, 300));
  const HostCall left = m_hostB.OfClass(RTS_SRVCMD)[2];
  EXPECT_EQ(left.id, aAtB);
  EXPECT_EQ(left.Announcement().GetParam("status").GetInt(), 0);
  EXPECT_EQ(m_b->LANConRemoteHostInfo(aAtB), -1);
}

// a connects to b by the LAN id b's announcement gave it; commands (class 3)
// and pipe media and data (classes 4 and 5) then go both ways, 4 and 5 on the
// dispatch thread; a leaving b ends the link with a status at b, after the
// handshake's, in order.
TEST_F(LanManagers, ConnectByLanIdCarriesCommandsMediaAndDataBothWays) {
  StartA();
  StartB();
  uint16_t bAtA = 0;
  uint16_t aAtB = 0;
  Announce(bAtA, aAtB);
  ASSERT_NE(bAtA, 0);
  ASSERT_NE(aAtB, 0);

  EXPECT_EQ(m_a->LANConRemoteHostInfo(bAtA), 0);
  ASSERT_TRUE(m_hostA.WaitStatus(bAtA, NETSTATUS_ACCEPTED));
  ASSERT_TRUE(m_hostB.WaitStatus(aAtB, NETSTATUS_SUCCESS));
  EXPECT_EQ(m_a->LANConRemoteHostInfo(bAtA), 1);

  struct Direction {
    EPLAZembrot* from;
    uint16_t to;
    LanHost* host;
    uint16_t sender;
  };
  for (const Direction& d : {Direction{m_a.get(), bAtA, &m_hostB, aAtB}, Direction{m_b.get(), aAtB, &m_hostA, bAtA}}) {
    std::string command = "MainCmd=1\r\n";
    std::string media(3000, 'm');
    std::string data = "pipe data";
    ASSERT_GT(d.from->WritePipeData(d.to, Info(RTS_OCMD, 0, 77), command.data(), command.size(), false), -1);
    ASSERT_GT(d.from->WritePipeData(d.to, Info(RTS_MEDIA, RTS_LEVEL_IFRAME, 5, 2), media.data(), media.size(), false),
              -1);
    ASSERT_GT(d.from->WritePipeData(d.to, Info(RTS_DATA, 0, 5, 1), data.data(), data.size(), false), -1);
    ASSERT_TRUE(d.host->WaitClassCount(RTS_OCMD, 1));
    ASSERT_TRUE(d.host->WaitClassCount(RTS_MEDIA, 1));
    ASSERT_TRUE(d.host->WaitClassCount(RTS_DATA, 1));
    const HostCall c3 = d.host->OfClass(RTS_OCMD).at(0);
    const HostCall c4 = d.host->OfClass(RTS_MEDIA).at(0);
    const HostCall c5 = d.host->OfClass(RTS_DATA).at(0);
    EXPECT_EQ(c3.id, d.sender);
    EXPECT_EQ(c3.head.GetID(), 77u);
    EXPECT_EQ(c3.Payload(), command);
    EXPECT_EQ(c4.id, d.sender);
    EXPECT_EQ(c4.head.GetID(), 5u);
    EXPECT_EQ(c4.head.GetLevel(), RTS_LEVEL_IFRAME);
    EXPECT_EQ(c4.Payload(), media);
    EXPECT_EQ(c5.id, d.sender);
    EXPECT_EQ(c5.Payload(), data);
    // Statuses and commands come from the manager thread, pipe traffic from
    // the dispatcher.
    const std::vector<HostCall> calls = d.host->Calls();
    EXPECT_NE(c4.thread, c3.thread);
    EXPECT_EQ(c4.thread, c5.thread);
    EXPECT_EQ(calls.front().thread, c3.thread);
  }
  // No sends to unknown peers, nor messages that would overflow the head.
  std::vector<char> big(0xFFFF, 'x');
  EXPECT_EQ(m_a->WritePipeData(999, Info(RTS_DATA, 0, 5), big.data(), 10, false), -1);
  EXPECT_EQ(m_a->WritePipeData(bAtA, Info(RTS_DATA, 0, 5), big.data(), 0xFFFF, false), -1);

  m_a->LeaveLAN(bAtA);
  ASSERT_TRUE(m_hostB.WaitStatus(aAtB, NETSTATUS_OUT));
  std::vector<uint16_t> atB;
  for (const auto& s : m_hostB.Statuses()) {
    if (s.first == aAtB) atB.push_back(s.second);
  }
  EXPECT_EQ(atB, (std::vector<uint16_t>{NETSTATUS_SUCCESS, NETSTATUS_OUT}));
  EXPECT_EQ(m_a->LANConRemoteHostInfo(bAtA), -1);
}

// A manager destroyed while its peer streams to it stops calling its host
// once the destructor has returned, whatever was in flight.
TEST_F(LanManagers, DestroyedWhileAPeerStreamsToIt) {
  StartA();
  StartB();
  uint16_t bAtA = 0;
  uint16_t aAtB = 0;
  Announce(bAtA, aAtB);
  ASSERT_EQ(m_b->LANConRemoteHostInfo(aAtB), 0);
  ASSERT_TRUE(m_hostB.WaitStatus(aAtB, NETSTATUS_ACCEPTED));
  ASSERT_TRUE(m_hostA.WaitStatus(bAtA, NETSTATUS_SUCCESS));
  std::atomic<bool> streaming{true};
  std::thread writer([&] {
    std::string data(1000, 'd');
    std::string command = "MainCmd=1\r\n";
    while (streaming.load()) {
      m_b->WritePipeData(aAtB, Info(RTS_DATA, 0, 5, 1), data.data(), data.size(), false);
      m_b->WritePipeData(aAtB, Info(RTS_OCMD, 0, 9), command.data(), command.size(), false);
      m_b->ReFlash("status=1\r\n", 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(m_hostA.WaitClassCount(RTS_DATA, 20));
  m_a.reset();
  const std::size_t heard = m_hostA.Calls().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  streaming.store(false);
  writer.join();
  EXPECT_EQ(m_hostA.Calls().size(), heard);
}

// Statuses and commands overtake queued announcements but keep their own
// order; ReFlash drops nothing queued.
TEST_F(LanManagers, QueuedItemsKeepTheirOrderAndSurviveReFlash) {
  StartA();
  const std::vector<char> announcement =
      AnnouncementMessage("status=1\r\nIp=10.86.0.9\r\nProt=4000\r\nMacIP=peer+1\r\n");
  _RTSHead announcementHead = _RTSHead::FromBytes(announcement.data());
  std::vector<char> command(_RTSHead::kSize, '\0');
  _RTSHead commandHead;
  commandHead.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
  commandHead.SetID(12);
  commandHead.ToBytes(command.data());
  command.push_back('c');

  // The manager thread is held in the host's first status call while the
  // rest is queued behind it, a peer's announcement among it; then the node
  // announces itself, as two nodes starting together do.
  m_hostA.CloseGate();
  m_a->OnUpdateEPStatus(11, EPLAZembrot::kLanEPID, NETSTATUS_SUCCESS);
  ASSERT_TRUE(m_hostA.WaitHeld());
  m_a->OnReceiveData(EPLAZembrot::kBroadcastEPID, 0, announcementHead, const_cast<char*>(announcement.data()),
                     static_cast<uint16_t>(announcement.size()));
  m_a->OnUpdateEPStatus(12, EPLAZembrot::kLanEPID, NETSTATUS_ACCEPTED);
  m_a->OnUpdateEPStatus(12, EPLAZembrot::kLanEPID, NETSTATUS_DISCONNECT);
  m_a->OnReceiveData(EPLAZembrot::kLanEPID, 12, commandHead, command.data(), static_cast<uint16_t>(command.size()));
  m_a->ReFlash("status=1\r\n", 0);
  m_hostA.OpenGate();

  // Everything arrives, the peer's announcement last; a's own comes back
  // and is ignored.
  ASSERT_TRUE(m_hostA.WaitClassCount(RTS_SRVCMD, 1));
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {11, NETSTATUS_SUCCESS}, {12, NETSTATUS_ACCEPTED}, {12, NETSTATUS_DISCONNECT}};
  EXPECT_EQ(m_hostA.Statuses(), expected);
  const std::vector<HostCall> calls = m_hostA.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].value, RTS_OCMD);
  EXPECT_EQ(calls[3].id, 12);
  EXPECT_EQ(calls[3].Payload(), "c");
  EXPECT_FALSE(calls[4].status);
  EXPECT_EQ(calls[4].value, RTS_SRVCMD);
  EXPECT_EQ(calls[4].Announcement().GetParam("Ip").GetString(), "10.86.0.9");
  EXPECT_FALSE(m_hostA.WaitClassCount(RTS_SRVCMD, 2, 300));
}

// Peers added by address, their removal, and the id map nothing fills.
TEST_F(LanManagers, JoinLeaveAndTheIdMap) {
  StartA();
  EXPECT_EQ(m_a->JoinLAN(kAddressB, 0), 0);
  EXPECT_EQ(m_a->JoinLAN(nullptr, 4000), 0);
  const uint16_t id = m_a->JoinLAN(kAddressB, 4000);
  EXPECT_GE(id, 11);
  EXPECT_EQ(m_a->JoinLAN(kAddressB, 4000), id);
  EXPECT_NE(m_a->JoinLAN(kAddressB, 4001), id);
  m_a->LeaveLAN(id);
  EXPECT_EQ(m_a->LANConRemoteHostInfo(id), -1);
  EXPECT_EQ(m_a->LANConRemoteHostInfo(0), -1);
  char buffer[8] = {};
  EXPECT_EQ(m_a->GetLANEPNodeInfo(id, buffer, sizeof buffer), 0);
  _ZYHOSTInfo host;
  EXPECT_EQ(m_a->NewEPLANode(host), 0);

  EXPECT_FALSE(m_a->FindIPAndPortFromLANInfo(kAddressB, 4000));
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(m_a->AddDstIDToLANInfo(kAddressB, static_cast<uint16_t>(i)));
  EXPECT_TRUE(m_a->FindIPAndPortFromLANInfo(kAddressB, 1999));
  EXPECT_FALSE(m_a->FindIPAndPortFromLANInfo(kAddressB, 2000));
  EXPECT_FALSE(m_a->AddDstIDToLANInfo(kAddressB, 2000));
}

}  // namespace
