// Parts of the WAN manager that stand alone: EPID allocation over the
// endpoint table, the monitor host list, the connect priority and the bound
// of the manager's queue.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "routing/wan/ConPriority.h"
#include "routing/endpoint/EndpointTable.h"
#include "routing/endpoint/ManagerQueueBound.h"
#include "routing/wan/MonitorHostList.h"
#include "routing/PacketInfo.h"
#include "tests/routing/FakeTransport.h"

namespace {

using zembrot_test::FakeTransportFactory;

// Tests four independent pieces: the endpoint table with its EPID allocation, the monitor host
// list read from a command packet, the process-wide connect priority, and the byte bound of the
// manager's queue. The table tests start endpoints on a fake transport factory, so no sockets are
// opened. The allocation and bound tests walk through tables of cases; the bound's steps share one
// object, so their order matters.
_ZYHOSTInfo UdpHost() {
  _ZYHOSTInfo host;
  host.SetHost("127.0.0.1");
  host.type = ZYHOST_UDP_CENTER;
  return host;
}

TEST(EndpointTableTest, EPIDsGrowFrom1AndStartAgainInANewGenerationAfterClear) {
  FakeTransportFactory factory;
  EndpointTable table(nullptr, &factory);
  _ZYHOSTInfo host = UdpHost();
  EXPECT_EQ(table.NewEPNode(65601, host), 1u);
  EXPECT_EQ(table.NewEPNode(65601, host), 2u);
  EXPECT_EQ(factory.made.back().ownZYID, 65601u);
  EXPECT_EQ(factory.made.back().epid, 2u);
  const uint32_t before = table.Generation();
  table.Clear();
  EXPECT_EQ(table.Size(), 0u);
  // EPID 1 is given out again after Clear, so an EPID alone cannot tell an old endpoint from a new
  // one; the changed generation can.
  EXPECT_NE(table.Generation(), before);
  EXPECT_EQ(table.NewEPNode(65601, host), 1u);
  EXPECT_TRUE(table.Has(1));
  EXPECT_FALSE(table.Has(2));
}

TEST(EndpointTableTest, AnEndpointThatDoesNotStartTakesNoEPID) {
  FakeTransportFactory factory;
  factory.runs = false;
  EndpointTable table(nullptr, &factory);
  _ZYHOSTInfo host = UdpHost();
  // 0 means that no endpoint was made, which is why 0 is never handed out as an EPID. The failed
  // start still used up number 1, so the next endpoint gets 2.
  EXPECT_EQ(table.NewEPNode(0, host), 0u);
  EXPECT_EQ(table.Size(), 0u);
  factory.runs = true;
  EXPECT_EQ(table.NewEPNode(0, host), 2u);  // the counter moved on
}

// The counter holds the last number tried, and the search begins one after it. From 0xFFFFFFFE
// with 0xFFFFFFFF and 1 live, it passes 0xFFFFFFFF, 0 and 1 and settles on 2.
TEST(EndpointTableTest, AllocationSkipsEPIDsInUseAnd0AndRefusesWhenAHundredAreTaken) {
  struct Case {
    const char* what;
    uint32_t counter;
    std::set<uint32_t> live;
    uint32_t epid;
    // A refusal moves the counter as well: with 1 to 100 live it returns 0 and stays at 100, so
    // the next search goes on from 101.
    uint32_t counterAfter;
  };
  std::set<uint32_t> hundred;
  for (uint32_t id = 1; id <= 100; ++id) hundred.insert(id);
  std::set<uint32_t> ninetyNine = hundred;
  ninetyNine.erase(100);
  const std::vector<Case> cases = {
      {"first", 0, {}, 1, 1},
      {"skips live ones", 0, {1, 2, 4}, 3, 3},
      {"wraps past 0", 0xFFFFFFFFu, {}, 1, 1},
      {"wraps past 0 and live ones", 0xFFFFFFFEu, {0xFFFFFFFFu, 1}, 2, 2},
      {"a hundred live candidates: refused", 0, hundred, 0, 100},
      {"the hundredth is free", 0, ninetyNine, 100, 100},
  };
  for (const Case& c : cases) {
    uint32_t counter = c.counter;
    EXPECT_EQ(NextFreeEPID(counter, [&](uint32_t id) { return c.live.count(id) != 0; }), c.epid) << c.what;
    EXPECT_EQ(counter, c.counterAfter) << c.what;
  }
}

TEST(EndpointTableTest, UseUnderTheSharedLockReachesTheEndpoint) {
  FakeTransportFactory factory;
  EndpointTable table(nullptr, &factory);
  _ZYHOSTInfo host = UdpHost();
  uint16_t port = 0;
  // The callback runs on the endpoint once it has a transport; before that the port would read 0
  // and not the fake's 4321.
  const uint32_t epid = table.NewEPNode(0, host, [&](EPNode& node) { port = node.GetEPListenPort(); });
  EXPECT_EQ(port, 4321);
  uint16_t proto = 0;
  EXPECT_TRUE(table.WithEPNode(epid, [&](EPNode& node) { proto = node.GetProto(); }));
  EXPECT_EQ(proto, ZYHOST_UDP_CENTER);
  // For an unknown EPID the callback must not run at all, and the false result is the caller's
  // sole sign of it.
  EXPECT_FALSE(table.WithEPNode(epid + 1, [](EPNode&) { FAIL(); }));
  table.DelEPNodeMap(epid);
  EXPECT_FALSE(table.Has(epid));
  table.DelEPNodeMap(epid);  // absent: nothing
}

// Reduces each host to its port and type, and checks on the way that it listens on all addresses.
std::vector<std::pair<uint16_t, uint16_t>> PortsAndTypes(const std::vector<_ZYHOSTInfo>& list) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const _ZYHOSTInfo& host : list) {
    EXPECT_STREQ(host.host, "0.0.0.0");
    out.emplace_back(host.port, host.type);
  }
  return out;
}

