#include "client/devices/files/SearchFile.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "client/devices/files/FileTimes.h"
#include "client/devices/files/RecordStart.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"

namespace {

namespace fs = std::filesystem;

// Texts above and below every day-folder name.
constexpr char kBelowEveryDay[] = "";
constexpr char kAboveEveryDay[] = "\x7f";

// The day folder of the local date of a time, compared byte-wise with
// day-folder names. A time outside the years 1000 to 9999 (or one the system
// cannot break down) lies before or after every day, as its sign says, so
// open-ended ranges keep working.
std::string DayFolderOfTime(std::int64_t seconds) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > -kLimit && seconds < kLimit) {
    const platform::sys::LocalTime local = platform::sys::ToLocalTime(seconds * 1000);
    if (local.year >= 1000 && local.year <= 9999) return RecordDayFolder(local);
  }
  return seconds < 0 ? kBelowEveryDay : kAboveEveryDay;
}

// The entries of a folder other than "." and "..", in name order (so results
// come in a stable order, days and start times ascending). The cancel flag is
// read before each entry; a cancelled or unreadable listing ends early.
std::vector<fs::directory_entry> ListFolder(const fs::path& folder, const std::atomic<int>& cancel) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (cancel.load() != 0) break;
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  return entries;
}

bool IsFolder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

// The text after the last "."; the whole name when there is none.
std::string_view Extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The text between the last "(" and the first ")" that stands at least
// four characters after it; nothing without both.
std::optional<std::string_view> FolderKey(std::string_view name) {
  const std::size_t open = name.rfind('(');
  if (open == std::string_view::npos || open + 4 >= name.size()) return std::nullopt;
  const std::size_t close = name.find(')', open + 4);
  if (close == std::string_view::npos) return std::nullopt;
  return name.substr(open + 1, close - open - 1);
}

}  // namespace

TSearchFile::~TSearchFile() { Stop(); }

int TSearchFile::Start(const TSearchFileRequest& request) {
  if (running_.load() != 0) return -1;
  if (thread_.joinable()) thread_.join();  // the last search has ended by itself
  request_ = request;
  cancel_.store(0);
  // Set before the thread exists, so an owner that sees "not running" knows
  // that no thread is about to start.
  running_.store(1);
  try {
    thread_ = std::thread(&TSearchFile::ThreadProc, this);
  } catch (const std::system_error&) {
    running_.store(0);
    return -1;
  }
  return 0;
}

void TSearchFile::SetCallback(SearchFileCallback callback, std::intptr_t user) {
  std::lock_guard lock(callbackMutex_);
  callback_ = callback;
  user_ = user;
}

void TSearchFile::Stop() {
  if (running_.load() != 0) cancel_.store(1);
  // From the callback the search ends as soon as the callback returns; its
  // own thread cannot wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  if (thread_.joinable()) thread_.join();
}

void TSearchFile::ThreadProc(TSearchFile* self) { self->Run(); }

void TSearchFile::Run() {
  const platform::msg::TargetHandle target = request_.targetWindow;
  // Posted, not sent: the search never waits for the window's thread, so an
  // owner that stops the search and waits for it on that thread cannot
  // deadlock with it.
  if (target != platform::msg::kNoTarget) {
    platform::msg::PostTargetMessage(target, WM_SEARCH_FILE_BEGIN, request_.requestId, 0);
  }
  drives_ = DriveMap::Load(platform::sys::AppRoot());
  firstDay_ = DayFolderOfTime(request_.startTime);
  lastDay_ = DayFolderOfTime(request_.endTime);
  for (const char drive : request_.driveLetters) {
    if (Cancelled()) break;
    if (drive == 0) continue;
    if (request_.kind == kRecordKindNormal) {
      SearchNormal(drive);
    } else if (request_.kind == kRecordKindAlarm) {
      SearchAlarm(drive);
    }
  }
  if (target != platform::msg::kNoTarget) {
    platform::msg::PostTargetMessage(target, WM_SEARCH_FILE_END, request_.requestId, 0);
  }
  cancel_.store(0);
  running_.store(0);
}

void TSearchFile::SearchNormal(char drive) { SearchTree(drive, kRecordKindNormal); }

void TSearchFile::SearchAlarm(char drive) { SearchTree(drive, kRecordKindAlarm); }

