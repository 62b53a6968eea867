/*
 * Finds recordings left open by an earlier run and has them finished or removed, on a background
 * thread that begins its walk after a quiet time. Start notes the current time; Run waits, then
 * passes that time as the cut-off to FinishUnclosedRecordings, which goes from tree to device
 * folder to day folder to file. Hold adds paths from the owner's side, and the walk asks Held
 * before it touches a file. Stop ends the wait or the walk and joins the thread.
 */
#include "client/shell/engine/UnclosedRecordings.h"

#include <chrono>
#include <string>

#include "client/devices/base/TextHelpers.h"
#include "client/shell/engine/RecordFolders.h"
#include "platform/media/AviFinish.h"
#include "platform/sys/Log.h"
#include "platform/sys/ThreadName.h"

namespace fs = std::filesystem;

namespace {

// A writer that is alive writes its file at least once a second: a file not
// written for this long after the start has no writer left.
constexpr auto kQuietTime = std::chrono::seconds(5);

}  // namespace

UnclosedRecordingCounts FinishUnclosedRecordings(const std::vector<fs::path>& trees, fs::file_time_type before,
                                                 const std::atomic<bool>& stop,
                                                 const std::function<bool(const fs::path&)>& held) {
  UnclosedRecordingCounts counts;
  for (const fs::path& tree : trees) {
    for (const std::string& device : SubfolderNames(tree)) {
      if (!IsDeviceFolderName(device)) continue;
      for (const std::string& day : SubfolderNames(tree / device)) {
        if (day.size() != 10 || DateFolderToInt(day) == 0) continue;
        for (const RecordFileEntry& file : CameraRecordFiles(tree / device / day)) {
          // A file already being worked on is completed before a stop takes effect; the counts
          // reached so far are returned.
          if (stop) return counts;
          if (file.written >= before || (held && held(file.path))) continue;
          std::string why;
          const std::string path = file.path.string();
          switch (platform::media::FinishUnclosedAvi(path, &why)) {
            case platform::media::UnclosedAvi::kFinished:
              ++counts.finished;
              platform::sys::LogWarning("recording " + path + " was left open by a client that ended; finished");
              break;
            case platform::media::UnclosedAvi::kRemoved:
              ++counts.removed;
              platform::sys::LogWarning("recording " + path +
                                        " was left open by a client that ended before its first picture; removed");
              break;
            case platform::media::UnclosedAvi::kFailed:
              platform::sys::LogWarning("recording " + path + " was left open and could not be finished: " + why);
              break;
            default:
              break;
          }
        }
      }
    }
  }
  return counts;
}

void UnclosedRecordingSweep::Start(std::vector<fs::path> trees) {
  // The thread stays joinable after its walk has ended, so a second Start does nothing until Stop
  // has joined it.
  if (thread_.joinable()) return;
  stop_ = false;
  done_ = false;
  // Taken before the quiet time begins, so that files written during the wait count as written
  // since the start and are passed over.
  const fs::file_time_type start = fs::file_time_type::clock::now();
  thread_ = std::thread([this, trees = std::move(trees), start] {
    platform::sys::SetCurrentThreadName("vistrel-unclosed");
    Run(trees, start);
  });
}

void UnclosedRecordingSweep::Run(const std::vector<fs::path>& trees, fs::file_time_type before) {
  {
    // The lock covers just the wait. It has to be released before the walk, since Held locks the
    // same mutex for each file it is asked about.
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kQuietTime, [this] { return stop_.load(); })) {
      done_ = true;
      return;
    }
  }
  FinishUnclosedRecordings(trees, before, stop_, [this](const fs::path& file) { return Held(file); });
  // Setting done_ and emptying held_ under one lock means that a later Hold sees done_ and adds
  // nothing.
  std::lock_guard lock(mutex_);
  done_ = true;
  held_.clear();
}

void UnclosedRecordingSweep::Hold(const fs::path& file) {
  std::lock_guard lock(mutex_);
  // The normalising is textual and Held does the same, so "day/./a.avi" and "day/a.avi" are one
  // entry.
  if (thread_.joinable() && !done_) held_.insert(file.lexically_normal());
}

bool UnclosedRecordingSweep::Held(const fs::path& file) const {
  std::lock_guard lock(mutex_);
  return held_.contains(file.lexically_normal());
}

void UnclosedRecordingSweep::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that the change cannot fall between the sweep's test of stop_ and its
    // going to sleep, which would lose the wake-up.
    stop_ = true;
  }
  wake_.notify_all();
  // Joined with the mutex free, because Run locks it again after its walk.
  if (thread_.joinable()) thread_.join();
}
