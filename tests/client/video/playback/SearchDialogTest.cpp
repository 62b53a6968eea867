// The record-file search dialog over the device tree of a real database: a
// channel finds its camera's files of every channel and no other camera's,
// the alarm kind only the alarm file, empty ranges nothing; ticked rows reach
// the playlist with their creation time; a second press stops the search
// with a message and an empty list that the stopped search's hits do not
// fill again; the cloud tree; a file over 4 GiB; nodes gone meanwhile; the
// whole way from the search to a playing pane; screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/controls/BaseTree.h"
#include "client/controls/hosts/CloudDeviceListView.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/DeviceRecordRows.h"
#include "client/devices/stores/DriveMap.h"
#include "client/devices/files/FileTimes.h"
#include "client/devices/model/NodeUid.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "client/devices/files/RecordTree.h"
#include "client/video/playback/RecFileSearchDlg.h"
#include "platform/sys/Clock.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/client/video/playback/PlaybackTestSupport.h"

namespace playback_test {
namespace {

namespace fs = std::filesystem;
using Columns = std::vector<std::string>;

// The cloud device list as its page shows it.
class CloudList : public CCloudDeviceListView {
 public:
  // Hands out a copy of the list, so a test sets items before the dialog asks for them; entries
  // changed afterwards do not reach a copy already taken.
  std::vector<Item> CloudDeviceItems() const override { return items; }
  std::vector<Item> items;
};

std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

// Builds the database rows first, loads tree and registry from them, and only then gives both to
// the page, so each test starts with a complete device tree. The default language 2052 is
// Simplified Chinese, and the tests compare Chinese captions and messages literally, so they
// depend on it.
class SearchTest : public PageTest {
 protected:
  explicit SearchTest(int languageId = 2052) : PageTest(languageId) {
    EXPECT_TRUE(OpenAppDatabase());
    const Recordings& r = TheRecordings();
    // Parent 0 marks the top area. The key each insert returns becomes the parent of the next
    // level, so the order of these lines cannot change.
    const int root = DbInsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, 0)", {"总部"});
    const int hall = DbInsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {"Hall", root});
    AddCamera(hall, r.four, 4);
    AddCamera(hall, r.one, 1);
    // A camera at the same address that recorded nothing.
    AddCamera(hall, {"quiet", "127.0.0.1", 9}, 1);
    // Comes after the inserts, since it reads the rows back; a camera added later would be in the
    // database but not in the tree or registry.
    LoadTree(root);
    SetRegistryGlobals(&registry_, &cloudDevices_);
    page_->SetDeviceSources(&tree_, &cloud_);
  }
  // The page belongs to the base class and outlives this fixture's members, so it has to let go of
  // the tree and the cloud list before they are destroyed. The same goes for the global pointers
  // to the registry and the cloud device map.
  ~SearchTest() override {
    page_->SetDeviceSources(nullptr, nullptr);
    SetRegistryGlobals(nullptr, nullptr);
    tree_.DestroyWindow();
    AppDatabase().Close();
  }

  // Adds one camera with channels numbered from 1. The tests find channels by the names made here:
  // camera cam4 with channel 2 gives "cam4-CH02". The zero is a fixed character, so the two-digit
  // form holds for up to nine channels.
  void AddCamera(int area, const RecordedCamera& camera, int channels) {
    const int devId = DbInsertAndGetKey(
        "INSERT INTO DevMng (AreaID, ServerName, DevIP, DevPort, HttpPort, nType, ChannelNum, LoginName, LoginPsw) "
        "VALUES (?, ?, ?, ?, '80', ?, ?, 'qelwo', '')",
        {area, camera.name, camera.ip, std::to_string(camera.port), NODE_TYPE_CAMERA, channels});
    for (int ch = 1; ch <= channels; ++ch) {
      DbInsertAndGetKey(
          "INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) VALUES (?, ?, ?, 0, 1, 0)",
          {devId, ch, camera.name + "-CH0" + std::to_string(ch)});
    }
  }

