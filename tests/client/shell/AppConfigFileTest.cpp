// "config\config.xml": reading what a file has, in its order, cutting texts
// to their fields, and writing it whole, atomically.
#include "client/shell/AppConfigFile.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "client/devices/model/DefaultDeviceLogin.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/DataProtection.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Log.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n";

void WriteConfig(const std::filesystem::path& file, const std::string& body) {
  WriteBytes(file, platform::sys::Gb18030FromUtf8(kDeclaration + body).value());
}

// The app root of one test: the machine key of the protected password is
// made there.
class ScopedAppRoot {
 public:
  explicit ScopedAppRoot(const std::filesystem::path& root) : saved_(platform::sys::AppRoot()) {
    platform::sys::SetAppRoot(root);
  }
  ~ScopedAppRoot() { platform::sys::SetAppRoot(saved_); }
  ScopedAppRoot(const ScopedAppRoot&) = delete;
  ScopedAppRoot& operator=(const ScopedAppRoot&) = delete;

 private:
  std::filesystem::path saved_;
};

// The text of an element in a file's text; empty when it has none.
std::string ElementText(const std::string& text, const std::string& element) {
  const std::size_t start = text.find("<" + element + ">");
  const std::size_t end = text.find("</" + element + ">");
  if (start == std::string::npos || end == std::string::npos) return {};
  return text.substr(start + element.size() + 2, end - start - element.size() - 2);
}

TEST(AppConfigFile, AMissingElementKeepsItsValueAndTheNextSaveWritesIt) {
  TempDir dir;
  ScopedAppRoot root(dir.path());
  const auto file = dir.path() / "config.xml";
  WriteConfig(file,
              "<Config>\r\n<softConfig>\r\n<AutoRun>1</AutoRun>\r\n<PreviewWndSpliter>16</PreviewWndSpliter>\r\n"
              "<ShowPicture>0</ShowPicture>\r\n</softConfig>\r\n<Path>\r\n<Capture>D:\\Shots</Capture>\r\n</Path>\r\n"
              "</Config>");
  AppConfig config;
  ASSERT_EQ(LoadConfigFile(file, config), ConfigFileRead::Read);
  EXPECT_EQ(config.AutoRun, 1);
  EXPECT_EQ(config.PreviewWndSpliter, 16);
  EXPECT_EQ(config.PreviewWndSave, 0);  // missing: built in
  EXPECT_EQ(config.ShowPicture, 0);
  EXPECT_EQ(config.ping_interval, 40);  // missing: built in
  EXPECT_EQ(config.ReservedSpace, 2048);
  EXPECT_STREQ(config.Capture, "D:\\Shots");
  EXPECT_STREQ(config.md, "");

  ASSERT_TRUE(SaveConfigFile(file, config));
  AppConfig again;
  again.ping_interval = 7;
  ASSERT_EQ(LoadConfigFile(file, again), ConfigFileRead::Read);
  EXPECT_EQ(again.ping_interval, 40);
  EXPECT_NE(platform::sys::Utf8FromGb18030(ReadBytes(file))->find("<ping_interval>40</ping_interval>"),
            std::string::npos);
}

TEST(AppConfigFile, EachSearchGoesForwardSoAnElementOutOfPlaceIsMissed) {
  TempDir dir;
  const auto file = dir.path() / "config.xml";
  // ping_interval before AutoRun: searched for after AutoRun, it is missed;
  // Path after Sounfile: found, and Sounfile, searched for after it, missed.
  WriteConfig(file,
              "<Config><softConfig><ping_interval>12</ping_interval><AutoRun>1</AutoRun></softConfig>"
              "<Sounfile><md>a.wav</md><alarmin>b.wav</alarmin></Sounfile><Path><Capture>X:\\c</Capture></Path>"
              "</Config>");
  AppConfig config;
  ASSERT_EQ(LoadConfigFile(file, config), ConfigFileRead::Read);
  EXPECT_EQ(config.AutoRun, 1);
  EXPECT_EQ(config.ping_interval, 40);
  EXPECT_STREQ(config.md, "");
  EXPECT_STREQ(config.alarmin, "");
  EXPECT_STREQ(config.Capture, "X:\\c");
}

