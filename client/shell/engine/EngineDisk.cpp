// The record drive, the disk check and cyclic deletion of CEngine.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>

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

bool CEngine::IsFixedDrive(char letter) const {
  const std::optional<fs::path> folder = MapPath(std::string{letter} + ":\\");
  struct stat info {};
  if (!folder || ::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  struct stat parent {};
  const bool ofTheDiskBelow = ::stat((*folder / "..").c_str(), &parent) != 0 || parent.st_dev == info.st_dev;
  const auto [known, first] = driveFileSystems_.emplace(letter, DriveFileSystem{info.st_dev, ofTheDiskBelow});
  // Another file system than the one first found: the drive went when the
  // folder is a plain folder of the disk below again, and is back when a
  // file system is mounted on it again (a remount has a new device number).
  // A file system mounted on what was a plain folder (a record disk mounted
  // after the start) is the drive from then on, as well.
  const bool changed = !first && known->second.device != info.st_dev;
  if (!changed || !ofTheDiskBelow) {
    if (changed) {
      bool& wasTheDiskBelow = changedFileSystems_[letter];
      wasTheDiskBelow = wasTheDiskBelow || known->second.ofTheDiskBelow;
    }
    known->second = {info.st_dev, ofTheDiskBelow};
    missingDrivesLogged_.erase(letter);
    return true;
  }
  if (missingDrivesLogged_.insert(letter).second) {
    platform::sys::LogWarning("drive " + std::string{letter} + " (" + folder->string() +
                              ") is no longer on the file system it was on (has it been unmounted?); "
                              "nothing is recorded there until it is back");
  }
  return false;
}

char CEngine::DriveOfFile(const std::string& file) const {
  if (file.empty()) return 0;
  const fs::path path = fs::path(file).lexically_normal();
  char found = 0;
  std::size_t depth = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<fs::path> folder = MapPath(std::string{letter} + ":\\");
    if (!folder) continue;
    const fs::path relative = path.lexically_relative(folder->lexically_normal());
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") continue;
    const auto folderDepth = static_cast<std::size_t>(std::distance(folder->begin(), folder->end()));
    if (found == 0 || folderDepth > depth) {
      found = letter;
      depth = folderDepth;
    }
  }
  return found;
}

void CEngine::StopRecordingsOnMissingDrives() {
  if (context_.registry == nullptr) return;
  CDeviceMng::NodeList recording;
  context_.registry->GetRecordingDevices(recording);
  std::vector<CIDevice*> stopped;
  for (CIDevice* channel : recording) {
    const std::string file = channel->GetRecordFile();
    const char letter = DriveOfFile(file);
    if (letter == 0 || IsFixedDrive(letter)) continue;
    // What the file holds stays on the drive; closing it lets the drive go.
    StopNormalRecord(channel, StopReason::DriveMissing);
    stopped.push_back(channel);
  }
  if (stopped.empty()) return;
  if (!FindRoom()) {
    // No other record drive takes them: they wait for one (CheckDiskSpace).
    for (const CIDevice* channel : stopped) waitingForDrive_.insert(channel->GetNodeUID());
    return;
  }
  for (CIDevice* channel : stopped) StartNormalRecord(channel, Refusal::OncePerChannel, StartCause::GoesOn);
}

void CEngine::NoteRecordingStarted(const CIDevice* channel, const std::string& file) {
  const auto fileSystem = driveFileSystems_.find(recordDrive_);
  if (fileSystem == driveFileSystems_.end()) return;
  if (channel != nullptr) recordingFileSystems_[channel->GetNodeUID()] = {recordDrive_, fileSystem->second.device};
  if (!fileSystem->second.ofTheDiskBelow) return;
  FilesBelowMountPoint& files = filesBelowMountPoints_[recordDrive_];
  if (files.named.size() < kNamedHiddenFiles) files.named.push_back(file);
  ++files.count;
}