  // The device tree as the left pane loads it: areas, their cameras, their channels.
  void LoadTree(int rootArea) {
    // A failed ASSERT leaves only the function it stands in. Here that is LoadTree, and inside the
    // lambda only the current area's call, so the constructor carries on with whatever was loaded.
    ASSERT_EQ(tree_.CreateTree(4000, &main_), 1);
    // A std::function and not auto, because the lambda calls itself by name for the areas below.
    // For the rows of this fixture it makes 11 items: two areas, three cameras and 4 + 1 + 1
    // channels.
    std::function<void(int, ui::TreeItem)> area = [&](int areaId, ui::TreeItem parent) {
      DbRecordset row = DbOpenRecordset("SELECT * FROM AreaMng WHERE AreaID = ?", {areaId});
      auto node = std::make_unique<CDevArea>(AreaRecordFromRow(row));
      // The raw pointer is taken before the node moves into the registry, which owns it from then
      // on. The tree item stores this pointer, so it may be used only while the registry keeps the
      // node. Cameras and channels below follow the same pattern.
      CIDevice* areaNode = node.get();
      registry_.AddArea(std::move(node));
      const ui::TreeItem item = tree_.InsertItem(areaNode->GetName(), 0, 0, parent);
      tree_.SetItemData(item, reinterpret_cast<std::intptr_t>(areaNode));
      for (DbRecordset cams = DbOpenRecordset("SELECT * FROM DevMng WHERE AreaID = ? ORDER BY DevID", {areaId});
           !cams.IsEOF(); cams.MoveNext()) {
        const std::optional<TDeviceRecord> record = CameraRecordFromRow(cams, areaId);
        ASSERT_TRUE(record.has_value());
        auto camera = std::make_unique<CIPCamera>(*record);
        CIDevice* cameraNode = camera.get();
        registry_.AddDevice(std::move(camera));
        const ui::TreeItem cameraItem = tree_.InsertItem(cameraNode->GetName(), 2, 2, item);
        tree_.SetItemData(cameraItem, reinterpret_cast<std::intptr_t>(cameraNode));
        for (DbRecordset chs =
                 DbOpenRecordset("SELECT * FROM ChannelMng WHERE DevID = ? ORDER BY ChNo", {cameraNode->GetID()});
             !chs.IsEOF(); chs.MoveNext()) {
          auto channel = std::make_unique<CChannel>(ChannelRecordFromRow(chs, *cameraNode));
          // The parent is set while the channel is still held here, so the registry receives it
          // already linked to its camera.
          channel->SetParent(cameraNode);
          CIDevice* channelNode = channel.get();
          registry_.AddDevice(std::move(channel));
          const ui::TreeItem channelItem = tree_.InsertItem(channelNode->GetName(), 4, 4, cameraItem);
          tree_.SetItemData(channelItem, reinterpret_cast<std::intptr_t>(channelNode));
        }
      }
      // The areas below hang under this area's item, which is how Hall ends up beneath the top
      // area. The recursion ends at an area that no row names as its parent; a row naming itself
      // or one of its own descendants would never end.
      for (DbRecordset subs = DbOpenRecordset("SELECT AreaID FROM AreaMng WHERE ParentAreaID = ?", {areaId});
           !subs.IsEOF(); subs.MoveNext()) {
        area(DbGetInt(subs.Field("AreaID")), item);
      }
    };
    area(rootArea, ui::TVI_ROOT);
  }

