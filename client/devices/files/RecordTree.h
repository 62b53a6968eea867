#pragma once
// The recording tree: where recordings of cameras and cloud devices are
// written and searched, as stored drive-letter texts ("D:\VistrelPath\...")
// that MapDrivePath turns into folders. The writers build their paths here
// and the record-file search reads the same forms, so both keep to one
// layout:
//
//   camera device folder  <drive>:\VistrelPath\Record\<Normal|Alarm>\<name>(<ip>_<port>)
//   camera record file    <device folder>\YYYY_MM_DD\<ip>_<port>[-n]_CHnn_hh_mm_ss.avi
//   cloud device folder   <drive>:\VistrelPath\Record\Normal\<alias>(<device id>)
//   cloud record file     <device folder>\YYYY_MM_DD\<device id>[-n]_hh_mm_ss.avi
//
// The text in the parentheses is the device's key, which a search asks for.
// Names, addresses and ids come from users or the network: each goes through
// SafePathComponent before it becomes part of a path, and the keys are built
// the same way, so a search finds what was written.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/Clock.h"

// Recording kinds: the trees "Normal" and "Alarm".
inline constexpr int kRecordKindNormal = 1;
inline constexpr int kRecordKindAlarm = 2;

// "<drive>:\VistrelPath\Record\Normal" (kind 1) or "...\Alarm" (kind 2);
// empty for any other kind.
std::string RecordTreeRoot(char drive, int kind);

// "-n" for the second and later files of one second, nothing for the first.
std::string TakeSuffix(int take);

// "<ip>_<port>": the key of a camera's device folders.
std::string CameraRecordKey(std::string_view ip, int port);

// The camera's device folder in the tree of `kind` (empty for another kind).
std::string CameraRecordFolder(char drive, int kind, std::string_view cameraName, std::string_view ip, int port);

// The record file of a camera channel started at the local time `start`.
// Names have whole seconds, so a second file of one channel started within
// the same second is `take` 2 ("-2" after the key), a third 3, and so on:
// the part the search and the player read the channel and the time from
// ("CHnn_hh_mm_ss.avi") stays as it is.
std::string CameraRecordFile(std::string_view deviceFolder, const platform::sys::LocalTime& start, std::string_view ip,
                             int port, int channel, int take = 1);

// The channel and start time that end a camera record file's name
// ("...CHnn_hh_mm_ss.avi"), where the search and the player read them.
struct CameraRecordTime {
  int channel = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
// Nothing when the name does not end so.
std::optional<CameraRecordTime> ParseCameraRecordFileName(std::string_view name);

// The time of day that ends a record file's name, camera's and cloud
// device's alike ("..._hh_mm_ss.avi"): its last 12 characters (a shorter
// name whole) read as "%d_%d_%d.avi". Nothing when not all three are read;
// the numbers are not checked.
struct RecordTimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
std::optional<RecordTimeOfDay> RecordFileTimeOfDay(std::string_view name);

// The device id as the key of a cloud device's folder.
std::string CloudRecordKey(std::string_view deviceId);

// A cloud device's folder (its recordings are all normal ones).
std::string CloudRecordFolder(char drive, std::string_view alias, std::string_view deviceId);

// The record file of a cloud device started at the local time `start`; a
// second file of the device within the same second is `take` 2 ("-2" after
// the id), as for cameras.
std::string CloudRecordFile(std::string_view deviceFolder, const platform::sys::LocalTime& start,
                            std::string_view deviceId, int take = 1);

// Files one channel or cloud device may start within one second.
inline constexpr int kMaxRecordTakesPerSecond = 100;

// A record file to start: its stored text and the file it maps to.
struct NewRecordFile {
  std::string stored;
  std::optional<std::filesystem::path> file;  // none for an unmapped drive or a second whose names are all taken
};

// A recording is never opened over one that exists (names have whole
// seconds): the first take whose mapped file is not there. `nameOfTake`
// gives the stored text of a take, `map` maps it to a file; `promised`, when
// given, says of a stored text whether it is held for a file not written yet.
NewRecordFile FirstFreeRecordFile(const std::function<std::string(int take)>& nameOfTake,
                                  const std::function<std::optional<std::filesystem::path>(const std::string&)>& map,
                                  const std::function<bool(const std::string&)>& promised = {});

// "YYYY_MM_DD": the day folder of a local time.
std::string RecordDayFolder(const platform::sys::LocalTime& day);
