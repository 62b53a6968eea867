// The week-hour grid: hit test, selection and toggle as plain functions, then
// real drags with the mouse on the widget and the colours it paints.
#include <gtest/gtest.h>

#include <string>

#include "client/manage/settings/Schedule.h"
#include "client/manage/settings/TimeGrid.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/manage/settings/SettingsTestSupport.h"

namespace {

using settings_test::TestApp;

// The grid of the schedule dialog: 510 x 202 pixels, header 50 x 20, so the
// cells are 19 x 26.
GridGeometry DialogGeometry() {
  GridGeometry geometry;
  geometry.width = 510;
  geometry.height = 202;
  geometry.headerWidth = 50;
  return geometry;
}

TEST(GridHitTest, FindsTheCellOrTheHeaderUnderAPoint) {
  const GridGeometry g = DialogGeometry();
  ASSERT_EQ(g.CellWidth(), 19);
  ASSERT_EQ(g.CellHeight(), 26);
  const struct {
    ui::Point point;
    GridCell cell;
  } cases[] = {
      {{0, 0}, {0, 0}},                  // the corner
      {{49, 19}, {0, 0}},                // its last pixel
      {{50, 10}, {1, 0}},                // the header of hour 0
      {{10, 20}, {0, 1}},                // the header of Sunday
      {{50, 20}, {1, 1}},                // Sunday, hour 0
      {{50 + 19 * 8 + 5, 20 + 26 + 3}, {9, 2}},  // Monday, hour 8
      {{50 + 19 * 9 - 1, 20 + 26 * 2 - 1}, {9, 2}},  // its last pixel
      {{509, 201}, {24, 7}},             // the last pixel of the client area
      {{2000, 2000}, {24, 7}},           // beyond it, under capture
      {{-5, -5}, {0, 0}},                // left of and above it
      {{-5, 100}, {0, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GridHitTest(g, c.point), c.cell) << c.point.x << "," << c.point.y;
  }
  // A grid squeezed below its headers still answers, with cells of one pixel.
  GridGeometry squeezed = g;
  squeezed.width = 40;
  squeezed.height = 10;
  EXPECT_EQ(squeezed.CellWidth(), 1);
  EXPECT_EQ(GridHitTest(squeezed, {45, 30}), (GridCell{0, 7}));
  EXPECT_EQ(GridHitTest(squeezed, {60, 30}), (GridCell{11, 7}));
}

TEST(GridSelection, CoversTheDraggedRectangleAndWholeRowsOrColumnsFromAHeader) {
  const struct {
    const char* what;
    GridCell start, current;
    GridSelection selection;
  } cases[] = {
      {"Mon 8 to Fri 17", {9, 2}, {18, 6}, {9, 2, 18, 6}},
      {"Fri 17 back to Mon 8", {18, 6}, {9, 2}, {9, 2, 18, 6}},
      {"one cell", {5, 3}, {5, 3}, {5, 3, 5, 3}},
      {"the header of hour 12", {13, 0}, {13, 0}, {13, 1, 13, 7}},
      {"from the header of hour 12 to hour 14", {13, 0}, {15, 3}, {13, 1, 15, 7}},
      {"the header of Sunday", {0, 1}, {0, 1}, {1, 1, 24, 1}},
      {"from the header of Sunday down to Tuesday", {0, 1}, {4, 3}, {1, 1, 24, 3}},
      {"the corner", {0, 0}, {0, 0}, {1, 1, 24, 7}},
      {"ending in the corner", {9, 2}, {0, 0}, {1, 1, 9, 2}},
      {"ending in the header column", {9, 2}, {0, 5}, {1, 2, 9, 5}},
      {"ending in the header row", {9, 4}, {12, 0}, {9, 1, 12, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GridSelectionOf(c.start, c.current), c.selection) << c.what;
  }
  EXPECT_EQ(GridSelectionOf({9, 2}, {18, 6}).CellCount(), 50);
  EXPECT_EQ(GridSelectionOf({0, 0}, {0, 0}).CellCount(), 168);
}

// The indexes of the '1' hours of a week.
std::vector<int> OnHours(const std::string& week) {
  std::vector<int> hours;
  for (std::size_t i = 0; i < week.size(); ++i) {
    if (week[i] == '1') hours.push_back(static_cast<int>(i));
  }
  return hours;
}

TEST(WeekHours, ToggleFlipsEveryHourOfTheSelectionAtDayTimes24PlusHour) {
  std::string week(168, '0');
  ToggleWeekHours(week, {9, 2, 18, 6});  // Monday to Friday, 8:00 to 17:59
  std::vector<int> expected;
  for (int day = 1; day <= 5; ++day) {
    for (int hour = 8; hour <= 17; ++hour) expected.push_back(day * 24 + hour);
  }
  EXPECT_EQ(OnHours(week), expected);
  ToggleWeekHours(week, {18, 6, 18, 6});  // Friday 17 again: off
  expected.pop_back();
  EXPECT_EQ(OnHours(week), expected);
  ToggleWeekHours(week, {1, 1, 24, 7});  // the whole week: every other hour on
  EXPECT_EQ(OnHours(week).size(), 168u - expected.size());
  EXPECT_EQ(week[5 * 24 + 17], '1');
  EXPECT_EQ(week[1 * 24 + 8], '0');
  EXPECT_EQ(week.size(), 168u);
}

TEST(WeekHours, AStoredTextIsReadWithinItsLengthAndOnlyAOneIsOn) {
  const struct {
    const char* what;
    std::string stored;
    std::vector<int> on;
  } cases[] = {
      {"empty", "", {}},
      {"short", "01", {1}},
      {"other characters are off", "x1 2\x01" "1", {1, 5}},
      {"longer than a week", std::string(167, '0') + "111", {167}},
      {"a whole week", std::string(168, '1'), {}},
  };
  for (const auto& c : cases) {
    const std::string week = WeekFromStored(c.stored);
    EXPECT_EQ(week.size(), 168u) << c.what;
    if (std::string_view(c.what) == "a whole week") {
      EXPECT_EQ(week, std::string(168, '1'));
    } else {
      EXPECT_EQ(OnHours(week), c.on) << c.what;
    }
  }
}

// A grid of the dialog's size with its schedule, in a shown window.
struct GridOnScreen {
  explicit GridOnScreen(ui::COLORREF selectColor = CTimeGrid::kDefaultSelectColor) {
    EXPECT_TRUE(host.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 560, 260}, nullptr));
    EXPECT_TRUE(grid.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {20, 20, 530, 222}, &host, 1299));
    grid.SetHeaderWidth(50);
    grid.SetSelectColor(selectColor);
    grid.SetSchedule(&schedule);
    schedule.SetGridWindow(&grid);
    schedule.Refresh();
  }

