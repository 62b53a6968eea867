/*
 * Checks how messages travel from posting or sending threads to a receiver named by a handle.
 * Posted messages wait in a queue that the test pumps by hand, so each test decides when delivery
 * happens and can close the queue or drop the target before it. The recording receiver copies what
 * it is given and answers with a number derived from the message. A count of live payload records,
 * shared by the tests, shows whether payloads are freed on every path tried here.
 */
#include "platform/msg/MessageTarget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/msg/ManualPumpQueue.h"

namespace platform::msg {
namespace {

// Counts live instances so a test sees whether a payload was freed.
struct TrackedRecord {
  // Atomic because several poster threads construct records at the same time.
  static inline std::atomic<int> alive{0};
  int value;
  explicit TrackedRecord(int v) : value(v) { ++alive; }
  ~TrackedRecord() { --alive; }
};

// A copy of one delivery's values, since the message's payload may be gone once the delivery ends.
struct Received {
  unsigned id;
  std::intptr_t w;
  std::intptr_t l;
  int payloadValue;
  std::thread::id thread;
};

class RecordingReceiver : public MessageReceiver {
 public:
  std::intptr_t OnMessage(Message& message) override {
    auto* record = message.PayloadAs<TrackedRecord>();
    // The payload's value is read before the record can be taken out below; -1 stands for a
    // message without one.
    received.push_back({message.id, message.wParam, message.lParam, record ? record->value : -1,
                        std::this_thread::get_id()});
    if (keep && message.PayloadAs<TrackedRecord>()) kept.push_back(message.TakePayload<TrackedRecord>());
    // Depends on wParam so that a sender can tell its own answer: wParam 5 gives 1005.
    return answer + message.wParam;
  }
  std::vector<Received> received;
  std::vector<std::unique_ptr<TrackedRecord>> kept;
  bool keep = false;
  std::intptr_t answer = 1000;
};

class MessageTargetTest : public ::testing::Test {
 protected:
  // The count is static and would carry records left by an earlier test into this one.
  void SetUp() override { TrackedRecord::alive = 0; }
  std::shared_ptr<ManualPumpQueue> queue = std::make_shared<ManualPumpQueue>();
};

TEST_F(MessageTargetTest, PostsFromManyThreadsArriveInPerThreadOrderOnTheOwningThread) {
  RecordingReceiver receiver;
  ScopedTarget target(receiver, queue);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // wParam names the poster, while lParam and the payload both carry its running number, so
        // the receiving side can check order and pairing.
        ASSERT_TRUE(PostTargetMessage(target.handle(), 2048, t, i, MakePayload<TrackedRecord>(i)));
      }
    });
  }
  // All 2000 posts are queued before the pump starts, so one pump until empty has to deliver them
  // all.
  for (auto& p : posters) p.join();
  queue->PumpUntilEmpty();

  ASSERT_EQ(receiver.received.size(), static_cast<size_t>(kThreads * kEach));
  // Holds the next number expected from each poster; messages of different posters may interleave
  // freely.
  std::vector<std::intptr_t> nextOf(kThreads, 0);
  for (const Received& r : receiver.received) {
    EXPECT_EQ(r.id, 2048u);
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    EXPECT_EQ(r.l, nextOf[r.w]) << "messages of one poster arrive in the order posted";
    EXPECT_EQ(r.payloadValue, r.l);
    nextOf[r.w] = r.l + 1;
  }
  EXPECT_EQ(TrackedRecord::alive, 0) << "payloads not taken are freed after delivery";
}

TEST_F(MessageTargetTest, PayloadTakenByTheReceiverOutlivesTheDelivery) {
  RecordingReceiver receiver;
  receiver.keep = true;
  ScopedTarget target(receiver, queue);
  PostTargetMessage(target.handle(), 1, 0, 0, MakePayload<TrackedRecord>(7));
  queue->Pump();
  ASSERT_EQ(receiver.kept.size(), 1u);
  EXPECT_EQ(receiver.kept[0]->value, 7);
  EXPECT_EQ(TrackedRecord::alive, 1);
}

TEST_F(MessageTargetTest, PayloadsOfMessagesThatNeverArriveAreFreed) {
  RecordingReceiver receiver;
  // Registered by hand, not through ScopedTarget, so that the target can go away in the middle of
  // the test.
  TargetHandle handle = RegisterTarget(receiver, queue);

  // Queued for a target that goes away before the pump.
  EXPECT_TRUE(PostTargetMessage(handle, 1, 0, 0, MakePayload<TrackedRecord>(1)));
  UnregisterTarget(handle);
  EXPECT_FALSE(IsTargetAlive(handle));
  queue->PumpUntilEmpty();
  EXPECT_TRUE(receiver.received.empty());

  // Posted to a target already gone, and to no target at all.
  EXPECT_FALSE(PostTargetMessage(handle, 1, 0, 0, MakePayload<TrackedRecord>(2)));
  EXPECT_FALSE(PostTargetMessage(kNoTarget, 1, 0, 0, MakePayload<TrackedRecord>(3)));

  // Posted to a live target whose queue closed.
  RecordingReceiver other;
  ScopedTarget live(other, queue);
  PostTargetMessage(live.handle(), 1, 0, 0, MakePayload<TrackedRecord>(4));
  queue->Close();
  EXPECT_FALSE(PostTargetMessage(live.handle(), 1, 0, 0, MakePayload<TrackedRecord>(5)));

  // Checked while the queue object and the live target still exist, so neither's destruction can
  // be what freed payloads 4 and 5.
  EXPECT_EQ(TrackedRecord::alive, 0);
}

