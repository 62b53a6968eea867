// LAN discovery with its real destinations (multicast group and broadcast
// address, port 6789), inside network namespaces of the test's own: the
// client's namespace has two adapters, each a veth pair to a namespace of one
// simulated camera.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/devices/net/LanSearch.h"
#include "client/devices/net/PingHost.h"
#include "sim/camsim/Camera.h"
#include "tests/client/devices/net/LanSearchListener.h"
#include "tests/support/TestNamespaces.h"

namespace {

using namespace std::chrono_literals;

constexpr char kNorthNear[] = "10.211.1.1";
constexpr char kNorthCamera[] = "10.211.1.2";
constexpr char kSouthNear[] = "10.211.2.1";
constexpr char kSouthCamera[] = "10.211.2.2";

// One datagram as a listener on port 6789 saw it.
struct Seen {
  std::vector<std::uint8_t> bytes;
  std::string to;  // the destination address
};

class LanSearchNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::NamespacesUnavailable(); !why.empty()) {
      GTEST_SKIP() << "LAN discovery in network namespaces " << why;
    }
    std::string error;
    ASSERT_TRUE(net_.Add("client", &error) && net_.Add("north", &error) && net_.Add("south", &error)) << error;
    const auto subnet = [](const char* address) { return std::string(address) + "/24"; };
    ASSERT_TRUE(net_.Link("client", subnet(kNorthNear), "north", subnet(kNorthCamera), &error)) << error;
    ASSERT_TRUE(net_.Link("client", subnet(kSouthNear), "south", subnet(kSouthCamera), &error)) << error;
    // A route for the multicast group, so that listeners can join it.
    ASSERT_TRUE(net_.IpIn("north", {"route", "add", "default", "via", kNorthNear}, &error)) << error;
    ASSERT_TRUE(net_.IpIn("south", {"route", "add", "default", "via", kSouthNear}, &error)) << error;
  }

  std::unique_ptr<camsim::Camera> StartCamera(const std::string& role, const std::string& name,
                                              const std::string& address, int channels) {
    camsim::CameraConfig config;
    config.name = name;
    config.address = address;
    config.discoveryAddress = "0.0.0.0";  // hears broadcast and joins the group
    config.channels = channels;
    config.frameRate = 1;
    config.audio = false;
    auto camera = std::make_unique<camsim::Camera>(config);
    bool started = false;
    std::string error;
    EXPECT_TRUE(net_.RunInside(role, [&] { started = camera->Start(&error); }, &error)) << error;
    EXPECT_TRUE(started) << error;
    return started ? std::move(camera) : nullptr;
  }

  // Runs on a thread inside the client's namespace: every call of the search
  // that may open sockets must be made there.
  void InClient(const std::function<void()>& work) {
    std::string error;
    ASSERT_TRUE(net_.RunInside("client", work, &error)) << error;
  }

  // Searches with the real destinations and waits for the end.
  void Search(CLanSearch& search) {
    listener_.replies.clear();
    listener_.ends = 0;
    InClient([&] { ASSERT_EQ(search.Start(listener_.Handle()), 1); });
    ASSERT_TRUE(listener_.PumpUntilEnd(15s));
  }

  test_support::TestNamespaces net_;  // removed last
  devices_testing::LanSearchListener listener_;
};

void ExpectReplyOf(const camsim::Camera& camera, const LanSearchReply& reply, const std::string& address) {
  EXPECT_EQ(reply.Address(), address);
  EXPECT_NE(reply.DeviceKind().find("IPCAMERA"), std::string::npos);
  EXPECT_EQ(LanSearchReply::GetBigEndian(reply.httpPort), camera.HttpPort());
  EXPECT_EQ(LanSearchReply::GetBigEndian(reply.devicePort), camera.DevicePort());
  EXPECT_EQ(reply.Channels(), camera.Config().channels);
}

TEST_F(LanSearchNamespaceTest, BothCamerasAnswerWithTheirNamesAndPorts) {
  auto north = StartCamera("north", "camsim-north", kNorthCamera, 2);
  auto south = StartCamera("south", "camsim-south", kSouthCamera, 1);
  ASSERT_TRUE(north && south);
  CLanSearch search;
  Search(search);

  // Each camera hears the multicast copy and the broadcast copy of its link.
  const auto fromNorth = listener_.RepliesOf("camsim-north");
  const auto fromSouth = listener_.RepliesOf("camsim-south");
  ASSERT_EQ(fromNorth.size(), 2u);
  ASSERT_EQ(fromSouth.size(), 2u);
  EXPECT_EQ(listener_.replies.size(), 4u);
  for (const auto& reply : fromNorth) ExpectReplyOf(*north, reply, kNorthCamera);
  for (const auto& reply : fromSouth) ExpectReplyOf(*south, reply, kSouthCamera);
}

