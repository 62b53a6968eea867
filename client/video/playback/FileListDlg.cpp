/*
 * Shows recorded files as list rows and keeps one owned record per row in a vector of the same
 * order. A posted message hands over a record, which is appended to both. A double click goes from
 * row to record through the vector and passes the path and start time on to the page. A new
 * search, closing and destruction all clear rows and records together.
 */
#include "client/video/playback/FileListDlg.h"

#include "client/devices/app/AppServices.h"
#include "client/devices/base/WindowMessages.h"
#include "client/video/DialogTemplates.h"
#include "data/ArtManifest.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/Dc.h"
#include "platform/ui/ListView.h"

void ErasePlaybackBackground(ui::Window& window, ui::Dc& dc) {
  dc.FillSolidRect(window.GetClientRect(), kPlaybackPageBackground);
}

namespace {

constexpr int kTitleHeight = 25;

}  // namespace

const ui::DialogTemplate& FileListTemplate() {
  static const ui::DialogTemplate kTemplate = PlainDialogTemplate(IDD_PLAYBACK_FILELIST, "IDD_DLG_FILELIST",
                                                                  {0, 0, 140, 300}, ui::WS_CHILD | ui::WS_CLIPCHILDREN);
  return kTemplate;
}

CFileListDlg::CFileListDlg(IPlaylistHost& page) : CLiveChildDialog(FileListTemplate()), page_(page) {
  MapMessage(WM_SEARCH_FILE_BEGIN, &CFileListDlg::OnSearchBegin);
  MapMessage(WM_PLAYLIST_ADD, &CFileListDlg::OnPlaylistAdd);
  MapNotify(ui::NM_DBLCLK, IDC_PLAYLIST_LIST, &CFileListDlg::OnDoubleClick);
}

CFileListDlg::~CFileListDlg() {
  // Destroyed here, while the controls and this class's OnDestroy override still exist; by the
  // base destructor both are gone.
  DestroyWindow();
  items_.clear();
}

bool CFileListDlg::OnInitDialog() {
  CLiveChildDialog::OnInitDialog();
  title_.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::BS_OWNERDRAW | ui::WS_DISABLED, {0, 0, kPlaylistWidth, 25},
                this, IDC_PLAYLIST_TITLE);
  list_.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT | ui::LVS_SHOWSELALWAYS, {1, 28, 100, 100}, this,
               IDC_PLAYLIST_LIST);

  list_.SetExtendedStyle(list_.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_SUBITEMIMAGES |
                         ui::LVS_EX_GRIDLINES);
  list_.InsertColumn(0, GetAppServices().GetString("MSG_STRING", "IDS_NAME"), ui::LVCFMT_LEFT, 220);
  list_.SetRowHeight(23);
  list_.SetBkColor(kPlaylistBackground);
  list_.SetHeaderHeight(1.5f);
  list_.SetHeaderFontHW(16, 0);
  list_.SetHeaderTextColor(ui::kWhite);
  list_.SetHeaderBkColor(184, 185, 188, 8);

  title_.SetWindowText(GetAppServices().BuiltInText("播放列表", "Playlist", "Lista de reprodução"));
  title_.LoadBitmaps(art::res::kBitmapTitleBar, art::res::kBitmapTitleBar, art::res::kBitmapTitleBar,
                     art::res::kBitmapTitleBar);
  title_.SetColors(ui::kWhite, ui::kWhite, ui::kWhite);
  title_.SetEmbossDisabled(false);
  title_.SetShowText(true);
  Layout();
  return true;
}

const PlaylistItem* CFileListDlg::Item(int row) const {
  // A row outside the list, such as -1 for a double click that hit no row, gives null and the
  // handler does nothing.
  if (row < 0 || row >= GetItemCount()) return nullptr;
  return items_[static_cast<std::size_t>(row)].get();
}

void CFileListDlg::Clear() {
  // Rows go before records, because their item data points at the records. The window test lets
  // this run when the control does not exist.
  if (list_.IsWindow()) list_.DeleteAllItems();
  items_.clear();
}

ui::LRESULT CFileListDlg::OnSearchBegin(ui::WPARAM, ui::LPARAM) {
  Clear();
  return 0;
}

ui::LRESULT CFileListDlg::OnPlaylistAdd(ui::WPARAM, ui::LPARAM) {
  platform::msg::Message* message = CurrentMessage();
  if (message == nullptr) return 0;
  // Takes ownership out of the message, so an early return further down frees the record.
  std::unique_ptr<PlaylistItem> item = message->TakePayload<PlaylistItem>();
  if (!item || !list_.IsWindow()) return 0;  // not taken: freed with the message
  // Appending keeps the row number equal to the record's index: with 3 rows the new one is row 3
  // and its record becomes items_[3].
  const int row =
      list_.InsertItem(list_.GetItemCount(), std::string(platform::sys::FieldText(item->name, sizeof item->name)));
  if (row < 0) return 0;
  // The address stays valid after the move into items_, which transfers ownership but leaves the
  // record where it is.
  list_.SetItemData(row, reinterpret_cast<std::intptr_t>(item.get()));
  items_.push_back(std::move(item));
  return 0;
}

void CFileListDlg::OnDoubleClick(ui::NMHDR* header, ui::LRESULT* result) {
  *result = 0;
  const auto* info = reinterpret_cast<const ui::NMITEMACTIVATE*>(header);
  const PlaylistItem* item = Item(info->iItem);
  if (item == nullptr) return;
  page_.PlayFileInSelectedPane(std::string(platform::sys::FieldText(item->path, sizeof item->path)), item->startTime);
}

void CFileListDlg::OnSize(ui::UINT type, int cx, int cy) {
  CLiveChildDialog::OnSize(type, cx, cy);
  Layout();
}

void CFileListDlg::Layout() {
  if (!list_.IsWindow()) return;
  const ui::Rect r = GetClientRect();
  title_.MoveWindow(r.left, r.top, r.Width(), kTitleHeight);
  // A 210 by 600 client puts the list at (1, 28), 208 wide and 571 high: one pixel free at the
  // left, right and bottom, three under the title.
  list_.MoveWindow(r.left + 1, r.top + 28, r.Width() - 2, r.Height() - 29);
}

bool CFileListDlg::OnEraseBkgnd(ui::Dc& dc) {
  ErasePlaybackBackground(*this, dc);
  return true;
}

void CFileListDlg::OnClose() { Clear(); }

void CFileListDlg::OnDestroy() {
  Clear();
  CLiveChildDialog::OnDestroy();
}
