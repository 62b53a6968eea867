#include "client/devices/logs/AlarmEventQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/msg/ManualPumpQueue.h"
#include "platform/sys/Clock.h"

namespace {

using platform::msg::Message;
using namespace std::chrono_literals;

constexpr std::int64_t kStartMs = 1'709'600'000'000;  // a wall time in 2024
constexpr std::int32_t kChannelA = 7;
constexpr std::int32_t kChannelB = 8;

// The main window's side: keeps every alarm record it receives, taking it
// from the message as the receiver does.
class AlarmListener final : public platform::msg::MessageReceiver {
 public:
  std::intptr_t OnMessage(Message& message) override {
    if (message.id != WM_ALARM_EVENT) return 0;
    EXPECT_EQ(message.lParam, 0);
    EXPECT_EQ(message.wParam, reinterpret_cast<std::intptr_t>(message.PayloadAs<AlarmRecord>()));
    std::unique_ptr<AlarmRecord> record = message.TakePayload<AlarmRecord>();
    if (record == nullptr) {
      ADD_FAILURE() << "WM_ALARM_EVENT without its record";
      return 0;
    }
    received.push_back(*record);
    return 1;
  }

  std::vector<AlarmRecord> received;
};

bool SameRecord(const AlarmRecord& a, const AlarmRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A started queue whose listener runs on a hand-pumped queue of the test's
// thread, with the process clock at kStartMs and moved by the test.
class QueueHarness {
 public:
  QueueHarness() : clock_(kStartMs), scopedClock_(clock_), target_(listener_, pump_) {
    queue_.SetListener(target_.handle());
    EXPECT_TRUE(queue_.Start());
  }

  // Pushes an event built `second` seconds after the start.
  AlarmRecord Raise(int second, std::int32_t channel, std::int32_t eventCode) {
    clock_.SetWallMs(kStartMs + std::int64_t{second} * 1000);
    const AlarmRecord record = MakeAlarmRecord(channel, eventCode, 3, "admin", "192.0.2.5_8000_ch01");
    EXPECT_TRUE(queue_.Push(record));
    return record;
  }

  // Every record delivered once the worker has examined all that were pushed:
  // it handles them in order, so a last one of a channel of its own, which
  // always passes, marks the end.
  std::vector<AlarmRecord> Delivered() {
    const std::int32_t marker = 1000 + markers_++;
    EXPECT_TRUE(queue_.Push(MakeAlarmRecord(marker, ALARM_TYPE_MOTION, 0, "", "")));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listener_.received.empty() || listener_.received.back().channel != marker) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the worker delivered nothing more";
        return {};
      }
      pump_->WaitAndPump(100ms);
    }
    std::vector<AlarmRecord> delivered;
    for (const AlarmRecord& record : listener_.received) {
      if (record.channel < 1000) delivered.push_back(record);
    }
    return delivered;
  }

  platform::sys::FakeClock clock_;
  platform::sys::ScopedProcessClock scopedClock_;
  std::shared_ptr<platform::msg::ManualPumpQueue> pump_ = std::make_shared<platform::msg::ManualPumpQueue>();
  AlarmListener listener_;
  platform::msg::ScopedTarget target_;
  AlarmEventQueue queue_;  // last, so that its worker ends before the listener goes
  int markers_ = 0;
};

