// The start-up of the program end to end, offscreen, in temporary app roots
// laid out as the build lays them out: the scripted sign-in, the registry,
// the root area, config.xml, the main window from a stand-in factory; and
// every way start-up stops, each followed by the exit sequence once.
#include "client/shell/VistrelApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "client/devices/app/AppFolders.h"
#include "client/devices/app/AppGlobals.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/model/DeviceMng.h"
#include "client/devices/model/DevicePassword.h"
#include "client/devices/model/IDevice.h"
#include "client/devices/base/UserRights.h"
#include "client/shell/AppConfigFile.h"
#include "client/shell/DeviceEventCallback.h"
#include "client/shell/LoginDlg.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/SplashWnd.h"
#include "platform/sys/DataProtection.h"
#include "platform/sys/AppHomeLock.h"
#include "platform/sys/Encoding.h"
#include "platform/sys/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/SingleInstance.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/client/shell/ShellTestSupport.h"

namespace {
namespace startup_test_cpp {

using shell_test::CountingLibraries;
using shell_test::ReadBytes;
using shell_test::StandInFrame;
using shell_test::TestAppRoot;

// A single-instance name no other run uses.
std::string InstanceName() {
  static std::atomic<int> counter{0};
  return "vistrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

void SignInAsAdmin(ui::testing::ModalScript& script, const std::string& password = "admin") {
  script.Answer(ui::IDCANCEL, [password](ui::Dialog& login) {
    ui::testing::SetText(login, IDC_LOGIN_NAME, "admin");
    ui::testing::SetText(login, IDC_LOGIN_PASSWORD, password);
    ui::testing::Click(login, ui::IDOK);
  });
}

// Installs a factory of stand-in frames for its lifetime.
class StandInFactory {
 public:
  explicit StandInFactory(bool fails = false) {
    SetMainWindowFactory([this, fails]() -> std::unique_ptr<ui::Window> {
      ++asked;
      if (fails) return nullptr;
      auto frame = std::make_unique<StandInFrame>();
      made = frame.get();
      return frame;
    });
  }
  ~StandInFactory() { SetMainWindowFactory({}); }
  int asked = 0;
  StandInFrame* made = nullptr;
};

CVistrelApp::Seams SeamsWith(CountingLibraries& libraries, bool withVersion = true) {
  CVistrelApp::Seams seams;
  seams.instanceName = InstanceName();
  seams.libraries = &libraries;
  if (!withVersion) seams.fileVersion = [](std::string&) { return 0; };
  return seams;
}

std::vector<std::string> AreaNames() {
  std::vector<std::string> names;
  for (DbRecordset rows = DbOpenRecordset("SELECT * FROM [AreaMng] order by AreaID"); !rows.IsEOF(); rows.MoveNext()) {
    names.push_back(DbGetString(rows.Field("AreaName")) + "/" + DbGetString(rows.Field("ParentAreaID")));
  }
  return names;
}

// The first-run config.xml of an app root, as the bytes it must have, with
// `password` as the camera password's stored form (protected, so new each
// time).
std::string FirstRunBytes(const std::filesystem::path& root, const std::string& password) {
  const std::string sound = (root / "Sound" / "Alarm1.wav").string();
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Config>\r\n<softConfig>\r\n<AutoRun>0</AutoRun>\r\n"
      "<PreviewWndSpliter>9</PreviewWndSpliter>\r\n<PreviewWndSave>1</PreviewWndSave>\r\n<ShowPicture>0</ShowPicture>\r\n"
      "<ping_interval>30</ping_interval>\r\n</softConfig>\r\n<RecordConfig>\r\n<ReservedSpace>10240</ReservedSpace>\r\n"
      "<PackaginTime>20</PackaginTime>\r\n<RecDisk>C</RecDisk>\r\n</RecordConfig>\r\n<Path>\r\n"
      "<Capture>C:\\VistrelPath\\Capture</Capture>\r\n</Path>\r\n<Sounfile>\r\n<md>" +
      sound + "</md>\r\n<alarmin>" + sound + "</alarmin>\r\n</Sounfile>\r\n<CloudConfig>\r\n<Server>127.0.0.1</Server>\r\n"
      "</CloudConfig>\r\n<DeviceLogin>\r\n<LoginName>qelwo</LoginName>\r\n<LoginPsw>" + password +
      "</LoginPsw>\r\n</DeviceLogin>\r\n</Config>";
  return platform::sys::Gb18030FromUtf8(text).value();
}

// The camera password as config.xml stores it.
std::string StoredCameraPassword(const std::string& bytes) {
  const std::size_t start = bytes.find("<LoginPsw>");
  const std::size_t end = bytes.find("</LoginPsw>");
  if (start == std::string::npos || end == std::string::npos || end < start) return {};
  return bytes.substr(start + 10, end - start - 10);
}

TEST(Startup, SignsInPublishesTheRegistryAndMakesTheMainWindow) {
  TestAppRoot root("视频监控中心");  // a Chinese folder: config.xml must hold its GB18030 bytes
  CountingLibraries libraries;
  StandInFactory factory;
  ui::testing::ModalScript script;
  SignInAsAdmin(script);
  {
    CVistrelApp app({}, SeamsWith(libraries));
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(&GetAppServices(), &app);
    EXPECT_EQ(ProcessStoreContext().AppRoot(), root.Path());

    // The sign-in, on the real database file.
    ASSERT_EQ(script.Runs().size(), 1u);
    EXPECT_EQ(script.Runs()[0].templateId, IDD_DLG_LOGIN);
    const SignedInOperator signedIn = app.Operator();
    EXPECT_EQ(signedIn.name, "admin");
    EXPECT_EQ(signedIn.userLevel, USER_LEVEL_ADMIN);
    EXPECT_EQ(signedIn.userRight, RIGHT_ALL);
    EXPECT_EQ(signedIn.userId, 1);

    // The registry, published; the root area in the language of the run.
    ASSERT_NE(app.DeviceMng(), nullptr);
    EXPECT_EQ(g_pDeviceMng, app.DeviceMng());
    EXPECT_EQ(g_pP2PDeviceMng, app.P2PDeviceMng());
    EXPECT_EQ(AreaNames(), std::vector<std::string>{"设备列表/0"});

    // config.xml with the first-run values, byte for byte; the camera
    // password only in its protected form.
    EXPECT_TRUE(app.ConfigurationRead());
    const std::string written = ReadBytes(root.File("config/config.xml"));
    const std::string password = StoredCameraPassword(written);
    EXPECT_TRUE(platform::sys::IsProtectedText(password)) << password;
    EXPECT_EQ(UnprotectLoginPsw(password), "qelwo");
    EXPECT_EQ(written, FirstRunBytes(root.Path(), password));
    EXPECT_EQ(app.DeviceLogin().password, "qelwo");
    EXPECT_EQ(app.CloudServer(), "127.0.0.1");

    // The main window: titled, over the screen, told once that it exists.
    ASSERT_NE(factory.made, nullptr);
    EXPECT_EQ(app.MainWindow(), factory.made);
    EXPECT_EQ(ui::Application::GetMainWindow(), factory.made);
    EXPECT_EQ(ui::Application::GetMainWindowHandle(), factory.made->GetSafeHwnd());
    std::string version;
    GetFileVersionText(version);
    EXPECT_EQ(factory.made->GetWindowText(), "网络视频集中监控管理平台 (V" + version + ")");
    EXPECT_EQ(app.Title(), "网络视频集中监控管理平台");
    // Maximised: the window manager fits it, frame and all, into its work
    // area (where the frame goes is the desktop's; offscreen has none).
    EXPECT_TRUE(factory.made->IsZoomed());
    const ui::Rect work = ui::GetWorkArea();
    EXPECT_LE(factory.made->GetClientRect().Width(), work.Width());
    EXPECT_LE(factory.made->GetClientRect().Height(), work.Height());
    EXPECT_GT(factory.made->GetClientRect().Width(), work.Width() / 2);
    EXPECT_EQ(factory.made->created, 1);

    EXPECT_EQ(GetDeviceStatusCallback(), &DeviceEventCallback);
    EXPECT_TRUE(app.LibrariesStarted());
    EXPECT_EQ(libraries.deviceStarts, 1);
    EXPECT_EQ(libraries.configures, 1);
    EXPECT_EQ(libraries.configuredReconnect, 10);
    EXPECT_EQ(libraries.playerStarts, 1);
    EXPECT_TRUE(CSplashWnd::IsSplashEnabled());

    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.ExitInstance(), 0);  // once
    EXPECT_EQ(g_pDeviceMng, nullptr);
    EXPECT_EQ(ui::Application::GetMainWindow(), nullptr);
  }
  SetDeviceStatusCallback(nullptr);
  EXPECT_EQ(libraries.deviceStops, 1);
  EXPECT_EQ(libraries.playerStops, 1);
  EXPECT_FALSE(AppDatabase().IsOpen());
  EXPECT_TRUE(ui::testing::ShownTopLevelWindows().empty());

  // A second start adds no second root area, and keeps the settings.
  ui::testing::ModalScript again;
  again.Answer(ui::IDCANCEL);
  {
    CVistrelApp second({"-Embedding"}, SeamsWith(libraries));
    EXPECT_FALSE(second.InitInstance());
    EXPECT_EQ(second.Config().PreviewWndSpliter, 9);
  }
  ASSERT_TRUE(OpenAppDatabase());
  EXPECT_EQ(AreaNames(), std::vector<std::string>{"设备列表/0"});
}

TEST(Startup, TheTitleAndTheRootAreaFollowTheLanguage) {
  const struct {
    int languageId;
    bool version;
    const char* title;
    const char* area;
  } cases[] = {
      {1033, true, "Network video surveillance management platform (V", "Device List/0"},
      {1033, false, "Network video surveillance management platform", "Device List/0"},
      {2052, false, "网络视频集中监控管理平台", "设备列表/0"},
      {1000, false, "Plataforma de gestão de videovigilância em rede", "Lista de dispositivos/0"},
  };
  for (const auto& c : cases) {
    TestAppRoot root;
    root.WriteLanguageIni(c.languageId);
    CountingLibraries libraries;
    StandInFactory factory;
    ui::testing::ModalScript script;
    SignInAsAdmin(script);
    CVistrelApp app({}, SeamsWith(libraries, c.version));
    ASSERT_TRUE(app.InitInstance()) << c.languageId;
    EXPECT_EQ(app.LanguageId(), c.languageId);
    if (c.version) {
      EXPECT_TRUE(factory.made->GetWindowText().starts_with(c.title)) << factory.made->GetWindowText();
      EXPECT_TRUE(factory.made->GetWindowText().ends_with(")"));
    } else {
      EXPECT_EQ(factory.made->GetWindowText(), c.title);
    }
    EXPECT_EQ(AreaNames(), std::vector<std::string>{c.area});
    app.ExitInstance();
    SetDeviceStatusCallback(nullptr);
  }
}

// Every way start-up stops: the exit sequence runs once, config.xml is saved
// exactly when the settings were read, the libraries' starts and stops
// balance and no window stays.
TEST(Startup, EveryWayItStopsEndsCleanly) {
  enum class Stop { NoDatabase, AnotherInstance, DeviceLibraryRefuses, LoginCancelled, NoMainWindow };
  // Another instance holds the app home before anything of it is touched:
  // this start neither starts the libraries nor reads or writes config.xml.
  const struct {
    const char* what;
    Stop stop;
    bool configSaved;
    int logins;
    const char* systemBox;
    int libraryStarts;
  } cases[] = {
      {"no database file", Stop::NoDatabase, true, 0, "find database fail !", 1},
      {"another instance", Stop::AnotherInstance, false, 0, nullptr, 0},
      {"the device library refuses", Stop::DeviceLibraryRefuses, false, 0, nullptr, 1},
      {"the login is cancelled", Stop::LoginCancelled, true, 1, nullptr, 1},
      {"no main window", Stop::NoMainWindow, true, 1, "Create main window failed !", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestAppRoot root("", c.stop != Stop::NoDatabase);
    CountingLibraries libraries;
    libraries.refuseDevice = c.stop == Stop::DeviceLibraryRefuses;
    StandInFactory factory(c.stop == Stop::NoMainWindow);
    CVistrelApp::Seams seams = SeamsWith(libraries);
    ui::SingleInstance running(seams.instanceName);
    int showRequests = 0;
    std::optional<platform::sys::AppHomeLock> otherCopy;
    if (c.stop == Stop::AnotherInstance) {
      otherCopy.emplace(root.Path());
      ASSERT_TRUE(otherCopy->IsHeld());
      ASSERT_TRUE(running.Listen([&] { ++showRequests; }));
    }
    ui::testing::ModalScript script;
    if (c.stop == Stop::LoginCancelled) script.Answer(ui::IDCANCEL);
    if (c.stop == Stop::NoMainWindow) SignInAsAdmin(script);
    ui::testing::MessageBoxScript boxes;
    platform::sys::ScopedLogCapture log;
    {
      CVistrelApp app({}, seams);
      EXPECT_FALSE(app.InitInstance());
      EXPECT_EQ(app.ConfigurationRead(), c.configSaved);
      EXPECT_FALSE(app.LibrariesStarted());
      const int status = app.ExitInstance();
      EXPECT_EQ(app.ExitInstance(), status);
      EXPECT_EQ(status, 1);
      if (c.stop == Stop::AnotherInstance) {
        EXPECT_TRUE(app.HandedOver());
        EXPECT_EQ(app.RunningCopyProcess(), ::getpid()) << "the holder the lock file names";
      }
    }
    EXPECT_EQ(std::filesystem::exists(root.File("config/config.xml")), c.configSaved);
    EXPECT_EQ(libraries.deviceStarts, c.libraryStarts);
    EXPECT_EQ(libraries.deviceStops, c.stop == Stop::DeviceLibraryRefuses ? 0 : c.libraryStarts);
    EXPECT_EQ(libraries.playerStarts, libraries.playerStops);
    EXPECT_EQ(static_cast<int>(script.Runs().size()), c.logins);
    if (c.stop == Stop::NoMainWindow) {
      EXPECT_EQ(factory.asked, 1);
    }
    EXPECT_EQ(script.Unexpected(), 0);
    EXPECT_TRUE(ui::testing::ShownTopLevelWindows().empty());
    EXPECT_EQ(g_pDeviceMng, nullptr);
    if (c.systemBox != nullptr) {
      ASSERT_EQ(boxes.Asked().size(), 1u);
      EXPECT_EQ(boxes.Asked()[0].text, c.systemBox);
      EXPECT_EQ(boxes.Asked()[0].caption, "Warning");
      EXPECT_TRUE(boxes.Asked()[0].system);
    } else {
      EXPECT_TRUE(boxes.Asked().empty());
    }
    if (c.stop == Stop::AnotherInstance) {
      EXPECT_TRUE(ui::testing::WaitUntil([&] { return showRequests > 0; }));
      ui::testing::Pump(50);
      EXPECT_EQ(showRequests, 1);
    }
    if (c.stop == Stop::DeviceLibraryRefuses) {
      bool warned = false;
      for (const std::string& line : log.Lines()) warned |= line.find("device library") != std::string::npos;
      EXPECT_TRUE(warned);
    }
  }
}

TEST(Startup, AForeignDatabaseFileShowsItsErrorAndTheLoginStillComes) {
  TestAppRoot root("", false);
  shell_test::WriteBytes(root.File("access"), "this is no database file at all, only text");
  CountingLibraries libraries;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL);
  ui::testing::MessageBoxScript boxes;
  CVistrelApp app({}, SeamsWith(libraries));
  EXPECT_FALSE(app.InitInstance());
  ASSERT_FALSE(boxes.Asked().empty());
  EXPECT_FALSE(boxes.Asked()[0].system);  // the program's own box
  EXPECT_EQ(boxes.Asked()[0].caption, "提示");
  EXPECT_EQ(script.Runs().size(), 1u);  // the login came after it
}

TEST(Startup, ADamagedConfigFileIsKeptAsideAndTheBuiltInValuesStand) {
  TestAppRoot root;
  std::filesystem::create_directories(root.File("config"));
  const std::string damaged = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Config><softConfig>\xff\xfe\xfd";
  shell_test::WriteBytes(root.File("config/config.xml"), damaged);
  CountingLibraries libraries;
  ui::testing::ModalScript script;
  script.Answer(ui::IDCANCEL);
  platform::sys::ScopedLogCapture log;
  {
    CVistrelApp app({}, SeamsWith(libraries));
    EXPECT_FALSE(app.InitInstance());
    const AppConfig builtIn;
    EXPECT_EQ(app.Config().PreviewWndSpliter, builtIn.PreviewWndSpliter);
    EXPECT_EQ(app.Config().ping_interval, builtIn.ping_interval);
    EXPECT_STREQ(app.Config().md, "");
    bool named = false;
    for (const std::string& line : log.Lines()) named |= line.find("config.xml") != std::string::npos;
    EXPECT_TRUE(named);
  }
  EXPECT_EQ(ReadBytes(root.File("config/config.xml.damaged")), damaged);
  AppConfig saved;
  saved.PreviewWndSpliter = -1;
  ASSERT_EQ(LoadConfigFile(root.File("config/config.xml"), saved), ConfigFileRead::Read);
  EXPECT_EQ(saved.PreviewWndSpliter, AppConfig{}.PreviewWndSpliter);

  // What cannot be put aside is not written over: this run saves nothing.
  std::filesystem::remove(root.File("config/config.xml"));
  std::filesystem::create_directory(root.File("config/config.xml"));
  script.Answer(ui::IDCANCEL);
  {
    CVistrelApp app({}, SeamsWith(libraries));
    EXPECT_FALSE(app.InitInstance());
    std::string why;
    EXPECT_FALSE(app.SaveConfig(&why));
    EXPECT_NE(why.find("config.xml"), std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::is_directory(root.File("config/config.xml")));
  EXPECT_FALSE(std::filesystem::exists(root.File("config/config.xml.damaged.2")));
}

// A config.xml that is a link to a file not made yet (a settings file kept
// elsewhere, its first start): read as no file, so the start writes the
// first-run values, through the link, which stays a link; nothing is put
// aside. The next start reads them back from the file it names.
TEST(Startup, AConfigFileLinkToNoFileYetStaysALinkAndItsFileGetsTheFirstRunValues) {
  TestAppRoot root;
  std::filesystem::create_directories(root.File("config"));
  std::filesystem::create_directories(root.File("shared"));
  std::filesystem::create_symlink("../shared/config.xml", root.File("config/config.xml"));
  CountingLibraries libraries;
  ui::testing::ModalScript script;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    script.Answer(ui::IDCANCEL);
    platform::sys::ScopedLogCapture log;
    {
      CVistrelApp app({}, SeamsWith(libraries));
      EXPECT_FALSE(app.InitInstance());
      EXPECT_FALSE(app.ConfigRebuilt());
      EXPECT_EQ(app.Config().PackaginTime, 20);
      EXPECT_STREQ(app.Config().RecDisk, "C");
      app.ExitInstance();
    }
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("config.xml"), std::string::npos) << line;
    EXPECT_TRUE(std::filesystem::is_symlink(root.File("config/config.xml")));
    const std::string written = ReadBytes(root.File("shared/config.xml"));
    EXPECT_EQ(written, FirstRunBytes(root.Path(), StoredCameraPassword(written)));
    EXPECT_FALSE(std::filesystem::exists(root.File("config/config.xml.damaged")));
  }
}

TEST(Startup, TheSplashSwitchesOfTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    bool splash;
  } cases[] = {
      {{}, true},
      {{"-Embedding"}, false},
      {{"/embedding"}, false},
      {{"-AUTOMATION"}, false},
      {{"/Automation", "x"}, false},
      {{"--embedding"}, true},
      {{"Embedding"}, true},
      {{"-Embeddingx"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineShowsSplash(c.args), c.splash) << c.args.size();
}

}  // namespace startup_test_cpp
}  // namespace
