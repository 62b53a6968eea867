// Queued messages and the LAN manager's queue with its priority lane.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "routing/endpoint/EPNodeMSG.h"

namespace {
namespace ep_node_msg_test_cpp {

// Checks that a queued message owns copies of its head and body, and that the pool hands messages
// out priority lane first, each lane in push order. Msg builds small messages whose head names
// them, and Drain pops until the pool returns null, so a test compares the order of heads with the
// order of pushes. The last test pushes from several threads and drains after they have ended.
std::unique_ptr<EPNodeMSG> Msg(const std::string& head) { return std::make_unique<EPNodeMSG>(head.c_str(), "b", 1); }

std::vector<std::string> Drain(EPNodeMSGPool& pool) {
  std::vector<std::string> heads;
  while (auto m = pool.PopEPMSG()) heads.emplace_back(m->GetEPNodeMSGHead());
  return heads;
}

TEST(EPNodeMSGTest, CopiesHeadAndBodyWithATerminatorAfterTheBody) {
  char body[4] = {'a', '\0', 'c', 'd'};
  EPNodeMSG message("status", body, 3);
  body[0] = 'z';
  EXPECT_STREQ(message.GetEPNodeMSGHead(), "status");
  ASSERT_EQ(message.GetEPNodeMSGBodySize(), 3);
  // Four bytes are compared for a body of three: the fourth is the added terminator, which the
  // reported size leaves out. The caller's buffer was changed to 'z' beforehand, so finding 'a'
  // proves a copy.
  EXPECT_EQ(std::memcmp(message.GetEPNodeMSGBody(), "a\0c\0", 4), 0);

  EPNodeMSG noHead(nullptr, "abc", 3);
  EXPECT_STREQ(noHead.GetEPNodeMSGHead(), "");
  // A null head discards a valid body too, and a null body brings the claimed size of 5 down to 0.
  EXPECT_EQ(noHead.GetEPNodeMSGBody(), nullptr);
  EXPECT_EQ(noHead.GetEPNodeMSGBodySize(), 0);
  EPNodeMSG noBody("h", nullptr, 5);
  EXPECT_EQ(noBody.GetEPNodeMSGBody(), nullptr);
  EXPECT_EQ(noBody.GetEPNodeMSGBodySize(), 0);
}

TEST(EPNodeMSGPoolTest, PriorityMessagesComeFirstInTheirOwnOrder) {
  EPNodeMSGPool pool;
  EXPECT_EQ(pool.GetPoolSize(), 0);
  EXPECT_EQ(pool.PopEPMSG(), nullptr);
  pool.PushEPMSG(Msg("n1"));
  pool.PushEPMSG(Msg("n2"));
  pool.PushFrontEPMSG(Msg("p1"));
  pool.PushEPMSG(nullptr);
  pool.PushFrontEPMSG(Msg("p2"));
  pool.PushFrontEPMSG(nullptr);
  pool.PushEPMSG(Msg("n3"));
  // Five messages wait here, yet the size reads 1, so it must not be used as a message count.
  EXPECT_EQ(pool.GetPoolSize(), 1);
  EXPECT_EQ(Drain(pool), (std::vector<std::string>{"p1", "p2", "n1", "n2", "n3"}));
  EXPECT_EQ(pool.GetPoolSize(), 0);

  pool.PushEPMSG(Msg("n"));
  pool.PushFrontEPMSG(Msg("p"));
  pool.ClearPool();
  EXPECT_EQ(pool.GetPoolSize(), 0);
  pool.PushEPMSG(Msg("left for the destructor"));
}

TEST(EPNodeMSGPoolTest, ProducersOnManyThreadsLoseNothingAndKeepTheirOwnOrder) {
  EPNodeMSGPool pool;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&pool, t] {
      for (int i = 0; i < kEach; ++i) pool.PushEPMSG(Msg(std::to_string(t) + ":" + std::to_string(i)));
    });
  }
  // Drain stops at the first empty pop, so the producers must have finished before it runs.
  for (auto& p : producers) p.join();
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (const std::string& head : Drain(pool)) {
    const int t = std::stoi(head.substr(0, head.find(':')));
    // Threads may interleave freely, but the numbers of one thread must come out as 0, 1, 2 and so
    // on.
    EXPECT_EQ(std::stoi(head.substr(head.find(':') + 1)), next[t]++);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kEach);
}

}  // namespace ep_node_msg_test_cpp
}  // namespace