TEST(AlarmEventQueue, TheRepeatFilterCountsFromTheLastDeliveredEventOfTheSameChannelAndCode) {
  struct Event {
    int second;
    std::int32_t channel;
    std::int32_t code;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::size_t> delivered;  // indexes into events
  };
  const std::vector<Case> cases = {
      {"inside 10 s dropped, at 10 s delivered",
       {{0, kChannelA, ALARM_TYPE_MOTION}, {9, kChannelA, ALARM_TYPE_MOTION}, {10, kChannelA, ALARM_TYPE_MOTION}},
       {0, 2}},
      {"dropped repeats do not move the start",
       {{0, kChannelA, ALARM_TYPE_MOTION},
        {5, kChannelA, ALARM_TYPE_MOTION},
        {9, kChannelA, ALARM_TYPE_MOTION},
        {12, kChannelA, ALARM_TYPE_MOTION},
        {21, kChannelA, ALARM_TYPE_MOTION},
        {22, kChannelA, ALARM_TYPE_MOTION}},
       {0, 3, 5}},
      {"motion and alarm input of one channel are apart",
       {{0, kChannelA, ALARM_TYPE_MOTION}, {1, kChannelA, ALARM_TYPE_INPUT}, {1, kChannelA, ALARM_TYPE_MOTION}},
       {0, 1}},
      {"two channels at the same moment",
       {{0, kChannelA, ALARM_TYPE_MOTION}, {0, kChannelB, ALARM_TYPE_MOTION}, {0, kChannelB, ALARM_TYPE_MOTION}},
       {0, 1}},
      {"earlier than the last delivered one",
       {{100, kChannelA, ALARM_TYPE_MOTION}, {50, kChannelA, ALARM_TYPE_MOTION}, {0, kChannelA, ALARM_TYPE_MOTION},
        {110, kChannelA, ALARM_TYPE_MOTION}},
       {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueHarness harness;
    std::vector<AlarmRecord> pushed;
    for (const Event& event : c.events) pushed.push_back(harness.Raise(event.second, event.channel, event.code));

    const std::vector<AlarmRecord> delivered = harness.Delivered();
    ASSERT_EQ(delivered.size(), c.delivered.size());
    for (std::size_t i = 0; i < delivered.size(); ++i) {
      EXPECT_TRUE(SameRecord(delivered[i], pushed[c.delivered[i]])) << "delivery " << i;
    }
  }
}

TEST(AlarmEventQueue, TheListenerGetsTheRecordAsBuiltWithItsTextsCutToTheirLimits) {
  QueueHarness harness;
  std::string text;
  for (int i = 0; i < 50; ++i) text += "报";  // 150 bytes
  const AlarmRecord record = MakeAlarmRecord(kChannelA, ALARM_TYPE_INPUT, 4, std::string(70, 'u'), text);
  EXPECT_EQ(record.time, kStartMs / 1000);
  EXPECT_EQ(std::string(record.userName), std::string(67, 'u'));
  EXPECT_EQ(std::string(record.text), text.substr(0, 42 * 3));  // 126 bytes, whole characters
  for (std::size_t i = kAlarmTextLimit; i < sizeof record.text; ++i) ASSERT_EQ(record.text[i], 0) << i;
  ASSERT_TRUE(harness.queue_.Push(record));

  const std::vector<AlarmRecord> delivered = harness.Delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(SameRecord(delivered[0], record));
  EXPECT_EQ(delivered[0].scheme, 4);
}

// A listener whose queue refuses every delivery, as a closed window's does,
// counting the posts.
class RefusingQueue final : public platform::msg::MessageQueue {
 public:
  bool Enqueue(platform::msg::Delivery) override {
    {
      std::lock_guard lock(mutex_);
      ++refused_;
    }
    refusedChanged_.notify_all();
    return false;
  }
  bool IsOwningThread() const override { return false; }

  bool WaitForRefused(int count) {
    std::unique_lock lock(mutex_);
    return refusedChanged_.wait_for(lock, 10s, [&] { return refused_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable refusedChanged_;
  int refused_ = 0;
};

TEST(AlarmEventQueue, ARecordWhosePostFailsIsFreedAndTheWorkerGoesOn) {
  // The sanitizers' leak check at exit finds a record that is not freed.
  AlarmListener listener;
  auto refusing = std::make_shared<RefusingQueue>();
  platform::msg::ScopedTarget target(listener, refusing);
  AlarmEventQueue queue;
  queue.SetListener(target.handle());
  ASSERT_TRUE(queue.Start());
  for (std::int32_t channel = 1; channel <= 3; ++channel) {
    ASSERT_TRUE(queue.Push(MakeAlarmRecord(channel, ALARM_TYPE_MOTION, 0, "admin", "")));
  }
  EXPECT_TRUE(refusing->WaitForRefused(3));
  queue.Stop();
  EXPECT_TRUE(listener.received.empty());
}

TEST(AlarmEventQueue, StopEndsTheWorkerAndRefusesLaterEvents) {
  AlarmEventQueue neverStarted;
  neverStarted.Stop();  // returns at once
  EXPECT_FALSE(neverStarted.Push(MakeAlarmRecord(kChannelA, ALARM_TYPE_MOTION, 0, "admin", "")));
  EXPECT_FALSE(neverStarted.Start());

  // A queue with its worker busy: Stop does not wait for the events still
  // pending, which are freed unread.
  AlarmListener listener;
  auto pump = std::make_shared<platform::msg::ManualPumpQueue>();
  platform::msg::ScopedTarget target(listener, pump);
  AlarmEventQueue queue;
  queue.SetListener(target.handle());
  ASSERT_TRUE(queue.Start());
  EXPECT_FALSE(queue.Start());
  for (std::int32_t channel = 1; channel <= 2000; ++channel) {
    ASSERT_TRUE(queue.Push(MakeAlarmRecord(channel, ALARM_TYPE_MOTION, 0, "admin", "")));
  }
  queue.Stop();
  EXPECT_FALSE(queue.Push(MakeAlarmRecord(kChannelA, ALARM_TYPE_MOTION, 0, "admin", "")));
  EXPECT_FALSE(queue.Start());
  queue.Stop();  // a second stop is harmless
}

}  // namespace
