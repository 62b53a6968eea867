/*
 * Shows one channel's video in a window that is reused rather than destroyed on closing.
 * OpenOwnVideo connects the own channel to the video area's sink and marks the window busy;
 * CloseOwnVideo undoes this and hides it. The channel gets only a bare pointer to the sink, so
 * heldSink_ must outlive the connection, and every path closes the channel before letting the sink
 * go.
 */
#include "client/video/popup/VideoPopupDlg.h"

#include <algorithm>

#include "client/devices/model/DeviceNodes.h"
#include "client/video/DialogTemplates.h"

const ui::DialogTemplate& VideoPopupTemplate() {
  // Popup, caption, system menu, maximise box, modal frame.
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_VIDEO_POPUP, "IDD_VIDEO_POPUP", {0, 0, 295, 187}, 0x80C900C0);
  return kTemplate;
}

CVideoPopupDlg::CVideoPopupDlg() : ui::Dialog(VideoPopupTemplate()), channel_(std::make_unique<CChannel>()) {}

// Destroyed here so that this class's OnDestroy still runs, with the members intact.
CVideoPopupDlg::~CVideoPopupDlg() { DestroyWindow(); }

bool CVideoPopupDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  video_.Create("", ui::WS_CHILD | ui::WS_VISIBLE, GetClientRect(), this, CVideoArea::kControlId);
  // The template has no sizing border, so it is added here.
  ModifyStyle(0, ui::WS_THICKFRAME);
  return true;
}

bool CVideoPopupDlg::OpenOwnVideo(int index) {
  if (!channel_) return false;
  heldSink_ = video_.Sink();
  const bool opened = channel_->OpenVideo(heldSink_.get()) == 1;
  if (!opened) heldSink_.reset();
  // Set even after a failed open: CloseOwnVideo does nothing while this mark is 0, so the empty
  // pop-up could not be freed through it.
  channel_->SetPopupShown(1);
  channel_->SetPopupIndex(index);
  busy_ = 1;
  return opened;
}

void CVideoPopupDlg::CloseOwnVideo() {
  if (!channel_ || channel_->GetPopupShown() == 0) return;
  channel_->CloseVideo();  // no push runs after this
  heldSink_.reset();
  channel_->SetPopupShown(0);
  channel_->SetPopupIndex(-1);
  SetWindowText("");
  ShowWindow(ui::SW_HIDE);
  busy_ = 0;
}

void CVideoPopupDlg::BringUp() {
  ShowWindow(IsIconic() ? ui::SW_RESTORE : ui::SW_SHOW);
  BringWindowToTop();
}

bool CVideoPopupDlg::PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  // Swallows Escape and Enter, which a dialog would otherwise turn into Cancel and OK.
  if (message == ui::WM_KEYDOWN && (wParam == ui::VK_ESCAPE || wParam == ui::VK_RETURN)) return true;
  return ui::Dialog::PreTranslateMessage(message, wParam, lParam);
}

void CVideoPopupDlg::OnClose() {
  if (!channel_) {
    ShowWindow(ui::SW_RESTORE);
    return;
  }
  CloseOwnVideo();
  // Repeated because CloseOwnVideo returns early when nothing is shown, and the window must end up
  // free and hidden in that case too.
  busy_ = 0;
  ShowWindow(ui::SW_HIDE);
}

void CVideoPopupDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  // Leaves a one-pixel edge: a 300 by 200 client area gives a 298 by 198 video. The size can be 0
  // when minimised, hence the lower limit, and the first size message may precede the video
  // window.
  if (video_.IsWindow()) video_.MoveWindow(1, 1, std::max(0, cx - 2), std::max(0, cy - 2));
}

void CVideoPopupDlg::OnDestroy() {
  channel_.reset();  // closes its connection, which then pushes no more
  heldSink_.reset();
  busy_ = 0;
  ui::Dialog::OnDestroy();
}
