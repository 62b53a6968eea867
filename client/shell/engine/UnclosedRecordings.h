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
// recorded now (by this client once it runs, or by another on the same
// drive); it waits for a later start.
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

struct UnclosedRecordingCounts {
  int finished = 0;
  int removed = 0;
};

// Goes through the device folders of each record tree (a mapped
// "...\VistrelPath\Record\Normal" or "...\Alarm"); ends early once `stop` is
// set. Each file finished or removed is logged.
UnclosedRecordingCounts FinishUnclosedRecordings(const std::vector<std::filesystem::path>& trees,
                                                 std::filesystem::file_time_type before,
                                                 const std::atomic<bool>& stop);

// The same on a thread of its own, so that a start never waits for the
// drives. Thread: started by Start, which takes files last written five
// seconds before it as the ones to look at; Stop (also the destructor) asks
// it to end, which it checks between files, and joins it.
class UnclosedRecordingSweep {
 public:
  UnclosedRecordingSweep() = default;
  ~UnclosedRecordingSweep() { Stop(); }
  UnclosedRecordingSweep(const UnclosedRecordingSweep&) = delete;
  UnclosedRecordingSweep& operator=(const UnclosedRecordingSweep&) = delete;

  void Start(std::vector<std::filesystem::path> trees);
  void Stop();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
