#include "client/devices/logs/OperationLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/devices/model/DbFunctions.h"
#include "client/devices/logs/LogCodes.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "tests/client/devices/model/AppDatabaseFixture.h"
#include "tests/support/SmallDrive.h"

namespace {

using namespace std::chrono_literals;

struct LogRow {
  std::string time;
  std::string userName;
  int logType;
  int logSubType;
  std::string detail;
  int userId;
};

// The Log table in the order the rows were written.
std::vector<LogRow> LogRows() {
  std::vector<LogRow> rows;
  for (DbRecordset rs = DbOpenRecordset("SELECT * FROM [Log] ORDER BY ID"); !rs.IsEOF(); rs.MoveNext()) {
    rows.push_back({rs.Field("OperationTime").ToText(), rs.Field("UserName").ToText(), DbGetInt(rs.Field("LogType")),
                    DbGetInt(rs.Field("LogSubType")), rs.Field("DETAIL").ToText(), DbGetInt(rs.Field("UserID"))});
  }
  return rows;
}

// Polls `condition` until it holds or `limit` has passed (of the real clock:
// the process clock is held still in these tests).
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

SignedInOperatorSource Operator(std::string name, int userId) {
  return [name, userId] { return SignedInOperator{name, userId}; };
}

// The operation log over a fresh database, with the process clock at
// 2024-03-05 07:08:09 local time (TZ is Asia/Shanghai in tests).
class OperationLogTest : public devices_testing::AppDatabaseTest {
 protected:
  void SetUp() override {
    AppDatabaseTest::SetUp();
    ASSERT_TRUE(DbExecute("PRAGMA synchronous = OFF"));  // the tests are about the writer, not the disk
  }

  void RefuseDetail(const char* detail, const char* error) {
    ASSERT_TRUE(AppDatabase().ExecuteScript(std::string("CREATE TRIGGER Refuse BEFORE INSERT ON Log ") +
                                            "WHEN NEW.DETAIL = '" + detail + "' BEGIN SELECT RAISE(ABORT, '" +
                                            error + "'); END;"));
  }

  platform::sys::FakeClock clock_{*platform::sys::FromLocalTime({2024, 3, 5, 7, 8, 9})};
  platform::sys::ScopedProcessClock scopedClock_{clock_};
};

TEST_F(OperationLogTest, EveryQueuedRowIsWrittenInQueuingOrderBeforeStopReturns) {
  OperationLog log;
  log.SetOperatorSource(Operator("admin", 1));
  // The sign-in entry is queued before the writer starts and waits for it.
  ASSERT_TRUE(log.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGIN, "User signed in"));
  clock_.AdvanceMs(3'600'000);
  log.Preallocate(16);
  ASSERT_TRUE(log.Start());
  EXPECT_FALSE(log.Start());

