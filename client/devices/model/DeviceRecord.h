#pragma once
// The record every area, camera and channel node of the device tree carries.
// An in-memory record, copied whole by value; it never goes on a wire or into
// a file, so it is a plain native struct. Words that hold a handle are
// pointer-sized. Texts are NUL-terminated fields, written through
// platform::sys::CopyToField (cut on a UTF-8 character boundary).
#include <cstdint>
#include <type_traits>

// Node types (the Type word).
inline constexpr int NODE_TYPE_CHANNEL = 2;
inline constexpr int NODE_TYPE_CAMERA = 4;
inline constexpr int NODE_TYPE_AREA = 32;

// What the extension words hold.
enum DeviceRecordExt {
  EXT_MOTION_SCHEME = 0,    // channel: alarm scheme on motion (TriggerID_md), 0 none
  EXT_INPUT_SCHEME = 1,     // channel: alarm scheme on alarm input (TriggerID_input), 0 none
  EXT_PLAY_WND_INDEX = 2,   // preview window that shows the channel, -1 none
  EXT_MAP_ICON_ID = 3,      // IconID of the channel's e-map icon, 0 none
  EXT_POPUP_SHOWN = 4,      // 1 while the channel is shown in an e-map video pop-up
  EXT_POPUP_INDEX = 5,      // index of that pop-up, -1 none
  EXT_NODE_UID = 6,         // node uid
  EXT_POLL_TICK = 7,        // process-clock millisecond tick of the last status poll
  EXT_ONLINE = 8,           // camera online flag of the status poll: 1 online, 0 offline
  EXT_TREE_ITEM = 9,        // handle of the node's device-tree item
  EXT_COUNT = 10,
};

struct TDeviceRecord {
  // Text widths in bytes, terminator included. The address and the
  // credentials fit the device library's login block; a name holds the 32
  // characters the dialogs accept in any script.
  static constexpr int kIPSize = 128;
  static constexpr int kNameSize = 128;
  static constexpr int kLoginNameSize = 32;
  static constexpr int kLoginPswSize = 32;

  int Type = NODE_TYPE_CHANNEL;
  int ID = 0;             // DevID of a camera, ChannelID of a channel, AreaID of an area
  int ParentID = 0;       // camera: its AreaID; channel: its camera's DevID; area: ParentAreaID
  int ChannelNo = 0;      // channel: ChNo, from 1
  int ChannelNum = 0;     // camera: number of channels
  int AreaID = 0;         // camera and channel: the area that holds the camera
  int SpareA = 0;         // nothing fills it
  char IP[kIPSize] = {};  // camera: DevIP
  int ProtocolType = 1;   // channel: transport selector of the device login
  int HttpPort = 80;      // camera
  int Port = 554;         // camera: DevPort, the device-library port
  char Name[kNameSize] = {};            // camera ServerName, channel ChName, area AreaName
  char LoginName[kLoginNameSize] = {};  // camera
  char LoginPsw[kLoginPswSize] = {};    // camera: the plain device password
  int StreamType = 0;     // channel: 0 main, 1 sub
  int RecScheduleID = 0;  // channel: record schedule, 0 none
  int SpareB = 0;         // loaders write 0
  // Pointer-sized, so that the tree item (and the poll tick, a 64-bit
  // monotonic millisecond count) fit whole.
  intptr_t Ext[EXT_COUNT] = {0, 0, -1, 0, 0, -1, 0, 0, 0, 0};
};
static_assert(std::is_trivially_copyable_v<TDeviceRecord>);
static_assert(sizeof(intptr_t) == sizeof(std::int64_t), "the poll tick is kept whole in a pointer-sized word");
