#include "client/devices/logs/AlarmEventQueue.h"

#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include "client/devices/base/WindowMessages.h"

AlarmEventQueue::~AlarmEventQueue() { Stop(); }

void AlarmEventQueue::SetListener(platform::msg::TargetHandle listener) { listener_.store(listener); }

bool AlarmEventQueue::Start() {
  if (worker_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
  }
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool AlarmEventQueue::Push(const AlarmRecord& record) {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return false;
    try {
      pending_.push_back(record);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  workEvent_.notify_one();
  return true;
}

void AlarmEventQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workEvent_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void AlarmEventQueue::Run() {
  for (;;) {
    AlarmRecord record;
    {
      std::unique_lock lock(mutex_);
      workEvent_.wait(lock, [this] { return stop_ || !pending_.empty(); });
      if (stop_) return;
      record = pending_.front();
      pending_.pop_front();
    }
    if (PassesRepeatFilter(record)) Deliver(record);
  }
}

bool AlarmEventQueue::PassesRepeatFilter(const AlarmRecord& record) {
  const PairKey key{record.channel, record.eventCode};
  const auto last = lastDelivered_.find(key);
  if (last != lastDelivered_.end()) {
    // The time since the last delivered record of the pair; a record older
    // than that one is a repeat too. Times at the ends of the range saturate.
    std::int64_t elapsed = 0;
    if (__builtin_sub_overflow(record.time, last->second, &elapsed)) {
      elapsed = record.time > last->second ? std::numeric_limits<std::int64_t>::max()
                                           : std::numeric_limits<std::int64_t>::min();
    }
    if (elapsed < kAlarmRepeatSeconds) return false;
    last->second = record.time;
    return true;
  }
  try {
    lastDelivered_.emplace(key, record.time);
  } catch (const std::bad_alloc&) {
    // Delivered all the same; the pair is simply not filtered next time.
  }
  return true;
}

void AlarmEventQueue::Deliver(const AlarmRecord& record) {
  try {
    auto copy = std::make_unique<AlarmRecord>(record);
    const auto address = reinterpret_cast<std::intptr_t>(copy.get());
    platform::msg::PostTargetMessage(listener_.load(), WM_ALARM_EVENT, address, 0,
                                     platform::msg::MakePayload(std::move(copy)));
  } catch (const std::bad_alloc&) {
    // Out of memory: this event is lost, the worker goes on.
  }
}
