#pragma once
// CVideoPopupSet: the main window's operations over the four video pop-ups
// that the e-map page owns: find a free one, find the one that shows a
// channel, close one, and open or close a channel's video in one. The main
// window forwards its own pop-up operations here. User-interface thread only.
#include <array>

class CIDevice;
class CVideoPopupDlg;

class CVideoPopupSet {
 public:
  static constexpr int kCount = 4;

  // The pop-up of an index 0..3 (not owned; null detaches it).
  void Attach(int index, CVideoPopupDlg* popup);
  CVideoPopupDlg* Popup(int index) const;

  // The first pop-up that shows nothing, -1 when all four are busy.
  int FindFreePopup() const;
  // True with the index when a busy pop-up shows the channel of this
  // ChannelMng key.
  bool FindPopupOfChannel(int channelId, int& index) const;
  // Runs the pop-up's close (0..3; other indexes do nothing).
  void ClosePopup(int index);
  // open 1: shows the channel in a free pop-up over a connection of its own,
  // titled "<camera> <channel>", and brings it up; a pop-up that shows the
  // channel already is only brought up again (a later alarm of the channel
  // must be seen), and with all four busy nothing happens; open 0: `channel` is a pop-up's own channel, whose video
  // closes. 0 only when the chosen pop-up has no own channel, else 1.
  int PopupChannelVideo(CIDevice* channel, int open);
  // Opens the registered channel of this node uid in a pop-up (alarms).
  int PopupAlarmVideo(int uid);

 private:
  std::array<CVideoPopupDlg*, kCount> popups_{};
};
