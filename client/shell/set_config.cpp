// Sets values of an app root's "config\config.xml" for scripts that prepare
// an app root (the run command), as the option pages would set them:
//
//   set_config --home DIR < lines
//
// Each line of standard input is NAME=VALUE, NAME an element of config.xml
// ("Server", "LoginName", "LoginPsw", "RecDisk", ...). The values come on
// standard input, not on the command line, so that a password never shows in
// a process list. The file is then written whole, as the program writes it
// (the password protected under the app root's machine key). A missing file
// starts from the first-run values; a damaged one is left as it is.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "client/shell/AppConfigFile.h"
#include "platform/sys/AppRoot.h"

namespace {

int Usage() {
  std::fputs("usage: set_config --home DIR < NAME=VALUE lines\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--home" || *argv[2] == '\0') return Usage();
  // The machine key of the protected password lives under this app root.
  platform::sys::SetAppRoot(argv[2]);
  const std::filesystem::path file = platform::sys::AppRoot() / "config" / "config.xml";

  AppConfig config;
  switch (LoadConfigFile(file, config)) {
    case ConfigFileRead::Read:
      break;
    case ConfigFileRead::Missing:
      SetFirstRunValues(config, platform::sys::AppRoot());
      break;
    case ConfigFileRead::Damaged:
      std::fprintf(stderr, "set_config: %s cannot be read; it is left as it is\n", file.c_str());
      return 1;
  }
  int line = 0;
  for (std::string text; std::getline(std::cin, text);) {
    ++line;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    const std::size_t equals = text.find('=');
    const std::string_view name = std::string_view(text).substr(0, equals);
    if (equals == std::string::npos ||
        !SetConfigValue(config, name, std::string_view(text).substr(equals + 1))) {
      // The line is not echoed: it may hold a password.
      std::fprintf(stderr, "set_config: line %d is no NAME=VALUE of a config.xml element\n", line);
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::string error;
  if (!SaveConfigFile(file, config, &error)) {
    std::fprintf(stderr, "set_config: cannot write %s: %s\n", file.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
