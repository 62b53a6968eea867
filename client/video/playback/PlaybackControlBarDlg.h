#pragma once
// CPlaybackControlBarDlg: the playback page's control bar (dialog 1721)
// along the bottom of the page: stop, slow, play, pause, fast, snapshot,
// sound and record-file search buttons, the speed label and the position
// slider. Every command acts on the page's selected pane. The step, open-file
// and playlist buttons are hidden; their commands work when invoked.
//
// The seeking flag is set while the operator drags the slider; the page's
// timer leaves the panes and the slider alone meanwhile. Enter and Esc never
// close the bar. User-interface thread only.
#include <array>
#include <string>

#include "client/controls/ColorStatic.h"
#include "client/controls/GSMediaSlider.h"
#include "client/controls/PngButton.h"
#include "client/video/LiveChildDialog.h"
#include "client/video/playback/FileListDlg.h"
#include "client/video/playback/PlaybackVideoDlg.h"

class TBaseTree;
class CCloudDeviceListView;

// What the control bar asks of the page that holds it: the panes (the
// selected one above all), the pane with sound, the playlist, what the
// record-file search reads, and the page's window, over which the search
// dialog opens. The playback page (PlaybackMngDlg.h) is that page.
class IPlaybackBarHost {
 public:
  virtual ui::Window& PageWindow() = 0;
  virtual CPlaybackVideoDlg& Pane(int index) = 0;
  virtual CPlaybackVideoDlg& SelectedPane() = 0;
  virtual int GetSelectedIndex() const = 0;
  virtual int GetSoundIndex() const = 0;
  virtual CFileListDlg& Playlist() = 0;
  virtual void TogglePlaylist() = 0;
  virtual void PlayFileInSelectedPane(const std::string& path, std::int64_t startTime) = 0;
  virtual const TBaseTree* GetDeviceTree() const = 0;
  virtual const CCloudDeviceListView* GetCloudList() const = 0;

 protected:
  ~IPlaybackBarHost() = default;
};

inline constexpr int IDD_PLAYBACK_CONTROLBAR = 1721;
inline constexpr int IDC_PB_SEARCH = 1077;
inline constexpr int IDC_PB_STOP = 1076;
inline constexpr int IDC_PB_SLOW = 1010;
inline constexpr int IDC_PB_PLAY = 1072;
inline constexpr int IDC_PB_PAUSE = 1073;
inline constexpr int IDC_PB_FRAME = 1013;
inline constexpr int IDC_PB_FAST = 1015;
inline constexpr int IDC_PB_OPENFILE = 1299;
inline constexpr int IDC_PB_CAPTURE = 1090;
inline constexpr int IDC_PB_AUDIO = 16152;
inline constexpr int IDC_PB_PLAYLIST = 1546;
inline constexpr int IDC_PB_SPEED = 16154;
inline constexpr int IDC_PB_SLIDER = 16163;

// The bar's background (the preview grid's split bar has the same).
inline constexpr ui::COLORREF kPlaybackBarBackground = ui::RGB(174, 178, 178);

const ui::DialogTemplate& PlaybackControlBarTemplate();

class CPlaybackControlBarDlg : public CLiveChildDialog {
 public:
  explicit CPlaybackControlBarDlg(IPlaybackBarHost& page);
  ~CPlaybackControlBarDlg() override;

  // Bar states: 0, 8, 9 no file; 2, 4, 5 playing; 3 paused; 7 frame-step
  // mode. The speed label and the sound latch follow the selected pane
  // first; any other state changes only them. Without a file, Play stays
  // live while the selected pane holds a file that played to its end.
  void SetState(int state);
  int GetState() const { return state_; }
  // "1/8X" .. "8X" for -3..3; any other value leaves the text.
  void ShowSpeed(int speed);

  CPngButton& Button(int id);
  CGSMediaSlider& Slider() { return slider_; }
  CColorStatic& SpeedLabel() { return speed_; }
  bool IsSeeking() const { return seeking_ != 0; }
  // The slider's tool tip text now.
  const std::string& SliderTip() const { return sliderTip_; }

  // The commands, as the buttons give them. Play resumes the selected pane,
  // or plays its ended file again from the start.
  void OnStop();
  void OnSlow();
  void OnPlay();
  void OnPause();
  void OnFast();
  void OnStep();
  void OnCapture();
  void OnAudio();
  void OnPlaylist();
  void OnSearch();
  void OnOpenFile();

 protected:
  bool OnInitDialog() override;
  // Enter and Esc are swallowed: the bar never closes.
  bool OnDialogKey(int, ui::Window*) override { return true; }
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  struct ButtonInfo {
    int id;
    const char* skin;     // under the skin folder
    const char* tooltip;  // [TIP_STRING] key, or null
    void (CPlaybackControlBarDlg::*command)();
  };
  static const std::array<ButtonInfo, 11>& Buttons();

  ui::LRESULT OnSliderPosChanged(ui::WPARAM id, ui::LPARAM position);
  ui::LRESULT OnSliderPosFinal(ui::WPARAM id, ui::LPARAM position);
  ui::LRESULT OnSliderMoving(ui::WPARAM id, ui::LPARAM position);
  void Layout();

  IPlaybackBarHost& page_;
  // In the order of Buttons(): 1076, 1010, 1072, 1013, 1015, 1299, 1090, 16152, 1073, 1546, 1077.
  std::array<CPngButton, 11> buttons_;
  CColorStatic speed_;
  CGSMediaSlider slider_;
  std::string sliderTip_;
  int seeking_ = 0;
  int state_ = 0;
};
