/*
 * Assigns channels to a fixed set of pop-up windows, held as bare pointers. Opening first looks
 * for a pop-up already showing the channel, then for a free one, whose own channel is given the
 * requested channel's settings before its video is opened. A pop-up's busy state and its own
 * channel's id are all that records which channel is where.
 */
#include "client/video/popup/VideoPopupSet.h"

#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/video/popup/VideoPopupDlg.h"

// An index out of range is ignored. Passing null empties the slot, which must happen before the
// pop-up is destroyed, or later calls would use a dead pointer.
void CVideoPopupSet::Attach(int index, CVideoPopupDlg* popup) {
  if (index >= 0 && index < kCount) popups_[static_cast<std::size_t>(index)] = popup;
}

CVideoPopupDlg* CVideoPopupSet::Popup(int index) const {
  return index >= 0 && index < kCount ? popups_[static_cast<std::size_t>(index)] : nullptr;
}

int CVideoPopupSet::FindFreePopup() const {
  for (int i = 0; i < kCount; ++i) {
    if (popups_[static_cast<std::size_t>(i)] != nullptr && !popups_[static_cast<std::size_t>(i)]->IsBusy()) return i;
  }
  return -1;
}

// Leaves index unchanged when it returns false.
bool CVideoPopupSet::FindPopupOfChannel(int channelId, int& index) const {
  for (int i = 0; i < kCount; ++i) {
    const CVideoPopupDlg* popup = popups_[static_cast<std::size_t>(i)];
    if (popup != nullptr && popup->IsBusy() && popup->OwnChannel() != nullptr &&
        popup->OwnChannel()->GetID() == channelId) {
      index = i;
      return true;
    }
  }
  return false;
}

void CVideoPopupSet::ClosePopup(int index) {
  // The message is sent, not posted, so the pop-up has handled the close by the time this returns.
  if (CVideoPopupDlg* popup = Popup(index)) popup->SendMessage(ui::WM_CLOSE);
}

int CVideoPopupSet::PopupChannelVideo(CIDevice* channel, int open) {
  if (channel == nullptr) return 1;
  if (open == 0) {
    if (channel->GetPopupShown() == 0) return 1;
    // Compares the channel objects, not their ids: only the pop-up's own channel closes it.
    if (CVideoPopupDlg* popup = Popup(channel->GetPopupIndex()); popup != nullptr && popup->OwnChannel() == channel) {
      popup->CloseOwnVideo();
    }
    return 1;
  }
  int shown = -1;
  if (FindPopupOfChannel(channel->GetID(), shown)) {
    Popup(shown)->BringUp();
    return 1;
  }
  const int index = FindFreePopup();
  // With every pop-up taken the request is dropped, no running video is replaced, and the result
  // is still 1.
  if (index < 0) return 1;
  CVideoPopupDlg* popup = Popup(index);
  CChannel* own = popup->OwnChannel();
  if (own == nullptr) return 0;
  CIDevice* camera = channel->GetParent();
  // All of this must be set before the open below. The id also lets FindPopupOfChannel recognise
  // the channel next time and raise this window instead of opening a second connection.
  own->SetParent(camera);
  own->SetProtocolType(channel->GetProtocolType());
  own->SetChannelNo(channel->GetChannelNo());
  own->SetID(channel->GetID());
  popup->OpenOwnVideo(index);  // a failed open shows the pop-up all the same, empty
  // Camera "Gate" and channel "Ch1" give "Gate Ch1"; without a camera the title begins with the
  // space.
  const std::string title = (camera != nullptr ? camera->GetName() : std::string()) + " " + channel->GetName();
  popup->SetWindowText(title);
  popup->BringUp();
  return 1;
}

int CVideoPopupSet::PopupAlarmVideo(int uid) {
  CIDevice* channel = g_pDeviceMng != nullptr ? g_pDeviceMng->FindDevice(uid) : nullptr;
  // A uid that is no longer registered gives 1, the same as a request that was handled.
  return channel != nullptr ? PopupChannelVideo(channel, 1) : 1;
}
