// The snapshot tree's paths: the forms, the channel number, and names from
// users that cannot leave their place in the tree.
#include <gtest/gtest.h>

#include "client/devices/files/SnapshotTree.h"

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
  };
  for (const Case& c : cases) EXPECT_EQ(c.built, c.expected);
}

}  // namespace
