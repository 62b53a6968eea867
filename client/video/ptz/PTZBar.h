#pragma once
// CPTZBar: the PTZ panel (dialog 1715) at the bottom of the left pane. It
// drives pan, tilt, zoom, focus and iris of the camera in the selected play
// window while a button is held, and sets, calls and deletes presets and
// starts a cruise. A cloud device whose call is up is moved and focused
// through the cloud's settings (no presets or cruise). Operators without
// RIGHT_PTZ see it disabled. Presets and the cruise go to the channel of the
// preview grid's selected window; the view that holds both sets the grid.
// User-interface thread only.
#include <array>

#include "client/controls/BitButtonNL.h"
#include "client/controls/PngButton.h"
#include "client/video/LiveChildDialog.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class CIDevice;
class CP2PDevice;
class CPlayFrame;

inline constexpr int IDD_PTZ_BAR = 1715;
inline constexpr ui::COLORREF kPtzBackground = 0xBCB9B8;

// Controls of the panel.
inline constexpr int IDC_PTZ_UP = 1098;
inline constexpr int IDC_PTZ_DOWN = 1096;
inline constexpr int IDC_PTZ_LEFT = 1730;
inline constexpr int IDC_PTZ_RIGHT = 1731;
inline constexpr int IDC_PTZ_UP_LEFT = 1740;
inline constexpr int IDC_PTZ_DOWN_LEFT = 1742;
inline constexpr int IDC_PTZ_UP_RIGHT = 1741;
inline constexpr int IDC_PTZ_DOWN_RIGHT = 1743;
inline constexpr int IDC_PTZ_CENTRE = 1739;
inline constexpr int IDC_PTZ_ZOOM_TELE = 16108;
inline constexpr int IDC_PTZ_ZOOM_WIDE = 1732;
inline constexpr int IDC_PTZ_FOCUS_NEAR = 1733;
inline constexpr int IDC_PTZ_FOCUS_FAR = 1734;
inline constexpr int IDC_PTZ_IRIS_CLOSE = 1736;
inline constexpr int IDC_PTZ_IRIS_OPEN = 1735;
inline constexpr int IDC_PTZ_PRESET_SET = 1063;
inline constexpr int IDC_PTZ_PRESET_GOTO = 1738;
inline constexpr int IDC_PTZ_PRESET_DELETE = 1006;
inline constexpr int IDC_PTZ_CRUISE_START = 16161;
inline constexpr int IDC_PTZ_SPEED = 1745;
inline constexpr int IDC_PTZ_PRESET = 1559;
inline constexpr int IDC_PTZ_ROUTE = 16121;
inline constexpr int IDC_PTZ_WAIT = 16123;

const ui::DialogTemplate& PTZBarTemplate();

// The channel command (KERROWIN_PTZ_*) of a move or lens control, 0 for any
// other control.
int PtzCommandOf(int controlId);
// The cloud setting type of a PTZ control (CP2PDevice::SetWANInfo); 0 none.
int CloudSettingOf(int controlId);
// The cloud setting that stops a move.
inline constexpr int kCloudPtzStop = 7;

class CPTZBar : public CLiveChildDialog {
 public:
  // The section of the language file that holds the dialog's texts.
  static constexpr char kSection[] = "IDD_PTZ_BAR";

  CPTZBar();
  ~CPTZBar() override;

  bool PreTranslateMessage(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
  // The captions from [IDD_PTZ_BAR] of the language file.
  void SetTexts();

  CBitButtonNL& PadButton(int index) { return pad_[static_cast<std::size_t>(index)]; }
  // The grid whose selected window takes the preset and cruise commands (not
  // owned; null: they go nowhere).
  void SetPreviewGrid(CPlayFrame* grid) { grid_ = grid; }

 protected:
  bool OnInitDialog() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  const ui::Brush* OnCtlColor(ui::Dc& dc, ui::Window* control, ui::UINT controlType) override;

 private:
  void SendPresetCommand(int command);
  // The live channel of the selected window whose connection is open, or none.
  CIDevice* SelectedOpenChannel() const;
  CP2PDevice* SelectedCalledCloudDevice() const;
  // The move or lens control under the cursor, 0 for none.
  int MoveControlUnderCursor() const;
  int ComboIndex(int id) const;

  // Up-left, up, up-right, left, centre, right, down-left, down, down-right.
  std::array<CBitButtonNL, 9> pad_;
  // Zoom tele, zoom wide, focus near, focus far, iris close, iris open.
  std::array<CPngButton, 6> lens_;
  // Set, go to, delete preset; start cruise.
  std::array<CPngButton, 4> actions_;
  CPlayFrame* grid_ = nullptr;
  bool moving_ = false;  // a move command went out and waits for its stop
  ui::Brush transparent_;
};
