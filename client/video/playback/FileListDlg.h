#pragma once
// CFileListDlg: the playback page's playlist (dialog 1719) in the left 210
// pixels of the page: a title and a list of recorded files that the
// record-file search dialog fills. A double click plays a file in the
// selected pane.
//
// Each row carries one PlaylistItem, which the list owns from the moment
// WM_PLAYLIST_ADD delivers it until WM_SEARCH_FILE_BEGIN (a new search
// starts), WM_CLOSE or the list's end. User-interface thread only; both
// messages are posted from the search dialog and its search thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/controls/BitButtonNL.h"
#include "client/controls/ListCtrlCl.h"
#include "client/video/LiveChildDialog.h"
#include "client/video/playback/PlaylistItem.h"

// What the playlist asks of the page that holds it: play a row's file in
// the selected pane. The playback page (PlaybackMngDlg.h) is that page.
class IPlaylistHost {
 public:
  virtual void PlayFileInSelectedPane(const std::string& path, std::int64_t startTime) = 0;

 protected:
  ~IPlaylistHost() = default;
};

inline constexpr int IDD_PLAYBACK_FILELIST = 1719;
inline constexpr int IDC_PLAYLIST_LIST = 16148;
inline constexpr int IDC_PLAYLIST_TITLE = 16162;
// The playlist's width along the left of the playback page, and the page's
// background, which the playlist shares.
inline constexpr int kPlaylistWidth = 210;
inline constexpr ui::COLORREF kPlaybackPageBackground = ui::RGB(27, 27, 27);

// Fills a window's client area with the page background (the page and the
// playlist erase so).
void ErasePlaybackBackground(ui::Window& window, ui::Dc& dc);

// Even rows of the playlist are tinted.
inline constexpr ui::COLORREF kPlaylistBackground = ui::RGB(184, 185, 188);
inline constexpr ui::COLORREF kPlaylistEvenRow = ui::RGB(223, 255, 240);

const ui::DialogTemplate& FileListTemplate();

// The playlist's list: even rows (0, 2, 4 ...) on their own background.
class CPlaylistCtrl : public CListCtrlCl {
 public:
  ui::COLORREF RowBkColor(int row) const override { return row % 2 == 0 ? kPlaylistEvenRow : GetBkColor(); }
};

class CFileListDlg : public CLiveChildDialog {
 public:
  explicit CFileListDlg(IPlaylistHost& page);
  ~CFileListDlg() override;

  int GetItemCount() const { return static_cast<int>(items_.size()); }
  // The record of a row, or null.
  const PlaylistItem* Item(int row) const;
  CListCtrlCl& List() { return list_; }
  CBitButtonNL& Title() { return title_; }
  // Frees every record and empties the list.
  void Clear();

 protected:
  bool OnInitDialog() override;
  void OnSize(ui::UINT type, int cx, int cy) override;
  bool OnEraseBkgnd(ui::Dc& dc) override;
  void OnClose() override;
  void OnDestroy() override;

 private:
  ui::LRESULT OnSearchBegin(ui::WPARAM requestId, ui::LPARAM);
  ui::LRESULT OnPlaylistAdd(ui::WPARAM, ui::LPARAM);
  void OnDoubleClick(ui::NMHDR* header, ui::LRESULT* result);
  void Layout();

  IPlaylistHost& page_;
  CPlaylistCtrl list_;
  CBitButtonNL title_;
  // The rows' records, in row order; each row's item data points at its own.
  std::vector<std::unique_ptr<PlaylistItem>> items_;
};
