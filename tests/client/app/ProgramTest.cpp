// The Vistrel program run as a user runs it, from the build's app root: what
// it prints and the status it ends with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/ui/SingleInstance.h"
#include "sim/camsim/Camera.h"
#include "tests/client/app/ProgramSupport.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ConsoleLines.h"
#include "tests/support/SmallCamera.h"
#include "tests/support/TestNamespaces.h"

namespace {

using program_test::BackgroundVistrel;
using program_test::LayOutAppRoot;
using program_test::OffscreenScreen;
using program_test::ProgramRun;
using program_test::VirtualScreen;
using program_test::Vistrel;

TEST(Program, TextLookUpsAndTheirErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string shown;
  } cases[] = {
      {{"--lang", "1033", "--text", "MSG_STRING", "IDS_NO_RIGHT"}, 0,
       "[MSG_STRING] IDS_NO_RIGHT = You do not have permission for this operation."},
      {{"--text", "SYS_STRING", "MB_OK"}, 0, "[SYS_STRING] MB_OK = 确定"},
      {{"--lang", "1033", "--text", "MSG_STRING", "IDS_NO_SUCH_KEY"}, 1, "[MSG_STRING] IDS_NO_SUCH_KEY has no text"},
      {{"--lang", "abc"}, 2, "--lang takes a language id"},
      {{"--lang"}, 2, "usage: Vistrel"},
      {{"--text", "MSG_STRING"}, 2, "usage: Vistrel"},
      {{"--no-such-option"}, 2, "usage: Vistrel"},
      {{"--log", "4", "--text", "SYS_STRING", "MB_OK"}, 2, "--log takes a level 0..3"},
      {{"--log", "1", "--text", "SYS_STRING", "MB_OK"}, 0, "[SYS_STRING] MB_OK = 确定"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--home", test_support::kAppRoot};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = Vistrel(args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(run.status, c.status) << line << "\n" << run.output;
    EXPECT_NE(run.output.find(c.shown), std::string::npos) << line << "\n" << run.output;
  }
}

// The start-up without a person at the screen, as the run command runs it
// offscreen: a fresh app root as the build lays it out, the password from
// the environment; with --shots the main window's pictures are written and
// the program leaves through the exit dialog.
TEST(Program, ASignInOffscreenShowsTheMainWindowAndLeavesThroughTheExitDialog) {
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path root = scratch.path() / "app";
  LayOutAppRoot(root);
  platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", OffscreenScreen(scratch.path()));
  platform::sys::testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  // The single-copy mark lives in the temporary folder: one of our own, so a
  // program started by a test running beside this one is not taken for a
  // running copy.
  platform::sys::testing_support::ScopedEnv tmp("TMPDIR", scratch.path().string());
  const std::string shot = (scratch.path() / "shots" / "login.png").string();
  const std::filesystem::path shots = scratch.path() / "run-shots";
  {
    platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", "admin");
    const ProgramRun run =
        Vistrel({"--home", root.string(), "--sign-in", "admin", "--shot", shot, "--shots", shots.string()});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(shot));
    EXPECT_TRUE(std::filesystem::is_regular_file(shots / "main-preview.png")) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(shots / "main-control-panel.png")) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "config" / "config.xml"));
  }
  {
    platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", "wrong");
    const ProgramRun run = Vistrel({"--home", root.string(), "--sign-in", "admin"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("密码错误"), std::string::npos) << run.output;
  }
  {
    platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", std::nullopt);
    const ProgramRun run = Vistrel({"--home", root.string(), "--sign-in", "admin"});
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("VISTREL_PASSWORD"), std::string::npos) << run.output;
  }
  // A run-job switch without the sign-in, and a camera that is no address:port:port.
  EXPECT_EQ(Vistrel({"--home", root.string(), "--play-all"}).status, 2);
  EXPECT_EQ(Vistrel({"--home", root.string(), "--sign-in", "admin", "--add-camera", "127.0.0.1:0:80"}).status, 2);
  // No database file: the system box's text, and the end.
  std::filesystem::remove(root / "access");
  platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", "admin");
  const ProgramRun run = Vistrel({"--home", root.string(), "--sign-in", "admin"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("Warning: find database fail !"), std::string::npos) << run.output;
}

