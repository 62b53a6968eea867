#pragma once
// What the device tree and its dialogs ask of the main window: the four alarm
// pop-ups, the e-map's icons and the LAN auto-add. The main window implements
// it; while none is set the tree skips these steps.
#include "platform/ui/Window.h"

class CDeviceTreeHost {
 public:
  virtual ~CDeviceTreeHost() = default;
  // true with the pop-up's index 0..3 when a video pop-up shows the channel
  // of `channelId` (`ChannelMng`.`ChannelID`).
  virtual bool FindPopupOfChannel(int channelId, int& index) = 0;
  // Closes that video pop-up.
  virtual void ClosePopup(int index) = 0;
  // Removes a map icon: its `MapIconMng` row and its icon window.
  virtual void DeleteIconByID(int iconId) = 0;
  // The window that takes WM_START_LAN_SEARCH (area node), or null.
  virtual ui::Window* LanSearchTarget() = 0;
};
