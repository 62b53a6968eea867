#include "client/devices/stores/DriveMap.h"

#include "client/devices/app/AppFolders.h"

#include <gtest/gtest.h>

#include "platform/sys/AppRoot.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Log.h"
#include "platform/sys/SystemPath.h"
#include "tests/platform/sys/TestSupport.h"

namespace {
namespace drive_map_test_cpp {

using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::ScopedEnv;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

// The declared encoding matters: WriteMap stores the text as GB18030 to match it, so a Chinese
// folder name reaches the disk in that encoding and not as UTF-8.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n";

// An app root and a set of folders that stand in for drives; the process's
// app root points at it for the free functions.
class DriveMapTest : public ::testing::Test {
 protected:
  // Member order counts here: drives_ is declared before home_, whose value is built from it, and
  // savedRoot_ takes the old root before the body replaces it. The home folder is only named, not
  // created.
  DriveMapTest() : savedRoot_(platform::sys::AppRoot()), home_("HOME", (drives_.path() / "home").string()) {
    platform::sys::SetAppRoot(root_.path());
  }
  ~DriveMapTest() override { platform::sys::SetAppRoot(savedRoot_); }

  std::filesystem::path Drive(const char* name) const { return drives_.path() / name; }
  std::filesystem::path MapFile() const { return root_.path() / "config" / "drives.xml"; }
  // Puts raw Item markup between the root tags without escaping it, so callers supply valid XML
  // and their own line breaks. Text that cannot be converted makes value() throw and fails the
  // test.
  void WriteMap(const std::string& items) const {
    std::filesystem::create_directories(MapFile().parent_path());
    WriteBytes(MapFile(), platform::sys::Gb18030FromUtf8(std::string(kDeclaration) + "<Drives>\r\n" + items +
                                                         "</Drives>")
                              .value());
  }

