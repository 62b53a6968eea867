// The report list and the tree: comparator sort, check boxes, the client
// area with the header, owner-drawn rows and header paint, many rows and rows
// from a source, tree hit flags, walks and label edits.
#include <gtest/gtest.h>

#include <memory>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Dc.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// Runs list and tree controls as children of small parent windows and checks both what the
// controls answer and what they tell the parent. A parent registers handlers by notification code
// and control id, and a handler stores what it got in a member the test reads afterwards; a
// control created with another id would leave those records empty. Input comes from direct calls
// or the ui::testing helpers, and painting is checked on a rendered bitmap. The parent is declared
// before its control, so it is still there when the control is destroyed.
struct Host : ui::Window {
  Host() {
    MapNotify(ui::LVN_ITEMCHANGED, 7, [this](ui::NMHDR* h, ui::LRESULT*) {
      auto* info = reinterpret_cast<ui::NMLISTVIEW*>(h);
      // Changes of text or data are left out, and the mask drops the selected and focused bits, so
      // a checked row compares equal to kStateChecked alone.
      if (info->uChanged & ui::LVIF_STATE) changes.push_back({info->iItem, info->uNewState & ui::LVIS_STATEIMAGEMASK});
    });
    MapNotify(ui::LVN_COLUMNCLICK, 7, [this](ui::NMHDR* h, ui::LRESULT*) {
      columns.push_back(reinterpret_cast<ui::NMLISTVIEW*>(h)->iSubItem);
    });
    MapNotify(ui::TVN_ENDLABELEDIT, 8, [this](ui::NMHDR* h, ui::LRESULT* result) {
      auto* info = reinterpret_cast<ui::NMTVDISPINFO*>(h);
      // A null text means the edit was cancelled; otherwise the text is copied here, while the
      // notification is being handled.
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
    // The comparator is handed these item data values, not row numbers or texts.
    list.SetItemData(i, static_cast<std::intptr_t>(keys[i]));
  }
  // A comparator that answers only 1 (A after B) or 0, as the IP column's does.
  list.SortItems([](std::intptr_t a, std::intptr_t b, std::intptr_t) { return a > b ? 1 : 0; }, 0);
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(list.GetItemText(i, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"9.0.0.5", "10.0.0.1", "192.168.1.2", "192.168.1.10"}));
  // A full three-way comparator, reversed: the largest address comes first.
  list.SortItems([](std::intptr_t a, std::intptr_t b, std::intptr_t) { return a < b ? 1 : (a > b ? -1 : 0); }, 0);
  EXPECT_EQ(list.GetItemText(0, 1), "192.168.1.10");

  // Notices from filling the list are dropped so that only the two check changes are counted.
  host.changes.clear();
  // A check set by code and one toggled as the user would both reach the parent, in the order they
  // were made.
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
  // 60 pixels in lies past the 40-pixel first column, so this hits the row through its second
  // cell.
  EXPECT_EQ(list.HitTest(ui::Point{row.left + 60, row.top + 2}), 1);
  // Four rows end well above y = 290, and empty space below them answers -1.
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
  // The 32 x 16 bitmap is cut into two 16 x 16 images, which the items below use as 0 and 1.
  images.Add(ui::Bitmap::Create(32, 16, ui::RGB(0, 128, 0)));
  tree.SetImageList(images);
  const ui::TreeItem root = tree.InsertItem("Device List", 0, 1);
  const ui::TreeItem camera = tree.InsertItem("Camera", 1, 1, root);
  // This child gives the camera an expand button, which the button hit below relies on.
  const ui::TreeItem channel = tree.InsertItem("Channel 01", 1, 1, camera);
  tree.SetItemData(channel, 4242);
  // Only the root is opened: the camera must be visible to have a rectangle, while its channel
  // stays hidden.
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
  // x = 2 falls in the root's indentation step, left of the camera's own button.
  tree.HitTest(ui::Point{2, label.top + label.Height() / 2}, &flags);
  EXPECT_EQ(flags, ui::TVHT_ONITEMINDENT);
  tree.HitTest(ui::Point{label.right + 20, label.top + label.Height() / 2}, &flags);
  EXPECT_EQ(flags, ui::TVHT_ONITEMRIGHT);
  // Below the last visible item there is no item, and the handle returned is 0.
  EXPECT_EQ(tree.HitTest(ui::Point{20, 280}, &flags), 0);
  EXPECT_EQ(flags, ui::TVHT_NOWHERE);

  // Walks and stable ids.
  EXPECT_EQ(tree.GetRootItem(), root);
  EXPECT_EQ(tree.GetChildItem(root), camera);
  EXPECT_EQ(tree.GetParentItem(channel), camera);
  EXPECT_EQ(tree.GetItemData(channel), 4242);
  const ui::TreeItem second = tree.InsertItem("Camera 2", 1, 1, root);
  EXPECT_EQ(tree.GetNextSiblingItem(camera), second);
  // Deleting the camera takes its channel along, and the root's first child becomes the next
  // camera.
  tree.DeleteItem(camera);
  EXPECT_FALSE(tree.ItemExists(channel));
  EXPECT_EQ(tree.GetChildItem(root), second);
  // Ids grow with each insertion, so a new one above `second` is neither the deleted camera's nor
  // the channel's.
  EXPECT_GT(tree.InsertItem("again", root), second);  // ids are never reused
}

TEST(TreeView, LabelEditReportsTheTextOrTheCancel) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 300, 300}, nullptr));
  ui::TreeView tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::TVS_EDITLABELS, {0, 0, 300, 300}, &host, 8));
  const ui::TreeItem map = tree.InsertItem("Map 1");
  ASSERT_TRUE(tree.EditLabel(map));
  // True cancels: the parent gets a null text.
  tree.EndEditLabelNow(true);
  EXPECT_EQ(host.edited, "(cancelled)");
  ASSERT_TRUE(tree.EditLabel(map));
  // False keeps the text. Although nothing was typed, the parent is given the label itself and not
  // a cancel.
  tree.EndEditLabelNow(false);
  EXPECT_EQ(host.edited, "Map 1");
  EXPECT_EQ(tree.GetItemText(map), "Map 1");
}

