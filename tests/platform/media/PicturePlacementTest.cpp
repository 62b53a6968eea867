// Where pictures go on a file's frame grid at the rates cameras declare
// other than the usual 10: at an even pace, over a network that spreads
// them, from clocks of ordinary quality, and across long stalls.
#include "platform/media/PicturePlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using platform::media::PicturePlacement;

struct Camera {
  const char* what;
  int declared;              // pictures a second the file declares
  double sends;              // pictures a second the camera really takes
  int seconds = 1200;        // recorded (20 minutes, the default file)
  int networkMs = 0;         // each picture reaches the recorder 0..networkMs late, in order
  int stampJitterMs = 0;     // the camera's stamp strays this much either way
  int clockPpm = 0;          // the camera's clock runs this fast (negative: slow)
  int stampStepMs = 1;       // the camera stamps in steps of this
  int stallEveryMs = 0;      // nothing arrives for stallMs before each multiple of this,
  int stallMs = 0;           // then all that waited at once
  std::size_t mostHeld = 1;  // pictures waiting for their place at any time
};

TEST(PicturePlacementTest, EveryPictureOfACameraWithinItsRateIsKeptInOrderAndTheFilePlaysTheTimeRecorded) {
  const Camera cameras[] = {
      {.what = "1/s in step", .declared = 1, .sends = 1, .seconds = 3600},
      {.what = "1/s over a network spreading 300 ms", .declared = 1, .sends = 1, .seconds = 3600, .networkMs = 300},
      {.what = "1/s stamped within 30 ms",
       .declared = 1,
       .sends = 1,
       .seconds = 3600,
       .networkMs = 50,
       .stampJitterMs = 30},
      {.what = "10/s in step", .declared = 10, .sends = 10},
      {.what = "25/s in step", .declared = 25, .sends = 25},
      {.what = "25/s over a network spreading 80 ms", .declared = 25, .sends = 25, .networkMs = 80, .stampJitterMs = 5},
      {.what = "25/s stamped in 10-ms steps", .declared = 25, .sends = 25, .networkMs = 20, .stampStepMs = 10},
      {.what = "25/s, clock 200 ppm fast", .declared = 25, .sends = 25, .networkMs = 20, .clockPpm = 200},
      {.what = "25/s, clock 200 ppm slow", .declared = 25, .sends = 25, .networkMs = 20, .clockPpm = -200},
      {.what = "30/s in step", .declared = 30, .sends = 30},
      {.what = "30/s declared, 29.97 sent", .declared = 30, .sends = 29.97, .networkMs = 20},
      {.what = "15/s stamped within 11 ms", .declared = 15, .sends = 15, .networkMs = 40, .stampJitterMs = 11},
      {.what = "10/s declared, 8 sent", .declared = 10, .sends = 8, .networkMs = 20},
      {.what = "1/s, a 5-s stall every 20 s",
       .declared = 1,
       .sends = 1,
       .seconds = 600,
       .stallEveryMs = 20000,
       .stallMs = 5000,
       .mostHeld = 6},
      {.what = "25/s, a 6-s stall every 20 s",
       .declared = 25,
       .sends = 25,
       .seconds = 300,
       .stallEveryMs = 20000,
       .stallMs = 6000,
       .mostHeld = 151},
  };
  for (const Camera& camera : cameras) {
    SCOPED_TRACE(camera.what);
    PicturePlacement placement(camera.declared);
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> network(0, camera.networkMs);
    std::uniform_int_distribution<int> stray(-camera.stampJitterMs, camera.stampJitterMs);
    const auto sent = static_cast<std::int64_t>(camera.seconds * camera.sends);
    std::vector<PicturePlacement::Place> places;
    std::size_t mostHeld = 0;
    std::int64_t lastArrival = 0;
    for (std::int64_t i = 0; i < sent; ++i) {
      const auto taken = static_cast<std::int64_t>(static_cast<double>(i) * 1000.0 / camera.sends);
      std::int64_t arrival = std::max(lastArrival, taken + 100 + network(random));
      if (camera.stallEveryMs > 0) {
        const std::int64_t next = (arrival / camera.stallEveryMs + 1) * camera.stallEveryMs;
        if (arrival >= next - camera.stallMs) arrival = next;
      }
      lastArrival = arrival;
      std::int64_t stamp = 1'600'000'000'000 + taken + taken * camera.clockPpm / 1'000'000 + stray(random);
      stamp -= stamp % camera.stampStepMs;
      for (const PicturePlacement::Place& place : placement.Next(5000 + arrival, stamp)) places.push_back(place);
      mostHeld = std::max(mostHeld, static_cast<std::size_t>(i + 1) - places.size());
    }
    for (const PicturePlacement::Place& place : placement.PlaceHeld()) places.push_back(place);

    ASSERT_EQ(places.size(), static_cast<std::size_t>(sent));
    EXPECT_LE(mostHeld, camera.mostHeld);
    const auto kept = std::count_if(places.begin(), places.end(), [](const auto& place) { return place.keep; });
    EXPECT_EQ(kept, sent);
    std::int64_t frame = -1;
    for (const PicturePlacement::Place& place : places) {
      if (!place.keep) continue;
      EXPECT_GT(place.frame, frame) << "a picture out of its order, or on a frame taken";
      frame = place.frame;
    }
    // The time recorded, within a frame: what the camera took, not what
    // the file declares.
    const double playedMs = static_cast<double>(placement.EndFrame()) * 1000.0 / camera.declared;
    EXPECT_NEAR(playedMs, camera.seconds * 1000.0, 1000.0 / camera.declared + 1);
  }
}

}  // namespace
