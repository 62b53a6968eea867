#include "platform/sys/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace platform::sys {
namespace {

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

unsigned ModeOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(AtomicFile, WritesANewFileAndReplacesAnOldOne) {
  TempDir dir;
  const auto file = dir.path() / "config.xml";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(file, "first", &error)) << error;
  EXPECT_EQ(ReadWholeFile(file), "first");

  const std::string binary("\0\x01\xff second\n", 11);
  ASSERT_TRUE(WriteFileAtomically(file, binary, &error)) << error;
  EXPECT_EQ(ReadWholeFile(file), binary);
  ASSERT_TRUE(WriteFileAtomically(file, ""));
  EXPECT_EQ(ReadWholeFile(file), "");
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"config.xml"});
}

TEST(AtomicFile, AFailingWriteLeavesTheOldFileByteIdenticalAndNoTemporaryFile) {
  TempDir dir;
  const auto file = dir.path() / "alarmscheme.xml";
  const std::string old = "<old>kept as it was</old>\n";
  WriteBytes(file, old);

  // The disk fills after 100 bytes, the second write of a large save.
  std::size_t written = 0;
  ScopedFileWriteHook hook([&](int fd, const void* data, std::size_t size) -> ssize_t {
    if (written >= 100) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t n = std::min<std::size_t>(size, 100 - written);
    written += n;
    return ::write(fd, data, n);
  });
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(file, std::string(10000, 'x'), &error));
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes(file), old);
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"alarmscheme.xml"});
}

TEST(AtomicFile, ShortAndInterruptedWritesStillWriteEveryByte) {
  TempDir dir;
  const auto file = dir.path() / "Layout.xml";
  bool interrupt = true;
  ScopedFileWriteHook hook([&](int fd, const void* data, std::size_t size) -> ssize_t {
    interrupt = !interrupt;
    if (interrupt) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(size, 7));
  });
  std::string content;
  for (int i = 0; i < 300; ++i) content += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(WriteFileAtomically(file, content));
  EXPECT_EQ(ReadBytes(file), content);
}

TEST(AtomicFile, AWriteThatMakesNoProgressFailsInsteadOfLooping) {
  TempDir dir;
  const auto file = dir.path() / "a.xml";
  ScopedFileWriteHook hook([](int, const void*, std::size_t) -> ssize_t { return 0; });
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(file, "abc", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST(AtomicFile, FailuresToCreateOrReplaceAreReported) {
  TempDir dir;
  std::string error;
  // The folder does not exist.
  EXPECT_FALSE(WriteFileAtomically(dir.path() / "missing" / "a.xml", "x", &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // A folder stands where the file should go: the rename fails.
  std::filesystem::create_directory(dir.path() / "busy");
  error.clear();
  EXPECT_FALSE(WriteFileAtomically(dir.path() / "busy", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"busy"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "busy"));
}

TEST(AtomicFile, KeepsTheOldFilesModeOrMakesItPrivate) {
  TempDir dir;
  const auto file = dir.path() / "machine.key";
  WriteBytes(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(file, "new"));
  EXPECT_EQ(ModeOf(file), 0640u);

  ASSERT_TRUE(WriteFileAtomically(file, "secret", FileMode::Private));
  EXPECT_EQ(ModeOf(file), 0600u);
  const auto fresh = dir.path() / "user.key";
  ASSERT_TRUE(WriteFileAtomically(fresh, "secret", FileMode::Private));
  EXPECT_EQ(ModeOf(fresh), 0600u);
}

TEST(AtomicFile, ReadWholeFileGivesNothingForAMissingFileOrAFolder) {
  TempDir dir;
  EXPECT_EQ(ReadWholeFile(dir.path() / "none"), std::nullopt);
  EXPECT_EQ(ReadWholeFile(dir.path()), std::nullopt);
  std::string error;
  EXPECT_EQ(ReadWholeFile(dir.path() / "none", &error), std::nullopt);
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(ReadWholeFile(dir.path(), &error), std::nullopt);
  EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
  const std::string big(200000, 'q');
  WriteBytes(dir.path() / "big", big);
  EXPECT_EQ(ReadWholeFile(dir.path() / "big"), big);
}

}  // namespace
}  // namespace platform::sys
