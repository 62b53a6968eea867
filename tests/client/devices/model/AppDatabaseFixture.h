// A fixture for tests of code that uses the application's database
// connection: the connection on a fresh database of the shipped schema in a
// temporary app root, with a spy as its error reporter.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/devices/model/DbFunctions.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"

namespace devices_testing {

class AppDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRoot_ = platform::sys::AppRoot();
    platform::sys::SetAppRoot(dir_.path());
    AppDatabase().SetErrorReporter([this](const std::string& text) {
      std::lock_guard lock(mutex_);
      errors_.push_back(text);
    });
    platform::sys::testing_support::WriteBytes(AppDatabaseFile(), "");
    ASSERT_TRUE(OpenAppDatabase());
    const std::optional<std::string> schema =
        platform::sys::ReadWholeFile(std::string(test_support::kSourceDir) + "/data/schema.sql");
    ASSERT_TRUE(schema.has_value());
    ASSERT_TRUE(AppDatabase().ExecuteScript(*schema));
  }
  void TearDown() override {
    AppDatabase().Close();
    AppDatabase().SetErrorReporter({});
    platform::sys::SetAppRoot(savedRoot_);
  }

  // The error texts reported so far (from any thread).
  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

  platform::sys::testing_support::TempDir dir_;
  std::filesystem::path savedRoot_;
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

}  // namespace devices_testing
