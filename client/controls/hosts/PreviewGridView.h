#pragma once
// The preview grid and its play windows as the device tree sees them. The
// live view's `CPlayFrame` and `CPlayWindow` implement these (with covariant
// GetPlayWindow), so the tree and the cloud device list (client/manage) never
// include client/video.
#include <cstdint>

#include "client/controls/hosts/ChannelDropTarget.h"

class CIDevice;
class CP2PDevice;

class CPreviewWindowView {
 public:
  virtual ~CPreviewWindowView() = default;
  // The channel node the window shows now, or null.
  virtual CIDevice* GetChannel() const = 0;
  // Starts live video of the channel here, attaching to its open connection or
  // opening one with its current address, credentials and stored stream.
  virtual void StartPreview(CIDevice* channel) = 0;
  // Stops the channel shown: sound, talk and manual recording off, video
  // closed, the channel's play-window index back to -1, the window idle.
  virtual void StopPreview() = 0;
  // Detaches the window from its channel without closing the connection.
  virtual void DetachPreview() = 0;
  // The title becomes the channel's device name and is redrawn.
  virtual void UpdateTitle() = 0;

  // ---- cloud devices (the cloud device list's side) ----
  // The cloud device the window shows now, or null.
  virtual CP2PDevice* GetCloudDevice() const { return nullptr; }
  // Hangs up the cloud device shown and goes idle.
  virtual void StopP2PPreview() {}
  // The cloud reports the call running: the device's decoder starts into this
  // window's video area; 1 started, 0 not (the device then hung up and the
  // window shows the connection failed).
  virtual int StartCloudDecoder() { return 0; }
  // A play-window state (2..11) with its argument.
  virtual void ShowStatus(int, int) {}
};

class CPreviewGridView : public CChannelDropTarget {
 public:
  // kind 0: `object` is a channel (`CIDevice*`); kind 1: a cloud device
  // (`CP2PDevice*`). Closes the object where it plays and what the selected
  // window shows, then opens the object in the selected window. The same as
  // the sent WM_OPEN_IN_SELECTED (object, kind) to GetDropWindow().
  virtual void OpenInSelectedWindow(std::intptr_t object, int kind) = 0;
  // Stops every playing window.
  virtual void CloseAll() = 0;
  // Stops every window that shows a cloud device.
  virtual void CloseAllP2P() {}
  // The cloud session ended on its own: every window that shows a cloud
  // device hangs it up and shows the connection lost, keeping its title
  // until the operator closes it or opens something else there.
  virtual void CloudSessionLost() {}
  // The play window of an index 0..63; null for any other index.
  virtual CPreviewWindowView* GetPlayWindow(int index) = 0;
  // Makes that window the selected one.
  virtual void SelectWindow(int index) = 0;
};
