// The acknowledged-data store: data ids, the limit of three held messages and
// the writer that waits for room, acknowledgements by several destinations,
// resend passes, removal and stopping under a writer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "outside/tamsel/TamselTestHooks.h"
#include "routing/pipes/NoLostDataBug.h"

namespace {

using namespace std::chrono_literals;

// Exercises CNoLostDataBug, which keeps written messages until their destinations have
// acknowledged them. A push gives the message the next data id and returns the stored bytes, an
// 8-byte prefix and then the payload, or nullptr when it is refused. With three messages held a
// push waits, so tests run such writers through std::async and then acknowledge, remove
// destinations or stop the store to see what lets them go. Timed resends are driven by tick values
// the test hands in, so no test sleeps for a resend interval.
constexpr uint32_t kA = 70001;
constexpr uint32_t kB = 70002;

StoredMessage Push(CNoLostDataBug& store, const std::string& payload, bool mayWait = true) {
  _RTSHead head;
  head.SetIndex(0x3001);
  return store.PushDataBufList(head, 0, payload.data(), static_cast<uint16_t>(payload.size()), mayWait);
}

// True when the future is still waiting after a short while: a writer that
// should wait for room.
template <typename T>
bool StillWaiting(std::future<T>& f) {
  return f.wait_for(100ms) == std::future_status::timeout;
}

// Tamsel's tick reads `tick` while this lives.
struct FixedTick {
  // The hook captures this, so the object must stay where it is; the atomic member rules out
  // copying and moving. The tick has its start value before the hook can read it.
  explicit FixedTick(uint32_t start) : tick(start) {
    ZySetTickHook([this] { return tick.load(); });
  }
  ~FixedTick() { ZySetTickHook(nullptr); }
  std::atomic<uint32_t> tick;
};

std::vector<int> Ids(const std::vector<_DataBuf>& messages) {
  std::vector<int> ids;
  for (const _DataBuf& m : messages) ids.push_back(m.dataId);
  return ids;
}

// A message unacknowledged for an interval goes again with every message
// after it (its destination took those for ahead of a missing one), each
// then timed from that send; a message has a bounded number of such tries.
TEST(NoLostDataBugTest, AnUnacknowledgedMessageGoesAgainWithThoseAfterItAFewTimes) {
  constexpr uint32_t kInterval = 1000;
  constexpr uint16_t kTries = 2;
  FixedTick clock(5000);
  CNoLostDataBug store;
  ASSERT_TRUE(store.AddDstID(kA));
  ASSERT_NE(Push(store, "a1"), nullptr);
  clock.tick = 5400;
  ASSERT_NE(Push(store, "a2"), nullptr);
  clock.tick = 5600;
  ASSERT_NE(Push(store, "a3"), nullptr);

  // a1 was stored at 5000 and is due at 6000, so at 5999 nothing goes and one tick is left.
  EXPECT_TRUE(store.TakeDueForResend(5999, kInterval, kTries).empty());
  EXPECT_EQ(store.NextResendDue(5999, kInterval, kTries), 1u);
  // a1 is due with 1000 ticks gone; a2 has waited 600 and a3 400, and they go along because they
  // follow it.
  EXPECT_EQ(Ids(store.TakeDueForResend(6000, kInterval, kTries)), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(store.NextResendDue(6000, kInterval, kTries), kInterval);
  store.AckDataBuf(2, kA);
  EXPECT_EQ(Ids(store.TakeDueForResend(7000, kInterval, kTries)), (std::vector<int>{1, 3}));
  // a1 has had its two tries; a3 was not due at 6000, so it has one left.
  EXPECT_EQ(Ids(store.TakeDueForResend(8000, kInterval, kTries)), (std::vector<int>{3}));
  EXPECT_TRUE(store.TakeDueForResend(9000, kInterval, kTries).empty());
  // a1 and a3 are out of tries, so there is no next time to report although both are still held.
  EXPECT_EQ(store.NextResendDue(9000, kInterval, kTries), CNoLostDataBug::kNothingDue);
  EXPECT_EQ(store.GetHeldCount(), 2u);  // still held, for a route change
}

TEST(DataBufTest, StoredMessageIsIdDestinationAndPayloadLittleEndian) {
  const std::vector<char> message = EncodeStoredMessage(0xC5, 0, "ab", 2);
  EXPECT_EQ(message, (std::vector<char>{'\xC5', 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}));
  // Bytes 4 to 7 are replaced by the destination, lowest byte first: 0x00011203 gives 03 12 01 00.
  // The id and the payload stay as they were.
  const std::vector<char> addressed = AddressStoredMessage(message, 0x00011203);
  EXPECT_EQ(addressed, (std::vector<char>{'\xC5', 0, 0, 0, 0x03, 0x12, 0x01, 0x00, 'a', 'b'}));
  const auto prefix = DecodeStoredPrefix(addressed.data(), addressed.size());
  ASSERT_TRUE(prefix.has_value());
  // 0xC5 has its top bit set; widened as a signed char it would read back as 0xFFFFFFC5.
  EXPECT_EQ(prefix->dataId, 0xC5u);
  EXPECT_EQ(prefix->dstZYID, 0x00011203u);
  EXPECT_FALSE(DecodeStoredPrefix(addressed.data(), 7).has_value());
  EXPECT_FALSE(DecodeStoredPrefix(nullptr, 8).has_value());
}

TEST(NoLostDataBugTest, DataIdsRunFrom1To255AndSkip0) {
  CNoLostDataBug store;
  ASSERT_TRUE(store.AddDstID(kA));
  std::vector<uint8_t> ids;
  for (int i = 0; i < 257; ++i) {
    StoredMessage m = Push(store, "x");
    ASSERT_NE(m, nullptr);
    const uint8_t id = static_cast<uint8_t>((*m)[0]);
    ids.push_back(id);
    store.AckDataBuf(id, kA);
  }
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[254], 255);
  EXPECT_EQ(ids[255], 1);
  EXPECT_EQ(ids[256], 2);
  EXPECT_EQ(store.GetHeldCount(), 0u);
}

TEST(NoLostDataBugTest, AFourthMessageWaitsUntilEveryDestinationAcknowledgedOne) {
  CNoLostDataBug store;
  store.AddDstID(kA);
  store.AddDstID(kB);
  for (int i = 0; i < 3; ++i) ASSERT_NE(Push(store, "m" + std::to_string(i)), nullptr);
  EXPECT_EQ(store.GetDataIDList(kA), (std::vector<uint8_t>{1, 2, 3}));

  // std::launch::async gives the writer a thread of its own; a deferred call would not start until
  // get(). The future is declared after the store, so on an early return its destructor waits for
  // the writer before the store is destroyed.
  auto fourth = std::async(std::launch::async, [&] { return Push(store, "m3"); });
  ASSERT_TRUE(StillWaiting(fourth));
  store.AckDataBuf(2, kA);  // one of two destinations: kept, marked
  ASSERT_TRUE(StillWaiting(fourth));
  const auto held = store.GetDataBufList();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[1].ackedBySome, 1);
  EXPECT_EQ(held[0].ackedBySome, 0);

