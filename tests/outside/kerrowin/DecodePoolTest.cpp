// The decode pool and a channel's picture slot: each channel's pictures in
// order and never on two threads at once, nothing lost between a step and a
// wake, a removed channel never decoded again, only the newest picture kept.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/CodedPictureSlot.h"
#include "outside/kerrowin/DecodePool.h"

namespace kerrowin_test {
namespace {

using namespace std::chrono_literals;
using kerrowin::CodedPicture;
using kerrowin::CodedPictureSlot;
using kerrowin::DecodePool;

// Polls `done` until it holds or a generous deadline passes.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A channel of numbered work: producers add numbers, each step takes all
// that wait and records them; a step that overlaps another of the same
// channel is counted.
struct NumberedChannel {
  std::mutex mutex;
  std::vector<int> waiting;
  std::vector<int> done;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::shared_ptr<DecodePool::Lane> lane;

  void Step() {
    if (inside.fetch_add(1) != 0) ++overlaps;
    std::vector<int> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(waiting);
    }
    // A step that takes a while: wakes come while it runs, and another
    // thread would have time to overlap it.
    std::this_thread::sleep_for(50us);
    {
      std::lock_guard lock(mutex);
      done.insert(done.end(), taken.begin(), taken.end());
    }
    inside.fetch_sub(1);
  }
  std::size_t DoneCount() {
    std::lock_guard lock(mutex);
    return done.size();
  }
};

TEST(DecodePool, EachChannelsWorkRunsInOrderOneStepAtATimeAndNoneIsLost) {
  DecodePool pool(4);
  ASSERT_EQ(pool.Threads(), 4u);
  constexpr int kChannels = 12;
  constexpr int kPerChannel = 2000;
  std::vector<std::unique_ptr<NumberedChannel>> channels;
  for (int c = 0; c < kChannels; ++c) {
    channels.push_back(std::make_unique<NumberedChannel>());
    NumberedChannel* channel = channels.back().get();
    channel->lane = pool.AddLane([channel] { channel->Step(); });
  }
  // Three producers, each feeding its own channels, as connection threads do.
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&, p] {
      for (int n = 0; n < kPerChannel; ++n) {
        for (int c = p; c < kChannels; c += 3) {
          NumberedChannel& channel = *channels[c];
          {
            std::lock_guard lock(channel.mutex);
            channel.waiting.push_back(n);
          }
          pool.Wake(channel.lane);
        }
      }
    });
  }
  for (auto& producer : producers) producer.join();
  for (int c = 0; c < kChannels; ++c) {
    NumberedChannel& channel = *channels[c];
    // A wake that came while a step ran must bring one more step.
    ASSERT_TRUE(WaitUntil([&] { return channel.DoneCount() == kPerChannel; })) << "channel " << c;
    EXPECT_EQ(channel.overlaps.load(), 0) << "channel " << c;
    std::lock_guard lock(channel.mutex);
    for (int n = 0; n < kPerChannel; ++n) ASSERT_EQ(channel.done[n], n) << "channel " << c;
  }
  for (auto& channel : channels) pool.Remove(channel->lane);
}

TEST(DecodePool, ARemovedChannelWaitsForItsRunningStepAndNeverRunsAgain) {
  DecodePool pool(1);  // one thread: lanes run in the order woken
  std::mutex mutex;
  std::condition_variable changed;
  bool inStep = false, release = false;
  std::atomic<bool> removeReturned{false};
  std::atomic<int> steps{0};
  auto lane = pool.AddLane([&] {
    ++steps;
    std::unique_lock lock(mutex);
    inStep = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  std::atomic<int> barrierSteps{0};
  auto barrier = pool.AddLane([&] { ++barrierSteps; });

  pool.Wake(lane);
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inStep; });
  }
  std::thread remover([&] {
    pool.Remove(lane);
    removeReturned = true;
  });
  // The step still runs, so Remove must not return yet: a Remove that does
  // not wait would within this time (a loaded machine only hides it).
  EXPECT_FALSE(WaitUntil([&] { return removeReturned.load(); }, 200ms));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  remover.join();

  // Woken again after its removal: the barrier behind it runs, it does not.
  pool.Wake(lane);
  pool.Wake(barrier);
  ASSERT_TRUE(WaitUntil([&] { return barrierSteps.load() == 1; }));
  EXPECT_EQ(steps.load(), 1);
}

TEST(DecodePool, AStepMayRemoveItsOwnChannelAndDropTheLastHoldOfThePool) {
  auto pool = std::make_shared<DecodePool>(2);
  std::atomic<bool> go{false};
  std::atomic<bool> onOwnThread{false};
  std::atomic<bool> done{false};
  std::shared_ptr<DecodePool::Lane> lane;
  lane = pool->AddLane([&] {
    while (!go) std::this_thread::yield();  // the test lets go of the pool first
    onOwnThread = DecodePool::RunsOnThisThread(*lane);
    pool->Remove(lane);  // from inside its own step: returns at once
    pool.reset();        // the pool ends on one of its own threads
    done = true;
  });
  EXPECT_FALSE(DecodePool::RunsOnThisThread(*lane));
  pool->Wake(lane);
  go = true;
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_TRUE(onOwnThread.load());
}

// ---- the newest picture only ----

std::shared_ptr<const CodedPicture> Picture(int number, bool key) {
  auto picture = std::make_shared<CodedPicture>();
  picture->timestampMs = number;
  picture->key = key;
  return picture;
}

TEST(CodedPictureSlot, KeepsTheNewestPictureAndNeverANonKeyPictureWithoutItsPredecessor) {
  // Each step: "K<n>" or "P<n>" puts a key or a non-key picture n and gives
  // whether the decoder is to be woken; "T" takes, expecting the number given
  // (0: nothing waits).
  struct Step {
    std::string op;
    int expected;  // a put: 1 wake, 0 none; a take: the picture taken
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"the newest key picture wins", {{"K1", 1}, {"K2", 1}, {"K3", 1}, {"T", 3}, {"T", 0}}},
      {"pictures taken in time all decode", {{"K1", 1}, {"T", 1}, {"P2", 1}, {"T", 2}, {"P3", 1}, {"T", 3}}},
      {"a non-key picture behind an untaken one drops both and waits for a key",
       {{"K1", 1}, {"P2", 0}, {"T", 0}, {"P3", 0}, {"T", 0}, {"K4", 1}, {"P5", 0}, {"T", 0}, {"K6", 1}, {"T", 6},
        {"P7", 1}, {"T", 7}}},
      {"a key picture replaces an untaken non-key one", {{"K1", 1}, {"T", 1}, {"P2", 1}, {"K3", 1}, {"T", 3}}},
      {"a stream that starts without a key picture still offers it", {{"P1", 1}, {"T", 1}}},
  };
  for (const Case& c : cases) {
    CodedPictureSlot slot;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.op == "T") {
        const auto taken = slot.Take();
        EXPECT_EQ(taken ? static_cast<int>(taken->timestampMs) : 0, step.expected) << c.name << ", step " << i;
      } else {
        const bool wake = slot.Put(Picture(std::stoi(step.op.substr(1)), step.op[0] == 'K'));
        EXPECT_EQ(wake ? 1 : 0, step.expected) << c.name << ", step " << i;
      }
    }
  }

  CodedPictureSlot closed;
  EXPECT_TRUE(closed.Put(Picture(1, true)));
  closed.Close();
  EXPECT_EQ(closed.Take(), nullptr);
  EXPECT_FALSE(closed.Put(Picture(2, true)));
  EXPECT_EQ(closed.Take(), nullptr);
}

}  // namespace
}  // namespace kerrowin_test
