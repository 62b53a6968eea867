#include "platform/ui/PaintPacer.h"

#include <algorithm>
#include <cmath>

namespace ui {
namespace {

// 30 passes a second. Not 25: cameras at 25 frames a second then meet a
// pass about once a frame each, and the jitter of their arrivals puts two
// frames of a cell in one period often enough that one in twenty is never
// shown (the newer takes its place); a slightly shorter period keeps almost
// every frame at a few more passes.
constexpr int kFastestPeriodMs = 33;
// A timer may come back a little before the deadline it was set for (its
// clock rounds to milliseconds); that tick still paints.
constexpr int kEarlyTickMs = 2;

}  // namespace

void PaintPacer::Changed(const std::shared_ptr<Target>& target) {
  bool arm = false;
  {
    std::lock_guard lock(mutex_);
    changed_.push_back(target);
    arm = !armed_;
    armed_ = true;
  }
  if (arm) arm_();
}

std::optional<std::int64_t> PaintPacer::Tick(std::int64_t nowMs, int periodMs) {
  std::vector<std::weak_ptr<Target>> batch;
  {
    std::lock_guard lock(mutex_);
    if (changed_.empty()) {
      armed_ = false;
      return std::nullopt;
    }
    if (lastPassMs_ && nowMs - *lastPassMs_ < periodMs - kEarlyTickMs) return *lastPassMs_ + periodMs;
    batch.swap(changed_);
    lastPassMs_ = nowMs;
  }
  for (const auto& entry : batch) {
    if (const auto target = entry.lock()) target->Due();
  }
  return nowMs + periodMs;
}

int PaintPeriodMs(double refreshHz) {
  if (!(refreshHz > 0)) return kFastestPeriodMs;
  return std::max(kFastestPeriodMs, static_cast<int>(std::ceil(1000.0 / refreshHz)));
}

}  // namespace ui