// A start without the desktop's runtime folder (XDG_RUNTIME_DIR unset, as in
// a console of its own): every line on its console is the program's own.
TEST(Program, AStartWithoutARuntimeFolderWritesOnlyTheProgramsOwnLines) {
  program_test::OffscreenHome home;
  platform::sys::testing_support::ScopedEnv tmp("TMPDIR", home.Scratch().string());
  platform::sys::testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  const std::filesystem::path shots = home.Scratch() / "shots";
  const ProgramRun run = Vistrel({"--home", home.Root().string(), "--sign-in", "admin", "--shots", shots.string()});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(test_support::ForeignLines(run.output), std::vector<std::string>{}) << run.output;
  EXPECT_TRUE(std::filesystem::is_regular_file(shots / "main-preview.png")) << run.output;
  // From the information level down the window framework's own words are
  // the program's log's, under its name.
  const ProgramRun told = Vistrel({"--home", home.Root().string(), "--sign-in", "admin", "--log", "1", "--shots",
                                   (home.Scratch() / "told").string()});
  EXPECT_EQ(told.status, 0) << told.output;
  EXPECT_NE(told.output.find("vistrel: qt: QStandardPaths: XDG_RUNTIME_DIR not set"), std::string::npos) << told.output;
}

// A start that cannot reach its display (a stale DISPLAY, as after ssh or a
// closed session) or whose platform plugin does not exist ends, not with
// status 0, and its console says why: the library's cause on a line of its
// own before the library's last word, each line of that a line of ours.
TEST(Program, AStartThatCannotShowItsWindowsSaysWhyOnItsConsole) {
  // A display number no X server listens on, neither on a socket file nor
  // on an abstract one.
  std::string unix;
  {
    std::ifstream sockets("/proc/net/unix");
    unix.assign(std::istreambuf_iterator<char>(sockets), {});
  }
  int number = 59;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
         unix.find("/tmp/.X11-unix/X" + std::to_string(number) + "\n") != std::string::npos) {
    ++number;
  }
  const std::string display = ":" + std::to_string(number);
  struct Case {
    const char* what;
    std::string platform;
    std::string cause;  // the whole line
  };
  const std::vector<Case> cases = {
      {"an unreachable display", "xcb", "vistrel: qt.qpa.xcb: could not connect to display " + display},
      {"a missing platform plugin", "nonesuch",
       "vistrel: qt.qpa.plugin: Could not find the Qt platform plugin \"nonesuch\" in \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    program_test::OffscreenHome home;
    platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
    platform::sys::testing_support::ScopedEnv screen("DISPLAY", display);
    platform::sys::testing_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    const ProgramRun run = Vistrel({"--home", home.Root().string(), "--sign-in", "admin"});
    EXPECT_NE(run.status, 0) << run.output;
    std::vector<std::string> lines;
    std::istringstream text(run.output);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    const auto cause = std::find(lines.begin(), lines.end(), c.cause);
    const auto fatal = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("vistrel: warning: qt: This application failed to start because no Qt platform plugin");
    });
    const auto plugins = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("vistrel: warning: qt: Available platform plugins are: ");
    });
    ASSERT_NE(cause, lines.end()) << run.output;
    ASSERT_NE(fatal, lines.end()) << run.output;
    EXPECT_LT(cause, fatal) << "the cause comes after the last word:\n" << run.output;
    EXPECT_NE(plugins, lines.end()) << "Qt's line break was not kept:\n" << run.output;
    EXPECT_EQ(fatal->find('?'), std::string::npos) << *fatal;
    EXPECT_EQ(test_support::ForeignLines(run.output), std::vector<std::string>{}) << run.output;
  }
}

