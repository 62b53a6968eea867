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

// A file written this close before the start may still be written to.
constexpr auto kQuietBeforeStart = std::chrono::seconds(5);

}  // namespace

UnclosedRecordingCounts FinishUnclosedRecordings(const std::vector<fs::path>& trees, fs::file_time_type before,
                                                 const std::atomic<bool>& stop) {
  UnclosedRecordingCounts counts;
  for (const fs::path& tree : trees) {
    for (const std::string& device : SubfolderNames(tree)) {
      if (!IsDeviceFolderName(device)) continue;
      for (const std::string& day : SubfolderNames(tree / device)) {
        if (day.size() != 10 || DateFolderToInt(day) == 0) continue;
        for (const RecordFileEntry& file : CameraRecordFiles(tree / device / day)) {
          if (stop) return counts;
          if (file.written >= before) continue;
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
  if (thread_.joinable()) return;
  stop_ = false;
  const fs::file_time_type before = fs::file_time_type::clock::now() - kQuietBeforeStart;
  thread_ = std::thread([this, trees = std::move(trees), before] {
    platform::sys::SetCurrentThreadName("vistrel-unclosed");
    FinishUnclosedRecordings(trees, before, stop_);
  });
}

void UnclosedRecordingSweep::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}
