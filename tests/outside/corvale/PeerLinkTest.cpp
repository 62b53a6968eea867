// Acknowledged messages and media frames between two links over an in-memory
// wire that drops what a test says, on a clock the test moves.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <random>

#include "outside/corvale/PeerLink.h"

namespace corvale {
namespace {

using wire::Bytes;

// Two links, a and b; datagrams wait in queues until Pump moves them, and
// `drop` decides, per datagram, whether the wire loses it.
class LinkPair {
 public:
  explicit LinkPair(LinkLimits limits = {})
      : a(wire::Head{}, [this](wire::ByteView d) { toB.emplace_back(d.begin(), d.end()); }, limits),
        b(wire::Head{}, [this](wire::ByteView d) { toA.emplace_back(d.begin(), d.end()); }, limits) {}

  // Delivers queued datagrams (both ways) until none is left.
  void Pump() {
    while (!toA.empty() || !toB.empty()) {
      Deliver(toB, b, eventsB, false);
      Deliver(toA, a, eventsA, true);
    }
  }
  void Advance(int ms) {
    now += ms;
    std::vector<LinkCompletion> completions;
    a.Tick(now, eventsA, completions);
    b.Tick(now, eventsB, completions);
    for (auto& c : completions) c();
  }
  // Runs time forward in steps, pumping after each, for `ms` milliseconds.
  void Run(int ms, int step = 50) {
    for (int t = 0; t < ms; t += step) {
      Pump();
      Advance(step);
    }
    Pump();
  }

  std::vector<Bytes> MessagesAt(const std::vector<LinkEvent>& events) const {
    std::vector<Bytes> out;
    for (const auto& e : events) {
      if (const auto* m = std::get_if<LinkMessage>(&e)) out.push_back(m->body);
    }
    return out;
  }
  std::vector<LinkFrame> FramesAt(const std::vector<LinkEvent>& events) const {
    std::vector<LinkFrame> out;
    for (const auto& e : events) {
      if (const auto* f = std::get_if<LinkFrame>(&e)) out.push_back(*f);
    }
    return out;
  }

  std::int64_t now = 1000;
  std::function<bool(const Bytes& datagram, bool towardA)> drop = [](const Bytes&, bool) { return false; };
  std::deque<Bytes> toA, toB;
  std::vector<LinkEvent> eventsA, eventsB;
  PeerLink a;
  PeerLink b;