void TSearchFile::SearchTree(char drive, int kind) {
  if (drive < 'C' || drive > 'Z') return;
  const std::optional<fs::path> root = drives_.MapPath(RecordTreeRoot(drive, kind));
  if (root) ScanDeviceFolders(*root);
}

void TSearchFile::ScanDeviceFolders(const fs::path& treeRoot) {
  for (const fs::directory_entry& entry : ListFolder(treeRoot, cancel_)) {
    if (Cancelled()) return;
    if (!IsFolder(entry) || !DeviceFolderMatches(entry.path().filename().string())) continue;
    ScanDateFolders(entry.path());
  }
}

bool TSearchFile::DeviceFolderMatches(const std::string& folderName) const {
  const std::optional<std::string_view> key = FolderKey(folderName);
  if (!key) return false;
  const std::string_view wanted = platform::sys::FieldText(request_.deviceKey, sizeof request_.deviceKey);
  if (request_.cloudDevice != 0 || request_.exactMatch != 0) return *key == wanted;
  return key->find(wanted) != std::string_view::npos;
}

void TSearchFile::ScanDateFolders(const fs::path& deviceFolder) {
  for (const fs::directory_entry& entry : ListFolder(deviceFolder, cancel_)) {
    if (Cancelled()) return;
    if (!IsFolder(entry) || !DayFolderMatches(entry.path().filename().string())) continue;
    ScanFiles(entry.path());
  }
}

bool TSearchFile::DayFolderMatches(const std::string& folderName) const {
  if (folderName.size() != 10) return false;
  int year = 0;
  int month = 0;
  int day = 0;
  if (std::sscanf(folderName.c_str(), "%d_%d_%d", &year, &month, &day) != 3) return false;
  return firstDay_ <= folderName && folderName <= lastDay_;
}

void TSearchFile::ScanFiles(const fs::path& dayFolder) {
  for (const fs::directory_entry& entry : ListFolder(dayFolder, cancel_)) {
    if (Cancelled()) return;
    const std::string name = entry.path().filename().string();
    if (Extension(name) != "avi") continue;
    if (request_.cloudDevice == 0) {
      int channel = 0;
      int hour = 0;
      int minute = 0;
      int second = 0;
      if (!ParseFileName(name, channel, hour, minute, second)) continue;
      if (request_.channel != 0 && channel != request_.channel) continue;
    }
    Report(entry.path(), name);
  }
}

bool TSearchFile::ParseFileName(const std::string& name, int& channel, int& hour, int& minute, int& second) {
  const std::optional<CameraRecordTime> time = ParseCameraRecordFileName(name);
  if (!time) return false;
  channel = time->channel;
  hour = time->hour;
  minute = time->minute;
  second = time->second;
  return true;
}

void TSearchFile::Report(const fs::path& file, const std::string& name) {
  if (Cancelled()) return;
  SearchFileCallback callback = nullptr;
  std::intptr_t user = 0;
  {
    std::lock_guard lock(callbackMutex_);
    callback = callback_;
    user = user_;
  }
  if (callback == nullptr || user == 0) return;

  const std::optional<FileTimes> times = ReadFileTimes(file);
  if (!times || !times->regular) return;
  // The file holds its recording from its start to its last write: it is
  // found for any time of that span the range reaches.
  const RecordSpan span = RecordFileSpan(file, *times);
  const std::int64_t start = span.start;
  const std::int64_t end = std::max(start, span.end);
  if (start > request_.endTime || end < request_.startTime || request_.startTime > request_.endTime) return;

  TSearchFileHit hit{};
  // A path cut to the field would name another file, or none: such a file is
  // left out rather than reported under a wrong path.
  const std::string path = file.string();
  if (path.size() >= sizeof hit.fullPath) return;
  platform::sys::CopyToField(hit.fileName, sizeof hit.fileName, name);
  platform::sys::CopyToField(hit.fullPath, sizeof hit.fullPath, path);
  hit.kind = request_.kind;
  hit.creationTime = start;
  hit.lastWriteTime = times->lastWrite;
  hit.size = static_cast<std::uint32_t>(times->size);
  hit.size64 = times->size;
  hit.requestId = request_.requestId;
  callback(&hit, user);
}
