#pragma once
// The alarm event queue: the main window pushes every motion and alarm-input
// event of a channel; the worker drops an event that repeats the same channel
// and event code less than 10 seconds after the last one delivered for that
// pair, and posts the others back to the listener as WM_ALARM_EVENT, where
// the alarm actions run on the user-interface thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "client/devices/logs/AlarmRecord.h"
#include "platform/msg/MessageTarget.h"

// Seconds after the last delivered event of a (channel, event code) pair
// within which the same pair counts as a repeat.
inline constexpr std::int64_t kAlarmRepeatSeconds = 10;

// Thread: the worker waits on `workEvent_` for pushed records, examines them
// oldest first and posts the ones that pass the filter. It never blocks on
// anything but the condition variable (a post does not wait for the
// receiver), so Stop, which sets `stop_`, wakes it and joins it, returns as
// soon as the record in hand is done; records still pending are not delivered.
//
// Lock: `mutex_` guards `pending_` and `stop_`. `lastDelivered_` belongs to
// the worker alone. Start, Stop, SetListener and the destructor are called on
// one thread (the user-interface thread); Push may be called from any thread.
class AlarmEventQueue {
 public:
  AlarmEventQueue() = default;
  // Stops the worker; records never examined are freed.
  ~AlarmEventQueue();
  AlarmEventQueue(const AlarmEventQueue&) = delete;
  AlarmEventQueue& operator=(const AlarmEventQueue&) = delete;

  // The receiver of WM_ALARM_EVENT. Set before Start.
  void SetListener(platform::msg::TargetHandle listener);

  // Starts the worker. False when it is already running, the queue was
  // stopped, or the thread could not be started (the queue then never
  // delivers and Stop returns at once).
  bool Start();

  // Queues a copy of the record. False, and nothing queued, after Stop or
  // when the copy could not be made.
  bool Push(const AlarmRecord& record);

  // Ends the worker and waits for it (at once when it never started). Later
  // pushes are refused.
  void Stop();

 private:
  using PairKey = std::pair<std::int32_t, std::int32_t>;  // channel, event code

  void Run();
  // Whether the record is no repeat; when so, it becomes the last delivered
  // one of its pair.
  bool PassesRepeatFilter(const AlarmRecord& record);
  // Posts a heap copy of the record as the message's owned payload; a post
  // that fails (the listener is gone) frees it.
  void Deliver(const AlarmRecord& record);

  std::mutex mutex_;
  std::condition_variable workEvent_;
  std::deque<AlarmRecord> pending_;  // guarded by mutex_; oldest first
  bool stop_ = false;                // guarded by mutex_

  std::map<PairKey, std::int64_t> lastDelivered_;  // worker only: time of the last delivered record of each pair

  std::atomic<platform::msg::TargetHandle> listener_{platform::msg::kNoTarget};
  std::thread worker_;
};