  store.AckDataBuf(2, kB);
  StoredMessage m = fourth.get();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ((*m)[0], 4);
  EXPECT_EQ(std::string(m->begin() + 8, m->end()), "m3");
  // The room came from message 2, but its id is not taken over: the new message is 4 and stands at
  // the end of the list.
  EXPECT_EQ(store.GetDataIDList(kA), (std::vector<uint8_t>{1, 3, 4}));
  EXPECT_EQ(store.GetDataIDList(kB), (std::vector<uint8_t>{1, 3, 4}));
  EXPECT_EQ(store.GetHeldCount(), 3u);
}

TEST(NoLostDataBugTest, TwoWaitingWritersAndRoomForOneLetOnlyOneIn) {
  CNoLostDataBug store;
  store.AddDstID(kA);
  for (int i = 0; i < 3; ++i) Push(store, "x");
  auto first = std::async(std::launch::async, [&] { return Push(store, "w1"); });
  auto second = std::async(std::launch::async, [&] { return Push(store, "w2"); });
  ASSERT_TRUE(StillWaiting(first));
  ASSERT_TRUE(StillWaiting(second));
  store.AckDataBuf(1, kA);
  // One writer gets the room; the other tests the limit again and waits on.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool firstDone = false;
  bool secondDone = false;
  while (!firstDone && !secondDone && std::chrono::steady_clock::now() < deadline) {
    firstDone = first.wait_for(10ms) == std::future_status::ready;
    secondDone = second.wait_for(10ms) == std::future_status::ready;
  }
  ASSERT_TRUE(firstDone || secondDone);
  // Either writer may win, so the check picks the one that is left. Acknowledging 2 then makes
  // room for it, and the two writers hold ids 4 and 5 in either order.
  EXPECT_TRUE(firstDone ? StillWaiting(second) : StillWaiting(first));
  EXPECT_EQ(store.GetHeldCount(), 3u);
  store.AckDataBuf(2, kA);
  ASSERT_NE(first.get(), nullptr);
  ASSERT_NE(second.get(), nullptr);
  EXPECT_EQ(store.GetDataIDList(kA), (std::vector<uint8_t>{3, 4, 5}));
}

TEST(NoLostDataBugTest, RemovingTheLastDestinationDropsItsMessagesAndWakesTheWriter) {
  CNoLostDataBug store;
  store.AddDstID(kA);
  std::vector<StoredMessage> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(Push(store, "held " + std::to_string(i)));
  auto writer = std::async(std::launch::async, [&] { return Push(store, "next"); });
  ASSERT_TRUE(StillWaiting(writer));
  // With its one destination gone, nobody is left to acknowledge the three held messages. After
  // the removal and the recheck the waiting push gets in rather than failing.
  store.DelDstID(kA);
  store.ReCheckDataBuf();
  StoredMessage next = writer.get();
  ASSERT_NE(next, nullptr);
  // Nobody waits for it: the store holds it with no destination until one is added.
  EXPECT_EQ(store.GetHeldCount(), 1u);
  // The bytes a writer was handed stay valid after the store let them go.
  EXPECT_EQ(std::string(sent[2]->begin() + 8, sent[2]->end()), "held 2");
  EXPECT_FALSE(store.AddDstID(kB) && store.AddDstID(kB));
  EXPECT_EQ(store.GetDstIDList(), (std::vector<uint32_t>{kB}));
}

