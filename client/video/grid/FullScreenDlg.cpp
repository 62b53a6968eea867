/*
 * Hosts other content in a borderless window sized to the screen, created on demand by
 * ShowFullScreen and destroyed by OnCancel, so one object can be shown repeatedly.
 */
#include "client/video/grid/FullScreenDlg.h"

#include "client/video/DialogTemplates.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"

const ui::DialogTemplate& FullScreenTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_FULL_SCREEN, "IDD_FULLSCREEN", {0, 0, 320, 200}, ui::WS_POPUP | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CFullScreenDlg::CFullScreenDlg() : ui::Dialog(FullScreenTemplate()) {}

CFullScreenDlg::~CFullScreenDlg() { DestroyWindow(); }

void CFullScreenDlg::ShowFullScreen() {
  if (!IsWindow() && !Create(ui::Application::GetMainWindow())) return;
  const ui::Rect screen = ui::GetScreenRect();
  MoveWindow(0, 0, screen.Width(), screen.Height());
  ShowWindow(ui::SW_SHOW);
}

void CFullScreenDlg::OnSysCommand(ui::UINT id, ui::LPARAM lParam) {
  // The system uses the low four bits of the command internally, so they are masked off before
  // comparing.
  if ((id & 0xFFF0) == ui::SC_CLOSE) return;
  ui::Dialog::OnSysCommand(id, lParam);
}

void CFullScreenDlg::OnCancel() {
  // Destroying a window also destroys its children, so the handler must run first to move them
  // out.
  if (!GetChildren().empty() && leave_) leave_();
  DestroyWindow();
}

// Constructing the paint context validates the window; without it, paint messages would keep
// coming.
void CFullScreenDlg::OnPaint() { ui::PaintDc dc(*this); }

bool CFullScreenDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kFullScreenBackground);
  return true;
}
