// The Vistrel program.
//
//   Vistrel [--home DIR] [-Embedding | -Automation]
//     the start-up: the app home's lock (one client per home), language,
//     device library, settings, database, the login dialog, the device
//     registry, the main window. SIGTERM, SIGINT, SIGHUP and the desktop
//     session's end close it as the exit dialog's OK does, without the
//     dialog, with status 0.
//   Vistrel [--home DIR] --sign-in NAME [--shot FILE]
//     the same with the login dialog filled and pressed by the program (for
//     a run without a person at the screen): the password comes from the
//     environment variable VISTREL_PASSWORD, never from the command line;
//     --shot writes the filled dialog as a PNG file.
//   Vistrel [--home DIR] [--lang ID] --text SECTION KEY [--text SECTION KEY]...
//     looks up language texts (a key that has no text is an error).
//   Vistrel [--home DIR] --find-cameras [--search-to ADDRESS]... [--search-port N]
//     searches the LAN for cameras (by default to the multicast group and the
//     broadcast address; --search-to sends to these addresses instead) and
//     logs in to each camera found through the device library with the
//     default device credential.
//   Vistrel [--home DIR] --sign-in NAME [--add-camera ADDRESS:PORT:HTTPPORT]...
//           [--play-all] [--shots DIR]
//     the run command's job: after the scripted sign-in the program adds
//     each camera the database lacks through the device tree's add-device
//     dialog, opens every channel in a window of its own and, with --shots,
//     waits for live video, writes pictures of the main window there and
//     leaves through the exit dialog (the same password); the exit status is
//     1 when a channel showed no live video.
//   Every form also takes --log LEVEL: the level (0 trace .. 3 errors) from
//   which the cloud and networking libraries write their log to stderr, in
//   place of the one ZY_LOG_LEVEL names (warnings and errors without it);
//   from 1 down Qt's and the picture decoder's own messages are written too.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/devices/app/AppFolders.h"
#include "client/devices/net/LanSearch.h"
#include "client/devices/stores/LanguageChoice.h"
#include "client/shell/LibraryLogLevel.h"
#include "client/shell/ProgramTools.h"
#include "client/shell/MainWindowFactory.h"
#include "client/shell/ScriptedSignIn.h"
#include "client/shell/VistrelApp.h"
#include "client/shell/mainframe/ProgramEngine.h"
#include "client/shell/mainframe/MainFrame.h"
#include "client/shell/mainframe/RunJob.h"
#include "platform/sys/AppRoot.h"
#include "platform/ui/Application.h"
#include "platform/ui/EndRequests.h"

namespace {

constexpr char kUsage[] =
    "usage: Vistrel [--home DIR] [-Embedding | -Automation]\n"
    "       Vistrel [--home DIR] --sign-in NAME [--shot FILE]   (the password in VISTREL_PASSWORD)\n"
    "       Vistrel [--home DIR] --sign-in NAME [--add-camera ADDRESS:PORT:HTTPPORT]... [--play-all] [--shots DIR]\n"
    "       Vistrel [--home DIR] [--lang ID] --text SECTION KEY [--text SECTION KEY]...\n"
    "       Vistrel [--home DIR] --find-cameras [--search-to ADDRESS]... [--search-port N]\n"
    "       each also with --log LEVEL (0 trace .. 3 errors; default: ZY_LOG_LEVEL, else 2)\n";

// A whole decimal number, or nothing.
std::optional<int> WholeNumber(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsFrameworkSwitch(std::string_view arg) {
  return CommandLineShowsSplash({std::string(arg)}) == false;
}

struct Options {
  enum class Mode { Startup, Texts, FindCameras };
  Mode mode = Mode::Startup;
  std::optional<int> languageId;
  std::optional<int> logLevel;
  std::vector<std::pair<std::string, std::string>> lookups;
  LanSearchSettings search;
  std::vector<std::string> searchTo;
  RunJobOptions job;
  bool runJob = false;
  std::string signInName;
  std::filesystem::path shot;
  std::vector<std::string> commandLine;  // what the application object sees
};

// The options, or nothing after a message on stderr (exit status 2).
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    options.commandLine.emplace_back(arg);
    if (arg == "--home" && hasValue) {
      options.commandLine.emplace_back(argv[++i]);  // taken by ResolveAppRoot
    } else if (arg.starts_with("--home=")) {
    } else if (arg == "--lang" && hasValue) {
      const std::optional<int> id = WholeNumber(argv[++i]);
      if (!id) {
        std::fprintf(stderr,
                     "Vistrel: --lang takes a language id (2052 Chinese, 1000 Portuguese, 1033 English), not '%s'\n",
                     argv[i]);
        return std::nullopt;
      }
      options.languageId = *id;
    } else if (arg == "--log" && hasValue) {
      const std::optional<int> level = ReadLibraryLogLevel(argv[++i]);
      if (!level) {
        std::fprintf(stderr, "Vistrel: --log takes a level 0..3 (0 trace, 3 errors only), not '%s'\n", argv[i]);
        return std::nullopt;
      }
      options.logLevel = *level;
    } else if (arg == "--text" && i + 2 < argc) {
      options.mode = Options::Mode::Texts;
      options.lookups.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "--find-cameras") {
      options.mode = Options::Mode::FindCameras;
    } else if (arg == "--add-camera" && hasValue) {
      const std::optional<RunJobCamera> camera = ParseRunJobCamera(argv[++i]);
      if (!camera) {
        std::fprintf(stderr, "Vistrel: --add-camera takes ADDRESS:PORT:HTTPPORT, not '%s'\n", argv[i]);
        return std::nullopt;
      }
      options.job.addCameras.push_back(*camera);
      options.runJob = true;
    } else if (arg == "--play-all") {
      options.job.playAll = true;
      options.runJob = true;
    } else if (arg == "--shots" && hasValue) {
      options.job.shots = argv[++i];
      options.runJob = true;
    } else if (arg == "--search-to" && hasValue) {
      options.searchTo.emplace_back(argv[++i]);
    } else if (arg == "--search-port" && hasValue) {
      const std::optional<int> port = WholeNumber(argv[++i]);
      if (!port || *port < 1 || *port > 65535) {
        std::fprintf(stderr, "Vistrel: bad --search-port: %s\n", argv[i]);
        return std::nullopt;
      }
      options.search.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--sign-in" && hasValue) {
      options.signInName = argv[++i];
    } else if (arg == "--shot" && hasValue) {
      options.shot = argv[++i];
    } else if (IsFrameworkSwitch(arg)) {
    } else {
      std::fputs(kUsage, stderr);
      return std::nullopt;
    }
  }
  if (!options.searchTo.empty()) options.search.destinations = options.searchTo;
  const bool startup = options.mode == Options::Mode::Startup;
  if ((options.languageId && options.mode != Options::Mode::Texts) ||
      ((!options.signInName.empty() || !options.shot.empty()) && !startup) ||
      (!options.shot.empty() && options.signInName.empty()) ||
      (options.runJob && options.signInName.empty()) ||
      (!options.searchTo.empty() && options.mode != Options::Mode::FindCameras)) {
    std::fputs(kUsage, stderr);
    return std::nullopt;
  }
  return options;
}

