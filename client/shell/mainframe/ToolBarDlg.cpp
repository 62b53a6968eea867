/*
 * Builds the toolbar's buttons from one table and routes their commands. kButtons and buttons_
 * share an index: the first kPageButtons entries switch pages through the pageSwitch_ callback,
 * the rest act on the selected play window. After such an action UpdatePreviewButtons reads the
 * window's state back into the check marks. Caption size and layout both depend on the size of the
 * loaded images, so OnInitDialog loads those before it calls SetTexts and Layout.
 */
#include "client/shell/mainframe/ToolBarDlg.h"

#include <algorithm>
#include <array>
#include <string>

#include "client/devices/app/AppServices.h"
#include "client/devices/base/UserRights.h"
#include "client/manage/settings/SettingsTexts.h"
#include "client/video/DialogTemplates.h"
#include "client/video/grid/PlayWindow.h"
#include "client/video/grid/SelectedPlayWindow.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Gdi.h"
#include "platform/ui/Resources.h"

namespace {

struct ButtonSpec {
  int id;
  const char* skin;
};

// In the order of CToolBarDlg::buttons_.
constexpr std::array<ButtonSpec, 11> kButtons = {{
    {IDC_TOOLBAR_PREVIEW, "Toolbar\\preview.png"},
    {IDC_TOOLBAR_PLAYBACK, "Toolbar\\playback.png"},
    {IDC_TOOLBAR_EMAP, "Toolbar\\map.png"},
    {IDC_TOOLBAR_CONTROL_PANEL, "Toolbar\\controlpanel.png"},
    {IDC_TOOLBAR_CLOSE, "PreviewCtrl\\Preview_Close.png"},
    {IDC_TOOLBAR_CAPTURE, "PreviewCtrl\\Preview_Capture.png"},
    {IDC_TOOLBAR_RECORD, "PreviewCtrl\\Preview_Record.png"},
    {IDC_TOOLBAR_SOUND, "PreviewCtrl\\Preview_Sound.png"},
    {IDC_TOOLBAR_TALK, "PreviewCtrl\\Preview_Talk.png"},
    {IDC_TOOLBAR_ZOOM_OUT, "PreviewCtrl\\Preview_Zoom_In.png"},
    {IDC_TOOLBAR_ZOOM_IN, "PreviewCtrl\\Preview_Zoom.png"},
}};
// Also the index of the first preview button in kButtons and buttons_; a page button added to the
// table has to go before it.
constexpr std::size_t kPageButtons = 4;

// The caption keys of the page buttons, in button order.
constexpr std::array<const char*, kPageButtons> kPageKeys = {"IDC_BTN_PREVIEW", "IDC_BTN_PLAYBACK", "IDC_BTN_EMAP",
                                                             "IDC_BTN_SYSCONFIG"};
constexpr std::array<int, kPageButtons> kPageOf = {0, 1, 2, 3};

constexpr int kCaptionLeft = 44;  // right of the glyph in the skin's left 40 pixels
// Kept clear at the button's right: the skin's edge is drawn there, and a
// caption running into it reads as cut off.
constexpr int kCaptionRight = 8;
constexpr int kCaptionHeight = 18;
constexpr int kSmallestCaptionHeight = 11;

// The largest caption height up to kCaptionHeight at which `text`, bold as a
// checked button draws it, fits in `room` pixels: a long translation gets a
// smaller font rather than being cut off at the button's edge.
int FittingCaptionHeight(const std::string& text, int room) {
  ui::MemoryDc dc;
  // Tries 18 down to 12 and returns the first height that fits.
  for (int height = kCaptionHeight; height > kSmallestCaptionHeight; --height) {
    ui::LogFont log;
    log.height = height;
    log.weight = ui::FW_BOLD;
    log.charSet = ui::ANSI_CHARSET;
    log.faceName = "宋体";
    dc.SelectFont(ui::Font(log));
    if (dc.GetTextExtent(text).cx <= room) return height;
  }
  // Returned unmeasured: a caption too wide at 12 gets 11 whether or not that fits.
  return kSmallestCaptionHeight;
}

}  // namespace

