// The log viewer on the database file from make_access_db: its statements
// (texts without values, each on its table's time index), the exclusive range
// newest first, what a common operator may see, the kinds, the default range
// on a fake clock, the host filter's key and its wildcards.
#include <gtest/gtest.h>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/LanguageIds.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/UserRights.h"
#include "client/shell/users/LogPages.h"
#include "client/shell/users/LogQuery.h"
#include "client/shell/users/LogSearchDlg.h"
#include "client/shell/users/UserRunners.h"
#include "platform/sys/Clock.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/users/UsersTestSupport.h"

namespace {

using platform::sys::LocalTime;
using platform::sys::testing_support::ScopedEnv;
using users_test::ColumnTexts;
using users_test::kAdminId;

// Both bounds are left out of a search, so a row meant to be found has to lie at least a second
// inside them. Rows laid one a second from kStart + 1 fit 3599 times: the last of them is at
// 09:59:59, and one more would fall on kEnd and be missed.
constexpr LocalTime kStart{2026, 3, 14, 9, 0, 0};
constexpr LocalTime kEnd{2026, 3, 14, 10, 0, 0};

// Goes through epoch milliseconds so that minutes and hours carry, and negative seconds work too:
// Plus(kEnd, -1) is 09:59:59. The converted time is dereferenced unchecked, so `time` must be one
// that exists in the local zone. The LL keeps the multiplication in 64 bits.
LocalTime Plus(const LocalTime& time, int seconds) {
  return platform::sys::ToLocalTime(*platform::sys::FromLocalTime(time) + seconds * 1000LL);
}

// Each bound is split over a date and a time control, and both are handed the whole LocalTime.
// Setting one without the other would leave half of the dialog's default range in place. Call it
// before the search button is clicked.
void SetRange(ui::Dialog& dialog, const LocalTime& start, const LocalTime& end) {
  dialog.Item<ui::DateTimeCtrl>(IDC_LOG_START_DATE)->SetTime(start);
  dialog.Item<ui::DateTimeCtrl>(IDC_LOG_START_TIME)->SetTime(start);
  dialog.Item<ui::DateTimeCtrl>(IDC_LOG_END_DATE)->SetTime(end);
  dialog.Item<ui::DateTimeCtrl>(IDC_LOG_END_TIME)->SetTime(end);
}

// Rows go straight into the Log and Alarm tables by SQL, and the real dialog then reads them back
// through its controls. The tests therefore cover the path from the entry fields over the
// statement to the list's columns.
class LogSearchTest : public ::testing::Test {
 protected:
  // bob has the common level, so a search of his carries his user id as a condition. The id that
  // AddOperator returns is what the rows below store in UserID.
  void SetUp() override { bob_ = fixture_.AddOperator("bob", "bobpw", 0, USER_LEVEL_COMMON); }