// A playlist: owner-drawn rows of 23 pixels, drawn by the parent in a colour per row.
struct RowHost : ui::Window {
  // The click's point is stored with its row, so a test can check that it comes in the list's
  // client coordinates.
  RowHost() {
    MapNotify(ui::NM_CLICK, 9, [this](ui::NMHDR* h, ui::LRESULT*) {
      auto* info = reinterpret_cast<ui::NMITEMACTIVATE*>(h);
      clicks.push_back({info->iItem, info->ptAction});
    });
  }
  // This height applies to every row; the rectangles expected in the test are multiples of 23.
  void OnMeasureItem(int, ui::MEASUREITEMSTRUCT* m) override { m->itemHeight = 23; }
  void OnDrawItem(int, ui::DRAWITEMSTRUCT* d) override {
    // The structure is copied for the test to inspect later. Its hDC belongs to the paint in
    // progress, so only the other fields are of use afterwards.
    drawn.push_back(*d);
    const ui::COLORREF fill = (d->itemState & ui::ODS_SELECTED) ? ui::RGB(0, 0, 200) : ui::RGB(0, 60 * (d->itemID + 1), 0);
    d->hDC->FillSolidRect(d->rcItem, fill);
  }
  // Must give the same colours as OnDrawItem. Unselected rows 0, 1 and 2 have green 60, 120 and
  // 180; from row 4 on the value would no longer fit a byte.
  static ui::COLORREF Fill(int row, bool selected) {
    return selected ? ui::RGB(0, 0, 200) : ui::RGB(0, 60 * (row + 1), 0);
  }
  std::vector<ui::DRAWITEMSTRUCT> drawn;
  std::vector<std::pair<int, ui::Point>> clicks;
};

// The pixel of a list's rendering at a point of its client area.
ui::COLORREF ClientPixel(ui::Window& list, const ui::Bitmap& shot, ui::Point client) {
  // The rendering starts at the window's corner, border included. The client point goes to the
  // screen and back to the window: with a border of 1, client (0,0) is read at (1,1).
  ui::Point screen = client;
  list.ClientToScreen(screen);
  const ui::Rect window = list.GetWindowRect();
  return shot.GetPixel(screen.x - window.left, screen.y - window.top);
}

