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
// give or take what can be held back.
constexpr std::int64_t kAgreeWindowMs = 8000;
constexpr std::int64_t kCheckpointMs = 250;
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

}  // namespace

PicturePlacement::PicturePlacement(int frameRate)
    : frameRate_(std::clamp(frameRate, 1, kMaxFrameRate)), intervalMs_(1000 / frameRate_) {}

PicturePlacement::Place PicturePlacement::Next(std::int64_t arrivalMs, std::int64_t timestampMs) {
  if (!started_) {
    started_ = true;
    firstArrivalMs_ = arrivalMs;
    lastArrivedMs_ = 0;
    lastTimestampMs_ = timestampMs;
    lastPlaceMs_ = 0;
    endFrame_ = 1;
    Remember(0, timestampMs, 0);
    return {true, 0, 0, 0};
  }
  const std::int64_t arrived = std::max<std::int64_t>(0, arrivalMs - firstArrivalMs_);
  const std::int64_t arrivedStep = std::max<std::int64_t>(0, arrived - lastArrivedMs_);
  const bool starting = arrived < kStartMs;
  std::int64_t cameraStep = 0;
  const bool agrees = CameraAgrees(arrived, timestampMs, &cameraStep) && cameraStep <= arrivedStep + kHeldBackMs;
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
  // otherwise.
  const bool mayLead = starting && agrees && cameraStep <= intervalMs_ * 3 / 2;
  place = std::clamp(place, arrived - kHeldBackMs, arrived + (mayLead ? kLeadMs : startLeadMs_));
  if (starting) startLeadMs_ = std::max(startLeadMs_, place - arrived);
  Remember(arrived, timestampMs, place);

  Place result;
  result.arrivedMs = arrived;
  result.takenMs = place;
  result.frame = std::max<std::int64_t>(0, FrameOf(place));
  if (result.frame < endFrame_) {
    // Its frame is taken: the next free one, unless that is too far ahead
    // of the picture, or ahead of it at all while the pictures are more than
    // the declared rate (behind the arrivals, the file has room). At
    // the start a second's pictures may come with the first, unless the
    // camera's own time puts this one within half a frame of the one before:
    // then it sends more than it declared.
    const bool burst = starting && (!agrees || cameraStep >= intervalMs_ / 2);
    const std::int64_t lead = StartOf(endFrame_) - arrived;
    const std::int64_t furthest = starting ? kLeadMs : startLeadMs_ + kPileSlackMs;
    if (lead > furthest || (lead > 0 && OverRate(arrived, burst))) return result;
    if (starting) startLeadMs_ = std::max(startLeadMs_, lead);
    result.frame = endFrame_;
  }
  result.keep = true;
  result.skipped = result.frame - endFrame_;
  endFrame_ = result.frame + 1;
  return result;
}

bool PicturePlacement::CameraAgrees(std::int64_t arrived, std::int64_t timestampMs, std::int64_t* step) const {
  // A camera's time is whatever it sends: a step past the 64 bits agrees
  // with nothing, nor does a clock going back.
  if (__builtin_sub_overflow(timestampMs, lastTimestampMs_, step) || *step < 0) return false;
  // Against every checkpoint: one picture time astray agrees with some by chance.
  return std::all_of(checkpoints_.begin(), checkpoints_.end(), [&](const Seen& reference) {
    std::int64_t cameraMoved = 0;
    if (__builtin_sub_overflow(timestampMs, reference.timestampMs, &cameraMoved)) return false;
    const std::int64_t arrivalsMoved = arrived - reference.arrivedMs;
    return cameraMoved >= arrivalsMoved - kHeldBackMs && cameraMoved <= arrivalsMoved + kHeldBackMs;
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

void PicturePlacement::Remember(std::int64_t arrived, std::int64_t timestampMs, std::int64_t place) {
  ++seen_;
  const Seen seen{arrived, timestampMs, arrived - place, seen_};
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