// Plain arithmetic without a window. Four pages of 120 x 40 take x from 0 to 480, each starting
// where the one before ends.
ToolbarPlaces PlaceToolbarButtons(int width, int height, const std::array<ui::Size, 4>& pageSizes) {
  ToolbarPlaces places;
  int x = 0;
  for (std::size_t i = 0; i < pageSizes.size(); ++i) {
    places.pages[i] = {x, 0, x + pageSizes[i].cx, pageSizes[i].cy};
    x += pageSizes[i].cx;
  }
  // In a client area 1000 wide and 40 high this is 784 / 2 + 100 = 492; seven buttons of 36 then
  // end at 744 and span y from 4 to 40.
  int left = (width - 216) / 2 + 100;
  for (ui::Rect& place : places.preview) {
    place = {left, height - kPreviewButtonSize, left + kPreviewButtonSize, height};
    left += kPreviewButtonSize;
  }
  return places;
}

const ui::DialogTemplate& ToolBarTemplate() {
  // Built on the first call and kept for the program's life, so the reference handed out stays
  // valid for every toolbar made from it.
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_DLG_TOOLBAR, "IDD_DLG_TOOLBAR", {0, 0, 600, 25}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CToolBarDlg::CToolBarDlg() : CLiveChildDialog(ToolBarTemplate()) {}

CToolBarDlg::~CToolBarDlg() { DestroyWindow(); }

CPngButton* CToolBarDlg::Button(int id) {
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    if (kButtons[i].id == id) return &buttons_[i];
  }
  // Null for an id that is not in the table; callers have to test for it. The button itself stays
  // owned by the dialog.
  return nullptr;
}

bool CToolBarDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  for (std::size_t i = 0; i < kButtons.size(); ++i) {
    CPngButton& button = buttons_[i];
    const int id = kButtons[i].id;
    // The size is a placeholder until Layout places the button.
    button.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW,
                  {0, 0, kPreviewButtonSize, kPreviewButtonSize}, this, id);
    button.LoadPng(ui::SkinPath(kButtons[i].skin).string());
    if (i < kPageButtons) {
      const int page = kPageOf[i];
      // Captured by value, since `id` and `page` are gone when the command arrives.
      MapCommand(id, [this, id, page] { OnPage(id, page); });
    } else {
      MapCommand(id, [this, id] { OnPreviewButton(id); });
    }
  }
  // Only the check mark is set; pageSwitch_ is not called, so the main view has to begin on the
  // preview page by itself.
  buttons_[0].SetCheck(true);
  SetTexts();
  Layout();
  return true;
}

void CToolBarDlg::SetTexts() {
  // One caption size for the row, the largest at which every caption fits:
  // a caption smaller than its neighbours reads as a different kind of button.
  std::array<std::string, kPageButtons> texts;
  int height = kCaptionHeight;
  for (std::size_t i = 0; i < kPageButtons; ++i) {
    texts[i] = GetAppServices().GetString("IDD_DLG_TOOLBAR", kPageKeys[i]);
    // 120 stands in when no image gives a width, which leaves 120 - 44 - 8 = 68 pixels for the
    // caption. Layout uses the same fallback, and the two must agree for captions to fit their
    // buttons.
    const int width = buttons_[i].SliceWidth() > 0 ? buttons_[i].SliceWidth() : 120;
    height = std::min(height, FittingCaptionHeight(texts[i], width - kCaptionLeft - kCaptionRight));
  }
  for (std::size_t i = 0; i < kPageButtons; ++i) {
    // The top is (40 - 18) / 2 = 11 whatever height was chosen, so a smaller font does not shift
    // the caption's origin.
    buttons_[i].SetCaption(kCaptionLeft, (40 - kCaptionHeight) / 2, ui::DT_LEFT | ui::DT_SINGLELINE | ui::DT_VCENTER,
                           texts[i], ui::RGB(255, 255, 255), height);
  }
}