TEST_F(LanSearchNamespaceTest, EachAdapterSendsTwoDatagramsWithItsOwnAddress) {
  // Plain listeners in place of the cameras, to see every datagram.
  std::map<std::string, SocketHandle> listeners;
  for (const std::string role : {"north", "south"}) {
    std::string error;
    ASSERT_TRUE(net_.RunInside(role, [&] {
      SocketHandle socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      const int on = 1;
      ::setsockopt(socket.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(kLanSearchPort);
      ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
      ip_mreq group{};
      ::inet_pton(AF_INET, kLanSearchMulticastGroup, &group.imr_multiaddr);
      ASSERT_EQ(::setsockopt(socket.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
      listeners[role] = std::move(socket);
    }, &error)) << error;
    ASSERT_TRUE(listeners[role].valid());
  }

  // The loopback adapter is up, as on every machine, but is no adapter of the LAN.
  std::string error;
  ASSERT_TRUE(net_.IpIn("client", {"link", "set", "lo", "up"}, &error)) << error;
  CLanSearch search;
  int sockets = 0;
  InClient([&] { sockets = search.SendSearch(); });
  EXPECT_EQ(sockets, 2);  // the two veth ends

  const std::map<std::string, std::string> nearAddress = {{"north", kNorthNear}, {"south", kSouthNear}};
  for (auto& [role, socket] : listeners) {
    std::vector<Seen> seen;
    // Two are expected; a little longer shows that no third comes.
    const std::int64_t deadline = platform::sys::ProcessClock().TickMs() + 5000;
    while (platform::sys::ProcessClock().TickMs() < deadline) {
      pollfd wait{socket.get(), POLLIN, 0};
      if (::poll(&wait, 1, seen.size() >= 2 ? 300 : 100) == 0 && seen.size() >= 2) break;
      std::uint8_t buffer[512];
      char control[256];
      iovec data{buffer, sizeof buffer};
      msghdr message{};
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(socket.get(), &message, 0);
      if (n < 0) continue;
      Seen s{{buffer, buffer + n}, {}};
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof info);
          char text[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
          s.to = text;
        }
      }
      seen.push_back(std::move(s));
    }
    ASSERT_EQ(seen.size(), 2u) << role;
    EXPECT_EQ(seen[0].to, kLanSearchMulticastGroup) << role;
    EXPECT_EQ(seen[1].to, "255.255.255.255") << role;
    for (const Seen& s : seen) {
      const auto request = LanSearchRequest::Decode(s.bytes);
      ASSERT_TRUE(request) << role;
      EXPECT_EQ(request->command, kLanSearchCommandSearch);
      EXPECT_EQ(LanSearchRequest::Text(request->text1), nearAddress.at(role)) << role;
    }
  }
}

TEST_F(LanSearchNamespaceTest, SetNetworkChangesTheAnnouncedAddress) {
  auto north = StartCamera("north", "camsim-north", kNorthCamera, 1);
  auto south = StartCamera("south", "camsim-south", kSouthCamera, 1);
  ASSERT_TRUE(north && south);
  LanSearchSettings settings;
  settings.silenceMs = 1000;
  CLanSearch search(settings);
  Search(search);
  ASSERT_FALSE(listener_.RepliesOf("camsim-north").empty());

  // As the add-device dialog does: after the search ended by itself.
  int sockets = 0;
  InClient([&] { sockets = search.SetNetwork(0x0AD30102, 0x0AD30132, 0xFFFFFF00, 0x0AD30101, 0); });
  EXPECT_EQ(sockets, 2);
  ASSERT_TRUE(north->WaitUntil([&] { return north->Network().address == "10.211.1.50"; }, 5s));
  EXPECT_EQ(north->Network().netmask, "255.255.255.0");
  EXPECT_EQ(north->Network().gateway, "10.211.1.1");
  EXPECT_EQ(south->Network().address, kSouthCamera);

  Search(search);
  const auto fromNorth = listener_.RepliesOf("camsim-north");
  ASSERT_FALSE(fromNorth.empty());
  for (const auto& reply : fromNorth) EXPECT_EQ(reply.Address(), "10.211.1.50");
  const auto fromSouth = listener_.RepliesOf("camsim-south");
  ASSERT_FALSE(fromSouth.empty());
  for (const auto& reply : fromSouth) EXPECT_EQ(reply.Address(), kSouthCamera);
}

TEST_F(LanSearchNamespaceTest, PingHostTellsAnAddressInUse) {
  int inUse = -1, free = -1, unknownName = -1;
  InClient([&] {
    inUse = PingHost(kNorthCamera, 2000);
    free = PingHost("10.211.1.77", 500);
    unknownName = PingHost("no-such-camera.invalid", 500);
  });
  EXPECT_EQ(inUse, 1);
  EXPECT_EQ(free, 0);
  EXPECT_EQ(unknownName, 0);
}

}  // namespace
