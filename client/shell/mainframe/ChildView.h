#pragma once
// CChildView: the main frame's client window (child id 0xE900). It holds the
// toolbar, and four pages: preview (left pane, preview grid, split bar),
// playback, e-map and control panel, and shows one page at a time.
// User-interface thread only.
#include "client/shell/mainframe/ControlPanelDlg.h"
#include "client/shell/mainframe/LeftFrame.h"
#include "client/shell/mainframe/ToolBarDlg.h"
#include "client/video/emap/ElectronicMapMng.h"
#include "client/video/grid/PlayFrame.h"
#include "client/video/grid/Playbar.h"
#include "client/video/playback/PlaybackMngDlg.h"
#include "platform/ui/Window.h"

class CDeviceTreeHost;
class CLiveViewHost;
class CRecordControl;

inline constexpr int IDC_CHILD_VIEW = 0xE900;
inline constexpr int kToolbarHeight = 40;
inline constexpr int kLeftPaneWidth = 210;
inline constexpr int kSplitBarHeight = 35;

// Where the view's windows stand in its client rectangle.
struct ChildViewPlaces {
  ui::Rect toolbar;
  ui::Rect pages;  // control panel, playback and e-map
  ui::Rect leftPane;
  ui::Rect grid;   // also the grid's normal rectangle
  ui::Rect splitBar;
};
ChildViewPlaces PlaceChildView(const ui::Rect& client);

enum ViewPage { kPagePreview = 0, kPagePlayback = 1, kPageEmap = 2, kPageControlPanel = 3 };

class CChildView : public ui::Window {
 public:
  // The neighbours the pages talk to, set before the window is created.
  struct Links {
    CLiveViewHost* liveViewHost = nullptr;
    CDeviceTreeHost* treeHost = nullptr;
    CRecordControl* recordControl = nullptr;
  };

  explicit CChildView(Links links);
  ~CChildView() override;

  // 0 preview, 1 playback, 2 e-map, 3 control panel; any value is kept.
  void ShowPage(int page);
  int CurrentPage() const { return page_; }

  CLeftFrame& LeftFrame() { return leftFrame_; }
  CToolBarDlg& ToolBar() { return toolBar_; }
  CPlayFrame& Grid() { return grid_; }
  CPlaybar& SplitBar() { return splitBar_; }
  CPlaybackMngDlg& PlaybackPage() { return playback_; }
  CElectronicMapMng& EmapPage() { return emap_; }
  TControlPanelDlg& ControlPanel() { return controlPanel_; }
  CDeviceTree& Tree() { return leftFrame_.DeviceList().Tree(); }

 protected:
  int OnCreate() override;
  void OnDestroy() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;

 private:
  Links links_;
  CLeftFrame leftFrame_;
  CToolBarDlg toolBar_;
  CPlayFrame grid_;
  CPlaybar splitBar_;
  CPlaybackMngDlg playback_;
  CElectronicMapMng emap_;
  TControlPanelDlg controlPanel_;
  int page_ = kPagePreview;
};
