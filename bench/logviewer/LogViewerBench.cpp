// The log viewer on a database of a week of log and alarm rows, 100,000 of
// them system-log rows of the searched day: the time from pressing search to
// the list painted with its first screen, until the count is in, and to the
// last row scrolled to and painted; beside them the viewer's windowed reads
// alone and the sqlite3 command line running the same reads (and the whole
// statement) with their values written in; and, for the list itself, the
// same rows stored into it one by one as dialogs of a few rows fill theirs.
// Median and worst of the runs.
//
// The database file is made by make_access_db in a temporary app root and
// filled with the operation log's statements. Usage:
//   bench_logviewer [--rows N] [--runs N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/WindowBench.h"
#include "client/devices/app/AppServices.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/logs/LogCodes.h"
#include "client/devices/base/UserRights.h"
#include "client/shell/users/LogPages.h"
#include "client/shell/users/LogSearchDlg.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Application.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int dayRows = 100000;
  int runs = 20;
};

struct Stats {
  double median = 0;
  double worst = 0;
};

Stats Summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Stats{values[values.size() / 2], values.back()};
}

template <class Work>
double TimeMs(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The searched day, and the signed-in administrator who reads every row.
constexpr platform::sys::LocalTime kDay{2026, 3, 14, 0, 0, 0};
constexpr int kOperators = 4;

class BenchServices final : public AppServices {
 public:
  explicit BenchServices(std::filesystem::path root) : root_(std::move(root)) {
    language_.SetFile(VISTREL_SOURCE_DIR "/data/lang/Lang_EN.ini");
  }
  int LanguageId() const override { return 1033; }
  std::filesystem::path AppRoot() const override { return root_; }
  const CIniFile& Language() const override { return language_; }
  AppConfig& Config() override { return config_; }
  bool SaveConfig(std::string* = nullptr) override { return true; }
  SignedInOperator Operator() const override { return SignedInOperator{"admin", 1, RIGHT_ALL, USER_LEVEL_ADMIN}; }

 private:
  std::filesystem::path root_;
  CIniFile language_;
  AppConfig config_;
};

std::int64_t DayStartMs() { return *platform::sys::FromLocalTime(kDay); }

// Six days before the searched day with every kind and a few operators, then
// the searched day: `dayRows` system rows spread over it, and operation and
// alarm rows besides.
bool FillDatabase(const Options& options) {
  for (int id = 2; id <= kOperators; ++id) {
    if (DbInsertAndGetKey("INSERT INTO UserList (UserName, UserPsw, UserRight, UserLevel) VALUES (?, 'x', 0, 2)",
                          {"operator" + std::to_string(id)}) < 0) {
      return false;
    }
  }
  const std::int64_t dayMs = 24LL * 3600 * 1000;
  return DbTransaction([&](DbTransactionScope& t) {
    const auto addLog = [&](std::int64_t ms, int type, int sub, int user, const std::string& detail) {
      return t.Execute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
                       "VALUES (?, ?, ?, ?, ?, ?)",
                       {DbTimeText(platform::sys::ToLocalTime(ms)), user == 1 ? "admin" : "operator" + std::to_string(user),
                        type, sub, detail, user});
    };
    const auto addAlarm = [&](std::int64_t ms, int user, const std::string& detail) {
      return t.Execute("INSERT INTO Alarm (AlarmTime, UserName, AlarmType, DETAIL, UserID) VALUES (?, ?, ?, ?, ?)",
                       {DbTimeText(platform::sys::ToLocalTime(ms)), "admin", ALARM_TYPE_MOTION, detail, user});
    };
    for (int day = -6; day < 0; ++day) {
      for (int i = 0; i < 20000; ++i) {
        const std::int64_t at = DayStartMs() + day * dayMs + (dayMs * i) / 20000;
        const int user = 1 + i % kOperators;
        const std::string camera = "Camera " + std::to_string(i % 64) + "( 10.0.0." + std::to_string(i % 64) + "_8000)";
        const bool ok = i % 3 == 0   ? addLog(at, LOG_TYPE_SYSTEM, LOG_SUB_LOGIN, user, "Signed in")
                        : i % 3 == 1 ? addLog(at, LOG_TYPE_OPERATION, LOG_SUB_RECORD, user, "Recording started " + camera)
                                     : addAlarm(at, user, "Motion detected " + camera);
        if (!ok) return false;
      }
    }
    for (int i = 0; i < options.dayRows; ++i) {
      const std::int64_t at = DayStartMs() + 1000 + ((dayMs - 2000) * i) / options.dayRows;
      if (!addLog(at, LOG_TYPE_SYSTEM, i % 2 ? LOG_SUB_LOGIN : LOG_SUB_LOGOUT, 1 + i % kOperators,
                  i % 2 ? "Signed in" : "Signed out")) {
        return false;
      }
      if (i % 10 == 0 && !addLog(at, LOG_TYPE_OPERATION, LOG_SUB_PREVIEW, 1, "Live preview Camera 1( 10.0.0.1_8000)")) {
        return false;
      }
      if (i % 10 == 5 && !addAlarm(at, 1, "Motion detected Camera 1( 10.0.0.1_8000)")) return false;
    }
    return true;
  });
}