  // The name is derived from the id: whoever isn't the administrator is written as "bob". The
  // sub-type is fixed because no search filters on it. A failed ASSERT in this helper leaves the
  // helper alone, and the calling test runs on with the failure recorded.
  void AddLog(const LocalTime& at, int userId, int type, const std::string& detail) {
    ASSERT_TRUE(DbExecute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
                          "VALUES (?, ?, ?, ?, ?, ?)",
                          {DbTimeText(at), userId == kAdminId ? "admin" : "bob", type, LOG_SUB_LOGIN, detail, userId}));
  }
  // `count` system rows of the administrator a second apart, from a second
  // after kStart on: "row 0" the oldest.
  void AddSystemRows(int count) {
    // One transaction around the loop: outside of it SQLite would commit each INSERT by itself,
    // which is slow for thousands of rows.
    ASSERT_TRUE(DbTransaction([&](DbTransactionScope& t) {
      for (int i = 0; i < count; ++i) {
        // The 1 + i keeps row 0 off the excluded start: it is at 09:00:01, and row 2999 of a run
        // of 3000 is at 09:50:00, still inside the hour.
        if (!t.Execute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
                       "VALUES (?, 'admin', ?, ?, ?, ?)",
                       {DbTimeText(Plus(kStart, 1 + i)), LOG_TYPE_SYSTEM, LOG_SUB_LOGIN, "row " + std::to_string(i),
                        kAdminId})) {
          return false;
        }
      }
      return true;
    }));
  }
  // Alarms have a table and a time column of their own, so the alarm kind doesn't see what AddLog
  // writes. The host filter looks into `detail`, which is why callers put the camera's entry
  // there.
  void AddAlarm(const LocalTime& at, int userId, const std::string& detail) {
    ASSERT_TRUE(DbExecute("INSERT INTO Alarm (AlarmTime, UserName, AlarmType, DETAIL, UserID) VALUES (?, ?, ?, ?, ?)",
                          {DbTimeText(at), userId == kAdminId ? "admin" : "bob", ALARM_TYPE_MOTION, detail, userId}));
  }

  // One search of `kind` (-1: none selected) over the range; the list's
  // columns afterwards and the boxes shown.
  struct Search {
    // The four vectors run in parallel: the same index is the same row of the list.
    std::vector<std::string> numbers, times, users, details;
    std::vector<std::string> boxes;
  };
  // DoModal blocks, so the work is done in the script's callback while the dialog is open, and
  // IDCANCEL then closes it. Both scripts must exist before DoModal. The columns are copied out as
  // text because the list goes with the dialog. They are read right after the click, when a large
  // result has just its first page in the list, so use this for results shorter than
  // LogPages::kPageRows.
  Search RunSearch(int kind, const LocalTime& start, const LocalTime& end, const std::string& hostEntry = "") {
    Search search;
    ui::testing::MessageBoxScript boxes;
    ui::testing::ModalScript script;
    script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
      SetRange(dialog, start, end);
      // The index is the kind's place in the combo box: 0 system, 1 operation, 2 alarm. -1 clears
      // the selection.
      dialog.Item<ui::ComboBox>(IDC_LOG_KIND)->SetCurSel(kind);
      // The entry is added to the box first, so a filter can be tried without a device of that
      // name. An empty entry leaves the host choice as the dialog opened it.
      if (!hostEntry.empty()) {
        auto* hosts = dialog.Item<ui::ComboBox>(IDC_LOG_HOST);
        hosts->SetCurSel(hosts->AddString(hostEntry));
      }
      ui::testing::Click(dialog, IDC_BTN_LOG_SEARCH);
      const ui::ListView& list = *dialog.Item<ui::ListView>(IDC_LIST_LOG);
      search.numbers = ColumnTexts(list, 0);
      search.times = ColumnTexts(list, 1);
      search.users = ColumnTexts(list, 2);
      search.details = ColumnTexts(list, 3);
    });
    CLogSearchDlg dialog;
    dialog.DoModal();
    for (const ui::MessageBoxRequest& box : boxes.Asked()) search.boxes.push_back(box.text);
    return search;
  }
  std::string NotFound() const { return fixture_.services.GetString("MSG_STRING", "IDS_NOT_FIND_ANY_DATA"); }

  // Declared before fixture_, so the zone is set before the fixture is built and put back after it
  // is gone. A fixed zone without daylight saving keeps the written times and the expected texts
  // the same on every machine.
  ScopedEnv tz_{"TZ", "Asia/Shanghai"};
  users_test::UsersFixture fixture_{LANG_ID_CHINESE};
  int bob_ = 0;
};

