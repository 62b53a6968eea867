// Pictures for people, in Chinese and English, under the build's ui-shots:
// the device tree with each of its menus, the add-device dialog empty and
// with found cameras, the camera and channel property dialogs and the area
// dialog with both captions. Each picture is checked to show something.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "client/manage/devices/AddDeviceDlg.h"
#include "client/manage/devices/AreaAddDlg.h"
#include "platform/ui/Dc.h"
#include "tests/client/controls/ControlsTestSupport.h"
#include "tests/client/manage/devices/ManageTestSupport.h"

namespace manage_test {
namespace {

using namespace std::chrono_literals;

// More than a handful of colours: the picture shows controls and text.
void ExpectAPicture(const ui::Bitmap& picture, const std::string& path) {
  // A fatal check leaves only this function, not the test that called it; here it keeps the loops
  // below from reading pixels of a null bitmap.
  ASSERT_FALSE(picture.IsNull());
  std::set<ui::COLORREF> colours;
  // Every second pixel in both directions is enough to tell a drawn picture from a blank one: a
  // 200 by 100 picture costs 5000 reads instead of 20000. A picture filled with one colour leaves
  // a single entry in the set and fails the check below.
  for (int y = 0; y < picture.Height(); y += 2) {
    for (int x = 0; x < picture.Width(); x += 2) colours.insert(picture.GetPixel(x, y));
  }
  EXPECT_GT(colours.size(), 8u) << path;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// Checks the path that SaveShot returned rather than one put together here, so the existence check
// looks at the file the helper says it wrote.
std::string Save(const ui::Bitmap& picture, const std::string& name) {
  const std::string path = controls_test::SaveShot(picture, name);
  ExpectAPicture(picture, path);
  return path;
}

// Call it while the dialog is shown: both the rendering and the caption are taken from the live
// dialog, so the picture has whatever was typed or found up to that moment.
void SaveDialog(ui::Dialog& d, const std::string& name) {
  Save(controls_test::WithTitleBar(ui::testing::Render(d), d.GetWindowText()), name);
}

class Screenshots : public ManageTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ManageTest::SetUp();
    // The language is set before any test builds its tree or opens a dialog, because BuildTree and
    // the dialogs take their texts from it.
    app_->SetLanguage(GetParam());
  }
  // Keeps the two runs of each test from writing over each other's files, as in
  // add_device_empty_zh and add_device_empty_en.
  std::string Suffix() const { return GetParam() == kChinese ? "_zh" : "_en"; }
  // Root > camera Gate (one channel playing on the sub stream, one idle, one
  // recording) and area Yard > camera Yard cam.
  void BuildTree() {
    // Each insert returns the id that the rows below it need as their parent, so the order runs
    // from area to camera to channel, with 0 as the parent of the root.
    const int root = InsertArea(GetParam() == kChinese ? "设备列表" : "Device List", 0);
    const int yard = InsertArea(GetParam() == kChinese ? "后院" : "Yard", root);
    const int gate = InsertCamera(root, GetParam() == kChinese ? "北门" : "North gate", "192.168.1.64", 8000);
    InsertChannel(gate, 1, Msg("IDS_CHANNEL") + "01");
    InsertChannel(gate, 2, Msg("IDS_CHANNEL") + "02");
    InsertChannel(gate, 3, Msg("IDS_CHANNEL") + "03");
    const int yardCam = InsertCamera(yard, GetParam() == kChinese ? "仓库" : "Store room", "192.168.1.65", 8000);
    InsertChannel(yardCam, 1, Msg("IDS_CHANNEL") + "01");
    MakeTree();
    // No video is opened for these pictures. GetChildItem gives the camera's first child, and only
    // that item's images are set by hand.
    tree_.SetItemImage(tree_.GetChildItem(ItemNamed(GetParam() == kChinese ? "北门" : "North gate")), 5, 5);
  }
};

TEST_P(Screenshots, TheTreeWithEachOfItsMenus) {
  BuildTree();
  const std::string gate = GetParam() == kChinese ? "北门" : "North gate";
  ui::TreeItem channel = tree_.GetChildItem(ItemNamed(gate));
  tree_.NodeOf(channel)->SetPlayWndIndex(0);  // playing: both preview items offered
  struct Shot {
    ui::TreeItem item;
    const char* name;
  };
  const Shot shots[] = {
      {channel, "device_tree_channel_menu"},
      {ItemNamed(gate), "device_tree_camera_menu"},
      {tree_.GetRootAreaItem(), "device_tree_area_menu"},
  };
  for (const Shot& shot : shots) {
    // The callback runs while the menu is being tracked, the only time when the pane and its open
    // menu can be pictured together.
    RightClickWithMenu(shot.item, [&](ui::PopupMenu::Tracking& t) {
      t.Highlight(0);
      const ui::Bitmap tree = ui::testing::Render(pane_);
      const ui::Bitmap menu = t.Render();
      const ui::Rect paneRect = pane_.GetWindowRect();
      // The menu's origin and the pane's rectangle are both in screen coordinates, so the
      // difference is the menu's place on the pane's picture. With the pane's left edge at 100 and
      // the menu at 180, x is 80.
      const int x = t.Origin().x - paneRect.left;
      const int y = t.Origin().y - paneRect.top;
      // The menu may reach beyond the pane, so the sheet takes the larger extent. A tree 200 wide
      // with a menu 120 wide at x 150 gives max(200, 270) + 10 = 280.
      ui::Bitmap sheet = ui::Bitmap::Create(std::max(tree.Width(), x + menu.Width()) + 10,
                                            std::max(tree.Height(), y + menu.Height()) + 10, ui::RGB(58, 110, 165));
      {
        // The inner block ends the device context before the sheet is saved. The menu is drawn
        // second because it has to cover the tree.
        ui::MemoryDc dc(sheet);
        dc.DrawImage(tree, 0, 0);
        dc.DrawImage(menu, x, y);
      }
      Save(sheet, shot.name + Suffix());
    }, /*atEnd*/ true);
  }
}

TEST_P(Screenshots, TheAddDeviceDialogEmptyAndWithFoundCameras) {
  InsertArea("Root", 0);
  MakeTree();
  LoopbackCameras cameras;
  ASSERT_TRUE(cameras.Start({"127.0.0.31", "127.0.0.32", "127.0.0.33"}));
  // The search is pointed at the three loopback cameras, and its port is known only once they have
  // started. All of this must be set before the search button is clicked.
  app_->lanSearch.destinations = {"127.0.0.31", "127.0.0.32", "127.0.0.33"};
  app_->lanSearch.port = cameras.Port();
  app_->lanSearch.silenceMs = 400;
  // One of the three cameras is also entered as a device, yet the found list below is still
  // expected to have three rows.
  InsertCamera(1, "camB", "127.0.0.32", cameras.At(1).DevicePort());
  CAddDeviceDlg dialog(tree_);
  dialog.SetArea(NodeNamed("Root"));
  ui::testing::ModalScript dialogs;
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
    SaveDialog(d, "add_device_empty" + Suffix());
    ClickControl(d, IDC_ADDDEV_SEARCH);
    // The button being enabled again is taken as the end of the search; only then is the number of
    // rows final.
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return d.GetDlgItem(IDC_ADDDEV_SEARCH)->IsWindowEnabled(); }, 10s));
    ASSERT_EQ(dialog.FoundList().GetItemCount(), 3);
    // The header is clicked before the row is measured, so the rectangle belongs to whichever row
    // is on top afterwards.
    dialog.FoundList().ClickColumn(2);
    ui::Rect row;
    dialog.FoundList().GetItemRect(0, row, ui::LVIR_BOUNDS);
    ui::testing::ClickAt(dialog.FoundList(), ui::Point{row.left + 40, (row.top + row.bottom) / 2});
    // Lets messages still queued from the click be handled before the picture is taken.
    ui::testing::Pump();
    SaveDialog(d, "add_device_found" + Suffix());
  });
  dialog.DoModal();
}

