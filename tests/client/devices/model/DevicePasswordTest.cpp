/*
 * Checks that a login password is stored protected under the machine key and read back, and that a
 * row holding plain text is returned unchanged.
 */
#include "client/devices/model/DevicePassword.h"

#include <gtest/gtest.h>

#include "platform/sys/AppRoot.h"
#include "platform/sys/DataProtection.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::sys::testing_support::TempDir;

TEST(DevicePassword, IsStoredWithTheMachineKeyAndOlderPlainRowsStillRead) {
  TempDir root;
  const std::filesystem::path saved = platform::sys::AppRoot();
  // The key file is made below the application root, so the root must move before the first
  // protect call.
  platform::sys::SetAppRoot(root.path());

  const std::optional<std::string> stored = ProtectLoginPsw("qelwo");
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(*stored, "qelwo");
  EXPECT_TRUE(std::filesystem::exists(root.path() / "config" / "machine.key")) << "the folder is made when missing";
  EXPECT_EQ(UnprotectLoginPsw(*stored), "qelwo");
  EXPECT_EQ(platform::sys::UnprotectText(*stored, platform::sys::ProtectionScope::Machine), "qelwo");
  EXPECT_EQ(UnprotectLoginPsw("admin123"), "admin123");
  EXPECT_EQ(UnprotectLoginPsw(""), "");

  platform::sys::SetAppRoot(saved);
}

}  // namespace
