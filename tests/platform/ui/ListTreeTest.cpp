// The report list and the tree: comparator sort, check boxes, tree hit
// flags, walks and label edits.
#include <gtest/gtest.h>

#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

struct Host : ui::Window {
  Host() {
    MapNotify(ui::LVN_ITEMCHANGED, 7, [this](ui::NMHDR* h, ui::LRESULT*) {
      auto* info = reinterpret_cast<ui::NMLISTVIEW*>(h);
      if (info->uChanged & ui::LVIF_STATE) changes.push_back({info->iItem, info->uNewState & ui::LVIS_STATEIMAGEMASK});
    });
    MapNotify(ui::LVN_COLUMNCLICK, 7, [this](ui::NMHDR* h, ui::LRESULT*) {
      columns.push_back(reinterpret_cast<ui::NMLISTVIEW*>(h)->iSubItem);
    });
    MapNotify(ui::TVN_ENDLABELEDIT, 8, [this](ui::NMHDR* h, ui::LRESULT* result) {
      auto* info = reinterpret_cast<ui::NMTVDISPINFO*>(h);
      edited = info->item.pszText ? *info->item.pszText : "(cancelled)";
      *result = 1;
    });
  }
  std::vector<std::pair<int, ui::UINT>> changes;
  std::vector<int> columns;
  std::string edited;
};

TEST(ListView, ComparatorSortAndCheckBoxes) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT, {0, 0, 400, 300}, &host, 7));
  list.SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES | ui::LVS_EX_GRIDLINES);
  ASSERT_EQ(list.InsertColumn(0, "No.", ui::LVCFMT_LEFT, 40), 0);
  ASSERT_EQ(list.InsertColumn(1, "IP", ui::LVCFMT_LEFT, 120), 1);
  const char* ips[] = {"10.0.0.1", "9.0.0.5", "192.168.1.10", "192.168.1.2"};
  const std::uint32_t keys[] = {0x0A000001, 0x09000005, 0xC0A8010A, 0xC0A80102};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(list.InsertItem(i, std::to_string(i + 1)), i);
    list.SetItemText(i, 1, ips[i]);
    list.SetItemData(i, static_cast<std::intptr_t>(keys[i]));
  }
  // A comparator that answers only 1 (A after B) or 0, as the IP column's does.
  list.SortItems([](std::intptr_t a, std::intptr_t b, std::intptr_t) { return a > b ? 1 : 0; }, 0);
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(list.GetItemText(i, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"9.0.0.5", "10.0.0.1", "192.168.1.2", "192.168.1.10"}));
  list.SortItems([](std::intptr_t a, std::intptr_t b, std::intptr_t) { return a < b ? 1 : (a > b ? -1 : 0); }, 0);
  EXPECT_EQ(list.GetItemText(0, 1), "192.168.1.10");

  host.changes.clear();
  list.SetCheck(2, true);
  list.ToggleCheckByUser(0);
  EXPECT_TRUE(list.GetCheck(2));
  EXPECT_TRUE(list.GetCheck(0));
  EXPECT_FALSE(list.GetCheck(1));
  ASSERT_EQ(host.changes.size(), 2u);
  EXPECT_EQ(host.changes[0], (std::pair<int, ui::UINT>{2, ui::kStateChecked}));
  EXPECT_EQ(host.changes[1], (std::pair<int, ui::UINT>{0, ui::kStateChecked}));
  list.ClickColumn(1);
  EXPECT_EQ(host.columns, std::vector<int>{1});
  list.SetHeaderSortMark(1, ui::HDF_SORTUP);
  EXPECT_EQ(list.GetHeaderSortMark(1), ui::HDF_SORTUP);
  ui::Rect row;
  ASSERT_TRUE(list.GetItemRect(1, row, ui::LVIR_BOUNDS));
  EXPECT_EQ(list.HitTest(ui::Point{row.left + 60, row.top + 2}), 1);
  EXPECT_EQ(list.HitTest(ui::Point{60, 290}), -1);
}

TEST(TreeView, HitFlagsForLabelButtonIndentAndRight) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 300, 300}, nullptr));
  ui::TreeView tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::TVS_HASBUTTONS | ui::TVS_HASLINES | ui::TVS_LINESATROOT,
                          {0, 0, 300, 300}, &host, 8));
  ui::ImageList images;
  images.Create(16, 16, ui::ILC_COLOR16 | ui::ILC_MASK, 16, 1);
  images.Add(ui::Bitmap::Create(32, 16, ui::RGB(0, 128, 0)));
  tree.SetImageList(images);
  const ui::TreeItem root = tree.InsertItem("Device List", 0, 1);
  const ui::TreeItem camera = tree.InsertItem("Camera", 1, 1, root);
  const ui::TreeItem channel = tree.InsertItem("Channel 01", 1, 1, camera);
  tree.SetItemData(channel, 4242);
  tree.Expand(root, ui::TVE_EXPAND);
  ui::Rect label;
  ASSERT_TRUE(tree.GetItemRect(camera, label, true));
  ui::UINT flags = 0;
  EXPECT_EQ(tree.HitTest(ui::Point{label.left + 2, label.top + label.Height() / 2}, &flags), camera);
  EXPECT_EQ(flags, ui::TVHT_ONITEMLABEL);
  const ui::Rect icon = tree.GetItemIconRect(camera);
  tree.HitTest(ui::Point{icon.left + 4, icon.top + 4}, &flags);
  EXPECT_EQ(flags, ui::TVHT_ONITEMICON);
  // The button sits in the indentation step just left of the item.
  tree.HitTest(ui::Point{icon.left - 12, label.top + label.Height() / 2}, &flags);
  EXPECT_EQ(flags, ui::TVHT_ONITEMBUTTON);
  tree.HitTest(ui::Point{2, label.top + label.Height() / 2}, &flags);
  EXPECT_EQ(flags, ui::TVHT_ONITEMINDENT);
  tree.HitTest(ui::Point{label.right + 20, label.top + label.Height() / 2}, &flags);
  EXPECT_EQ(flags, ui::TVHT_ONITEMRIGHT);
  EXPECT_EQ(tree.HitTest(ui::Point{20, 280}, &flags), 0);
  EXPECT_EQ(flags, ui::TVHT_NOWHERE);

  // Walks and stable ids.
  EXPECT_EQ(tree.GetRootItem(), root);
  EXPECT_EQ(tree.GetChildItem(root), camera);
  EXPECT_EQ(tree.GetParentItem(channel), camera);
  EXPECT_EQ(tree.GetItemData(channel), 4242);
  const ui::TreeItem second = tree.InsertItem("Camera 2", 1, 1, root);
  EXPECT_EQ(tree.GetNextSiblingItem(camera), second);
  tree.DeleteItem(camera);
  EXPECT_FALSE(tree.ItemExists(channel));
  EXPECT_EQ(tree.GetChildItem(root), second);
  EXPECT_GT(tree.InsertItem("again", root), second);  // ids are never reused
}

TEST(TreeView, LabelEditReportsTheTextOrTheCancel) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 300, 300}, nullptr));
  ui::TreeView tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::TVS_EDITLABELS, {0, 0, 300, 300}, &host, 8));
  const ui::TreeItem map = tree.InsertItem("Map 1");
  ASSERT_TRUE(tree.EditLabel(map));
  tree.EndEditLabelNow(true);
  EXPECT_EQ(host.edited, "(cancelled)");
  ASSERT_TRUE(tree.EditLabel(map));
  tree.EndEditLabelNow(false);
  EXPECT_EQ(host.edited, "Map 1");
  EXPECT_EQ(tree.GetItemText(map), "Map 1");
}

}  // namespace