TEST_F(MessageTargetTest, HandlesAreNeverReused) {
  RecordingReceiver first;
  TargetHandle a = RegisterTarget(first, queue);
  UnregisterTarget(a);
  RecordingReceiver second;
  ScopedTarget b(second, queue);
  EXPECT_NE(a, b.handle());
  // The old handle must not reach the receiver registered after it.
  EXPECT_FALSE(PostTargetMessage(a, 1, 0, 0));
  queue->PumpUntilEmpty();
  EXPECT_TRUE(second.received.empty());
}

TEST_F(MessageTargetTest, SendOnTheOwningThreadIsADirectCall) {
  RecordingReceiver receiver;
  ScopedTarget target(receiver, queue);
  EXPECT_EQ(SendTargetMessage(target.handle(), 1053, 5, 0), 1005);
  ASSERT_EQ(receiver.received.size(), 1u);
  // Nothing was pumped, so an answer together with an empty queue shows that the send bypassed it.
  EXPECT_EQ(queue->PendingCount(), 0u);
}

TEST_F(MessageTargetTest, SendFromAnotherThreadWaitsForTheAnswerOnTheOwningThread) {
  RecordingReceiver receiver;
  ScopedTarget target(receiver, queue);
  // -1 means no answer yet and cannot be mistaken for the real one, 1000 + 3.
  std::atomic<std::intptr_t> answer{-1};
  std::thread sender([&] { answer = SendTargetMessage(target.handle(), 7, 3, 0); });
  while (answer == -1) queue->WaitAndPump(std::chrono::milliseconds(50));
  // Joined only after the pump loop: the sender waits for this thread to deliver, so joining first
  // would deadlock.
  sender.join();
  EXPECT_EQ(answer, 1003);
  ASSERT_EQ(receiver.received.size(), 1u);
  EXPECT_EQ(receiver.received[0].thread, std::this_thread::get_id());
}

TEST_F(MessageTargetTest, SendToAGoneTargetOrAClosedQueueAnswersZero) {
  RecordingReceiver receiver;
  TargetHandle handle = RegisterTarget(receiver, queue);
  UnregisterTarget(handle);
  // A delivery would have answered 1000, so 0 shows that the receiver was not called.
  EXPECT_EQ(SendTargetMessage(handle, 1, 0, 0, MakePayload<TrackedRecord>(1)), 0);

  ScopedTarget live(receiver, queue);
  std::atomic<std::intptr_t> answer{-1};
  std::thread sender([&] { answer = SendTargetMessage(live.handle(), 1, 0, 0, MakePayload<TrackedRecord>(2)); });
  while (queue->PendingCount() == 0) std::this_thread::yield();
  queue->Close();  // the queued send is dropped unrun
  // Nobody pumps here, so the join returns only if closing the queue releases the waiting sender.
  sender.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(TrackedRecord::alive, 0);
}

TEST_F(MessageTargetTest, AReceiverMayPostToItselfAndUnregisterWhileDelivering) {
  struct SelfPoster : MessageReceiver {
    TargetHandle self = kNoTarget;
    int seen = 0;
    std::intptr_t OnMessage(Message& m) override {
      ++seen;
      // The new message goes behind those already queued: delivering 3 queues 2 after the waiting
      // 0, which unregisters the target before 2 is reached.
      if (m.wParam > 0) PostTargetMessage(self, m.id, m.wParam - 1, 0);
      if (m.wParam == 0) UnregisterTarget(self);
      return 0;
    }
  } receiver;
  receiver.self = RegisterTarget(receiver, queue);
  PostTargetMessage(receiver.self, 1, 3, 0);
  // This message's payload must still be freed although its own delivery unregisters the target.
  PostTargetMessage(receiver.self, 1, 0, 0, MakePayload<TrackedRecord>(9));
  queue->PumpUntilEmpty();
  // 3 then 0 (unregisters); the second 0 and the chain after 3 find no target.
  EXPECT_EQ(receiver.seen, 2);
  EXPECT_EQ(TrackedRecord::alive, 0);
}

}  // namespace
}  // namespace platform::msg
