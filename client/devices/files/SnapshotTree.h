#pragma once
// The snapshot tree: where snapshots are written, as stored drive-letter
// texts under the capture root (AppConfig Capture, "C:\VistrelPath\Capture")
// that MapDrivePath turns into files. Live snapshots by hand and on alarm,
// of camera channels and cloud devices, and the playback panes' snapshots
// build their paths here, so they keep to one layout:
//
//   channel        <root>\Realtime\<Normal|Alarm>\<camera name>\CH<n>\YYYY-MM-DD\hhmmss.jpg
//   cloud device   <root>\Realtime\<Normal|Alarm>\<alias>\CH01\YYYY-MM-DD\hhmmss.jpg
//   playback       <root>\Playback\YYYY-MM-DD\hhmmss.jpg
//
// Names have whole seconds: a second snapshot of the same tree within one
// second is `take` 2, "hhmmss-2.jpg", a third 3, as record files are named.
//
// Camera names and aliases come from users or the network: each goes
// through SafePathComponent before it becomes part of a path.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <deque>
#include <string>
#include <string_view>

#include "client/devices/files/RecordTree.h"
#include "platform/sys/Clock.h"

// A live snapshot of a camera channel (kind kRecordKindNormal or
// kRecordKindAlarm; empty for another kind) taken at the local time `at`.
// The channel number is written in decimal without leading zeros.
std::string ChannelSnapshotFile(std::string_view captureRoot, int kind, std::string_view cameraName, int channelNo,
                                const platform::sys::LocalTime& at, int take = 1);

// A live snapshot of a cloud device (its one channel is "CH01").
std::string CloudSnapshotFile(std::string_view captureRoot, int kind, std::string_view alias,
                              const platform::sys::LocalTime& at, int take = 1);

// The playback panes' folder of a day, and a snapshot in it.
std::string PlaybackSnapshotFolder(std::string_view captureRoot, const platform::sys::LocalTime& day);
std::string PlaybackSnapshotFile(std::string_view folder, const platform::sys::LocalTime& at, int take = 1);

// The snapshot names one source (a channel, a cloud device) has handed out.
// A channel's picture is written when its next frame comes, after the
// request has returned: a second request of the same second must not take
// the name of a picture still on its way, or that picture is written over.
// The latest names are kept, more than the pictures the device library
// lets wait at once; an older one's file is on disk by then or never comes.
// Used on one thread; no lock.
class SnapshotTakes {
 public:
  static constexpr std::size_t kRemembered = 64;

  // The first take of the second (`nameOfTake`, as FirstFreeRecordFile
  // takes it) whose file is not there and that was not handed out before;
  // it is handed out now. No file when the drive is unmapped or every take
  // of the second is used.
  NewRecordFile Next(const std::function<std::string(int take)>& nameOfTake,
                     const std::function<std::optional<std::filesystem::path>(const std::string&)>& map);

 private:
  std::deque<std::string> handedOut_;  // stored names, oldest first
};
