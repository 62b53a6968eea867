/*
 * Drives a paired stream sender and receiver over a simulated faulty link and checks that the
 * frames of four substreams arrive intact, once and in order. Frame content is a pure function of
 * seed, substream and index, so the pushing loop and the receiving callback compute the same frame
 * independently. Each pass of the loop offers frames until the sender refuses, advances the pair
 * one step, then checks for failures and completion.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>

#include "StreamTestSupport.h"
#include "stream/testing/StreamPair.h"

namespace {

// Frame `index` of a substream: its size and bytes follow from the seed, so
// that the receiving side can check every frame without keeping the sent ones.
uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  return x ^ (x >> 33);
}

// Half of the hash values give a payload spread over 0..maxPayload, taken from bits above those
// that chose the case. Cases 2 and 3 ignore maxPayload and reach 115 bytes, so a smaller maximum
// would not hold for them.
Bytes FrameFor(uint64_t seed, uint16_t substream, uint32_t index, std::size_t maxPayload) {
  const uint64_t h = Mix(seed * 1000003 + substream * 7919 + index);
  // Mostly small frames, some head-only ones, some that span datagrams.
  std::size_t payload;
  switch (h % 8) {
    case 0: payload = 0; break;
    case 1: payload = maxPayload; break;
    case 2: case 3: payload = h % 120; break;
    default: payload = (h >> 8) % (maxPayload + 1); break;
  }
  // The id keeps the substream above bit 24, so index must stay below 2^24: substream 2, index 5
  // gives 0x02000005. Frames of equal size from different substreams therefore still differ.
  return MakeFrame((static_cast<uint32_t>(substream) << 24) | index, payload);
}

struct Scenario {
  uint64_t seed;
  double loss;
  double duplicate;
  double reorder;
  uint32_t delayMs;
  uint32_t framesPerSubstream;
  std::size_t maxPayload;
};

std::string Describe(const Scenario& s) {
  return "seed " + std::to_string(s.seed) + " loss " + std::to_string(s.loss) + " dup " +
         std::to_string(s.duplicate) + " reorder " + std::to_string(s.reorder);
}

// Runs one scenario to its end: every frame pushed, received and the sender
// settled, within a bound of fake time.
void RunScenario(const Scenario& s, bool expectWrap) {
  SCOPED_TRACE(Describe(s));
  FakeClock clock;
  LinkProfile link;
  link.loss = s.loss;
  link.duplicate = s.duplicate;
  link.reorder = s.reorder;
  link.delayMs = s.delayMs;
  StreamPair pair(clock, link, link, s.seed);

  std::array<uint32_t, 4> nextToPush{}, nextExpected{};
  // A refused frame stays here and is offered again after the next step. Empty means "build the
  // next one", which is unambiguous because a frame has at least its 9 head bytes.
  std::array<Bytes, 4> pending;
  int mismatches = 0;
  pair.SetFrameSink([&](uint16_t substream, const char* frame, uint16_t length) {
    ASSERT_LT(substream, 4);
    const Bytes expected = FrameFor(s.seed, substream, nextExpected[substream], s.maxPayload);
    if (expected.size() != length || std::memcmp(expected.data(), frame, length) != 0) ++mismatches;
    // Advances even after a mismatch. A lost, repeated or swapped frame shows up because its id
    // differs from the expected one.
    ++nextExpected[substream];
  });

  uint16_t lastSeq = 0;
  bool wrapped = false;
  const uint32_t limitMs = 900000;
  uint32_t ms = 0;
  for (; ms < limitMs; ++ms) {
    for (uint16_t sub = 0; sub < 4; ++sub) {
      while (nextToPush[sub] < s.framesPerSubstream) {
        if (pending[sub].empty()) pending[sub] = FrameFor(s.seed, sub, nextToPush[sub], s.maxPayload);
        _RTSHead head = _RTSHead::FromBytes(pending[sub].data());
        if (!pair.Out().PushDataBuf(sub, head, pending[sub].data() + 9, static_cast<int>(pending[sub].size() - 9))) {
          break;
        }
        pending[sub].clear();
        ++nextToPush[sub];
      }
    }
    pair.Step();
    const uint16_t seq = pair.Out().GetSeq();
    if (seq < lastSeq) wrapped = true;
    lastSeq = seq;
    ASSERT_EQ(mismatches, 0) << "at " << ms << " ms";
    ASSERT_TRUE(pair.OutStatus().empty()) << "the sender gave up at " << ms << " ms";
    ASSERT_TRUE(pair.InStatus().empty()) << "the receiver failed at " << ms << " ms";
    // Settled alone is not enough, since every substream must also have delivered its full count.
    bool done = pair.Out().IsSettled();
    for (uint16_t sub = 0; sub < 4 && done; ++sub) done = nextExpected[sub] == s.framesPerSubstream;
    if (done) break;
  }
  ASSERT_LT(ms, limitMs) << "not settled; delivered " << nextExpected[0] << "," << nextExpected[1] << ","
                         << nextExpected[2] << "," << nextExpected[3];
  for (uint16_t sub = 0; sub < 4; ++sub) EXPECT_EQ(nextExpected[sub], s.framesPerSubstream);
  EXPECT_LE(pair.MaxDataDatagram(), 904u);
  EXPECT_EQ(pair.In().GetBadDatagramCount(), 0u);
  if (expectWrap) {
    EXPECT_TRUE(wrapped);
  }
}

TEST(StreamProperty, EveryFrameArrivesWholeOnceAndInOrder) {
  const double losses[] = {0.0, 0.01, 0.05, 0.10, 0.20};
  uint64_t seed = 1;
  for (double loss : losses) {
    for (int variant = 0; variant < 2; ++variant) {
      Scenario s{seed++, loss, variant == 0 ? 0.0 : 0.05, variant == 0 ? 0.0 : 0.10, variant == 0 ? 1u : 15u,
                 150, 2500};
      RunScenario(s, false);
      // A failed ASSERT leaves only RunScenario, so the loop has to stop itself.
      if (HasFatalFailure()) return;
    }
  }
}

// Frames average about 1524 bytes, so 44000 of them fill roughly 74500 datagrams of 900 stream
// bytes. Cutting the frame count or maxPayload much would end the run before the wrap and fail the
// check.
TEST(StreamProperty, SequenceNumbersWrapInsideARun) {
  // About 70000 datagrams: the numbers pass 65500 and start again at 1.
  for (const Scenario& s : {Scenario{101, 0.0, 0.0, 0.0, 1, 11000, 4000},
                            Scenario{102, 0.10, 0.03, 0.05, 10, 11000, 4000}}) {
    RunScenario(s, true);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
