// The playlist: it owns the records WM_PLAYLIST_ADD brings until a new
// search starts or it closes (the sanitizer build's leak check at the end of
// the program finds a record that is not freed), plays a row on a double click with the row's
// 64-bit start time, ignores a double click beside the rows, and tints its
// even rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/devices/base/WindowMessages.h"
#include "client/video/playback/PlaybackMngDlg.h"
#include "platform/msg/MessagePayload.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/video/playback/PlaybackTestSupport.h"

namespace playback_test {
namespace {

namespace fs = std::filesystem;

void Add(CFileListDlg& playlist, const std::string& name, const std::string& path, std::int64_t start) {
  auto item = std::make_unique<PlaylistItem>();
  platform::sys::CopyToField(item->name, sizeof item->name, name);
  platform::sys::CopyToField(item->path, sizeof item->path, path);
  item->startTime = start;
  const auto address = reinterpret_cast<ui::WPARAM>(item.get());
  ASSERT_TRUE(playlist.PostMessage(WM_PLAYLIST_ADD, address, 0, platform::msg::MakePayload(std::move(item))));
}

ui::Point RowPoint(CListCtrlCl& list, int row) {
  ui::Rect r;
  EXPECT_TRUE(list.GetItemRect(row, r, ui::LVIR_BOUNDS));
  return {r.left + 30, (r.top + r.bottom) / 2};
}

TEST_F(PageTest, ThePlaylistOwnsItsRecordsUntilANewSearchOrItsClose) {
  CFileListDlg& playlist = page_->Playlist();
  EXPECT_EQ(playlist.Title().GetWindowText(), "播放列表");
  EXPECT_EQ(playlist.List().GetColumnHeading(0), "名称");
  for (int round = 0; round < 2; ++round) {
    Add(playlist, "a.avi", "/nowhere/a.avi", 1);
    Add(playlist, "b.avi", "/nowhere/b.avi", 2);
    Add(playlist, "c.avi", "/nowhere/c.avi", 3);
    ui::testing::Pump();
    ASSERT_EQ(playlist.GetItemCount(), 3);
    ASSERT_EQ(playlist.List().GetItemCount(), 3);
    EXPECT_EQ(playlist.List().GetItemText(1, 0), "b.avi");
    EXPECT_EQ(playlist.List().GetItemData(1), reinterpret_cast<std::intptr_t>(playlist.Item(1)));
    EXPECT_STREQ(playlist.Item(2)->path, "/nowhere/c.avi");
    // A new search (its id does not matter) empties the list; so does a close.
    if (round == 0) {
      playlist.PostMessage(WM_SEARCH_FILE_BEGIN, 42, 0);
      ui::testing::Pump();
    } else {
      playlist.SendMessage(ui::WM_CLOSE);
    }
    EXPECT_EQ(playlist.GetItemCount(), 0);
    EXPECT_EQ(playlist.List().GetItemCount(), 0);
  }
  // The end of a search changes nothing; a message without its record adds nothing.
  Add(playlist, "a.avi", "/nowhere/a.avi", 1);
  playlist.PostMessage(WM_SEARCH_FILE_END, 42, 0);
  playlist.PostMessage(WM_PLAYLIST_ADD, 0, 0);
  ui::testing::Pump();
  EXPECT_EQ(playlist.GetItemCount(), 1);
}

TEST_F(PageTest, ADoubleClickOnARowPlaysItInTheSelectedPaneWithItsStartTime) {
  CFileListDlg& playlist = page_->Playlist();
  // A start time past 2038 does not fit in 32 bits.
  const std::int64_t start = *platform::sys::FromLocalTime({2100, 1, 2, 3, 4, 5}) / 1000;
  Add(playlist, "single.avi", TheRecordings().single, start);
  Add(playlist, "ch1.avi", TheRecordings().channels[0], 7);
  ui::testing::Pump();
  Pane(3).Select();

  // Below the rows nothing plays.
  const ui::Rect client = playlist.List().GetClientRect();
  ui::testing::DoubleClickAt(playlist.List(), {40, client.bottom - 10});
  ui::testing::Pump();
  EXPECT_FALSE(Pane(3).HasFile());

  ui::testing::DoubleClickAt(playlist.List(), RowPoint(playlist.List(), 0));
  ui::testing::Pump();
  ASSERT_TRUE(Pane(3).HasFile());
  EXPECT_EQ(Pane(3).GetPath(), TheRecordings().single);
  EXPECT_EQ(Pane(3).GetStartTime(), start);
  EXPECT_EQ(Bar().GetState(), 2);
  env_.Play(1000);
  EXPECT_EQ(Pane(3).GetTimeText(), "2100-01-02 03:04:06");

  ui::testing::DoubleClickAt(playlist.List(), RowPoint(playlist.List(), 1));
  ui::testing::Pump();
  EXPECT_EQ(Pane(3).GetPath(), TheRecordings().channels[0]) << "the pane's file is replaced";
  EXPECT_EQ(Pane(3).GetStartTime(), 7);
}

TEST_F(PageTest, ThePlaylistTintsItsEvenRows) {
  CFileListDlg& playlist = page_->Playlist();
  for (const char* name : {"a", "b", "c"}) Add(playlist, name, "/nowhere", 0);
  ui::testing::Pump();
  const ui::Bitmap shot = ui::testing::Render(playlist.List());
  for (int row = 0; row < 3; ++row) {
    ui::Rect r;
    ASSERT_TRUE(playlist.List().GetItemRect(row, r, ui::LVIR_BOUNDS));
    const ui::COLORREF expected = row % 2 == 0 ? kPlaylistEvenRow : kPlaylistBackground;
    EXPECT_EQ(shot.GetPixel(150, (r.top + r.bottom) / 2), expected) << "row " << row;
  }
}

}  // namespace
}  // namespace playback_test
