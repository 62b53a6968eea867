/*
 * Supplies the stack's tick and sleep from the standard clock and thread calls, unless a hook has
 * been set in the one shared ClockHooks object. Each setter changes the flag and the function
 * under the lock, and readers take that lock only once they see the flag.
 */
#include "outside/tamsel/ZyTick.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "outside/tamsel/TamselTestHooks.h"

namespace {

// Test seams of the clock. The flags let the normal path skip the lock; the
// lock guards the hook functions.
struct ClockHooks {
  std::atomic<bool> tickHooked{false};
  std::atomic<bool> sleepHooked{false};
  std::atomic<uint32_t> offset{0};
  std::mutex lock;
  std::function<uint32_t()> tick;
  std::function<void(uint32_t)> sleep;
};

ClockHooks& Hooks() {
  static ClockHooks hooks;
  return hooks;
}

}  // namespace

uint32_t ZyMSGetTick() {
  ClockHooks& hooks = Hooks();
  if (hooks.tickHooked.load(std::memory_order_acquire)) {
    std::function<uint32_t()> hook;
    {
      std::lock_guard<std::mutex> hold(hooks.lock);
      // The hook is copied so that it runs without the lock and may itself set or clear hooks. If
      // it was cleared after the flag was read, the copy is empty and the real clock answers.
      hook = hooks.tick;
    }
    if (hook) return hook();
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Both the cast and the sum wrap modulo 2^32: a count of 4294967290 with offset 10 gives 4.
  return static_cast<uint32_t>(ms.count()) + hooks.offset.load(std::memory_order_relaxed);
}

void ZySleep(uint32_t ms) {
  ClockHooks& hooks = Hooks();
  if (hooks.sleepHooked.load(std::memory_order_acquire)) {
    std::function<void(uint32_t)> hook;
    {
      std::lock_guard<std::mutex> hold(hooks.lock);
      hook = hooks.sleep;
    }
    if (hook) {
      hook(ms);
      return;
    }
  }
  if (ms == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void ZySetTickHook(std::function<uint32_t()> hook) {
  ClockHooks& hooks = Hooks();
  std::lock_guard<std::mutex> hold(hooks.lock);
  hooks.tickHooked.store(static_cast<bool>(hook), std::memory_order_release);
  hooks.tick = std::move(hook);
}

void ZySetTickOffset(uint32_t offset) { Hooks().offset.store(offset, std::memory_order_relaxed); }

void ZySetSleepHook(std::function<void(uint32_t)> hook) {
  ClockHooks& hooks = Hooks();
  std::lock_guard<std::mutex> hold(hooks.lock);
  hooks.sleepHooked.store(static_cast<bool>(hook), std::memory_order_release);
  hooks.sleep = std::move(hook);
}