TEST(ListView, TheClientAreaHoldsTheHeaderAndOwnerDrawnRowsGetClientRectangles) {
  RowHost host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_BORDER | ui::LVS_REPORT | ui::LVS_OWNERDRAWFIXED,
                          {10, 10, 310, 210}, &host, 9));
  list.InsertColumn(0, "名称", ui::LVCFMT_LEFT, 120);
  list.InsertColumn(1, "Size", ui::LVCFMT_RIGHT, 100);
  for (int i = 0; i < 3; ++i) {
    list.InsertItem(i, "file" + std::to_string(i));
    // Data of 500 plus the row lets the drawing check tie each draw call to its row.
    list.SetItemData(i, 500 + i);
  }
  // Selected before the rendering, so that the draw call for row 1 carries the selected state.
  list.SetItemState(1, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
  // Has the list ask the parent for the row height again, now that there are rows.
  list.RemeasureRows();

  // The whole control inside its border: the header on top, the rows below.
  const ui::Rect client = list.GetClientRect();
  const ui::Rect window = list.GetWindowRect();
  // Half the difference in width is the border only while no vertical scroll bar narrows the
  // client area; three rows leave enough room for that.
  const int border = (window.Width() - client.Width()) / 2;
  EXPECT_GE(border, 1);
  EXPECT_EQ(client.Height(), window.Height() - 2 * border);  // the header is inside, not above it
  const int header = list.GetHeaderHeight();
  ASSERT_GT(header, 0);
  ui::Rect row0, row2;
  ASSERT_TRUE(list.GetItemRect(0, row0, ui::LVIR_BOUNDS));
  ASSERT_TRUE(list.GetItemRect(2, row2, ui::LVIR_BOUNDS));
  // The row is as wide as its columns, 120 + 100 = 220, not as wide as the client area.
  EXPECT_EQ(row0, (ui::Rect{0, header, 220, header + 23}));  // across the columns
  EXPECT_EQ(row2.top, header + 46);
  ui::Rect cell;
  ASSERT_TRUE(list.GetSubItemRect(1, 1, ui::LVIR_LABEL, cell));
  // Second column from 120 to 220, second row from 23 to 46 below the header.
  EXPECT_EQ(cell, (ui::Rect{120, header + 23, 220, header + 46}));
  ui::UINT flags = 0;
  EXPECT_EQ(list.HitTest(ui::Point{50, header / 2}, &flags), -1);  // on the header
  EXPECT_EQ(flags, ui::LVHT_NOWHERE);
  // 30 pixels below the header is in row 1, as 30 / 23 = 1; 70 is past the end of the rows at 3 *
  // 23 = 69.
  EXPECT_EQ(list.HitTest(ui::Point{150, header + 30}), 1);
  EXPECT_EQ(list.HitTest(ui::Point{150, header + 70}), -1);  // below the last row

  // Each row drawn with its rectangle in client coordinates and its states.
  const ui::Bitmap shot = ui::testing::Render(list);
  // More than one paint may have happened, so at least three calls are asked for and each one
  // recorded is checked.
  ASSERT_GE(host.drawn.size(), 3u);
  for (const ui::DRAWITEMSTRUCT& d : host.drawn) {
    EXPECT_EQ(d.CtlType, ui::ODT_LISTVIEW);
    EXPECT_EQ(d.CtlID, 9u);
    EXPECT_EQ(d.itemAction, ui::ODA_DRAWENTIRE);
    EXPECT_EQ(d.itemData, static_cast<std::intptr_t>(500 + d.itemID));
    EXPECT_EQ(d.rcItem, (ui::Rect{0, header + 23 * static_cast<int>(d.itemID), 220,
                                  header + 23 * static_cast<int>(d.itemID) + 23}));
    EXPECT_EQ((d.itemState & ui::ODS_SELECTED) != 0, d.itemID == 1) << d.itemID;
  }
  // And what it drew shows there.
  for (int r = 0; r < 3; ++r) {
    // x = 200 lies in the second column, which shows that the parent's fill covers the row across
    // its columns; 11 is about the middle of the 23 pixels.
    EXPECT_EQ(ClientPixel(list, shot, ui::Point{200, header + 23 * r + 11}), RowHost::Fill(r, r == 1)) << r;
  }

  // A click carries its point in the same coordinates.
  ui::testing::ClickAt(list, ui::Point{40, header + 50});
  ASSERT_EQ(host.clicks.size(), 1u);
  EXPECT_EQ(host.clicks[0].first, 2);
  EXPECT_EQ(host.clicks[0].second, (ui::Point{40, header + 50}));
  ui::testing::ClickAt(list, ui::Point{40, header / 2});  // the header's click, not the list's
  EXPECT_EQ(host.clicks.size(), 1u);
}

TEST(ListView, HeaderPaintDrawsEachColumnAndTheRestOfTheHeader) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT, {0, 0, 300, 200}, &host, 7));
  list.InsertColumn(0, "A", ui::LVCFMT_LEFT, 80);
  list.InsertColumn(1, "B", ui::LVCFMT_LEFT, 100);
  list.SetHeaderHeight(30);
  std::vector<std::pair<int, ui::Rect>> painted;
  // The callback is given each column's rectangle, and then -1 with the part of the header right
  // of the last column.
  list.SetHeaderPaint([&](ui::Dc& dc, int column, const ui::Rect& rect) {
    painted.emplace_back(column, rect);
    dc.FillSolidRect(rect, column == -1 ? ui::RGB(9, 9, 9) : ui::RGB(100 + 50 * column, 0, 0));
  });
  const ui::Bitmap shot = ui::testing::Render(list);
  const int width = list.GetClientRect().Width();
  EXPECT_EQ(list.GetHeaderHeight(), 30);
  // Exactly three calls: one header paint, two columns and the remainder.
  ASSERT_EQ(painted.size(), 3u);
  EXPECT_EQ(painted[0], (std::pair<int, ui::Rect>{0, {0, 0, 80, 30}}));
  EXPECT_EQ(painted[1], (std::pair<int, ui::Rect>{1, {80, 0, 180, 30}}));
  // The remainder starts where the columns end, at 80 + 100 = 180, and runs to the edge of the
  // client area.
  EXPECT_EQ(painted[2], (std::pair<int, ui::Rect>{-1, {180, 0, width, 30}}));
  EXPECT_EQ(ClientPixel(list, shot, ui::Point{40, 15}), ui::RGB(100, 0, 0));
  EXPECT_EQ(ClientPixel(list, shot, ui::Point{120, 15}), ui::RGB(150, 0, 0));
  EXPECT_EQ(ClientPixel(list, shot, ui::Point{250, 15}), ui::RGB(9, 9, 9));
  ui::Rect first;
  list.InsertItem(0, "x");
  ASSERT_TRUE(list.GetItemRect(0, first, ui::LVIR_BOUNDS));
  EXPECT_EQ(first.top, 30);  // rows start below the header's new height
}

