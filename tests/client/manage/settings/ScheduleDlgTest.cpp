// The record-schedule dialog driven offscreen with the real mouse: painting a
// week and saving it, reopening, rows, names and their checks, and a disk
// that cannot take the file.
#include <gtest/gtest.h>

#include <string>

#include "client/devices/stores/StoreSchemeStore.h"
#include "client/manage/settings/ScheduleDlg.h"
#include "platform/sys/Encoding.h"
#include "platform/ui/Controls.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/manage/settings/SettingsTestSupport.h"

namespace {

using settings_test::TestApp;
namespace testing = ui::testing;

// A row clicked with the mouse; -1 clicks the empty space below the rows.
void ClickRow(CScheduleDlg& dialog, int row) {
  ui::ListView& list = *dialog.List();
  if (row >= 0) {
    settings_test::ClickListRow(list, row);
    return;
  }
  // The click lands 40 pixels below the last row, so the list needs at least one row and free
  // space under it.
  ui::Rect last;
  list.GetItemRect(list.GetItemCount() - 1, last, ui::LVIR_BOUNDS);
  testing::ClickAt(list, ui::Point{last.left + 20, last.bottom + 40});
}

// Column 0 and row 0 are the headers, so hour h of day d, with Sunday as day 0, is at column h + 1
// and row d + 1. The result is in the grid's client coordinates.
ui::Point CellCentre(CTimeGrid& grid, int column, int row) {
  const ui::Rect r = grid.Geometry().CellRect(column, row);
  return ui::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Equal start and end cells make this a plain click, which on a header selects the whole column or
// row. The move carries MK_LBUTTON because the button is still held at that moment.
void Drag(CTimeGrid& grid, GridCell from, GridCell to) {
  testing::Mouse(grid, ui::WM_LBUTTONDOWN, CellCentre(grid, from.column, from.row));
  testing::Mouse(grid, ui::WM_MOUSEMOVE, CellCentre(grid, to.column, to.row), ui::MK_LBUTTON);
  testing::Mouse(grid, ui::WM_LBUTTONUP, CellCentre(grid, to.column, to.row));
}

// The name is typed rather than set, so that the edit's length limit applies to it. A failed
// ASSERT_NE leaves only this helper; the calling test goes on.
void TypeName(ui::Dialog& dialog, const std::string& name) {
  auto* edit = dialog.Item<ui::Edit>(IDC_EDIT_SCHEDULE_NAME);
  ASSERT_NE(edit, nullptr);
  edit->SetWindowText("");
  edit->TypeText(name);
}

// The act runs while the dialog is open, and the call returns after it has closed. The store
// belongs to the caller, so a second dialog on the same store starts from what the first one
// saved.
void RunDialog(StoreSchemeStore& store, const std::function<void(CScheduleDlg&)>& act) {
  settings_test::RunModal<CScheduleDlg>(act, nullptr, store);
}

// Record ids start at 1 while rows start at 0: row 2 is id 3 and row 9 is id 10. The lookup gets
// the app, not the test's store, so it doesn't lean on what that store holds in memory.
StoreScheme Stored(const TestApp& app, int id) { return settings_test::StoredRecord<StoreSchemeStore, StoreScheme>(app, id); }

// The hours of Monday to Friday, 8:00 to 17:59, and hour 12 of every day.
std::string PaintedWeek() {
  // One character per hour, 7 * 24 = 168 in all. Monday 8:00 is index 1 * 24 + 8 = 32 and Friday
  // 17:00 is 5 * 24 + 17 = 137.
  std::string week(168, '0');
  for (int day = 1; day <= 5; ++day) {
    for (int hour = 8; hour <= 17; ++hour) week[static_cast<std::size_t>(day * 24 + hour)] = '1';
  }
  // Hour 12 is flipped, not set, just as a click on its header does. Monday's index 36 goes from
  // '1' to '0', while Sunday's index 12 goes from '0' to '1'. That leaves 50 - 5 + 2 = 47 hours
  // on.
  for (int day = 0; day < 7; ++day) {
    char& hour = week[static_cast<std::size_t>(day * 24 + 12)];
    hour = hour == '1' ? '0' : '1';
  }
  return week;
}

TEST(ScheduleDlg, APaintedWeekIsSavedAtDayTimes24PlusHourAndShownAgain) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    StoreSchemeStore store(app);
    store.Load();
    RunDialog(store, [&](CScheduleDlg& dialog) {
      EXPECT_EQ(dialog.GetWindowText(), language.id == 2052 ? "录像计划" : "Record Schedule");
      ASSERT_EQ(dialog.List()->GetItemCount(), 10);
      EXPECT_EQ(dialog.List()->GetColumnCount(), 3);
      // Row 3 is the fourth row, so its first two columns both read 4; the name is in column 2.
      EXPECT_EQ(dialog.List()->GetItemText(3, 0), "4");
      EXPECT_EQ(dialog.List()->GetItemText(3, 1), "4");
      EXPECT_EQ(dialog.SelectedRow(), 0);
      EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEDULE_NAME), language.id == 2052 ? "存储策略1" : "Store Scheme1");
      // The grid where the dialog puts it.
      ui::Rect grid = dialog.Grid().GetWindowRect();
      // GetWindowRect answers in screen coordinates, and this converts the rectangle in place so
      // it can be compared with the dialog's client area.
      dialog.ScreenToClient(grid);
      const ui::Rect client = dialog.GetClientRect();
      EXPECT_EQ(grid, (ui::Rect{206, 70, client.Width() - 20, client.Height() - 80}));

      ClickRow(dialog, 2);
      EXPECT_EQ(dialog.SelectedRow(), 2);
      Drag(dialog.Grid(), {9, 2}, {18, 6});  // Mon 8 to Fri 17
      Drag(dialog.Grid(), {13, 0}, {13, 0});  // hour 12 of every day
      settings_test::SaveDialogShot(dialog, std::string("schedule-dialog-") + language.name);
      settings_test::ClickControl(dialog, IDC_BTN_SCHEDULE_MODIFY);
    });
    EXPECT_EQ(Stored(app, 3).Scheme, PaintedWeek());
    // Record 1 was the row selected on opening, so this shows that the week went only to the row
    // clicked afterwards.
    EXPECT_EQ(Stored(app, 1).Scheme, std::string(168, '0'));

    // Reopened, the third row shows the same cells.
    RunDialog(store, [&](CScheduleDlg& dialog) {
      // The dialog opens on row 0, so the third row must be clicked before its week is in the
      // grid.
      ClickRow(dialog, 2);
      const std::string week = PaintedWeek();
      for (int day = 0; day < 7; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
          const bool on = week[static_cast<std::size_t>(day * 24 + hour)] == '1';
          // The 1 added to each index skips the header row and column. A mismatch returns from the
          // lambda at once, so one wrong cell doesn't bring up to 168 messages.
          ASSERT_EQ(dialog.Grid().GetCellColor(day + 1, hour + 1), on ? kHourOnColor : kHourOffColor)
              << day << " " << hour;
        }
      }
      // GetCellColor tells what the grid holds; the rendered picture shows that it is painted too.
      // The pixel is taken 3 in from the corner to miss the grid lines at the left and top.
      const ui::Bitmap shown = testing::Render(dialog.Grid());
      const ui::Rect monday9 = dialog.Grid().Geometry().CellRect(10, 2);
      EXPECT_EQ(shown.GetPixel(monday9.left + 3, monday9.top + 3), kHourOnColor);
    });
  }
}