// The camera credential the program gives cameras without one is the
// setting of config.xml, as the run command's set_config writes it from its
// standard input; the file keeps the password only protected.
TEST(Program, TheDefaultCameraLoginIsTheSettingInConfigXml) {
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path root = scratch.path() / "app";
  LayOutAppRoot(root);
  camsim::CameraConfig config = test_support::SmallCamera("127.0.0.124");
  config.discovery = true;
  config.discoveryPort = 0;
  config.accounts = {{"operator", "s3cret"}};
  camsim::Camera camera(config);
  std::string error;
  ASSERT_TRUE(camera.Start(&error)) << error;
  const std::vector<std::string> find = {"--home", root.string(), "--find-cameras", "--search-to", "127.0.0.124",
                                         "--search-port", std::to_string(camera.DiscoveryPort())};
  // The shipped credential is refused.
  EXPECT_EQ(Vistrel(find).status, 1);
  EXPECT_GE(camera.LoginsRefused(), 1);

  const std::string settings = (scratch.path() / "settings").string();
  std::ofstream(settings) << "LoginName=operator\nLoginPsw=s3cret\n";
  std::string output;
  ASSERT_EQ(test_support::RunProgram({"sh", "-c", "\"$0\" --home \"$1\" < \"$2\"",
                                      std::string(test_support::kToolsDir) + "/set_config", root.string(), settings},
                                     &output),
            0)
      << output;
  std::ifstream in(root / "config" / "config.xml", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("<LoginName>operator</LoginName>"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
  EXPECT_NE(file.find("<Server>127.0.0.1</Server>"), std::string::npos) << "the first-run values around it";

  const ProgramRun run = Vistrel(find);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("as operator: connected"), std::string::npos) << run.output;
  EXPECT_EQ(camera.LoginsAccepted(), 1);

  // What is no setting is refused, and nothing is written.
  std::ofstream(settings) << "NoSuchSetting=1\n";
  EXPECT_EQ(test_support::RunProgram({"sh", "-c", "\"$0\" --home \"$1\" < \"$2\"",
                                      std::string(test_support::kToolsDir) + "/set_config", root.string(), settings}),
            2);
}

// Whether the file starts as an ELF object does.
bool IsElf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, sizeof magic) && std::string_view(magic, 4) == "\x7f" "ELF";
}

// Every program and library of the app root finds our libraries beside
// itself, so a copy of the app root runs on its own: started from a copy
// while the build folder is hidden (an empty folder mounted over it, in a
// mount namespace of the run's own), the client signs in and shows its main
// window.
TEST(Program, ACopyOfTheAppRootStartsWithTheBuildFolderGone) {
  const std::filesystem::path appRoot = test_support::kAppRoot;
  int binaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(appRoot)) {
    if (!entry.is_regular_file() || !IsElf(entry.path())) continue;
    ++binaries;
    std::string dynamic;
    ASSERT_EQ(test_support::RunProgram({"readelf", "-d", entry.path().string()}, &dynamic), 0) << dynamic;
    // One search path, the binary's own folder.
    std::vector<std::string> paths;
    std::istringstream lines(dynamic);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("(RUNPATH)") != std::string::npos || line.find("(RPATH)") != std::string::npos) paths.push_back(line);
    }
    ASSERT_EQ(paths.size(), 1u) << entry.path().filename() << "\n" << dynamic;
    EXPECT_NE(paths[0].find("(RUNPATH)"), std::string::npos) << paths[0];
    EXPECT_NE(paths[0].find("Library runpath: [$ORIGIN]"), std::string::npos) << entry.path().filename() << ": " << paths[0];
  }
  EXPECT_GE(binaries, 10);

  if (test_support::RunProgram({"unshare", "-rm", "true"}) != 0) GTEST_SKIP() << "no mount namespaces here";
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path build = appRoot.parent_path();
  ASSERT_TRUE(std::filesystem::relative(scratch.path(), build).string().starts_with(".."))
      << "the copy must lie outside the build folder";
  const std::filesystem::path root = scratch.path() / "copy";
  LayOutAppRoot(root);
  // The program and its libraries, and the pictures the copy's own.
  std::filesystem::remove(root / "Skin");
  std::filesystem::copy(appRoot / "Skin", root / "Skin", std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::directory_iterator(appRoot)) {
    const std::string name = entry.path().filename().string();
    if (name == "Vistrel" || (name.starts_with("lib") && entry.path().extension() == ".so"))
      std::filesystem::copy_file(entry.path(), root / name);
  }
  platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", OffscreenScreen(scratch.path()));
  platform::sys::testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  platform::sys::testing_support::ScopedEnv tmp("TMPDIR", scratch.path().string());
  platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", "admin");
  const std::filesystem::path shots = scratch.path() / "shots";
  std::string output;
  const int status = test_support::RunProgram(
      {"unshare", "-rm", "sh", "-c",
       "mount -t tmpfs gone \"$1\" && test ! -e \"$2\" && exec \"$0/Vistrel\" --sign-in admin --shots \"$3\"",
       root.string(), build.string(), (appRoot / "Vistrel").string(), shots.string()},
      &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::filesystem::is_regular_file(shots / "main-preview.png")) << output;
}