// A column's image stands left of its heading, in the style's own header.
TEST(ListView, HeaderImagesShowBesideTheirHeadingsAndTheDefaultHeightStays) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT, {0, 0, 300, 200}, &host, 7));
  list.InsertColumn(0, "No.", ui::LVCFMT_LEFT, 80);
  list.InsertColumn(1, "Name", ui::LVCFMT_LEFT, 100);
  ui::ImageList images;
  images.Create(16, 16, ui::ILC_COLOR24 | ui::ILC_MASK, 2, 1);
  // Image 0 is all key colour and so shows nothing. Image 1 is a red square of 12 x 12 with a
  // transparent edge of 2 pixels.
  ui::Bitmap strip = ui::Bitmap::Create(32, 16, ui::RGB(255, 0, 255));
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 14; ++x) strip.SetPixel(16 + x, y, ui::RGB(200, 0, 0));
  images.Add(strip, ui::RGB(255, 0, 255));
  list.SetHeaderImageList(images);
  // Renders anew on each call, so it counts what the header shows after the latest change.
  auto redInHeader = [&](int left, int right) {
    const ui::Bitmap shot = ui::testing::Render(list);
    int red = 0;
    for (int y = 0; y < list.GetHeaderHeight(); ++y)
      for (int x = left; x < right; ++x) red += ClientPixel(list, shot, ui::Point{x, y}) == ui::RGB(200, 0, 0);
    return red;
  };
  // An image list alone shows nothing; a column has to be given an image first.
  EXPECT_EQ(redInHeader(0, 180), 0);
  list.SetHeaderImage(0, 1);
  EXPECT_EQ(list.GetHeaderImage(0), 1);
  // All 144 red pixels within column 0 means the image is neither scaled nor cut off.
  EXPECT_EQ(redInHeader(0, 80), 12 * 12);
  EXPECT_EQ(redInHeader(80, 180), 0);
  // -1 takes the image off the column again.
  list.SetHeaderImage(0, -1);
  EXPECT_EQ(redInHeader(0, 180), 0);

  // The default height is a figure of its own: setting the header to twice as much must not change
  // it.
  const int natural = list.GetHeaderDefaultHeight();
  EXPECT_GT(natural, 0);
  list.SetHeaderHeight(natural * 2);
  EXPECT_EQ(list.GetHeaderHeight(), natural * 2);
  EXPECT_EQ(list.GetHeaderDefaultHeight(), natural);
}

