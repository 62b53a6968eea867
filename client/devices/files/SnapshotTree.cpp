/*
 * Builds the stored path texts of live and playback snapshots and picks an unused name among the
 * takes of one second. Both live forms share one builder and differ in the channel folder they
 * pass. The picker runs the record files' take loop with a memory of its own, so a name counts as
 * used once handed out, before its file exists.
 */
#include "client/devices/files/SnapshotTree.h"

#include <algorithm>
#include <cstdio>

#include "platform/sys/SystemPath.h"

namespace {

using platform::sys::LocalTime;

std::string SnapshotDayFolder(const LocalTime& t) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

std::string SnapshotFileName(const LocalTime& t, int take) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d%02d%02d", t.hour, t.minute, t.second);
  // The suffix comes from the record files' rule: take 2 at 09:59:19 gives "095919-2.jpg", take 1
  // "095919.jpg".
  return text + TakeSuffix(take) + ".jpg";
}

const char* SnapshotKindFolder(int kind) {
  return kind == kRecordKindNormal ? "Normal" : kind == kRecordKindAlarm ? "Alarm" : nullptr;
}

std::string LiveSnapshotFile(std::string_view root, int kind, std::string_view name, const std::string& channel,
                             const LocalTime& at, int take) {
  const char* folder = SnapshotKindFolder(kind);
  if (folder == nullptr) return {};
  return std::string(root) + "\\Realtime\\" + folder + "\\" + platform::sys::SafePathComponent(name) + "\\" + channel +
         "\\" + SnapshotDayFolder(at) + "\\" + SnapshotFileName(at, take);
}

}  // namespace

std::string ChannelSnapshotFile(std::string_view captureRoot, int kind, std::string_view cameraName, int channelNo,
                                const platform::sys::LocalTime& at, int take) {
  return LiveSnapshotFile(captureRoot, kind, cameraName, "CH" + std::to_string(channelNo), at, take);
}

std::string CloudSnapshotFile(std::string_view captureRoot, int kind, std::string_view alias,
                              const platform::sys::LocalTime& at, int take) {
  return LiveSnapshotFile(captureRoot, kind, alias, "CH01", at, take);
}

std::string PlaybackSnapshotFolder(std::string_view captureRoot, const platform::sys::LocalTime& day) {
  return std::string(captureRoot) + "\\Playback\\" + SnapshotDayFolder(day);
}

std::string PlaybackSnapshotFile(std::string_view folder, const platform::sys::LocalTime& at, int take) {
  return std::string(folder) + "\\" + SnapshotFileName(at, take);
}

NewRecordFile SnapshotTakes::Next(const std::function<std::string(int take)>& nameOfTake,
                                  const std::function<std::optional<std::filesystem::path>(const std::string&)>& map) {
  // The loop asks this before it looks at the disk, so a remembered name is skipped even while its
  // file is missing.
  NewRecordFile next = FirstFreeRecordFile(nameOfTake, map, [this](const std::string& stored) {
    return std::find(handedOut_.begin(), handedOut_.end(), stored) != handedOut_.end();
  });
  // A failed pick is not remembered, as no picture will be written under its name.
  if (!next.file) return next;
  handedOut_.push_back(next.stored);
  // Each call adds at most one name, so dropping one is enough: the 65th pushes out the oldest.
  if (handedOut_.size() > kRemembered) handedOut_.pop_front();
  return next;
}