  // Runs the dialog from the bar's search button; `act` works on it while it is shown.
  void RunSearchDialog(const std::function<void(CRecFileSearchDlg&)>& act) {
    ui::testing::ModalScript script;
    script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
      dialog.ShowWindow(ui::SW_SHOW);
      ui::testing::Pump();
      // The cast to a reference throws std::bad_cast if the button opened some other dialog, so
      // act never works on the wrong type.
      act(dynamic_cast<CRecFileSearchDlg&>(dialog));
    });
    Bar().OnSearch();
    EXPECT_EQ(script.Unexpected(), 0);
    // Stops here unless exactly one dialog ran, because the next line reads the first entry.
    ASSERT_EQ(script.Runs().size(), 1u);
    EXPECT_EQ(script.Runs()[0].templateId, IDD_DLG_RECSEARCH);
  }

  // Searches depth first, an item before its children and those before its next sibling, and
  // returns 0 if no text matches. The text must match whole, so "cam4" does not stop at
  // "cam4-CH01". The first match wins, so the names in a tree need to be unique.
  static ui::TreeItem FindItem(const ui::TreeView& tree, ui::TreeItem from, const std::string& text) {
    for (ui::TreeItem item = from; item != 0; item = tree.GetNextSiblingItem(item)) {
      if (tree.GetItemText(item) == text) return item;
      if (const ui::TreeItem found = FindItem(tree, tree.GetChildItem(item), text)) return found;
    }
    return 0;
  }
  // Clicks the middle of the item with the mouse instead of selecting it by call, so that the
  // dialog's own click handling picks the channel. A missing item fails the test but leaves only
  // this helper; the test goes on without the click.
  static void ClickItem(ui::TreeView& tree, const std::string& text) {
    const ui::TreeItem item = FindItem(tree, tree.GetRootItem(), text);
    ASSERT_NE(item, 0) << text;
    ui::Rect r;
    ASSERT_TRUE(tree.GetItemRect(item, r, true));
    ui::testing::ClickAt(tree, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ui::testing::Pump();
  }
  // Presses Search and waits for the search's end and its last hit.
  static void Search(CRecFileSearchDlg& dialog) {
    ui::testing::Click(dialog, IDC_RECSEARCH_SEARCH);
    // Returns at once when the press started no search, which lets the tests without a chosen
    // channel use this helper too.
    EXPECT_TRUE(ui::testing::WaitUntil([&] { return !dialog.IsSearching(); }, std::chrono::seconds(60)));
    // The end of the search does not mean its hits are in the list: they can still wait in the
    // message queue, so it is pumped once more before a test reads the rows.
    ui::testing::Pump(50);
  }
  // Gives the texts from the top row down, so comparing with a whole vector checks the number of
  // rows, their order and their texts in one step.
  static Columns Column(ui::ListView& list, int column) {
    Columns texts;
    for (int row = 0; row < list.GetItemCount(); ++row) texts.push_back(list.GetItemText(row, column));
    return texts;
  }
  // All three fields start as copies of day, so they carry the same date, and the seconds are set
  // to zero. Hours 0 and 23 with minute 59 give 00:00:00 to 23:59:00; without toMinute the range
  // ends on the full hour.
  static void SetTimes(CRecFileSearchDlg& dialog, const platform::sys::LocalTime& day, int fromHour, int toHour,
                       int toMinute = 0) {
    platform::sys::LocalTime from = day;
    from.hour = fromHour;
    from.minute = from.second = 0;
    platform::sys::LocalTime to = day;
    to.hour = toHour;
    to.minute = toMinute;
    to.second = 0;
    dialog.Item<ui::DateTimeCtrl>(IDC_RECSEARCH_DAY)->SetTime(day);
    dialog.Item<ui::DateTimeCtrl>(IDC_RECSEARCH_FROM)->SetTime(from);
    dialog.Item<ui::DateTimeCtrl>(IDC_RECSEARCH_TO)->SetTime(to);
  }
  static platform::sys::LocalTime CreatedAt(const std::string& path) {
    // The creation time is in seconds and ToLocalTime takes milliseconds. The result of
    // ReadFileTimes is used without a check, so the path must name an existing file.
    return platform::sys::ToLocalTime(ReadFileTimes(path)->creation * 1000);
  }

  // Members are destroyed in reverse order, so the tree goes before the registry whose nodes its
  // items point to. Keep the registry declared first.
  CDeviceMng registry_;
  CP2PDeviceMng cloudDevices_;
  TBaseTree tree_;
  CloudList cloud_;
};