// Needs no database, since just the text and the values are compared. The order of the values
// matters as much as their presence, because each is bound to the question mark at its position: a
// common operator's operation search with a host has five marks and takes 7, start, end, the type
// and the pattern in that order.
TEST(LogQueryTest, TheStatementsCarryNoValueAndBindEveryOne) {
  const std::string start = "2026-03-14 09:00:00";
  const std::string end = "2026-03-14 10:00:00";
  const std::string host = "192.0.2.5_554";
  // The expected pattern comes from the same helper as the built one, so this test shows that the
  // pattern is bound, not that its wildcards are escaped. The host filter test further down checks
  // that on real rows.
  const std::string pattern = DbContainsPattern(host);
  // Only the columns the viewer reads.
  const std::string logHead = "SELECT ID, OperationTime, UserName, LogSubType, DETAIL FROM Log WHERE ";
  const std::string alarmHead = "SELECT AlarmTime, UserName, AlarmType, DETAIL FROM Alarm WHERE ";
  const struct {
    LogKind kind;
    int level;
    const char* host;
    std::string text;
    DbValues values;
  } kCases[] = {
      {LogKind::System, USER_LEVEL_ADMIN, "",
       logHead + "OperationTime > ? AND OperationTime < ? AND LogType = ? "
       "ORDER BY OperationTime DESC, ID DESC",
       {start, end, LOG_TYPE_SYSTEM}},
      {LogKind::System, USER_LEVEL_COMMON, "192.0.2.5_554",  // the system kind has no host filter
       logHead + "UserID = ? AND OperationTime > ? AND OperationTime < ? AND LogType = ? "
       "ORDER BY OperationTime DESC, ID DESC",
       {7, start, end, LOG_TYPE_SYSTEM}},
      {LogKind::Operation, USER_LEVEL_ADMIN, "",
       logHead + "OperationTime > ? AND OperationTime < ? AND LogType = ? "
       "ORDER BY OperationTime DESC, ID DESC",
       {start, end, LOG_TYPE_OPERATION}},
      {LogKind::Operation, USER_LEVEL_COMMON, "192.0.2.5_554",
       logHead + "UserID = ? AND OperationTime > ? AND OperationTime < ? AND LogType = ? "
       "AND DETAIL LIKE ? ESCAPE '\\' ORDER BY OperationTime DESC, ID DESC",
       {7, start, end, LOG_TYPE_OPERATION, pattern}},
      {LogKind::Alarm, USER_LEVEL_ADMIN, "192.0.2.5_554",
       alarmHead + "AlarmTime > ? AND AlarmTime < ? AND DETAIL LIKE ? ESCAPE '\\' "
       "ORDER BY AlarmTime DESC, ID DESC",
       {start, end, pattern}},
      {LogKind::Alarm, USER_LEVEL_COMMON, "",
       alarmHead + "UserID = ? AND AlarmTime > ? AND AlarmTime < ? ORDER BY AlarmTime DESC, ID DESC",
       {7, start, end}},
      {LogKind::Alarm, 3, "",  // any level but 1 sees only its own rows
       alarmHead + "UserID = ? AND AlarmTime > ? AND AlarmTime < ? ORDER BY AlarmTime DESC, ID DESC",
       {7, start, end}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // User id 7 is passed in each case, yet it may turn up in the values just where the level
    // isn't the administrator's. A case that bound it without a UserID condition would shift the
    // values after it by one place.
    const LogStatement statement = BuildLogQuery({c.kind, c.level, 7, start, end, c.host});
    EXPECT_EQ(statement.text, c.text);
    EXPECT_EQ(statement.values, c.values);
  }
}

// A camera's own name may hold parentheses, so the search for the key starts from the last opening
// one: "Cam (left)(...)" must not give "left". A missing closing parenthesis lets the key run to
// the end of the entry. An entry without parentheses gives an empty key, which BuildLogQuery takes
// as no host filter.
TEST(LogQueryTest, TheHostKeyIsTheTextInTheLastParentheses) {
  const struct {
    const char* entry;
    const char* key;
  } kCases[] = {
      {"门口(192.0.2.5_554)", "192.0.2.5_554"},
      {"Cam (left)(10.0.0.1_80)", "10.0.0.1_80"},
      {"no parentheses", ""},
      {"open(10.0.0.1_80", "10.0.0.1_80"},
  };
  for (const auto& c : kCases) EXPECT_EQ(HostKeyOfEntry(c.entry), c.key) << c.entry;
}

TEST_F(LogSearchTest, EveryStatementWalksItsTablesTimeIndex) {
  for (LogKind kind : {LogKind::System, LogKind::Operation, LogKind::Alarm}) {
    for (int level : {USER_LEVEL_ADMIN, USER_LEVEL_COMMON}) {
      for (const char* host : {"", "192.0.2.5_554"}) {
        // The values are bound although EXPLAIN QUERY PLAN doesn't run the statement; it returns
        // the steps SQLite would take. Three kinds, two levels and two hosts make twelve
        // statements, so an added condition that draws the planner to another index shows up here.
        const LogStatement statement =
            BuildLogQuery({kind, level, bob_, DbTimeText(kStart), DbTimeText(kEnd), host});
        SCOPED_TRACE(statement.text);
        DbRecordset plan = DbOpenRecordset("EXPLAIN QUERY PLAN " + statement.text, statement.values);
        ASSERT_TRUE(plan.IsOpen());
        std::string details;
        // A plan can have several steps, one row each, so they are joined before the text is
        // searched.
        for (; !plan.IsEOF(); plan.MoveNext()) details += DbGetString(plan.Field("detail")) + "\n";
        EXPECT_NE(details.find(kind == LogKind::Alarm ? "USING INDEX Alarm_AlarmTime" : "USING INDEX Log_OperationTime"),
                  std::string::npos)
            << details;
        // With a temporary B-tree SQLite would have to take in the whole range before giving out
        // the first row, and the viewer's first page would wait for it.
        EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;  // no sort of its own
      }
    }
  }
}

// The windowed reads walk the same index from either end, bound to the rows
// of the search, and never sort.
TEST_F(LogSearchTest, EveryWindowedReadWalksItsTablesTimeIndex) {
  // The operation kind is left out because without a host its text equals the system kind's; they
  // differ in the bound type alone.
  for (LogKind kind : {LogKind::System, LogKind::Alarm}) {
    for (int level : {USER_LEVEL_ADMIN, USER_LEVEL_COMMON}) {
      const LogStatement search = BuildLogQuery({kind, level, bob_, DbTimeText(kStart), DbTimeText(kEnd), ""});
      // Two page reads with opposite direction flags, and the count. The 500 needs no matching row
      // in the table, as the plans are looked at and nothing is read. The check below looks for
      // "INDEX" without "USING" in front, so that a plan with a covering index passes too.
      for (const LogStatement& statement :
           {LogPageQuery(search, 500, true, 64, 64), LogPageQuery(search, 500, false, 0, 64), LogCountQuery(search, 500)}) {
        SCOPED_TRACE(statement.text);
        DbRecordset plan = DbOpenRecordset("EXPLAIN QUERY PLAN " + statement.text, statement.values);
        ASSERT_TRUE(plan.IsOpen());
        std::string details;
        for (; !plan.IsEOF(); plan.MoveNext()) details += DbGetString(plan.Field("detail")) + "\n";
        // The count of alarms needs no row: the index covers it.
        EXPECT_NE(details.find(kind == LogKind::Alarm ? "INDEX Alarm_AlarmTime" : "INDEX Log_OperationTime"),
                  std::string::npos)
            << details;
        EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
      }
    }
  }
}

// Pages of 7 rows over rows of which three share each second: every row is
// read where the whole statement has it, whichever end a page is read from
// and in whatever order the list asks, and rows written after the search,
// inside its range or not, never shift it.
TEST_F(LogSearchTest, PagesGiveEveryRowOfTheWholeResultInItsPlace) {
  // Every fifth row is an operation, which leaves 80 of the 100 for the system search. The page
  // size of 7 cuts through rows of one second: newest first, the first page is rows 98, 97, 96,
  // 95, 93, 92 and 91, and the next begins with row 90, which has the same time as 91. Paging by
  // the time alone would lose or repeat rows there, so the ID has to break the tie.
  constexpr int kRows = 100;
  ASSERT_TRUE(DbTransaction([&](DbTransactionScope& t) {
    for (int i = 0; i < kRows; ++i) {
      if (!t.Execute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
                     "VALUES (?, 'admin', ?, ?, ?, ?)",
                     {DbTimeText(Plus(kStart, 1 + i / 3)), i % 5 == 4 ? LOG_TYPE_OPERATION : LOG_TYPE_SYSTEM,
                      LOG_SUB_LOGIN, "row " + std::to_string(i), kAdminId})) {
        return false;
      }
    }
    return true;
  }));
  const LogStatement search =
      BuildLogQuery({LogKind::System, USER_LEVEL_ADMIN, kAdminId, DbTimeText(kStart), DbTimeText(kEnd), ""});
  // The reference result is read in full before the late rows are written below, so it holds what
  // the search saw.
  DbRecordset whole = DbOpenRecordset(search.text, search.values);
  ASSERT_EQ(whole.RowCount(), 80u);
  std::vector<std::vector<std::string>> expected;
  for (; !whole.IsEOF(); whole.MoveNext()) {
    expected.push_back({DbGetString(whole.Field("OperationTime")), DbGetString(whole.Field("UserName")),
                        DbGetString(whole.Field("DETAIL"))});
  }

  LogPages pages(search, 7);
  // Open reads one page. A full page of 7 can't tell whether more rows follow, so the result isn't
  // counted yet and row 7, the first of the second page, has no text.
  ASSERT_TRUE(pages.Open());
  EXPECT_FALSE(pages.Counted());
  EXPECT_EQ(pages.KnownRows(), 7);
  EXPECT_EQ(pages.Text(7, 3), "");  // not known before the count
  // Written between Open and Count, so both the count and the later pages have to leave them out.
  // The second one shares its time with rows 0 to 2 but has a higher ID: let in, it would push
  // those three down by one place, and the count would be 82 instead of 80.
  AddLog(Plus(kStart, 30), kAdminId, LOG_TYPE_SYSTEM, "written after the search");
  AddLog(Plus(kStart, 1), kAdminId, LOG_TYPE_SYSTEM, "also after it");
  ASSERT_TRUE(pages.Count());
  ASSERT_EQ(pages.KnownRows(), 80);
  std::vector<int> order;
  // Starts at row 79, far from the page already read, and goes 79, 76 and so on down to 1. As 80
  // is 11 pages of 7 and 3 rows over, this begins with the incomplete end of the result.
  for (int row = 79; row >= 0; row -= 3) order.push_back(row);  // up from the end
  for (int row = 0; row < 80; ++row) order.push_back(row);
  for (int row = 40; row < 80; row += 11) order.push_back(row);  // jumps back in
  for (int row : order) {
    SCOPED_TRACE(row);
    // Column 0 is left out because it holds the row's number in the list, which the statement's
    // result doesn't have.
    EXPECT_EQ((std::vector<std::string>{pages.Text(row, 1), pages.Text(row, 2), pages.Text(row, 3)}),
              expected[static_cast<std::size_t>(row)]);
  }
  // One past the end is answered with an empty text and isn't a read error, as the next check
  // shows.
  EXPECT_EQ(pages.Text(80, 1), "");
  EXPECT_FALSE(pages.TakeReadError());

  // A result of less than a page is counted by its first read.
  const LogStatement few = BuildLogQuery({LogKind::Operation, USER_LEVEL_ADMIN, kAdminId, DbTimeText(kStart),
                                          DbTimeText(kEnd), ""});
  // The 20 operation rows don't fill a page of 64, so the first read already knows their number
  // and no Count is needed. They are rows 4, 9 and on to 99; newest first, index 19 is row 4.
  LogPages small(few, 64);
  ASSERT_TRUE(small.Open());
  EXPECT_TRUE(small.Counted());
  EXPECT_EQ(small.KnownRows(), 20);
  EXPECT_EQ(small.Text(19, 3), "row 4");
}

