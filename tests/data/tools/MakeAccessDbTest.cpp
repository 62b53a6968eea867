/*
 * Runs the database-making tool as a child process and checks both its exit status and what it
 * leaves on disk. RunTool starts the program and waits for it, so a test can open or read the
 * output as soon as the status is back. Names lists the schema objects of an opened result. Each
 * test works in its own TempDir, which lets it count the folder's entries or check that no file
 * appeared.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sys/PasswordDigest.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"

extern char** environ;

namespace {

using platform::db::Database;
using platform::db::Recordset;
using platform::db::Value;
using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

// Runs the tool with the schema of the tree and the given arguments; its exit
// status, or -1 when it could not be run.
int RunTool(std::vector<std::string> args) {
  // The program path becomes argv[0], and the default schema precedes the caller's arguments. A
  // test that passes its own --schema therefore gives the option twice, its own last.
  args.insert(args.begin(),
              {test_support::kMakeAccessDb, "--schema", std::string(test_support::kSourceDir) + "/data/schema.sql"});
  // The pointers refer to the strings in args, so args must not change from here until the spawn;
  // the list must end with a null pointer.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number rather than setting errno, so any nonzero result means no
  // child to wait for.
  if (posix_spawn(&pid, test_support::kMakeAccessDb, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A child ended by a signal also gives -1, so a crash cannot pass for an expected status of 0, 1
  // or 2.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Returning a set makes comparisons independent of row order, while an unexpected extra name still
// fails them.
std::set<std::string> Names(Database& db, const char* type) {
  std::set<std::string> names;
  for (Recordset rows = db.OpenRecordset("SELECT name FROM sqlite_master WHERE type = ?", {type}); !rows.IsEOF();
       rows.MoveNext()) {
    names.insert(rows.Field("name").text());
  }
  return names;
}

TEST(MakeAccessDb, MakesTheEightTablesAndTheFirstOperator) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "access";
  ASSERT_EQ(RunTool({"--output", file.string(), "--name", "chief", "--password", "s3cret"}), 0);

  Database db;
  std::vector<std::string> errors;
  // Set before Open so that errors reported while opening are collected too; the list must still
  // be empty at the end.
  db.SetErrorReporter([&](const std::string& text) { errors.push_back(text); });
  ASSERT_TRUE(db.Open(file));
  // SQLite itself creates sqlite_sequence once a table uses AUTOINCREMENT, so it appears beside
  // the eight declared tables.
  EXPECT_EQ(Names(db, "table"), (std::set<std::string>{"AreaMng", "DevMng", "ChannelMng", "MapMng", "MapIconMng",
                                                       "UserList", "Log", "Alarm", "sqlite_sequence"}));
  EXPECT_EQ(Names(db, "index"), (std::set<std::string>{"Log_OperationTime", "Alarm_AlarmTime", "DevMng_AreaID",
                                                       "ChannelMng_DevID", "MapIconMng_ChannelID"}));
  for (Recordset rows = db.OpenRecordset("SELECT name, strict FROM pragma_table_list WHERE schema = 'main'");
       !rows.IsEOF(); rows.MoveNext()) {
    const std::string name = rows.Field("name").text();
    // SQLite's internal tables are listed here too and are not declared STRICT, so they are
    // skipped.
    if (!name.starts_with("sqlite_")) {
      EXPECT_EQ(rows.Field("strict"), Value(1)) << name;
    }
  }

  Recordset users = db.OpenRecordset("SELECT * FROM UserList");
  ASSERT_EQ(users.RowCount(), 1u);
  EXPECT_EQ(users.Field("UserID"), Value(1));
  EXPECT_EQ(users.Field("UserName"), Value("chief"));
  EXPECT_EQ(users.Field("UserLevel"), Value(1));
  // 0x3F is 63, the six lowest bits set.
  EXPECT_EQ(users.Field("UserRight"), Value(0x3F));
  const std::string stored = users.Field("UserPsw").text();
  EXPECT_TRUE(platform::sys::IsPasswordDigest(stored)) << stored;
  EXPECT_TRUE(platform::sys::PasswordMatches(stored, "s3cret"));
  // The default password must not work once another was given.
  EXPECT_FALSE(platform::sys::PasswordMatches(stored, "admin"));

  // Every other table starts empty; start-up adds the root area.
  for (const char* table : {"AreaMng", "DevMng", "ChannelMng", "MapMng", "MapIconMng", "Log", "Alarm"}) {
    EXPECT_EQ(db.OpenRecordset(std::string("SELECT * FROM ") + table).RowCount(), 0u) << table;
  }
  EXPECT_TRUE(errors.empty());
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(MakeAccessDb, TheDefaultOperatorIsAdminWithPasswordAdmin) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "access";
  ASSERT_EQ(RunTool({"--output", file.string()}), 0);
  Database db;
  ASSERT_TRUE(db.Open(file));
  Recordset users = db.OpenRecordset("SELECT * FROM UserList");
  ASSERT_EQ(users.RowCount(), 1u);
  EXPECT_EQ(users.Field("UserName"), Value("admin"));
  EXPECT_TRUE(platform::sys::PasswordMatches(users.Field("UserPsw").text(), "admin"));
}

TEST(MakeAccessDb, AnExistingFileIsNeverReplaced) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "access";
  WriteBytes(file, "the operator's data");
  // The same existing file gives status 1 by default and 0 with --if-missing; neither run may
  // alter its bytes.
  EXPECT_EQ(RunTool({"--output", file.string()}), 1);
  EXPECT_EQ(RunTool({"--output", file.string(), "--if-missing"}), 0);
  EXPECT_EQ(ReadBytes(file), "the operator's data");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(MakeAccessDb, BadArgumentsAndAMissingSchemaFail) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "access";
  EXPECT_EQ(RunTool({"--output", file.string(), "--name", ""}), 2);
  // RunTool adds nothing after the caller's arguments, so --output is last and has no value.
  EXPECT_EQ(RunTool({"--output"}), 2);
  EXPECT_EQ(RunTool({"--output", file.string(), "--schema", (dir.path() / "none.sql").string()}), 1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
