// The shared window pieces: list columns from texts, tree branches, the tree
// image list and the tiled painter.
#include <gtest/gtest.h>

#include "client/controls/WindowPieces.h"
#include "client/devices/app/AppGlobals.h"
#include "platform/ui/Resources.h"

namespace {

// Each entry is a heading and a width joined by a comma and closed by a semicolon. The result is 1
// for three entries as well as for one, so it reports success and is not a count.
TEST(WindowPieces, ListColumnsFromHeadingWidthTexts) {
  ui::Window host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP, {0, 0, 300, 200}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::LVS_REPORT, {0, 0, 300, 200}, &host, 1321));
  EXPECT_EQ(InsertListColumns(list, "序号,40;时间,150;用户,80;"), 1);
  ASSERT_EQ(list.GetColumnCount(), 3);
  EXPECT_EQ(list.GetColumnHeading(1), "时间");
  EXPECT_EQ(list.GetColumnWidth(1), 150);
  // A second call adds to the columns already there instead of replacing them, so 3 + 1 gives 4.
  EXPECT_EQ(InsertListColumns(list, "详细,200"), 1);  // a last entry may omit its ';'
  EXPECT_EQ(list.GetColumnCount(), 4);
}

// Three levels of parents lie under each other, so opening only the root or its direct children
// would fail. The channel is a leaf and has nothing to open.
TEST(WindowPieces, ExpandTreeBranchOpensEveryDescendant) {
  ui::Window host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP, {0, 0, 300, 200}, nullptr));
  ui::TreeView tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::TVS_HASBUTTONS, {0, 0, 300, 200}, &host, 252));
  const ui::TreeItem root = tree.InsertItem("root");
  const ui::TreeItem area = tree.InsertItem("area", root);
  const ui::TreeItem camera = tree.InsertItem("camera", area);
  tree.InsertItem("channel", camera);
  ExpandTreeBranch(tree, root);
  EXPECT_TRUE(tree.IsExpanded(root));
  EXPECT_TRUE(tree.IsExpanded(area));
  EXPECT_TRUE(tree.IsExpanded(camera));
  // Item 0 stands for no item; the call only has to return.
  ExpandTreeBranch(tree, 0);
}

TEST(WindowPieces, TreeImagesKeepTheirIndexesAndTilesRepeat) {
  // Fills the global g_TreeImageList, which the checks below read and which stays filled after the
  // test.
  BuildTreeImageList();
  // Fatal on a wrong count, because the loops below ask for the indexes 0 to 9.
  ASSERT_EQ(g_TreeImageList.GetImageCount(), 10);
  EXPECT_EQ(g_TreeImageList.GetImageSize(), (ui::Size{16, 16}));
  // Each index holds the picture the tree means by it (the skin's icons are
  // all different, so a swap shows).
  const char* const kFiles[] = {
      "DeviceTree\\area.png",          "DeviceTree\\area_open.png",      "DeviceTree\\camera.png",
      "DeviceTree\\camera_offline.png", "DeviceTree\\channel_idle.png",   "DeviceTree\\channel_play.png",
      "DeviceTree\\channel_record.png", "DeviceTree\\channel_lost.png",   "DeviceTree\\spare.png",
      "DeviceTree\\map.png",
  };
  for (int index = 0; index < 10; ++index) {
    const ui::Bitmap expected = ui::Bitmap::Load(ui::SkinPath(kFiles[index]).string());
    const ui::Bitmap shown = g_TreeImageList.GetImage(index);
    // Both sizes are settled before the pixel loops, which read a fixed 16 x 16.
    ASSERT_EQ(expected.GetSize(), (ui::Size{16, 16})) << kFiles[index];
    ASSERT_EQ(shown.GetSize(), (ui::Size{16, 16})) << index;
    int differing = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        // A pixel counts once if its colour or its alpha is wrong, so an icon that lost its
        // transparency fails too.
        differing += shown.GetPixel(x, y) != expected.GetPixel(x, y) || shown.GetAlpha(x, y) != expected.GetAlpha(x, y);
      }
    }
    EXPECT_EQ(differing, 0) << "image " << index << " is not " << kFiles[index];
  }
  // Compares each pair once by colour. If two icons were equal, swapping their indexes would pass
  // the loop above unnoticed.
  for (int a = 0; a < 10; ++a) {
    for (int b = a + 1; b < 10; ++b) {
      const ui::Bitmap first = g_TreeImageList.GetImage(a);
      const ui::Bitmap second = g_TreeImageList.GetImage(b);
      bool differ = false;
      for (int y = 0; y < 16 && !differ; ++y) {
        for (int x = 0; x < 16 && !differ; ++x) differ = first.GetPixel(x, y) != second.GetPixel(x, y);
      }
      EXPECT_TRUE(differ) << "images " << a << " and " << b << " look alike";
    }
  }
  // The single blue pixel marks where a copy of the tile begins. Copies of 10 x 5 on a canvas of
  // 35 x 20 start at x = 0, 10, 20 and 30, the last one cut to 5 pixels.
  ui::Bitmap tile = ui::Bitmap::Create(10, 5, ui::RGB(255, 0, 0));
  tile.SetPixel(0, 0, ui::RGB(0, 0, 255));
  ui::Bitmap canvas = ui::Bitmap::Create(35, 20, ui::RGB(255, 255, 255));
  ui::MemoryDc dc(canvas);
  DrawImageTiled(&dc, tile, false, ui::Rect{0, 0, 35, 20});
  EXPECT_EQ(canvas.GetPixel(0, 0), ui::RGB(0, 0, 255));
  EXPECT_EQ(canvas.GetPixel(20, 0), ui::RGB(0, 0, 255));  // the third copy starts at 20
  // A null DC must be tolerated: there is nothing to draw on, and the call just returns.
  DrawImageTiled(nullptr, tile, true, ui::Rect{0, 0, 35, 20});
}

TEST(WindowPieces, PublishedPointersAreSetByTheirSetters) {
  // Each pointer lands in its own slot, not in the other's.
  SetRegistryGlobals(reinterpret_cast<CDeviceMng*>(0x10), reinterpret_cast<CP2PDeviceMng*>(0x20));
  // The addresses are made up and only compared, never followed.
  EXPECT_EQ(g_pDeviceMng, reinterpret_cast<CDeviceMng*>(0x10));
  EXPECT_EQ(g_pP2PDeviceMng, reinterpret_cast<CP2PDeviceMng*>(0x20));
  // Clearing the globals is checked too, and it keeps the made-up addresses from reaching a later
  // test in the same process.
  SetRegistryGlobals(nullptr, nullptr);
  EXPECT_EQ(g_pDeviceMng, nullptr);
  EXPECT_EQ(g_pP2PDeviceMng, nullptr);
}

}  // namespace