// Two rows lie exactly on the bounds and two a second inside, so a comparison that took in either
// bound would list three or four rows instead of two. bob's row is listed as well, because this
// search runs with the administrator's view.
TEST_F(LogSearchTest, TheRangeLeavesOutItsBoundsAndListsTheNewestFirst) {
  AddLog(kStart, kAdminId, LOG_TYPE_SYSTEM, "at the start");
  AddLog(Plus(kStart, 1), kAdminId, LOG_TYPE_SYSTEM, "a second after the start");
  AddLog(Plus(kEnd, -1), bob_, LOG_TYPE_SYSTEM, "a second before the end");
  AddLog(kEnd, kAdminId, LOG_TYPE_SYSTEM, "at the end");
  const Search search = RunSearch(0, kStart, kEnd);
  EXPECT_TRUE(search.boxes.empty());
  EXPECT_EQ(search.numbers, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(search.times, (std::vector<std::string>{"2026-03-14 09:59:59", "2026-03-14 09:00:01"}));
  EXPECT_EQ(search.users, (std::vector<std::string>{"bob", "admin"}));
  EXPECT_EQ(search.details, (std::vector<std::string>{"a second before the end", "a second after the start"}));

  // Another search numbers from 1 again; a start after the end finds nothing.
  EXPECT_EQ(RunSearch(0, kStart, kEnd).numbers, (std::vector<std::string>{"1", "2"}));
  // No time is both after 10:00 and before 09:00, so the swapped range is an ordinary empty
  // result: no rows, and the box that says nothing was found.
  const Search reversed = RunSearch(0, kEnd, kStart);
  EXPECT_TRUE(reversed.numbers.empty());
  EXPECT_EQ(reversed.boxes, (std::vector<std::string>{NotFound()}));
}

// A result far taller than the list: the count is the result's, and the
// oldest row, numbered with the count, is there to scroll to and click.
TEST_F(LogSearchTest, EveryRowOfALargeResultIsThereToScrollTo) {
  constexpr int kRows = 3000;
  // The 3000 rows must all stay inside the hour, or the count waited for below would not be
  // reached.
  AddSystemRows(kRows);
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
    SetRange(dialog, kStart, kEnd);
    ui::testing::Click(dialog, IDC_BTN_LOG_SEARCH);
    ui::ListView& list = *dialog.Item<ui::ListView>(IDC_LIST_LOG);
    // The first screen is there before the count; the count comes after.
    EXPECT_EQ(list.GetItemCount(), LogPages::kPageRows);
    EXPECT_EQ(list.GetItemText(0, 3), "row 2999");
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return list.GetItemCount() == kRows; }));
    EXPECT_EQ(list.GetItemText(0, 3), "row 2999");
    // The row has to be scrolled into view first, because its rectangle and the hit test go by
    // where rows stand on the screen at that moment. The point tested is 5 pixels in from the left
    // edge and halfway down the row.
    ASSERT_TRUE(list.EnsureVisible(kRows - 1));
    ui::Rect last;
    ASSERT_TRUE(list.GetItemRect(kRows - 1, last, ui::LVIR_BOUNDS));
    EXPECT_EQ(list.HitTest(ui::Point{last.left + 5, (last.top + last.bottom) / 2}), kRows - 1);
    EXPECT_EQ((std::vector<std::string>{list.GetItemText(kRows - 1, 0), list.GetItemText(kRows - 1, 1),
                                        list.GetItemText(kRows - 1, 2), list.GetItemText(kRows - 1, 3)}),
              (std::vector<std::string>{"3000", "2026-03-14 09:00:01", "admin", "row 0"}));
    // A narrower search replaces every row.
    dialog.Item<ui::DateTimeCtrl>(IDC_LOG_END_TIME)->SetTime(Plus(kStart, 3));
    // The end is now 09:00:03 and excluded, so row 0 at 09:00:01 and row 1 at 09:00:02 remain, and
    // row 2 at 09:00:03 drops out. The new result is shorter than a page, so the list can be read
    // without waiting for a count.
    ui::testing::Click(dialog, IDC_BTN_LOG_SEARCH);
    EXPECT_EQ(ColumnTexts(list, 3), (std::vector<std::string>{"row 1", "row 0"}));
  });
  CLogSearchDlg dialog;
  dialog.DoModal();
}

