#pragma once
// The program's device status callback: the device library calls it on its
// own threads with (context, event code, value A, value B). It re-posts the
// events the main window handles as device-event messages to the main
// window, with wParam = value B (the channel's node uid) and lParam = value
// A, and touches nothing else:
//
//   0 -> WM_DEV_CONNECTED        256 -> WM_DEV_RECORD_STARTED       512 -> WM_DEV_MOTION_START
//   1 -> WM_DEV_CONNECT_STATUS2  257 -> WM_DEV_RECORD_FAILED        513 -> WM_DEV_MOTION_END
//   2 -> WM_DEV_CONNECT_STATUS3  259 -> WM_DEV_RECORD_STOPPED       514 -> WM_DEV_EVENT_514
//   3 -> WM_DEV_CONNECT_STATUS4  260 -> WM_DEV_LINK_RECORD_STARTED  515 -> WM_DEV_ALARM_INPUT
//                                261 -> WM_DEV_LINK_RECORD_FAILED   768 -> WM_CAPTURE_SUCCESS
//                                263 -> WM_DEV_LINK_RECORD_STOPPED  769 -> WM_CAPTURE_FAILED
//
// Value A of events 256, 257, 259, 261 and 768 is a file path text that lives only
// during the call: the message carries a copy as its owned payload, and
// lParam points at the copy's text (valid while the message is handled).
// Other event codes, or no target, post nothing.
//
// The target is the application's main window unless one was set (the
// engine tests receive the messages on a receiver of their own).
#include <cstdint>

#include "platform/msg/MessageTarget.h"

int DeviceEventCallback(std::intptr_t context, int eventCode, std::intptr_t valueA, std::intptr_t valueB);

// Sets where the messages go; kNoTarget: the main window again. Any thread.
void SetDeviceEventTarget(platform::msg::TargetHandle target);

// The message of a device-library event; 0 for an event that is dropped.
unsigned DeviceEventMessage(int eventCode);
