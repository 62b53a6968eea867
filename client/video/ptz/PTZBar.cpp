/*
 * Turns presses on the pad and lens buttons into camera moves, and clicks on the preset and cruise
 * buttons into single commands. The tables at the top tie each button to its command, and
 * OnInitDialog creates the buttons from them by index, so tables and button arrays must keep the
 * same order. A move starts in PreTranslateMessage on the button-down, is remembered in moving_,
 * and is stopped by the next button-up. Moves go to the play window from GetSelectedPlayWindow,
 * presets and cruise to the selected window of grid_.
 */
#include "client/video/ptz/PTZBar.h"

#include <cstdio>
#include <string>

#include "client/devices/app/AppServices.h"
#include "client/devices/base/GridLayout.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/model/P2PDevice.h"
#include "client/devices/base/UserRights.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/SelectedPlayWindow.h"
#include "data/ArtManifest.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {


// Pixels to this template's dialog units ("宋体" 9 pt: 6 x 12 base units).
constexpr int Dx(int px) { return (px * 4 + 3) / 6; }
// Adding half the divisor first rounds to the nearest unit: Dy(16) is 134 / 12 = 11, and Dx(8) is
// 35 / 6 = 5.
constexpr int Dy(int px) { return (px * 8 + 6) / 12; }

// Takes pixels. The caption stays empty here; SetTexts looks it up later under the key.
ui::ControlTemplate Label(int id, const char* key, int x, int y, int w) {
  ui::ControlTemplate c;
  c.kind = ui::ControlKind::Static;
  c.id = id;
  c.key = key;
  c.place = {Dx(x), Dy(y), Dx(w), Dy(16)};
  return c;
}

ui::ControlTemplate Combo(int id, int x, int y, int w) {
  ui::ControlTemplate c;
  c.kind = ui::ControlKind::ComboBox;
  c.id = id;
  c.place = {Dx(x), Dy(y), Dx(w), Dy(200)};
  c.style = ui::WS_VSCROLL;
  return c;
}

struct ButtonPlace {
  int id;
  int x;
  int y;
};

// The pad's order (rows top to bottom) with each button's command.
constexpr struct {
  int id;
  // 0 marks the centre button: it sends nothing, and OnInitDialog picks its picture separately.
  int command;
} kPad[9] = {
    {IDC_PTZ_UP_LEFT, KERROWIN_PTZ_UP_LEFT},
    {IDC_PTZ_UP, KERROWIN_PTZ_UP},
    {IDC_PTZ_UP_RIGHT, KERROWIN_PTZ_UP_RIGHT},
    {IDC_PTZ_LEFT, KERROWIN_PTZ_LEFT},
    {IDC_PTZ_CENTRE, 0},
    {IDC_PTZ_RIGHT, KERROWIN_PTZ_RIGHT},
    {IDC_PTZ_DOWN_LEFT, KERROWIN_PTZ_DOWN_LEFT},
    {IDC_PTZ_DOWN, KERROWIN_PTZ_DOWN},
    {IDC_PTZ_DOWN_RIGHT, KERROWIN_PTZ_DOWN_RIGHT},
};

// Entry i belongs to lens_[i]. The places are client pixels, not dialog units, as these buttons
// are created outside the template.
constexpr struct {
  int id;
  int command;
  const char* skin;
  int x;
  int y;
} kLens[6] = {
    {IDC_PTZ_ZOOM_TELE, KERROWIN_PTZ_ZOOM_TELE, "ptz\\ptz_add.png", 116, 145},
    {IDC_PTZ_ZOOM_WIDE, KERROWIN_PTZ_ZOOM_WIDE, "ptz\\ptz_reduce.png", 80, 145},
    {IDC_PTZ_FOCUS_NEAR, KERROWIN_PTZ_FOCUS_NEAR, "ptz\\ptz_reduce.png", 80, 173},
    {IDC_PTZ_FOCUS_FAR, KERROWIN_PTZ_FOCUS_FAR, "ptz\\ptz_add.png", 116, 173},
    {IDC_PTZ_IRIS_CLOSE, KERROWIN_PTZ_IRIS_CLOSE, "ptz\\ptz_reduce.png", 80, 201},
    {IDC_PTZ_IRIS_OPEN, KERROWIN_PTZ_IRIS_OPEN, "ptz\\ptz_add.png", 116, 201},
};