// A page that cannot be read while the list paints shows the database's own
// text once, after the paint; the rows read before stay.
TEST_F(LogSearchTest, APageThatCannotBeReadShowsTheErrorOnceAndKeepsTheRowsRead) {
  // 200 rows have to be more than one page, so that the last row is still unread when the database
  // goes away.
  AddSystemRows(200);
  ui::testing::MessageBoxScript boxes;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
    SetRange(dialog, kStart, kEnd);
    ui::testing::Click(dialog, IDC_BTN_LOG_SEARCH);
    ui::ListView& list = *dialog.Item<ui::ListView>(IDC_LIST_LOG);
    // The count must be finished before the database is closed, since it reads the database too; a
    // failure there would be a different case from the one tested.
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return list.GetItemCount() == 200; }));
    AppDatabase().Close();
    ASSERT_TRUE(list.EnsureVisible(199));
    // Painting makes the list ask for the rows now in view, and that read fails. The failed row
    // gives an empty text, while row 199 at index 0 came with the first page and needs no further
    // read.
    ui::testing::Render(list);
    EXPECT_EQ(list.GetItemText(199, 3), "");
    EXPECT_EQ(list.GetItemText(0, 3), "row 199");
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return !boxes.Asked().empty(); }));
    // Painting the same unread rows again, and then letting messages run, gives a second box its
    // chance to appear; the count of one after the dialog would catch it.
    ui::testing::Render(list);
    ui::testing::Pump(50);
  });
  CLogSearchDlg dialog;
  dialog.DoModal();
  ASSERT_EQ(boxes.Asked().size(), 1u);
  EXPECT_FALSE(boxes.Asked()[0].text.empty());
  // The test closed the application's shared database, so it is opened again for whatever uses it
  // afterwards.
  EXPECT_TRUE(OpenAppDatabase());
}