TEST_P(Screenshots, ThePropertyAreaAndChannelDialogs) {
  BuildTree();
  const std::string gate = GetParam() == kChinese ? "北门" : "North gate";
  ui::testing::ModalScript dialogs;
  // The answer is queued before the command, because ChooseFromMenu does not return until the
  // modal dialog has ended. The same pairing is repeated for the three dialogs that follow.
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) { SaveDialog(d, "camera_property" + Suffix()); });
  ChooseFromMenu(ItemNamed(gate), ID_DEVTREE_DEVPROPERTY);
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) { SaveDialog(d, "channel_property" + Suffix()); });
  ChooseFromMenu(tree_.GetChildItem(ItemNamed(gate)), ID_DEVTREE_CHPROPERTY);
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) {
    TypeInto(d, IDC_AREA_NAME, GetParam() == kChinese ? "东门" : "East gate");
    SaveDialog(d, "area_add" + Suffix());
  });
  ChooseFromMenu(tree_.GetRootAreaItem(), ID_DEVTREE_ADDAREA);
  dialogs.Answer(ui::IDCANCEL, [&](ui::Dialog& d) { SaveDialog(d, "area_rename" + Suffix()); });
  ChooseFromMenu(tree_.GetRootAreaItem(), ID_DEVTREE_MODIFYAREA);
  // A command that opened no dialog would leave its answer unused and its picture unsaved; the
  // count of four catches that.
  EXPECT_EQ(dialogs.Runs().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values(kChinese, kEnglish));

}  // namespace
}  // namespace manage_test