// The statement with its values written in, for the command line.
std::string WithValues(const LogStatement& statement) {
  std::string text;
  std::size_t next = 0;
  for (char c : statement.text) {
    if (c != '?' || next >= statement.values.size()) {
      text += c;
      continue;
    }
    const DbValue& value = statement.values[next++];
    if (value.kind() == DbValue::Kind::Text) {
      text += "'" + value.text() + "'";  // the bench's own values hold no quote
    } else {
      text += value.ToText();
    }
  }
  return text;
}

// Started with posix_spawn, which shares the bench's memory until the exec:
// a fork would mark every page of the bench copy-on-write, and the next
// search would pay a page fault for each page it writes.
double RunSqliteCli(const std::filesystem::path& file, const std::string& statement) {
  return TimeMs([&] {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* args[] = {"sqlite3", "-readonly", file.c_str(), statement.c_str(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "sqlite3", &actions, nullptr, const_cast<char* const*>(args), environ) == 0) {
      int status = 0;
      waitpid(child, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
  });
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--rows") == 0 && hasValue) {
      options.dayRows = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--runs") == 0 && hasValue) {
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      return false;
    }
  }
  return true;
}

void PrintRow(const char* what, const Stats& stats) {
  std::printf("| %s | %.1f | %.1f |\n", what, stats.median, stats.worst);
}

