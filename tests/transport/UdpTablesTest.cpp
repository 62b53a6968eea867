// The tables of the UDP transports as tables of cases: the WAN peer table
// and its loose id index, the pending requests and which answer drops which,
// the connection-index counter, the private-address test and the subnet
// table.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "transport/udp/ConnectionIndex.h"
#include "transport/socket/LanAddress.h"
#include "transport/udp/LeqPacket.h"
#include "transport/socket/ZyIPAddrInfo.h"
#include "transport/wan/ZyUDPCenterBH.h"
#include "tests/transport/ControlPlaneFakes.h"

using namespace transport_test;

namespace {
namespace udp_tables_test_cpp {

_WANEPInfo Record(const std::string& ip, uint16_t port, uint32_t id, uint16_t state, uint16_t index = 5) {
  _WANEPInfo rec(index, 0, ip, port);
  rec.zyid = id;
  rec.state = state;
  return rec;
}

TEST(WanTables, ThePeerTableKeepsALooseIdIndex) {
  FakeWanOwner owner;
  ZyUDPCenterBH table(&owner);
  _WANEPInfo zeroPort = Record("10.0.0.1", 0, 5, WANEP_CONNECTING);
  EXPECT_EQ(table.AddUDPNode(zeroPort), 0xFFFFFFFFu);
  EXPECT_EQ(table.GetNodeCount(), 0u);

  _WANEPInfo first = Record("10.0.0.1", 4000, 5, WANEP_ACKED);
  EXPECT_EQ(table.AddUDPNode(first), 5u);
  EXPECT_TRUE(first.isLan);
  // A record at the same address replaces the old one without quit or report.
  _WANEPInfo second = Record("10.0.0.1", 4000, 6, WANEP_CONNECTING, 9);
  EXPECT_EQ(table.AddUDPNode(second), 6u);
  EXPECT_TRUE(owner.Sent().empty());
  EXPECT_TRUE(owner.Reports().empty());
  _WANEPInfo found;
  ASSERT_TRUE(table.FindUDPNode(6, found));
  EXPECT_EQ(found.connIndex, 9);

  // Removal by address leaves the id's entry, which the next look-up drops.
  table.RemoveUDPNode("10.0.0.1", 4000);
  EXPECT_FALSE(table.FindUDPNode(6, found));
  EXPECT_FALSE(table.FindUDPNode(6, found));

  // An id given to a record that is not connected is kept but not indexed.
  _WANEPInfo connecting = Record("203.0.113.4", 4000, 0, WANEP_CONNECTING);
  table.AddUDPNode(connecting);
  EXPECT_FALSE(connecting.isLan);
  EXPECT_FALSE(table.ModifyEPInfo(77, "203.0.113.4", 4000));
  EXPECT_FALSE(table.FindUDPNode(77, found));
  ASSERT_TRUE(table.FindUDPNode("203.0.113.4", 4000, found));
  EXPECT_EQ(found.zyid, 77u);
  EXPECT_FALSE(table.ModifyEPInfo(77, "203.0.113.5", 4000));  // no record there

  // Removing a connected record by id sends it a quit with its index.
  _WANEPInfo connected = Record("203.0.113.6", 4000, 88, WANEP_ESTABLISHED, 12);
  table.AddUDPNode(connected);
  table.RemoveUDPNode(88);
  ASSERT_EQ(owner.Sent().size(), 1u);
  EXPECT_EQ(owner.Sent()[0].msgClass, RTS_QUIT);
  EXPECT_EQ(owner.Sent()[0].index, 12);
}

TEST(WanTables, AnAnswerDropsOnlyTheRequestsOfItsClass) {
  struct Case {
    uint16_t request;
    uint16_t answer;
    bool dropped;
  };
  const Case cases[] = {
      {8, 9, true},   {6, 9, false},  {9, 10, true},  {8, 10, false}, {6, 6, true},  {7, 6, true},
      {6, 7, true},   {11, 8, true},  {8, 8, false},  {11, 11, true}, {9, 0, true},  {13, 0, true},
      {13, 13, false}, {6, 12, false},
  };
  for (const Case& c : cases) {
    FakeWanOwner owner;
    ZyUDPCenterBH table(&owner);
    table.AddLeqUDPData(c.request, "10.0.0.9", 99, true);
    table.RemoveLepUDPData("10.0.0.9", 99, c.answer);
    EXPECT_EQ(table.GetLeqCount() == 0, c.dropped) << c.request << " answered by " << c.answer;
  }
}

TEST(WanTables, RequestsGetTheirResendsByClassAndLiveOnlyWhileTheirAddressHasARecord) {
  struct Case {
    uint16_t cmd;
    bool withText;
    uint16_t maxSends;
  };
  const Case cases[] = {{6, false, 30}, {8, false, 30}, {9, false, 30}, {11, false, 10},
                        {11, true, 30}, {12, false, 8}, {13, true, 8}};
  for (const Case& c : cases) {
    FakeWanOwner owner;
    ZyUDPCenterBH table(&owner);
    ZyCmdPacket text;
    text.SetParam("A", 1);
    if (c.withText) {
      table.AddLeqUDPData(c.cmd, "10.0.0.9", 99, text, true);
    } else {
      table.AddLeqUDPData(c.cmd, "10.0.0.9", 99, true);
    }
    _LeqPacket request;
    ASSERT_TRUE(table.FindLeqUDPData("10.0.0.9", 99, request));
    EXPECT_EQ(request.maxSends, c.maxSends) << c.cmd;
    EXPECT_EQ(request.viaRecord, c.cmd == 12 || c.cmd == 13 ? 0 : 1) << c.cmd;
    EXPECT_EQ(request.GetLength(), c.withText ? text.PacketToString().size() + 1 : 0u);
    // No record at the address: the next pass drops it unsent.
    table.CheckLeqPacket();
    EXPECT_EQ(table.GetLeqCount(), 0u);
    EXPECT_TRUE(owner.Sent().empty());
  }
}

TEST(WanTables, AConnectThatGivesUpReportsSixAndATestPassesItsTextUpWithStatusMinusOne) {
  FakeWanOwner owner;
  ZyUDPCenterBH table(&owner);
  _WANEPInfo connecting = Record("10.0.0.2", 1000, 40, WANEP_CONNECTING);
  table.AddUDPNode(connecting);
  table.AddLeqUDPData(RTS_CONNECT, "10.0.0.2", 1000, true);
  _WANEPInfo test = Record("10.0.0.3", 1000, 41, WANEP_TEST, 1);
  table.AddUDPNode(test);
  ZyCmdPacket text;
  text.SetParam("DSTZYID", 41);
  table.AddLeqUDPData(RTS_SRVCMD, "10.0.0.3", 1000, text, true);
  for (int pass = 0; pass < 30; ++pass) table.CheckLeqPacket();
  EXPECT_EQ(owner.Sent().size(), 60u);  // both resent once a pass
  // Resends of a text carry its zero byte.
  EXPECT_EQ(owner.Sent().back().payload.back(), '\0');
  EXPECT_TRUE(owner.Reports().empty());
  table.CheckLeqPacket();
  ASSERT_EQ(owner.Reports().size(), 1u);
  EXPECT_EQ(owner.Reports()[0].status, 6);
  EXPECT_EQ(owner.Reports()[0].id, 40u);
  ASSERT_EQ(owner.PassedUp().size(), 1u);
  const std::vector<char> up = owner.PassedUp()[0];
  EXPECT_EQ(static_cast<uint8_t>(up[0]), 0xB2);
  const ZyCmdPacket failed(up.data() + 9, up.size() - 9);
  EXPECT_EQ(failed.GetParam("Status").GetInt(), -1);
  EXPECT_EQ(table.GetNodeCount(), 0u);
  EXPECT_EQ(table.GetLeqCount(), 0u);
}

_LeqPacket Request(uint16_t cmd, const std::string& ip, uint16_t port, uint16_t sent) {
  return _LeqPacket{.cmd = cmd, .data = {}, .ip = ip, .port = port, .sent = sent};
}

TEST(PendingRequests, ARequestFollowsItsPeerToANewAddressWithItsResendsSoFar) {
  // A request waiting at the new address gives way; without a request at
  // the old address nothing moves.
  struct Case {
    bool atOld;
    bool atNew;
    bool moved;
  };
  const ZyPeerAddress from{"10.0.0.1", 100};
  const ZyPeerAddress to{"10.0.0.2", 200};
  for (const Case& c : {Case{true, false, true}, Case{true, true, true}, Case{false, true, false},
                        Case{false, false, false}}) {
    ZyPendingRequests table;
    if (c.atOld) table.Put(Request(RTS_CONNECT, from.first, from.second, 3));
    if (c.atNew) table.Put(Request(RTS_KEEPLIVE, to.first, to.second, 0));
    EXPECT_EQ(table.Readdress(from, to), c.moved) << c.atOld << c.atNew;
    EXPECT_EQ(table.Size(), c.atOld || c.atNew ? 1u : 0u);
    EXPECT_EQ(table.Find(from), nullptr);
    _LeqPacket there;
    ASSERT_EQ(table.Find(to, there), c.atOld || c.atNew);
    if (!c.moved) continue;
    EXPECT_EQ(there.cmd, RTS_CONNECT);
    EXPECT_EQ(there.ip, to.first);
    EXPECT_EQ(there.port, to.second);
    EXPECT_EQ(there.sent, 3);
  }
}

TEST(ConnectionIndex, StartsRandomThenCountsAndRestartsAtTenFrom4096) {
  ZyConnectionIndex counter;
  const uint16_t first = counter.Next();
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 4095);
  if (first < 4095) {
    EXPECT_EQ(counter.Next(), first + 1);
  }
  struct Case {
    uint16_t counter;
    uint16_t next;
  };
  for (const Case& c : {Case{4094, 4094}, Case{4095, 4095}, Case{4096, 10}, Case{5000, 10}, Case{10, 10}}) {
    counter.Set(c.counter);
    EXPECT_EQ(counter.Next(), c.next) << c.counter;
  }
  // Drawn at once from many threads, no index is handed out twice.
  counter.Set(100);
  std::vector<uint16_t> seen[4];
  std::vector<std::thread> threads;
  for (auto& mine : seen) {
    threads.emplace_back([&counter, &mine] {
      for (int i = 0; i < 500; ++i) mine.push_back(counter.Next());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<uint16_t> all;
  for (const auto& mine : seen) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 2000u);
}

TEST(IsLanIP, PrivateNetworksAsTheSystemCountsThem) {
  struct Case {
    const char* ip;
    bool lan;
  };
  for (const Case& c : {Case{"10.1.2.3", true}, Case{"172.16.9.9", true}, Case{"172.17.0.1", false},
                        Case{"192.168.1.1", true}, Case{"203.0.113.5", false}, Case{"198.18.0.1", false},
                        Case{"", false}, Case{"192.168.1", false}}) {
    EXPECT_EQ(IsLanIP(c.ip), c.lan) << c.ip;
  }
}

TEST(ZyIPAddrInfo, TheMostSpecificSubnetAnswers) {
  ZyIPAddrInfo table;
  EXPECT_EQ(table.GetIPAddrInfo("192.168.1.7"), 0);  // empty
  EXPECT_EQ(table.AddIPAddr("192.168.1.0", "255.255.255.0", 1), 1);
  EXPECT_EQ(table.AddIPAddr("192.168.0.0", "255.255.0.0", 2), 1);
  EXPECT_EQ(table.AddIPAddr("192.168.1.5", "255.255.255.0", 3), 1);  // a host address is kept as given
  EXPECT_EQ(table.AddIPAddr("10.0.0.0", "0.0.0.0", 4), 1);           // mask 0 never enters the list
  struct Case {
    const char* ip;
    short index;
  };
  for (const Case& c : {Case{"192.168.1.7", 1}, Case{"192.168.2.7", 2}, Case{"10.0.0.1", 0},
                        Case{"192.168.1.5", 1}, Case{"no address", 0}}) {
    EXPECT_EQ(table.GetIPAddrInfo(c.ip), c.index) << c.ip;
  }
  EXPECT_EQ(table.GetMaskCount(), 2);
  // The same entry again keeps one mask and takes the later index.
  table.AddIPAddr("192.168.0.0", "255.255.0.0", 9);
  EXPECT_EQ(table.GetMaskCount(), 2);
  EXPECT_EQ(table.GetIPAddrInfo("192.168.2.7"), 9);
  ZyIPAddrInfo copy(table);
  EXPECT_EQ(copy.GetIPAddrInfo("192.168.1.7"), 1);
  EXPECT_EQ(table.AddIPAddr("1.2.3.4", "bad", 1), 0);
}

TEST(ZyIPAddrInfo, ThirtySevenMasksFitAndAThirtyEighthIsRefused) {
  ZyIPAddrInfo table;
  // 37 distinct non-zero masks: the top bits of the first octets.
  int entered = 0;
  for (int bits = 1; bits <= 32 && entered < 37; ++bits) {
    const uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~((1u << (32 - bits)) - 1);
    const std::string text = std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 255) + "." +
                             std::to_string((mask >> 8) & 255) + "." + std::to_string(mask & 255);
    ASSERT_EQ(table.AddIPAddr("10.0.0.0", text, static_cast<uint16_t>(bits)), 1) << text;
    ++entered;
  }
  for (const char* extra : {"255.0.255.0", "0.255.0.0", "0.0.255.0", "0.0.0.255", "255.255.0.255"}) {
    if (entered == 37) break;
    ASSERT_EQ(table.AddIPAddr("0.0.0.0", extra, 50), 1) << extra;
    ++entered;
  }
  ASSERT_EQ(table.GetMaskCount(), 37);
  EXPECT_EQ(table.AddIPAddr("0.0.0.0", "0.0.255.255", 60), 0);
  EXPECT_EQ(table.GetMaskCount(), 37);
  // The longest prefix wins among contiguous masks.
  EXPECT_EQ(table.GetIPAddrInfo("10.0.0.0"), 32);
  // A mask already present still takes entries.
  EXPECT_EQ(table.AddIPAddr("10.1.0.0", "255.255.0.0", 77), 1);
  EXPECT_EQ(table.GetIPAddrInfo("10.1.2.3"), 77);
}

}  // namespace udp_tables_test_cpp
}  // namespace
