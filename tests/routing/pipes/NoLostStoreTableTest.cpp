// The manager's table of acknowledged-data stores: destinations, the resend
// pass on a new route, removal under a waiting writer and clearing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "routing/pipes/DataBuf.h"
#include "routing/pipes/NoLostStoreTable.h"
#include "routing/PacketInfo.h"

namespace {
namespace no_lost_store_table_test_cpp {

using namespace std::chrono_literals;

// Exercises NoLostStoreTable, which keeps an acknowledged-data store for a pipe and makes it with
// the first destination. Writes go through the table into the pipe's store and wait there when it
// is full or on hold; acknowledgements, removed destinations and clearing reach the same store and
// decide whether the writer gets in or gets nullptr. A resend pass hands the held messages to a
// callback with a head for the new route, and a helper collects them for comparison.
constexpr uint32_t kPipe = 9;
constexpr uint32_t kA = 70001;
constexpr uint32_t kB = 70002;

struct Sent {
  uint16_t index;
  uint16_t length;
  uint32_t dataId;
  uint32_t dst;
  std::string payload;
  bool operator==(const Sent&) const = default;
};

// The head is made for route 1, so a resend on another route shows whether the index was replaced.
// Without a store for the pipe the write gives nullptr.
StoredMessage Write(NoLostStoreTable& table, const std::string& payload, bool mayWait = true) {
  _RTSHead head;
  head.SetKind(RTS_DATA, 0, kRTSProtocolVersion);
  head.SetIndex(PipeIndex(0, true, 1));
  head.SetID(kPipe);
  return table.NoLostDataBufProcess(kPipe, head, 0, payload.data(), static_cast<uint16_t>(payload.size()), mayWait);
}

// Runs one pass and records what the callback is handed. The message there is prefix and payload
// without the head, so the payload starts at kStoredPrefixSize; it is copied, so the records do
// not depend on the buffers after the pass.
std::vector<Sent> Resend(NoLostStoreTable& table, uint32_t route) {
  std::vector<Sent> sent;
  table.ReSendNoLostDataBufProess(kPipe, route, [&](uint16_t, _RTSHead& head, const char* message, uint16_t size) {
    const auto prefix = DecodeStoredPrefix(message, size);
    EXPECT_TRUE(prefix.has_value());
    if (!prefix.has_value()) return true;
    sent.push_back({head.GetIndex(), head.GetLength(), prefix->dataId, prefix->dstZYID,
                    std::string(message + kStoredPrefixSize, size - kStoredPrefixSize)});
    return true;
  });
  return sent;
}

TEST(NoLostStoreTableTest, TheFirstDestinationMakesTheStoreAndARepeatIsRefused) {
  NoLostStoreTable table;
  EXPECT_EQ(Write(table, "no store"), nullptr);
  EXPECT_TRUE(table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kA));
  EXPECT_TRUE(table.HasStore(kPipe));
  EXPECT_FALSE(table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kA));
  EXPECT_TRUE(table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kB));
  EXPECT_EQ(table.GetDstListFromNoLostDataBuf(kPipe), (std::vector<uint32_t>{kA, kB}));
  EXPECT_TRUE(table.GetDstListFromNoLostDataBuf(kPipe + 1).empty());
}

TEST(NoLostStoreTableTest, AResendGoesOnTheNewRouteToTheDestinationsStillWaiting) {
  NoLostStoreTable table;
  table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kA);
  table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kB);
  ASSERT_NE(Write(table, "one"), nullptr);
  ASSERT_NE(Write(table, "two"), nullptr);
  table.AckNoLostDataBufProcess(1, kA, kPipe);  // kB still waits for 1

  // Message 1 waits for kB alone and is addressed to it; message 2 waits for both and keeps
  // destination 0. The length is head 9, prefix 8 and payload 3, so 20, and the index carries
  // route 3 in place of 1.
  const std::vector<Sent> expected = {
      {PipeIndex(0, true, 3), 9 + 8 + 3, 1, kB, "one"},
      {PipeIndex(0, true, 3), 9 + 8 + 3, 2, 0, "two"},
  };
  EXPECT_EQ(Resend(table, 3), expected);
  // The pass is over: acknowledgements count again; the hold keeps new
  // messages waiting until the resent ones are acknowledged.
  auto writer = std::async(std::launch::async, [&] { return Write(table, "three"); });
  EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
  table.AckNoLostDataBufProcess(1, kB, kPipe);
  table.AckNoLostDataBufProcess(2, kA, kPipe);
  table.AckNoLostDataBufProcess(2, kB, kPipe);
  StoredMessage three = writer.get();
  ASSERT_NE(three, nullptr);
  EXPECT_EQ((*three)[0], 3);
  EXPECT_EQ(table.GetDataIDListFromNoLostDataBuf(kPipe, kA), (std::vector<uint8_t>{3}));
}

TEST(NoLostStoreTableTest, AResendWithNothingHeldSendsNothingAndSetsNoFlag) {
  NoLostStoreTable table;
  table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kA);
  // A hold ends when the resent messages are acknowledged; with none resent nothing would end it,
  // so an empty pass must not set one.
  EXPECT_TRUE(Resend(table, 2).empty());
  ASSERT_NE(Write(table, "after", false), nullptr);  // no hold: room at once
  table.AckNoLostDataBufProcess(1, kA, kPipe);       // no resend flag: counts
  EXPECT_TRUE(table.GetDataIDListFromNoLostDataBuf(kPipe, kA).empty());
}

TEST(NoLostStoreTableTest, RemovingTheLastDestinationUnderAWaitingWriterFailsItsWriteAndDropsTheStore) {
  NoLostStoreTable table;
  table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kA);
  table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kB);
  std::vector<StoredMessage> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(Write(table, "m" + std::to_string(i)));
  auto writer = std::async(std::launch::async, [&] { return Write(table, "blocked"); });
  ASSERT_EQ(writer.wait_for(100ms), std::future_status::timeout);

  table.DelDstZYIDFromPipeNoLostDataBuf(kPipe, kA);  // kB remains: the writer waits on
  EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
  // The last removal takes the store away, so the blocked write ends with nullptr; a store used by
  // itself lets the writer in after its recheck.
  table.DelDstZYIDFromPipeNoLostDataBuf(kPipe, kB);
  EXPECT_EQ(writer.get(), nullptr);
  EXPECT_FALSE(table.HasStore(kPipe));
  EXPECT_TRUE(table.IsEmpty());
  // Messages a writer was sending stay readable after their store went.
  EXPECT_EQ(std::string(sent[1]->begin() + 8, sent[1]->end()), "m1");
}

TEST(NoLostStoreTableTest, ClearingStopsEveryStoreAndLetsWaitingWritersOut) {
  NoLostStoreTable table;
  table.AddDstZYIDToPipeNoLostDatabuf(kPipe, kA);
  for (int i = 0; i < 3; ++i) Write(table, "x");
  auto writer = std::async(std::launch::async, [&] { return Write(table, "blocked"); });
  ASSERT_EQ(writer.wait_for(100ms), std::future_status::timeout);
  // The writer is still inside the store when the table is cleared; it has to come out with
  // nullptr rather than wait for an acknowledgement that can no longer reach it.
  table.ClearPipeNoLostDataBuf();
  EXPECT_EQ(writer.get(), nullptr);
  EXPECT_TRUE(table.IsEmpty());
  table.AckNoLostDataBufProcess(1, kA, kPipe);  // no store: nothing
  EXPECT_TRUE(Resend(table, 1).empty());
}

}  // namespace no_lost_store_table_test_cpp
}  // namespace
