#pragma once
// Record files that a client left open when its process ended without
// closing them (killed, a power cut): the next start finishes each one its
// writer can finish (the pictures that reached the drive get their index
// and counts) and removes those that hold no picture, only a header.
//
// Only what this program writes is touched: files named as its camera
// recordings ("..._CHnn_hh_mm_ss.avi") in a day folder ("YYYY_MM_DD") of a
// camera's device folder, in the layout its AVI writer leaves, and last
// written before `before`. A file written since may be one that is being
// recorded now (by this client, or by another on the same drive); it is left
// alone.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct UnclosedRecordingCounts {
  int finished = 0;
  int removed = 0;
};

// Goes through the device folders of each record tree (a mapped
// "...\VistrelPath\Record\Normal" or "...\Alarm"); ends early once `stop` is
// set. A file `held` says is in use is passed over. Each file finished or
// removed is logged.
UnclosedRecordingCounts FinishUnclosedRecordings(const std::vector<std::filesystem::path>& trees,
                                                 std::filesystem::file_time_type before, const std::atomic<bool>& stop,
                                                 const std::function<bool(const std::filesystem::path&)>& held = {});

// The same on a thread of its own, so that a start never waits for the
// drives. A client started again at once after a kill (a service manager
// restarts it within seconds) still finishes what the kill left: the sweep
// waits out the time a writer that is alive needs to write again (it writes
// at least every second), and then takes every file last written before the
// start, except those the recordings of this run hold, which may carry an
// earlier time (a coarse file system clock, a clock set back).
//
// Thread: started by Start; it waits out the quiet time, walks the trees and
// ends. Stop (also the destructor) wakes it from its wait or asks it to end,
// which it checks between files, and joins it. Start, Stop, Hold and Running
// are called on the owner's thread; `mutex_` guards `held_`, which the
// sweep's thread reads, and its wait.
class UnclosedRecordingSweep {
 public:
  UnclosedRecordingSweep() = default;
  ~UnclosedRecordingSweep() { Stop(); }
  UnclosedRecordingSweep(const UnclosedRecordingSweep&) = delete;
  UnclosedRecordingSweep& operator=(const UnclosedRecordingSweep&) = delete;

  void Start(std::vector<std::filesystem::path> trees);
  void Stop();
  // A file a recording of this run writes into, named before the file is
  // made: the sweep never touches it. Nothing is kept once the sweep ended.
  void Hold(const std::filesystem::path& file);
  // Whether the sweep was started and has not ended its walk.
  bool Running() const { return thread_.joinable() && !done_; }

 private:
  void Run(const std::vector<std::filesystem::path>& trees, std::filesystem::file_time_type before);
  bool Held(const std::filesystem::path& file) const;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::set<std::filesystem::path> held_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};
