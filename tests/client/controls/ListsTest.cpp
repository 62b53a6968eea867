// CSortListCtrl: headings, the IPv4 and text sorts with their numbering, the
// three-way compare, check-all, kept copies and column widths from the
// profile. CListCtrlCl: the header's gradient and height, row height and
// alignment. Screenshots of both lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "client/controls/ListCtrlCl.h"
#include "client/controls/SortListCtrl.h"
#include "platform/ui/AppProfile.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/controls/ControlsTestSupport.h"

namespace {
namespace lists_test_cpp {

// Counts the notifications that reach the parent from the child with id 1186. The lists created
// with ids 7 and 1190 leave both counters at zero.
struct Host : ui::Window {
  Host() {
    MapNotify(ui::LVN_ITEMCHANGED, 1186, [this](ui::NMHDR*, ui::LRESULT*) { ++changes; });
    MapNotify(ui::LVN_COLUMNCLICK, 1186, [this](ui::NMHDR*, ui::LRESULT*) { ++columnClicks; });
  }
  int changes = 0;
  int columnClicks = 0;
};

// The add-device dialog's list of cameras found on the network.
struct FoundCameras {
  // The headings go in before LoadColumnInfo, because widths found in the profile replace the ones
  // given here: column 2 starts at 120 and becomes 43 when the profile test supplies a fitting
  // value.
  FoundCameras() {
    EXPECT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 520, 260}, nullptr));
    EXPECT_TRUE(
        list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT | ui::WS_BORDER, {5, 5, 515, 255}, &host, 1186));
    list.SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_CHECKBOXES | ui::LVS_EX_SUBITEMIMAGES |
                          ui::LVS_EX_GRIDLINES);
    EXPECT_EQ(list.SetHeadings("序号,50;设备名称,130;IP地址,120;端口,60;MAC地址,140"), 1);
    list.LoadColumnInfo(5);
    list.InitSortImages();
  }
  // The number cell is left empty, so the digits a test later finds in column 0 were written by
  // the list itself.
  void Add(const char* name, const char* ip, const char* port) { list.AddItem("", name, ip, port, "00:1A:2B"); }
  // Reads the cells shown by the control, not the copies behind GetRowTexts, so a test can check
  // the two against each other.
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> texts;
    for (int row = 0; row < list.GetItemCount(); ++row) texts.push_back(list.GetItemText(row, column));
    return texts;
  }
  // Members are destroyed in reverse order, so the list goes before the host that is its parent
  // window. Keep the host declared first.
  Host host;
  CSortListCtrl list;
};

TEST(SortListCtrl, HeadingsMakeOneColumnPerEntryUntilAnEntryHasNoComma) {
  FoundCameras cameras;
  EXPECT_EQ(cameras.list.GetColumnCount(), 5);
  EXPECT_EQ(cameras.list.GetColumnHeading(2), "IP地址");
  EXPECT_EQ(cameras.list.GetColumnWidth(1), 130);
  EXPECT_EQ(cameras.list.GetColumnWidth(4), 140);  // the last entry without ';'
  Host host;
  ASSERT_TRUE(host.Create("", ui::WS_POPUP, {0, 0, 300, 200}, nullptr));
  CSortListCtrl other;
  ASSERT_TRUE(other.Create("", ui::WS_CHILD | ui::LVS_REPORT, {0, 0, 300, 200}, &host, 7));
  // The second entry has no comma, so parsing ends after the first column. The call still returns
  // 1, so the return value does not tell how many columns were made.
  EXPECT_EQ(other.SetHeadings("名称,80;备注"), 1);
  EXPECT_EQ(other.GetColumnCount(), 1);
  EXPECT_EQ(other.GetColumnWidth(0), 80);
}