TEST_F(SearchTest, AChannelFindsItsCamerasFilesOfEveryChannelAndNoOtherCameras) {
  const Recordings& r = TheRecordings();
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    EXPECT_EQ(dialog.GetWindowText(), "录像搜索");
    ui::ListView& list = dialog.ResultList();
    ASSERT_EQ(list.GetColumnCount(), 6);
    EXPECT_EQ(list.GetColumnHeading(kColumnPath), "路径");
    auto* kinds = dialog.Item<ui::ComboBox>(IDC_RECSEARCH_KIND);
    ASSERT_EQ(kinds->GetCount(), 2);
    EXPECT_EQ(kinds->GetCurSel(), 0);
    // The copy of the device tree, each item with its node's uid.
    const ui::TreeItem channel = FindItem(dialog.DeviceTree(), dialog.DeviceTree().GetRootItem(), "cam4-CH02");
    ASSERT_NE(channel, 0);
    // The camera's item is already open, so its channels are visible and can be clicked without
    // expanding anything.
    EXPECT_TRUE(dialog.DeviceTree().IsExpanded(dialog.DeviceTree().GetParentItem(channel)));
    // The dialog's own tree stores a uid in each item, where the fixture's tree stores a pointer,
    // so the node has to be looked up in the registry.
    EXPECT_EQ(registry_.FindDevice(static_cast<int>(dialog.DeviceTree().GetItemData(channel)))->GetName(), "cam4-CH02");

    ClickItem(dialog.DeviceTree(), "cam4-CH02");
    Search(dialog);
    Columns expected;
    for (const std::string& file : r.channels) expected.push_back(FileName(file));
    EXPECT_EQ(Column(list, kColumnName), expected) << "every channel of the camera";
    EXPECT_EQ(Column(list, kColumnPath), r.channels);
    // The parentheses make four copies of the text, one per file; the braces used in other checks
    // list the elements themselves.
    EXPECT_EQ(Column(list, kColumnKind), Columns(4, "普通录像"));
    for (int row = 0; row < list.GetItemCount(); ++row) {
      // Row n is compared with file n, which relies on the order that the path check above has
      // just compared.
      const FileTimes times = *ReadFileTimes(r.channels[static_cast<std::size_t>(row)]);
      const platform::sys::LocalTime c = platform::sys::ToLocalTime(times.creation * 1000);
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                    c.second);
      EXPECT_EQ(list.GetItemText(row, kColumnCreated), text);
      char size[32];
      // One MB is 1048576 bytes here, shown with one decimal: 1572864 bytes give "1.5 MB".
      std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(times.size) / 1048576.0);
      EXPECT_EQ(list.GetItemText(row, kColumnSize), size);
    }

    ClickItem(dialog.DeviceTree(), "cam1-CH01");
    Search(dialog);
    EXPECT_EQ(Column(list, kColumnPath), Columns{r.single}) << "the other camera's file only";
    ClickItem(dialog.DeviceTree(), "quiet-CH01");
    Search(dialog);
    EXPECT_EQ(list.GetItemCount(), 0) << "a camera at the same address with another port";
  });
}

TEST_F(SearchTest, TheAlarmKindFindsTheAlarmFileAndEmptyRangesNothing) {
  const Recordings& r = TheRecordings();
  const platform::sys::LocalTime created = CreatedAt(r.single);
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ui::ListView& list = dialog.ResultList();
    ClickItem(dialog.DeviceTree(), "cam1-CH01");
    dialog.Item<ui::ComboBox>(IDC_RECSEARCH_KIND)->UserSelect(1);
    Search(dialog);
    EXPECT_EQ(Column(list, kColumnPath), Columns{r.alarm});
    EXPECT_EQ(Column(list, kColumnKind), Columns{"报警录像"});

    // Back to normal recordings, since the ranges below are tried on r.single, which the alarm
    // kind does not list.
    dialog.Item<ui::ComboBox>(IDC_RECSEARCH_KIND)->UserSelect(0);
    struct Range {
      const char* what;
      int fromHour, toHour;
      int dayOffset;
    } const empty[] = {{"10:00 to 09:00", 10, 9, 0}, {"the day before", 0, 23, -1}};
    for (const Range& range : empty) {
      platform::sys::LocalTime day = created;
      // Any offset other than 0 means one day back. Taking 86400 seconds from the creation time
      // and converting again gets month ends right: 10:00 on 1 May becomes 30 April.
      if (range.dayOffset != 0) day = platform::sys::ToLocalTime((ReadFileTimes(r.single)->creation - 86400) * 1000);
      SetTimes(dialog, day, range.fromHour, range.toHour);
      Search(dialog);
      EXPECT_EQ(list.GetItemCount(), 0) << range.what;
    }
    // The hours before the recording, when there are any that day.
    if (created.hour > 0) {
      // Ends in the last minute before the hour of the recording: for a file created at 14:20 the
      // range is 00:00 to 13:59. In hour 0 the end hour would be -1, hence the condition.
      SetTimes(dialog, created, 0, created.hour - 1, 59);
      Search(dialog);
      EXPECT_EQ(list.GetItemCount(), 0) << "a range before the recordings";
    }
    // The whole day finds it again.
    SetTimes(dialog, created, 0, 23, 59);
    // The counterpart to the empty results: with the same channel and kind the file comes back, so
    // it was the range that kept it out.
    Search(dialog);
    EXPECT_EQ(Column(list, kColumnPath), Columns{r.single});
  });
}

