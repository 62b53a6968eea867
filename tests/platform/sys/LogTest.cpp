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

// A library that ends the program (Qt without a display) says why in the
// messages it wrote before, which the default level does not show: they come
// first, then the fatal one, each of its lines a line of its own.
TEST(Log, AFatalLibraryMessageComesAfterTheMessagesHeldBackBeforeItLineByLine) {
  {
    // What earlier tests left held back goes.
    const ScopedLogCapture drain;
    LogLibraryFatal("test", "");
  }
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) LogLibraryMessage("qt.qpa.fonts", "old " + std::to_string(i));
  LogLibraryMessage("qt.qpa.xcb", "could not connect to display :59");
  LogLibraryMessage("qt.qpa.plugin",
                    "Could not load the Qt platform plugin \"xcb\"\tin \"\" even though it was found.");
  LogLibraryFatal("qt", "This application failed to start.\n\nAvailable platform plugins are: offscreen, xcb.\n");
  // Written once: a second fatal message has nothing held before it.
  LogLibraryFatal("qt", "again");
  std::string expected;
  for (int i = 21 - static_cast<int>(kHeldLibraryMessages) + 1; i < 20; ++i) {
    expected += "vistrel: qt.qpa.fonts: old " + std::to_string(i) + "\n";
  }
  expected +=
      "vistrel: qt.qpa.xcb: could not connect to display :59\n"
      "vistrel: qt.qpa.plugin: Could not load the Qt platform plugin \"xcb\"?in \"\" even though it was found.\n"
      "vistrel: warning: qt: This application failed to start.\n"
      "vistrel: warning: qt: Available platform plugins are: offscreen, xcb.\n"
      "vistrel: warning: qt: again\n";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
}

TEST(Log, AWarningIsWrittenWithTheProgramsPrefix) {
  ::testing::internal::CaptureStderr();
  LogWarning("a file could not be saved");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vistrel: warning: a file could not be saved\n");
}

}  // namespace
}  // namespace platform::sys
