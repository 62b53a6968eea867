#pragma once
// The client's own window messages, with their fixed numbers. One number may
// serve unrelated receivers (1327 and 1328 do); a name belongs to its sender
// and receiver. A message that carries a heap record hands it over as the
// owned payload of platform/msg, so a post that fails frees it.

// Start-up and layout.
inline constexpr unsigned WM_TRAY_NOTIFY = 2025;
inline constexpr unsigned WM_SET_SPLIT = 2031;
inline constexpr unsigned WM_RESTORE_LAYOUT = 2032;
inline constexpr unsigned WM_EMAP_RELOAD = 2036;
inline constexpr unsigned WM_VIEW_CREATED = 2040;
inline constexpr unsigned WM_MAINFRAME_CREATED = 2124;

// Preview and drag-and-drop.
inline constexpr unsigned WM_DROP_CHANNEL = 2026;    // (channel, window index)
inline constexpr unsigned WM_DROP_P2PDEVICE = 2027;  // (cloud device, window index)
inline constexpr unsigned WM_EMAP_ICON_MOVED = 2028;
inline constexpr unsigned WM_OPEN_IN_SELECTED = 2053;  // sent; (object, 0 channel or 1 cloud device)
inline constexpr unsigned WM_TOGGLE_TALK = 2057;
inline constexpr unsigned WM_TOGGLE_SOUND = 2058;     // (nonzero when the window has it already, window index)
inline constexpr unsigned WM_SWITCH_STREAMS = 2068;   // (0 main or 1 sub, window count)

// Recording and alarm engine.
inline constexpr unsigned WM_ALARM_EVENT = 2048;  // payload AlarmRecord; wParam its address, lParam 0
inline constexpr unsigned WM_START_SCHEDULED_RECORDS = 2049;
inline constexpr unsigned WM_RESTART_RECORDS = 2050;
inline constexpr unsigned WM_FOLDER_DELETED = 2051;
// Posted by the engine to itself: the Alarm rows of the alarms handled
// meanwhile are written together. A free number among the device events',
// which the main window hands to the engine.
inline constexpr unsigned WM_WRITE_ALARM_ROWS = 2080;
inline constexpr unsigned WM_POLL_NEXT_DEVICE = 2067;
inline constexpr unsigned WM_LAN_SEARCH_REPLY = 2118;  // payload LanSearchReply; wParam its address, lParam 0
inline constexpr unsigned WM_START_LAN_SEARCH = 1330;  // area that receives the cameras found
inline constexpr unsigned WM_LAN_SEARCH_END = 1331;
inline constexpr unsigned WM_BATCH_ITEM_DONE = 2126;
inline constexpr unsigned WM_BATCH_DONE = 2127;
inline constexpr unsigned WM_APPHOME_DISK_FULL = 2128;  // the operation log's rows wait for room

// Device-library events re-posted to the main window (wParam the callback's
// fourth argument, lParam its third).
inline constexpr unsigned WM_DEV_CONNECTED = 2074;
inline constexpr unsigned WM_DEV_CONNECT_STATUS2 = 2075;
inline constexpr unsigned WM_DEV_CONNECT_STATUS3 = 2076;
inline constexpr unsigned WM_DEV_CONNECT_STATUS4 = 2077;
inline constexpr unsigned WM_DEV_RECORD_STARTED = 2081;
// A recording the device library ended because its file could take no more
// (events 257 and 261; lParam the file's text). Free numbers among the
// device events', which the main window hands to the engine.
inline constexpr unsigned WM_DEV_RECORD_FAILED = 2082;
inline constexpr unsigned WM_DEV_LINK_RECORD_FAILED = 2086;
inline constexpr unsigned WM_DEV_RECORD_STOPPED = 2084;
// A recording that falls behind its drive (event 264; lParam the file's
// text), once until it has caught up. A free number among the device
// events', which the main window hands to the engine.
inline constexpr unsigned WM_DEV_RECORD_BEHIND = 2083;
inline constexpr unsigned WM_DEV_LINK_RECORD_STARTED = 2085;
inline constexpr unsigned WM_DEV_LINK_RECORD_STOPPED = 2088;
inline constexpr unsigned WM_DEV_MOTION_START = 2089;
inline constexpr unsigned WM_DEV_MOTION_END = 2090;
inline constexpr unsigned WM_DEV_EVENT_514 = 2091;
inline constexpr unsigned WM_DEV_ALARM_INPUT = 2092;
// WM_CAPTURE_SUCCESS also comes from the playback panes with wParam 0: the
// picture's path as an owned std::string payload, lParam its text (valid while handled).
inline constexpr unsigned WM_CAPTURE_SUCCESS = 2093;
inline constexpr unsigned WM_CAPTURE_FAILED = 2094;

// Playback, record-file search and the playlist.
inline constexpr unsigned WM_PLAYBACK_END = 2120;  // (player handle, 0) to a playback pane
inline constexpr unsigned WM_PLAYLIST_ADD = 2123;  // payload PlaylistItem; wParam its address, lParam 0
inline constexpr unsigned WM_SEARCH_FILE_BEGIN = 1327;
inline constexpr unsigned WM_SEARCH_FILE_END = 1328;

// From a map icon to its map view.
inline constexpr unsigned WM_EMAP_ICON_LBUTTONDOWN = 1324;
inline constexpr unsigned WM_EMAP_MOUSEUP_RESET = 1325;
inline constexpr unsigned WM_EMAP_ICON_DBLCLK = 1326;
inline constexpr unsigned WM_EMAP_ICON_RBUTTONDOWN = 1327;
inline constexpr unsigned WM_EMAP_ICON_BUTTONUP = 1328;
inline constexpr unsigned WM_EMAP_DELETE_ICON = 1329;

// From the media slider (control id, position).
inline constexpr unsigned WM_SLIDER_POSCHANGED = 10449;
inline constexpr unsigned WM_SLIDER_POSFINAL = 10450;
inline constexpr unsigned WM_SLIDER_MOVING = 10451;
