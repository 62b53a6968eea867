// The snapshot tree's paths: the forms, the channel number, and names from
// users that cannot leave their place in the tree.
#include <gtest/gtest.h>

#include "client/devices/files/SnapshotTree.h"

#include <filesystem>
#include <optional>
#include <string>

#include "tests/platform/sys/TestSupport.h"

namespace {

const platform::sys::LocalTime kAt{2024, 1, 31, 9, 59, 19, 0, 3};

TEST(SnapshotTree, BuildsEveryFormUnderTheCaptureRoot) {
  struct Case {
    std::string built;
    std::string expected;
  };
  const Case cases[] = {
      {ChannelSnapshotFile("C:\\Cap", kRecordKindNormal, "Gate", 1, kAt),
       "C:\\Cap\\Realtime\\Normal\\Gate\\CH1\\2024-01-31\\095919.jpg"},
      {ChannelSnapshotFile("C:\\Cap", kRecordKindAlarm, "Gate", 12, kAt),
       "C:\\Cap\\Realtime\\Alarm\\Gate\\CH12\\2024-01-31\\095919.jpg"},
      {CloudSnapshotFile("D:\\Cap", kRecordKindNormal, "Porch", kAt),
       "D:\\Cap\\Realtime\\Normal\\Porch\\CH01\\2024-01-31\\095919.jpg"},
      {CloudSnapshotFile("D:\\Cap", kRecordKindAlarm, "Porch", kAt),
       "D:\\Cap\\Realtime\\Alarm\\Porch\\CH01\\2024-01-31\\095919.jpg"},
      {PlaybackSnapshotFile(PlaybackSnapshotFolder("C:\\Cap", kAt), kAt), "C:\\Cap\\Playback\\2024-01-31\\095919.jpg"},
      // A name from a user is one piece of the path, whatever it holds.
      {ChannelSnapshotFile("C:\\Cap", kRecordKindNormal, "a/b\\..", 1, kAt),
       "C:\\Cap\\Realtime\\Normal\\a_b_..\\CH1\\2024-01-31\\095919.jpg"},
      {ChannelSnapshotFile("C:\\Cap", kRecordKindNormal, "..", 2, kAt),
       "C:\\Cap\\Realtime\\Normal\\_\\CH2\\2024-01-31\\095919.jpg"},
      {ChannelSnapshotFile("C:\\Cap", 7, "Gate", 1, kAt), ""},
      // A later snapshot of the same second, as record files are named.
      {ChannelSnapshotFile("C:\\Cap", kRecordKindAlarm, "Gate", 1, kAt, 2),
       "C:\\Cap\\Realtime\\Alarm\\Gate\\CH1\\2024-01-31\\095919-2.jpg"},
      {CloudSnapshotFile("D:\\Cap", kRecordKindNormal, "Porch", kAt, 3),
       "D:\\Cap\\Realtime\\Normal\\Porch\\CH01\\2024-01-31\\095919-3.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

// Names of one second: one handed out whose picture is not written yet is
// taken as well as one whose file is there; each tree counts its own.
TEST(SnapshotTree, TakesOfOneSecondSkipNamesHandedOutAndFilesThere) {
  platform::sys::testing_support::TempDir dir;
  const auto map = [&](const std::string& stored) -> std::optional<std::filesystem::path> {
    std::string relative = stored.substr(3);  // "C:\\"
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    return dir.path() / relative;
  };
  const auto alarm = [](int take) { return ChannelSnapshotFile("C:\\Cap", kRecordKindAlarm, "Gate", 1, kAt, take); };
  const auto normal = [](int take) { return ChannelSnapshotFile("C:\\Cap", kRecordKindNormal, "Gate", 1, kAt, take); };
  const std::filesystem::path third = *map(alarm(3));
  std::filesystem::create_directories(third.parent_path());
  platform::sys::testing_support::WriteBytes(third, "jpeg");

  SnapshotTakes takes;
  EXPECT_EQ(takes.Next(alarm, map).stored, alarm(1));
  EXPECT_EQ(takes.Next(alarm, map).stored, alarm(2));
  EXPECT_EQ(takes.Next(normal, map).stored, normal(1));
  EXPECT_EQ(takes.Next(alarm, map).stored, alarm(4));
  // Another window's names are its own: only the files on disk count.
  SnapshotTakes other;
  EXPECT_EQ(other.Next(alarm, map).stored, alarm(1));
  // An unmapped drive gives no file, and hands out nothing.
  EXPECT_FALSE(takes.Next(alarm, [](const std::string&) { return std::optional<std::filesystem::path>(); }).file);
  EXPECT_EQ(takes.Next(alarm, map).stored, alarm(5));
}

}  // namespace
