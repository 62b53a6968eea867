#include "client/shell/MsgPaoDlg.h"

#include <algorithm>

#include "client/devices/app/AppServices.h"
#include "client/shell/ToastText.h"
#include "data/ArtManifest.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"

namespace {

// 192 x 106 units in 9-point "宋体", an undecorated tool window that takes
// no focus (a window manager would give a captioned one a title bar and
// buttons, and the focus); the text fills it, hidden until set up.
const ui::DialogTemplate kToastTemplate{
    IDD_DLG_MSGPAO,
    "IDD_DLG_MSGPAO",
    {0, 0, 192, 106},
    "宋体",
    9,
    ui::WS_POPUP | ui::DS_SETFONT,
    ui::WS_EX_TOOLWINDOW | ui::WS_EX_NOACTIVATE,
    "",
    {
        {ui::ControlKind::Static, IDC_MSGPAO_TEXT, "", {7, 8, 182, 76}, "", 0, 0, true},
    }};

// Pixels between the text and the toast's edges, so that no line touches them.
constexpr int kTextMargin = 8;

}  // namespace

CMsgPaoDlg::CMsgPaoDlg(ui::Window* parent) : ui::Dialog(kToastTemplate, parent) {}

CMsgPaoDlg::~CMsgPaoDlg() = default;

bool CMsgPaoDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const ui::Bitmap icon = ui::Bitmap::FromResource(art::res::kIconMessage);
  SetIcon(icon, true);
  SetIcon(icon, false);
  // The size MoveWindow gives it back: the framework places a top-level
  // window by its client area, the desktop's frame lying around it.
  design_ = GetClientRect();
  ClientToScreen(design_);
  motion_ = std::make_unique<ToastMotion>(static_cast<ToastMotion::Host&>(*this), ui::Size{design_.Width(), design_.Height()}, design_);
  if (ui::Window* text = GetDlgItem(IDC_MSGPAO_TEXT)) text->ShowWindow(ui::SW_SHOWNA);
  return true;
}

void CMsgPaoDlg::ShowMessage(int kind, const std::string& text) {
  if (!motion_) return;
  SetDlgItemText(IDC_MSGPAO_TEXT, "");
  if (ui::Window* cleared = GetDlgItem(IDC_MSGPAO_TEXT)) cleared->UpdateWindow();
  SetWindowText(GetAppServices().GetString("MSG_STRING", "IDS_MESSAGE"));
  ui::Window* control = GetDlgItem(IDC_MSGPAO_TEXT);
  if (control != nullptr) {
    ui::ClientDc dc(*control);
    dc.SelectFont(control->GetFont());
    // The control fills the toast within its margin; the window may be of
    // no size while it is down, so the width comes from the design width.
    const int width = std::max(0, design_.Width() - 2 * kTextMargin);
    SetDlgItemText(IDC_MSGPAO_TEXT, LayOutToastText(text, width, [&dc](const std::string& piece) {
                     return dc.GetTextExtent(piece).cx;
                   }));
  }
  kind_ = kind;
  motion_->Start();
}

void CMsgPaoDlg::OnClose() {
  if (motion_) motion_->Close();
}

void CMsgPaoDlg::OnTimer(ui::UINT id) {
  if (motion_) motion_->Tick(id);
}

void CMsgPaoDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  if (ui::Window* text = GetDlgItem(IDC_MSGPAO_TEXT)) {
    text->MoveWindow(kTextMargin, kTextMargin, std::max(0, cx - 2 * kTextMargin), std::max(0, cy - 2 * kTextMargin),
                     true);
  }
}

void CMsgPaoDlg::OnPaint() { ValidateRect(nullptr); }

void CMsgPaoDlg::SetTimer(unsigned id, unsigned intervalMs) { ui::Window::SetTimer(id, intervalMs); }

void CMsgPaoDlg::KillTimer(unsigned id) { ui::Window::KillTimer(id); }

void CMsgPaoDlg::Place(const platform::sys::Rect& window) {
  MoveWindow(window.left, window.top, window.Width(), window.Height(), false);
  Invalidate(false);
}

void CMsgPaoDlg::SetVisible(bool visible) {
  if (visible != IsWindowVisible()) ShowWindow(visible ? ui::SW_SHOWNA : ui::SW_HIDE);
}

platform::sys::Point CMsgPaoDlg::CursorPos() const { return ui::GetCursorPos(); }

platform::sys::Rect CMsgPaoDlg::WorkArea() const { return ui::GetWorkArea(); }

int CMsgPaoDlg::ScreenHeight() const { return ui::GetSystemMetrics(ui::SM_CYSCREEN); }
