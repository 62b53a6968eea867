#include "platform/db/Database.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/sys/TestSupport.h"

namespace platform::db {
namespace {

using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

// Collects what a database reports, from any thread.
class ErrorSpy {
 public:
  ErrorReporter Reporter() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    };
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "test.db";
    WriteBytes(file_, "");  // an empty file is an empty database
    db_.SetErrorReporter(spy_.Reporter());
    ASSERT_TRUE(db_.Open(file_));
    ASSERT_TRUE(db_.ExecuteScript(
        "CREATE TABLE People (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT, Age INTEGER, Score ANY) STRICT;"));
  }

  int CountPeople() {
    Recordset rows = db_.OpenRecordset("SELECT count(*) AS n FROM People");
    return rows.IsOpen() ? static_cast<int>(rows.Field("n").integer()) : -1;
  }

  TempDir dir_;
  std::filesystem::path file_;
  ErrorSpy spy_;
  Database db_;
};

TEST_F(DatabaseTest, BoundTextIsStoredAndFoundAsItStands) {
  for (const char* name : {"O'Brien", "x'); DROP TABLE People; --", "报警策略1"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(db_.Execute("INSERT INTO People (Name, Age) VALUES (?, ?)", {name, nullptr}));
    Recordset rows = db_.OpenRecordset("SELECT * FROM People WHERE Name = ?", {name});
    ASSERT_TRUE(rows.IsOpen());
    ASSERT_EQ(rows.RowCount(), 1u);
    EXPECT_EQ(rows.Field("Name"), Value(name));
    EXPECT_TRUE(rows.Field("Age").IsNull());
  }
  EXPECT_EQ(CountPeople(), 3);
  EXPECT_TRUE(spy_.Texts().empty());
}

TEST_F(DatabaseTest, ValuesReadBackWithTheirKinds) {
  struct Case {
    Value stored;
    Value::Kind kind;
  };
  const std::vector<Case> cases = {
      {Value(), Value::Kind::Null},
      {Value(std::int64_t{-9'000'000'000}), Value::Kind::Integer},
      {Value(0.25), Value::Kind::Real},
      {Value(""), Value::Kind::Text},
      {Value("text"), Value::Kind::Text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.ToText());
    ASSERT_TRUE(db_.Execute("DELETE FROM People"));
    ASSERT_TRUE(db_.Execute("INSERT INTO People (Score) VALUES (?)", {c.stored}));
    Recordset rows = db_.OpenRecordset("SELECT Score FROM People");
    ASSERT_EQ(rows.RowCount(), 1u);
    EXPECT_EQ(rows.Field("Score").kind(), c.kind);
    EXPECT_EQ(rows.Field("Score"), c.stored);
  }
  // A text that reads as an integer goes into an INTEGER column as that integer.
  ASSERT_TRUE(db_.Execute("INSERT INTO People (Age) VALUES (?)", {"00042"}));
  Recordset rows = db_.OpenRecordset("SELECT Age FROM People WHERE Age = 42");
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(rows.Field("Age"), Value(42));
}

TEST_F(DatabaseTest, EachFailedStatementIsReportedOnceWithTheDatabasesText) {
  struct Case {
    const char* statement;
    Values values;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO People (Age) VALUES (?)", {"forty"}, "cannot store TEXT value in INTEGER column People.Age"},
      {"INSERT INTO Nobody (Name) VALUES (?)", {"x"}, "no such table: Nobody"},
      {"SELEC * FROM People", {}, "syntax error"},
      {"SELECT \"Nmae\" FROM People", {}, "no such column: Nmae"},
      {"INSERT INTO People (Name) VALUES (?)", {}, "1 placeholders but 0 values"},
      {"INSERT INTO People (Name) VALUES (?)", {"a", "b"}, "1 placeholders but 2 values"},
      {"INSERT INTO People (Name) VALUES ('a'); DROP TABLE People", {}, "only one statement"},
      {"  ", {}, "the statement is empty"},
  };
  std::size_t reported = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_FALSE(db_.Execute(c.statement, c.values));
    EXPECT_FALSE(db_.OpenRecordset(c.statement, c.values).IsOpen());
    EXPECT_FALSE(db_.InsertAndGetKey(c.statement, c.values).has_value());
    const std::vector<std::string> texts = spy_.Texts();
    ASSERT_EQ(texts.size(), reported + 3);
    for (std::size_t i = reported; i < texts.size(); ++i) EXPECT_NE(texts[i].find(c.text), std::string::npos) << texts[i];
    reported = texts.size();
  }
  EXPECT_EQ(CountPeople(), 0);
  // A statement followed only by white space and a comment is one statement.
  EXPECT_TRUE(db_.Execute("INSERT INTO People (Name) VALUES ('a'); -- the one row\n"));
  EXPECT_EQ(CountPeople(), 1);
}

// A caller that handles a failure itself gets the text and whether the
// database could not grow, and nothing is reported; a failure before that
// one does not make a later one look like a full disk.
TEST_F(DatabaseTest, AFailureLeftToTheCallerSaysWhetherTheDatabaseIsFull) {
  Recordset pages = db_.OpenRecordset("PRAGMA page_count");
  ASSERT_TRUE(pages.IsOpen() && !pages.IsEOF());
  ASSERT_TRUE(db_.Execute("PRAGMA max_page_count = " + std::to_string(pages.Field("page_count").integer())));
  StatementError error;
  bool full = false;
  for (int i = 0; i < 10000 && !full; ++i) {
    if (!db_.Execute("INSERT INTO People (Name) VALUES (?)", {std::string(500, 'n')}, error)) full = error.diskFull;
  }
  EXPECT_TRUE(full);
  EXPECT_NE(error.text.find("full"), std::string::npos) << error.text;

  StatementError other;
  EXPECT_FALSE(db_.Execute("INSERT INTO People (Age) VALUES (?)", {"forty"}, other));
  EXPECT_FALSE(other.diskFull);
  EXPECT_NE(other.text.find("cannot store TEXT value"), std::string::npos) << other.text;
  EXPECT_TRUE(spy_.Texts().empty());
}

TEST_F(DatabaseTest, InsertAndGetKeyGivesTheNewRowsKey) {
  EXPECT_EQ(db_.InsertAndGetKey("INSERT INTO People (Name) VALUES (?)", {"a"}), 1);
  EXPECT_EQ(db_.InsertAndGetKey("INSERT INTO People (Name) VALUES (?)", {"b"}), 2);
  ASSERT_TRUE(db_.Execute("DELETE FROM People WHERE ID = 2"));
  // A key is never given twice.
  EXPECT_EQ(db_.InsertAndGetKey("INSERT INTO People (Name) VALUES (?)", {"c"}), 3);

  // A statement that ran but inserted nothing has no new key.
  EXPECT_FALSE(db_.InsertAndGetKey("INSERT INTO People (Name) SELECT Name FROM People WHERE 0").has_value());
  EXPECT_FALSE(db_.InsertAndGetKey("SELECT * FROM People").has_value());
  ASSERT_EQ(spy_.Texts().size(), 2u);
  EXPECT_EQ(spy_.Texts()[0], "the statement inserted no row");
}

TEST_F(DatabaseTest, AScriptRunsWholeOrNotAtAll) {
  EXPECT_FALSE(db_.ExecuteScript("CREATE TABLE A (X INTEGER) STRICT; INSERT INTO People (Name) VALUES ('a');"
                                 "INSERT INTO A (X) VALUES ('not a number');"));
  ASSERT_EQ(spy_.Texts().size(), 1u);
  EXPECT_NE(spy_.Texts()[0].find("cannot store TEXT value"), std::string::npos);
  EXPECT_EQ(CountPeople(), 0);
  EXPECT_FALSE(db_.OpenRecordset("SELECT * FROM A").IsOpen());

  // The connection is usable afterwards, with no transaction left open.
  EXPECT_TRUE(db_.ExecuteScript("CREATE TABLE A (X INTEGER) STRICT; INSERT INTO A (X) VALUES (1);"));
  EXPECT_EQ(db_.OpenRecordset("SELECT * FROM A").RowCount(), 1u);
}

TEST_F(DatabaseTest, AForeignFileGivesTheOpenErrorAndEveryLaterStatementFails) {
  const std::filesystem::path foreign = dir_.path() / "access";
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This is a text file, not a database.\n";
  WriteBytes(foreign, text);

  ErrorSpy spy;
  Database db;
  db.SetErrorReporter(spy.Reporter());
  EXPECT_FALSE(db.Open(foreign));
  EXPECT_FALSE(db.IsOpen());
  ASSERT_EQ(spy.Texts().size(), 1u);
  const std::string openError = spy.Texts()[0];
  EXPECT_EQ(openError, "file is not a database");

  EXPECT_FALSE(db.Execute("INSERT INTO People (Name) VALUES (?)", {"a"}));
  EXPECT_FALSE(db.OpenRecordset("SELECT 1").IsOpen());
  EXPECT_FALSE(db.InsertAndGetKey("INSERT INTO People (Name) VALUES (?)", {"a"}).has_value());
  EXPECT_FALSE(db.ExecuteScript("SELECT 1;"));
  const std::vector<std::string> texts = spy.Texts();
  ASSERT_EQ(texts.size(), 5u);
  for (const std::string& later : texts) EXPECT_EQ(later, openError);
  EXPECT_EQ(ReadBytes(foreign), text);  // the file is left as it was
}

TEST_F(DatabaseTest, AMissingFileIsNotCreated) {
  ErrorSpy spy;
  Database db;
  db.SetErrorReporter(spy.Reporter());
  const std::filesystem::path missing = dir_.path() / "missing";
  EXPECT_FALSE(db.Open(missing));
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(db.Execute("SELECT 1"));
  ASSERT_EQ(spy.Texts().size(), 2u);
  EXPECT_EQ(spy.Texts()[0], "unable to open database file");
  EXPECT_EQ(spy.Texts()[1], spy.Texts()[0]);
}

TEST_F(DatabaseTest, StatementsFailBeforeOpenAndAfterClose) {
  ErrorSpy spy;
  Database db;
  db.SetErrorReporter(spy.Reporter());
  EXPECT_FALSE(db.Execute("SELECT 1"));
  ASSERT_TRUE(db.Open(file_));
  EXPECT_TRUE(db.Execute("SELECT 1"));
  db.Close();
  EXPECT_FALSE(db.Execute("SELECT 1"));
  EXPECT_EQ(spy.Texts(), (std::vector<std::string>{"the database is not open", "the database is closed"}));
}

TEST_F(DatabaseTest, TheReporterRunsWithoutTheConnectionsLock) {
  // A reporter that shows a message box may run statements of its own before
  // it returns; it would never return if the lock were still held.
  std::vector<int> countsSeen;
  db_.SetErrorReporter([&](const std::string&) { countsSeen.push_back(CountPeople()); });
  ASSERT_TRUE(db_.Execute("INSERT INTO People (Name) VALUES ('a')"));
  EXPECT_FALSE(db_.Execute("INSERT INTO People (Age) VALUES ('x')"));
  EXPECT_EQ(countsSeen, std::vector<int>{1});
}


TEST_F(DatabaseTest, ATransactionCommitsAllOfItsStatementsOrNoneOfThem) {
  ASSERT_TRUE(db_.Execute("INSERT INTO People (Name) VALUES ('before')"));
  // All of it: the keys it reads inside are the rows it made.
  std::optional<std::int64_t> key;
  EXPECT_TRUE(db_.RunTransaction([&](Transaction& t) {
    key = t.InsertAndGetKey("INSERT INTO People (Name) VALUES (?)", {"O'Brien"});
    return key && t.Execute("UPDATE People SET Age = ? WHERE ID = ?", {40, *key}) &&
           t.OpenRecordset("SELECT * FROM People").RowCount() == 2;
  }));
  EXPECT_EQ(key, 2);
  EXPECT_EQ(CountPeople(), 2);
  EXPECT_TRUE(spy_.Texts().empty());

  // The first failure ends it: no later statement runs, every row is as it
  // was, and the failure is reported once.
  int ranAfterFailure = 0;
  EXPECT_FALSE(db_.RunTransaction([&](Transaction& t) {
    t.Execute("DELETE FROM People");
    t.Execute("INSERT INTO People (Age) VALUES (?)", {"forty"});
    ranAfterFailure += t.Execute("INSERT INTO People (Name) VALUES ('after')");
    ranAfterFailure += t.InsertAndGetKey("INSERT INTO People (Name) VALUES ('after')").has_value();
    ranAfterFailure += t.OpenRecordset("SELECT 1").IsOpen();
    EXPECT_TRUE(t.Failed());
    return true;
  }));
  EXPECT_EQ(ranAfterFailure, 0);
  EXPECT_EQ(CountPeople(), 2);
  ASSERT_EQ(spy_.Texts().size(), 1u);
  EXPECT_NE(spy_.Texts()[0].find("cannot store TEXT value"), std::string::npos);

  // Work that gives up rolls back without a report.
  EXPECT_FALSE(db_.RunTransaction([](Transaction& t) {
    t.Execute("DELETE FROM People");
    return false;
  }));
  EXPECT_EQ(CountPeople(), 2);
  EXPECT_EQ(spy_.Texts().size(), 1u);

  // No transaction is left open: a later plain statement commits on its own.
  ASSERT_TRUE(db_.Execute("INSERT INTO People (Name) VALUES ('later')"));
  Database other;
  ASSERT_TRUE(other.Open(file_));
  EXPECT_EQ(other.OpenRecordset("SELECT * FROM People").RowCount(), 3u);
}

TEST_F(DatabaseTest, OtherThreadsWaitForTheWholeTransactionAndACallOutsideItFails) {
  // While the transaction holds the connection, another thread's insert
  // neither runs in between nor joins it: it lands after the rollback.
  std::thread writer;
  std::atomic<bool> writerStarted{false};
  EXPECT_FALSE(db_.RunTransaction([&](Transaction& t) {
    t.Execute("INSERT INTO People (Name) VALUES ('mine')");
    writer = std::thread([&] {
      writerStarted = true;
      db_.Execute("INSERT INTO People (Name) VALUES ('log')");
    });
    while (!writerStarted) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.OpenRecordset("SELECT * FROM People").RowCount(), 1u);  // the writer waits
    return false;
  }));
  writer.join();
  Recordset rows = db_.OpenRecordset("SELECT Name FROM People");
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(rows.Field("Name").text(), "log");

  // The transaction's own thread using the connection directly would wait
  // for itself; it fails with an error instead, and the transaction goes on.
  std::vector<std::string> seen;
  EXPECT_TRUE(db_.RunTransaction([&](Transaction& t) {
    EXPECT_FALSE(db_.Execute("INSERT INTO People (Name) VALUES ('direct')"));
    EXPECT_FALSE(db_.RunTransaction([](Transaction&) { return true; }));
    EXPECT_TRUE(db_.IsOpen());
    return t.Execute("INSERT INTO People (Name) VALUES ('through it')");
  }));
  EXPECT_EQ(CountPeople(), 2);
  const std::vector<std::string> texts = spy_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) EXPECT_NE(text.find("outside its transaction"), std::string::npos) << text;

  // A closed connection runs no work.
  Database closed;
  ErrorSpy spy;
  closed.SetErrorReporter(spy.Reporter());
  bool ran = false;
  EXPECT_FALSE(closed.RunTransaction([&](Transaction&) { return ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(spy.Texts(), std::vector<std::string>{"the database is not open"});
}

}  // namespace
}  // namespace platform::db
