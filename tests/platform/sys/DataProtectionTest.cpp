/*
 * Tests the sealing of short texts with a key file per scope: the Machine key lies under the app
 * root and the User key under the user's configuration folder. ProtectText makes the key file when
 * it is missing and gives nothing if it has no usable key. UnprotectText returns its input
 * unchanged when it cannot open it, while TryUnprotectText reports that case as nullopt. The
 * fixture redirects both folders, so each test starts without keys. Log captures show that
 * failures are reported without giving away the secret.
 */
#include "platform/sys/DataProtection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Log.h"
#include "tests/platform/sys/TestSupport.h"

namespace platform::sys {
namespace {
namespace data_protection_test_cpp {

using testing_support::ReadBytes;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteBytes;

// Keeps the nine permission bits and drops the file type, so the result compares directly with an
// octal mode.
unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Looks for a part of a line, so the tests do not depend on the full wording of a warning.
bool AnyLineHolds(const ScopedLogCapture& log, const std::string& text) {
  for (const std::string& line : log.Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A fresh app root with its "config" folder and a fresh user configuration
// folder for every test.
class DataProtectionTest : public ::testing::Test {
 protected:
  DataProtectionTest() : savedRoot_(AppRoot()), xdg_("XDG_CONFIG_HOME", (home_.path() / "xdg").string()) {
    std::filesystem::create_directories(root_.path() / "config");
    SetAppRoot(root_.path());
  }
  // The body runs before the members are destroyed, so the app root already points back to its old
  // place when the temporary folder goes.
  ~DataProtectionTest() override { SetAppRoot(savedRoot_); }

  // Members are built in the order of declaration: home_ must come before xdg_, whose value is
  // made from its path. On the way out xdg_ goes first, while the folder it names still exists.
  TempDir root_;
  TempDir home_;
  std::filesystem::path savedRoot_;
  ScopedEnv xdg_;
};

TEST_F(DataProtectionTest, ProtectThenUnprotectGivesTheValueBackInBothScopes) {
  for (const ProtectionScope scope : {ProtectionScope::Machine, ProtectionScope::User}) {
    // The samples include an empty text, multi-byte characters, a long text and an embedded NUL.
    // The explicit length 3 keeps the bytes after the NUL, which a plain C string would lose.
    const std::vector<std::string> plains = {"qelwo", "", "管理员 p@ss:word", std::string(300, 'x'),
                                             std::string("a\0b", 3)};
    for (const std::string& plain : plains) {
      const std::optional<std::string> sealed = ProtectText(plain, scope);
      ASSERT_TRUE(sealed.has_value());
      EXPECT_TRUE(sealed->starts_with("vp1:")) << *sealed;
      // An empty text is found at position 0 of any string, so the search would fail for it
      // without meaning anything.
      if (!plain.empty()) {
        EXPECT_EQ(sealed->find(plain), std::string::npos) << "the plain text shows through";
      }
      EXPECT_EQ(UnprotectText(*sealed, scope), plain);
      // Because of this, two sealed texts cannot be compared to find out whether their plain texts
      // are equal.
      EXPECT_NE(ProtectText(plain, scope), sealed) << "every protect takes a new nonce";
    }
  }
  EXPECT_EQ(ProtectionKeyFile(ProtectionScope::Machine), root_.path() / "config" / "machine.key");
  EXPECT_EQ(ProtectionKeyFile(ProtectionScope::User), home_.path() / "xdg" / "vistrel" / "user.key");
}

TEST_F(DataProtectionTest, KeyFilesAreMadeOnFirstProtectWithMode0600) {
  const auto machineKey = ProtectionKeyFile(ProtectionScope::Machine);
  const auto userKey = ProtectionKeyFile(ProtectionScope::User);
  // The text has the prefix but does not open, so it comes back as it was, and the attempt must
  // not create the key file.
  EXPECT_EQ(UnprotectText("vp1:AAAA", ProtectionScope::Machine), "vp1:AAAA");
  EXPECT_FALSE(std::filesystem::exists(machineKey)) << "reading never makes a key";

  ASSERT_TRUE(ProtectText("a", ProtectionScope::Machine));
  ASSERT_TRUE(ProtectText("b", ProtectionScope::User));
  EXPECT_EQ(ModeOf(machineKey), 0600u);
  EXPECT_EQ(ModeOf(userKey), 0600u);
  EXPECT_EQ(ModeOf(userKey.parent_path()), 0700u) << "the user folder was made for the key";
  EXPECT_EQ(std::filesystem::file_size(machineKey), 32u);
  // Equal contents would mean that the scopes share a key, and a value sealed for one would then
  // open with the other.
  EXPECT_NE(ReadBytes(machineKey), ReadBytes(userKey));

  const std::string before = ReadBytes(machineKey);
  ASSERT_TRUE(ProtectText("c", ProtectionScope::Machine));
  EXPECT_EQ(ReadBytes(machineKey), before) << "an existing key is kept";
}

TEST_F(DataProtectionTest, AValueThatDoesNotUnprotectIsTakenAsPlain) {
  ScopedLogCapture log;
  const std::string sealed = ProtectText("secret", ProtectionScope::Machine).value();
  std::string tampered = sealed;
  // Index 10 lies behind the four characters of "vp1:", so the sealed data is changed and not the
  // prefix. Swapping A and B keeps the text valid base64, which leaves the key check as the step
  // that must notice.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // The rows fail for different reasons: no prefix, no text, nothing after the prefix, broken
  // base64, data too short to be a sealed box ("YWJj" is the three bytes "abc"), a prefix in the
  // wrong case, and a changed box.
  const std::vector<std::string> plainValues = {
      "admin", "", "vp1:", "vp1:not base64!", "vp1:YWJj", "VP1:" + sealed.substr(4), tampered,
  };
  for (const std::string& value : plainValues) {
    // UnprotectText alone cannot tell a caller whether a value was opened or merely passed
    // through, so the second check covers the variant that can.
    EXPECT_EQ(UnprotectText(value, ProtectionScope::Machine), value);
    EXPECT_EQ(TryUnprotectText(value, ProtectionScope::Machine), std::nullopt) << value;
  }
  // A value sealed for one scope does not open with the other scope's key.
  EXPECT_EQ(UnprotectText(sealed, ProtectionScope::User), sealed);
  EXPECT_EQ(TryUnprotectText(sealed, ProtectionScope::User), std::nullopt);
  EXPECT_EQ(TryUnprotectText(sealed, ProtectionScope::Machine), "secret");

  // The protected form is told apart from plain and older values; a
  // tampered box still has the form (it is the key that fails it).
  EXPECT_TRUE(IsProtectedText(sealed));
  EXPECT_TRUE(IsProtectedText(tampered));
  for (const std::string& value : {std::string("admin"), std::string(""), std::string("vp1:"),
                                   std::string("vp1:not base64!"), std::string("vp1:YWJj"), std::string("YWRtaW4=")}) {
    EXPECT_FALSE(IsProtectedText(value)) << value;
  }
}

TEST_F(DataProtectionTest, ALostKeyLeavesTheStoredTextAndLogsWithoutTheSecret) {
  const std::string sealed = ProtectText("hunter2", ProtectionScope::User).value();
  std::filesystem::remove(ProtectionKeyFile(ProtectionScope::User));
  ScopedLogCapture log;
  EXPECT_EQ(UnprotectText(sealed, ProtectionScope::User), sealed);
  ASSERT_FALSE(log.Lines().empty());
  // The warning has to name the key file, since that is what a user must restore to read the value
  // again.
  EXPECT_TRUE(AnyLineHolds(log, "user.key"));
  EXPECT_FALSE(AnyLineHolds(log, "hunter2"));
  // Dropping the four characters of the prefix makes this a search for the sealed data itself,
  // which must stay out of the log as well.
  EXPECT_FALSE(AnyLineHolds(log, sealed.substr(4)));

  // A new key is made on the next protect; the old value stays unreadable.
  const std::string again = ProtectText("hunter2", ProtectionScope::User).value();
  EXPECT_EQ(UnprotectText(again, ProtectionScope::User), "hunter2");
  // The new key is a different one, so the old text still falls back to being returned as it is.
  EXPECT_EQ(UnprotectText(sealed, ProtectionScope::User), sealed);
}

TEST_F(DataProtectionTest, NoUsableKeyMeansNothingIsProtected) {
  {
    // The key file cannot be written: nothing protected, no key left behind.
    ScopedFileWriteHook failing([](int, const void*, std::size_t) -> ssize_t {
      // Fails the way write(2) does, with -1 and errno set. ENOSPC is the source of the "No space
      // left on device" text expected in the log.
      errno = ENOSPC;
      return -1;
    });
    ScopedLogCapture log;
    EXPECT_EQ(ProtectText("x", ProtectionScope::Machine), std::nullopt);
    EXPECT_TRUE(AnyLineHolds(log, "No space left on device"));
  }
  EXPECT_FALSE(std::filesystem::exists(ProtectionKeyFile(ProtectionScope::Machine)));

  // A key file that does not hold a key is neither used nor replaced.
  WriteBytes(ProtectionKeyFile(ProtectionScope::Machine), "short");
  ScopedLogCapture log;
  EXPECT_EQ(ProtectText("x", ProtectionScope::Machine), std::nullopt);
  // The contents must survive, because writing a new key over a damaged file would destroy
  // whatever could still be recovered from it.
  EXPECT_EQ(ReadBytes(ProtectionKeyFile(ProtectionScope::Machine)), "short");
  EXPECT_TRUE(AnyLineHolds(log, "machine.key"));
}

TEST(LogWarning, KeepsEveryWarningOnOneLine) {
  ScopedLogCapture log;
  LogWarning("cannot save a.xml:\nNo space\tleft");
  LogWarning("second");
  // The newline and the tab each become a question mark while spaces stay, so one call gives one
  // captured line whatever the message holds.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"cannot save a.xml:?No space?left", "second"}));
}

}  // namespace data_protection_test_cpp
}  // namespace
}  // namespace platform::sys