int RunStartup(int argc, char** argv, const Options& options) {
  std::unique_ptr<ScriptedSignIn> scripted;
  ui::Application application(argc, argv);
  if (!options.signInName.empty()) {
    const char* password = std::getenv("VISTREL_PASSWORD");
    if (password == nullptr || *password == '\0') {
      std::fputs("Vistrel: --sign-in takes the password from the environment variable VISTREL_PASSWORD\n", stderr);
      return 2;
    }
    scripted = std::make_unique<ScriptedSignIn>(options.signInName, password, options.shot);
  }
  CVistrelApp app(options.commandLine);
  // From here on a stop signal or the session's end takes the exit path
  // without the exit dialog.
  ui::EndRequests endRequests([&app](const ui::EndRequest& request) { app.RequestEnd(request); },
                              [&app] { app.SaveForSessionEnd(); });
  ProgramEngine engine;
  InstallMainFrameWithEngine(app, engine);
  std::unique_ptr<RunJobDriver> job;
  const bool up = app.InitInstance();
  // The sign-in is over: from here on every dialog and message box is the
  // operator's (the run job answers only those of its own steps).
  scripted.reset();
  if (up && !app.EndRequested()) {
    if (options.runJob) {
      auto* frame = dynamic_cast<CMainFrame*>(app.MainWindow());
      RunJobOptions jobOptions = options.job;
      jobOptions.exitPassword = std::getenv("VISTREL_PASSWORD");
      if (frame != nullptr) job = std::make_unique<RunJobDriver>(*frame, std::move(jobOptions));
      if (job && !job->Start()) job.reset();
    }
    application.Run();
  }
  const int status = app.ExitInstance();
  SetMainWindowFactory({});
  if (options.runJob && app.HandedOver()) {
    // The job's cameras were not added nor shown: it did not run.
    std::fputs("Vistrel: the run job did not run: another copy of the client runs for this app root\n", stderr);
    return 1;
  }
  if (status != 0 || !job) return status;
  if (!options.job.shots.empty() && !job->Finished()) {
    // Ended from outside before it looked at every camera: nothing was shown.
    std::fputs("Vistrel: the run job was ended before it finished\n", stderr);
    return 1;
  }
  return job->ExitCode();
}

}  // namespace

int main(int argc, char** argv) {
  platform::sys::SetAppRoot(platform::sys::ResolveAppRoot(argc, argv));
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return 2;
  ApplyLibraryLogLevel(options->logLevel);

  if (options->mode == Options::Mode::Startup) return RunStartup(argc, argv, *options);

  std::string version;
  GetFileVersionText(version);
  std::printf("Vistrel %s\napp root: %s\n", version.c_str(), GetAppFolder().c_str());
  std::fflush(stdout);
  if (options->mode == Options::Mode::FindCameras) return FindCameras(options->search);
  return LookUpTexts(options->languageId.value_or(ReadLanguageId(platform::sys::AppRoot())), options->lookups);
}
