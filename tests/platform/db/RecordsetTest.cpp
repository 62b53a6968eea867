/*
 * Builds recordsets in memory, without a database, and checks the cursor, the lookup of fields by
 * name and the text form of values. Find gives a null pointer when there is no current row or no
 * such column, whereas Field gives a null Value at the end.
 */
#include "platform/db/Recordset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::db {
namespace {

// The second row's null name lets a stored null be told from a missing row.
Recordset TwoPeople() {
  return Recordset({"ID", "UserName"}, {{Value(1), Value("alice")}, {Value(2), Value(nullptr)}});
}

TEST(Recordset, WalksFromTheFirstRowToEofAndBack) {
  Recordset rows = TwoPeople();
  ASSERT_TRUE(rows.IsOpen());
  EXPECT_FALSE(rows.IsBOF());
  EXPECT_FALSE(rows.IsEOF());
  EXPECT_EQ(rows.Field("ID"), Value(1));

  rows.MoveNext();
  EXPECT_EQ(rows.Field("ID"), Value(2));
  EXPECT_TRUE(rows.Field("UserName").IsNull());
  rows.MoveNext();
  EXPECT_TRUE(rows.IsEOF());
  rows.MoveNext();  // stays at EOF
  EXPECT_TRUE(rows.IsEOF());
  EXPECT_EQ(rows.Find("ID"), nullptr);
  EXPECT_TRUE(rows.Field("ID").IsNull());

  rows.MoveFirst();
  EXPECT_EQ(rows.Field("UserName"), Value("alice"));
  // MoveLast lands on the last row itself, not past it, so its fields stay readable.
  rows.MoveLast();
  EXPECT_EQ(rows.Field("ID"), Value(2));
  EXPECT_FALSE(rows.IsEOF());
}

TEST(Recordset, FieldNamesMatchRegardlessOfAsciiCase) {
  Recordset rows = TwoPeople();
  EXPECT_EQ(rows.Field("username"), Value("alice"));
  EXPECT_EQ(rows.Field("USERNAME"), Value("alice"));
  // One letter short and one letter long: a name must match over its whole length.
  EXPECT_EQ(rows.Find("UserNam"), nullptr);
  EXPECT_EQ(rows.Find("UserNames"), nullptr);
}

TEST(Recordset, EmptyAndClosedRecordsetsAreAtBofAndEof) {
  Recordset empty({"ID"}, {});
  EXPECT_TRUE(empty.IsOpen());
  EXPECT_TRUE(empty.IsBOF());
  EXPECT_TRUE(empty.IsEOF());
  // With no rows there is no last one to land on, so the cursor stays at the end.
  empty.MoveLast();
  EXPECT_TRUE(empty.IsEOF());
  EXPECT_EQ(empty.Find("ID"), nullptr);

  Recordset failed;
  EXPECT_FALSE(failed.IsOpen());
  EXPECT_TRUE(failed.IsBOF());
  EXPECT_TRUE(failed.IsEOF());

  Recordset rows = TwoPeople();
  rows.Close();
  EXPECT_FALSE(rows.IsOpen());
  EXPECT_TRUE(rows.IsEOF());
  EXPECT_EQ(rows.RowCount(), 0u);
}

TEST(Value, TextFormsOfEachKind) {
  EXPECT_EQ(Value().ToText(), "");
  EXPECT_EQ(Value(nullptr).ToText(), "");
  EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).IsNull());
  EXPECT_EQ(Value(-42).ToText(), "-42");
  EXPECT_EQ(Value(std::int64_t{1} << 40).ToText(), "1099511627776");
  EXPECT_EQ(Value(2.5).ToText(), "2.5");
  EXPECT_EQ(Value("报警策略1").ToText(), "报警策略1");
  EXPECT_EQ(Value(std::string()).kind(), Value::Kind::Text);
  // Both give "" as text, yet empty text and null remain different values.
  EXPECT_NE(Value(""), Value());
}

}  // namespace
}  // namespace platform::db