 private:
  void Deliver(std::deque<Bytes>& queue, PeerLink& link, std::vector<LinkEvent>& events, bool towardA) {
    while (!queue.empty()) {
      Bytes datagram = std::move(queue.front());
      queue.pop_front();
      if (drop(datagram, towardA)) continue;
      const auto d = wire::DecodeDatagram(datagram);
      ASSERT_TRUE(d);
      std::vector<LinkCompletion> completions;
      link.Receive(*d, now, events, completions);
      for (auto& c : completions) c();
    }
  }
};

Bytes Body(std::size_t size, std::uint8_t seed) {
  Bytes body(size);
  body[0] = static_cast<std::uint8_t>(wire::Kind::kApp);
  for (std::size_t i = 1; i < size; ++i) body[i] = static_cast<std::uint8_t>(seed + i * 7);
  return body;
}

wire::Type TypeOf(const Bytes& datagram) { return static_cast<wire::Type>(datagram[3]); }

TEST(CorvalePeerLink, MessagesArriveWholeOnceAndInOrderAtEveryLossRate) {
  for (const int lossPercent : {0, 10, 30}) {
    LinkLimits limits;
    limits.maxSends = 20;
    LinkPair pair(limits);
    std::mt19937 random(lossPercent + 1);
    pair.drop = [&](const Bytes&, bool) { return static_cast<int>(random() % 100) < lossPercent; };
    const std::vector<Bytes> bodies = {Body(1, 1), Body(1200, 2), Body(1201, 3), Body(40000, 4),
                                       Body(wire::kMaxMessage, 5)};
    int delivered = 0;
    for (const Bytes& body : bodies) {
      ASSERT_TRUE(pair.a.SendMessage(body, pair.now, [&](bool ok) { delivered += ok; }));
    }
    // Each part may be sent for as long as its sends take; by then every
    // message is through.
    pair.Run(SendsSpanMs(limits));
    EXPECT_EQ(delivered, 5) << lossPercent << "% loss";
    EXPECT_EQ(pair.MessagesAt(pair.eventsB), bodies) << lossPercent << "% loss";
    if (lossPercent > 0) {
      EXPECT_GT(pair.a.Counters().resends, 0u);
    }
  }
}

TEST(CorvalePeerLink, LostAcknowledgementsGiveResendsButNoSecondDelivery) {
  LinkPair pair;
  int acksDropped = 0;
  pair.drop = [&](const Bytes& d, bool towardA) {
    return towardA && TypeOf(d) == wire::Type::kAck && acksDropped++ < 2;
  };
  bool done = false;
  ASSERT_TRUE(pair.a.SendMessage(Body(100, 1), pair.now, [&](bool ok) { done = ok; }));
  pair.Run(2000);
  EXPECT_TRUE(done);
  EXPECT_EQ(pair.MessagesAt(pair.eventsB).size(), 1u);
  EXPECT_EQ(pair.b.Counters().duplicates, 2u);
}

TEST(CorvalePeerLink, AMessageNeverAcknowledgedFailsAfterItsSends) {
  LinkLimits limits;
  limits.resendMs = 100;
  limits.maxSends = 4;
  LinkPair pair(limits);
  std::vector<std::int64_t> sentAt;
  pair.drop = [&](const Bytes& d, bool towardA) {
    if (!towardA && TypeOf(d) == wire::Type::kPart) sentAt.push_back(pair.now);
    return true;
  };
  std::optional<bool> result;
  std::int64_t failedAt = 0;
  ASSERT_TRUE(pair.a.SendMessage(Body(10, 1), pair.now, [&](bool ok) {
    result = ok;
    failedAt = pair.now;
  }));
  pair.Run(2000, 20);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  ASSERT_EQ(sentAt.size(), 4u);
  // Each wait is twice the one before, and the last send gets its own wait.
  EXPECT_EQ(sentAt[1] - sentAt[0], 100);
  EXPECT_EQ(sentAt[2] - sentAt[1], 200);
  EXPECT_EQ(sentAt[3] - sentAt[2], 400);
  EXPECT_EQ(failedAt - sentAt[0], SendsSpanMs(limits));
  EXPECT_EQ(SendsSpanMs(limits), 1500);
  EXPECT_EQ(pair.a.Counters().messagesFailed, 1u);
  EXPECT_EQ(pair.a.Queued(), 0u);
  // Too long, empty, or after Close: refused at once.
  EXPECT_FALSE(pair.a.SendMessage(Body(wire::kMaxMessage + 1, 1), pair.now));
  EXPECT_FALSE(pair.a.SendMessage(Bytes{}, pair.now));
  std::vector<LinkCompletion> completions;
  bool failedOnClose = false;
  ASSERT_TRUE(pair.a.SendMessage(Body(10, 1), pair.now, [&](bool ok) { failedOnClose = !ok; }));
  pair.a.Close(completions);
  for (auto& c : completions) c();
  EXPECT_TRUE(failedOnClose);
  EXPECT_FALSE(pair.a.SendMessage(Body(10, 1), pair.now));
}

TEST(CorvalePeerLink, AMessageLostForAFewSecondsStillComesBeforeTheOnesAfterIt) {
  // A busy peer's receive buffer overflows for three seconds just as the
  // first message goes out; the two after it get through.
  LinkPair pair;
  pair.drop = [&](const Bytes& d, bool towardA) {
    if (towardA || TypeOf(d) != wire::Type::kPart || pair.now >= 4000) return false;
    return wire::DecodePart(wire::DecodeDatagram(d)->payload)->message == 1;
  };
  std::vector<bool> results;
  for (std::uint8_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(pair.a.SendMessage(Body(10, i), pair.now, [&](bool ok) { results.push_back(ok); }));
  }
  pair.Run(SendsSpanMs(LinkLimits{}));
  EXPECT_EQ(pair.MessagesAt(pair.eventsB), (std::vector<Bytes>{Body(10, 1), Body(10, 2), Body(10, 3)}));
  EXPECT_EQ(results, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(pair.b.Counters().gapsSkipped, 0u);
  // A gap, and a join, wait longer than a sender tries.
  EXPECT_LT(SendsSpanMs(LinkLimits{}), LinkLimits{}.joinTimeoutMs);
}

TEST(CorvalePeerLink, AMessageThatNeverComesHoldsTheNextOnesOnlyForAWhile) {
  LinkLimits limits;
  limits.resendMs = 100;
  limits.maxSends = 2;
  limits.joinTimeoutMs = 1000;
  LinkPair pair(limits);
  // Every part of the second message is lost: its sender gives it up.
  pair.drop = [&](const Bytes& d, bool towardA) {
    if (towardA || TypeOf(d) != wire::Type::kPart) return false;
    return wire::DecodePart(wire::DecodeDatagram(d)->payload)->message == 2;
  };
  for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(pair.a.SendMessage(Body(10, i), pair.now));
  pair.Run(500);
  EXPECT_EQ(pair.MessagesAt(pair.eventsB), std::vector<Bytes>{Body(10, 1)});  // the third waits for the second
  pair.Run(1000);
  EXPECT_EQ(pair.MessagesAt(pair.eventsB), (std::vector<Bytes>{Body(10, 1), Body(10, 3)}));
  EXPECT_EQ(pair.b.Counters().gapsSkipped, 1u);
  ASSERT_TRUE(pair.a.SendMessage(Body(10, 4), pair.now));
  pair.Run(200);
  EXPECT_EQ(pair.MessagesAt(pair.eventsB).back(), Body(10, 4));
}

TEST(CorvalePeerLink, JoinsAreFewAndTimedOut) {
  LinkLimits limits;
  limits.maxJoins = 2;
  limits.joinTimeoutMs = 1000;
  limits.resendMs = 200;
  limits.maxSends = 30;
  LinkPair pair(limits);
  // The last part of every message is held back for the first 600 ms, so the
  // first two messages fill the join room and the third waits for its turn.
  pair.drop = [&](const Bytes& d, bool towardA) {
    if (towardA || TypeOf(d) != wire::Type::kPart) return false;
    const auto part = wire::DecodePart(wire::DecodeDatagram(d)->payload);
    return part->index == part->count - 1 && pair.now < 1600;
  };
  for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(pair.a.SendMessage(Body(3000, i), pair.now));
  pair.Run(300);
  EXPECT_GT(pair.b.Counters().joinsRefused, 0u);
  EXPECT_TRUE(pair.MessagesAt(pair.eventsB).empty());
  pair.Run(3000);
  EXPECT_EQ(pair.MessagesAt(pair.eventsB).size(), 3u);

  // A join whose last part never comes is forgotten after its time-out.
  LinkPair lonely(limits);
  lonely.drop = [&](const Bytes& d, bool towardA) {
    if (towardA || TypeOf(d) != wire::Type::kPart) return false;
    const auto part = wire::DecodePart(wire::DecodeDatagram(d)->payload);
    return part->index == 1;
  };
  ASSERT_TRUE(lonely.a.SendMessage(Body(2000, 9), lonely.now));
  lonely.Run(8000);
  EXPECT_TRUE(lonely.MessagesAt(lonely.eventsB).empty());
  EXPECT_GE(lonely.b.Counters().joinsTimedOut, 1u);
}

TEST(CorvalePeerLink, AFrameMissingABlockIsDroppedWholeAndTheNextOneStillComes) {
  LinkPair pair;
  const Bytes block1(1000, 1), block2(1000, 2), block3(500, 3);
  const std::vector<wire::ByteView> blocks = {block1, block2, block3};
  int mediaSeen = 0;
  pair.drop = [&](const Bytes& d, bool towardA) {
    // The second block of the first frame is lost.
    return !towardA && TypeOf(d) == wire::Type::kMedia && ++mediaSeen == 2;
  };
  ASSERT_TRUE(pair.a.SendFrame(5, blocks));
  ASSERT_TRUE(pair.a.SendFrame(5, blocks));
  ASSERT_TRUE(pair.a.SendFrame(6, {block3}));
  pair.Pump();
  const auto frames = pair.FramesAt(pair.eventsB);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].call, 5u);
  ASSERT_EQ(frames[0].blocks.size(), 3u);
  EXPECT_EQ(frames[0].blocks[1], block2);
  EXPECT_EQ(frames[1].call, 6u);
  EXPECT_EQ(pair.b.Counters().framesDropped, 1u);