// Rows appended are the list's at once, for readers and the view alike, in
// the order they were given, however they are mixed with inserts, sorts and
// column changes; selection follows its row through a sort.
TEST(ListView, ManyRowsKeepTheirPlacesTextsAndSelection) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT, {0, 0, 400, 300}, &host, 7));
  list.SetExtendedStyle(ui::LVS_EX_FULLROWSELECT);
  list.InsertColumn(0, "No.", ui::LVCFMT_LEFT, 60);
  list.InsertColumn(1, "Detail", ui::LVCFMT_LEFT, 200);
  constexpr int kRows = 5000;
  for (int i = 0; i < kRows; ++i) {
    ASSERT_EQ(list.InsertItem(i, std::to_string(i)), i);
    list.SetItemText(i, 1, "detail " + std::to_string(i));
    // The data equals the row's first number, which the reverse sort below relies on to find each
    // row again.
    list.SetItemData(i, i);
  }
  EXPECT_EQ(list.GetItemCount(), kRows);
  EXPECT_EQ(list.GetItemText(kRows - 1, 1), "detail 4999");
  // The first screen painted shows the rows given (text drawn in row 0).
  const ui::Bitmap shot = ui::testing::Render(list);
  ui::Rect first;
  ASSERT_TRUE(list.GetItemRect(0, first, ui::LVIR_BOUNDS));
  // Counts dark pixels within the 60-pixel first column only, as a sign that row 0's number was
  // really painted.
  int dark = 0;
  for (int y = first.top; y < first.bottom; ++y)
    for (int x = first.left; x < 60; ++x) dark += ui::GetRValue(ClientPixel(list, shot, ui::Point{x, y})) < 128;
  EXPECT_GT(dark, 0);

  // An insert before rows given just now, and more rows after it.
  ASSERT_EQ(list.InsertItem(2, "inserted"), 2);
  // -1 appends. With the row inserted before it the list now has 5002 rows and "last" is at 5001.
  list.InsertItem(-1, "last");
  EXPECT_EQ(list.GetItemCount(), kRows + 2);
  EXPECT_EQ((std::vector<std::string>{list.GetItemText(1, 0), list.GetItemText(2, 0), list.GetItemText(3, 0),
                                      list.GetItemText(kRows + 1, 0)}),
            (std::vector<std::string>{"1", "inserted", "2", "last"}));
  // The order matters: removing row 2 moves "last" from 5001 to 5000, which is the index the next
  // line deletes.
  EXPECT_TRUE(list.DeleteItem(2));
  EXPECT_TRUE(list.DeleteItem(kRows));

  // The row at the bottom is reached by scrolling, and found where it shows.
  ASSERT_TRUE(list.EnsureVisible(kRows - 1));
  ui::Rect bottom;
  ASSERT_TRUE(list.GetItemRect(kRows - 1, bottom, ui::LVIR_BOUNDS));
  EXPECT_GE(bottom.top, list.GetHeaderHeight());
  EXPECT_LE(bottom.bottom, list.GetClientRect().bottom);
  EXPECT_EQ(list.HitTest(ui::Point{30, (bottom.top + bottom.bottom) / 2}), kRows - 1);

  // A sort in reverse keeps the selected and current row with its texts.
  list.SetItemState(10, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
  list.SortItems([](std::intptr_t a, std::intptr_t b, std::intptr_t) { return a < b ? 1 : (a > b ? -1 : 0); }, 0);
  // In the reversed order the row with data d stands at 4999 - d, so row 10 goes to 4989.
  const int moved = kRows - 1 - 10;
  EXPECT_EQ(list.GetItemText(moved, 1), "detail 10");
  EXPECT_EQ(list.GetNextItem(-1, ui::LVNI_SELECTED), moved);
  // No further selected row after it: the old place 10 has not kept a selection of its own.
  EXPECT_EQ(list.GetNextItem(moved, ui::LVNI_SELECTED), -1);
  // The selection mark goes with the row as well.
  EXPECT_EQ(list.GetSelectionMark(), moved);
  EXPECT_EQ(list.GetItemData(0), kRows - 1);

  // Cells move with their columns.
  ASSERT_EQ(list.InsertColumn(1, "Time", ui::LVCFMT_RIGHT, 80), 1);
  EXPECT_EQ((std::vector<std::string>{list.GetItemText(0, 0), list.GetItemText(0, 1), list.GetItemText(0, 2)}),
            (std::vector<std::string>{"4999", "", "detail 4999"}));
  EXPECT_EQ(list.GetColumnHeading(1), "Time");
  // With the first column gone the rest move down by one, so "Detail" is at 1 and "Time" at 0.
  ASSERT_TRUE(list.DeleteColumn(0));
  EXPECT_EQ(list.GetItemText(0, 1), "detail 4999");
  EXPECT_EQ(list.GetColumnHeading(0), "Time");

  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.GetItemCount(), 0);
  // An empty list has no marked row, and a point below the header hits nothing.
  EXPECT_EQ(list.GetSelectionMark(), -1);
  EXPECT_EQ(list.HitTest(ui::Point{30, list.GetHeaderHeight() + 5}), -1);
}

// A list over a source holds no row: it asks for the cells it paints or is
// asked for, every row is there to scroll to, and the source goes with the
// rows.
TEST(ListView, AnItemSourceGivesTheCellsShownAndGoesWithTheRows) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT, {0, 0, 400, 300}, &host, 7));
  list.SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_GRIDLINES);
  list.InsertColumn(0, "No.", ui::LVCFMT_LEFT, 80);
  list.InsertColumn(1, "Detail", ui::LVCFMT_LEFT, 200);
  // This stored row is replaced by the source: the count below is 100000, not one more.
  list.InsertItem(0, "stored");
  constexpr int kRows = 100000;
  // The source captures this counter by shared pointer, so the counter lives as long as the list
  // keeps the source and `alive` shows when it lets go.
  auto asked = std::make_shared<int>(0);
  std::weak_ptr<int> alive = asked;
  ASSERT_TRUE(list.SetItemSource(kRows, [asked](int row, int column) {
    ++*asked;
    return "r" + std::to_string(row) + "c" + std::to_string(column);
  }));
  // Without giving up this reference the counter would outlive the source, and the check for its
  // release could not succeed.
  asked.reset();  // the list holds the source now
  EXPECT_EQ(list.GetItemCount(), kRows);
  EXPECT_EQ(list.GetItemText(0, 0), "r0c0");
  EXPECT_EQ(list.GetItemText(kRows - 1, 1), "r99999c1");
  // A row past the end gives an empty text.
  EXPECT_EQ(list.GetItemText(kRows, 1), "");
  ui::testing::Render(list);
  ASSERT_FALSE(alive.expired());
  // Of 200000 cells only those in a 300-pixel-high window, plus the few asked for above, have been
  // fetched.
  EXPECT_LT(*alive.lock(), 1000);  // a screen's cells, not the rows'

  ASSERT_TRUE(list.EnsureVisible(kRows - 1));
  ui::Rect bottom;
  ASSERT_TRUE(list.GetItemRect(kRows - 1, bottom, ui::LVIR_BOUNDS));
  EXPECT_LE(bottom.bottom, list.GetClientRect().bottom);
  EXPECT_EQ(list.HitTest(ui::Point{30, (bottom.top + bottom.bottom) / 2}), kRows - 1);
  // Selection is kept by the list itself, although the texts come from the source.
  list.SetItemState(kRows - 1, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
  EXPECT_EQ(list.GetItemState(kRows - 1, ui::LVIS_SELECTED), ui::LVIS_SELECTED);

  // Its rows are not the caller's to change.
  EXPECT_EQ(list.InsertItem(0, "x"), -1);
  EXPECT_FALSE(list.SetItemText(0, 1, "x"));
  EXPECT_FALSE(list.SetItemData(0, 5));
  EXPECT_EQ(list.GetItemData(0), 0);
  EXPECT_EQ(list.GetItemText(0, 1), "r0c1");

  // Deleting all rows also drops the source, after which the list takes stored rows again.
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_TRUE(alive.expired());
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(list.InsertItem(0, "stored again"), 0);
  EXPECT_EQ(list.GetItemText(0, 0), "stored again");
}