// Entry i belongs to actions_[i]; the key names its caption in the language file.
constexpr struct {
  int id;
  int command;
  const char* key;
  int x;
  int y;
} kActions[4] = {
    {IDC_PTZ_PRESET_SET, KERROWIN_PTZ_SET_PRESET, "IDC_BTN_PRESET_SET", 8, 260},
    {IDC_PTZ_PRESET_GOTO, KERROWIN_PTZ_GOTO_PRESET, "IDC_BT_PRESET_GOTO", 74, 260},
    {IDC_PTZ_PRESET_DELETE, KERROWIN_PTZ_DELETE_PRESET, "IDC_BTN_DELPRESET", 140, 260},
    {IDC_PTZ_CRUISE_START, KERROWIN_PTZ_START_CRUISE, "IDC_BTN_CURISE_START", 140, 324},
};

constexpr char kActionSkin[] = "ptz\\buttonBK.png";

}  // namespace

// Built once, on the first call. It holds just the labels and combo boxes; OnInitDialog adds the
// buttons. The panel of 210 x 366 pixels comes to 140 x 244 units.
const ui::DialogTemplate& PTZBarTemplate() {
  static const ui::DialogTemplate kTemplate = [] {
    ui::DialogTemplate t;
    t.id = IDD_PTZ_BAR;
    t.symbol = CPTZBar::kSection;
    t.place = {0, 0, Dx(210), Dy(366)};
    t.style = ui::WS_CHILD | ui::WS_CLIPCHILDREN;
    t.controls = {
        Label(16154, "IDC_STATIC_SPEED", 8, 121, 66),
        Combo(IDC_PTZ_SPEED, 76, 117, 84),
        Label(1522, "IDC_STATIC_ZOOM", 8, 149, 66),
        Label(16170, "IDC_STATIC_FOCUS", 8, 177, 66),
        Label(16169, "IDC_STATIC_IRIS", 8, 205, 66),
        Label(16171, "IDC_STATIC_PRESET", 8, 236, 66),
        Combo(IDC_PTZ_PRESET, 76, 232, 84),
        Label(16172, "IDC_STATIC_CRUISE", 8, 292, 120),
        Label(1193, "IDC_STATIC_PATH", 8, 316, 66),
        Combo(IDC_PTZ_ROUTE, 76, 312, 56),
        Label(16173, "IDC_STATIC_WAITTIME", 8, 340, 66),
        Combo(IDC_PTZ_WAIT, 76, 336, 56),
    };
    return t;
  }();
  return kTemplate;
}

// 0 also comes back for the centre, for the preset and cruise buttons, and for the 0 with which
// MoveControlUnderCursor reports a miss, so callers need just one test.
int PtzCommandOf(int controlId) {
  for (const auto& pad : kPad) {
    if (pad.id == controlId) return pad.command;
  }
  for (const auto& lens : kLens) {
    if (lens.id == controlId) return lens.command;
  }
  return 0;
}

int CloudSettingOf(int controlId) {
  // Only these move or set the lens of a cloud device; the diagonals, zoom
  // and the centre have no cloud setting.
  static constexpr struct {
    int id;
    int type;
  } kCloud[] = {
      {IDC_PTZ_UP, 1},         {IDC_PTZ_DOWN, 2},       {IDC_PTZ_LEFT, 3},        {IDC_PTZ_RIGHT, 4},
      {IDC_PTZ_FOCUS_NEAR, 5}, {IDC_PTZ_FOCUS_FAR, 6},  {IDC_PTZ_IRIS_CLOSE, 9}, {IDC_PTZ_IRIS_OPEN, 14},
  };
  for (const auto& entry : kCloud) {
    if (entry.id == controlId) return entry.type;
  }
  return 0;
}

CPTZBar::CPTZBar() : CLiveChildDialog(PTZBarTemplate()) {}

// The window goes while the button members still exist; they are destroyed after this body.
CPTZBar::~CPTZBar() { DestroyWindow(); }

