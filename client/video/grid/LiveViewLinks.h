#pragma once
// What the live view calls out to: the main window (full screen, the toast,
// the toolbar, the split target), the device tree (a channel's icon), the
// cloud device list (a cloud device's icon) and the recording engine
// (recording by hand). Each is set once on the grid by the window that owns
// it; one that is not set is skipped.
class CChannelStateView;
class CCloudStateView;
class CLiveViewHost;
class CRecordControl;

struct LiveViewLinks {
  CLiveViewHost* host = nullptr;
  CChannelStateView* channelStates = nullptr;
  CRecordControl* recordControl = nullptr;
  CCloudStateView* cloudStates = nullptr;  // the cloud device list (a device's icon)
};