// A source whose count comes later (the first screen before the count):
// the rows grow and shrink behind the ones shown, which keep their place and
// their selection.
TEST(ListView, AnItemSourcesCountChangesWithoutMovingTheRowsShown) {
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT, {0, 0, 400, 300}, &host, 7));
  list.InsertColumn(0, "No.", ui::LVCFMT_LEFT, 80);
  EXPECT_FALSE(list.SetItemCountEx(10));  // no source
  // 64 rows stand for the first guess at the count, before the real one is known.
  ASSERT_TRUE(list.SetItemSource(64, [](int row, int) { return "r" + std::to_string(row); }));
  // Row 30 is chosen to survive the later cut to 35 rows.
  list.SetItemState(30, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
  // Scrolls down so that the top row is not 0; only then does an unchanged top row prove that the
  // view stayed put.
  ASSERT_TRUE(list.EnsureVisible(40));
  ui::testing::Render(list);
  // Two pixels below the header is inside the first row shown.
  const int topRow = list.HitTest(ui::Point{30, list.GetHeaderHeight() + 2});
  ASSERT_GT(topRow, 0);

  ASSERT_TRUE(list.SetItemCountEx(100000));
  ui::testing::Render(list);
  EXPECT_EQ(list.GetItemCount(), 100000);
  EXPECT_EQ(list.HitTest(ui::Point{30, list.GetHeaderHeight() + 2}), topRow);
  EXPECT_EQ(list.GetItemState(30, ui::LVIS_SELECTED), ui::LVIS_SELECTED);
  ASSERT_TRUE(list.EnsureVisible(99999));
  ui::Rect last;
  ASSERT_TRUE(list.GetItemRect(99999, last, ui::LVIR_BOUNDS));
  EXPECT_EQ(list.HitTest(ui::Point{30, (last.top + last.bottom) / 2}), 99999);
  EXPECT_EQ(list.GetItemText(99999, 0), "r99999");

  // Shrinks the list to fewer rows than the view had been scrolled to. Row 30 is still within the
  // 35 and keeps its selection, while 35 is now past the end.
  ASSERT_TRUE(list.SetItemCountEx(35));
  EXPECT_EQ(list.GetItemCount(), 35);
  EXPECT_EQ(list.GetItemText(35, 0), "");
  EXPECT_EQ(list.GetItemState(30, ui::LVIS_SELECTED), ui::LVIS_SELECTED);
}