TEST(NoLostDataBugTest, StopWakesAWaitingWriterWithAFailureAndRefusesLaterWrites) {
  CNoLostDataBug store;
  store.AddDstID(kA);
  for (int i = 0; i < 3; ++i) Push(store, "x");
  store.SetBusy();
  EXPECT_TRUE(store.IsBusy());
  auto writer = std::async(std::launch::async, [&] { return Push(store, "blocked"); });
  ASSERT_TRUE(StillWaiting(writer));
  EXPECT_TRUE(store.IsBusy());
  store.Stop();
  EXPECT_EQ(writer.get(), nullptr);
  // Stop has to come first: nothing is acknowledged here, so without it the wait would last until
  // the writer's own time ran out.
  store.WaitForWriters();
  EXPECT_FALSE(store.IsBusy());
  EXPECT_TRUE(store.IsStopped());
  EXPECT_EQ(Push(store, "after"), nullptr);
}

TEST(NoLostDataBugTest, AStoreDestroyedWithAWriterInsideLetsItLeaveFirst) {
  auto store = std::make_unique<CNoLostDataBug>();
  store->AddDstID(kA);
  for (int i = 0; i < 3; ++i) Push(*store, "x");
  std::atomic<bool> entered{false};
  auto writer = std::async(std::launch::async, [&] {
    // Set before the push, so it shows just that the thread runs. The later wait for IsBusy shows
    // that the push is inside the store and has finished with the pointer, which reset() clears.
    entered = true;
    return Push(*store, "blocked");
  });
  while (!entered) std::this_thread::yield();
  while (!store->IsBusy()) std::this_thread::yield();
  store.reset();
  EXPECT_EQ(writer.get(), nullptr);
}

TEST(NoLostDataBugTest, NoRoomFailsAtOnceWhereWaitingIsNotAllowed) {
  CNoLostDataBug store;
  store.AddDstID(kA);
  for (int i = 0; i < 3; ++i) Push(store, "x");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Push(store, "manager thread", false), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // A refused push uses up no id, so the last one is still 3.
  EXPECT_EQ(store.GetLastDataID(), 3);
  store.AckDataBuf(1, kA);
  EXPECT_NE(Push(store, "room again", false), nullptr);
}

TEST(NoLostDataBugTest, AWriterGivesUpAfterTheWaitTime) {
  // The 150 is how long a push may wait; nobody acknowledges, so the fourth push runs it out and
  // leaves the held count and the last id as they were.
  CNoLostDataBug store(150);
  store.AddDstID(kA);
  for (int i = 0; i < 3; ++i) Push(store, "x");
  EXPECT_EQ(Push(store, "late"), nullptr);
  EXPECT_EQ(store.GetHeldCount(), 3u);
  EXPECT_EQ(store.GetLastDataID(), 3);
}

TEST(NoLostDataBugTest, AResendPassIgnoresAcknowledgementsAndHoldsNewMessagesUntilAllResentAreGone) {
  CNoLostDataBug store;
  store.AddDstID(kA);
  Push(store, "a");
  Push(store, "b");
  store.SetReSendFlag();
  store.SetHold();
  EXPECT_TRUE(store.GetNoAckDataBufReSendFlag(1));
  EXPECT_TRUE(store.GetNoAckDataBufReSendFlag(77));  // unknown counts as set
  store.AckDataBuf(1, kA);
  EXPECT_EQ(store.GetHeldCount(), 2u);

  // Two messages are held, one short of the limit, so it is the hold that stops this writer. It
  // lasts until both resent messages are gone, not merely until there is room.
  auto writer = std::async(std::launch::async, [&] { return Push(store, "c"); });
  ASSERT_TRUE(StillWaiting(writer));
  store.ClearReSendFlag();
  EXPECT_FALSE(store.GetNoAckDataBufReSendFlag(1));
  store.AckDataBuf(1, kA);
  ASSERT_TRUE(StillWaiting(writer));  // one resent message is still out
  store.AckDataBuf(2, kA);
  StoredMessage c = writer.get();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ((*c)[0], 3);
}

TEST(NoLostDataBugTest, APayloadThatDoesNotFitTheStoredSizeIsRefused) {
  CNoLostDataBug store;
  store.AddDstID(kA);
  const std::string largest(kMaxStoredPayload, 'x');
  StoredMessage m = Push(store, largest);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(store.GetDataBufList()[0].size, 0xFFFF);
  std::string tooLarge(kMaxStoredPayload + 1, 'x');
  _RTSHead head;
  // One message is held, so the size and not the limit refuses this one, and the last id stays 1.
  EXPECT_EQ(store.PushDataBufList(head, 0, tooLarge.data(), static_cast<uint16_t>(tooLarge.size())), nullptr);
  EXPECT_EQ(store.GetLastDataID(), 1);
}

}  // namespace
