// The Vistrel program.
//
//   Vistrel [--home DIR] [-Embedding | -Automation]
//     the start-up: language, single copy, device library, settings,
//     database, the login dialog, the device registry, the main window.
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
//     default device credential; with --grid it shows the first channel of
//     each in the live grid instead, in a window of its own.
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

#include "client/app/GridDemo.h"
#include "client/devices/AppFolders.h"
#include "client/devices/LanSearch.h"
#include "client/devices/LanguageChoice.h"
#include "client/shell/ProgramTools.h"
#include "client/shell/ScriptedSignIn.h"
#include "client/shell/VistrelApp.h"
#include "platform/sys/AppRoot.h"
#include "platform/ui/Application.h"

namespace {

constexpr char kUsage[] =
    "usage: Vistrel [--home DIR] [-Embedding | -Automation]\n"
    "       Vistrel [--home DIR] --sign-in NAME [--shot FILE]   (the password in VISTREL_PASSWORD)\n"
    "       Vistrel [--home DIR] [--lang ID] --text SECTION KEY [--text SECTION KEY]...\n"
    "       Vistrel [--home DIR] --find-cameras [--grid] [--search-to ADDRESS]... [--search-port N]\n";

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
  std::vector<std::pair<std::string, std::string>> lookups;
  LanSearchSettings search;
  std::vector<std::string> searchTo;
  bool grid = false;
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
    } else if (arg == "--text" && i + 2 < argc) {
      options.mode = Options::Mode::Texts;
      options.lookups.emplace_back(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (arg == "--find-cameras") {
      options.mode = Options::Mode::FindCameras;
    } else if (arg == "--grid") {
      options.grid = true;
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
      ((!options.searchTo.empty() || options.grid) && options.mode != Options::Mode::FindCameras)) {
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
  if (app.InitInstance()) application.Run();
  return app.ExitInstance();
}

}  // namespace

int main(int argc, char** argv) {
  platform::sys::SetAppRoot(platform::sys::ResolveAppRoot(argc, argv));
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return 2;

  if (options->mode == Options::Mode::Startup) return RunStartup(argc, argv, *options);

  std::string version;
  GetFileVersionText(version);
  std::printf("Vistrel %s\napp root: %s\n", version.c_str(), GetAppFolder().c_str());
  std::fflush(stdout);
  if (options->mode == Options::Mode::FindCameras && options->grid) {
    const std::vector<LanSearchReply> cameras = SearchCameras(options->search);
    if (cameras.empty()) return 1;
    return RunGridDemo(cameras, ReadLanguageId(platform::sys::AppRoot()), argc, argv);
  }
  if (options->mode == Options::Mode::FindCameras) return FindCameras(options->search);
  return LookUpTexts(options->languageId.value_or(ReadLanguageId(platform::sys::AppRoot())), options->lookups);
}