TEST(AppConfigFile, LongTextsAreCutOnACharacterBoundaryAndNumbersReadAsTheirDigits) {
  TempDir dir;
  const auto file = dir.path() / "config.xml";
  std::string longCapture = "D:\\";
  while (longCapture.size() < 300) longCapture += "抓图";  // 3 bytes each in UTF-8
  WriteConfig(file, "<Config><softConfig><AutoRun> 1x</AutoRun><PreviewWndSpliter>nine</PreviewWndSpliter>"
                    "</softConfig><RecordConfig><RecDisk>CDEFGHIJKLMNOPQRSTUVWXYZCDEFGHIJKLMNOPQRSTUVWXYZCDEFGHIJKLMNOPQRS"
                    "</RecDisk></RecordConfig><Path><Capture>" +
                        longCapture + "</Capture></Path></Config>");
  AppConfig config;
  ASSERT_EQ(LoadConfigFile(file, config), ConfigFileRead::Read);
  EXPECT_EQ(config.AutoRun, 1);
  EXPECT_EQ(config.PreviewWndSpliter, 0);
  EXPECT_EQ(std::string(config.RecDisk).size(), 63u);
  const std::string capture = config.Capture;
  EXPECT_LE(capture.size(), 259u);
  EXPECT_GT(capture.size(), 255u);  // only what would split a character is left out
  EXPECT_TRUE(platform::sys::IsValidUtf8(capture));
  EXPECT_EQ(capture, longCapture.substr(0, capture.size()));
}

TEST(AppConfigFile, MissingAndDamagedFilesAreToldApart) {
  TempDir dir;
  AppConfig config;
  platform::sys::ScopedLogCapture log;
  EXPECT_EQ(LoadConfigFile(dir.path() / "none.xml", config), ConfigFileRead::Missing);
  WriteBytes(dir.path() / "bad.xml", std::string(kDeclaration) + "<Config><softConfig>\xff\xfe");
  config.AutoRun = 5;
  EXPECT_EQ(LoadConfigFile(dir.path() / "bad.xml", config), ConfigFileRead::Damaged);
  EXPECT_EQ(config.AutoRun, 5);
  // Not a configuration, but a document: nothing is read, nothing damaged.
  WriteConfig(dir.path() / "other.xml", "<Other><softConfig><AutoRun>1</AutoRun></softConfig></Other>");
  EXPECT_EQ(LoadConfigFile(dir.path() / "other.xml", config), ConfigFileRead::Read);
  EXPECT_EQ(config.AutoRun, 5);
}

TEST(AppConfigFile, AFailingWriteLeavesTheOldFileAsItWas) {
  TempDir dir;
  ScopedAppRoot root(dir.path());
  const auto file = dir.path() / "config.xml";
  AppConfig first;
  SetFirstRunValues(first, dir.path());
  ASSERT_TRUE(SaveConfigFile(file, first));
  const std::string before = ReadBytes(file);
  AppConfig changed = first;
  changed.PreviewWndSpliter = 64;
  platform::sys::ScopedLogCapture log;
  {
    platform::sys::ScopedFileWriteHook full([](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    });
    std::string why;
    EXPECT_FALSE(SaveConfigFile(file, changed, &why));
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
  }
  EXPECT_EQ(ReadBytes(file), before);
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_NE(log.Lines().back().find("config.xml"), std::string::npos);
}