// The run command's job as a child process against two simulated cameras:
// both are added through the add-device dialog, both play, the pictures are
// written and the exit status is 0; a second run finds them in the database
// and, with the cameras sending no pictures, ends with 1 naming them; a third,
// with the cameras on new ports, moves the kept cameras and plays them.
TEST(Program, TheRunJobPlaysEveryCameraOrSaysWhichShowedNothing) {
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path root = scratch.path() / "app";
  LayOutAppRoot(root);
  platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", OffscreenScreen(scratch.path()));
  platform::sys::testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  // The single-copy mark lives in the temporary folder: one of our own, so a
  // program started by a test running beside this one is not taken for a
  // running copy.
  platform::sys::testing_support::ScopedEnv tmp("TMPDIR", scratch.path().string());
  platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", "admin");
  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  std::vector<std::string> args;
  // Each start takes free ports, as the run command's cameras do.
  const auto startCameras = [&] {
    cameras.clear();
    args = {"--home", root.string(), "--sign-in", "admin"};
    for (const char* address : {"127.0.0.121", "127.0.0.122"}) {
      camsim::CameraConfig config = test_support::SmallCamera(address);
      config.frameRate = 5;
      config.audio = false;
      auto camera = std::make_unique<camsim::Camera>(config);
      std::string error;
      ASSERT_TRUE(camera->Start(&error)) << error;
      args.insert(args.end(), {"--add-camera", std::string(address) + ":" + std::to_string(camera->DevicePort()) +
                                                   ":" + std::to_string(camera->HttpPort())});
      cameras.push_back(std::move(camera));
    }
    args.insert(args.end(), {"--play-all", "--shots", (scratch.path() / "shots").string()});
  };
  startCameras();
  const ProgramRun run = Vistrel(args);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch.path() / "shots" / "main-preview.png"));
  for (const auto& camera : cameras) EXPECT_FALSE(camera->SessionLog().empty());

  for (const auto& camera : cameras) camera->StopFrames(true);
  const ProgramRun silent = Vistrel(args);
  EXPECT_EQ(silent.status, 1) << silent.output;
  EXPECT_NE(silent.output.find("no live video from"), std::string::npos) << silent.output;

  // The cameras come back on other ports: the kept ones are moved to them
  // through their property dialog, nothing is added twice, and both play.
  startCameras();
  const ProgramRun moved = Vistrel(args);
  EXPECT_EQ(moved.status, 0) << moved.output;
  EXPECT_EQ(moved.output.find("was not added"), std::string::npos) << moved.output;
  for (const auto& camera : cameras) EXPECT_FALSE(camera->SessionLog().empty());
}

