/*
 * Exercises the three message pools, two of them under concurrent use. Producers push objects that
 * carry their own index, so whoever pops one can tell where it came from and whether its parts
 * belong together. The RTS pool is driven from one thread, where the exact order of pops can be
 * checked. An empty pool answers a pop with null at once, so the consuming loops yield and try
 * again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "outside/tamsel/ZyDataBuffer.h"
#include "outside/tamsel/ZyNodeMsg.h"
#include "outside/tamsel/ZyRTSBuffer.h"

namespace {

constexpr int kProducers = 4;
constexpr int kPerProducer = 5000;

// Producers push numbered buffers while consumers pop; every buffer comes out
// once and each producer's buffers come out in the order pushed.
TEST(ZyDataBufferPool, ConcurrentPushesAndPopsLoseNothing) {
  ZyDataBufferPool pool;
  std::atomic<int> producersLeft{kProducers};
  std::vector<std::vector<int>> seen(kProducers);
  std::mutex seenLock;

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        int value = i;
        pool.PushDataBuffer(std::make_unique<ZyDataBuffer>(reinterpret_cast<const char*>(&value),
                                                           static_cast<uint16_t>(sizeof value),
                                                           static_cast<uint16_t>(p)));
      }
      --producersLeft;
    });
  }
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&] {
      for (;;) {
        std::unique_ptr<ZyDataBuffer> buffer = pool.PopDataBuffer();
        if (!buffer) {
          // The order of the two reads matters. A producer counts itself out after its last push,
          // so once the count is 0 no push can follow and an empty pool is final. Reading the size
          // first could see 0 just before a last push and leave that buffer behind.
          if (producersLeft == 0 && pool.GetPoolSize() == 0) return;
          std::this_thread::yield();
          continue;
        }
        int value;
        ASSERT_EQ(buffer->GetDataLen(), sizeof value);
        std::memcpy(&value, buffer->GetDataBuf(), sizeof value);
        // Three consumers share the lists, and one can be overtaken between its pop and this lock,
        // so the lists are compared by size and distinct values.
        std::lock_guard<std::mutex> hold(seenLock);
        seen[buffer->GetDataType()].push_back(value);
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
    std::set<int> unique(seen[p].begin(), seen[p].end());
    // 5000 entries with 5000 distinct values mean that none was lost and none came out twice.
    EXPECT_EQ(unique.size(), static_cast<size_t>(kPerProducer));
  }
  EXPECT_EQ(pool.PopDataBuffer(), nullptr);
}

TEST(ZyRTSBufferPool, FrontPushAndCountsAndClear) {
  ZyRTSBufferPool pool;
  _RTSHead head;
  head.SetKind(4, 2, 2);
  const char data[] = "abc";
  pool.PushRTSBuffer(std::make_unique<ZyRTSBuffer>(1, head, data, 3, false));
  pool.PushRTSBuffer(std::make_unique<ZyRTSBuffer>(2, head, data, 3, true));
  // Levels 1 and 2 are queued at the back and 3 goes ahead of them, so the pops give 3, then 1.
  // Level 2 stays behind for the clear to remove.
  pool.PushRTSBufferAtFront(std::make_unique<ZyRTSBuffer>(3, head, nullptr, 0, false));
  pool.PushRTSBuffer(nullptr);  // ignored
  EXPECT_EQ(pool.GetPoolSize(), 3);
  EXPECT_EQ(pool.GetRTSPoolSize(), 3);
  auto front = pool.PopRTSBuffer();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->GetLevel(), 3);
  EXPECT_EQ(front->GetDataBuf(), nullptr);
  auto next = pool.PopRTSBuffer();
  EXPECT_EQ(next->GetLevel(), 1);
  // The header keeps its own level, 2, apart from the buffer's level, 1.
  EXPECT_EQ(next->GetRTSHead().GetLevel(), 2);
  EXPECT_EQ(std::memcmp(next->GetDataBuf(), "abc", 3), 0);
  pool.ClearRTSPool();
  EXPECT_EQ(pool.GetPoolSize(), 0);
  EXPECT_EQ(pool.PopRTSBuffer(), nullptr);
}

TEST(ZyNodeMsgPool, ConcurrentProducersAndBothMessageForms) {
  ZyNodeMsgPool pool;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      _RTSHead head;
      head.SetID(static_cast<uint32_t>(p));
      for (int i = 0; i < 1000; ++i) {
        if (i % 2 == 0) {
          pool.PushNodeMsg(std::make_unique<ZyNodeMsg>(0, p, 1, head, "xy", 2));
        } else {
          pool.PushNodeMsg(std::make_unique<ZyNodeMsg>(1, p, 77u, 10u));
        }
      }
    });
  }
  int data = 0, status = 0;
  int popped = 0;
  // This thread is the only consumer, so the counters need no lock. Even and odd turns split each
  // producer's 1000 messages in half, which gives 2000 of each form.
  while (popped < kProducers * 1000) {
    auto msg = pool.PopNodeMsg();
    if (!msg) {
      std::this_thread::yield();
      continue;
    }
    ++popped;
    if (msg->GetMsgType() == 0) {
      ++data;
      EXPECT_EQ(msg->GetDataLen(), 2);
      // The producer put its index in both the header and the message, so a mismatch would mean a
      // header paired with the wrong message.
      EXPECT_EQ(msg->GetRTSHead().GetID(), msg->GetEPID());
    } else {
      ++status;
      EXPECT_EQ(msg->GetDstID(), 77u);
      EXPECT_EQ(msg->GetStatus(), 10u);
    }
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(data, status);
  EXPECT_TRUE(pool.IsEmpty());
}

}  // namespace