bool CPTZBar::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The pad: a 3 x 3 grid over (45, 10)-(156, 111).
  ui::Rect cells[9];
  // Cell i, pad_[i] and kPad[i] must mean the same button. The grid is 111 pixels wide, so a
  // column gets 37.
  SplitRectGrid(cells, ui::Rect{45, 10, 156, 111}, 3, 3);
  for (int i = 0; i < 9; ++i) {
    CBitButtonNL& button = pad_[static_cast<std::size_t>(i)];
    // A picture number is the button's command; the centre has none and uses kPtzCentre. Added to
    // the three bases it gives the normal, pressed and hover bitmaps.
    const int picture = kPad[i].command != 0 ? kPad[i].command : art::res::kPtzCentre;
    button.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW, cells[i], this, kPad[i].id);
    button.LoadBitmaps(art::res::kBitmapPtzNormal + picture, art::res::kBitmapPtzPressed + picture,
                       art::res::kBitmapPtzHover + picture);
  }
  for (std::size_t i = 0; i < lens_.size(); ++i) {
    lens_[i].Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW,
                    {kLens[i].x, kLens[i].y, kLens[i].x + 24, kLens[i].y + 24}, this, kLens[i].id);
    lens_[i].LoadPng(ui::SkinPath(kLens[i].skin).string());
  }
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    actions_[i].Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW,
                       {kActions[i].x, kActions[i].y, kActions[i].x + 64, kActions[i].y + 22}, this, kActions[i].id);
    actions_[i].LoadPng(ui::SkinPath(kActionSkin).string());
    const int command = kActions[i].command;
    // The command is captured by value because the local ends with each pass of the loop.
    MapCommand(kActions[i].id, [this, command] { SendPresetCommand(command); });
  }
  // Fills a combo box with first..last, so entry 0 stands for `first`; code that reads the index
  // back has to add that offset itself.
  auto fill = [this](int id, int first, int last, const char* form, int selection) {
    auto* combo = Item<ui::ComboBox>(id);
    if (combo == nullptr) return;
    for (int value = first; value <= last; ++value) {
      char text[16];
      std::snprintf(text, sizeof text, form, value);
      combo->AddString(text);
    }
    combo->SetCurSel(selection);
  };
  // Index 31 selects speed 32, the middle of 1..63.
  fill(IDC_PTZ_SPEED, 1, 63, "%d", 31);
  fill(IDC_PTZ_PRESET, 1, 255, "%d", 0);
  fill(IDC_PTZ_ROUTE, 1, 4, "%d", 0);
  // This list starts at 0, so the index is the number of seconds.
  fill(IDC_PTZ_WAIT, 0, 59, "%d s", 0);
  // Must follow the creation of the action buttons, since SetTexts skips those without a window.
  SetTexts();
  if (!HasRight(GetAppServices().Operator().userRight, RIGHT_PTZ)) EnableWindow(false);
  return true;
}

void CPTZBar::SetTexts() {
  // A key the language file lacks leaves its caption as it is.
  const CIniFile& texts = GetAppServices().Language();
  std::string text;
  for (const ui::ControlTemplate& c : Template().controls) {
    if (!c.key.empty() && texts.Read(kSection, c.key, text) != 0) SetDlgItemText(c.id, text);
  }
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    // The action buttons take their text through SetCaption, drawn centred over the skin, and are
    // not in the template, so the loop above does not reach them.
    if (!actions_[i].IsWindow() || texts.Read(kSection, kActions[i].key, text) == 0) continue;
    actions_[i].SetCaption(0, 0, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE, text, ui::RGB(255, 255, 255), 12);
  }
}

// None when no window is selected, the window has no channel, or the channel is not open.
CIDevice* CPTZBar::SelectedOpenChannel() const {
  CPlayWindow* window = GetSelectedPlayWindow();
  CIDevice* channel = window != nullptr ? window->GetChannel() : nullptr;
  return channel != nullptr && channel->IsOpen() ? channel : nullptr;
}

CP2PDevice* CPTZBar::SelectedCalledCloudDevice() const {
  CPlayWindow* window = GetSelectedPlayWindow();
  CP2PDevice* device = window != nullptr ? window->GetCloudDevice() : nullptr;
  return device != nullptr && device->CallUp() ? device : nullptr;
}