TEST_F(LogSearchTest, EachKindListsItsRowsAndACommonOperatorOnlyHisOwn) {
  // 09:10, well inside the range. bob's rows come a second later than the administrator's, so the
  // expected order follows from the time and doesn't rest on the IDs.
  const LocalTime at = Plus(kStart, 600);
  AddLog(at, kAdminId, LOG_TYPE_SYSTEM, "admin system");
  AddLog(Plus(at, 1), bob_, LOG_TYPE_SYSTEM, "bob system");
  AddLog(at, kAdminId, LOG_TYPE_OPERATION, "admin operation");
  AddLog(Plus(at, 1), bob_, LOG_TYPE_OPERATION, "bob operation");
  // The alarm kind reads the Alarm table, and the other two ask the Log table for their own
  // LogType, so this row must be missing from the three lists below.
  AddLog(at, kAdminId, LOG_TYPE_ALARM, "disk full");  // listed under no kind
  AddAlarm(at, kAdminId, "admin alarm");
  AddAlarm(Plus(at, 1), bob_, "bob alarm");
  const struct {
    int kind;
    std::vector<std::string> admin;
    std::vector<std::string> bob;
  } kCases[] = {
      {0, {"bob system", "admin system"}, {"bob system"}},
      {1, {"bob operation", "admin operation"}, {"bob operation"}},
      {2, {"bob alarm", "admin alarm"}, {"bob alarm"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.kind);
    // The sign-in comes before RunSearch, which opens a new dialog each time, so each search runs
    // for the user just signed in.
    fixture_.SignInAs(kAdminId);
    EXPECT_EQ(RunSearch(c.kind, kStart, kEnd).details, c.admin);
    fixture_.SignInAs(bob_);
    EXPECT_EQ(RunSearch(c.kind, kStart, kEnd).details, c.bob);
  }

  // With no kind selected the search runs nothing.
  const Search none = RunSearch(-1, kStart, kEnd);
  // The missing box is what tells this apart from a search that ran and found nothing, which would
  // have shown one.
  EXPECT_TRUE(none.numbers.empty());
  EXPECT_TRUE(none.boxes.empty());
}

TEST_F(LogSearchTest, TheDefaultRangeIsTheLastHourAndHoldsTheLoginOfAMinuteAgo) {
  const std::int64_t now = *platform::sys::FromLocalTime(LocalTime{2026, 3, 14, 12, 30, 15});
  platform::sys::FakeClock clock(now, 5000);
  // The fake time has to be in place before the dialog is opened, because the default range is
  // worked out from the current time.
  platform::sys::ScopedProcessClock scoped(clock);
  // With now at 12:30:15 the range starts at 11:30:15. The first row is at 12:29:15 and is found;
  // the second, 3601 seconds back, is at 11:30:14, one second too early.
  AddLog(platform::sys::ToLocalTime(now - 60 * 1000), kAdminId, LOG_TYPE_SYSTEM, "signed in");
  AddLog(platform::sys::ToLocalTime(now - 3601 * 1000), kAdminId, LOG_TYPE_SYSTEM, "signed in before");
  std::vector<std::string> details;
  LocalTime start, end;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL, [&](ui::Dialog& dialog) {
    dialog.Item<ui::DateTimeCtrl>(IDC_LOG_START_TIME)->GetTime(start);
    dialog.Item<ui::DateTimeCtrl>(IDC_LOG_END_TIME)->GetTime(end);
    EXPECT_EQ(dialog.Item<ui::ComboBox>(IDC_LOG_KIND)->GetCurSel(), 0);
    // The dialog opens on the system kind, whose statement has no host condition, so the host box
    // and its label are hidden. The box is filled all the same, with the entry for all hosts
    // first.
    EXPECT_FALSE(dialog.GetDlgItem(IDC_LOG_HOST)->IsWindowVisible());
    EXPECT_FALSE(dialog.GetDlgItem(IDC_LOG_HOST_LABEL)->IsWindowVisible());
    EXPECT_EQ(dialog.Item<ui::ComboBox>(IDC_LOG_HOST)->GetLBText(0),
              fixture_.services.GetString("MSG_STRING", "IDS_ALL"));
    ui::testing::Click(dialog, IDC_BTN_LOG_SEARCH);
    details = ColumnTexts(*dialog.Item<ui::ListView>(IDC_LIST_LOG), 3);
  });
  CLogSearchDlg dialog;
  dialog.DoModal();
  EXPECT_EQ(details, (std::vector<std::string>{"signed in"}));
  EXPECT_EQ((std::vector<int>{start.hour, start.minute, start.second}), (std::vector<int>{11, 30, 15}));
  EXPECT_EQ((std::vector<int>{end.hour, end.minute, end.second}), (std::vector<int>{12, 30, 15}));
}

