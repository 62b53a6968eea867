// The start time the open-file command works out for a file: the local date
// of its last write at the time of day that ends its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "client/devices/files/FileTimes.h"
#include "client/devices/files/RecordStart.h"
#include "client/video/playback/PlaybackStartTime.h"
#include "platform/sys/Clock.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

TEST(PlaybackStartTime, OnlyALowerCaseAviExtensionIsAnAviFile) {
  struct Case {
    const char* path;
    bool avi;
  } const cases[] = {
      {"/d/a_CH01_09_59_19.avi", true}, {"/d/a.AVI", false}, {"/d/a.Avi", false},    {"/d/a.avi.bak", false},
      {"/d.avi/readme", false},         {"/d/avi", false},   {"C:\\d\\a.avi", true}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAviFileName(c.path), c.avi) << c.path;
}

TEST(PlaybackStartTime, TheTimeOfDayIsReadFromTheLastTwelveCharactersOfTheName) {
  struct Case {
    const char* name;
    bool read;
    int hour, minute, second;
  } const cases[] = {
      {"127.0.0.1_8000_CH01_09_59_19.avi", true, 9, 59, 19},
      {"09_59_19.avi", true, 9, 59, 19},
      {"1_2_3.avi", true, 1, 2, 3},            // shorter names are read whole
      {"ZX123_23_00_05.avi", true, 23, 0, 5},  // a cloud device's file
      {"x_1_2_3.avi", false, 0, 0, 0},         // the whole name does not start with a number
      {"recording.avi", false, 0, 0, 0},
      {"CH01_9_5_1.avi", true, 1, 9, 5},  // "01_9_5_1.avi": three numbers are read before the text differs
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int hour = -1;
    int minute = -1;
    int second = -1;
    EXPECT_EQ(TimeOfDayFromFileName(c.name, hour, minute, second), c.read) << c.name;
    if (!c.read) continue;
    EXPECT_EQ(hour, c.hour) << c.name;
    EXPECT_EQ(minute, c.minute) << c.name;
    EXPECT_EQ(second, c.second) << c.name;
  }
}

TEST(PlaybackStartTime, TheDateOfTheLastWriteAtTheTimeOfTheName) {
  TempDir dir;
  const std::int64_t written = *platform::sys::FromLocalTime({2024, 2, 29, 23, 59, 58}) / 1000;
  auto place = [&](const std::string& name) {
    const std::string path = (dir.path() / name).string();
    WriteBytes(path, "RIFF");
    const timespec times[2] = {{static_cast<std::time_t>(written), 0}, {static_cast<std::time_t>(written), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  };
  EXPECT_EQ(RecordStartTimeOfFile(place("cam_CH02_08_07_06.avi")),
            *platform::sys::FromLocalTime({2024, 2, 29, 8, 7, 6}) / 1000);
  EXPECT_EQ(RecordStartTimeOfFile(place("copy.avi")), 0) << "no time of day in the name";
  EXPECT_EQ(RecordStartTimeOfFile(place("cam_CH02_25_07_06.avi")), 0) << "no such time of day";
  EXPECT_EQ(RecordStartTimeOfFile((dir.path() / "missing_08_07_06.avi").string()), 0) << "a file that is not there";
}

// A file opened by hand plays under the clock the record search lists it
// at: a copy restored into its day folder (born after its last write) that
// ran over midnight starts on its folder's day, not on the day it was last
// written; a file recorded here starts at its creation time, whatever its
// name says.
TEST(PlaybackStartTime, AFileOpenedByHandStartsWhereTheRecordSearchListsIt) {
  TempDir dir;
  const fs::path restored = dir.path() / "2024_02_29" / "192.0.2.5_554_CH01_23_59_59.avi";
  fs::create_directories(restored.parent_path());
  WriteBytes(restored, "RIFF");
  const std::int64_t nextDay = *platform::sys::FromLocalTime({2024, 3, 1, 0, 0, 30}) / 1000;
  const timespec times[2] = {{static_cast<std::time_t>(nextDay), 0}, {static_cast<std::time_t>(nextDay), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, restored.c_str(), times, 0), 0);
  EXPECT_EQ(RecordStartTimeOfFile(restored.string()), *platform::sys::FromLocalTime({2024, 2, 29, 23, 59, 59}) / 1000);

  const fs::path recorded = dir.path() / "2024_02_29" / "192.0.2.5_554_CH02_08_00_00.avi";
  WriteBytes(recorded, "RIFF");
  const std::optional<FileTimes> recordedTimes = ReadFileTimes(recorded);
  ASSERT_TRUE(recordedTimes);
  for (const fs::path& file : {restored, recorded}) {
    EXPECT_EQ(RecordStartTimeOfFile(file.string()), RecordFileStart(file, *ReadFileTimes(file))) << file;
  }
  if (recordedTimes->birth) {
    EXPECT_EQ(RecordStartTimeOfFile(recorded.string()), *recordedTimes->birth);
  }
}

}  // namespace