TEST(SortListCtrl, SortsIpv4AddressesPartByPartAndNumbersTheRows) {
  FoundCameras cameras;
  cameras.Add("Gate", "192.168.1.10", "80");
  cameras.Add("Hall", "192.168.1.2", "8080");
  cameras.Add("Yard", "10.0.0.1", "81");
  cameras.Add("Lift", "9.200.1.1", "80");
  cameras.Add("Dock", "192.168.1.2", "554");
  cameras.list.ClickColumn(2);
  EXPECT_EQ(cameras.Column(2),
            (std::vector<std::string>{"9.200.1.1", "10.0.0.1", "192.168.1.2", "192.168.1.2", "192.168.1.10"}));
  EXPECT_EQ(cameras.Column(0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ((*cameras.list.GetRowTexts(4))[0], "5");  // the kept copy is numbered too
  EXPECT_EQ((*cameras.list.GetRowTexts(4))[2], "192.168.1.10");
  EXPECT_EQ(cameras.list.GetHeaderSortMark(2), ui::HDF_SORTUP);
  EXPECT_EQ(cameras.list.GetHeaderSortMark(1), 0);
  EXPECT_EQ(cameras.host.columnClicks, 0);  // the list takes its heading clicks

  cameras.list.ClickColumn(2);  // the same column again: descending
  EXPECT_EQ(cameras.Column(2),
            (std::vector<std::string>{"192.168.1.10", "192.168.1.2", "192.168.1.2", "10.0.0.1", "9.200.1.1"}));
  EXPECT_EQ(cameras.list.GetHeaderSortMark(2), ui::HDF_SORTDOWN);
  // The numbers belong to the positions, not to the cameras: after the rows reverse, column 0
  // still reads 1 to 5 from the top.
  EXPECT_EQ(cameras.Column(0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  // Ports compare character by character, so "8080" falls between "80" and "81", and "554" comes
  // before them all.
  cameras.list.ClickColumn(3);  // a text column: ascending, then descending
  EXPECT_EQ(cameras.Column(3), (std::vector<std::string>{"554", "80", "80", "8080", "81"}));
  EXPECT_EQ(cameras.list.GetHeaderSortMark(2), 0);
  cameras.list.ClickColumn(3);
  EXPECT_EQ(cameras.Column(3), (std::vector<std::string>{"81", "8080", "80", "80", "554"}));
  // The last sort was descending, but a click on a different column starts again with ascending.
  cameras.list.ClickColumn(1);
  EXPECT_EQ(cameras.Column(1), (std::vector<std::string>{"Dock", "Gate", "Hall", "Lift", "Yard"}));
  EXPECT_TRUE(cameras.list.SortAscending());

  // Column 0 is never sorted.
  cameras.list.SetCheck(0, false);
  const std::vector<std::string> before = cameras.Column(1);
  // SortColumn is called directly because a click on heading 0 would toggle the checks instead of
  // asking for a sort.
  cameras.list.SortColumn(0);
  EXPECT_EQ(cameras.Column(1), before);
}

// The compare answers less, equal and greater, so any sort orders by it.
TEST(SortListCtrl, TheCompareRuleIsThreeWay) {
  using Row = CSortListCtrl::RowTexts;
  // Rows a and c differ only in their number, so they tie on columns 1 and 2 and give the cases
  // that must answer 0.
  const Row a{"1", "Gate", "192.168.1.2"};
  const Row b{"2", "Hall", "192.168.1.10"};
  const Row c{"3", "Gate", "192.168.1.2"};
  const Row nine{"4", "x", "9.255.255.255"};
  const Row ten{"5", "x", "10.0.0.0"};
  struct Case {
    const Row* left;
    const Row* right;
    int column;
    bool ascending;
    int sign;
  };
  const Case cases[] = {
      {&a, &b, 2, true, -1},  {&b, &a, 2, true, 1},       {&a, &c, 2, true, 0},  {&a, &b, 2, false, 1},
      {&b, &a, 2, false, -1}, {&nine, &ten, 2, true, -1}, {&a, &b, 1, true, -1}, {&b, &a, 1, true, 1},
      {&a, &c, 1, true, 0},   {&a, &b, 1, false, 1},      {&a, &b, 7, true, 0},  // beyond the row: both empty
  };
  for (const Case& k : cases) {
    const int result = CSortListCtrl::CompareRows(*k.left, *k.right, k.column, k.ascending);
    // Reduces the result to its sign, since the size of the answer is not part of the rule: 5
    // gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
    EXPECT_EQ((result > 0) - (result < 0), k.sign) << (*k.left)[0] << " vs " << (*k.right)[0] << " column " << k.column;
  }
}

TEST(SortListCtrl, TheFirstHeadingChecksEveryRowAndFollowsTheRows) {
  FoundCameras cameras;
  // The addresses go in out of order, so a sort by address on the heading click would change the
  // order kept below.
  for (const char* ip : {"10.0.0.3", "10.0.0.1", "10.0.0.2"}) cameras.Add("Cam", ip, "80");
  EXPECT_EQ(cameras.list.GetHeaderImage(0), CSortListCtrl::kImageNotAllChecked);
  const std::vector<std::string> order = cameras.Column(2);
  cameras.list.ClickColumn(0);
  EXPECT_EQ(cameras.list.GetHeaderImage(0), CSortListCtrl::kImageAllChecked);
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(cameras.list.GetCheck(row));
  EXPECT_EQ(cameras.Column(2), order);  // not sorted
  // Only a count above zero is asked for; how many notifications a heading click sends is left
  // open.
  EXPECT_GT(cameras.host.changes, 0);   // the dialog hears of the checks

  cameras.list.ToggleCheckByUser(1);  // one row unchecked by the operator
  EXPECT_EQ(cameras.list.GetHeaderImage(0), CSortListCtrl::kImageNotAllChecked);
  // With one row unchecked the click checks every row rather than inverting each. Only a click
  // made while all are checked clears them, as the next click does.
  cameras.list.ClickColumn(0);
  EXPECT_EQ(cameras.list.GetHeaderImage(0), CSortListCtrl::kImageAllChecked);
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(cameras.list.GetCheck(row));
  cameras.list.ClickColumn(0);
  EXPECT_EQ(cameras.list.GetHeaderImage(0), CSortListCtrl::kImageNotAllChecked);
  for (int row = 0; row < 3; ++row) EXPECT_FALSE(cameras.list.GetCheck(row));
  // Checking the last one by hand makes every row checked.
  cameras.list.SetCheck(0, true);
  // Two of three rows are checked here, so the heading must still show the not-all image until the
  // third is toggled.
  cameras.list.SetCheck(1, true);
  EXPECT_EQ(cameras.list.GetHeaderImage(0), CSortListCtrl::kImageNotAllChecked);
  cameras.list.ToggleCheckByUser(2);
  EXPECT_EQ(cameras.list.GetHeaderImage(0), CSortListCtrl::kImageAllChecked);
}

TEST(SortListCtrl, KeptCopiesFollowTheCellsAndRowsGoWithTheirTexts) {
  FoundCameras cameras;
  // Six texts for five columns: the surplus one is dropped, and the kept copy holds exactly one
  // text per column.
  const int row = cameras.list.AddItem("1", "Gate", "192.168.1.9", "80", "mac", "ignored");
  ASSERT_EQ(row, 0);
  ASSERT_NE(cameras.list.GetRowTexts(0), nullptr);
  EXPECT_EQ(cameras.list.GetRowTexts(0)->size(), 5u);
  EXPECT_EQ(cameras.list.SetItemText(0, 1, "Front gate"), 1);
  EXPECT_EQ((*cameras.list.GetRowTexts(0))[1], "Front gate");
  // Row 3 does not exist, so the write reports 0 and the lookup gives null. Callers must test the
  // pointer before they dereference it.
  EXPECT_EQ(cameras.list.SetItemText(3, 1, "No row"), 0);
  EXPECT_EQ(cameras.list.GetRowTexts(3), nullptr);
  cameras.list.AddItem("2", "Yard");  // texts it lacks stay empty
  EXPECT_EQ((*cameras.list.GetRowTexts(1))[4], "");
  // Deleting row 0 moves "Yard" from row 1 to row 0, and its kept copy has to move with it or
  // later lookups would return another row's texts.
  EXPECT_TRUE(cameras.list.DeleteItem(0));
  EXPECT_EQ((*cameras.list.GetRowTexts(0))[1], "Yard");
  EXPECT_TRUE(cameras.list.DeleteAllItems());
  EXPECT_EQ(cameras.list.GetItemCount(), 0);
}

// The profile value: a 32-bit count, then one 32-bit width per column.
std::vector<std::uint8_t> Widths(std::uint32_t count, std::vector<std::uint32_t> widths) {
  std::vector<std::uint8_t> bytes;
  auto put = [&](std::uint32_t v) {
    // Lowest byte first: 43 is stored as 2B 00 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(count);
  for (std::uint32_t w : widths) put(w);
  return bytes;
}

TEST(SortListCtrl, ColumnWidthsFromTheProfileAreTakenOnlyWhenTheyFitTheColumns) {
  std::map<std::string, std::vector<std::uint8_t>> store;
  // The reader is shared by the whole process and holds a reference to the local store, so it must
  // be removed before this test returns.
  ui::SetProfileReader(
      [&](std::string_view section, std::string_view entry) -> std::optional<std::vector<std::uint8_t>> {
        if (section != "ListCtrls") return std::nullopt;
        auto it = store.find(std::string(entry));
        if (it == store.end()) return std::nullopt;
        return it->second;
      });
  struct Case {
    const char* what;
    std::vector<std::uint8_t> value;
    bool taken;
  };
  // A fitting value for five columns is 4 + 5 * 4 = 24 bytes long. This one ends up with 23 and
  // the next one with 25, so both fail on length alone although their count is right.
  std::vector<std::uint8_t> cut = Widths(5, {41, 42, 43, 44, 45});
  cut.pop_back();
  std::vector<std::uint8_t> longer = Widths(5, {41, 42, 43, 44, 45});
  longer.push_back(0);
  // The huge count also guards the size arithmetic: 4 + 4 * 0xFFFFFFFF wraps to 0 in 32 bits,
  // which would seem to fit into the four bytes present.
  const Case cases[] = {
      {"five widths", Widths(5, {41, 42, 43, 44, 45}), true},
      {"another count", Widths(4, {41, 42, 43, 44}), false},
      {"a count beyond the bytes", Widths(5, {41, 42, 43}), false},
      {"a cut width", cut, false},
      {"bytes after the widths", longer, false},
      {"no count", {1, 2}, false},
      {"a huge count", Widths(0xFFFFFFFF, {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry is named after the list's control id. It must be stored before FoundCameras is
    // built, because the constructor is what reads the profile.
    store["1186"] = c.value;
    FoundCameras cameras;
    EXPECT_EQ(cameras.list.GetColumnCountKept(), 5);
    // A value is taken whole or not at all. The short and the cut values still contain a complete
    // 43 for column 2, so finding 120 there shows that no leading widths were applied.
    EXPECT_EQ(cameras.list.GetColumnWidth(2), c.taken ? 43 : 120);
  }
  store.clear();
  FoundCameras nothing;
  EXPECT_EQ(nothing.list.GetColumnWidth(2), 120);
  // Without this, a list built in a later test would call a reader whose store no longer exists.
  ui::SetProfileReader(nullptr);
}

// The playback page's play list.
struct PlayList {
  // Without the border the list's contents start at the host's top left corner, so the pixel tests
  // can use header and cell coordinates directly in a shot of the host.
  explicit PlayList(bool border = true) {
    EXPECT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 260, 200}, nullptr));
    EXPECT_TRUE(list.Create("", ui::WS_CHILD | ui::WS_VISIBLE | ui::LVS_REPORT | (border ? ui::WS_BORDER : 0),
                            {0, 0, 240, 200}, &host, 1190));
    list.SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_SUBITEMIMAGES | ui::LVS_EX_GRIDLINES);
    // Inserting through CListCtrlCl gives the column an alignment code as well; the alignment test
    // goes through the base class to get a column without one.
    list.InsertColumn(0, "名称", ui::LVCFMT_LEFT, 220);
    list.SetRowHeight(23);
    list.SetBkColor(ui::RGB(184, 185, 188));
    list.SetHeaderHeight(1.5f);
    list.SetHeaderFontHW(16, 0);
    list.SetHeaderTextColor(ui::RGB(255, 255, 255));
    // The first three values are the colour of the top row, and the last is how much each channel
    // drops per row below it.
    list.SetHeaderBkColor(184, 185, 188, 8);
  }
  Host host;
  CListCtrlCl list;
};

TEST(ListCtrlCl, TheHeaderGradientDropsByItsStepAndStopsAtZero) {
  CHeaderCtrlCl header;  // from (171, 199, 235), step 8
  header.headings = {"名称"};
  header.alignments = "0";
  // The gradient has no row of colour (1, 1, 1), so a pixel still showing it was not painted by
  // the header.
  ui::Bitmap picture = ui::Bitmap::Create(100, 40, ui::RGB(1, 1, 1));
  {
    ui::MemoryDc dc(picture);
    header.Paint(dc, 0, ui::Rect{0, 0, 100, 40});
  }
  EXPECT_EQ(picture.GetPixel(90, 0), ui::RGB(171, 199, 235));
  EXPECT_EQ(picture.GetPixel(90, 1), ui::RGB(163, 191, 227));
  // Row 29 has dropped by 29 * 8 = 232: red and green have already stopped at 0, and blue is 235 -
  // 232 = 3. One row further the drop is 240, and blue must stop at 0 instead of wrapping round to
  // 251.
  EXPECT_EQ(picture.GetPixel(90, 29), ui::RGB(0, 0, 3));  // the 30th row
  EXPECT_EQ(picture.GetPixel(90, 30), ui::RGB(0, 0, 0));
  EXPECT_EQ(picture.GetPixel(0, 5), ui::RGB(1, 1, 1));  // from the item's left edge + 1

  // On the list: the header is its default height times the factor, painted so.
  PlayList play(false);
  // The cast cuts off the fraction: a default height of 17 would give 25.5 and so 25.
  EXPECT_EQ(play.list.GetHeaderHeight(), static_cast<int>(1.5f * play.list.GetHeaderDefaultHeight()));
  play.list.SetHeaderBkColor(171, 199, 235, 8);
  play.list.SetHeaderHeight(3.0f);
  // The pixels below are read at row 29, which must lie inside the header. At factor 3 a default
  // height of 11 gives 33 and passes, while 10 gives only 30.
  ASSERT_GE(play.list.GetHeaderHeight(), 31);
  const ui::Bitmap shown = ui::testing::Render(play.host);
  EXPECT_EQ(shown.GetPixel(200, 0), ui::RGB(171, 199, 235));
  EXPECT_EQ(shown.GetPixel(200, 29), ui::RGB(0, 0, 3));
  // The only column is 220 wide and the list 240, so x = 235 lies past the last item but still on
  // the header.
  EXPECT_EQ(shown.GetPixel(235, 29), ui::RGB(0, 0, 3));  // right of the last item too
}

// The leftmost and rightmost columns with text ink (pixels darker than 100) in a band.
std::pair<int, int> InkColumns(const ui::Bitmap& picture, const ui::Rect& band) {
  // The bounds start crossed over, so a band without ink returns a left edge greater than its
  // right one. Callers have to rule that out before they use the middle.
  int left = band.right;
  int right = band.left - 1;
  for (int y = band.top; y < band.bottom; ++y) {
    for (int x = band.left; x < band.right; ++x) {
      // Only red is tested, which suits dark text on a light ground. A ground with little red,
      // such as a dark blue, would count as ink all over.
      if (ui::GetRValue(picture.GetPixel(x, y)) < 100) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  return {left, right};
}

TEST(ListCtrlCl, RowsTakeTheirHeightAndAlignByTheHeadersCodes) {
  PlayList play(false);
  play.list.SetFontHW(14, 0);
  static_cast<ui::ListView&>(play.list).InsertColumn(1, "时间", ui::LVCFMT_LEFT, 120);  // no alignment code
  // Narrowed from 220 so that both columns, 110 + 120 = 230 pixels, fit into the list's width of
  // 240 and the second can be measured whole.
  play.list.SetColumnWidth(0, 110);
  play.list.InsertItem(0, "20240501_080000.avi");
  play.list.SetItemText(0, 1, "08:00");
  play.list.InsertItem(1, "20240501_090000.avi");
  ui::Rect row;
  ASSERT_TRUE(play.list.GetItemRect(0, row, ui::LVIR_BOUNDS));
  EXPECT_EQ(row.Height(), 23);
  const ui::Bitmap shown = ui::testing::Render(play.host);
  ui::Rect first, second;
  ASSERT_TRUE(play.list.GetSubItemRect(0, 0, ui::LVIR_LABEL, first));
  ASSERT_TRUE(play.list.GetSubItemRect(0, 1, ui::LVIR_LABEL, second));
  const auto [leftInk, leftEnd] = InkColumns(shown, first);
  EXPECT_GE(leftInk, first.left + 3);  // '0': 3 pixels in from the left
  // Two pixels of play, because a glyph's ink may begin slightly inside its own cell.
  EXPECT_LE(leftInk, first.left + 5);
  const auto [centreInk, centreEnd] = InkColumns(shown, second);
  // Fails on an empty cell, whose crossed bounds would otherwise give a meaningless middle.
  ASSERT_GT(centreEnd, centreInk);
  EXPECT_NEAR((centreInk + centreEnd) / 2, (second.left + second.right) / 2, 3);  // no code: centred
  // Sampled near the cell's corner, away from the centred text and the grid line, so it shows the
  // plain row colour.
  EXPECT_EQ(shown.GetPixel(second.right - 3, second.top + 2), ui::RGB(184, 185, 188));

  play.list.SetItemState(1, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
  ui::Rect selected;
  ASSERT_TRUE(play.list.GetSubItemRect(1, 1, ui::LVIR_LABEL, selected));
  const ui::Bitmap chosen = ui::testing::Render(play.host);
  EXPECT_EQ(chosen.GetPixel(selected.right - 3, selected.top + 2), ui::GetSysColor(ui::COLOR_HIGHLIGHT));
  // The selected row's text is in the selection's text colour, readable
  // on it whatever colour the list's own text has (the playlist's navy).
  play.list.SetTextColor(ui::GetSysColor(ui::COLOR_HIGHLIGHT));
  const ui::Bitmap navy = ui::testing::Render(play.host);
  ui::Rect name;
  ASSERT_TRUE(play.list.GetSubItemRect(1, 0, ui::LVIR_LABEL, name));
  int light = 0;
  for (int y = name.top + 3; y < name.bottom - 3; ++y) {  // inside the grid lines
    for (int x = name.left + 3; x < name.right - 3; ++x) light += ui::GetRValue(navy.GetPixel(x, y)) > 200 ? 1 : 0;
  }
  EXPECT_GT(light, 20) << "the selected row's text does not show on the selection";
}

// Where the rows of a list stand in a shot of its host.
std::vector<ui::Rect> RowPlaces(const ui::Window& host, ui::ListView& list) {
  const ui::Rect place = ui::testing::PlaceInShot(host, list);
  std::vector<ui::Rect> rows;
  for (int row = 0; row < list.GetItemCount(); ++row) {
    ui::Rect r;
    // A row without a rectangle is skipped, so the result can be shorter than the list and its
    // indexes need not match the row numbers.
    if (!list.GetItemRect(row, r, ui::LVIR_BOUNDS)) continue;
    // Item rectangles count from the list's own corner, so the list's place in the shot is added:
    // with the list at (6, 6), a row top of 40 becomes 46.
    rows.push_back(ui::Rect{place.left + r.left, place.top + r.top, place.left + r.right, place.top + r.bottom});
  }
  return rows;
}

TEST(ListShots, TheSortableListAndThePlayList) {
  FoundCameras cameras;
  cameras.list.SetTextColor(ui::RGB(0, 0, 0));
  const char* rows[][3] = {{"前门", "192.168.1.64", "80"},  {"大厅", "192.168.1.108", "8080"},
                           {"车库", "192.168.1.7", "80"},   {"仓库", "10.0.0.21", "81"},
                           {"电梯", "192.168.1.100", "80"}, {"Yard", "9.12.0.5", "554"}};
  for (const auto& r : rows) cameras.Add(r[0], r[1], r[2]);
  cameras.list.ClickColumn(2);
  cameras.list.SetCheck(0, true);
  cameras.list.SetCheck(2, true);
  cameras.list.SetItemState(1, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
  const std::string sorted = ui::testing::SavePng(cameras.host, "sortable_list");
  // Two of the six rows are checked, so this click checks all of them for the second picture.
  cameras.list.ClickColumn(0);
  const std::string all = ui::testing::SavePng(cameras.host, "sortable_list_all_checked");
  // An empty string means that no problem was found; otherwise the text itself appears in the
  // failure message.
  EXPECT_EQ(ui::testing::ShotProblems(sorted, RowPlaces(cameras.host, cameras.list)), "");
  EXPECT_EQ(ui::testing::ShotProblems(all, RowPlaces(cameras.host, cameras.list)), "");

  PlayList play;
  play.list.SetTextColor(ui::RGB(0, 0, 0));
  play.list.SetFontHW(12, 0);
  for (const char* name : {"20240501_080000.avi", "20240501_093000.avi", "20240501_120000.avi"}) {
    // Inserting at the current count appends, so the names keep the order of the array.
    play.list.InsertItem(play.list.GetItemCount(), name);
  }
  play.list.SetItemState(1, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
  EXPECT_EQ(ui::testing::ShotProblems(ui::testing::SavePng(play.host, "play_list"), RowPlaces(play.host, play.list)),
            "");
}

}  // namespace lists_test_cpp
}  // namespace
