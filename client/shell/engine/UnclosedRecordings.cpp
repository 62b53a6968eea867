#include "client/shell/engine/UnclosedRecordings.h"

#include <chrono>
#include <string>
#include <system_error>

#include "client/devices/base/TextHelpers.h"
#include "client/devices/files/RecordTree.h"
#include "client/shell/engine/RecordFolders.h"
#include "platform/media/AviFinish.h"
#include "platform/sys/Log.h"
#include "platform/sys/ThreadName.h"

namespace fs = std::filesystem;

namespace {

// A file written this close before the start may still be written to.
constexpr auto kQuietBeforeStart = std::chrono::seconds(5);

bool IsCameraRecordFile(const std::string& name) {
  return name.size() > 4 && name.ends_with(".avi") && ParseCameraRecordFileName(name).has_value();
}

// The subfolders of `folder` whose names pass `wanted` (links not followed).
std::vector<fs::path> Folders(const fs::path& folder, bool (*wanted)(const std::string&)) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_directory(typeError) && !it->is_symlink(typeError) && wanted(it->path().filename().string())) {
      found.push_back(it->path());
    }
  }
  return found;
}

bool IsDeviceFolder(const std::string& name) { return IsDeviceFolderName(name); }
bool IsDayFolder(const std::string& name) { return name.size() == 10 && DateFolderToInt(name) != 0; }

}  // namespace

UnclosedRecordingCounts FinishUnclosedRecordings(const std::vector<fs::path>& trees, fs::file_time_type before,
                                                 const std::atomic<bool>& stop) {
  UnclosedRecordingCounts counts;
  for (const fs::path& tree : trees) {
    for (const fs::path& device : Folders(tree, &IsDeviceFolder)) {
      for (const fs::path& day : Folders(device, &IsDayFolder)) {
        std::error_code error;
        for (fs::directory_iterator it(day, error), end; !error && it != end; it.increment(error)) {
          if (stop) return counts;
          std::error_code fileError;
          if (!it->is_regular_file(fileError) || it->is_symlink(fileError)) continue;
          if (!IsCameraRecordFile(it->path().filename().string())) continue;
          const fs::file_time_type written = it->last_write_time(fileError);
          if (fileError || written >= before) continue;
          std::string why;
          const std::string path = it->path().string();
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
