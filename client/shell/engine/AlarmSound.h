#pragma once
// The alarm sound: Start(file, seconds) makes the file sound in a loop until
// the engine's clock passes now + seconds; a later call wins (its file, its
// end, also when that is sooner). An empty file plays nothing.
//
// Thread: one alarm-sound thread, begun by Run and joined by Stop. It waits
// on `wake_` with a time-out of at most a second, so it notices an end that
// passed and a new file within a second. `mutex_` guards `file_`, `endMs_`
// and `stop_`; the player is used by the thread alone.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sys/Clock.h"

namespace platform::media {
class SoundOut;
}

class AlarmSound {
 public:
  AlarmSound(platform::sys::Clock& clock, platform::media::SoundOut* player);
  ~AlarmSound();
  AlarmSound(const AlarmSound&) = delete;
  AlarmSound& operator=(const AlarmSound&) = delete;

  // Begins the thread; nothing when it runs already or has been stopped.
  void Run();
  // Ends and joins the thread, the sound stopped.
  void Stop();
  // Any thread.
  void Start(const std::string& file, int seconds);

 private:
  void Loop();

  platform::sys::Clock& clock_;
  platform::media::SoundOut* player_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string file_;        // guarded by mutex_
  std::int64_t endMs_ = 0;  // guarded by mutex_; the clock's tick
  bool stop_ = false;       // guarded by mutex_
  std::thread thread_;
};