  // Entries queued while the writer is busy with earlier ones.
  constexpr int kEntries = 300;
  for (int i = 0; i < kEntries; ++i) {
    clock_.AdvanceMs(1000);
    ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, "Recording started " + std::to_string(i)));
  }
  ASSERT_TRUE(log.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGOUT, "User signed out"));
  EXPECT_TRUE(log.Stop());

  const std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kEntries + 2));
  const LogRow& login = rows.front();
  EXPECT_EQ(login.time, "2024-03-05 07:08:09");  // when it was queued, not written
  EXPECT_EQ(login.userName, "admin");
  EXPECT_EQ(login.logType, LOG_TYPE_SYSTEM);
  EXPECT_EQ(login.logSubType, LOG_SUB_LOGIN);
  EXPECT_EQ(login.detail, "User signed in");
  EXPECT_EQ(login.userId, 1);
  for (int i = 0; i < kEntries; ++i) {
    const LogRow& row = rows[static_cast<std::size_t>(i) + 1];
    ASSERT_EQ(row.detail, "Recording started " + std::to_string(i));
    ASSERT_EQ(row.logSubType, LOG_SUB_RECORD);
  }
  EXPECT_EQ(rows[1].time, "2024-03-05 08:08:10");
  EXPECT_EQ(rows.back().detail, "User signed out");
  EXPECT_EQ(rows.back().logSubType, LOG_SUB_LOGOUT);
  EXPECT_EQ(rows.back().time, "2024-03-05 08:13:09");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(OperationLogTest, TextsAreCutToTheirFieldsOnCharacterBoundariesAndStoredAsGiven) {
  std::string chineseName;  // 66 bytes: 21 characters fit in 63
  for (int i = 0; i < 22; ++i) chineseName += "报";
  std::string chineseDetail;  // 300 bytes: 85 characters fit in 255
  for (int i = 0; i < 100; ++i) chineseDetail += "报";
  struct Case {
    std::string name;
    std::string detail;
    std::string storedName;
    std::string storedDetail;
  };
  const std::vector<Case> cases = {
      {"O'Brien", "Gate'); DROP TABLE Log; --", "O'Brien", "Gate'); DROP TABLE Log; --"},
      {std::string(70, 'n'), std::string(300, 'd'), std::string(63, 'n'), std::string(255, 'd')},
      {chineseName, chineseDetail, chineseName.substr(0, 63), chineseDetail.substr(0, 255)},
      {"", "", "", ""},
  };
  // Queued before the writer starts, so the name may change between entries.
  OperationLog log;
  std::string name;
  log.SetOperatorSource([&name] { return SignedInOperator{name, 5}; });
  for (const Case& c : cases) {
    name = c.name;
    ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_CAPTURE, c.detail));
  }
  ASSERT_TRUE(log.Start());
  EXPECT_TRUE(log.Stop());

  const std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].userName, cases[i].storedName);
    EXPECT_EQ(rows[i].detail, cases[i].storedDetail);
    EXPECT_EQ(rows[i].userId, 5);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(OperationLogTest, ARowTheDatabaseRefusesIsReportedAndTheWriterGoesOn) {
  RefuseDetail("refused", "the log is full");
  OperationLog log;
  log.SetOperatorSource(Operator("admin", 1));
  ASSERT_TRUE(log.Start());
  for (const char* detail : {"first", "refused", "third"}) {
    ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_PREVIEW, detail));
  }
  EXPECT_TRUE(log.Stop());

  const std::vector<LogRow> rows = LogRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].detail, "first");
  EXPECT_EQ(rows[1].detail, "third");
  EXPECT_EQ(Errors(), std::vector<std::string>{"the log is full"});
}

TEST_F(OperationLogTest, AWriterStuckOnARowMakesStopGiveUpAndWriteNothingMore) {
  RefuseDetail("stuck", "the log is full");
  // The error report of the refused row waits for the operator, who does not
  // answer until Stop has given up.
  std::promise<void> reported;
  std::promise<void> answered;
  std::shared_future<void> answer = answered.get_future().share();
  int reports = 0;
  AppDatabase().SetErrorReporter([&](const std::string&) {
    if (++reports == 1) reported.set_value();
    answer.wait();
  });
  {
    OperationLog log;
    // Declared after the log, so the operator answers before the log goes,
    // also when an assertion ends the test early.
    struct Answer {
      std::promise<void>& promise;
      ~Answer() { promise.set_value(); }
    } answerAtEnd{answered};

    ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, "stuck"));
    ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, "second"));
    ASSERT_TRUE(log.Start());
    ASSERT_EQ(reported.get_future().wait_for(10s), std::future_status::ready);

    EXPECT_FALSE(log.Stop(20ms));
    EXPECT_FALSE(log.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGOUT, "User signed out"));
  }  // the log's destructor waits for the writer, which ends after its row

  EXPECT_EQ(reports, 1);
  EXPECT_EQ(DbCountRows("Log"), 0);
  AppDatabase().SetErrorReporter({});
}

