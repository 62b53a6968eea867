// The record drive, the disk check and cyclic deletion of CEngine.
#include <optional>
#include <system_error>

#include "client/devices/app/AppServices.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/base/TextHelpers.h"
#include "client/shell/engine/Engine.h"
#include "client/shell/engine/RecordFolders.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"

namespace fs = std::filesystem;

namespace {

// The subfolders of `folder` by name; links and files are skipped.
std::vector<std::string> SubfolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code kindError;
    if (fs::is_directory(it->symlink_status(kindError)) && !kindError) names.push_back(it->path().filename().string());
  }
  return names;
}

}  // namespace

bool CEngine::IsFixedDrive(char letter) const {
  const std::optional<fs::path> folder = MapPath(std::string{letter} + ":\\");
  std::error_code error;
  return folder && fs::is_directory(*folder, error);
}

std::vector<char> CEngine::RecordLetters() const {
  std::vector<char> letters;
  bool anyFixed = false;
  for (const char c : Config().RecDisk) {
    if (c == '\0') continue;
    letters.push_back(c);
    anyFixed = anyFixed || IsFixedDrive(c);
  }
  if (anyFixed) return letters;
  // RecDisk names no drive of this machine (a damaged config.xml leaves it
  // empty): the usual 'D' when it is one, else the first mapped drive, so
  // that recordings have somewhere to go.
  char fallback = IsFixedDrive('D') ? 'D' : '\0';
  for (char c = 'A'; fallback == '\0' && c <= 'Z'; ++c) {
    if (IsFixedDrive(c)) fallback = c;
  }
  if (fallback == '\0') return letters;  // no drive at all: nothing records
  if (!fallbackLogged_) {
    fallbackLogged_ = true;
    platform::sys::LogWarning("the record drives of config.xml (RecDisk \"" +
                              std::string(platform::sys::FieldText(Config().RecDisk, sizeof Config().RecDisk)) +
                              "\") name no drive of the drive map; recordings go to drive " + std::string{fallback});
  }
  return {fallback};
}

std::uint64_t CEngine::GetFreeDiskMB(char letter) const {
  const std::optional<std::uint64_t> bytes = context_.freeSpace(letter);
  return bytes ? *bytes >> 20 : 0;
}

char CEngine::ChooseRecordDrive() const {
  const std::vector<char> letters = RecordLetters();
  // With no room anywhere the record drive is 'D', or the first drive of
  // this machine when 'D' is none.
  char best = 'D';
  if (!IsFixedDrive(best)) {
    for (const char letter : letters) {
      if (IsFixedDrive(letter)) {
        best = letter;
        break;
      }
    }
  }
  std::uint64_t bestFree = 0;
  for (const char letter : letters) {
    const std::uint64_t free = GetFreeDiskMB(letter);
    if (free > bestFree) {
      best = letter;
      bestFree = free;
    }
  }
  return best;
}

void CEngine::CheckDiskSpace() {
  const AppConfig& config = Config();
  const auto reserved = static_cast<std::uint64_t>(config.ReservedSpace > 0 ? config.ReservedSpace : 0);
  auto roomOn = [&](char letter) { return GetFreeDiskMB(letter) > reserved; };
  if (roomOn(recordDrive_)) {
    diskFull_ = false;
    refusedWhileFull_.clear();
    return;
  }
  for (const char letter : RecordLetters()) {
    if (roomOn(letter)) {
      recordDrive_ = letter;
      diskFull_ = false;
      refusedWhileFull_.clear();
      return;
    }
  }
  diskFull_ = true;
  CyclicDelete();
}

std::set<fs::path> CEngine::ProtectedDayFolders() const {
  std::set<fs::path> folders;
  if (context_.registry == nullptr) return folders;
  CDeviceMng::NodeList recording;
  context_.registry->GetRecordingDevices(recording);
  for (const CIDevice* channel : recording) {
    const std::string file = channel->GetRecordFile();
    if (!file.empty()) folders.insert(fs::path(file).lexically_normal().parent_path());
  }
  return folders;
}

bool CEngine::IsProtectedDay(const fs::path& dayFolder, const std::string& dayName,
                             const std::set<fs::path>& protectedFolders) const {
  // The record day's folder is being written into, or will be within a second.
  std::string today = recordDay_;
  for (char& c : today) {
    if (c == '-') c = '_';
  }
  return dayName == today || protectedFolders.contains(dayFolder.lexically_normal());
}

bool CEngine::IsDeletePending(const fs::path& folder) const {
  return deleteWorker_ != nullptr && deleteWorker_->IsPending(folder.string());
}

void CEngine::QueueDelete(const fs::path& folder) {
  if (deleteWorker_ == nullptr) return;
  DeleteRequest request;
  request.path = folder.string();
  request.tick = context_.clock->TickMs();
  deleteWorker_->Queue(std::move(request));
}

void CEngine::CyclicDelete() {
  const std::set<fs::path> protectedFolders = ProtectedDayFolders();
  std::optional<int> oldestDate;
  std::string oldestDay;
  for (const char letter : RecordLetters()) {
    const std::string root = RecordTreeRoot(letter, kRecordKindNormal);
    const std::optional<fs::path> rootFolder = MapPath(root);
    if (!rootFolder) continue;
    for (const std::string& device : SubfolderNames(*rootFolder)) {
      if (!IsDeviceFolderName(device)) continue;
      for (const std::string& day : SubfolderNames(*rootFolder / device)) {
        const fs::path folder = *rootFolder / device / day;
        const std::string stored = root + "\\" + device + "\\" + day;
        if (IsProtectedDay(folder, day, protectedFolders)) continue;
        if (pending_.Contains(stored)) {
          // Listed from an earlier run: it goes now; the entry leaves the
          // file once the folder is gone.
          if (!IsDeletePending(folder)) {
            pendingInWork_.emplace_back(folder, stored);
            QueueDelete(folder);
          }
          continue;
        }
        const int date = DateFolderToInt(day);
        if (date == 0) continue;
        if (!oldestDate || date < *oldestDate) {
          oldestDate = date;
          oldestDay = day;
        }
      }
    }
  }
  if (oldestDate) DeleteDayFolder("\\" + oldestDay);
}

void CEngine::DeleteDayFolder(const std::string& dayPart) {
  if (dayPart.size() < 2 || dayPart[0] != '\\') return;
  const std::string day = dayPart.substr(1);
  const std::set<fs::path> protectedFolders = ProtectedDayFolders();
  for (const char letter : RecordLetters()) {
    const std::optional<fs::path> rootFolder = MapPath(RecordTreeRoot(letter, kRecordKindNormal));
    if (!rootFolder) continue;
    for (const std::string& device : SubfolderNames(*rootFolder)) {
      if (device.find('(') == std::string::npos || device.find(')') == std::string::npos) continue;
      const fs::path folder = *rootFolder / device / day;
      std::error_code error;
      if (!fs::is_directory(fs::symlink_status(folder, error)) || error) continue;
      if (IsProtectedDay(folder, day, protectedFolders)) continue;
      QueueDelete(folder);
    }
  }
}

void CEngine::OnFolderDeleted(const std::string& folder) {
  const fs::path deleted(folder);
  std::error_code error;
  const bool gone = !fs::exists(fs::symlink_status(deleted, error));
  for (auto it = pendingInWork_.begin(); it != pendingInWork_.end(); ++it) {
    if (it->first != deleted) continue;
    const std::string stored = it->second;
    pendingInWork_.erase(it);
    if (gone) pending_.Remove(stored);
    return;
  }
}
