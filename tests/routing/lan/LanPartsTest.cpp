// What the LAN manager reads and writes by itself: announcements, the MacIP
// and the directed-broadcast targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorix/RTSHead.h"
#include "routing/lan/LanAnnouncement.h"
#include "routing/lan/LanIdentity.h"
#include "tests/support/TestNamespaces.h"

namespace {

// Checks the text of a LAN announcement in both directions, which packets a node ignores, the
// MacIP text, and the gateways and broadcast targets taken from the system. Message puts a
// zero-filled head of _RTSHead::kSize bytes before a text, since ParseAnnouncement is given whole
// messages and reads the parameters behind the head. The tests before the last work on literal
// input; the last one asks a real interface inside a network namespace and is skipped where those
// are unavailable.
std::string Message(const std::string& text) {
  std::string message(_RTSHead::kSize, '\0');
  return message + text;
}

TEST(LanAnnouncementTest, TheCallersTextGoesOutWithPortAndMacIP) {
  const auto encoded = EncodeAnnouncement("name=cam1\r\nstatus=1\r\n", 40001, "00-1A-2B-3C-4D-5E+41");
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->back(), '\0');
  // The encoded text goes back through the parser, so the port and MacIP are checked as a receiver
  // reads them, next to the caller's own status=1.
  const std::string message = Message(*encoded);
  const auto packet = ParseAnnouncement(message.data(), message.size());
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->GetParam("Prot").GetUShort(), 40001);
  EXPECT_EQ(packet->GetParam("MacIP").GetString(), "00-1A-2B-3C-4D-5E+41");
  EXPECT_EQ(packet->GetParam("status").GetInt(), 1);
  EXPECT_FALSE(EncodeAnnouncement(nullptr, 1, "m").has_value());
  EXPECT_FALSE(EncodeAnnouncement(std::string(kMaxAnnouncementPayload + 10, 'a').c_str(), 1, "m").has_value());
}

TEST(LanAnnouncementTest, AReceivedTextIsReadWithinItsBytes) {
  EXPECT_FALSE(ParseAnnouncement(nullptr, 20).has_value());
  const std::string empty = Message("");
  EXPECT_FALSE(ParseAnnouncement(empty.data(), empty.size()).has_value());
  const std::string huge = Message(std::string(kMaxAnnouncementPayload + 1, 'a'));
  EXPECT_FALSE(ParseAnnouncement(huge.data(), huge.size()).has_value());
  // No terminating NUL: the text ends with the bytes received.
  const std::string unterminated = Message("status=1\r\nIp=10.0.0.1");
  const auto packet = ParseAnnouncement(unterminated.data(), unterminated.size() - 2);
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->GetParam("Ip").GetString(), "10.0.0");
}

TEST(LanAnnouncementTest, OwnAndClientAnnouncementsAreIgnored) {
  ZyCmdPacket own;
  own.SetParam("MacIP", "AA+1");
  // This MacIP differs from the node's own AA+1, so the userType alone gets the client ignored;
  // the peer has the same MacIP with another userType and passes.
  ZyCmdPacket client;
  client.SetParam("MacIP", "BB+2");
  client.SetParam("userType", "zyclient");
  ZyCmdPacket peer;
  peer.SetParam("MacIP", "BB+2");
  peer.SetParam("userType", "camera");
  EXPECT_TRUE(IsIgnoredAnnouncement(own, "AA+1"));
  EXPECT_TRUE(IsIgnoredAnnouncement(client, "AA+1"));
  EXPECT_FALSE(IsIgnoredAnnouncement(peer, "AA+1"));
}

TEST(LanIdentityTest, MacIPAndDefaultGatewaysFromTheRoutingTable) {
  EXPECT_EQ(MacIPText("00-1A-2B-3C-4D-5E", 41), "00-1A-2B-3C-4D-5E+41");
  EXPECT_EQ(MacIPText("", 7), "+7");
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth1\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n"
      "eth2\t00000000\t0101000A\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"  // not marked as a gateway
      "bad line\n";
  // Addresses in the table are hex in little-endian order: 0102A8C0 is the bytes C0 A8 02 01, or
  // 192.168.2.1. Of the two rows with destination 0, eth0 has flags 0003 with the gateway bit 2
  // set and eth2 has 0001 without it.
  const auto gateways = ParseDefaultGateways(table);
  ASSERT_EQ(gateways.size(), 1u);
  EXPECT_EQ(gateways.at("eth0"), "192.168.2.1");
}

// In a namespace of its own with one veth end that has an address and a
// default route: that interface is the one target, and its hardware address
// is the MacIP's.
TEST(LanIdentityTest, TargetsAndHardwareAddressOfARealInterface) {
  const std::string unavailable = test_support::NamespacesUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  test_support::TestNamespaces spaces;
  std::string error;
  ASSERT_TRUE(spaces.Add("node", &error)) << error;
  ASSERT_TRUE(spaces.Add("gateway", &error)) << error;
  ASSERT_TRUE(spaces.Link("node", "10.77.0.2/24", "gateway", "10.77.0.1/24", &error)) << error;
  ASSERT_TRUE(spaces.IpIn("node", {"link", "set", spaces.LinkEnd(0, true), "address", "02:11:22:33:44:55"}, &error))
      << error;
  ASSERT_TRUE(spaces.IpIn("node", {"route", "add", "default", "via", "10.77.0.1"}, &error)) << error;
  std::vector<BroadcastTarget> targets;
  std::string mac;
  ASSERT_TRUE(spaces.RunInside("node",
                               [&] {
                                 targets = DirectedBroadcastTargets();
                                 mac = FirstHardwareAddress();
                               },
                               &error))
      << error;
  EXPECT_EQ(targets, (std::vector<BroadcastTarget>{{"10.77.0.2", "255.255.255.0", "10.77.0.1"}}));
  EXPECT_EQ(mac, "02-11-22-33-44-55");
}

}  // namespace
