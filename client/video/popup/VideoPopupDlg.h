#pragma once
// CVideoPopupDlg: a small resizable window (dialog 192) that shows the live
// video of one channel outside the preview grid, over a device connection of
// its own: it owns a channel object that takes the shown channel's camera,
// protocol, channel number and id. There are four; the e-map page creates
// them hidden, owned by the main window (kept above it), and destroys them
// with itself, and the main window fills and empties them through
// CVideoPopupSet. Closing never destroys the window: it
// closes the video and hides it, free for the next alarm.
//
// The own channel's node uid is 0: its connection reports no states to
// anyone and draws no mark. User-interface thread only; the video area's
// sink is held while the own channel's connection may push into it.
#include <memory>
#include <string>

#include "client/video/VideoArea.h"
#include "platform/ui/Dialog.h"

class CChannel;
class CIDevice;

inline constexpr int IDD_VIDEO_POPUP = 192;

const ui::DialogTemplate& VideoPopupTemplate();

class CVideoPopupDlg : public ui::Dialog {
 public:
  CVideoPopupDlg();
  ~CVideoPopupDlg() override;

  bool IsBusy() const { return busy_ != 0; }
  // The own channel, null once the window is destroyed.
  CChannel* OwnChannel() const { return channel_.get(); }
  CVideoArea& VideoArea() { return video_; }

  // Opens the own channel's video here as pop-up `index` and marks the pop-up
  // busy; whether a connection is open (a failed open still shows the
  // pop-up, empty). False without an own channel.
  bool OpenOwnVideo(int index);
  // Closes the own channel's video, empties the title, hides the pop-up and
  // frees it; nothing while it shows nothing.
  void CloseOwnVideo();
  // Shows the pop-up (restored when it was minimised) on top of the windows.
  void BringUp();

  bool PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnClose() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnDestroy() override;

 private:
  CVideoArea video_;
  int busy_ = 0;
  std::shared_ptr<platform::media::VideoSink> heldSink_;
  std::unique_ptr<CChannel> channel_;  // goes before the video area it pushes into
};
