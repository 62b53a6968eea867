#pragma once
// Paints video on a deadline. Producer threads say that a target (a video
// surface) has a new frame; the user-interface thread then repaints every
// target that changed since its last pass, all in one pass, at most once a
// period (the screen's refresh or 30 a second, whichever is slower). A grid
// of many cells thus costs the user-interface thread one wake-up and one
// paint pass a period, never one per frame.
//
// The first change after a quiet spell asks for a pass through `arm` (once:
// later changes wait for that pass); the pass runs at once when the last one
// is a period ago, else at its deadline. After a pass the next tick comes a
// period later and either paints what changed meanwhile or, when nothing
// did, lets the pacer fall quiet until the next change arms it again.
//
// Lock: mutex_ guards changed_, armed_ and lastPassMs_; it is never held
// while `arm` or a target runs. Changed() is for any thread; Tick() and the
// targets' Due() run on the user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ui {

class PaintPacer {
 public:
  // Something to repaint, told on the user-interface thread in a pass.
  class Target {
   public:
    virtual ~Target() = default;
    virtual void Due() = 0;
  };

  // `arm` makes the user-interface thread call Tick() soon; it may be called
  // from any thread.
  explicit PaintPacer(std::function<void()> arm) : arm_(std::move(arm)) {}

  // The target has a new frame. A target is named again only after its
  // Due() ran (the caller keeps a flag): a pass tells each target once. The
  // pacer does not keep a target alive: one gone by its pass is skipped.
  void Changed(const std::shared_ptr<Target>& target);

  // User-interface thread, at `nowMs` of a steady clock: runs the pass when
  // it is due and gives the time of the next tick, or nothing when no target
  // changed since the last pass (the pacer is quiet; the next change arms).
  std::optional<std::int64_t> Tick(std::int64_t nowMs, int periodMs);

 private:
  const std::function<void()> arm_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Target>> changed_;
  bool armed_ = false;
  std::optional<std::int64_t> lastPassMs_;
};

// The period of passes for a screen refreshing `refreshHz` times a second
// (0 or less when unknown): never shorter than 30 passes a second allow.
int PaintPeriodMs(double refreshHz);

}  // namespace ui