// The measurements, with the window framework running.
int Run(const Options& options) {
  char pattern[] = "/tmp/vistrel-bench-logviewer-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  platform::sys::SetAppRoot(root);
  const std::string make = std::string(MAKE_ACCESS_DB) + " --schema " VISTREL_SOURCE_DIR "/data/schema.sql --output " +
                           AppDatabaseFile().string();
  int status = 0;
  if (std::system(make.c_str()) != 0 || !OpenAppDatabase() || !FillDatabase(options)) {
    std::fprintf(stderr, "bench_logviewer: the database could not be made in %s\n", root.c_str());
    status = 1;
  } else {
    BenchServices services(root);
    SetAppServices(&services);
    // The viewer opens on the searched day, so its default range is that day.
    platform::sys::FakeClock clock(DayStartMs() + 24LL * 3600 * 1000, 0);
    platform::sys::ScopedProcessClock scopedClock(clock);
    CLogSearchDlg viewer;
    viewer.Create(nullptr);
    viewer.ShowWindow(ui::SW_SHOW);
    // The window is painted only once the platform has exposed it: without
    // this the timed repaints below would paint nothing.
    ui::Application::ProcessEvents(200);
    auto* start = viewer.Item<ui::DateTimeCtrl>(IDC_LOG_START_DATE);
    auto* startTime = viewer.Item<ui::DateTimeCtrl>(IDC_LOG_START_TIME);
    start->SetTime(kDay);
    startTime->SetTime(kDay);
    auto* search = viewer.Item<ui::Button>(IDC_BTN_LOG_SEARCH);
    ui::ListView* list = viewer.Item<ui::ListView>(IDC_LIST_LOG);

    // One search before the timed runs, so that SQLite's cache is as warm in
    // the first timed run as in the others.
    search->Click();
    list->UpdateWindow();
    const LogStatement statement = viewer.LastStatement();

    // The viewer's windowed reads, as the command line runs them: the first
    // page, the count and the last page (the oldest rows, read from their end).
    const std::string whole = WithValues(statement);
    const std::string page = " LIMIT " + std::to_string(LogPages::kPageRows);
    const std::string from = whole.substr(whole.find(" FROM "));
    const std::string firstPage = whole + page;
    const std::string count = "SELECT COUNT(*)" + from.substr(0, from.find(" ORDER BY "));
    const std::string lastPage =
        whole.substr(0, whole.find(" ORDER BY ")) + " ORDER BY " + statement.timeColumn + " ASC, ID ASC" + page;

    std::vector<double> total, counted, last, paint, firstRead, countRead, lastRead, cliFirst, cliCount, cliLast,
        cliWhole;
    int rows = 0;
    bool allThere = true;
    const int expected = DbGetInt(DbOpenRecordset(count).Field("COUNT(*)"));
    for (int run = 0; run < options.runs; ++run) {
      list->DeleteAllItems();
      const auto pressed = Clock::now();
      total.push_back(TimeMs([&] {
        search->Click();
        list->UpdateWindow();
      }));
      // The count comes in a message the viewer posts itself.
      while (list->GetItemCount() < expected &&
             Clock::now() - pressed < std::chrono::seconds(10)) {
        ui::Application::ProcessEvents(1);
      }
      counted.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
      rows = list->GetItemCount();
      last.push_back(TimeMs([&] {
        list->EnsureVisible(rows - 1);
        list->UpdateWindow();
      }));
      // Every row is in the list, the oldest numbered with the count.
      allThere = allThere && rows == expected && list->GetItemText(0, 0) == "1" &&
                 list->GetItemText(rows - 1, 0) == std::to_string(rows) && !list->GetItemText(rows - 1, 1).empty();
      list->EnsureVisible(0);
      paint.push_back(TimeMs([&] { list->RedrawWindow(); }));
      firstRead.push_back(TimeMs([&] { DbOpenRecordset(firstPage); }));
      countRead.push_back(TimeMs([&] { DbOpenRecordset(count); }));
      lastRead.push_back(TimeMs([&] { DbOpenRecordset(lastPage); }));
      cliFirst.push_back(RunSqliteCli(AppDatabaseFile(), firstPage));
      cliCount.push_back(RunSqliteCli(AppDatabaseFile(), count));
      cliLast.push_back(RunSqliteCli(AppDatabaseFile(), lastPage));
      cliWhole.push_back(RunSqliteCli(AppDatabaseFile(), whole));
    }
    const double noProcess = Summary([&] {
      std::vector<double> start;
      for (int run = 0; run < options.runs; ++run) start.push_back(RunSqliteCli(AppDatabaseFile(), "SELECT 1"));
      return start;
    }()).median;

    // The same rows stored in the list one by one, as dialogs of a few rows
    // fill theirs: an item and three texts a row, after emptying the rows
    // stored by the run before.
    std::vector<double> stored, emptied;
    for (int run = 0; run < options.runs; ++run) {
      DbRecordset result = DbOpenRecordset(statement.text, statement.values);
      emptied.push_back(TimeMs([&] { list->DeleteAllItems(); }));
      stored.push_back(TimeMs([&] {
        for (int number = 1; !result.IsEOF(); result.MoveNext(), ++number) {
          const int row = list->InsertItem(number - 1, std::to_string(number));
          list->SetItemText(row, 1, DbGetString(result.Field(statement.timeColumn)));
          list->SetItemText(row, 2, DbGetString(result.Field("UserName")));
          list->SetItemText(row, 3, DbGetString(result.Field("DETAIL")));
        }
        list->UpdateWindow();
      }));
    }
    list->DeleteAllItems();

    std::printf("rows listed: %d of %d in the database%s; %d runs\n\n", rows, DbCountRows("Log") + DbCountRows("Alarm"),
                allThere ? "" : " (ROWS MISSING)", options.runs);
    std::printf("| step | median ms | worst ms |\n|---|---|---|\n");
    PrintRow("search pressed to first screen painted", Summary(total));
    PrintRow("search pressed to the count in the list", Summary(counted));
    PrintRow("scroll to the last row, painted", Summary(last));
    PrintRow("paint of the first screen", Summary(paint));
    PrintRow("first page read alone (the viewer's connection)", Summary(firstRead));
    PrintRow("count read alone", Summary(countRead));
    PrintRow("last page read alone", Summary(lastRead));
    PrintRow("sqlite3 -readonly, first page, output discarded", Summary(cliFirst));
    PrintRow("sqlite3 -readonly, count", Summary(cliCount));
    PrintRow("sqlite3 -readonly, last page", Summary(cliLast));
    PrintRow("sqlite3 -readonly, the whole statement", Summary(cliWhole));
    std::printf("| sqlite3 -readonly, SELECT 1 (its start alone) | %.1f | |\n", noProcess);
    PrintRow("rows stored one by one instead (item and three texts a row)", Summary(stored));
    PrintRow("emptying those stored rows", Summary(emptied));
    std::printf("\n%s\n%s\n%s\n", firstPage.c_str(), count.c_str(), lastPage.c_str());
    viewer.DestroyWindow();
    SetAppServices(nullptr);
  }
  AppDatabase().Close();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWindowBench(argc, argv, "bench_logviewer [--rows N] [--runs N]", ParseOptions, Run);
}