  // The centre of a cell (or header cell) in the grid's client coordinates.
  ui::Point Centre(int column, int row) const {
    const ui::Rect r = grid.Geometry().CellRect(column, row);
    return ui::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void Press(int column, int row) { ui::testing::Mouse(grid, ui::WM_LBUTTONDOWN, Centre(column, row)); }
  void MoveTo(int column, int row) {
    ui::testing::Mouse(grid, ui::WM_MOUSEMOVE, Centre(column, row), ui::MK_LBUTTON);
  }
  void Release(int column, int row) { ui::testing::Mouse(grid, ui::WM_LBUTTONUP, Centre(column, row)); }
  void Drag(GridCell from, GridCell to) {
    Press(from.column, from.row);
    MoveTo((from.column + to.column) / 2, (from.row + to.row) / 2);
    MoveTo(to.column, to.row);
    Release(to.column, to.row);
  }
  int OnCount() const { return static_cast<int>(OnHours(schedule.Week()).size()); }

  ui::Window host;
  CAlarmTimeGrid grid;
  CSchedule schedule;
};

TEST(TimeGridWidget, RealDragsToggleTheirCellsAndPaintThem) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    GridOnScreen g;
    EXPECT_EQ(g.grid.RowHeader(1), language.id == 2052 ? "星期日" : "Sun");
    EXPECT_EQ(g.grid.ColumnHeader(13), "12");

    g.Drag({9, 2}, {18, 6});  // Mon 8 to Fri 17
    EXPECT_EQ(g.OnCount(), 50);
    EXPECT_FALSE(g.grid.IsDragging());
    EXPECT_EQ(ui::Window::GetCapture(), nullptr) << "the capture is released";
    g.Drag({18, 6}, {9, 2});  // and back: the same cells
    EXPECT_EQ(g.OnCount(), 0);

    g.Drag({13, 0}, {13, 0});  // the header of hour 12
    EXPECT_EQ(OnHours(g.schedule.Week()), (std::vector<int>{12, 36, 60, 84, 108, 132, 156}));
    g.Drag({13, 0}, {13, 0});
    g.Drag({0, 1}, {0, 1});  // the header of Sunday
    EXPECT_EQ(OnHours(g.schedule.Week()).size(), 24u);
    EXPECT_EQ(OnHours(g.schedule.Week()).back(), 23);
    g.Drag({0, 1}, {0, 1});
    g.Drag({0, 0}, {0, 0});  // the corner
    EXPECT_EQ(g.OnCount(), 168);
    g.Drag({0, 0}, {0, 0});
    EXPECT_EQ(g.OnCount(), 0);