void CEngine::MoveRecordingsToNewFileSystems() {
  RecordLetters();  // asks every record drive, so that a change is seen at this check
  if (changedFileSystems_.empty()) return;
  const std::map<char, bool> changes = std::exchange(changedFileSystems_, {});
  std::map<char, std::vector<CIDevice*>> moving;
  if (context_.registry != nullptr) {
    CDeviceMng::NodeList recording;
    context_.registry->GetRecordingDevices(recording);
    for (CIDevice* channel : recording) {
      const auto began = recordingFileSystems_.find(channel->GetNodeUID());
      if (began == recordingFileSystems_.end() || !changes.contains(began->second.first)) continue;
      const char letter = began->second.first;
      if (!IsFixedDrive(letter) || driveFileSystems_.at(letter).device == began->second.second) continue;
      moving[letter].push_back(channel);
    }
  }
  for (const auto& [letter, wasTheDiskBelow] : changes) {
    const std::vector<CIDevice*>& channels = moving[letter];
    FilesBelowMountPoint hidden;
    if (wasTheDiskBelow) {
      if (const auto found = filesBelowMountPoints_.find(letter); found != filesBelowMountPoints_.end()) {
        hidden = std::move(found->second);
        filesBelowMountPoints_.erase(found);
      }
    }
    if (!channels.empty()) {
      // The new file goes to this drive, the one the recording was on, when
      // it has room; the record drive stays what it was. Without room there
      // (a full disk was mounted) it goes where a start would go now.
      const char recordDrive = recordDrive_;
      const bool here = GetFreeDiskMB(letter) > ReservedMB();
      if (!here) FindRoom();
      for (CIDevice* channel : channels) {
        StopNormalRecord(channel);
        if (here) recordDrive_ = letter;
        StartNormalRecord(channel, Refusal::OncePerChannel, StartCause::GoesOn);
        if (here && recordDrive_ == letter) recordDrive_ = recordDrive;
      }
    }
    if (channels.empty() && hidden.count == 0) continue;
    const std::optional<fs::path> folder = MapPath(std::string{letter} + ":\\");
    std::string text = "drive " + std::string{letter} + " (" + (folder ? folder->string() : std::string()) +
                       ") is on another file system now" + (wasTheDiskBelow ? " (one was mounted on its folder)" : "") +
                       "; recordings moved onto it: " + std::to_string(channels.size());
    if (hidden.count > 0) {
      text += "; files recorded into the folder before, hidden under the mount (unmount it to reach them): " +
              std::to_string(hidden.count) + ":";
      for (const std::string& file : hidden.named) text += " " + file;
      if (hidden.count > hidden.named.size())
        text += " and " + std::to_string(hidden.count - hidden.named.size()) + " more";
    }
    platform::sys::LogWarning(text);
  }
}

void CEngine::ReturnToRecordDriveWhenBack() {
  if (!lostRecordDrive_) return;
  const char letter = *lostRecordDrive_;
  const std::vector<char> letters = RecordLetters();
  if (std::find(letters.begin(), letters.end(), letter) == letters.end()) {
    lostRecordDrive_.reset();  // no record drive any more
    return;
  }
  if (!IsFixedDrive(letter) || GetFreeDiskMB(letter) <= ReservedMB()) return;
  lostRecordDrive_.reset();
  if (recordDrive_ == letter) return;
  recordDrive_ = letter;
  platform::sys::LogWarning("record drive " + std::string{letter} +
                            " is back: new recordings go to it again, running ones when they roll");
}

void CEngine::ResumeRecordingsWaitingForADrive() {
  const std::set<int> waiting = std::exchange(waitingForDrive_, {});
  for (const int uid : waiting) {
    CIDevice* channel = FindChannel(uid);
    // A channel that closed, started meanwhile, or whose schedule has ended
    // no longer waits.
    if (channel == nullptr || channel->GetConnectState() != 1 || channel->IsRecording()) continue;
    if (channel->GetRecScheduleID() != 0 && !IsScheduleActive(channel->GetRecScheduleID())) continue;
    StartNormalRecord(channel, Refusal::OncePerChannel, StartCause::GoesOn);
  }
}

std::vector<char> CEngine::RecordLetters() const {
  std::vector<char> letters;
  bool anyMapped = false;
  bool anyFixed = false;
  for (const char c : Config().RecDisk) {
    if (c == '\0') continue;
    letters.push_back(c);
    const std::optional<fs::path> folder = MapPath(std::string{c} + ":\\");
    const bool fixed = IsFixedDrive(c);
    anyMapped = anyMapped || folder.has_value();
    anyFixed = anyFixed || fixed;
    // Said once while it stays away, also while other record drives take
    // the recordings (a drive that went during the run has said so itself).
    if (folder && !fixed && missingDrivesLogged_.insert(c).second) {
      platform::sys::LogWarning("record drive " + std::string{c} + " (" + folder->string() +
                                ") of config.xml (RecDisk \"" +
                                std::string(platform::sys::FieldText(Config().RecDisk, sizeof Config().RecDisk)) +
                                "\") is missing; nothing is recorded there until it is back");
    }
  }
  if (anyMapped) {
    // A record drive of the drive map that is not there (unmounted, its
    // disk gone) is waited for: recording into another drive, the system
    // disk most often, would fill a disk nobody chose for it.
    if (anyFixed) {
      waitingLogged_ = false;
    } else if (!waitingLogged_) {
      waitingLogged_ = true;
      platform::sys::LogWarning("no record drive of config.xml (RecDisk \"" +
                                std::string(platform::sys::FieldText(Config().RecDisk, sizeof Config().RecDisk)) +
                                "\") is there: they are mapped but missing; nothing is recorded until one is back, "
                                "and no other drive takes the recordings");
    }
    return letters;
  }
  // RecDisk names no drive of the drive map (a damaged config.xml leaves it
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
    if (!IsFixedDrive(letter)) continue;  // a missing drive's mount point reports the room of the disk below
    const std::uint64_t free = GetFreeDiskMB(letter);
    if (free > bestFree) {
      best = letter;
      bestFree = free;
    }
  }
  return best;
}