// Compares screen positions, taking the cursor as it is now and not the position in the message.
// Buttons not yet created are passed over.
int CPTZBar::MoveControlUnderCursor() const {
  const ui::Point cursor = ui::GetCursorPos();
  for (const CBitButtonNL& button : pad_) {
    if (button.IsWindow() && button.GetWindowRect().Contains(cursor)) return button.GetDlgCtrlID();
  }
  for (const CPngButton& button : lens_) {
    if (button.IsWindow() && button.GetWindowRect().Contains(cursor)) return button.GetDlgCtrlID();
  }
  return 0;
}

// -1 when the combo box is missing; callers that add 1 then send 0.
int CPTZBar::ComboIndex(int id) const {
  const auto* combo = Item<ui::ComboBox>(id);
  return combo != nullptr ? combo->GetCurSel() : -1;
}

bool CPTZBar::PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  // Swallows Escape and Enter, which a dialog would otherwise take as Cancel and OK.
  if (message == ui::WM_KEYDOWN && (wParam == ui::VK_ESCAPE || wParam == ui::VK_RETURN)) return true;
  if (message != ui::WM_LBUTTONDOWN && message != ui::WM_LBUTTONUP) {
    return ui::Dialog::PreTranslateMessage(message, wParam, lParam);
  }
  // Checked here too, because the hit test below goes by cursor position and does not ask whether
  // the panel is enabled.
  if (!HasRight(GetAppServices().Operator().userRight, RIGHT_PTZ)) return false;
  if (message == ui::WM_LBUTTONDOWN) {
    const int control = MoveControlUnderCursor();
    // An open channel takes precedence: the cloud device is tried only without one, even if the
    // control has no channel command.
    if (CIDevice* channel = SelectedOpenChannel()) {
      const int command = PtzCommandOf(control);
      if (command != 0) {
        // The list starts at speed 1, so index 31 goes out as 32.
        channel->PTZControl(command, ComboIndex(IDC_PTZ_SPEED) + 1, 0);
        // Set only once a move was sent, so that a button-up after a click elsewhere sends no
        // stop.
        moving_ = true;
      }
    } else if (CP2PDevice* device = SelectedCalledCloudDevice()) {
      const int type = CloudSettingOf(control);
      if (type != 0) {
        device->SetWANInfo(type, 0, 0);
        moving_ = true;
      }
    }
  } else if (moving_) {
    // The stop goes out however the button was let go (over it or not), so
    // that a camera never keeps moving after the press ended.
    moving_ = false;
    if (CIDevice* channel = SelectedOpenChannel()) {
      channel->PTZControl(KERROWIN_PTZ_STOP, 0, 0);
    } else if (CP2PDevice* device = SelectedCalledCloudDevice()) {
      device->SetWANInfo(kCloudPtzStop, 0, 0);
    }
  }
  return false;  // the buttons still show their pressed look
}

// Unlike a move, this goes by the preview grid's selection and does not ask whether the channel is
// open.
void CPTZBar::SendPresetCommand(int command) {
  CPlayWindow* window = grid_ != nullptr ? grid_->GetPlayWindow(grid_->GetSelectedIndex()) : nullptr;
  CIDevice* channel = window != nullptr ? window->GetChannel() : nullptr;
  if (channel == nullptr) return;
  if (command == KERROWIN_PTZ_START_CRUISE) {
    // Wait and route go out as plain indexes: "10 s" is sent as 10 and route "1" as 0. The preset
    // below is sent as its shown number, index 0 as 1.
    channel->PTZControl(command, ComboIndex(IDC_PTZ_WAIT), ComboIndex(IDC_PTZ_ROUTE));
  } else {
    channel->PTZControl(command, 0, ComboIndex(IDC_PTZ_PRESET) + 1);
  }
}

bool CPTZBar::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), kPtzBackground);
  return true;
}

// Labels get a transparent brush so that the panel colour shows through. The brush is a member
// because the caller uses the pointer after the return.
const ui::Brush* CPTZBar::OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) {
  if (control != nullptr && control->Kind() == ui::WidgetKind::Static) {
    dc.SetBkMode(ui::TRANSPARENT);
    return &transparent_;
  }
  return ui::Dialog::OnCtlColor(dc, control, controlType);
}
