#include "platform/media/PicturePlacement.h"

#include <algorithm>
#include <limits>

namespace platform::media {
namespace {

// The pictures of this window count against the declared rate.
constexpr std::int64_t kRateWindowMs = 2000;
// The file's first second: what comes in it with the first picture may be
// what was taken after it and held back with it, so a picture may go ahead
// of its arrival there, by the camera's time or on the next free frame.
constexpr std::int64_t kStartMs = 1000;
// Later, a picture whose frame is taken may go this much further ahead of
// its arrival than the file's start went (a network's usual spread of delays).
constexpr std::int64_t kPileSlackMs = 500;
// Over this window the camera's time must have moved as the arrivals did,
// give or take kStrayMs and what a hold explains.
constexpr std::int64_t kAgreeWindowMs = 8000;
constexpr std::int64_t kCheckpointMs = 250;
constexpr std::int64_t kStrayMs = 3000;
// A place further behind the arrivals than this for the whole agreement
// window (more than the usual spread of network delays) moves a fraction of
// the way back to them at each picture, a little at a time, so that it
// leaves short gaps and never drops a picture.
constexpr std::int64_t kPullFromMs = 500;
constexpr std::int64_t kPullDivisor = 16;
// At most this many pictures are remembered for the rate window: more than
// the largest rate sends in it, so that a camera sending more is over the
// rate still.
constexpr std::size_t kMaxRecent =
    static_cast<std::size_t>(PicturePlacement::kMaxFrameRate * (kRateWindowMs + kStartMs) / 1000 + 2);
// A pile holds at most this long of pictures at the declared rate.
constexpr std::int64_t kMaxPileMs = 2000;
// A pile is judged against the rate over at most this much time.
constexpr std::int64_t kMaxPileSpanMs = 3600 * 1000;

}  // namespace

PicturePlacement::PicturePlacement(int frameRate)
    : frameRate_(std::clamp(frameRate, 1, kMaxFrameRate)), intervalMs_(1000 / frameRate_) {}

std::vector<PicturePlacement::Place> PicturePlacement::Next(std::int64_t arrivalMs, std::int64_t timestampMs) {
  std::vector<Place> places;
  if (!started_) {
    started_ = true;
    firstArrivalMs_ = arrivalMs;
    lastArrivedMs_ = 0;
    lastTimestampMs_ = timestampMs;
    lastPlaceMs_ = 0;
    endFrame_ = 1;
    Remember(0, timestampMs, 0, 0);
    pileArrivedMs_ = 0;
    pileTimestampMs_ = timestampMs;
    pileSize_ = 1;
    places.push_back({true, 0, 0, 0, 0});
    return places;
  }
  const std::int64_t arrived = std::max<std::int64_t>(0, arrivalMs - firstArrivalMs_);
  const std::int64_t arrivedStep = std::max<std::int64_t>(0, arrived - lastArrivedMs_);
  const bool starting = arrived < kStartMs;
  std::int64_t cameraStep = 0;
  const bool agrees =
      CameraAgrees(arrived, timestampMs, arrivedStep, &cameraStep) && cameraStep <= arrivedStep + kStrayMs;
  std::int64_t lagMs = std::numeric_limits<std::int64_t>::max();
  for (const Seen& seen : checkpoints_) lagMs = std::min(lagMs, seen.lagMs);
  std::int64_t place = lastPlaceMs_ + (agrees ? cameraStep : ArrivalInterval(arrived));
  // Behind the arrivals over the whole window: a camera clock slower than
  // real time, or a gap the arrivals alone could not tell.
  if (checkpoints_.size() > 1 && arrived - checkpoints_.front().arrivedMs >= kAgreeWindowMs) {
    place += std::max<std::int64_t>(0, lagMs - kPullFromMs) / kPullDivisor;
  }
  // Ahead of the arrivals only at the start, and only for a camera that
  // says it sends at about its declared rate: a clock that runs fast says
  // otherwise. Behind them as far as the camera says: the place before
  // bounds it.
  const bool mayLead = starting && agrees && cameraStep <= intervalMs_ * 3 / 2;
  place = std::min(place, arrived + (mayLead ? kLeadMs : startLeadMs_));
  if (starting) startLeadMs_ = std::max(startLeadMs_, place - arrived);
  Remember(arrived, timestampMs, place, arrivedStep);

  // At the start a second's pictures may come with the first, unless the
  // camera's own time puts this one within half a frame of the one before:
  // then it sends more than it declared, or its pile says so when it ends.
  const bool burst = starting && (!agrees || cameraStep >= intervalMs_ / 2);
  const Waiting waiting{arrived, place, starting, OverRate(arrived, burst)};
  std::int64_t sincePile = 0;
  const bool inPile = agrees && pileSize_ > 0 && pileSize_ < frameRate_ * kMaxPileMs / 1000 &&
                      !__builtin_sub_overflow(timestampMs, pileTimestampMs_, &sincePile) && sincePile >= 0 &&
                      sincePile < intervalMs_ / 2;
  if (inPile) {
    ++pileSize_;
    held_.push_back(waiting);
    return places;
  }
  PlacePile(arrived, agrees ? &timestampMs : nullptr, &places);
  pileArrivedMs_ = arrived;
  pileTimestampMs_ = timestampMs;
  pileSize_ = agrees ? 1 : 0;
  const std::int64_t frame = std::max<std::int64_t>(0, FrameOf(place));
  if (agrees && frame > endFrame_) {
    // Free frames behind it: the pictures that come with it may fill them.
    held_.push_back(waiting);
    return places;
  }
  places.push_back(PlaceOn(waiting, frame, false));
  return places;
}

std::vector<PicturePlacement::Place> PicturePlacement::PlaceHeld() {
  std::vector<Place> places;
  PlacePile(lastArrivedMs_, nullptr, &places);
  pileSize_ = 0;
  return places;
}

PicturePlacement::Place PicturePlacement::PlaceOn(const Waiting& waiting, std::int64_t frame, bool withinRate) {
  Place result;
  result.arrivedMs = waiting.arrivedMs;
  result.takenMs = waiting.placeMs;
  result.frame = frame;
  if (frame < endFrame_) {
    // Its frame is taken: the next free one, unless that is too far ahead
    // of the picture, or ahead of it at all while the pictures are more than
    // the declared rate (behind the arrivals, the file has room).
    const std::int64_t lead = StartOf(endFrame_) - waiting.arrivedMs;
    const std::int64_t furthest = waiting.starting ? kLeadMs : startLeadMs_ + kPileSlackMs;
    if (lead > furthest || (lead > 0 && !withinRate && waiting.overRate)) return result;
    if (waiting.starting) startLeadMs_ = std::max(startLeadMs_, lead);
    result.frame = endFrame_;
  }
  // Spread back over free frames: taken then, as far as can be told.
  if (result.frame < FrameOf(waiting.placeMs)) result.takenMs = StartOf(result.frame);
  result.keep = true;
  result.skipped = result.frame - endFrame_;
  endFrame_ = result.frame + 1;
  return result;
}

void PicturePlacement::PlacePile(std::int64_t endArrived, const std::int64_t* endTimestampMs,
                                 std::vector<Place>* places) {
  if (held_.empty()) return;
  // Within the rate: no more pictures than the rate gives the time from the
  // pile's first to the picture after it, by the arrivals or by the camera.
  std::int64_t span = endArrived - pileArrivedMs_;
  std::int64_t cameraSpan = 0;
  if (endTimestampMs != nullptr && !__builtin_sub_overflow(*endTimestampMs, pileTimestampMs_, &cameraSpan)) {
    span = std::max(span, cameraSpan);
  }
  span = std::clamp<std::int64_t>(span, 0, kMaxPileSpanMs);
  const bool withinRate = endTimestampMs != nullptr && pileSize_ <= frameRate_ * span / 1000 + 1;
  // Over the free frames behind the last one's place, as far back as they go.
  const auto count = static_cast<std::int64_t>(held_.size());
  const std::int64_t last = std::max<std::int64_t>(0, FrameOf(held_.back().placeMs));
  for (std::int64_t i = 0; i < count; ++i) {
    places->push_back(PlaceOn(held_[static_cast<std::size_t>(i)], last - (count - 1 - i), withinRate));
  }
  held_.clear();
}

bool PicturePlacement::CameraAgrees(std::int64_t arrived, std::int64_t timestampMs, std::int64_t heldMs,
                                    std::int64_t* step) const {
  // A camera's time is whatever it sends: a step past the 64 bits agrees
  // with nothing, nor does a clock going back.
  if (__builtin_sub_overflow(timestampMs, lastTimestampMs_, step) || *step < 0) return false;
  // Against every checkpoint: one picture time astray agrees with some by
  // chance. The camera's time may lag the arrivals by as long as they
  // stopped since (what came then was held back), and run ahead of them by
  // as far as the checkpoint itself was held back.
  return std::all_of(checkpoints_.begin(), checkpoints_.end(), [&](const Seen& reference) {
    std::int64_t cameraMoved = 0;
    if (__builtin_sub_overflow(timestampMs, reference.timestampMs, &cameraMoved)) return false;
    const std::int64_t arrivalsMoved = arrived - reference.arrivedMs;
    const std::int64_t held = std::max(reference.heldMs, heldMs);
    return cameraMoved >= arrivalsMoved - kStrayMs - held &&
           cameraMoved <= arrivalsMoved + kStrayMs + std::max<std::int64_t>(0, reference.lagMs);
  });
}

// How far apart the pictures have been arriving, over the agreement window
// (what a stall held back comes within it); the declared rate's interval
// while they have all come at once.
std::int64_t PicturePlacement::ArrivalInterval(std::int64_t arrived) const {
  const Seen& oldest = checkpoints_.front();
  if (arrived - oldest.arrivedMs < kCheckpointMs || seen_ == oldest.count) return intervalMs_;
  return (arrived - oldest.arrivedMs) / (seen_ - oldest.count);
}

bool PicturePlacement::OverRate(std::int64_t arrived, bool burst) const {
  // What came ahead at the start counts as room.
  const std::int64_t window = std::min(arrived, kRateWindowMs) + (burst ? kStartMs : startLeadMs_);
  return static_cast<std::int64_t>(recent_.size()) > frameRate_ * window / 1000 + 1;
}

void PicturePlacement::Remember(std::int64_t arrived, std::int64_t timestampMs, std::int64_t place,
                                std::int64_t arrivedStep) {
  ++seen_;
  for (Seen& checkpoint : checkpoints_) checkpoint.heldMs = std::max(checkpoint.heldMs, arrivedStep);
  const Seen seen{arrived, timestampMs, arrived - place, seen_, 0};
  recent_.push_back(seen);
  while (recent_.size() > kMaxRecent || arrived - recent_.front().arrivedMs >= kRateWindowMs) recent_.pop_front();
  if (checkpoints_.empty() || arrived - checkpoints_.back().arrivedMs >= kCheckpointMs) checkpoints_.push_back(seen);
  // The oldest kept is the last one at least a window old.
  while (checkpoints_.size() > 1 && arrived - checkpoints_[1].arrivedMs >= kAgreeWindowMs) checkpoints_.pop_front();
  lastArrivedMs_ = arrived;
  lastTimestampMs_ = timestampMs;
  lastPlaceMs_ = place;
}

}  // namespace platform::media
