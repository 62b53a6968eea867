/*
 * Runs the Db* functions against a real SQLite file that the base fixture rebuilds from the
 * shipped schema for each database test. A typical test inserts rows through DbExecute or
 * DbInsertAndGetKey, reads them back through a recordset or a single-value helper, and finally
 * looks at the reporter's list of error texts. That list separates an empty result from a failed
 * statement, since several helpers return the same value for both. All calls go through the one
 * application connection, so a test that closes or breaks it affects every call that follows in
 * the same test. The value readers are tested without a database, and one test drives the
 * connection from two threads at once.
 */
#include "client/devices/model/DbFunctions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/devices/model/AppDatabaseFixture.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::sys::testing_support::WriteBytes;

// Adds nothing to the fixture; it gives these tests their own suite name and serves as the base of
// DbSetExclusiveTest below.
class DbFunctionsTest : public devices_testing::AppDatabaseTest {};

TEST_F(DbFunctionsTest, LastIntIsMinusOneForAnEmptyTableAndTheNewKeyAfterAnInsert) {
  // -1 cannot be mistaken for a key here, because the first row inserted below gets key 1. Neither
  // this call nor the count treats an empty table as an error, which the check of Errors() at the
  // end confirms.
  EXPECT_EQ(DbGetLastInt("AreaMng", "AreaID"), -1);
  EXPECT_EQ(DbCountRows("AreaMng"), 0);

  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {"Device List", "00000"}));
  EXPECT_EQ(DbGetLastInt("AreaMng", "AreaID"), 1);
  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {"Gate", "1"}));
  EXPECT_EQ(DbGetLastInt("AreaMng", "AreaID"), 2);
  EXPECT_EQ(DbCountRows("AreaMng"), 2);

  // A NULL value in the last row gives -1 too.
  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (ParentAreaID) VALUES (1)"));
  EXPECT_EQ(DbGetLastInt("AreaMng", "AreaName"), -1);
  // The nameless row above took key 3 although its name is NULL, so this insert gets 4.
  EXPECT_EQ(DbInsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {"Yard", "1"}), 4);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DbFunctionsTest, TheRootAreaWrittenWithZerosIsATopLevelArea) {
  // The zeros are a text literal going into an INTEGER column. SQLite converts text that is a
  // whole number, so the row holds the number 0 and the numeric comparison ParentAreaID=0 below
  // finds it.
  ASSERT_TRUE(DbExecute("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, '00000')", {"设备列表"}));
  DbRecordset rows = DbOpenRecordset("SELECT * FROM [AreaMng] where ParentAreaID=0 order by AreaID asc");
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(DbGetString(rows.Field("AreaName")), "设备列表");
  EXPECT_EQ(DbGetInt(rows.Field("ParentAreaID")), 0);
}

TEST_F(DbFunctionsTest, NullReadsAsAnEmptyTextAndZero) {
  ASSERT_TRUE(DbExecute("INSERT INTO DevMng (AreaID) VALUES (1)"));
  ASSERT_TRUE(DbExecute("INSERT INTO ChannelMng (DevID, ChNo, ChName, ChType, ProtocolType, StreamType) "
                        "VALUES (?, ?, ?, ?, ?, ?)",
                        {"1", "1", "Channel01", 0, "1", "1"}));
  DbRecordset device = DbOpenRecordset("SELECT * FROM [DevMng] where DevID =1");
  ASSERT_EQ(device.RowCount(), 1u);
  EXPECT_EQ(DbGetString(device.Field("ServerName")), "");
  EXPECT_EQ(DbGetString(device.Field("HttpPort")), "");
  // Text and number are read from the same NULL column: "" and 0. A caller using only these
  // readers therefore cannot tell NULL from a stored empty text or a stored 0.
  EXPECT_EQ(DbGetInt(device.Field("HttpPort")), 0);
  EXPECT_EQ(DbGetInt(device.Field("ChannelNum")), 0);

  // Columns an insert leaves out read as 0: a channel without schedule or schemes.
  DbRecordset channel = DbOpenRecordset("SELECT * FROM [ChannelMng] where ChannelID =1");
  ASSERT_EQ(channel.RowCount(), 1u);
  for (const char* column : {"RecScheduleID", "TriggerID_md", "TriggerID_input"}) {
    EXPECT_EQ(DbGetInt(channel.Field(column)), 0) << column;
  }
  EXPECT_EQ(DbGetInt(channel.Field("StreamType")), 1);
  EXPECT_TRUE(Errors().empty());
}

