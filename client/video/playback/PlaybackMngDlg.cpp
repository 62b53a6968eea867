/*
 * Places the panes, control bar and playlist, and links them as the host that the other three call
 * back. A size change or a playlist toggle leads to LayOutChildren, which either refits the
 * maximised pane or tiles the grid through SetLayout. Files chosen in the playlist or bar open in
 * the selected pane, and the bar then takes its state from that pane. A timer polls panes that
 * hold a file, moves the slider for the selected one and ends those that have reached their
 * length.
 */
#include "client/video/playback/PlaybackMngDlg.h"

#include "client/devices/base/GridLayout.h"
#include "client/video/DialogTemplates.h"
#include "client/video/grid/DrawFrameRect.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dc.h"

const ui::DialogTemplate& PlaybackMngTemplate() {
  static const ui::DialogTemplate kTemplate =
      PlainDialogTemplate(IDD_PLAYBACK_MNG, "IDD_DLG_PLAYBACK", {0, 0, 640, 400}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CPlaybackMngDlg::CPlaybackMngDlg()
    : CLiveChildDialog(PlaybackMngTemplate()),
      panes_{{CPlaybackVideoDlg(*this), CPlaybackVideoDlg(*this), CPlaybackVideoDlg(*this), CPlaybackVideoDlg(*this)}},
      bar_(*this),
      playlist_(*this) {}

// Destroyed here so that OnDestroy still runs as this class's override, with the panes alive to be
// stopped.
CPlaybackMngDlg::~CPlaybackMngDlg() { DestroyWindow(); }

bool CPlaybackMngDlg::Create(ui::Window* parent, int id) {
  if (!CLiveChildDialog::Create(parent)) return false;
  SetDlgCtrlID(id);
  return true;
}

void CPlaybackMngDlg::SetDeviceSources(const TBaseTree* deviceTree, const CCloudDeviceListView* cloudList) {
  deviceTree_ = deviceTree;
  cloudList_ = cloudList;
}

bool CPlaybackMngDlg::OnInitDialog() {
  CLiveChildDialog::OnInitDialog();
  MoveWindow(0, 0, ui::GetSystemMetrics(ui::SM_CXSCREEN), ui::GetSystemMetrics(ui::SM_CYSCREEN));
  playlist_.Create(this);
  playlist_.ShowWindow(ui::SW_SHOW);
  bar_.Create(this);
  bar_.ShowWindow(ui::SW_SHOW);
  // SetState queries the selected pane, which works before the pane windows are made because the
  // pane objects exist from construction.
  bar_.SetState(0);
  for (int i = 0; i < kPaneCount; ++i) {
    CPlaybackVideoDlg& pane = Pane(i);
    // MaximizePane looks a pane up by this number, so it must match the position in panes_.
    pane.SetIndex(i);
    pane.Create(this);
    pane.ShowWindow(ui::SW_SHOW);
  }
  // The move above came before the children existed.
  LayOutChildren();
  SetTimer(kPlaybackTimerId, kPlaybackTimerMs);
  return true;
}

bool CPlaybackMngDlg::PanesExist() {
  for (CPlaybackVideoDlg& pane : panes_) {
    if (!pane.IsWindow()) return false;
  }
  return true;
}

ui::Rect CPlaybackMngDlg::GridArea() const {
  const ui::Rect client = GetClientRect();
  return ui::Rect{playlistVisible_ != 0 ? client.left + kPlaylistWidth : client.left, client.top + 2, client.right - 2,
                  client.bottom - kPlaybackBarHeight};
}

// With the playlist shown, a 1000 by 600 client gives (214, 4, 996, 560); hidden, the left edge is
// 2.
ui::Rect CPlaybackMngDlg::MaximizedArea() const {
  const ui::Rect client = GetClientRect();
  return ui::Rect{playlistVisible_ != 0 ? client.left + kPlaylistWidth + 4 : client.left + 2, client.top + 4,
                  client.right - 4, client.bottom - 40};
}

void CPlaybackMngDlg::SetLayout(int count) {
  if (maximized_ != 0) {
    for (CPlaybackVideoDlg& pane : panes_) {
      if (pane.IsMaximized()) {
        pane.ToggleMaximize();  // back to the grid, which lays the panes out
        return;
      }
    }
    // Reached when the flag is set but no pane reports itself maximised; the grid is then laid out
    // as usual.
    maximized_ = 0;
  }
  paneCount_ = count;
  if (!PanesExist()) return;
  const ui::Rect area = GridArea();
  const int margins[4] = {2, 2, 2, 2};
  platform::sys::Rect cells[kPaneCount];
  if (!LayoutPreviewGrid(area.left, area.top, area.right, area.bottom, kPaneCount, cells, margins)) return;
  for (int i = 0; i < kPaneCount; ++i) {
    CPlaybackVideoDlg& pane = Pane(i);
    // Moved without repainting; the invalidation after the loop redraws the whole grid once.
    pane.MoveWindow(cells[i], false);
    // Remembered because SelectPane and OnPaint draw the selection frame from this rectangle.
    pane.SetLayoutRect(cells[i]);
    pane.ShowWindow(ui::SW_SHOW);
  }
  ui::Rect upper = GetClientRect();
  // Leaves the bar's strip out of the repaint.
  upper.bottom -= kPlaybackBarHeight;
  InvalidateRect(&upper, true);
}

void CPlaybackMngDlg::MaximizePane(int index) {
  if (!PanesExist()) return;
  const ui::Rect area = MaximizedArea();
  // Every pane is hidden first, so only the one that matches the index is left showing.
  for (CPlaybackVideoDlg& pane : panes_) pane.ShowWindow(ui::SW_HIDE);
  for (CPlaybackVideoDlg& pane : panes_) {
    if (pane.GetIndex() != index) continue;
    pane.MoveWindow(area, true);
    pane.ShowWindow(ui::SW_SHOW);
  }
  DrawFrameRect(*this, area, kPlaybackSelectionFrame);
}

void CPlaybackMngDlg::SelectPane(int index) {
  if (index < 0 || index >= kPaneCount) return;
  if (maximized_ != 0) {
    const ui::Rect client = GetClientRect();
    ui::Rect area{playlistVisible_ != 0 ? client.left + kPlaylistWidth + 2 : client.left + 2, client.top + 2,
                  client.right - 2, client.bottom - 40};
    DrawFrameRect(*this, area, kPlaybackSelectionFrame);
    if (playlistVisible_ != 0) InvalidateRect(&area, true);
  } else {
    // The old frame is painted over before the new one is drawn; the other way round, selecting
    // the same pane again would wipe out its frame.
    DrawFrameRect(*this, SelectedPane().GetLayoutRect(), kPlaybackPageBackground);
    DrawFrameRect(*this, Pane(index).GetLayoutRect(), kPlaybackSelectionFrame);
  }
  // Changed last, because SelectedPane() above must still name the old pane.
  selected_ = index;
}

void CPlaybackMngDlg::PlayFileInSelectedPane(const std::string& path, std::int64_t startTime) {
  CPlaybackVideoDlg& pane = SelectedPane();
  if (pane.HasFile()) pane.CloseFile();
  pane.ReopenFile(path, startTime);
  if (pane.HasFile()) bar_.Slider().SetRange(0, static_cast<int>(pane.GetLength()), false);
  // The state the pane is in: a file that did not open leaves it empty.
  bar_.SetState(pane.BarState());
}

void CPlaybackMngDlg::TogglePlaylist() {
  playlistVisible_ = playlistVisible_ == 0 ? 1 : 0;
  playlist_.ShowWindow(playlistVisible_ != 0 ? ui::SW_SHOW : ui::SW_HIDE);
  // Posted, so the layout runs after this call. The zero sizes do not reach it, since
  // LayOutChildren reads the client rectangle itself.
  PostMessage(ui::WM_SIZE, 0, 0);
}

void CPlaybackMngDlg::ShowBarSound(bool on) { bar_.Button(IDC_PB_AUDIO).SetCheck(on); }

void CPlaybackMngDlg::ShowBarFile(int length, int state) {
  bar_.Slider().SetRange(0, length, false);
  bar_.SetState(state);
}

void CPlaybackMngDlg::ShowBarNoFile() {
  bar_.SetState(0);
  bar_.Slider().SetPos(0);
}

bool CPlaybackMngDlg::OnEraseBkgnd(ui::Dc& dc) {
  ErasePlaybackBackground(*this, dc);
  return true;
}

void CPlaybackMngDlg::OnSize(ui::UINT type, int cx, int cy) {
  CLiveChildDialog::OnSize(type, cx, cy);
  LayOutChildren();
}

void CPlaybackMngDlg::LayOutChildren() {
  if (!bar_.IsWindow() || !playlist_.IsWindow()) return;
  const ui::Rect client = GetClientRect();
  if (playlistVisible_ != 0) {
    playlist_.MoveWindow(client.left, client.top, kPlaylistWidth - client.left, client.Height());
    bar_.MoveWindow(kPlaylistWidth, client.bottom - kPlaybackBarHeight, client.right - kPlaylistWidth,
                    kPlaybackBarHeight);
  } else {
    bar_.MoveWindow(client.left, client.bottom - kPlaybackBarHeight, client.Width(), kPlaybackBarHeight);
  }
  if (!PanesExist()) return;
  for (CPlaybackVideoDlg& pane : panes_) {
    if (pane.IsMaximized()) {
      // Returns without SetLayout, which would switch the pane back to the grid on every resize.
      MaximizePane(pane.GetIndex());
      return;
    }
  }
  SetLayout(paneCount_);
}

void CPlaybackMngDlg::OnPaint() {
  ui::PaintDc dc(*this);
  // Erasing the background fills over the frame that SelectPane drew, so each paint draws it
  // again.
  if (maximized_ != 0) {
    DrawFrameRect(dc, MaximizedArea(), kPlaybackSelectionFrame);
  } else {
    DrawFrameRect(dc, SelectedPane().GetLayoutRect(), kPlaybackSelectionFrame);
  }
}

void CPlaybackMngDlg::OnTimer(ui::UINT id) {
  if (id != kPlaybackTimerId) {
    CLiveChildDialog::OnTimer(id);
    return;
  }
  OnTick();
}

void CPlaybackMngDlg::OnTick() {
  for (int i = 0; i < kPaneCount; ++i) {
    // While the operator drags the slider no pane stops and the slider stays.
    if (bar_.IsSeeking()) return;
    CPlaybackVideoDlg& pane = Pane(i);
    if (!pane.HasFile()) continue;
    const std::uint32_t position = pane.QueryPosition();
    if (i == selected_) bar_.Slider().SetPos(static_cast<int>(position));
    // Checked for unselected panes too, so each file ends on its own. With a length of 300,
    // position 299 plays on and 300 ends it.
    if (position >= pane.GetLength()) pane.EndOfFile();
  }
}

void CPlaybackMngDlg::OnClose() {
  // Closing only hides the page and keeps its window, so files are closed here and not left for
  // OnDestroy.
  for (CPlaybackVideoDlg& pane : panes_) {
    if (!pane.HasFile()) continue;
    pane.CloseFile();
    pane.Reset();
  }
  ShowWindow(ui::SW_HIDE);
}

void CPlaybackMngDlg::OnDestroy() {
  // Unlike OnClose this does not skip empty panes, so StopPlayback has to accept a pane without a
  // file.
  for (CPlaybackVideoDlg& pane : panes_) pane.StopPlayback();
  CLiveChildDialog::OnDestroy();
}