TEST_F(SearchTest, WithoutAChannelOrWithItsNodeGoneTheSearchAsksForOne) {
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ui::testing::MessageBoxScript boxes;
    Search(dialog);  // nothing clicked
    ClickItem(dialog.DeviceTree(), "Hall");
    Search(dialog);
    // A camera is refused like an area, even though a search from one of its channels covers the
    // whole camera.
    ClickItem(dialog.DeviceTree(), "cam4");
    Search(dialog);
    // The channel clicked leaves the registry while the dialog runs.
    ClickItem(dialog.DeviceTree(), "cam4-CH03");
    CIDevice* channel = registry_.FindDevice(dialog.ClickedChannelUid());
    ASSERT_NE(channel, nullptr);
    // The dialog remembers the clicked channel by uid, so the next search can notice that the node
    // is gone. The local pointer is not used after this line.
    registry_.RemoveDevice(channel);
    Search(dialog);
    // In the cloud tree nothing is clicked.
    ui::testing::Click(dialog, IDC_RECSEARCH_SHOW_CLOUD);
    Search(dialog);
    // One box for each of the five searches above: nothing clicked, an area, a camera, a removed
    // channel, and the cloud tree without a click.
    ASSERT_EQ(boxes.Asked().size(), 5u);
    for (const ui::MessageBoxRequest& asked : boxes.Asked()) {
      EXPECT_EQ(asked.text, "请先选择一个通道或云设备");
      EXPECT_EQ(asked.caption, "提示");
    }
    EXPECT_EQ(dialog.ResultList().GetItemCount(), 0);
  });
}

TEST_F(SearchTest, TickedRowsReachThePlaylistWithTheirCreationTime) {
  const Recordings& r = TheRecordings();
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ClickItem(dialog.DeviceTree(), "cam4-CH01");
    Search(dialog);
    ui::ListView& list = dialog.ResultList();
    ASSERT_EQ(list.GetItemCount(), 4);
    // Select all ticks every row; a row unticked by hand clears it.
    ui::testing::Click(dialog, IDC_RECSEARCH_SELECT_ALL);
    for (int row = 0; row < 4; ++row) EXPECT_TRUE(list.GetCheck(row)) << row;
    list.ToggleCheckByUser(1);
    list.ToggleCheckByUser(3);
    ui::testing::Pump();
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_RECSEARCH_SELECT_ALL), 0);
    ui::testing::Click(dialog, IDC_RECSEARCH_ADD);
    EXPECT_TRUE(dialog.HasEnded());
    EXPECT_EQ(dialog.Result(), ui::IDOK);
  });
  // Handles what the closed dialog left in the message queue before the playlist is read.
  ui::testing::Pump();
  CFileListDlg& playlist = page_->Playlist();
  ASSERT_EQ(playlist.GetItemCount(), 2);
  for (int row = 0; row < 2; ++row) {
    // Rows 1 and 3 were unticked, so rows 0 and 2 remain: playlist row 0 is file 0 and playlist
    // row 1 is file 2.
    const std::string& file = r.channels[static_cast<std::size_t>(row * 2)];
    EXPECT_EQ(std::string(playlist.Item(row)->name), FileName(file));
    EXPECT_EQ(std::string(playlist.Item(row)->path), file);
    EXPECT_EQ(playlist.Item(row)->startTime, ReadFileTimes(file)->creation) << "the creation time, to the second";
  }

  // A new search empties the playlist; adding with nothing ticked adds nothing.
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ClickItem(dialog.DeviceTree(), "cam1-CH01");
    Search(dialog);
    ASSERT_EQ(dialog.ResultList().GetItemCount(), 1);
    ui::testing::Click(dialog, IDC_RECSEARCH_ADD);
    EXPECT_EQ(dialog.Result(), ui::IDOK);
  });
  ui::testing::Pump();
  EXPECT_EQ(playlist.GetItemCount(), 0);
}