// Uses plain TEST because the values are built directly and no database is needed.
TEST(DbValueTexts, TextsAndNumbersAsTheReadersSeeThem) {
  struct Case {
    DbValue value;
    std::string text;
    int number;
  };
  // With its terminator this text takes 511 bytes, the longest that still reads back whole; one
  // character more reaches 512 and reads as empty.
  const std::string longest(510, 'a');
  // The number is parsed from the front: "  42abc" skips the blanks, takes 42 and stops at the
  // letter, while "abc" has no digits and gives 0. Values outside the range of int stop at INT_MAX
  // or INT_MIN instead of wrapping. The row of 511 sevens gives 0 and not INT_MAX, so the length
  // limit applies to the number as well as to the text.
  const std::vector<Case> cases = {
      {DbValue(), "", 0},
      {DbValue(554), "554", 554},
      {DbValue("0554"), "0554", 554},
      {DbValue("  42abc"), "  42abc", 42},
      {DbValue("-7"), "-7", -7},
      {DbValue("abc"), "abc", 0},
      {DbValue("99999999999"), "99999999999", INT_MAX},
      {DbValue(std::int64_t{-99999999999}), "-99999999999", INT_MIN},
      {DbValue(longest), longest, 0},
      {DbValue(std::string(511, '7')), "", 0},  // needs 512 bytes with its terminator
      {DbValue(std::string(600, 'a')), "", 0},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters so that the long cases do not flood a failure message.
    SCOPED_TRACE(c.value.ToText().substr(0, 20));
    EXPECT_EQ(DbGetString(c.value), c.text);
    EXPECT_EQ(DbGetInt(c.value), c.number);
  }
  // The limit counts bytes: 170 three-byte characters fit, 171 do not.
  std::string chinese;
  for (int i = 0; i < 170; ++i) chinese += "报";
  // 170 * 3 = 510 bytes, the same edge as the ASCII case above; one more character makes 513.
  EXPECT_EQ(DbGetString(DbValue(chinese)), chinese);
  EXPECT_EQ(DbGetString(DbValue(chinese + "报")), "");
}

// The 600 bytes exceed what DbGetString returns, but the loss happens on reading, not on storing:
// text() still gives the whole value. Other columns of the same row read normally.
TEST_F(DbFunctionsTest, ALongDetailReadsAsEmpty) {
  const std::string detail(600, 'x');
  ASSERT_TRUE(DbExecute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
                        "VALUES (?, ?, 100, 1001, ?, 1)",
                        {"2024-03-05 07:08:09", "admin", detail}));
  DbRecordset rows = DbOpenRecordset("SELECT * FROM [Log]");
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(DbGetString(rows.Field("DETAIL")), "");
  EXPECT_EQ(rows.Field("DETAIL").text(), detail);  // stored whole
  EXPECT_EQ(DbGetString(rows.Field("UserName")), "admin");
}

// Both the insert and the search pass the name as a bound value. Pasted into the statement text,
// the quote in O'Brien would end the SQL literal early.
TEST_F(DbFunctionsTest, ANameWithAQuoteIsStoredAndFoundThroughABoundValue) {
  ASSERT_TRUE(DbExecute("INSERT INTO UserList (UserName, UserPsw, UserRight, UserLevel) VALUES (?, ?, ?, ?)",
                        {"O'Brien", "pw", "0", "2"}));
  DbRecordset rows = DbOpenRecordset("SELECT * FROM [UserList] WHERE UserName = ?", {"O'Brien"});
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(DbGetString(rows.Field("UserName")), "O'Brien");
  EXPECT_EQ(DbGetInt(rows.Field("UserLevel")), 2);
  // The test for a name that exists ignores letter case.
  EXPECT_EQ(DbOpenRecordset("SELECT * FROM [UserList] WHERE UserName = ?", {"o'brien"}).RowCount(), 1u);
  EXPECT_TRUE(Errors().empty());
}