// One copy of the client runs per app root, whatever TMPDIR says: a second
// start hands over to the first, says so naming it and ends with 1; a run
// job that handed over did not run.
TEST(Program, ASecondStartHandsOverToTheRunningCopyWhateverTmpdirSays) {
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path root = scratch.path() / "app";
  LayOutAppRoot(root);
  platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", OffscreenScreen(scratch.path()));
  platform::sys::testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", "admin");
  std::filesystem::create_directories(scratch.path() / "tmp-first");
  std::filesystem::create_directories(scratch.path() / "tmp-second");
  std::optional<BackgroundVistrel> first;
  {
    platform::sys::testing_support::ScopedEnv tmp("TMPDIR", (scratch.path() / "tmp-first").string());
    first.emplace(std::vector<std::string>{"--home", root.string(), "--sign-in", "admin"}, scratch.path() / "first.log");
  }
  ASSERT_GT(first->Pid(), 0);
  // Up once it answers on its mark (a loaded machine may take a while).
  bool up = false;
  for (int i = 0; i < 600 && !up; ++i) {
    up = ui::SingleInstance(ui::SingleInstance::DefaultName(root)).IsAnotherRunning();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(up) << "the first copy did not come up";

  platform::sys::testing_support::ScopedEnv tmp("TMPDIR", (scratch.path() / "tmp-second").string());
  const std::string which = "another copy runs for " + root.string() + " (process " + std::to_string(first->Pid()) + ")";
  const ProgramRun job = Vistrel({"--home", root.string(), "--sign-in", "admin", "--play-all", "--shots",
                                  (scratch.path() / "shots").string()});
  EXPECT_EQ(job.status, 1) << job.output;
  EXPECT_NE(job.output.find(which), std::string::npos) << job.output;
  EXPECT_NE(job.output.find("the run job did not run"), std::string::npos) << job.output;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "shots" / "main-preview.png"));

  // A plain second start (the app root given another way) says it in one
  // line and ends with 1: it could not take the home.
  const ProgramRun plain = Vistrel({"--home", (root / "." / "").string()});
  EXPECT_EQ(plain.status, 1) << plain.output;
  EXPECT_NE(plain.output.find(which + "; its window was brought to the front"), std::string::npos) << plain.output;
}

// The run command refuses what it does not know before it builds anything,
// with a usage line that names every option.
TEST(RunCommand, AnUnknownOptionGetsTheUsageLine) {
  const std::string script = std::string(test_support::kSourceDir) + "/scripts/run";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--no-such-option"}, {"--cameras"}, {"--cameras", "0"}, {"--cameras", "65"}, {"--loopback"},
           {"--text", "MSG_STRING"},
           {"--cameras", "2", "--text", "MSG_STRING", "IDS_NO_RIGHT"}, {"--lang", "English"},
           {"--find-cameras", "--lang", "1033"}}) {
    std::vector<std::string> command = {"bash", script};
    command.insert(command.end(), args.begin(), args.end());
    std::string output;
    EXPECT_EQ(test_support::RunProgram(command, &output), 2) << args[0] << "\n" << output;
    EXPECT_NE(output.find("usage: bash scripts/run"), std::string::npos) << output;
    if (args[0] != "--no-such-option") continue;
    // Every option the script takes (each "--name)" case) is on the usage line.
    std::ifstream in(script);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int options = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line.compare(start, 2, "--") != 0 || line.back() != ')') continue;
      const std::string name = line.substr(start, line.find_first_of(" |)", start) - start);
      if (name == "--help") continue;
      ++options;
      EXPECT_NE(output.find("[" + name), std::string::npos) << name << " is not on " << output;
    }
    EXPECT_GE(options, 4);
  }
}

