#pragma once
// CToolBarDlg: the bar above the pages (child dialog 300). Four page buttons
// switch the main view's page (the e-map page needs RIGHT_EMAPCFG); seven
// preview buttons act on the selected play window (close, snapshot, manual
// record, sound, talk, zoom out, zoom in) and show its flags.
// User-interface thread only.
#include <array>
#include <functional>

#include "client/controls/PngButton.h"
#include "client/video/LiveChildDialog.h"
#include "platform/ui/Dialog.h"

class CPlayWindow;

inline constexpr int IDD_DLG_TOOLBAR = 300;
inline constexpr int IDC_TOOLBAR_PREVIEW = 1544;
inline constexpr int IDC_TOOLBAR_PLAYBACK = 1548;
inline constexpr int IDC_TOOLBAR_EMAP = 1550;
inline constexpr int IDC_TOOLBAR_CONTROL_PANEL = 1549;
inline constexpr int IDC_TOOLBAR_CLOSE = 1072;
inline constexpr int IDC_TOOLBAR_CAPTURE = 1126;
inline constexpr int IDC_TOOLBAR_RECORD = 1116;
inline constexpr int IDC_TOOLBAR_SOUND = 1066;
inline constexpr int IDC_TOOLBAR_TALK = 1134;
inline constexpr int IDC_TOOLBAR_ZOOM_OUT = 16108;
inline constexpr int IDC_TOOLBAR_ZOOM_IN = 1520;
inline constexpr ui::COLORREF kToolbarBackground = 0x5B5B5B;
inline constexpr int kPreviewButtonSize = 36;

const ui::DialogTemplate& ToolBarTemplate();

// Where the toolbar's buttons stand in a client area of `width` x `height`:
// the page buttons (of their own sizes) left to right from the top-left
// corner, the seven preview buttons on the bottom 36 pixels from
// (width - 216) / 2 + 100 on.
struct ToolbarPlaces {
  std::array<ui::Rect, 4> pages;    // preview, playback, e-map, control panel
  std::array<ui::Rect, 7> preview;  // close, capture, record, sound, talk, zoom out, zoom in
};
ToolbarPlaces PlaceToolbarButtons(int width, int height, const std::array<ui::Size, 4>& pageSizes);

class CToolBarDlg : public CLiveChildDialog {
 public:
  // The page button's page: preview 0, playback 1, e-map 2, control panel 3.
  using PageSwitch = std::function<void(int page)>;

  CToolBarDlg();
  ~CToolBarDlg() override;

  void SetPageSwitch(PageSwitch pageSwitch) { pageSwitch_ = std::move(pageSwitch); }
  // The preview buttons follow the selected play window: without one nothing
  // changes; one that does not play unchecks all seven; one that plays
  // checks Close, and Record, Sound and Talk as its flags.
  void UpdatePreviewButtons();
  // The four page captions of [IDD_DLG_TOOLBAR].
  void SetTexts();

  CPngButton* Button(int id);

 protected:
  bool OnInitDialog() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  void OnPage(int id, int page);
  void OnPreviewButton(int id);
  void Layout();

  // Preview, playback, e-map, control panel, then the seven preview buttons.
  std::array<CPngButton, 11> buttons_;
  PageSwitch pageSwitch_;
};