  // A frame whose last block never comes is dropped after the time-out; a
  // block of an older frame arriving late is stale.
  LinkPair late;
  std::vector<Bytes> held;
  late.drop = [&](const Bytes& d, bool towardA) {
    if (towardA || TypeOf(d) != wire::Type::kMedia) return false;
    const auto m = wire::DecodeMedia(wire::DecodeDatagram(d)->payload);
    if (m->frame == 1 && m->block == 2) {
      held.push_back(d);
      return true;
    }
    return false;
  };
  ASSERT_TRUE(late.a.SendFrame(5, blocks));
  late.Run(3000);
  EXPECT_EQ(late.b.Counters().framesDropped, 1u);
  ASSERT_TRUE(late.a.SendFrame(5, blocks));
  late.Pump();
  late.drop = [](const Bytes&, bool) { return false; };
  late.toB.push_back(held.at(0));
  late.Pump();
  EXPECT_EQ(late.FramesAt(late.eventsB).size(), 1u);
  EXPECT_EQ(late.b.Counters().blocksStale, 1u);

  // Calls come and go without the link being told: a new one always finds room.
  LinkPair many;
  for (std::uint32_t call = 100; call < 300; ++call) ASSERT_TRUE(many.a.SendFrame(call, blocks));
  many.Pump();
  EXPECT_EQ(many.FramesAt(many.eventsB).size(), 200u);

  EXPECT_FALSE(pair.a.SendFrame(5, {}));
  const Bytes tooLong(wire::kMaxPiece + 1, 0);
  EXPECT_FALSE(pair.a.SendFrame(5, {tooLong}));
}

}  // namespace
}  // namespace corvale