// The owner hears of every item a deletion takes, children first, while the
// item still exists.
TEST(TreeView, DeletingItemsTellsTheOwnerOfEachOne) {
  struct Owner : ui::Window {
    Owner() {
      // itemOld carries the id and data of the item about to go, which is the parent's chance to
      // release what the data refers to.
      MapNotify(ui::TVN_DELETEITEM, 8, [this](ui::NMHDR* h, ui::LRESULT*) {
        auto* info = reinterpret_cast<ui::NMTREEVIEW*>(h);
        deleted.emplace_back(info->itemOld.hItem, info->itemOld.lParam);
        // Asks the tree from inside the notice, since afterwards the item would be gone in any
        // case.
        stillThere.push_back(tree->ItemExists(info->itemOld.hItem));
      });
    }
    ui::TreeView* tree = nullptr;
    std::vector<std::pair<ui::TreeItem, std::intptr_t>> deleted;
    std::vector<bool> stillThere;
  };
  Owner owner;
  ASSERT_TRUE(owner.Create("", ui::WS_POPUP, {0, 0, 200, 200}, nullptr));
  ui::TreeView tree;
  // Set before the tree is created, so the handler never finds a null pointer.
  owner.tree = &tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 200, 200}, &owner, 8));
  const ui::TreeItem area = tree.InsertItem("Area");
  const ui::TreeItem camera = tree.InsertItem("Camera", area);
  const ui::TreeItem channel = tree.InsertItem("Channel", camera);
  const ui::TreeItem other = tree.InsertItem("Other");
  tree.SetItemData(camera, 44);
  EXPECT_TRUE(tree.DeleteItem(camera));
  // The child comes first although its parent was the one deleted; it was given no data and
  // reports 0.
  EXPECT_EQ(owner.deleted, (std::vector<std::pair<ui::TreeItem, std::intptr_t>>{{channel, 0}, {camera, 44}}));
  EXPECT_EQ(owner.stillThere, (std::vector<bool>{true, true}));
  EXPECT_FALSE(tree.DeleteItem(camera));  // gone: no second notice
  EXPECT_EQ(owner.deleted.size(), 2u);
  owner.deleted.clear();
  tree.DeleteAllItems();
  // The area's children went with the camera, so only the two top-level items are left, reported
  // in their order.
  EXPECT_EQ(owner.deleted, (std::vector<std::pair<ui::TreeItem, std::intptr_t>>{{area, 0}, {other, 0}}));
  EXPECT_EQ(tree.GetCount(), 0);

  // A tree made again by the same object starts empty; the old ids name nothing.
  const ui::TreeItem before = tree.InsertItem("Before");
  ASSERT_TRUE(tree.DestroyWindow());
  EXPECT_FALSE(tree.ItemExists(before));
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 200, 200}, &owner, 8));
  EXPECT_EQ(tree.GetCount(), 0);
  EXPECT_FALSE(tree.ItemExists(before));
  EXPECT_GT(tree.InsertItem("After"), before);
}

// A map tree whose labels the operator renames in place.
struct EditHost : ui::Window {
  // A result other than 0 from the begin notice refuses the edit, while 1 from the end notice
  // accepts the new text.
  EditHost() {
    MapNotify(ui::TVN_BEGINLABELEDIT, 8, [this](ui::NMHDR* h, ui::LRESULT* result) {
      auto* info = reinterpret_cast<ui::NMTVDISPINFO*>(h);
      began.push_back(info->item.pszText ? *info->item.pszText : "(none)");
      *result = veto ? 1 : 0;
    });
    MapNotify(ui::TVN_ENDLABELEDIT, 8, [this](ui::NMHDR* h, ui::LRESULT* result) {
      auto* info = reinterpret_cast<ui::NMTVDISPINFO*>(h);
      ended.push_back(info->item.pszText ? *info->item.pszText : "(cancelled)");
      *result = 1;
    });
  }
  bool veto = false;
  std::vector<std::string> began;
  std::vector<std::string> ended;
};

TEST(TreeView, AClickOnTheSelectedLabelStartsTheEditAfterTheDoubleClickTime) {
  // Timers run on a fake clock that moves only with AdvanceMs, so no real waiting is done. The
  // clock, the timer host and its installation come before the windows and so outlive them.
  platform::sys::FakeClock clock;
  platform::sys::FakeTimerHost host(clock);
  platform::sys::ScopedTimerHost installed(host);
  EditHost parent;
  ASSERT_TRUE(parent.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 300, 300}, nullptr));
  ui::TreeView tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::TVS_EDITLABELS, {0, 0, 300, 300}, &parent, 8));
  tree.InsertItem("Map 1");
  const ui::TreeItem map = tree.InsertItem("Map 2");
  ui::Rect label;
  ASSERT_TRUE(tree.GetItemRect(map, label, true));
  const ui::Point onLabel{label.left + 3, (label.top + label.bottom) / 2};
  const ui::Point rightOfLabel{label.right + 30, onLabel.y};
  constexpr int kLater = 2000;  // past any double-click time

  ui::testing::ClickAt(tree, onLabel);  // selects: no edit
  host.AdvanceMs(kLater);
  EXPECT_EQ(tree.GetSelectedItem(), map);
  EXPECT_TRUE(parent.began.empty());
  // The item is selected already, so only the place of the click, 30 pixels right of the label,
  // keeps the edit from starting.
  ui::testing::ClickAt(tree, rightOfLabel);  // selected, but not on the label
  host.AdvanceMs(kLater);
  EXPECT_TRUE(parent.began.empty());
  // A double click begins like a single one on the selected label, so the edit must not come up
  // once the time has passed.
  ui::testing::DoubleClickAt(tree, onLabel);  // a double click is no edit
  host.AdvanceMs(kLater);
  EXPECT_TRUE(parent.began.empty());

  // The starting case: the item is selected, the click is on its label and no second click
  // follows.
  ui::testing::ClickAt(tree, onLabel);
  EXPECT_FALSE(tree.IsEditingLabel());  // not before the double-click time
  host.AdvanceMs(kLater);
  ASSERT_EQ(parent.began, std::vector<std::string>{"Map 2"});
  ASSERT_TRUE(tree.IsEditingLabel());
  ui::Edit* edit = tree.GetEditControl();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetWindowText(), "Map 2");
  edit->TypeText("Plan");  // replaces the selected text
  // Return ends the edit with its text; the parent accepts it and the label changes.
  ui::testing::Key(*edit, ui::VK_RETURN);
  EXPECT_FALSE(tree.IsEditingLabel());
  EXPECT_EQ(parent.ended, std::vector<std::string>{"Plan"});
  EXPECT_EQ(tree.GetItemText(map), "Plan");

  // The point was taken from "Map 2" but still lies on the shorter "Plan", being only 3 pixels in
  // from the left.
  ui::testing::ClickAt(tree, onLabel);
  host.AdvanceMs(kLater);
  ASSERT_TRUE(tree.IsEditingLabel());
  tree.GetEditControl()->TypeText("Other");
  ui::testing::Key(*tree.GetEditControl(), ui::VK_ESCAPE);  // no text: the label stays
  EXPECT_EQ(parent.ended.back(), "(cancelled)");
  EXPECT_EQ(tree.GetItemText(map), "Plan");

  // The parent is still asked, which makes the third begin notice after the two real edits, but no
  // editor opens.
  parent.veto = true;  // the parent refuses the edit
  ui::testing::ClickAt(tree, onLabel);
  host.AdvanceMs(kLater);
  EXPECT_EQ(parent.began.size(), 3u);
  EXPECT_FALSE(tree.IsEditingLabel());
  ui::testing::Pump();  // the ended editors go
}