TEST_F(LogSearchTest, TheHostFilterMatchesTheKeyAndItsWildcardsOnlyThemselves) {
  const LocalTime at = Plus(kStart, 60);
  // The three entries differ in the one character where the key has its underscore. In LIKE an
  // unescaped underscore stands for any single character, so it would match all three. The stored
  // text also has a space after the parenthesis that the filter's entry lacks; the match still
  // works because the key is the text inside the parentheses.
  for (const char* camera : {"门口( 192.0.2.5_554)", "门口( 192.0.2.50554)", "门口( 192.0.2.5x554)"}) {
    AddLog(at, kAdminId, LOG_TYPE_OPERATION, std::string("录像开始 ") + camera);
    AddAlarm(at, kAdminId, std::string("移动侦测 ") + camera);
  }
  EXPECT_EQ(RunSearch(1, kStart, kEnd, "门口(192.0.2.5_554)").details,
            (std::vector<std::string>{"录像开始 门口( 192.0.2.5_554)"}));
  EXPECT_EQ(RunSearch(2, kStart, kEnd, "门口(192.0.2.5_554)").details,
            (std::vector<std::string>{"移动侦测 门口( 192.0.2.5_554)"}));
  // An unescaped percent sign would match all three alarms. Taken as itself it occurs in none of
  // them, so the box for an empty result is expected.
  EXPECT_EQ(RunSearch(2, kStart, kEnd, "门口(192.0.2.5%554)").boxes, (std::vector<std::string>{NotFound()}));
  EXPECT_EQ(RunSearch(2, kStart, kEnd).details.size(), 3u);
}

TEST_F(LogSearchTest, TheRunnerOpensTheLogViewer) {
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL);
  // The dialog is ended with IDCANCEL and the runner still returns true, so its result doesn't
  // depend on how the viewer was closed.
  EXPECT_TRUE(RunLogSearchDialog());
  ASSERT_EQ(script.Runs().size(), 1u);
  EXPECT_EQ(script.Runs()[0].templateId, IDD_DLG_LOG);
  // The caption is the Chinese one because the fixture is built with LANG_ID_CHINESE.
  EXPECT_EQ(script.Runs()[0].caption, "日志查询");
}

}  // namespace