TEST(ScheduleDlg, AnotherRowDropsUnsavedCellsAndNoRowMeansNoSave) {
  TestApp app(1033);
  StoreSchemeStore store(app);
  store.Load();
  // The files are captured after Load, so any difference at the end comes from the dialog.
  const auto before = settings_test::ConfigFiles(app);
  testing::MessageBoxScript boxes;
  RunDialog(store, [&](CScheduleDlg& dialog) {
    Drag(dialog.Grid(), {0, 0}, {0, 0});  // the whole week, not saved
    EXPECT_EQ(dialog.Week(), std::string(168, '1'));
    ClickRow(dialog, 1);
    EXPECT_EQ(dialog.Week(), std::string(168, '0'));
    // Going back to row 0 must show its stored week again, not the one painted before row 1 was
    // clicked.
    ClickRow(dialog, 0);
    EXPECT_EQ(dialog.Week(), std::string(168, '0')) << "the edit was dropped";
    EXPECT_EQ(dialog.Grid().GetCellColor(1, 1), kHourOffColor);

    ClickRow(dialog, -1);  // empty space
    EXPECT_EQ(dialog.SelectedRow(), -1);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEDULE_NAME), "Store Scheme1") << "the name stays as it was";
    // With no row selected there is no record to save to, even though the edit still holds a
    // usable name. The click must end in the message checked below.
    settings_test::ClickControl(dialog, IDC_BTN_SCHEDULE_MODIFY);
  });
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_EQ(boxes.Asked()[0].text, "Please select a schedule in the list first.");
  EXPECT_EQ(boxes.Asked()[0].caption, "Tips");
  EXPECT_EQ(settings_test::ConfigFiles(app), before);
}