    // One click twice, the second quick enough to be a double click.
    g.Press(5, 3);
    g.Release(5, 3);
    EXPECT_EQ(OnHours(g.schedule.Week()), (std::vector<int>{2 * 24 + 4}));
    ui::testing::Mouse(g.grid, ui::WM_LBUTTONDBLCLK, g.Centre(5, 3));
    g.Release(5, 3);
    EXPECT_EQ(g.OnCount(), 0) << "restored";
  }
}

TEST(TimeGridWidget, PaintsTheSelectionWhileTheButtonIsDownThenTheHours) {
  TestApp app(1033);
  const ui::COLORREF selection = ui::RGB(128, 128, 192);
  GridOnScreen g(selection);
  const GridGeometry geometry = g.grid.Geometry();
  auto inside = [&](const ui::Bitmap& picture, int column, int row) {
    const ui::Rect r = geometry.CellRect(column, row);
    return picture.GetPixel(r.left + 3, r.top + 3);
  };

  g.Press(9, 2);
  g.MoveTo(18, 6);
  const ui::Bitmap dragging = ui::testing::Render(g.grid);
  EXPECT_EQ(inside(dragging, 9, 2), selection);
  EXPECT_EQ(inside(dragging, 18, 6), selection);
  EXPECT_EQ(inside(dragging, 19, 6), ui::RGB(255, 255, 255)) << "outside the selection";
  EXPECT_EQ(inside(dragging, 8, 2), ui::RGB(255, 255, 255));
  g.Release(18, 6);

  const ui::Bitmap after = ui::testing::Render(g.grid);
  EXPECT_EQ(inside(after, 9, 2), kHourOnColor);
  EXPECT_EQ(inside(after, 18, 6), kHourOnColor);
  EXPECT_EQ(inside(after, 19, 6), kHourOffColor);

  // Header cells: filled, lighter at the top and left, darker at the right and bottom.
  const ui::Rect header = geometry.CellRect(3, 0);
  EXPECT_EQ(after.GetPixel(header.left + 2, header.bottom - 3), CTimeGrid::kHeaderColor);
  EXPECT_EQ(after.GetPixel(header.left + 8, header.top), ui::RGB(219, 220, 221));
  EXPECT_EQ(after.GetPixel(header.left, header.top + 8), ui::RGB(219, 220, 221));
  EXPECT_EQ(after.GetPixel(header.right - 1, header.top + 8), ui::RGB(92, 92, 94));
  EXPECT_EQ(after.GetPixel(header.left + 8, header.bottom - 1), ui::RGB(92, 92, 94));
  // Every hour fits its header cell, two-digit ones too: no text runs over
  // a cell's own borders into the next header.
  for (int column = 1; column <= 24; ++column) {
    const ui::Rect cell = geometry.CellRect(column, 0);
    for (int y = cell.top + 3; y < cell.bottom - 3; ++y) {
      EXPECT_EQ(after.GetPixel(cell.right - 1, y), ui::RGB(92, 92, 94)) << "hour " << column - 1 << ", y " << y;
      EXPECT_EQ(after.GetPixel(cell.left, y), ui::RGB(219, 220, 221)) << "hour " << column - 1 << ", y " << y;
    }
  }
  const ui::Rect corner = geometry.CellRect(0, 0);
  EXPECT_EQ(after.GetPixel(corner.left + 20, corner.top + 10), CTimeGrid::kHeaderColor) << "the corner has no text";
  // The day name is drawn in black on the row header.
  const ui::Rect monday = geometry.CellRect(0, 2);
  int dark = 0;
  for (int y = monday.top + 2; y < monday.bottom - 2; ++y) {
    for (int x = monday.left + 4; x < monday.right - 2; ++x) {
      const ui::COLORREF c = after.GetPixel(x, y);
      dark += ui::GetRValue(c) < 90 && ui::GetGValue(c) < 90 && ui::GetBValue(c) < 90;
    }
  }
  EXPECT_GT(dark, 10);

  // Grid lines at the left of each cell column and the top of each cell row.
  const ui::Rect cell = geometry.CellRect(10, 4);
  EXPECT_EQ(after.GetPixel(cell.left, cell.top + 10), CTimeGrid::kGridLineColor);
  EXPECT_EQ(after.GetPixel(cell.left + 10, cell.top), CTimeGrid::kGridLineColor);
  EXPECT_EQ(after.GetPixel(cell.left + 10, cell.top + 10), kHourOnColor);
}

}  // namespace
