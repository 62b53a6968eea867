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

inline constexpr int IDD_PLAYBACK_MNG = 229;

// The selection frame (the page's background is kPlaybackPageBackground).
inline constexpr ui::COLORREF kPlaybackSelectionFrame = ui::RGB(4, 153, 211);
// The bar's height (the playlist's width is kPlaylistWidth).
inline constexpr int kPlaybackBarHeight = 38;

const ui::DialogTemplate& PlaybackMngTemplate();

class CPlaybackMngDlg : public CLiveChildDialog,
                        public IPlaylistHost,
                        public IPlaybackPaneHost,
                        public IPlaybackBarHost {
 public:
  static constexpr int kPaneCount = 4;

  CPlaybackMngDlg();
  ~CPlaybackMngDlg() override;

  // Creates the page hidden as child `id` of `parent` (the main view's page
  // 1 is child 229); false when the window could not be made.
  bool Create(ui::Window* parent, int id = IDD_PLAYBACK_MNG);

  // Lays the panes out in the grid (every caller passes 4); a maximised pane
  // goes back to the grid first.
  void SetLayout(int count) override;
  void MaximizePane(int index) override;
  void SelectPane(int index) override;
  // Closes what the selected pane plays and plays the file there; the bar
  // shows the pane's state afterwards (0 when the file did not open).
  void PlayFileInSelectedPane(const std::string& path, std::int64_t startTime) override;
  void TogglePlaylist() override;

  // What the record-file search reads (not owned; either may be null).
  void SetDeviceSources(const TBaseTree* deviceTree, const CCloudDeviceListView* cloudList);
  const TBaseTree* GetDeviceTree() const override { return deviceTree_; }
  const CCloudDeviceListView* GetCloudList() const override { return cloudList_; }

  CPlaybackVideoDlg& Pane(int index) override { return panes_[static_cast<std::size_t>(index)]; }
  CPlaybackVideoDlg& SelectedPane() override { return Pane(selected_); }
  CPlaybackControlBarDlg& Bar() { return bar_; }
  CFileListDlg& Playlist() override { return playlist_; }
  int GetSelectedIndex() const override { return selected_; }
  // Makes `index` the selected pane without drawing the frame.
  void SetSelectedIndex(int index) override { selected_ = index; }
  int GetPaneCount() const override { return paneCount_; }
  bool IsMaximized() const { return maximized_ != 0; }
  void SetMaximized(bool maximized) override { maximized_ = maximized ? 1 : 0; }
  int GetSoundIndex() const override { return soundPane_; }
  void SetSoundIndex(int index) override { soundPane_ = index; }

  // ---- the bar follows the selected pane (IPlaybackPaneHost) ----
  void ShowBarSound(bool on) override;
  void ShowBarFile(int length, int state) override;
  void ShowBarNoFile() override;
  // The window the record-file search opens over (IPlaybackBarHost).
  ui::Window& PageWindow() override { return *this; }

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