void CToolBarDlg::OnPage(int id, int page) {
  // Tested before any check mark moves, so after a refusal the current page's button stays
  // checked.
  if (id == IDC_TOOLBAR_EMAP && !HasRight(GetAppServices().Operator().userRight, RIGHT_EMAPCFG)) {
    ShowTipsMessage(this, "IDS_NO_RIGHT");
    return;
  }
  // Exactly one page button ends up checked, as in a radio group.
  for (std::size_t i = 0; i < kPageButtons; ++i) buttons_[i].SetCheck(kButtons[i].id == id);
  if (pageSwitch_) pageSwitch_(page);
}

void CToolBarDlg::OnPreviewButton(int id) {
  CPlayWindow* window = GetSelectedPlayWindow();
  if (window == nullptr) return;
  switch (id) {
    case IDC_TOOLBAR_TALK:
      window->RequestToggleTalk();
      break;
    case IDC_TOOLBAR_SOUND:
      window->RequestToggleSound();
      break;
    case IDC_TOOLBAR_CLOSE:
      if (window->Plays()) {
        // A window that plays without a channel holds a P2P preview, which has its own way to
        // stop.
        if (window->GetChannel() != nullptr) {
          window->StopPreview();
        } else {
          window->StopP2PPreview();
        }
      }
      break;
    case IDC_TOOLBAR_RECORD:
      window->ToggleRecord();
      break;
    case IDC_TOOLBAR_CAPTURE:
      window->Capture();
      break;
    case IDC_TOOLBAR_ZOOM_IN:
      if (window->Plays()) window->ZoomIn();
      break;
    case IDC_TOOLBAR_ZOOM_OUT:
      if (window->Plays()) window->ZoomOut();
      break;
    default:
      break;
  }
  // The marks come from the window's state and not from the press, so a request the window did not
  // carry out leaves its button unchecked.
  UpdatePreviewButtons();
}

void CToolBarDlg::UpdatePreviewButtons() {
  // Buttons are created in table order, so once the last one is a window all of them are. Earlier
  // calls do nothing.
  if (!buttons_.back().IsWindow()) return;
  const CPlayWindow* window = GetSelectedPlayWindow();
  if (window == nullptr) return;
  const bool plays = window->Plays();
  for (std::size_t i = kPageButtons; i < kButtons.size(); ++i) {
    // Capture and the two zoom buttons have no state to show and keep this value even while the
    // window plays.
    bool checked = false;
    if (plays) {
      switch (kButtons[i].id) {
        case IDC_TOOLBAR_CLOSE:
          checked = true;
          break;
        case IDC_TOOLBAR_RECORD:
          checked = window->IsManualRecording();
          break;
        case IDC_TOOLBAR_SOUND:
          checked = window->HasSound();
          break;
        case IDC_TOOLBAR_TALK:
          checked = window->Talks();
          break;
        default:
          break;
      }
    }
    buttons_[i].SetCheck(checked);
  }
}

void CToolBarDlg::OnSize(ui::UINT type, int cx, int cy) {
  ui::Dialog::OnSize(type, cx, cy);
  Layout();
}

void CToolBarDlg::Layout() {
  // A size message can arrive before OnInitDialog has created the buttons; OnInitDialog calls
  // Layout again at its end.
  if (!buttons_.back().IsWindow()) return;
  std::array<ui::Size, 4> pageSizes;
  for (std::size_t i = 0; i < kPageButtons; ++i) {
    const int width = buttons_[i].SliceWidth() > 0 ? buttons_[i].SliceWidth() : 120;
    const int height = buttons_[i].ImageHeight() > 0 ? buttons_[i].ImageHeight() : 40;
    pageSizes[i] = {width, height};
  }
  const ui::Rect client = GetClientRect();
  const ToolbarPlaces places = PlaceToolbarButtons(client.Width(), client.Height(), pageSizes);
  for (std::size_t i = 0; i < kPageButtons; ++i) buttons_[i].MoveWindow(places.pages[i]);
  for (std::size_t i = 0; i < places.preview.size(); ++i) buttons_[kPageButtons + i].MoveWindow(places.preview[i]);
}

bool CToolBarDlg::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kToolbarBackground);
  // True reports the background as painted, so no default erase follows.
  return true;
}
