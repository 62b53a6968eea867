// The pipe tables of one node: hops per pipe and route, registration on the
// neighbours' endpoints, when the sequence state goes, next hops per
// destination, the sending route and test buffers.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "routing/PacketInfo.h"
#include "routing/pipes/PipeTables.h"

namespace {

// Drives the pipe tables of a single node through their public calls and checks what they store
// and which neighbours they register with. The fixture stands in for the endpoints: its two
// callbacks log each registration and removal, and a flag makes registration fail. Hops are kept
// per pipe and route, and the sequence state appears and goes with them. Next hops per destination
// and the sending route with its test buffers are filled by separate calls, so their tests need no
// hops first.
constexpr uint32_t kPipe = 5;
constexpr uint32_t kOrigin = 70001;
constexpr uint32_t kDst = 70002;
constexpr uint32_t kDst2 = 70003;

class PipeTablesTest : public ::testing::Test {
 protected:
  std::vector<std::pair<uint32_t, uint32_t>> added;
  std::vector<std::pair<uint32_t, uint32_t>> removed;
  bool neighbourKnown = true;
  // The callbacks use the three members above, so tables has to stay declared after them: members
  // are built in order and destroyed in reverse. An attempt is logged even when it is then
  // reported as failed.
  PipeTables tables{[this](uint32_t pipe, uint32_t n) {
                      added.emplace_back(pipe, n);
                      return neighbourKnown;
                    },
                    [this](uint32_t pipe, uint32_t n) {
                      removed.emplace_back(pipe, n);
                      return true;
                    }};