// The port columns hold text, so the leading zero survives a round trip and "0554" differs from
// "554" as text. As a number it is read in decimal, 554 and not the octal 364, and a word such as
// "web" is stored without complaint and reads as 0.
TEST_F(DbFunctionsTest, PortsKeepTheTextAsTyped) {
  ASSERT_TRUE(DbExecute("INSERT INTO DevMng (AreaID, DevIP, DevPort, HttpPort, nType) VALUES (?, ?, ?, ?, ?)",
                        {"1", "192.0.2.5", "0554", "web", "4"}));
  DbRecordset rows = DbOpenRecordset("SELECT * FROM [DevMng] order by  DevID");
  ASSERT_EQ(rows.RowCount(), 1u);
  EXPECT_EQ(DbGetString(rows.Field("DevPort")), "0554");
  EXPECT_NE(DbGetString(rows.Field("DevPort")), "554");
  EXPECT_EQ(DbGetInt(rows.Field("DevPort")), 554);
  EXPECT_EQ(DbGetString(rows.Field("HttpPort")), "web");
  EXPECT_EQ(DbGetInt(rows.Field("HttpPort")), 0);
}

TEST_F(DbFunctionsTest, AFailedInsertReturnsFalseWithExactlyOneReport) {
  // "top" cannot be turned into an integer, so the INTEGER column refuses it, whereas "1" and
  // "00000" in the tests above are converted and accepted.
  EXPECT_FALSE(DbExecute("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {"Gate", "top"}));
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "cannot store TEXT value in INTEGER column AreaMng.ParentAreaID");
  EXPECT_EQ(DbGetLastInt("AreaMng", "AreaID"), -1);

  // A failed insert gives -1 instead of the key of some earlier row. The count of 2 below covers
  // the whole test: one report from the DbExecute above and one from this call, with none from
  // DbGetLastInt in between.
  EXPECT_EQ(DbInsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {"Gate", "top"}), -1);
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_EQ(DbCountRows("AreaMng"), 0);
}

TEST_F(DbFunctionsTest, FieldByKeyGivesTheTextOrEmpty) {
  ASSERT_TRUE(DbExecute("INSERT INTO MapMng (MapName, ParentMapID, MapPath, DefaultMap) VALUES (?, ?, ?, ?)",
                        {"Floor 1", "-1", "/maps/floor1_100.png", "TRUE"}));
  ASSERT_TRUE(DbExecute("INSERT INTO MapMng (MapName, ParentMapID) VALUES (?, ?)", {"Floor 2", "-1"}));
  EXPECT_EQ(DbGetFieldByKey("MapMng", "MapPath", "MapID", 1), "/maps/floor1_100.png");
  EXPECT_EQ(DbGetFieldByKey("MapMng", "MapPath", "MapID", 2), "");   // NULL
  EXPECT_EQ(DbGetFieldByKey("MapMng", "MapPath", "MapID", 99), "");  // no row
  EXPECT_EQ(DbGetFieldByKey("MapMng", "ParentMapID", "MapID", 2), "-1");
  EXPECT_TRUE(Errors().empty());
  // The result is "" once more, as for a NULL and a missing row, but a wrong column name is a
  // failed statement and leaves a report. Only the reporter tells these cases apart.
  EXPECT_EQ(DbGetFieldByKey("MapMng", "NoSuchColumn", "MapID", 1), "");
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "no such column: NoSuchColumn");
}

