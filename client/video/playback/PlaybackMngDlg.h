#pragma once
// CPlaybackMngDlg: the local playback page (dialog 229), one child page of
// the main view. Four playback panes in a 2 x 2 grid play recorded files, the
// playlist fills the left 210 pixels and the control bar runs along the
// bottom 38. One pane is the selected pane: the bar acts on it and a blue
// frame marks it; a double click maximises a pane over the pane area. A
// one-second timer moves the bar's slider with the selected pane's position
// and stops every pane that has reached the end of its file.
//
// Showing another page hides this one and stops nothing. The record-file
// search of the bar reads the device tree and the cloud device list that the
// main view hands over with SetDeviceSources (none: empty trees).
// User-interface thread only.
#include <array>
#include <cstdint>
#include <string>

#include "client/video/LiveChildDialog.h"
#include "client/video/playback/FileListDlg.h"
#include "client/video/playback/PlaybackControlBarDlg.h"
#include "client/video/playback/PlaybackVideoDlg.h"

class TBaseTree;
class CCloudDeviceListView;

inline constexpr int IDD_PLAYBACK_MNG = 229;

// The page's background, shared by the playlist, and the selection frame.
inline constexpr ui::COLORREF kPlaybackPageBackground = ui::RGB(27, 27, 27);
inline constexpr ui::COLORREF kPlaybackSelectionFrame = ui::RGB(4, 153, 211);
// The playlist's width and the bar's height.
inline constexpr int kPlaylistWidth = 210;
inline constexpr int kPlaybackBarHeight = 38;

const ui::DialogTemplate& PlaybackMngTemplate();

class CPlaybackMngDlg : public CLiveChildDialog {
 public:
  static constexpr int kPaneCount = 4;

  CPlaybackMngDlg();
  ~CPlaybackMngDlg() override;

  // Creates the page hidden as child `id` of `parent` (the main view's page
  // 1 is child 229); false when the window could not be made.
  bool Create(ui::Window* parent, int id = IDD_PLAYBACK_MNG);

  // Lays the panes out in the grid (every caller passes 4); a maximised pane
  // goes back to the grid first.
  void SetLayout(int count);
  void MaximizePane(int index);
  void SelectPane(int index);
  // Closes what the selected pane plays and plays the file there; the bar
  // shows the pane's state afterwards (0 when the file did not open).
  void PlayFileInSelectedPane(const std::string& path, std::int64_t startTime);
  void TogglePlaylist();

  // What the record-file search reads (not owned; either may be null).
  void SetDeviceSources(const TBaseTree* deviceTree, const CCloudDeviceListView* cloudList);
  const TBaseTree* GetDeviceTree() const { return deviceTree_; }
  const CCloudDeviceListView* GetCloudList() const { return cloudList_; }

  CPlaybackVideoDlg& Pane(int index) { return panes_[static_cast<std::size_t>(index)]; }
  CPlaybackVideoDlg& SelectedPane() { return Pane(selected_); }
  CPlaybackControlBarDlg& Bar() { return bar_; }
  CFileListDlg& Playlist() { return playlist_; }
  int GetSelectedIndex() const { return selected_; }
  // Makes `index` the selected pane without drawing the frame.
  void SetSelectedIndex(int index) { selected_ = index; }
  int GetPaneCount() const { return paneCount_; }
  bool IsMaximized() const { return maximized_ != 0; }
  void SetMaximized(bool maximized) { maximized_ = maximized ? 1 : 0; }
  int GetSoundIndex() const { return soundPane_; }
  void SetSoundIndex(int index) { soundPane_ = index; }
  bool IsPlaylistVisible() const { return playlistVisible_ != 0; }

  // The pane area of the grid and of a maximised pane (client coordinates).
  ui::Rect GridArea() const;
  ui::Rect MaximizedArea() const;

 protected:
  bool OnInitDialog() override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  void OnPaint() override;
  void OnClose() override;
  void OnDestroy() override;
  void OnTimer(ui::UINT id) override;

 private:
  bool PanesExist();
  // The playlist, the bar and the panes placed in the client area.
  void LayOutChildren();
  void OnTick();

  std::array<CPlaybackVideoDlg, kPaneCount> panes_;
  CPlaybackControlBarDlg bar_;
  CFileListDlg playlist_;
  int selected_ = 0;
  int paneCount_ = kPaneCount;
  int maximized_ = 0;
  int soundPane_ = -1;
  int playlistVisible_ = 1;
  const TBaseTree* deviceTree_ = nullptr;
  const CCloudDeviceListView* cloudList_ = nullptr;
};

// Fills a window's client area with the page background (the page and the
// playlist erase so).
void ErasePlaybackBackground(ui::Window& window, ui::Dc& dc);
