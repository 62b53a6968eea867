#pragma once
// CPlaybar: the split button bar under the preview grid (dialog 322): ten
// split buttons (1, 4, 9, 10, 13, 16, 25, 36, 49 and 64 windows) and the
// full-screen button, right to left, the full-screen button leftmost. A split
// button posts WM_SET_SPLIT (N, 0) to the main window's split target; the
// full-screen button asks the main window to toggle full screen.
// User-interface thread only.
#include <array>

#include "client/controls/PngButton.h"
#include "client/video/LiveChildDialog.h"
#include "platform/ui/Dialog.h"

class CLiveViewHost;

inline constexpr int IDD_PLAYBAR = 322;
inline constexpr int IDC_BTN_FULLSCREEN = 1546;
inline constexpr ui::COLORREF kPlaybarBackground = 0xB2B2AE;

const ui::DialogTemplate& PlaybarTemplate();

class CPlaybar : public CLiveChildDialog {
 public:
  // A split button: its control id, the count it asks for and its skin.
  struct SplitButton {
    int id;
    int count;
    const char* skin;
  };
  static const std::array<SplitButton, 10>& SplitButtons();

  CPlaybar();
  ~CPlaybar() override;

  void SetLiveViewHost(CLiveViewHost* host) { host_ = host; }
  CPngButton& Button(int index) { return buttons_[static_cast<std::size_t>(index)]; }

 protected:
  bool OnInitDialog() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  void OnSplit(int count);
  void OnFullScreen();
  void Layout();

  // 0..9 the split buttons in the order of SplitButtons(), 10 full screen.
  std::array<CPngButton, 11> buttons_;
  CLiveViewHost* host_ = nullptr;
};
