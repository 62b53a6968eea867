#pragma once
// Camera events on a timer, as the camsim program raises them for a person
// trying the client: every channel of every camera starts motion every
// `motionEverySeconds` (and ends it a few seconds later), and trips alarm
// input 1 every `alarmInputEverySeconds`; 0 turns either off.
//
// Thread: one, waiting on wake_ for the next due event; Stop (also the
// destructor) sets stop_ under mutex_, wakes and joins it. The cameras must
// outlive it.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/camsim/Camera.h"

namespace camsim {

class EventPulse {
 public:
  EventPulse(const std::vector<std::unique_ptr<Camera>>& cameras, int motionEverySeconds, int alarmInputEverySeconds);
  ~EventPulse();
  EventPulse(const EventPulse&) = delete;
  EventPulse& operator=(const EventPulse&) = delete;

  void Start();
  void Stop();

 private:
  void Run();
  void ForEachChannel(void (*raise)(Camera&, int channel));

  std::vector<Camera*> cameras_;
  const int motionEveryMs_;
  const int alarmInputEveryMs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace camsim
