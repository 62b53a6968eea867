#include "platform/sys/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::sys {
namespace {

TEST(Log, ALibraryMessageReachesTheConsoleOnlyWhileLibraryMessagesAreShown) {
  ::testing::internal::CaptureStderr();
  LogLibraryMessage("qt", "a message of Qt's own");
  ShowLibraryMessages(true);
  LogLibraryMessage("libpng", "Read Error\nsecond line");
  ShowLibraryMessages(false);
  LogLibraryMessage("qt", "dropped again");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vistrel: libpng: Read Error?second line\n");
}

TEST(Log, ACaptureKeepsLibraryMessagesApartFromTheProgramsWarnings) {
  const ScopedLogCapture capture;
  LogWarning("the program's own");
  LogLibraryMessage("qt", "Qt's own");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{"the program's own"});
  EXPECT_EQ(capture.LibraryLines(), std::vector<std::string>{"qt: Qt's own"});
}

TEST(Log, AWarningIsWrittenWithTheProgramsPrefix) {
  ::testing::internal::CaptureStderr();
  LogWarning("a file could not be saved");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vistrel: warning: a file could not be saved\n");
}

}  // namespace
}  // namespace platform::sys