// Starts each test with three maps whose MapID values are 1, 2 and 3 in the order of the names
// below, all flagged 'TRUE'. The mixed letter case of the names is needed by the test of key
// comparison.
class DbSetExclusiveTest : public DbFunctionsTest {
 protected:
  void SetUp() override {
    // The base must run first: it opens the database and creates the MapMng table that the inserts
    // need.
    DbFunctionsTest::SetUp();
    for (const char* name : {"floor a", "Floor B", "yard"}) {
      ASSERT_TRUE(DbExecute("INSERT INTO MapMng (MapName, ParentMapID, DefaultMap) VALUES (?, -1, 'TRUE')", {name}));
    }
  }
  // Returns the flags in MapID order, so element 0 belongs to map 1 and element 2 to map 3.
  std::vector<std::string> Flags() {
    std::vector<std::string> flags;
    for (DbRecordset rows = DbOpenRecordset("SELECT * FROM [MapMng] order by MapID asc"); !rows.IsEOF();
         rows.MoveNext()) {
      flags.push_back(DbGetString(rows.Field("DefaultMap")));
    }
    return flags;
  }
};

TEST_F(DbSetExclusiveTest, TheMatchingRowGetsOneValueAndEveryOtherRowTheOther) {
  // The three last arguments are the value for all other rows, the key to look for, and the value
  // for the matching row. With key "2" map 2 becomes TRUE, and maps 1 and 3 become FALSE.
  EXPECT_TRUE(DbSetExclusive("MapMng", "MapID", "DefaultMap", "FALSE", "2", "TRUE"));
  EXPECT_EQ(Flags(), (std::vector<std::string>{"FALSE", "TRUE", "FALSE"}));

  // The key is compared as text without regard to case.
  EXPECT_TRUE(DbSetExclusive("MapMng", "MapName", "DefaultMap", "FALSE", "FLOOR b", "TRUE"));
  EXPECT_EQ(Flags(), (std::vector<std::string>{"FALSE", "TRUE", "FALSE"}));
  EXPECT_TRUE(DbSetExclusive("MapMng", "MapName", "DefaultMap", "FALSE", "YARD", "TRUE"));
  EXPECT_EQ(Flags(), (std::vector<std::string>{"FALSE", "FALSE", "TRUE"}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DbSetExclusiveTest, AKeyMatchingNoRowSetsEveryRowToTheOtherValue) {
  // "2 " is the telling case: compared as a number it would match map 2, but as text the trailing
  // blank makes it a different key.
  for (const char* key : {"99", "", "2 "}) {
    SCOPED_TRACE(key);
    // Sets every flag back to TRUE in each round; otherwise the FALSE values left by the round
    // before would satisfy the check even if the call did nothing.
    ASSERT_TRUE(DbExecute("UPDATE MapMng SET DefaultMap = 'TRUE'"));
    EXPECT_TRUE(DbSetExclusive("MapMng", "MapID", "DefaultMap", "FALSE", key, "TRUE"));
    EXPECT_EQ(Flags(), (std::vector<std::string>{"FALSE", "FALSE", "FALSE"}));
  }
}

TEST_F(DbSetExclusiveTest, AFailureOnOneRowLeavesEveryRowAsItWas) {
  // The trigger refuses an update of map 3 only. Map 1 is the match and would keep TRUE anyway, so
  // map 2 shows whether the change was undone: it would read FALSE if rows updated before the
  // refusal kept their new value.
  ASSERT_TRUE(AppDatabase().ExecuteScript(
      "CREATE TRIGGER RefuseYard BEFORE UPDATE ON MapMng WHEN OLD.MapName = 'yard' "
      "BEGIN SELECT RAISE(ABORT, 'the yard map is locked'); END;"));
  EXPECT_FALSE(DbSetExclusive("MapMng", "MapID", "DefaultMap", "FALSE", "1", "TRUE"));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "the yard map is locked");
  EXPECT_EQ(Flags(), (std::vector<std::string>{"TRUE", "TRUE", "TRUE"}));
}

TEST_F(DbFunctionsTest, AForeignFileGivesTheOpenErrorAndEveryLaterStatementFails) {
  // The connection is closed before the file is overwritten, so the next open meets 4096 bytes
  // that lack the SQLite header.
  AppDatabase().Close();
  WriteBytes(AppDatabaseFile(), std::string(4096, 'Z'));
  EXPECT_FALSE(OpenAppDatabase());
  ASSERT_EQ(Errors().size(), 1u);
  const std::string openError = Errors()[0];
  EXPECT_EQ(openError, "file is not a database");

  EXPECT_FALSE(DbExecute("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, ?)", {"Device List", "00000"}));
  EXPECT_FALSE(DbOpenRecordset("SELECT * FROM [UserList] order by UserID asc").IsOpen());
  // A failed count gives 0, the same as an empty table; the report collected below is what shows
  // the failure.
  EXPECT_EQ(DbCountRows("AreaMng"), 0);
  EXPECT_EQ(DbGetLastInt("AreaMng", "AreaID"), -1);
  EXPECT_EQ(DbGetFieldByKey("MapMng", "MapPath", "MapID", 1), "");
  EXPECT_FALSE(DbSetExclusive("MapMng", "MapID", "DefaultMap", "FALSE", "1", "TRUE"));
  EXPECT_EQ(DbInsertAndGetKey("INSERT INTO AreaMng (AreaName) VALUES (?)", {"x"}), -1);
  const std::vector<std::string> errors = Errors();
  // One report from the failed open plus one from each of the seven calls above makes 8. Each
  // repeats the text of the open error, so the cause stays visible however late a statement is
  // run.
  ASSERT_EQ(errors.size(), 8u);  // one for each statement, none twice
  for (const std::string& error : errors) EXPECT_EQ(error, openError);
}

TEST_F(DbFunctionsTest, TheLogWriterLosesNoRowWhileAnotherThreadReadsAndInserts) {
  ASSERT_TRUE(DbExecute("PRAGMA synchronous = OFF"));  // the test is about locking, not about the disk
  constexpr int kLogRows = 400;
  // Declared before the thread that sets it, so it outlives the thread on every way out of the
  // test.
  std::atomic<bool> writerDone{false};
  // A jthread joins in its destructor. If an ASSERT below returns early, the test still waits for
  // the writer before the variables that it captures by reference go away.
  std::jthread writer([&] {
    for (int i = 0; i < kLogRows; ++i) {
      // The result is not checked here; a lost row shows in the final row count, and a failed
      // statement in Errors().
      DbExecute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) "
                "VALUES (?, ?, 300, ?, ?, 1)",
                {DbTimeText(std::time_t{1'700'000'000} + i), "admin", i, "entry " + std::to_string(i)});
    }
    writerDone = true;
  });

  // The user-interface thread meanwhile adds areas, reads each one's key back
  // and walks the log.
  std::size_t lastCount = 0;
  int areas = 0;
  // Goes on until both conditions are met, so at least 50 inserts take place even when the writer
  // finishes quickly, and reading never stops before the writer does.
  while (!writerDone || areas < 50) {
    const std::string name = "area " + std::to_string(areas);
    const int key = DbInsertAndGetKey("INSERT INTO AreaMng (AreaName, ParentAreaID) VALUES (?, 0)", {name});
    // Both threads insert on the same connection. If the key were fetched apart from its insert, a
    // log row written in between could supply its own key; areas + 1 proves that the key belongs
    // to this area.
    ASSERT_EQ(key, areas + 1);
    ASSERT_EQ(DbGetFieldByKey("AreaMng", "AreaName", "AreaID", key), name);
    ++areas;

    DbRecordset rows = DbOpenRecordset("SELECT * FROM [Log] order by ID asc");
    // Rows are only added to the log, so a later snapshot can never be shorter than an earlier
    // one.
    ASSERT_GE(rows.RowCount(), lastCount);
    lastCount = rows.RowCount();
    int expected = 0;
    for (; !rows.IsEOF(); rows.MoveNext(), ++expected) {
      // The writer stores its loop index in LogSubType, so in ID order row n must hold n. A gap, a
      // swapped row or a half-written snapshot breaks the sequence.
      ASSERT_EQ(DbGetInt(rows.Field("LogSubType")), expected);
      ASSERT_EQ(DbGetString(rows.Field("DETAIL")), "entry " + std::to_string(expected));
    }
  }
  writer.join();

  EXPECT_EQ(DbCountRows("Log"), kLogRows);
  std::set<int> ids;
  for (DbRecordset rows = DbOpenRecordset("SELECT ID FROM [Log]"); !rows.IsEOF(); rows.MoveNext()) {
    ids.insert(DbGetInt(rows.Field("ID")));
  }
  // A set drops repeated IDs, so 400 entries mean that every log row has its own key.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kLogRows));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DbFunctionsTest, TimeTextsCompareAsTheirTimes) {
  // Each part is padded with zeros to a fixed width, from year down to second, so comparing the
  // texts gives the order of the times. The range query below depends on that.
  EXPECT_EQ(DbTimeText(platform::sys::LocalTime{2024, 3, 5, 7, 8, 9}), "2024-03-05 07:08:09");
  EXPECT_EQ(DbTimeText(std::time_t{0}), "1970-01-01 08:00:00");  // TZ is Asia/Shanghai in tests

  for (const char* time : {"2024-03-05 09:59:59", "2024-03-05 10:00:00", "2024-03-05 10:30:00",
                           "2024-03-05 11:00:00", "2024-12-31 23:59:59", "2025-01-01 00:00:00"}) {
    ASSERT_TRUE(DbExecute("INSERT INTO Alarm (AlarmTime, UserName, AlarmType, DETAIL, UserID) "
                          "VALUES (?, 'admin', 2001, ?, 1)",
                          {time, time}));
  }
  // The range bounds are exclusive on both sides; the newest row comes first.
  std::vector<std::string> found;
  for (DbRecordset rows = DbOpenRecordset(
           "SELECT * FROM [Alarm] where AlarmTime > ? and AlarmTime < ? order by AlarmTime desc",
           {"2024-03-05 10:00:00", "2025-01-01 00:00:00"});
       !rows.IsEOF(); rows.MoveNext()) {
    found.push_back(DbGetString(rows.Field("AlarmTime")));
  }
  // Of the six alarms, 09:59:59 lies before the range, and 10:00:00 and 2025-01-01 00:00:00 equal
  // its bounds, which leaves three.
  EXPECT_EQ(found, (std::vector<std::string>{"2024-12-31 23:59:59", "2024-03-05 11:00:00", "2024-03-05 10:30:00"}));
}

TEST_F(DbFunctionsTest, AContainsPatternMatchesItsTextLiterally) {
  // The texts come in pairs that differ just where a wildcard would match: an unescaped "_" would
  // also accept the X, and an unescaped "%" would let "50%" find "500 done".
  for (const char* detail : {"Gate Record (192.0.2.5_554)", "Gate Record (192.0.2.5X554)", "50% done", "500 done"}) {
    ASSERT_TRUE(DbExecute("INSERT INTO Log (OperationTime, LogType, LogSubType, DETAIL) VALUES (?, 300, 3002, ?)",
                          {"2024-03-05 10:00:00", detail}));
  }
  const auto count = [](const std::string& text) {
    // The C++ literal '\\' reaches SQLite as a single backslash. It has to be the character that
    // DbContainsPattern puts before a special one, and a query that leaves out the ESCAPE clause
    // would not treat it as an escape.
    return DbOpenRecordset("SELECT * FROM [Log] where DETAIL LIKE ? ESCAPE '\\'", {DbContainsPattern(text)})
        .RowCount();
  };
  // Without the C++ escaping, a_b%c\d becomes %a\_b\%c\\d%: the underscore, the percent sign and
  // the backslash itself each get a backslash, and an open "%" at both ends makes it a contains
  // search.
  EXPECT_EQ(DbContainsPattern("a_b%c\\d"), "%a\\_b\\%c\\\\d%");
  EXPECT_EQ(count("192.0.2.5_554"), 1u);
  EXPECT_EQ(count("50%"), 1u);
  EXPECT_EQ(count("gate record"), 2u);  // letter case is ignored, as by the original engine
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