// The cloud server and the camera credential given to cameras without one
// are settings: shipped values when the file lacks them, written at first
// run, the password only in the protected form; a password set by hand in
// plain is still read.
// A config.xml that is a link to a file kept elsewhere (a settings file an
// installation shares, a relative link within the app home) is saved
// through the link: the link stays, and the file it names reads back the
// settings saved.
TEST(AppConfigFile, AConfigFileThatIsALinkStaysALinkAndItsFileHoldsTheSavedSettings) {
  TempDir dir;
  ScopedAppRoot root(dir.path());
  std::filesystem::create_directories(dir.path() / "config");
  std::filesystem::create_directories(dir.path() / "shared");
  const std::filesystem::path targets[] = {dir.path() / "shared" / "config.xml", "../shared/config.xml"};
  int reserved = 100;
  for (const std::filesystem::path& target : targets) {
    SCOPED_TRACE(target);
    const auto link = dir.path() / "config" / "config.xml";
    const auto linked = dir.path() / "shared" / "config.xml";
    std::filesystem::remove(link);
    WriteConfig(linked,
                "<Config>\r\n<RecordConfig>\r\n<ReservedSpace>1</ReservedSpace>\r\n</RecordConfig>\r\n</Config>");
    std::filesystem::create_symlink(target, link);
    AppConfig config;
    ASSERT_EQ(LoadConfigFile(link, config), ConfigFileRead::Read);
    config.ReservedSpace = ++reserved;
    ASSERT_TRUE(SaveConfigFile(link, config));
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link became a file of its own";
    AppConfig again;
    ASSERT_EQ(LoadConfigFile(linked, again), ConfigFileRead::Read);
    EXPECT_EQ(again.ReservedSpace, reserved);
  }
}

TEST(AppConfigFile, TheCloudServerAndTheDefaultCameraLoginAreSettingsWithThePasswordProtected) {
  TempDir dir;
  ScopedAppRoot root(dir.path());
  const auto file = dir.path() / "config" / "config.xml";
  std::filesystem::create_directories(file.parent_path());

  AppConfig shipped;
  EXPECT_STREQ(shipped.CloudServer, "127.0.0.1");
  EXPECT_STREQ(shipped.DeviceLoginName, "qelwo");
  EXPECT_STREQ(shipped.DevicePassword, "qelwo");
  AppConfig first;
  SetFirstRunValues(first, dir.path());
  ASSERT_TRUE(SaveConfigFile(file, first));
  const std::string written = platform::sys::Utf8FromGb18030(ReadBytes(file)).value();
  EXPECT_EQ(ElementText(written, "Server"), "127.0.0.1");
  EXPECT_EQ(ElementText(written, "LoginName"), "qelwo");
  const std::string stored = ElementText(written, "LoginPsw");
  EXPECT_TRUE(platform::sys::IsProtectedText(stored)) << stored;
  EXPECT_EQ(written.find(">qelwo</LoginPsw>"), std::string::npos);

  AppConfig changed = first;
  ASSERT_TRUE(SetConfigValue(changed, "Server", "cloud.example:9000"));
  ASSERT_TRUE(SetConfigValue(changed, "LoginName", "operator"));
  ASSERT_TRUE(SetConfigValue(changed, "LoginPsw", "s3cret"));
  EXPECT_FALSE(SetConfigValue(changed, "NoSuchSetting", "1"));
  ASSERT_TRUE(SaveConfigFile(file, changed));
  EXPECT_EQ(ReadBytes(file).find("s3cret"), std::string::npos);
  AppConfig read;
  ASSERT_EQ(LoadConfigFile(file, read), ConfigFileRead::Read);
  EXPECT_STREQ(read.CloudServer, "cloud.example:9000");
  EXPECT_STREQ(read.DeviceLoginName, "operator");
  EXPECT_STREQ(read.DevicePassword, "s3cret");
  EXPECT_EQ(DeviceLoginOf(read).password, "s3cret");

  // Set by hand: plain; a file of before these settings: the shipped values.
  WriteConfig(file, "<Config><DeviceLogin><LoginName>a</LoginName><LoginPsw>plain1</LoginPsw></DeviceLogin></Config>");
  AppConfig byHand;
  ASSERT_EQ(LoadConfigFile(file, byHand), ConfigFileRead::Read);
  EXPECT_STREQ(byHand.DevicePassword, "plain1");
  EXPECT_STREQ(byHand.CloudServer, "127.0.0.1");
  WriteConfig(file, "<Config><softConfig><AutoRun>1</AutoRun></softConfig></Config>");
  AppConfig older;
  ASSERT_EQ(LoadConfigFile(file, older), ConfigFileRead::Read);
  EXPECT_STREQ(older.DeviceLoginName, "qelwo");
  EXPECT_STREQ(older.DevicePassword, "qelwo");
}

}  // namespace