// A second run command while a client runs for its home finds that client
// before it builds or starts anything: no cameras, no cloud service, nothing
// copied into the home; one line names the running client and it ends with 1.
TEST(RunCommand, ASecondRunFindsTheRunningClientFirstAndStartsNothing) {
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path root = scratch.path() / "app";
  LayOutAppRoot(root);
  platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", OffscreenScreen(scratch.path()));
  platform::sys::testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  BackgroundVistrel first(std::vector<std::string>{"--home", root.string()}, scratch.path() / "first.log");
  ASSERT_GT(first.Pid(), 0);
  // The home is the client's once its lock file names it.
  const std::string holder = std::to_string(first.Pid()) + "\n";
  const auto held = [&] { return platform::sys::testing_support::ReadBytes(root / "Vistrel.lock") == holder; };
  ASSERT_TRUE(program_test::WaitFor(held, std::chrono::seconds(60))) << first.Output();

  // The run's build folder is one of its own: a run that went on would build
  // in it (the run makes the runtime folder there first, empty), and the
  // home's language folder would be copied anew.
  const std::filesystem::path build = scratch.path() / "run-build";
  const auto languageFolder = std::filesystem::last_write_time(root / "lang");
  platform::sys::testing_support::ScopedEnv runBuild("VISTREL_RUN_BUILD", build.string());
  platform::sys::testing_support::ScopedEnv runHome("VISTREL_RUN_HOME", root.string());
  platform::sys::testing_support::ScopedEnv display("DISPLAY", std::nullopt);
  platform::sys::testing_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  std::string output;
  const int status = test_support::RunProgram(
      {"timeout", "300", "bash", std::string(test_support::kSourceDir) + "/scripts/run", "--cameras", "1"}, &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_EQ(output, "scripts/run: a client runs already for " + root.string() + " (process " +
                        std::to_string(first.Pid()) + "); nothing was started\n");
  EXPECT_EQ(program_test::FolderEntries(build), std::vector<std::string>{"runtime"});
  EXPECT_EQ(program_test::FolderEntries(build / "runtime"), std::vector<std::string>{});
  EXPECT_EQ(std::filesystem::last_write_time(root / "lang"), languageFolder);
}

// The same on a display, without a runtime folder, the client signed in: the
// client's start that brings its window to the front is all the run starts,
// and the console holds the run's line and that client's, no line of
// another's.
TEST(RunCommand, ASecondRunOnADisplayWritesItsLineAndTheClientsOnly) {
  const VirtualScreen screen;
  if (screen.Display().empty()) GTEST_SKIP() << "needs a virtual X server (Debian's xvfb)";
  platform::sys::testing_support::TempDir scratch;
  const std::filesystem::path root = scratch.path() / "app";
  LayOutAppRoot(root);
  platform::sys::testing_support::ScopedEnv xdg("XDG_CONFIG_HOME", (scratch.path() / "xdg").string());
  std::optional<BackgroundVistrel> first;
  {
    platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", OffscreenScreen(scratch.path()));
    platform::sys::testing_support::ScopedEnv password("VISTREL_PASSWORD", "admin");
    first.emplace(std::vector<std::string>{"--home", root.string(), "--sign-in", "admin"},
                  scratch.path() / "first.log");
  }
  ASSERT_GT(first->Pid(), 0);
  const std::string holder = std::to_string(first->Pid()) + "\n";
  const auto held = [&] { return platform::sys::testing_support::ReadBytes(root / "Vistrel.lock") == holder; };
  ASSERT_TRUE(program_test::WaitFor(held, std::chrono::seconds(60))) << first->Output();
  // Up once it answers on its mark (a loaded machine may take a while).
  ASSERT_TRUE(program_test::WaitFor(
      [&] { return ui::SingleInstance(ui::SingleInstance::DefaultName(root)).IsAnotherRunning(); },
      std::chrono::seconds(60)));

  // The run's build folder has the client of this build in its bin folder.
  const std::filesystem::path build = scratch.path() / "run-build";
  std::filesystem::create_directories(build);
  std::filesystem::create_directory_symlink(test_support::kAppRoot, build / "bin");
  platform::sys::testing_support::ScopedEnv runBuild("VISTREL_RUN_BUILD", build.string());
  platform::sys::testing_support::ScopedEnv runHome("VISTREL_RUN_HOME", root.string());
  platform::sys::testing_support::ScopedEnv display("DISPLAY", screen.Display());
  platform::sys::testing_support::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  platform::sys::testing_support::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  platform::sys::testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  platform::sys::testing_support::ScopedEnv tmp("TMPDIR", scratch.path().string());
  // On X11 Qt reaches the session bus through libdbus, which keeps a buffer
  // to the end; the leak check stays on for everything else.
  const std::filesystem::path suppressions = scratch.path() / "leaks.supp";
  platform::sys::testing_support::WriteBytes(suppressions, "leak:libdbus-1.so\n");
  platform::sys::testing_support::ScopedEnv leaks("LSAN_OPTIONS",
                                                  "suppressions=" + suppressions.string() + ":print_suppressions=0");
  std::string output;
  const int status = test_support::RunProgram(
      {"timeout", "300", "bash", std::string(test_support::kSourceDir) + "/scripts/run", "--cameras", "1"}, &output);
  EXPECT_EQ(status, 1) << output;
  const std::string running = root.string() + " (process " + std::to_string(first->Pid()) + ")";
  EXPECT_EQ(output, "scripts/run: a client runs already for " + running + "; nothing was started\n" +
                        "Vistrel: another copy runs for " + running + "; its window was brought to the front\n");
  EXPECT_EQ(test_support::ForeignLines(output, {"scripts/run: ", "Vistrel: "}), std::vector<std::string>{}) << output;
}

}  // namespace