TEST(MonitorHostListTest, DefaultsAndTheListACommandTextNames) {
  using P = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(PortsAndTypes(DefaultMonHostInfoList()), (P{{0, 14}, {0, 14}, {0, 14}}));
  ZyCmdPacket packet;
  packet.SetParam("UDPSize", 2);
  packet.SetParam("UDPPort0", 5000);
  packet.SetParam("UDPPort1", 0);
  packet.SetParam("TCPSize", 1);
  packet.SetParam("TCPPort0", 80);
  // UDP entries come first, then TCP ones, each in index order. Type 14 is the UDP centre and 9 a
  // TCP server, and a port given as 0 keeps its entry.
  EXPECT_EQ(PortsAndTypes(ParseMonHostInfoList(packet)), (P{{5000, 14}, {0, 14}, {80, 9}}));
  // A packet that names no sizes still yields one UDP entry on port 0, which differs from the
  // default list of three.
  EXPECT_EQ(PortsAndTypes(ParseMonHostInfoList(ZyCmdPacket())), (P{{0, 14}}));
}

TEST(ConPriorityTest, TheFirstPriorityStays) {
  // The priority is a global shared by the whole process, and the first value set wins, so the
  // test clears it before and after itself.
  g_nConPriority = CONPRIORITY_UNSET;
  SetConPriorityOnce(CONPRIORITY_UDP);
  SetConPriorityOnce(CONPRIORITY_TCP);
  EXPECT_EQ(g_nConPriority.load(), CONPRIORITY_UDP);
  g_nConPriority = CONPRIORITY_UNSET;
}

}  // namespace

namespace {

// Past its bound the queue drops media and keeps level-0 data and
// acknowledgements; a pipe that lost an I- or P-frame drops its P-frames
// until a key frame is queued, while droppable data and other pipes go on.
TEST(ManagerQueueBoundTest, EachLaneKeepsItsRuleOnceTheBoundIsReached) {
  constexpr std::size_t kBound = 1000;
  constexpr std::size_t kFrame = 300;
  struct Step {
    const char* what;
    uint8_t level;
    bool data;       // the data bit of the head's index (clear: an acknowledgement)
    uint32_t pipe;
    int release;     // bytes taken out of the queue before the step
    bool admitted;
  };
  // Each admitted message adds 300 bytes. Three frames make 900, so the fourth would reach 1200
  // and is dropped; the level-0 message and the acknowledgement still go in, giving 1500.
  // Releasing 1200 leaves 300, yet pipe 7's P-frame is refused until its I-frame is admitted. Pipe
  // 9 loses droppable data only, so its P-frame needs no key frame.
  const std::vector<Step> steps = {
      {"I-frame", RTS_LEVEL_IFRAME, true, 7, 0, true},
      {"P-frame", RTS_LEVEL_PFRAME, true, 7, 0, true},
      {"P-frame", RTS_LEVEL_PFRAME, true, 7, 0, true},
      {"P-frame past the bound", RTS_LEVEL_PFRAME, true, 7, 0, false},
      {"level 0 past the bound", RTS_LEVEL_NORMAL, true, 7, 0, true},
      {"acknowledgement past the bound", RTS_LEVEL_NORMAL, false, 7, 0, true},
      {"P-frame with room, waiting for a key frame", RTS_LEVEL_PFRAME, true, 7, 1200, false},
      {"droppable data with room", RTS_LEVEL_DROPPABLE, true, 7, 0, true},
      {"another pipe's P-frame", RTS_LEVEL_PFRAME, true, 8, 0, true},
      {"the key frame", RTS_LEVEL_IFRAME, true, 7, 600, true},
      {"P-frame after it", RTS_LEVEL_PFRAME, true, 7, 0, true},
      {"droppable past the bound", RTS_LEVEL_DROPPABLE, true, 9, 0, false},
      {"P-frame of that pipe with room", RTS_LEVEL_PFRAME, true, 9, 600, true},
  };
  ManagerQueueBound bound;
  for (const Step& step : steps) {
    // The release comes before the admission, as the step's result depends on the room it makes.
    if (step.release != 0) bound.Release(static_cast<std::size_t>(step.release));
    _RTSHead head;
    head.SetKind(RTS_MEDIA, step.level, kRTSProtocolVersion);
    head.SetIndex(PipeIndex(1, step.data, 1));
    head.SetID(step.pipe);
    EXPECT_EQ(bound.Admit(head, kFrame, kBound), step.admitted) << step.what;
  }
  const ManagerQueueBound::Statistics s = bound.Read();
  // The three are pipe 7's P-frame past the bound, its P-frame that waited for a key frame, and
  // pipe 9's droppable data.
  EXPECT_EQ(s.droppedMedia, 3u);
  EXPECT_EQ(s.queuedOverBound, 2u);
  // The peak is the 1500 bytes held after the acknowledgement, so it may exceed the bound of 1000.
  EXPECT_EQ(s.peakBytes, 5u * kFrame);
  // The last step releases 600 of 900 bytes and adds 300, which leaves 600.
  EXPECT_EQ(s.queuedBytes, 2u * kFrame);
}

}  // namespace
