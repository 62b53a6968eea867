/*
 * Builds the child windows of the main client area, links them to one another, and places and
 * shows them by page. OnCreate makes the windows and hands them pointers to their neighbours;
 * OnDestroy takes back those that the tree, cloud list, PTZ bar and grid hold for channel states
 * and preview. OnSize gets the rectangles from PlaceChildView and moves hidden pages as well, so
 * ShowPage has just visibility to change. The toolbar reaches ShowPage through the callback set in
 * OnCreate.
 */
#include "client/shell/mainframe/ChildView.h"

#include "client/devices/base/WindowMessages.h"
#include "platform/ui/Dc.h"

// For a client of 1000 by 700 the toolbar takes y 0 to 40, the left pane x 0 to 210 below it, the
// grid x 211 to 1000 and y 40 to 665, and the split bar y 666 to 701. The + 1 offsets leave
// one-pixel gaps, and the split bar keeps its 35 pixels by reaching one pixel past the bottom.
ChildViewPlaces PlaceChildView(const ui::Rect& c) {
  ChildViewPlaces p;
  p.toolbar = {c.left, c.top, c.right, c.top + kToolbarHeight};
  p.pages = {c.left, c.top + kToolbarHeight, c.right, c.bottom};
  p.leftPane = {c.left, c.top + kToolbarHeight, c.left + kLeftPaneWidth, c.bottom};
  p.grid = {c.left + kLeftPaneWidth + 1, c.top + kToolbarHeight, c.right, c.bottom - kSplitBarHeight};
  p.splitBar = {c.left + kLeftPaneWidth + 1, c.bottom - kSplitBarHeight + 1, c.right, c.bottom + 1};
  return p;
}

CChildView::CChildView(Links links) : links_(links) {
  // The view takes the main frame's WM_VIEW_CREATED and does nothing with it.
  MapMessage(WM_VIEW_CREATED, [](ui::WPARAM, ui::LPARAM) { return ui::LRESULT{0}; });
}

// Destroying the window here, while the object is still a CChildView with live members, lets this
// class's OnDestroy run; a call from the base destructor would not reach it.
CChildView::~CChildView() { DestroyWindow(); }

int CChildView::OnCreate() {
  if (ui::Window::OnCreate() == -1) return -1;
  toolBar_.SetPageSwitch([this](int page) { ShowPage(page); });
  grid_.SetLiveViewHost(links_.liveViewHost);
  grid_.SetRecordControl(links_.recordControl);
  splitBar_.SetLiveViewHost(links_.liveViewHost);

  if (!toolBar_.Create(this)) return -1;
  toolBar_.ShowWindow(ui::SW_SHOW);
  if (!leftFrame_.Create(this)) return -1;
  leftFrame_.ShowWindow(ui::SW_SHOW);
  if (!grid_.Create(this)) return -1;
  leftFrame_.PtzBar().SetPreviewGrid(&grid_);
  grid_.ShowWindow(ui::SW_SHOW);
  if (!splitBar_.Create(this)) return -1;
  grid_.SetPlaybar(&splitBar_);
  splitBar_.ShowWindow(ui::SW_SHOW);
  controlPanel_.Create(this);
  playback_.Create(this);
  // The record search reads the device tree and the cloud device list.
  CP2PDevicesListDlg& cloud = leftFrame_.CloudList();
  playback_.SetDeviceSources(&Tree(), &cloud);
  emap_.SetDeviceSource(&Tree());
  // OnSize takes this window as the sign that the children exist, so it has to stay the last one
  // created.
  emap_.Create(this);

  // The tree's neighbours, and the tree as the grid's view of channel states.
  CDeviceTree& tree = Tree();
  tree.SetPreviewGrid(&grid_);
  tree.SetHost(links_.treeHost);
  tree.SetRecordControl(links_.recordControl);
  grid_.SetChannelStateView(&tree);
  // The cloud list opens its devices in the grid, which shows their states there.
  cloud.SetPreviewGrid(&grid_);
  grid_.SetCloudStateView(&cloud);
  return 0;
}

void CChildView::OnDestroy() {
  CDeviceTree& tree = Tree();
  // The grid is declared after the left frame and is therefore destroyed before it. Without these
  // resets the tree, cloud list and PTZ bar would be left pointing at a grid that is gone.
  tree.SetPreviewGrid(nullptr);
  tree.SetHost(nullptr);
  tree.SetRecordControl(nullptr);
  grid_.SetChannelStateView(nullptr);
  leftFrame_.CloudList().SetPreviewGrid(nullptr);
  grid_.SetCloudStateView(nullptr);
  leftFrame_.PtzBar().SetPreviewGrid(nullptr);
  ui::Window::OnDestroy();
}

// A value outside the four pages hides them all and is still stored in page_.
void CChildView::ShowPage(int page) {
  const bool preview = page == kPagePreview;
  leftFrame_.ShowWindow(preview ? ui::SW_SHOW : ui::SW_HIDE);
  grid_.ShowWindow(preview ? ui::SW_SHOW : ui::SW_HIDE);
  splitBar_.ShowWindow(preview ? ui::SW_SHOW : ui::SW_HIDE);
  playback_.ShowWindow(page == kPagePlayback ? ui::SW_SHOW : ui::SW_HIDE);
  emap_.ShowWindow(page == kPageEmap ? ui::SW_SHOW : ui::SW_HIDE);
  controlPanel_.ShowWindow(page == kPageControlPanel ? ui::SW_SHOW : ui::SW_HIDE);
  page_ = page;
}

void CChildView::OnSize(ui::UINT type, int cx, int cy) {
  ui::Window::OnSize(type, cx, cy);
  if (!emap_.IsWindow()) return;
  const ChildViewPlaces places = PlaceChildView(GetClientRect());
  toolBar_.MoveWindow(places.toolbar);
  controlPanel_.MoveWindow(places.pages);
  playback_.MoveWindow(places.pages);
  emap_.MoveWindow(places.pages);
  leftFrame_.MoveWindow(places.leftPane);
  // The normal rectangle is kept current in full screen too, while the window itself is not moved
  // until a resize finds it out of full screen.
  grid_.SetNormalRect(places.grid);
  if (!grid_.IsFullScreen()) grid_.MoveWindow(places.grid);
  splitBar_.MoveWindow(places.splitBar);
}

bool CChildView::OnEraseBkgnd(ui::Dc& dc) {
  dc.FillSolidRect(GetClientRect(), ui::RGB(0, 0, 0));
  return true;
}