// The app home's disk fills while the client runs (a small tmpfs of the
// test's own, filled from outside): the rows of that time wait in memory,
// the full disk is told once through the notice and never as the
// database's own error, and once the disk has room the rows are written in
// their order, also those queued meanwhile, each with the operator who was
// signed in when it was queued.
TEST_F(OperationLogTest, RowsQueuedWhileTheDiskIsFullAreWrittenInOrderOnceItHasRoom) {
  const std::string unavailable = test_support::SmallDrive::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  const test_support::SmallDrive home(dir_.path() / "home", 2);
  ASSERT_TRUE(home.Mounted()) << home.Error();
  const std::filesystem::path database = home.Folder() / "access";
  platform::sys::testing_support::WriteBytes(database, "");
  ASSERT_TRUE(AppDatabase().Open(database));
  const std::optional<std::string> schema =
      platform::sys::ReadWholeFile(std::string(test_support::kSourceDir) + "/data/schema.sql");
  ASSERT_TRUE(schema.has_value());
  ASSERT_TRUE(AppDatabase().ExecuteScript(*schema));

  OperationLog log;
  std::atomic<bool> nightShift = false;
  log.SetOperatorSource([&] { return nightShift ? SignedInOperator{"night", 2} : SignedInOperator{"admin", 1}; });
  std::atomic<int> notices = 0;
  log.SetDiskFullNotice([&] { ++notices; });
  ASSERT_TRUE(log.Start());
  ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_PREVIEW, "before"));
  ASSERT_TRUE(PollUntil([] { return DbCountRows("Log") == 1; }, 60s));

  const std::filesystem::path filler = home.Folder() / "filler";
  ASSERT_GT(home.Fill(filler), 0u);
  const std::vector<std::string> meanwhile = {"Camera lost", "Recording stopped", "User signed out"};
  for (const std::string& detail : meanwhile) ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, detail));
  ASSERT_TRUE(PollUntil([&] { return notices > 0; }, 60s)) << "the full disk is told";
  // One more while the first still wait, by another operator: told once,
  // not per row.
  nightShift = true;
  ASSERT_TRUE(log.AddLog(LOG_TYPE_OPERATION, LOG_SUB_RECORD, "still full"));
  EXPECT_EQ(DbCountRows("Log"), 1);

  std::filesystem::remove(filler);
  ASSERT_TRUE(PollUntil([] { return DbCountRows("Log") == 5; }, 60s)) << DbCountRows("Log");
  EXPECT_TRUE(log.Stop());
  std::vector<std::string> details;
  std::vector<std::string> operators;
  for (const LogRow& row : LogRows()) {
    details.push_back(row.detail);
    operators.push_back(row.userName + " " + std::to_string(row.userId));
  }
  EXPECT_EQ(details,
            (std::vector<std::string>{"before", "Camera lost", "Recording stopped", "User signed out", "still full"}));
  EXPECT_EQ(operators, (std::vector<std::string>{"admin 1", "admin 1", "admin 1", "admin 1", "night 2"}));
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(Errors().empty()) << "the database's own text is shown nowhere: " << Errors().front();
  AppDatabase().Close();
}

TEST_F(OperationLogTest, WithoutAWriterStopReturnsAtOnceAndLaterEntriesAreRefused) {
  OperationLog idle;
  EXPECT_TRUE(idle.Stop());  // nothing was queued
  EXPECT_FALSE(idle.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGIN, "User signed in"));
  EXPECT_FALSE(idle.Start());

  OperationLog neverStarted;
  ASSERT_TRUE(neverStarted.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGIN, "User signed in"));
  EXPECT_FALSE(neverStarted.Stop());  // an entry that nobody will write is not reported as written

  OperationLog stopped;
  ASSERT_TRUE(stopped.Start());
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.AddLog(LOG_TYPE_SYSTEM, LOG_SUB_LOGOUT, "User signed out"));
  EXPECT_FALSE(stopped.Start());
  EXPECT_TRUE(stopped.Stop());

  EXPECT_EQ(DbCountRows("Log"), 0);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