// Two names are refused on saving, an empty one and one that belongs to another row; a name that
// is too long is already stopped while typing.
TEST(ScheduleDlg, NamesAreCheckedBeforeAnythingIsWritten) {
  for (const auto& language : settings_test::kLanguages) {
    TestApp app(language.id);
    StoreSchemeStore store(app);
    store.Load();
    const auto before = settings_test::ConfigFiles(app);
    const std::string second = language.id == 2052 ? "存储策略2" : "Store Scheme2";
    const std::string first = language.id == 2052 ? "存储策略1" : "Store Scheme1";
    testing::MessageBoxScript boxes;
    RunDialog(store, [&](CScheduleDlg& dialog) {
      // This paints hours 2 and 3 of Tuesday and Wednesday, so a save that slipped past the name
      // check would show up in the files.
      Drag(dialog.Grid(), {3, 3}, {4, 4});
      TypeName(dialog, "");
      settings_test::ClickControl(dialog, IDC_BTN_SCHEDULE_MODIFY);
      TypeName(dialog, second);
      settings_test::ClickControl(dialog, IDC_BTN_SCHEDULE_MODIFY);
      EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEDULE_NAME), first) << "the row's name is put back";
      EXPECT_EQ(dialog.List()->GetItemText(0, 2), first);
      // The edit takes 32 characters: a 33rd typed is refused.
      TypeName(dialog, std::string(33, 'n'));
      EXPECT_EQ(dialog.GetDlgItemText(IDC_EDIT_SCHEDULE_NAME), std::string(32, 'n'));
    });
    // The boxes come in the order of the two clicks. The overlong name is never saved and adds
    // none.
    ASSERT_EQ(boxes.Asked().size(), 2u);
    EXPECT_EQ(boxes.Asked()[0].text, language.id == 2052 ? "名称不能为空" : "The name cannot be empty.");
    EXPECT_EQ(boxes.Asked()[1].text, language.id == 2052 ? "名称已存在" : "The name already exists.");
    EXPECT_EQ(boxes.Asked()[1].caption, language.id == 2052 ? "提示" : "Tips");
    EXPECT_EQ(settings_test::ConfigFiles(app), before) << language.name;
  }
}

TEST(ScheduleDlg, NamesWithQuotesAndChineseRoundTripThroughTheGb18030File) {
  TestApp app(2052);
  StoreSchemeStore store(app);
  store.Load();
  // Quotes, the ampersand and angle brackets have a meaning of their own in XML, and the Chinese
  // letters depend on the file's encoding, so one name tries both.
  const std::string name = "前门 \"东\" & <'西'>";
  RunDialog(store, [&](CScheduleDlg& dialog) {
    ClickRow(dialog, 9);
    TypeName(dialog, name);
    settings_test::ClickControl(dialog, IDC_BTN_SCHEDULE_MODIFY);
    EXPECT_EQ(dialog.List()->GetItemText(9, 2), name);
  });
  EXPECT_EQ(Stored(app, 10).Name, name);
  // The raw bytes are read because a name that comes back intact doesn't tell which encoding the
  // file uses. Only the two letters before the first quote are searched for, as they need no XML
  // escaping.
  const std::string bytes = platform::sys::testing_support::ReadBytes(app.ConfigFile("storescheme.xml"));
  const std::optional<std::string> gb = platform::sys::Gb18030FromUtf8("前门");
  ASSERT_TRUE(gb.has_value());
  EXPECT_NE(bytes.find(*gb), std::string::npos) << "the file holds GB18030 bytes";
  EXPECT_EQ(bytes.find("前门"), std::string::npos) << "not UTF-8 ones";
}

TEST(ScheduleDlg, AFileThatCannotBeWrittenIsShownAndChangesNothing) {
  TestApp app(1033);
  StoreSchemeStore store(app);
  store.Load();
  const auto before = settings_test::ConfigFiles(app);
  testing::MessageBoxScript boxes;
  RunDialog(store, [&](CScheduleDlg& dialog) {
    Drag(dialog.Grid(), {9, 2}, {18, 6});
    TypeName(dialog, "Office hours");
    {
      // The disk is full only until the end of this block, so the save fails but the checks that
      // follow run under normal conditions.
      settings_test::DiskFull full;
      settings_test::ClickControl(dialog, IDC_BTN_SCHEDULE_MODIFY);
    }
    EXPECT_EQ(dialog.List()->GetItemText(0, 2), "Store Scheme1") << "the row keeps the name the file holds";
  });
  ASSERT_EQ(boxes.Asked().size(), 1u);
  // Only the system's own wording for a full disk is looked for, so the text around it may change.
  EXPECT_NE(boxes.Asked()[0].text.find("No space left on device"), std::string::npos) << boxes.Asked()[0].text;
  EXPECT_EQ(boxes.Asked()[0].caption, "Tips");
  EXPECT_EQ(settings_test::ConfigFiles(app), before);
  // The store must not keep the new name or week after a failed write, or a later dialog would
  // show data that isn't on disk.
  StoreScheme held;
  ASSERT_TRUE(store.Get(1, held));
  EXPECT_EQ(held.Name, "Store Scheme1") << "memory holds what the file holds";
  EXPECT_EQ(held.Scheme, std::string(168, '0'));
}

}  // namespace