TEST_F(SearchTest, ASecondPressStopsTheSearchAndHitsOfAnotherSearchDoNotFillTheList) {
  // A drive with many entries keeps a search busy for a while.
  const fs::path slow = env_.App().DriveFolder('E') / "VistrelPath" / "Record" / "Normal";
  fs::create_directories(slow);
  // The files are empty and their names do not look like recordings, so they cost the search time
  // without adding hits; the last check still expects four.
  for (int i = 0; i < 5000; ++i) platform::sys::testing_support::WriteBytes(slow / ("x" + std::to_string(i)), "");
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ClickItem(dialog.DeviceTree(), "cam4-CH01");
    {
      ui::testing::MessageBoxScript boxes;
      ui::testing::Click(dialog, IDC_RECSEARCH_SEARCH);
      // The search must still be running here. Had it ended already, the next press would start a
      // new search instead of stopping this one.
      ASSERT_TRUE(dialog.IsSearching());
      ui::testing::Click(dialog, IDC_RECSEARCH_SEARCH);
      EXPECT_FALSE(dialog.IsSearching()) << "the second press stops it";
      ASSERT_EQ(boxes.Asked().size(), 1u);
      EXPECT_EQ(boxes.Asked()[0].text, "正在进行的搜索已停止");
      // Gives late hits of the stopped search time to arrive, so that the empty list below means
      // they were dropped and not merely delayed.
      ui::testing::Pump(100);
      EXPECT_EQ(dialog.ResultList().GetItemCount(), 0) << "the list was emptied and stays so";
    }

    // A search ends while the window is busy, so its hits wait; the next
    // search empties the list, and only its own hits fill it.
    ui::testing::Click(dialog, IDC_RECSEARCH_SEARCH);
    const int first = dialog.ActiveRequestId();
    // Sleeps and does not pump, so window messages stay in the queue while the search runs to its
    // end. The limit is 6000 rounds of 10 ms, about 60 seconds.
    for (int i = 0; i < 6000 && dialog.IsSearching(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(dialog.IsSearching());
    Search(dialog);
    EXPECT_NE(dialog.ActiveRequestId(), first) << "each search has its own id";
    // Four and not eight: the hits still waiting from the first search would have doubled the
    // rows.
    EXPECT_EQ(dialog.ResultList().GetItemCount(), 4);
  });
}

TEST_F(SearchTest, TheCloudTreeFillsFromTheCloudListAndFindsADevicesRecordings) {
  const Recordings& r = TheRecordings();
  const int uid = NextCloudNodeUID();
  // Only the first uid goes into the cloud device map. The second is put in the list alone, which
  // makes a device that is still shown but can no longer be found.
  cloudDevices_.Add(std::make_shared<CP2PDevice>(P2PDeviceInfo::Of(uid, "ZX1234")));
  const int goneUid = NextCloudNodeUID();
  cloud_.items = {{uid, "门口"}, {goneUid, "仓库"}};
  const platform::sys::LocalTime now = platform::sys::ProcessClock().LocalNow();
  const std::string stored = CloudRecordFile(CloudRecordFolder('D', "门口", "ZX1234"), now, "ZX1234");
  // The stored path starts with a drive letter, and MapDrivePath turns it into the real path the
  // test can write to. The result is used unchecked, so drive D has to be mapped.
  const fs::path file = *MapDrivePath(stored);
  fs::create_directories(file.parent_path());
  fs::copy_file(r.single, file);
  // The copy gets its times from the system, not from the test's clock, so the test's clock is set
  // from the system clock plus 60000 ms, one minute.
  env_.Clock().SetWallMs(platform::sys::SystemClock().NowMs() + 60000);  // "now" after the copy
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ui::TreeView& tree = dialog.CloudTree();
    EXPECT_FALSE(tree.IsWindowVisible());
    ui::testing::Click(dialog, IDC_RECSEARCH_SHOW_CLOUD);
    EXPECT_TRUE(tree.IsWindowVisible());
    EXPECT_FALSE(dialog.DeviceTree().IsWindowVisible());
    // Both entries appear, the one missing from the device map included; that is noticed only when
    // it is searched.
    ASSERT_EQ(tree.GetCount(), 2);
    EXPECT_EQ(tree.GetItemText(tree.GetRootItem()), "门口");

    ClickItem(tree, "门口");
    Search(dialog);
    EXPECT_EQ(Column(dialog.ResultList(), kColumnPath), Columns{file.string()});

    ui::testing::MessageBoxScript boxes;
    ClickItem(tree, "仓库");  // not in the cloud device map (any more)
    Search(dialog);
    EXPECT_EQ(boxes.Asked().size(), 1u);
    EXPECT_EQ(dialog.ResultList().GetItemCount(), 0);
    ui::testing::Click(dialog, IDC_RECSEARCH_SHOW_LAN);
    EXPECT_TRUE(dialog.DeviceTree().IsWindowVisible());
  });
  // Removes the copy with the two folder levels above it. This runs even after a failed ASSERT in
  // the dialog part, since that leaves only the lambda.
  fs::remove_all(file.parent_path().parent_path());
}

