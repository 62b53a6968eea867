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
// Camera names and aliases come from users or the network: each goes
// through SafePathComponent before it becomes part of a path.
#include <string>
#include <string_view>

#include "client/devices/files/RecordTree.h"
#include "platform/sys/Clock.h"

// A live snapshot of a camera channel (kind kRecordKindNormal or
// kRecordKindAlarm; empty for another kind) taken at the local time `at`.
// The channel number is written in decimal without leading zeros.
std::string ChannelSnapshotFile(std::string_view captureRoot, int kind, std::string_view cameraName, int channelNo,
                                const platform::sys::LocalTime& at);

// A live snapshot of a cloud device (its one channel is "CH01").
std::string CloudSnapshotFile(std::string_view captureRoot, int kind, std::string_view alias,
                              const platform::sys::LocalTime& at);

// The playback panes' folder of a day, and a snapshot in it.
std::string PlaybackSnapshotFolder(std::string_view captureRoot, const platform::sys::LocalTime& day);
std::string PlaybackSnapshotFile(std::string_view folder, const platform::sys::LocalTime& at);
