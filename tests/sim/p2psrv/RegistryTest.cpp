// The registration server's registry alone: ids from 0xFFFF up, a full
// registry, an address that registers again, removal.
#include <gtest/gtest.h>

#include "sim/p2psrv/P2PRegistry.h"

namespace {

TEST(P2PRegistry, HandsOutIdsFromFFFFAndKeepsWhereEachNodeWasSeen) {
  P2PRegistry registry(3);
  auto first = registry.Register("198.18.0.1", 40000, P2PTransport::Udp, 0);
  auto second = registry.Register("198.18.0.1", 40001, P2PTransport::Udp, 0);
  auto third = registry.Register("198.18.0.1", 40000, P2PTransport::Tcp, 4);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->id, 0xFFFFu);
  EXPECT_EQ(second->id, 0x10000u);
  EXPECT_EQ(third->id, 0x10001u);
  EXPECT_EQ(third->session, 4u);
  EXPECT_TRUE(registry.IsFull());
  EXPECT_FALSE(registry.Register("198.18.0.2", 1, P2PTransport::Udp, 0));
  // The same address and transport again: the old entry goes, a new id.
  std::optional<P2PRegistration> replaced;
  auto again = registry.Register("198.18.0.1", 40000, P2PTransport::Udp, 0, &replaced);
  ASSERT_TRUE(again && replaced);
  EXPECT_EQ(replaced->id, 0xFFFFu);
  EXPECT_EQ(again->id, 0x10002u);
  EXPECT_FALSE(registry.Find(0xFFFF));
  EXPECT_EQ(registry.FindByAddress("198.18.0.1", 40000, P2PTransport::Udp)->id, 0x10002u);
  EXPECT_EQ(registry.Remove(0x10000)->port, 40001);
  EXPECT_FALSE(registry.Remove(0x10000));
  EXPECT_EQ(registry.Count(), 2u);
  EXPECT_EQ(registry.List().size(), 2u);
}

}  // namespace