TEST_F(SearchTest, AFileOverFourGigabytesShowsItsWholeSize) {
  const Recordings& r = TheRecordings();
  const fs::path big = fs::path(r.single).parent_path() / "127.0.0.1_1_CH01_23_59_59.avi";
  platform::sys::testing_support::WriteBytes(big, "RIFF");
  // 5 << 30 is 5368709120 bytes, which is 5120 MB. A size cut to 32 bits would leave 1073741824
  // bytes and show "1024.0 MB".
  fs::resize_file(big, 5ULL << 30);                                      // sparse: no space is used
  env_.Clock().SetWallMs(platform::sys::SystemClock().NowMs() + 60000);  // "now" after the file was made
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ClickItem(dialog.DeviceTree(), "cam1-CH01");
    Search(dialog);
    const Columns sizes = Column(dialog.ResultList(), kColumnSize);
    const Columns names = Column(dialog.ResultList(), kColumnName);
    ASSERT_EQ(names.size(), 2u);
    // Finds the big file's row by its name, so the test does not depend on which of the two hits
    // comes first.
    EXPECT_EQ(sizes[names[0] == big.filename().string() ? 0 : 1], "5120.0 MB");
  });
  fs::remove(big);
}

TEST_F(SearchTest, SearchAddAndADoubleClickPlayTheFileInThePane) {
  const Recordings& r = TheRecordings();
  // Selected before the search, because the double click in the playlist is expected to open the
  // file in this pane.
  Pane(2).Select();
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ClickItem(dialog.DeviceTree(), "cam1-CH01");
    Search(dialog);
    ASSERT_EQ(dialog.ResultList().GetItemCount(), 1);
    dialog.ResultList().ToggleCheckByUser(0);
    ui::testing::Pump();
    EXPECT_EQ(dialog.IsDlgButtonChecked(IDC_RECSEARCH_SELECT_ALL), 1) << "every row is ticked";
    ui::testing::Click(dialog, IDC_RECSEARCH_ADD);
  });
  ui::testing::Pump();
  CListCtrlCl& list = page_->Playlist().List();
  ASSERT_EQ(list.GetItemCount(), 1);
  ui::Rect row;
  ASSERT_TRUE(list.GetItemRect(0, row, ui::LVIR_BOUNDS));
  ui::testing::DoubleClickAt(list, {row.left + 30, (row.top + row.bottom) / 2});
  ui::testing::Pump();
  ASSERT_TRUE(Pane(2).HasFile());
  EXPECT_EQ(Pane(2).GetPath(), r.single);
  EXPECT_EQ(Pane(2).GetStartTime(), ReadFileTimes(r.single)->creation);
  env_.Play(1000);
  EXPECT_EQ(Pane(2).QueryPosition(), 1u);
}

// --- screenshots ----------------------------------------------------------------

class SearchShot : public SearchTest, public ::testing::WithParamInterface<settings_test::Language> {
 protected:
  // GetParam is static, so it can be called here although the base that provides it is constructed
  // after SearchTest.
  SearchShot() : SearchTest(GetParam().id) {}
};

TEST_P(SearchShot, TheDialogWithResults) {
  RunSearchDialog([&](CRecFileSearchDlg& dialog) {
    ClickItem(dialog.DeviceTree(), "cam4-CH02");
    Search(dialog);
    ASSERT_EQ(dialog.ResultList().GetItemCount(), 4);
    // Ticks one row of four so that the picture shows both states of the check box.
    dialog.ResultList().ToggleCheckByUser(1);
    ui::testing::Pump(50);
    controls_test::SaveShot(controls_test::WithTitleBar(ui::testing::Render(dialog), dialog.GetWindowText()),
                            std::string("record-search-") + GetParam().name);
    // The Chinese title is compared in the first test; every other language in the list is
    // expected to show the English one.
    if (GetParam().id != 2052) {
      EXPECT_EQ(dialog.GetWindowText(), "Record Search");
    }
  });
}

// Names each run after its language instead of its index. GoogleTest requires these names to be
// unique and to consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Languages, SearchShot, ::testing::ValuesIn(settings_test::kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace playback_test
