#include "platform/sys/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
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

// A file kept elsewhere and linked into the app home (a settings file shared
// with a backup, a key on another disk) is written where the link points: the
// link stays a link, the file it names holds the new bytes, and the temporary
// file is made and renamed in that file's folder (a rename cannot cross file
// systems). A plain file beside them is written as ever.
TEST(AtomicFile, ASymbolicLinkIsWrittenThroughAndStaysALink) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path home = dir.path() / "home" / "config";
  const fs::path elsewhere = dir.path() / "shared" / "settings";
  fs::create_directories(home);
  fs::create_directories(elsewhere);
  struct Case {
    const char* what;
    fs::path link;    // in the app home
    fs::path target;  // what it names, relative to the link's folder or absolute
    fs::path file;    // the file that is written
    bool exists;      // whether that file is there before the save
  };
  const Case cases[] = {
      {"an absolute link", home / "config.xml", elsewhere / "config.xml", elsewhere / "config.xml", true},
      {"a relative link", home / "user.xml", "../../shared/settings/user.xml", elsewhere / "user.xml", true},
      {"a dangling link", home / "alarmscheme.xml", elsewhere / "alarmscheme.xml", elsewhere / "alarmscheme.xml",
       false},
      {"a link to a link", home / "store.xml", "config.xml", elsewhere / "config.xml", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.exists) {
      WriteBytes(c.file, "old");
      ASSERT_EQ(::chmod(c.file.c_str(), 0640), 0);
    }
    fs::create_symlink(c.target, c.link);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(c.link, std::string("new ") + c.what, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(c.link)) << "the link was replaced by a file";
    EXPECT_EQ(fs::read_symlink(c.link), c.target);
    EXPECT_EQ(ReadWholeFile(c.file), std::string("new ") + c.what);
    EXPECT_EQ(ReadWholeFile(c.link), std::string("new ") + c.what);
    if (c.exists) {
      EXPECT_EQ(ModeOf(c.file), 0640u) << "the linked file's mode";
    }
  }
  // No temporary file stayed anywhere, and nothing but the links is in the home.
  std::vector<std::string> homeEntries = FolderEntries(home);
  std::sort(homeEntries.begin(), homeEntries.end());
  EXPECT_EQ(homeEntries, (std::vector<std::string>{"alarmscheme.xml", "config.xml", "store.xml", "user.xml"}));
  std::vector<std::string> sharedEntries = FolderEntries(elsewhere);
  std::sort(sharedEntries.begin(), sharedEntries.end());
  EXPECT_EQ(sharedEntries, (std::vector<std::string>{"alarmscheme.xml", "config.xml", "user.xml"}));

  // Private mode makes the linked file private, not the link.
  ASSERT_TRUE(WriteFileAtomically(home / "config.xml", "secret", FileMode::Private));
  EXPECT_TRUE(fs::is_symlink(home / "config.xml"));
  EXPECT_EQ(ModeOf(elsewhere / "config.xml"), 0600u);

  // A plain file is replaced in place as before.
  const fs::path plain = home / "plain.xml";
  WriteBytes(plain, "old");
  ASSERT_TRUE(WriteFileAtomically(plain, "new"));
  EXPECT_FALSE(fs::is_symlink(plain));
  EXPECT_EQ(ReadWholeFile(plain), "new");

  // Links that lead nowhere a file can be: a circle, a folder, a device
  // (/dev/zero, which a replace beside it would take the place of), a FIFO.
  fs::create_symlink("loop-b", home / "loop-a");
  fs::create_symlink("loop-a", home / "loop-b");
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(home / "loop-a", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::is_symlink(home / "loop-a"));
  fs::create_symlink(elsewhere, home / "folder-link");
  EXPECT_FALSE(WriteFileAtomically(home / "folder-link", "x", &error));
  EXPECT_TRUE(fs::is_symlink(home / "folder-link"));
  EXPECT_TRUE(fs::is_directory(elsewhere));
  ASSERT_EQ(::mkfifo((elsewhere / "fifo").c_str(), 0600), 0);
  for (const fs::path& special : {fs::path("/dev/zero"), elsewhere / "fifo"}) {
    SCOPED_TRACE(special);
    const fs::path link = home / ("to-" + special.filename().string());
    fs::create_symlink(special, link);
    error.clear();
    EXPECT_FALSE(WriteFileAtomically(link, "x", &error));
    EXPECT_NE(error.find("no regular file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_TRUE(fs::is_character_file("/dev/zero"));
  EXPECT_EQ(FolderEntries(elsewhere).size(), 4u) << "three files and the FIFO, nothing beside them";
}

// A path that names no regular file is never replaced: a regular file
// renamed over a device node would end it for every program (/dev/null for
// a test run as root). Each kind sits in a folder of its own, so that what
// the replace left beside it shows too.
TEST(AtomicFile, APathThatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  namespace fs = std::filesystem;
  TempDir dir;
  struct Row {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: this machine cannot make it
    std::function<bool(const fs::path&)> still;
  };
  const Row rows[] = {
      {"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
       [](const fs::path& p) { return fs::is_fifo(p); }},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       [](const fs::path& p) { return fs::is_socket(p); }},
      // The null device's own numbers, in the test's folder (root only).
      {"null", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       [](const fs::path& p) { return fs::is_character_file(p); }},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); },
       [](const fs::path& p) { return fs::is_directory(p); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = dir.path() / row.name;
    fs::create_directory(folder);
    const fs::path path = folder / "config.xml";
    if (!row.make(path)) {
      ASSERT_EQ(std::string(row.name), "null") << "cannot make a " << row.name;
      continue;  // mknod needs root
    }
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(path, "x", &error));
    EXPECT_NE(error.find("no regular file"), std::string::npos) << error;
    EXPECT_TRUE(row.still(path));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"config.xml"});
    EXPECT_FALSE(WriteFileAtomically(path, "x", FileMode::Private, &error));
    EXPECT_TRUE(row.still(path));
  }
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