// What a right click tells the parent, in order.
struct RightClickHost : ui::Window {
  RightClickHost() {
    // One handler serves both controls. idFrom tells them apart, and only the list's notice is
    // read as NMITEMACTIVATE, for its row.
    for (int id : {7, 8}) {
      MapNotify(ui::NM_RCLICK, id, [this](ui::NMHDR* h, ui::LRESULT* result) {
        log.push_back(h->idFrom == 7 ? "list rclick " + std::to_string(reinterpret_cast<ui::NMITEMACTIVATE*>(h)->iItem)
                                     : "tree rclick");
        *result = keepMenu ? 1 : 0;
      });
    }
  }
  // The context menu request reaches the parent with the control it came from, logged by its id,
  // or 0 when there is none.
  void OnContextMenu(ui::Window* window, ui::Point) override {
    log.push_back("menu from " + std::to_string(window ? window->GetDlgCtrlID() : 0));
  }
  // Makes the handler answer 1, which says that the click was dealt with and holds back the
  // context menu.
  bool keepMenu = false;
  std::vector<std::string> log;
};

TEST(ListAndTree, TheRightClickComesWithTheButtonUpBeforeTheContextMenu) {
  RightClickHost host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::ListView list;
  ASSERT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT, {0, 0, 200, 300}, &host, 7));
  list.InsertColumn(0, "A", ui::LVCFMT_LEFT, 150);
  list.InsertItem(0, "a");
  list.InsertItem(1, "b");
  ui::TreeView tree;
  ASSERT_TRUE(tree.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {200, 0, 400, 300}, &host, 8));
  const ui::TreeItem first = tree.InsertItem("first");
  const ui::TreeItem second = tree.InsertItem("second");
  // Selected beforehand so that a right click on the second item would show if it moved the
  // selection.
  tree.SelectItem(first);

  ui::Rect row;
  ASSERT_TRUE(list.GetItemRect(1, row, ui::LVIR_BOUNDS));
  ui::testing::Mouse(list, ui::WM_RBUTTONDOWN, ui::Point{10, row.top + 2});
  // The press alone tells the parent nothing; both notices wait for the release.
  EXPECT_TRUE(host.log.empty());
  ui::testing::Mouse(list, ui::WM_RBUTTONUP, ui::Point{10, row.top + 2});
  EXPECT_EQ(host.log, (std::vector<std::string>{"list rclick 1", "menu from 7"}));

  host.log.clear();
  ui::Rect label;
  ASSERT_TRUE(tree.GetItemRect(second, label, true));
  const ui::Point onSecond{label.left + 2, label.top + 2};
  ui::testing::Mouse(tree, ui::WM_RBUTTONDOWN, onSecond);
  ui::testing::Mouse(tree, ui::WM_RBUTTONUP, onSecond);
  EXPECT_EQ(host.log, (std::vector<std::string>{"tree rclick", "menu from 8"}));
  EXPECT_EQ(tree.GetSelectedItem(), first);  // a right press selects nothing

  host.log.clear();
  host.keepMenu = true;  // the handler showed its own menu
  ui::testing::Mouse(tree, ui::WM_RBUTTONDOWN, onSecond);
  ui::testing::Mouse(tree, ui::WM_RBUTTONUP, onSecond);
  // No "menu from 8" follows this time, so the parent's own menu is not succeeded by a second one.
  EXPECT_EQ(host.log, std::vector<std::string>{"tree rclick"});
}

}  // namespace