  TempDir root_;
  TempDir drives_;
  std::filesystem::path savedRoot_;
  ScopedEnv home_;
};

TEST_F(DriveMapTest, AMissingFileIsWrittenWithTheHomeFolderAsC) {
  // The config folder must be absent at first, so that the load has to create both the folder and
  // the file.
  ASSERT_FALSE(std::filesystem::exists(root_.path() / "config"));
  const DriveMap map = DriveMap::Load(root_.path());
  EXPECT_EQ(platform::sys::Utf8FromGb18030(ReadBytes(MapFile())),
            std::string(kDeclaration) + "<Drives>\r\n<Item letter=\"C\" path=\"" + Drive("home").string() +
                "\"/>\r\n</Drives>");
  EXPECT_EQ(map.Letters(), std::vector<char>{'C'});
  EXPECT_EQ(map.FolderOf('C'), Drive("home"));
  EXPECT_EQ(map.FolderOf('c'), Drive("home"));
  EXPECT_EQ(map.FolderOf('D'), std::nullopt);
  EXPECT_EQ(map.FolderOf(':'), std::nullopt);

  // Read back as written.
  EXPECT_EQ(DriveMap::Load(root_.path()).FolderOf('C'), Drive("home"));
}

// Nine Items go in and four drives come out. D has no folder, the second C is a duplicate, and GH,
// 1 and K are malformed, which leaves C, E, F and Z, sorted by letter and in upper case although
// the file lists Z first and e in lower case.
TEST_F(DriveMapTest, FixedDrivesAreTheMappedLettersWhoseFoldersExist) {
  for (const char* name : {"c", "e", "z", "报警录像"}) std::filesystem::create_directories(Drive(name));
  platform::sys::ScopedLogCapture log;
  WriteMap("<Item letter=\"Z\" path=\"" + Drive("z").string() + "\"/>\r\n" +       //
           "<Item letter=\"e\" path=\"" + Drive("e").string() + "\"/>\r\n" +       // lower case
           "<Item letter=\"D\" path=\"" + Drive("missing").string() + "\"/>\r\n" +  // no folder
           "<Item letter=\"C\" path=\"" + Drive("c").string() + "\"/>\r\n" +       //
           "<Item letter=\"C\" path=\"" + Drive("e").string() + "\"/>\r\n" +       // the first C counts
           "<Item letter=\"F\" path=\"" + Drive("报警录像").string() + "\"/>\r\n" +
           "<Item letter=\"GH\" path=\"/\"/>\r\n<Item letter=\"1\" path=\"/\"/>\r\n" +  // not one letter
           "<Item letter=\"K\" path=\"rel\"/>\r\n");                                       // not absolute
  std::array<std::string, 26> drives;
  // Starts at a value no count can have, so a call that fails to set it is noticed.
  int count = -1;
  EXPECT_EQ(EnumFixedDrives(drives, count), 1);
  ASSERT_EQ(count, 4);
  EXPECT_EQ((std::vector<std::string>(drives.begin(), drives.begin() + count)),
            (std::vector<std::string>{"C:", "E:", "F:", "Z:"}));
  EXPECT_EQ(DriveMap::Load(root_.path()).FolderOf('C'), Drive("c"));
  // Two loads have happened by now, one inside EnumFixedDrives and one direct. Each logs GH, 1 and
  // K, giving six lines; the duplicate C and the missing folder of D are not logged.
  EXPECT_EQ(log.Lines().size(), 3u * 2) << "each rejected Item is logged, once per load";

  // The map file stays as it was and only the folders go, so the drop from four drives to none
  // shows that existence is checked on each call.
  std::filesystem::remove_all(drives_.path() / "c");
  std::filesystem::remove_all(drives_.path() / "e");
  std::filesystem::remove_all(drives_.path() / "z");
  std::filesystem::remove_all(drives_.path() / "报警录像");
  EXPECT_EQ(EnumFixedDrives(drives, count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(DriveMapTest, FreeSpaceIsThatOfTheFolder) {
  std::filesystem::create_directories(Drive("d"));
  WriteMap("<Item letter=\"D\" path=\"" + Drive("d").string() + "\"/>\r\n<Item letter=\"E\" path=\"" +
           Drive("gone").string() + "\"/>\r\n");
  const std::optional<std::uint64_t> free = GetDriveFreeBytes('d');
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  // E is mapped but its folder is missing, while Q is not in the map at all; both give no value
  // instead of zero bytes.
  EXPECT_EQ(GetDriveFreeBytes('E'), std::nullopt);
  EXPECT_EQ(GetDriveFreeBytes('Q'), std::nullopt);
}

TEST_F(DriveMapTest, StoredPathsMapIntoTheDrivesFolder) {
  WriteMap("<Item letter=\"D\" path=\"" + Drive("d").string() + "\"/>\r\n");
  const std::filesystem::path d = Drive("d");
  // Both separators split a path, empty parts vanish and ".." parts are dropped, not resolved:
  // "/srv/shots\..\..\etc" gives /srv/shots/etc, where resolving would give /etc. The folder of D
  // is not created in this test, so mapping does not depend on it existing.
  const struct {
    const char* stored;
    std::optional<std::filesystem::path> mapped;
  } cases[] = {
      {"D:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)", d / "VistrelPath/Record/Normal/Gate(192.0.2.5_554)"},
      {"d:\\VistrelPath\\Record", d / "VistrelPath/Record"},
      {"D:/a//b/", d / "a/b"},
      {"D:", d},
      {"D:\\", d},
      {"D:\\..\\..\\etc\\passwd", d / "etc/passwd"},  // never climbs out of the drive
      {"Q:\\VistrelPath", std::nullopt},
      // A folder on disk, as the options' folder chooser stores one.
      {"/srv/shots\\Realtime\\Normal\\Gate\\01.jpg", std::filesystem::path("/srv/shots/Realtime/Normal/Gate/01.jpg")},
      {"/srv/shots\\..\\..\\etc", std::filesystem::path("/srv/shots/etc")},
      {"VistrelPath\\Record", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MapDrivePath(c.stored), c.mapped) << c.stored;

  // A camera name from the network becomes one component of the path.
  const std::string folder = "D:\\VistrelPath\\Record\\Normal\\" + platform::sys::SafePathComponent("../cam/1");
  // The slashes become underscores, so the dots are just the start of a longer name and are not
  // dropped as a ".." part would be.
  EXPECT_EQ(MapDrivePath(folder), d / "VistrelPath/Record/Normal/.._cam_1");
}

TEST_F(DriveMapTest, FoldersOfStoredPathsAreMadeInTheDrivesFolder) {
  WriteMap("<Item letter=\"D\" path=\"" + Drive("d").string() + "\"/>\r\n");
  std::filesystem::create_directories(Drive("d"));
  // The part after the last separator counts as a file name: its parent folders are made, but
  // a.avi itself is not.
  EXPECT_TRUE(CreateDirectoryPath("D:\\VistrelPath\\Record\\Normal\\cam(10.0.0.5_8000)\\a.avi"));
  EXPECT_TRUE(std::filesystem::is_directory(Drive("d") / "VistrelPath" / "Record" / "Normal" / "cam(10.0.0.5_8000)"));
  EXPECT_FALSE(std::filesystem::exists(Drive("d") / "VistrelPath" / "Record" / "Normal" / "cam(10.0.0.5_8000)" / "a.avi"));
  EXPECT_TRUE(CreateDirectoryPath("d:\\VistrelPath\\Capture\\"));  // either case, a trailing separator
  EXPECT_TRUE(std::filesystem::is_directory(Drive("d") / "VistrelPath" / "Capture"));

  // A letter the map does not name is refused: no "E:" folder anywhere.
  EXPECT_FALSE(CreateDirectoryPath("E:\\VistrelPath\\Record\\a.avi"));
  EXPECT_FALSE(CreateDirectoryPath("E:"));
  EXPECT_TRUE(CreateDirectoryPath("D:"));
  // These relative names are looked up in the working directory, where an unmapped path used as it
  // stands would have left a folder.
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists("E:", ec));
  EXPECT_FALSE(std::filesystem::exists("D:", ec));
  EXPECT_FALSE(std::filesystem::exists(Drive("d") / "E:", ec));
}

TEST_F(DriveMapTest, AnUnreadableFileIsLeftAloneAndMapsNothing) {
  std::filesystem::create_directories(MapFile().parent_path());
  // Written directly because WriteMap would add the closing tag. The Item itself is readable, yet
  // C must not be mapped from a damaged file, nor may the default map overwrite it as it does when
  // the file is missing.
  WriteBytes(MapFile(), "<Drives><Item letter=\"C\" path=\"/\">");
  platform::sys::ScopedLogCapture log;
  EXPECT_TRUE(DriveMap::Load(root_.path()).Letters().empty());
  EXPECT_EQ(ReadBytes(MapFile()), "<Drives><Item letter=\"C\" path=\"/\">");
  EXPECT_FALSE(log.Lines().empty());
}

}  // namespace drive_map_test_cpp
}  // namespace