  // Ignores the lookup's result, so an unknown route and an entry without hops both come back as
  // an empty list.
  std::vector<uint32_t> Next(uint32_t route) {
    std::vector<uint32_t> list;
    tables.GetDstListFromPipeAndRouter(list, kPipe, route);
    return list;
  }
};

TEST_F(PipeTablesTest, ARelayRegistersThePipeTowardItsPreviousHopAndKeepsHopsUnique) {
  ASSERT_TRUE(tables.AddEPToPIPE(kDst, kOrigin, kPipe, 1));
  EXPECT_EQ(added, (std::vector<std::pair<uint32_t, uint32_t>>{{kPipe, kOrigin}}));
  ASSERT_NE(tables.FindPipeManger(kPipe), nullptr);
  ASSERT_TRUE(tables.AddEPToPIPE(kDst2, kOrigin, kPipe, 1));
  // Adding the same hop again succeeds but does not list it twice; the hops keep the order in
  // which they were first added.
  ASSERT_TRUE(tables.AddEPToPIPE(kDst, kOrigin, kPipe, 1));
  EXPECT_EQ(Next(1), (std::vector<uint32_t>{kDst, kDst2}));
  EXPECT_EQ(tables.GetPreIDFromPipeAndRouter(kPipe, 1), kOrigin);
  EXPECT_EQ(added.size(), 1u);  // only a new entry registers
  std::vector<uint32_t> none;
  EXPECT_FALSE(tables.GetDstListFromPipeAndRouter(none, kPipe, 2));
  EXPECT_EQ(tables.GetPreIDFromPipeAndRouter(kPipe, 2), 0u);
}

TEST_F(PipeTablesTest, APreviousHopWithoutConnectionFailsAndLeavesNoSequenceState) {
  neighbourKnown = false;
  EXPECT_FALSE(tables.AddEPToPIPE(kDst, kOrigin, kPipe, 1));
  EXPECT_EQ(tables.FindPipeManger(kPipe), nullptr);
  // A false return does not mean that nothing was stored: the next hop stays listed although
  // registration failed and no sequence state exists.
  EXPECT_EQ(Next(1), (std::vector<uint32_t>{kDst}));
}

TEST_F(PipeTablesTest, TheSequenceStateGoesWithTheLastRouteOfARelay) {
  tables.AddEPToPIPE(kDst, kOrigin, kPipe, 1);
  tables.AddEPToPIPE(kDst, kOrigin, kPipe, 2);
  EXPECT_TRUE(tables.RemoveEPFromPIPE(kDst, kPipe, 1));
  EXPECT_NE(tables.FindPipeManger(kPipe), nullptr);  // route 2 remains
  // Removing the only hop of route 1 drops that entry and unregisters its previous hop, even
  // though route 2 still uses the same neighbour.
  EXPECT_EQ(removed, (std::vector<std::pair<uint32_t, uint32_t>>{{kPipe, kOrigin}}));
  EXPECT_TRUE(tables.RemoveEPFromPIPE(kDst2, kPipe, 2));  // not a hop: nothing changes
  EXPECT_EQ(Next(2), (std::vector<uint32_t>{kDst}));
  EXPECT_TRUE(tables.RemoveEPFromPIPE(kDst, kPipe, 2));
  EXPECT_EQ(tables.FindPipeManger(kPipe), nullptr);
  EXPECT_TRUE(tables.IsEmpty());
}

TEST_F(PipeTablesTest, AnEmptiedEntryOfABoundPipeStays) {
  tables.AddEPToPIPE(0, kOrigin, kPipe, 1);
  // The binding is what separates this pipe from a relay's, whose entry and sequence state go with
  // its last hop. Here both the state and the registration survive the removal.
  tables.BindPipe(kPipe, kOrigin);
  EXPECT_TRUE(tables.RemoveEPFromPIPE(kDst, kPipe, 1));
  EXPECT_NE(tables.FindPipeManger(kPipe), nullptr);
  EXPECT_TRUE(removed.empty());
  EXPECT_TRUE(tables.IsBind(kPipe));
  EXPECT_EQ(tables.BoundPipes().at(kPipe), kOrigin);
}

TEST_F(PipeTablesTest, RemovingWithoutNextHopTakesEveryRouteAndUnregistersEach) {
  tables.AddEPToPIPE(kDst, kOrigin, kPipe, 1);
  // A different previous hop on route 3 lets the log show that each route was unregistered with
  // its own neighbour.
  tables.AddEPToPIPE(kDst, kDst2, kPipe, 3);
  tables.AddEPToPIPE(kDst, kOrigin, kPipe + 1, 1);
  // A next hop of 0 matches every hop and route of the pipe. Pipe 6, added above with the same
  // hops, must remain.
  EXPECT_TRUE(tables.RemoveEPFromPIPE(0, kPipe, 0));
  EXPECT_EQ(removed, (std::vector<std::pair<uint32_t, uint32_t>>{{kPipe, kOrigin}, {kPipe, kDst2}}));
  EXPECT_TRUE(Next(1).empty());
  EXPECT_TRUE(Next(3).empty());
  std::vector<uint32_t> other;
  EXPECT_TRUE(tables.GetDstListFromPipeAndRouter(other, kPipe + 1, 1));
}

TEST_F(PipeTablesTest, NextHopPerDestinationIsOnePerRoute) {
  tables.AddRountNextIDTOPipeDstIDMap(kPipe, kDst, 1, kDst2);
  tables.AddRountNextIDTOPipeDstIDMap(kPipe, kDst, 2, kOrigin);
  tables.AddRountNextIDTOPipeDstIDMap(kPipe, kDst, 1, kDst);  // replaces route 1's
  EXPECT_EQ(tables.GetNextFromPipeIDAndDstRouter(kPipe, kDst, 1), kDst);
  EXPECT_EQ(tables.GetNextFromPipeIDAndDstRouter(kPipe, kDst, 2), kOrigin);
  EXPECT_EQ(tables.GetNextFromPipeIDAndDstRouter(kPipe, kDst, 3), 0u);
  EXPECT_EQ(tables.GetNextFromPipeIDAndDstRouter(kPipe, kDst2, 1), 0u);
  // Removal names the hop as well as the route, so a late removal of a replaced hop can't delete
  // the one that took its place.
  tables.DelRountNextIDFromPipeDstIDMap(kPipe, kDst, 1, kDst2);  // not the hop of route 1 any more
  EXPECT_EQ(tables.GetNextFromPipeIDAndDstRouter(kPipe, kDst, 1), kDst);
  tables.DelRountNextIDFromPipeDstIDMap(kPipe, kDst, 1, kDst);
  tables.DelRountNextIDFromPipeDstIDMap(kPipe, kDst, 2, kOrigin);
  // The pipe is forgotten once its last destination entry is gone.
  EXPECT_FALSE(tables.Knows(kPipe));
}

TEST_F(PipeTablesTest, TheSendingRouteMovesWithTheKeyFrameWaitAndGoesWithItsTestBuffers) {
  using C = PipeTables::RouteChange;
  tables.SetPipeStartRunRountID(kPipe, 1);
  tables.SetPipeStartRunRountID(kPipe, 2);  // set up once: kept
  // A new sending route starts by waiting for a key frame: the level 3 message gets 0, the level 2
  // one gets route 1 and ends the wait, and level 3 then passes.
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 3, 4), 0u);
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 2, 4), 1u);
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 3, 4), 1u);
  // Setting the route already in use must not restart the wait, or P-frames would be held back for
  // no reason.
  EXPECT_EQ(tables.SetPipeRunRountID(kPipe, 1), C::Same);
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 3, 4), 1u);
  EXPECT_EQ(tables.SetPipeRunRountID(kPipe, 2), C::Moved);
  // Moving to route 2 starts the wait again; the level 0 message below ends it.
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 3, 4), 0u);
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 0, 5), 2u);

  _RTSHead head;
  head.SetIndex(PipeIndex(1, true, 2));
  // 9 bytes of head and 2 of payload, the size the single-record bundle has below.
  head.SetLength(11);
  EXPECT_EQ(tables.AddTestBufToPipeID(kPipe, head, "ab", 2), 1u);
  EXPECT_EQ(tables.TakePipeIDTestBuf(kPipe, 1).size(), 11u);
  // Route 0 removes the sending route and its test buffers together. After that even an I-frame
  // gets 0, as there is no route to send on.
  EXPECT_EQ(tables.SetPipeRunRountID(kPipe, 0), C::Removed);
  EXPECT_FALSE(tables.FindPipeRunRountID(kPipe));
  EXPECT_TRUE(tables.TakePipeIDTestBuf(kPipe, 1).empty());
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 2, 4), 0u);
  EXPECT_EQ(tables.SetPipeRunRountID(kPipe, 3), C::Added);
  // A route added after a removal is treated as new and waits for a key frame again.
  EXPECT_EQ(tables.GetRoutIDFromPipeID(kPipe, 3, 4), 0u);
}

}  // namespace
