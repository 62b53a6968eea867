/*
 * Composes the stored path text of a recording from tree root, device folder, day folder and file
 * name, and reads the time, for cameras also the channel, back from a name's end. Folder and file
 * names take the device key from the same function, so they agree. The take loop then tries a
 * caller's names in turn until one is free.
 */
#include "client/devices/files/RecordTree.h"

#include <cstdio>
#include <system_error>

#include "platform/sys/SystemPath.h"

namespace {

using platform::sys::LocalTime;
using platform::sys::SafePathComponent;

std::string TimeOfDay(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d_%02d_%02d", t.hour, t.minute, t.second);
  return text;
}

}  // namespace

std::string TakeSuffix(int take) { return take > 1 ? "-" + std::to_string(take) : std::string(); }

std::string RecordTreeRoot(char drive, int kind) {
  const char* tree = kind == kRecordKindNormal ? "Normal" : kind == kRecordKindAlarm ? "Alarm" : nullptr;
  if (tree == nullptr) return {};
  return std::string{drive} + ":\\VistrelPath\\Record\\" + tree;
}

std::string CameraRecordKey(std::string_view ip, int port) {
  return SafePathComponent(ip) + "_" + std::to_string(port);
}

std::string CameraRecordFolder(char drive, int kind, std::string_view cameraName, std::string_view ip, int port) {
  const std::string root = RecordTreeRoot(drive, kind);
  // Without this return an unknown kind would give a path that starts at a backslash, with no
  // drive.
  if (root.empty()) return {};
  return root + "\\" + SafePathComponent(cameraName) + "(" + CameraRecordKey(ip, port) + ")";
}

std::string CameraRecordFile(std::string_view deviceFolder, const LocalTime& start, std::string_view ip, int port,
                             int channel, int take) {
  char channelText[16];
  std::snprintf(channelText, sizeof channelText, "_CH%02d_", channel);
  return std::string(deviceFolder) + "\\" + RecordDayFolder(start) + "\\" + CameraRecordKey(ip, port) + TakeSuffix(take) +
         channelText + TimeOfDay(start) + ".avi";
}

std::optional<CameraRecordTime> ParseCameraRecordFileName(std::string_view name) {
  // 17 characters, the nul not counted. A name ending in "-2_CH01_09_59_19.avi" is cut to
  // "CH01_09_59_19.avi" and gives channel 1 and 9:59:19, whatever the key holds.
  constexpr std::size_t kTailLength = sizeof "CH01_09_59_19.avi" - 1;
  const std::string tail(name.size() > kTailLength ? name.substr(name.size() - kTailLength) : name);
  CameraRecordTime time;
  if (std::sscanf(tail.c_str(), "CH%d_%d_%d_%d", &time.channel, &time.hour, &time.minute, &time.second) != 4) {
    return std::nullopt;
  }
  return time;
}

std::optional<RecordTimeOfDay> RecordFileTimeOfDay(std::string_view name) {
  constexpr std::size_t kTailLength = sizeof "09_59_19.avi" - 1;
  const std::string tail(name.size() > kTailLength ? name.substr(name.size() - kTailLength) : name);
  RecordTimeOfDay time;
  // The count reaches 3 with the last number, so the ".avi" in the format does not affect the
  // result.
  if (std::sscanf(tail.c_str(), "%d_%d_%d.avi", &time.hour, &time.minute, &time.second) != 3) return std::nullopt;
  return time;
}

std::string CloudRecordKey(std::string_view deviceId) { return SafePathComponent(deviceId); }

std::string CloudRecordFolder(char drive, std::string_view alias, std::string_view deviceId) {
  // The kind is fixed to one that RecordTreeRoot knows, so the root needs no check for empty here.
  return RecordTreeRoot(drive, kRecordKindNormal) + "\\" + SafePathComponent(alias) + "(" + CloudRecordKey(deviceId) +
         ")";
}

std::string CloudRecordFile(std::string_view deviceFolder, const LocalTime& start, std::string_view deviceId,
                            int take) {
  return std::string(deviceFolder) + "\\" + RecordDayFolder(start) + "\\" + CloudRecordKey(deviceId) + TakeSuffix(take) +
         "_" + TimeOfDay(start) + ".avi";
}

NewRecordFile FirstFreeRecordFile(const std::function<std::string(int take)>& nameOfTake,
                                  const std::function<std::optional<std::filesystem::path>(const std::string&)>& map,
                                  const std::function<bool(const std::string&)>& promised) {
  NewRecordFile next;
  for (int take = 1; take <= kMaxRecordTakesPerSecond; ++take) {
    next.stored = nameOfTake(take);
    next.file = map(next.stored);
    if (!next.file) return next;  // an unmapped drive: nothing to open
    if (promised && promised(next.stored)) continue;
    std::error_code error;
    // Links are not followed, so a link whose target is gone still counts as a taken name. When
    // the status cannot be read the type is not not_found either, and the loop moves on to the
    // next take.
    const auto status = std::filesystem::symlink_status(*next.file, error);
    if (status.type() == std::filesystem::file_type::not_found) return next;
  }
  next.file.reset();  // every name of the second is taken: no start
  return next;
}

// Zero padding makes byte order equal date order for four-digit years: "2024_02_09" sorts before
// "2024_02_10". The search compares day folders as text, so field order and widths must stay.
std::string RecordDayFolder(const LocalTime& day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d_%02d_%02d", day.year, day.month, day.day);
  return text;
}
