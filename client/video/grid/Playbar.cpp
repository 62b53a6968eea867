/*
 * Builds a strip of picture buttons that choose how many windows the grid shows, plus one for full
 * screen. Initialisation creates the buttons from the split table, binds their commands and places
 * them; each later resize places them again. A split click is posted as a message to the host's
 * split target, while full screen is a direct call on the host. With no host set, clicks do
 * nothing.
 */
#include "client/video/grid/Playbar.h"

#include "client/controls/hosts/LiveViewHost.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

constexpr int kButtonWidth = 22;
constexpr int kButtonGap = 3;
constexpr char kFullScreenSkin[] = "screen_split\\Fullscreen.png";

}  // namespace

const ui::DialogTemplate& PlaybarTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_PLAYBAR, "IDD_PLAYBAR", {0, 0, 400, 23}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

const std::array<CPlaybar::SplitButton, 10>& CPlaybar::SplitButtons() {
  static const std::array<SplitButton, 10> kButtons = {{
      {1529, 1, "screen_split\\win1.png"},
      {1530, 4, "screen_split\\win4.png"},
      {1534, 9, "screen_split\\win9.png"},
      {1542, 10, "screen_split\\win10.png"},
      {1535, 13, "screen_split\\win13.png"},
      {1536, 16, "screen_split\\win16.png"},
      {1538, 25, "screen_split\\win25.png"},
      {1539, 36, "screen_split\\win36.png"},
      {1540, 49, "screen_split\\win49.png"},
      {1541, 64, "screen_split\\win64.png"},
  }};
  return kButtons;
}

CPlaybar::CPlaybar() : CLiveChildDialog(PlaybarTemplate()) {}

CPlaybar::~CPlaybar() { DestroyWindow(); }

bool CPlaybar::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  const auto& splits = SplitButtons();
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    // Table order fixes the button index: 0 to 9 are the splits, and an index past the table is
    // the full-screen button, which Layout relies on.
    const bool split = i < splits.size();
    const int id = split ? splits[i].id : IDC_BTN_FULLSCREEN;
    CPngButton& button = buttons_[i];
    button.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW, {0, 0, kButtonWidth, kButtonWidth}, this, id);
    button.LoadPng(ui::SkinPath(split ? splits[i].skin : kFullScreenSkin).string());
    if (split) {
      const int count = splits[i].count;
      MapCommand(id, [this, count] { OnSplit(count); });
    }
  }
  MapCommand(IDC_BTN_FULLSCREEN, [this] { OnFullScreen(); });
  Layout();
  return true;
}

void CPlaybar::OnSplit(int count) {
  ui::Window* target = host_ != nullptr ? host_->SplitTarget() : nullptr;
  // Posted, not sent, so the click handler returns before the grid is rearranged.
  if (target != nullptr) target->PostMessage(WM_SET_SPLIT, count, 0);
}

void CPlaybar::OnFullScreen() {
  if (host_ != nullptr) host_->ToggleFullScreen();
}

void CPlaybar::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  Layout();
}

// Right to left: 64, 49, ... 4, 1, then full screen.
void CPlaybar::Layout() {
  // A resize can arrive before OnInitDialog has made the buttons; the last one is created last, so
  // its window proves the others exist.
  if (!buttons_.back().IsWindow()) return;
  const ui::Rect client = GetClientRect();
  const int top = client.top + 5;
  const int bottom = client.bottom - 3;
  const int right = client.right - 2;
  for (int k = 0; k < static_cast<int>(buttons_.size()); ++k) {
    const int index = k < 10 ? 9 - k : 10;
    // Steps are 25 pixels: k = 0 puts index 9 at right - 22, k = 1 puts index 8 at right - 47, and
    // k = 10 puts full screen at right - 272.
    const int x = right - kButtonWidth * (k + 1) - kButtonGap * k;
    buttons_[static_cast<std::size_t>(index)].MoveWindow(x, top, kButtonWidth, bottom - top);
  }
}

bool CPlaybar::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kPlaybarBackground);
  return true;
}