std::uint64_t CEngine::ReservedMB() const {
  const AppConfig& config = Config();
  return static_cast<std::uint64_t>(config.ReservedSpace > 0 ? config.ReservedSpace : 0);
}

bool CEngine::FindRoom() {
  const std::uint64_t reserved = ReservedMB();
  auto roomOn = [&](char letter) { return IsFixedDrive(letter) && GetFreeDiskMB(letter) > reserved; };
  const std::vector<char> letters = RecordLetters();
  // Only a record drive counts: one that RecDisk no longer names is none.
  const bool recordDriveNamed = std::find(letters.begin(), letters.end(), recordDrive_) != letters.end();
  if (recordDriveNamed && !lostRecordDrive_ && !IsFixedDrive(recordDrive_)) lostRecordDrive_ = recordDrive_;
  if (recordDriveNamed && roomOn(recordDrive_)) {
    diskFull_ = false;
    refusedWhileFull_.clear();
    return true;
  }
  for (const char letter : letters) {
    if (roomOn(letter)) {
      recordDrive_ = letter;
      diskFull_ = false;
      refusedWhileFull_.clear();
      return true;
    }
  }
  return false;
}

bool CEngine::MakingRoom() {
  if (deleteWorker_ == nullptr) return false;
  if (!deleteWorker_->Idle()) return true;
  CyclicDelete();
  // Finished already (a few files go fast): the room is there now.
  return !deleteWorker_->Idle() || FindRoom();
}

void CEngine::CheckDiskSpace() {
  StopRecordingsOnMissingDrives();
  MoveRecordingsToNewFileSystems();
  ReturnToRecordDriveWhenBack();
  if (FindRoom()) {
    ResumeRecordingsWaitingForADrive();
    return;
  }
  // No record drive is there at all: nothing to delete, the next check looks again.
  const std::vector<char> letters = RecordLetters();
  if (std::none_of(letters.begin(), letters.end(), [this](char letter) { return IsFixedDrive(letter); })) return;
  diskFull_ = true;
  CyclicDelete();
}

std::set<fs::path> CEngine::OpenRecordFiles() const {
  std::set<fs::path> files;
  if (context_.registry == nullptr) return files;
  CDeviceMng::NodeList recording;
  context_.registry->GetRecordingDevices(recording);
  for (const CIDevice* channel : recording) {
    const std::string file = channel->GetRecordFile();
    if (!file.empty()) files.insert(fs::path(file).lexically_normal());
  }
  return files;
}

std::set<fs::path> CEngine::ProtectedDayFolders() const {
  std::set<fs::path> folders;
  for (const fs::path& file : OpenRecordFiles()) folders.insert(file.parent_path());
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

void CEngine::QueueDelete(const fs::path& path, int kind) {
  if (deleteWorker_ == nullptr) return;
  DeleteRequest request;
  request.path = path.string();
  request.kind = kind;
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
  if (oldestDate) {
    DeleteDayFolder("\\" + oldestDay);
  } else {
    // Only days that must stay are left, on a drive smaller than a day:
    // recording goes on at the cost of those days' oldest files.
    DeleteOldestClosedFiles();
  }
}

void CEngine::DeleteOldestClosedFiles() {
  struct ClosedFile {
    int date;
    int second;  // of the day, from the file's name
    fs::path path;
    std::uint64_t bytes;
    bool operator<(const ClosedFile& other) const {
      return std::tie(date, second, path) < std::tie(other.date, other.second, other.path);
    }
  };
  const std::set<fs::path> open = OpenRecordFiles();
  // The disk check wants more than the reserved megabytes free.
  const std::uint64_t wanted = (ReservedMB() + 1) << 20;
  for (const char letter : RecordLetters()) {
    const std::optional<std::uint64_t> free = context_.freeSpace(letter);
    const std::optional<fs::path> rootFolder = MapPath(RecordTreeRoot(letter, kRecordKindNormal));
    if (!free || *free >= wanted || !rootFolder) continue;
    std::vector<ClosedFile> files;
    for (const std::string& device : SubfolderNames(*rootFolder)) {
      if (!IsDeviceFolderName(device)) continue;  // a camera's: a cloud device's files may be open
      for (const std::string& day : SubfolderNames(*rootFolder / device)) {
        const int date = DateFolderToInt(day);
        if (date == 0) continue;
        for (const RecordFileEntry& entry : CameraRecordFiles(*rootFolder / device / day)) {
          const fs::path file = entry.path.lexically_normal();
          if (!open.contains(file)) files.push_back({date, entry.secondOfDay, file, entry.bytes});
        }
      }
    }
    std::sort(files.begin(), files.end());
    std::uint64_t freed = 0;
    for (const ClosedFile& file : files) {
      if (*free + freed >= wanted) break;
      freed += file.bytes;
      // A file queued by an earlier check counts, and goes once.
      if (!IsDeletePending(file.path)) QueueDelete(file.path, DeleteRequest::kSingleFile);
    }
  }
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
